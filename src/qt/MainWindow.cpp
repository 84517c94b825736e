#include "MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "frontend/AboutText.h"
#include "frontend/AppTitle.h"
#include "session/ErrorBoxText.h"
#include "MessageBoxes.h"
#include "ShowHtml.h"
#include "SystemServices.h"
#include "frontend/TextLines.h"
#include "engine/IoError.h"
#include "engine/LoadCommand.h"
#include "detect/DeviceDetection.h"

// The pictures live in this static library; a static library's resources are registered by hand.
static void RegisterPictures() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(assets);
    return true;
  }();
  (void)registered;
}

namespace {

// Layout, designed at 96 pixels per inch. The client area is what a 728 x 632 outer frame
// holds on a standard frame.
constexpr QPoint kFormPosition{335, 156};
constexpr QSize kClientSize{712, 593};

// The Load's steps reach the controls at most this often: each batch costs a repaint, and on
// a two-core machine every repaint (and the X server's share of it) is taken from the transfer
// and the modem. Ten times a second is smooth for a log and a bar and keeps the window's cost
// within a few per cent of the transfer's; boxes and the end do not wait.
constexpr std::chrono::milliseconds kStepInterval{100};

// A command that held this thread longer than this may have left input queued behind it.
constexpr std::chrono::milliseconds kFrame{16};

// What the window drops while a command runs.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

constexpr int kComboItemHeight = 13;

QFont FormFont() {
  QFont font;
  // Fallbacks close in width to the designed font, so the captions fit their controls.
  font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial"});
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  return font;
}

QFont BoldFormFont() {
  QFont font = FormFont();
  font.setBold(true);
  return font;
}

QFont LogFont() {
  QFont font;
  font.setFamilies({"Courier New", "Liberation Mono"});
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(15);
  return font;
}

// A text field that shows the window's background instead of the usual white.
void UseWindowBackground(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  widget.setPalette(palette);
}

class FixedHeightItems : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kComboItemHeight);
    return size;
  }
};

