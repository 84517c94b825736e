// What the window costs a download: the same image goes into the instantly acknowledging
// simulated boot ROM (real termios port on a pty, real clock) once through the core alone and
// once through the real window on the offscreen platform, several runs each, interleaved.
// Prints the wall times, the ratio window / core, and how long the window went without
// repainting its log or its progress bar during the download (it must stay under 100 ms);
// then the same with "Log Packets" ticked, a log line per packet.
//
//   WindowLoad_bench            4 MiB in 10 blocks, 7 runs each
//   WindowLoad_bench --smoke    tiny sizes, for the test run
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MainWindow.h"
#include "engine/LoadCommand.h"
#include "posix/PosixSerialPort.h"
#include "posix/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "support/FakeControls.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kSmokeFlag = "--smoke";
constexpr const char* kPortEntry = "ttyBOOT0 - Simulated modem [BOOT_3G]";
constexpr const char* kPortPath = "/dev/ttyBOOT0";
constexpr const char* kDone = "Загрузка окончена.";
constexpr std::size_t kMiB = 1024 * 1024;
constexpr double kLongestAllowedGapMs = 100;

struct Sizes {
  std::size_t bytes;
  int blocks;
  int runs;
};

struct RealPortHolder {
  vintrel::PosixSerialPort real;
};
class PortToSimulator : private RealPortHolder, public vintrel::test::RedirectedSerialPort {
 public:
  explicit PortToSimulator(const std::string& ptyPath) : RedirectedSerialPort(real, kPortPath, ptyPath) {}
};

vintrel::test::TestImage MakeBenchImage(const Sizes& sizes) {
  std::vector<vintrel::test::BlockRecord> blocks;
  const std::size_t perBlock = sizes.bytes / static_cast<std::size_t>(sizes.blocks);
  for (int k = 0; k < sizes.blocks; ++k) {
    blocks.push_back({1, static_cast<std::uint32_t>(perBlock), 0x10000u + static_cast<std::uint32_t>(k) * 0x100000u, 0});
  }
  return vintrel::test::MakeImage(blocks);
}

bool AllBlocksArrived(const vintrel::test::BootRomSimulator& sim, int blocks) {
  const auto report = sim.Report();
  if (!report.ProtocolErrors.empty() || static_cast<int>(report.Blocks.size()) != blocks) return false;
  return std::all_of(report.Blocks.begin(), report.Blocks.end(), [](const auto& b) { return b.Ended; });
}

// Notes the time of every paint of the widgets it watches.
class PaintTimes : public QObject {
 public:
  std::vector<Clock::time_point> times;
  int count = 0;
  bool recording = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (recording && event->type() == QEvent::Paint) {
      times.push_back(Clock::now());
      ++count;
    }
    return QObject::eventFilter(watched, event);
  }
};

struct WindowRun {
  double ms = 0;
  double longestGapMs = 0;
  int logPaints = 0;
  int barPaints = 0;
};

double RunCore(const std::string& loaderPath, int blocks, bool logPackets) {
  vintrel::test::BootRomSimulator sim;
  PortToSimulator port(sim.StartOnNewPty());
  vintrel::SteadyClock clock;
  vintrel::test::FakeControls controls;
  controls.loaderPath = loaderPath;
  controls.logPackets = logPackets;
  controls.AddPort(kPortEntry);
  controls.SelectPort(0);
  const auto start = Clock::now();
  vintrel::LoadCommand(controls, port, clock);
  const double ms = Ms(Clock::now() - start).count();
  if (controls.log.empty() || controls.log.back() != kDone || !AllBlocksArrived(sim, blocks)) {
    std::fprintf(stderr, "core run did not complete\n");
    std::exit(1);
  }
  return ms;
}

