#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/DetectedPort.h"
#include "detect/DeviceSource.h"
#include "link/Clock.h"
#include "link/ProgressBarState.h"
#include "link/SerialPort.h"
#include "session/LoadSession.h"
#include "session/WindowSteps.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;
class QToolButton;

// What the window takes from the machine. The defaults are the real ones; tests replace what
// would open a device, block on a modal box or wait for real time.
struct MainWindowServices {
  std::function<std::unique_ptr<vintrel::SerialPort>()> MakeSerialPort;
  std::function<std::unique_ptr<vintrel::DeviceSource>()> MakeDeviceSource;
  std::function<std::unique_ptr<vintrel::Clock>()> MakeClock;
  // Runs the prepared chooser; the chosen file's full path, or nothing on cancel.
  std::function<std::optional<QString>(QFileDialog&)> RunFileDialog;
  // Modal boxes: the plain message box and the error box.
  std::function<void(QWidget& parent, const QString& text)> ShowMessageBox;
  // The message box with details behind a button. Left out, it falls back to ShowMessageBox
  // when that was given, so a caller that replaced the box never meets a real one.
  std::function<void(QWidget& parent, const QString& text, const QString& details)> ShowDetailedMessageBox;
  std::function<void(QWidget& parent, const QString& text)> ShowErrorBox;

  [[nodiscard]] static MainWindowServices System();
};

// The main window. Every piece of state lives in its controls; its handlers are the commands.
// "2. Load" runs in a load session on a thread of its own and reaches the controls through
// queued steps; the other commands are quick and run here. While a command runs the window
// drops all input to its controls; a close request stops a load and closes the window once
// the load has closed the file and the port.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  explicit MainWindow(MainWindowServices services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The controls as the commands use them. Log entries: CR LF inside splits an entry into
  // lines, an empty entry is an empty line. SelectedPort() is -1 when nothing is selected.
  void AppendLog(std::string_view entry);
  void ClearPortList();  // no items, no selection, empty shown text
  // Lists the port with its entry text; the list keeps the record for the load.
  void AddPort(const vintrel::DetectedPort& port);
  [[nodiscard]] int PortCount() const;
  [[nodiscard]] std::string PortAt(int index) const;  // the entry text; "" outside the list
  [[nodiscard]] int SelectedPort() const;
  void SelectPort(int index);
  [[nodiscard]] std::string LoaderPath() const;
  [[nodiscard]] bool LogPackets() const;
  // A maximum of 0 shows an empty bar; stepping past the maximum stays there.
  void SetProgressPosition(int position);
  void SetProgressMax(int maximum);
  void StepProgress(int amount);
  // A modal box with one OK button; details, when given, behind a button.
  void ShowMessage(std::string_view text, std::string_view details = {});

  // Whether a command is running right now, on this thread or on the worker.
  [[nodiscard]] bool CommandRunning() const { return commandRunning_; }

  // The window keeps its size, whatever is asked for.
  [[nodiscard]] static bool FormCanResize(int newWidth, int newHeight);

 signals:
  // Every command's end, after its boxes and before a close request waiting for it.
  void CommandEnded();
  // Emitted on the worker thread: the Load has steps for the window.
  void LoadStepsWaiting();

 public slots:
  void DetectClick();
  void SpeedButton1Click();
  void Button2Click();
  void ClearLogButtonClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void FormCreate();
  // Runs one command here: no exception leaves it, a nested call is refused, and a close
  // request that came meanwhile is carried out afterwards.
  void RunCommand(const std::function<void()>& command);
  // The common frame of every command. BeginCommand refuses a command while one runs.
  [[nodiscard]] bool BeginCommand();
  void EndCommand(bool tookLongerThanAFrame);
  // Runs the part of a command that may throw; an error is shown in the error box.
  bool Guarded(const std::function<void()>& part);
  void ShowError(const std::string& message);
  [[nodiscard]] vintrel::LoadRequest Request() const;
  // The Load's steps: taken at once for a box or the end, otherwise at most every few frames.
  void OnLoadStepsWaiting();
  void TakeLoadSteps();
  void DropInput(bool drop);
  // Shows the bar's values now, or at the next repaint while a command runs.
  void ShowProgress();
  void ApplyProgress();
  // Brings the controls up to what the command has set so far.
  void ShowPendingChanges();
  void WritePendingLog();

  MainWindowServices services_;

  QLabel* Label1 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label2 = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QPushButton* Detect = nullptr;
  QLineEdit* LoaderFileName = nullptr;
  QPushButton* Button2 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* ClearLogButton = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QTextBrowser* WebBrowser1 = nullptr;
  QCheckBox* Debug = nullptr;

  // The records behind the port list's entries, in its order.
  std::vector<vintrel::DetectedPort> ports_;

  // The bar's own range and position: QProgressBar turns a maximum of 0 into a busy animation
  // and drops values out of range, so the window keeps the values and shows them itself.
  vintrel::ProgressBarState progress_;
  bool progressStale_ = false;

  // The log holds entries, not just text: an empty first entry is a line of its own.
  bool logHasEntries_ = false;
  // Entries appended during a command and not yet in the log pane.
  std::vector<std::string> pendingLog_;

  bool commandRunning_ = false;
  bool closePending_ = false;
  bool droppingInput_ = false;

  // The running load's reports, then the load itself: the session goes first, and its thread
  // reports until it ends.
  std::unique_ptr<vintrel::WindowSteps> loadSteps_;
  std::unique_ptr<vintrel::LoadSession> load_;
  std::vector<vintrel::WindowStep> steps_;  // the batch being shown; its room is kept
  bool takingSteps_ = false;
  QTimer* stepTimer_ = nullptr;
  QElapsedTimer lastSteps_;
};