template <typename W>
W* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new W(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

MainWindowServices MainWindowServices::System() {
  MainWindowServices services;
  services.MakeSerialPort = [] { return vintrel::MakeSystemSerialPort(); };
  services.MakeDeviceSource = [] { return vintrel::MakeSystemDeviceSource(); };
  services.MakeClock = [] { return vintrel::MakeSystemClock(); };
  services.RunFileDialog = [](QFileDialog& dialog) -> std::optional<QString> {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
  };
  services.ShowMessageBox = [](QWidget& parent, const QString& text) {
    vintrel::MakeMessageBox(&parent, text)->exec();
  };
  services.ShowDetailedMessageBox = [](QWidget& parent, const QString& text, const QString& details) {
    vintrel::MakeMessageBox(&parent, text, details)->exec();
  };
  services.ShowErrorBox = [](QWidget& parent, const QString& text) {
    vintrel::MakeErrorBox(&parent, text)->exec();
  };
  return services;
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(MainWindowServices::System(), parent) {}

MainWindow::MainWindow(MainWindowServices services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  // Whatever a caller leaves out is the machine's own.
  const MainWindowServices system = MainWindowServices::System();
  if (!services_.MakeSerialPort) services_.MakeSerialPort = system.MakeSerialPort;
  if (!services_.MakeDeviceSource) services_.MakeDeviceSource = system.MakeDeviceSource;
  if (!services_.MakeClock) services_.MakeClock = system.MakeClock;
  if (!services_.RunFileDialog) services_.RunFileDialog = system.RunFileDialog;
  if (!services_.ShowDetailedMessageBox) {
    if (services_.ShowMessageBox) {
      services_.ShowDetailedMessageBox = [show = services_.ShowMessageBox](QWidget& parent, const QString& text,
                                                                            const QString&) { show(parent, text); };
    } else {
      services_.ShowDetailedMessageBox = system.ShowDetailedMessageBox;
    }
  }
  if (!services_.ShowMessageBox) services_.ShowMessageBox = system.ShowMessageBox;
  if (!services_.ShowErrorBox) services_.ShowErrorBox = system.ShowErrorBox;

  stepTimer_ = new QTimer(this);
  stepTimer_->setSingleShot(true);
  connect(stepTimer_, &QTimer::timeout, this, &MainWindow::TakeLoadSteps);
  connect(this, &MainWindow::LoadStepsWaiting, this, &MainWindow::OnLoadStepsWaiting, Qt::QueuedConnection);

  RegisterPictures();
  CreateControls();
  // An error here is shown like any other; the window opens all the same.
  RunCommand([this] { FormCreate(); });
}

MainWindow::~MainWindow() {
  // A load still running stops now, while the window it reports to is whole.
  load_.reset();
  DropInput(false);
}

void MainWindow::CreateControls() {
  setObjectName("Form1");
  setWindowTitle(QString::fromUtf8(vintrel::kAppTitle));
  setWindowIcon([] {
    QIcon icon;
    icon.addFile(":/icon32.png", QSize(32, 32));
    icon.addFile(":/icon128.png", QSize(128, 128));
    return icon;
  }());
  setFont(FormFont());
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  move(kFormPosition);
  setFixedSize(kClientSize);

  // Created in the order of the designed form, which is also the stacking order.
  Label1 = Place<QLabel>(this, "Label1", 8, 14, 44, 13);
  Label1->setText("COM #:");
  Label1->setFont(BoldFormFont());

  Image1 = Place<QLabel>(this, "Image1", 576, 8, 128, 128);
  Image1->setPixmap(QPixmap(":/image1.png"));
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Label2 = Place<QLabel>(this, "Label2", 8, 43, 48, 13);
  Label2->setText("Loader: ");
  Label2->setFont(BoldFormFont());

  SpeedButton1 = Place<QToolButton>(this, "SpeedButton1", 448, 40, 23, 22);
  SpeedButton1->setText("...");
  SpeedButton1->setFocusPolicy(Qt::NoFocus);

  Memo1 = Place<QPlainTextEdit>(this, "Memo1", 8, 264, 697, 265);
  Memo1->setReadOnly(true);
  Memo1->setUndoRedoEnabled(false);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setTabChangesFocus(true);
  Memo1->setFont(LogFont());
  UseWindowBackground(*Memo1);

  Button1 = Place<QPushButton>(this, "Button1", 8, 536, 75, 25);
  Button1->setText("Debug");
  Button1->setEnabled(false);

  ComboBox1 = Place<QComboBox>(this, "ComboBox1", 56, 10, 417, 21);
  ComboBox1->setEditable(false);
  ComboBox1->setInsertPolicy(QComboBox::InsertAtBottom);
  ComboBox1->setItemDelegate(new FixedHeightItems(ComboBox1));

  Detect = Place<QPushButton>(this, "Detect", 480, 8, 75, 25);
  Detect->setText("1. Detect");

  LoaderFileName = Place<QLineEdit>(this, "LoaderFileName", 56, 40, 385, 21);
  LoaderFileName->setReadOnly(true);
  UseWindowBackground(*LoaderFileName);

  Button2 = Place<QPushButton>(this, "Button2", 480, 40, 75, 25);
  Button2->setText("2. Load");

  ProgressBar1 = Place<QProgressBar>(this, "ProgressBar1", 8, 568, 697, 17);
  ProgressBar1->setOrientation(Qt::Horizontal);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);
  ShowProgress();

  ClearLogButton = Place<QPushButton>(this, "ClearLogButton", 640, 232, 67, 25);
  ClearLogButton->setText("Clear Log");

  GroupBox1 = Place<QGroupBox>(this, "GroupBox1", 8, 72, 545, 185);
  GroupBox1->setTitle("About");

  WebBrowser1 = Place<QTextBrowser>(GroupBox1, "WebBrowser1", 8, 16, 529, 161);
  WebBrowser1->setOpenExternalLinks(true);

  Debug = Place<QCheckBox>(this, "Debug", 616, 536, 89, 17);
  Debug->setText("Log Packets");
  Debug->setChecked(false);

  // Push buttons take no default-button role: Enter must not start a download by itself.
  for (QPushButton* button : {Button1, Detect, Button2, ClearLogButton}) button->setAutoDefault(false);

  QWidget::setTabOrder(Memo1, Button1);
  QWidget::setTabOrder(Button1, ComboBox1);
  QWidget::setTabOrder(ComboBox1, Detect);
  QWidget::setTabOrder(Detect, LoaderFileName);
  QWidget::setTabOrder(LoaderFileName, Button2);
  QWidget::setTabOrder(Button2, ClearLogButton);
  QWidget::setTabOrder(ClearLogButton, WebBrowser1);
  QWidget::setTabOrder(WebBrowser1, Debug);

  connect(Detect, &QPushButton::clicked, this, &MainWindow::DetectClick);
  connect(SpeedButton1, &QToolButton::clicked, this, &MainWindow::SpeedButton1Click);
  connect(Button2, &QPushButton::clicked, this, &MainWindow::Button2Click);
  connect(ClearLogButton, &QPushButton::clicked, this, &MainWindow::ClearLogButtonClick);
}

void MainWindow::FormCreate() {
  const std::string self = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
  setWindowTitle("Vintrel v" + FromUtf8(vintrel::GetFileVersionText(self)));
  ClearPortList();
  vintrel::ShowHtml(*WebBrowser1, vintrel::AboutText);
}

bool MainWindow::FormCanResize(int, int) { return false; }

// ---- Handlers ----

void MainWindow::DetectClick() {
  RunCommand([this] {
    const auto source = services_.MakeDeviceSource();
    const vintrel::Detection found = vintrel::DetectPorts(*source);
    ClearPortList();
    for (const auto& port : found.Ports) AddPort(port);
    for (const auto& line : found.Log) AppendLog(line);
    if (found.Preselected >= 0) SelectPort(found.Preselected);
  });
}

void MainWindow::SpeedButton1Click() {
  RunCommand([this] {
    // Set up anew at every use: the last choice is not offered again.
    QFileDialog OpenDialog1(this);
    OpenDialog1.setObjectName("OpenDialog1");
    OpenDialog1.setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1.setFileMode(QFileDialog::ExistingFile);
    OpenDialog1.setDirectory(QDir::currentPath());
    const QString filter = "Loader files (*.bin)";
    OpenDialog1.setNameFilters({filter});
    OpenDialog1.selectNameFilter(filter);
    OpenDialog1.selectFile("*.bin");
    const std::optional<QString> chosen = services_.RunFileDialog(OpenDialog1);
    if (chosen && !chosen->isEmpty()) {
      LoaderFileName->setText(QDir::toNativeSeparators(QFileInfo(*chosen).absoluteFilePath()));
    }
  });
}

void MainWindow::Button2Click() {
  if (!BeginCommand()) return;
  // The worker owns the port and the clock; the window reads its steps, the first ones an
  // interval from now like all others, so a short load costs a single repaint.
  lastSteps_.start();
  const bool started = Guarded([this] {
    loadSteps_ = std::make_unique<vintrel::WindowSteps>([this] { emit LoadStepsWaiting(); });
    load_ = std::make_unique<vintrel::LoadSession>(Request(), services_.MakeSerialPort(), services_.MakeClock(),
                                                   *loadSteps_);
  });
  if (!started) EndCommand(false);
}

void MainWindow::ClearLogButtonClick() {
  RunCommand([this] {
    pendingLog_.clear();
    Memo1->clear();
    logHasEntries_ = false;
  });
}

void MainWindow::RunCommand(const std::function<void()>& command) {
  if (!BeginCommand()) return;
  const auto start = std::chrono::steady_clock::now();
  Guarded(command);
  EndCommand(std::chrono::steady_clock::now() - start > kFrame);
}

bool MainWindow::BeginCommand() {
  // Input is dropped while a command runs, so this only refuses a command started from inside
  // another one, or from code while a load runs.
  if (commandRunning_) return false;
  commandRunning_ = true;
  DropInput(true);
  return true;
}

void MainWindow::EndCommand(bool tookLongerThanAFrame) {
  ShowPendingChanges();
  if (tookLongerThanAFrame && isVisible()) {
    // Input that reached the window system while this thread was busy is handed out only now;
    // it belongs to the command's time and is dropped as well.
    QCoreApplication::processEvents();
  }
  commandRunning_ = false;
  DropInput(false);
  emit CommandEnded();
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

bool MainWindow::Guarded(const std::function<void()>& part) {
  try {
    part();
    return true;
  } catch (const vintrel::IoError& error) {
    ShowError(error.what());
  } catch (const std::exception& error) {
    ShowError(error.what());
  } catch (...) {
    ShowError("Непредвиденная ошибка");
  }
  return false;
}

void MainWindow::ShowError(const std::string& message) {
  ShowPendingChanges();
  try {
    services_.ShowErrorBox(*this, FromUtf8(vintrel::ErrorBoxText(message)));
  } catch (...) {
    // Nothing is left to report a failing error box with.
  }
}

vintrel::LoadRequest MainWindow::Request() const {
  return vintrel::LoadRequestFor(ports_, SelectedPort(), LoaderPath(), LogPackets());
}

// ---- The Load's steps ----

void MainWindow::OnLoadStepsWaiting() {
  if (!load_ || takingSteps_) return;
  const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(kStepInterval).count();
  const qint64 since = lastSteps_.elapsed();
  if (loadSteps_->Urgent() || since >= interval) {
    TakeLoadSteps();
  } else if (!stepTimer_->isActive()) {
    stepTimer_->start(static_cast<int>(interval - since));
  }
}

void MainWindow::TakeLoadSteps() {
  // A message box runs its own event loop; steps that come meanwhile wait for this call.
  if (!load_ || takingSteps_) return;
  takingSteps_ = true;
  lastSteps_.start();
  std::optional<vintrel::WindowStep> end;
  loadSteps_->Take(steps_);
  for (vintrel::WindowStep& step : steps_) {
    using Kind = vintrel::WindowStep::Kind;
    switch (step.What) {
      case Kind::Log: AppendLog(step.Text); break;
      case Kind::BarPosition: SetProgressPosition(step.Value); break;
      case Kind::BarMax: SetProgressMax(step.Value); break;
      case Kind::BarStep: StepProgress(step.Value); break;
      case Kind::Message:
        try {
          ShowMessage(step.Text, step.Details);
        } catch (...) {
          // The worker goes on as after a closed box; the window has nothing to show it with.
        }
        load_->MessageClosed();
        break;
      case Kind::End: end = std::move(step); break;
    }
  }
  steps_.clear();
  ShowPendingChanges();
  takingSteps_ = false;

  if (end) {
    // The command has closed the file and then the port; the thread is finishing.
    load_->Join();
    load_.reset();
    loadSteps_.reset();
    stepTimer_->stop();
    if (end->End.Failure != vintrel::LoadEnd::Error::None && !closePending_) ShowError(end->End.ErrorBoxText);
    EndCommand(false);
  } else if (loadSteps_->Pending()) {
    OnLoadStepsWaiting();
  }
}

// ---- Input while a command runs ----

void MainWindow::DropInput(bool drop) {
  if (drop == droppingInput_) return;
  droppingInput_ = drop;
  if (drop) {
    QCoreApplication::instance()->installEventFilter(this);
  } else {
    QCoreApplication::instance()->removeEventFilter(this);
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!droppingInput_ || !IsUserInput(event->type())) return QWidget::eventFilter(watched, event);
  // This window's own input only: a box shown meanwhile is a window of its own and takes its
  // clicks. The window system's events reach the QWindow first, synthetic ones the widget.
  if (watched->isWindowType()) return watched == static_cast<QObject*>(windowHandle());
  if (watched->isWidgetType()) return static_cast<QWidget*>(watched)->window() == this;
  return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (commandRunning_) {
    // The command holds the file and the port; it closes them itself, then the window closes.
    // A load is stopped first: its wait for the modem's reply ends at once.
    closePending_ = true;
    if (load_) load_->RequestStop();
    event->ignore();
    return;
  }
  event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  constexpr Qt::WindowStates kResizingStates = Qt::WindowMaximized | Qt::WindowFullScreen;
  if ((windowState() & kResizingStates) && !FormCanResize(width(), height())) {
    setWindowState(windowState() & ~kResizingStates);
  }
}

// ---- The controls ----

void MainWindow::AppendLog(std::string_view entry) {
  // During a command entries wait for the end of the batch of steps and go in together: one
  // edit of the log per packet line would cost more than the transfer itself.
  pendingLog_.emplace_back(entry);
  if (!commandRunning_) WritePendingLog();
}

void MainWindow::WritePendingLog() {
  if (pendingLog_.empty()) return;
  // One insertion for the whole batch: a line break in the inserted text starts a new line
  // (a block) of the pane, and one edit costs far less than one per line.
  QString text;
  for (const std::string& entry : pendingLog_) {
    bool firstLine = true;
    for (const std::string_view line : vintrel::SplitLines(entry)) {
      // The first entry takes the document's first, empty line.
      if (!firstLine || logHasEntries_) text += QChar::ParagraphSeparator;
      text += FromUtf8(line);
      firstLine = false;
    }
    logHasEntries_ = true;
  }
  pendingLog_.clear();
  QTextCursor cursor(Memo1->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  QScrollBar* bar = Memo1->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void MainWindow::ClearPortList() {
  ports_.clear();
  ComboBox1->clear();
  ComboBox1->setCurrentIndex(-1);
}

void MainWindow::AddPort(const vintrel::DetectedPort& port) {
  // QComboBox selects the first entry added to an empty list; the port list does not.
  const int selected = ComboBox1->currentIndex();
  ports_.push_back(port);
  ComboBox1->addItem(FromUtf8(vintrel::EntryText(port)));
  if (ComboBox1->currentIndex() != selected) ComboBox1->setCurrentIndex(selected);
}

int MainWindow::PortCount() const { return ComboBox1->count(); }

std::string MainWindow::PortAt(int index) const {
  if (index < 0 || index >= ComboBox1->count()) return {};
  return ComboBox1->itemText(index).toStdString();
}

int MainWindow::SelectedPort() const { return ComboBox1->currentIndex(); }

void MainWindow::SelectPort(int index) {
  ComboBox1->setCurrentIndex(index >= 0 && index < ComboBox1->count() ? index : -1);
}

std::string MainWindow::LoaderPath() const { return QFile::encodeName(LoaderFileName->text()).toStdString(); }

bool MainWindow::LogPackets() const { return Debug->isChecked(); }

void MainWindow::SetProgressPosition(int position) {
  progress_.SetPosition(position);
  ShowProgress();
}

void MainWindow::SetProgressMax(int maximum) {
  progress_.SetMax(maximum);
  ShowProgress();
}

void MainWindow::StepProgress(int amount) {
  progress_.Step(amount);
  ShowProgress();
}

void MainWindow::ShowProgress() {
  // During a command the bar catches up at the end of the batch of steps: QProgressBar
  // repaints at once on every visible change, and such a repaint takes the whole window with it.
  if (commandRunning_) {
    progressStale_ = true;
    return;
  }
  ApplyProgress();
}

void MainWindow::ShowPendingChanges() {
  WritePendingLog();
  if (!progressStale_) return;
  progressStale_ = false;
  ApplyProgress();
}

void MainWindow::ApplyProgress() {
  // QProgressBar repaints at once on a visible change, the window behind it too; with updates
  // off for the change it is painted with the rest of the window in the next pass instead.
  ProgressBar1->setUpdatesEnabled(false);
  if (progress_.Max() == 0) {
    // An empty bar, not QProgressBar's busy animation.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
  } else {
    ProgressBar1->setRange(0, progress_.Max());
    ProgressBar1->setValue(progress_.Position());
  }
  ProgressBar1->setUpdatesEnabled(true);
}

void MainWindow::ShowMessage(std::string_view text, std::string_view details) {
  ShowPendingChanges();  // the box comes after the log lines that lead to it
  if (details.empty()) {
    services_.ShowMessageBox(*this, FromUtf8(text));
  } else {
    services_.ShowDetailedMessageBox(*this, FromUtf8(text), FromUtf8(details));
  }
}