WindowRun RunWindow(const std::string& loaderPath, int blocks, bool logPackets) {
  vintrel::test::BootRomSimulator sim;
  const std::string pty = sim.StartOnNewPty();
  MainWindowServices services;
  services.MakeSerialPort = [pty] { return std::make_unique<PortToSimulator>(pty); };
  services.MakeClock = [] { return std::make_unique<vintrel::SteadyClock>(); };
  services.ShowMessageBox = [](QWidget&, const QString& text) {
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
  };
  services.ShowErrorBox = services.ShowMessageBox;
  MainWindow form(std::move(services));
  form.AddPort(kPortEntry);
  form.SelectPort(0);
  form.findChild<QLineEdit*>("LoaderFileName")->setText(QString::fromStdString(loaderPath));
  form.findChild<QCheckBox*>("Debug")->setChecked(logPackets);
  form.show();
  // Let the window come up and paint once before the clock starts.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();

  auto* memo = form.findChild<QPlainTextEdit*>("Memo1");
  auto* bar = form.findChild<QProgressBar*>("ProgressBar1");
  PaintTimes logPaints;
  PaintTimes barPaints;
  memo->viewport()->installEventFilter(&logPaints);
  bar->installEventFilter(&barPaints);
  logPaints.recording = barPaints.recording = true;

  const auto start = Clock::now();
  form.findChild<QPushButton*>("Button2")->click();
  const auto end = Clock::now();
  logPaints.recording = barPaints.recording = false;

  // The longest stretch without a paint of either, counting from the click to its end.
  std::vector<Clock::time_point> times = logPaints.times;
  times.insert(times.end(), barPaints.times.begin(), barPaints.times.end());
  times.push_back(start);
  times.push_back(end);
  std::sort(times.begin(), times.end());
  double longest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) longest = std::max(longest, Ms(times[i] - times[i - 1]).count());

  if (!memo->toPlainText().endsWith(QString::fromUtf8(kDone)) || !AllBlocksArrived(sim, blocks)) {
    std::fprintf(stderr, "window run did not complete\n");
    std::exit(1);
  }
  return {Ms(end - start).count(), longest, logPaints.count, barPaints.count};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs both ways, interleaved, and prints the figures. A run that goes wrong ends the program.
void Measure(const std::string& loaderPath, const Sizes& sizes, bool logPackets) {
  std::vector<double> core;
  std::vector<double> window;
  std::vector<WindowRun> windowRuns;
  // One of each first, unmeasured: the page cache and the fonts are warm afterwards.
  (void)RunCore(loaderPath, sizes.blocks, logPackets);
  (void)RunWindow(loaderPath, sizes.blocks, logPackets);
  for (int run = 0; run < sizes.runs; ++run) {
    core.push_back(RunCore(loaderPath, sizes.blocks, logPackets));
    windowRuns.push_back(RunWindow(loaderPath, sizes.blocks, logPackets));
    window.push_back(windowRuns.back().ms);
  }

  std::printf("\nDownload of %zu KiB in %d blocks into the instantly acknowledging simulator, %d runs each%s\n",
              sizes.bytes / 1024, sizes.blocks, sizes.runs, logPackets ? ", Log Packets ticked" : "");
  std::printf("%-8s %10s %10s %10s %12s %10s %10s\n", "run", "core ms", "window ms", "ratio", "longest gap", "log paints",
              "bar paints");
  double longestGap = 0;
  for (int run = 0; run < sizes.runs; ++run) {
    const auto& w = windowRuns[static_cast<std::size_t>(run)];
    const double c = core[static_cast<std::size_t>(run)];
    std::printf("%-8d %10.1f %10.1f %10.3f %9.1f ms %10d %10d\n", run + 1, c, w.ms, w.ms / c, w.longestGapMs,
                w.logPaints, w.barPaints);
    longestGap = std::max(longestGap, w.longestGapMs);
  }
  const double coreMedian = Median(core);
  const double windowMedian = Median(window);
  std::printf("median   %10.1f %10.1f %10.3f\n", coreMedian, windowMedian, windowMedian / coreMedian);
  std::printf("core throughput %.0f KiB/s, window throughput %.0f KiB/s\n",
              static_cast<double>(sizes.bytes) / 1024 / (coreMedian / 1000),
              static_cast<double>(sizes.bytes) / 1024 / (windowMedian / 1000));
  std::printf("longest time without a repaint during a download: %.1f ms (limit %.0f ms)\n", longestGap,
              kLongestAllowedGapMs);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], kSmokeFlag) == 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const Sizes sizes = smoke ? Sizes{20 * 1024, 2, 1} : Sizes{4 * kMiB, 10, 7};
  const auto image = MakeBenchImage(sizes);
  vintrel::test::TempFile file("usbloader.bin", image.bytes);

  for (const bool logPackets : {false, true}) Measure(file.Path(), sizes, logPackets);
  return 0;
}
