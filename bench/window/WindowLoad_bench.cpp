// What the window costs a download: the same image goes into the instantly acknowledging
// simulated boot ROM, each time on a fresh pty, three ways, interleaved in one run:
//   - "wire": a minimal stop-and-wait sender, the packets made beforehand, each written to the
//     pty and its one-byte answer awaited; the floor that the wire itself sets;
//   - "core": the Load command alone (real termios port, real clock), a fake window behind it;
//   - "window": the real window, "2. Load" clicked and timed until the command has ended.
// Prints the wall times, the ratios window / core and window / wire, and how long the window
// went without repainting its log or its progress bar during the download; then the same with
// "Log Packets" ticked, a log line per packet. The platform is the environment's: run it under
// a real X server as a user's screen costs it, and offscreen:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb WindowLoad_bench
//   QT_QPA_PLATFORM=offscreen WindowLoad_bench
//   WindowLoad_bench --runs 15  more runs each, for a busy machine (9 by default)
//   WindowLoad_bench --smoke    tiny sizes, for the test run (offscreen when nothing is set)
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MainWindow.h"
#include "engine/Crc16.h"
#include "engine/LoadCommand.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "detect/DetectedPort.h"
#include "support/FakeDeviceSource.h"
#include "support/RecordingObserver.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kSmokeFlag = "--smoke";
const vintrel::DetectedPort kBootPort = vintrel::test::ListedPort("ttyBOOT0", "Simulated modem", true);
constexpr const char* kPortPath = "/dev/ttyBOOT0";
constexpr const char* kDone = "Загрузка окончена.";
constexpr std::size_t kMiB = 1024 * 1024;
constexpr double kLongestAllowedGapMs = 150;
constexpr std::uint8_t kAck = 0xAA;
constexpr std::size_t kMaxData = 1024;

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
    blocks.push_back(
        {1, static_cast<std::uint32_t>(perBlock), 0x10000u + static_cast<std::uint32_t>(k) * 0x100000u, 0});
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

// CPU time of the calling thread.
double ThreadCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

struct WindowRun {
  double ms = 0;
  double windowCpuMs = 0;  // what the window's own thread spent meanwhile
  double longestGapMs = 0;
  int logPaints = 0;
  int barPaints = 0;
};

// ---- The minimal sender ----

void PutBE32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void StampCrc(std::vector<std::uint8_t>& packet) {
  const std::uint16_t crc = vintrel::Crc16(packet);
  packet.push_back(static_cast<std::uint8_t>(crc >> 8));
  packet.push_back(static_cast<std::uint8_t>(crc));
}

void Number(std::vector<std::uint8_t>& packet, std::uint32_t number) {
  packet.push_back(static_cast<std::uint8_t>(number));
  packet.push_back(static_cast<std::uint8_t>(~number));
}

// Every packet of the image, in order, as the boot ROM takes them.
std::vector<std::vector<std::uint8_t>> AllPackets(const vintrel::test::TestImage& image, const Sizes& sizes) {
  std::vector<std::vector<std::uint8_t>> packets;
  const std::size_t perBlock = sizes.bytes / static_cast<std::size_t>(sizes.blocks);
  for (int k = 0; k < sizes.blocks; ++k) {
    const auto& data = image.data[static_cast<std::size_t>(k)];
    std::vector<std::uint8_t> header = {0xFE, 0x00, 0xFF, 0x01};
    PutBE32(header, static_cast<std::uint32_t>(perBlock));
    PutBE32(header, 0x10000u + static_cast<std::uint32_t>(k) * 0x100000u);
    StampCrc(header);
    packets.push_back(std::move(header));
    std::uint32_t number = 1;
    for (std::size_t p = 0; p < data.size(); p += kMaxData, ++number) {
      std::vector<std::uint8_t> packet = {0xDA};
      Number(packet, number);
      packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(p),
                    data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), p + kMaxData)));
      StampCrc(packet);
      packets.push_back(std::move(packet));
    }
    std::vector<std::uint8_t> end = {0xED};
    Number(end, number);
    StampCrc(end);
    packets.push_back(std::move(end));
  }
  return packets;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

double RunWire(const std::vector<std::vector<std::uint8_t>>& packets, int blocks) {
  vintrel::test::BootRomSimulator sim;
  const std::string pty = sim.StartOnNewPty();
  const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios raw{};
  if (fd < 0 || ::tcgetattr(fd, &raw) != 0) {
    std::fprintf(stderr, "cannot open %s\n", pty.c_str());
    std::exit(1);
  }
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  bool ok = true;
  const auto start = Clock::now();
  for (const auto& packet : packets) {
    if (!WriteAll(fd, packet)) {
      ok = false;
      break;
    }
    pollfd in{fd, POLLIN, 0};
    std::uint8_t reply = 0;
    if (::poll(&in, 1, 1000) != 1 || ::read(fd, &reply, 1) != 1 || reply != kAck) {
      ok = false;
      break;
    }
  }
  const double ms = Ms(Clock::now() - start).count();
  ::close(fd);
  if (!ok || !AllBlocksArrived(sim, blocks)) {
    std::fprintf(stderr, "wire run did not complete\n");
    std::exit(1);
  }
  return ms;
}

// ---- The core and the window ----

double RunCore(const std::string& loaderPath, int blocks, bool logPackets) {
  vintrel::test::BootRomSimulator sim;
  PortToSimulator port(sim.StartOnNewPty());
  vintrel::SteadyClock clock;
  vintrel::test::RecordingObserver observer;
  const vintrel::LoadRequest request = vintrel::LoadRequestFor({kBootPort}, 0, loaderPath, logPackets);
  const auto start = Clock::now();
  vintrel::LoadCommand(request, port, clock, observer);
  const double ms = Ms(Clock::now() - start).count();
  if (observer.log.empty() || observer.log.back() != kDone || !AllBlocksArrived(sim, blocks)) {
    std::fprintf(stderr, "core run did not complete\n");
    std::exit(1);
  }
  return ms;
}

WindowRun RunWindow(const std::string& loaderPath, int blocks, bool logPackets) {
  vintrel::test::BootRomSimulator sim;
  const std::string pty = sim.StartOnNewPty();
  MainWindowServices services;
  services.MakeSerialPort = [pty](std::stop_token) { return std::make_unique<PortToSimulator>(pty); };
  services.MakeClock = [] { return std::make_unique<vintrel::SteadyClock>(); };
  services.RunFileDialog = [&loaderPath](QFileDialog&) -> std::optional<QString> {
    return QString::fromStdString(loaderPath);
  };
  services.ShowMessageBox = [](QWidget&, const QString& text, const QString&) {
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
  };
  services.ShowErrorBox = [](QWidget&, const QString& text) {
    std::fprintf(stderr, "error box: %s\n", qPrintable(text));
  };
  MainWindow form(std::move(services));
  form.Model().ShowPorts({kBootPort});
  form.SelectPort(0);
  form.Model().ChooseLoader();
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

  // The load runs on its worker; the window's own event loop runs meanwhile, as for a user.
  QEventLoop loop;
  auto end = Clock::now();
  QObject::connect(&form, &MainWindow::CommandFinished, &loop, [&] {
    end = Clock::now();
    loop.quit();
  });
  const double cpuBefore = ThreadCpuMs();
  const auto start = Clock::now();
  form.findChild<QPushButton*>("Button2")->click();
  if (form.CommandRunning()) loop.exec();
  const double cpu = ThreadCpuMs() - cpuBefore;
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
  return {Ms(end - start).count(), cpu, longest, logPaints.count, barPaints.count};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the three ways, interleaved, and prints the figures. A run that goes wrong ends the program.
void Measure(const std::string& loaderPath, const std::vector<std::vector<std::uint8_t>>& packets, const Sizes& sizes,
             bool logPackets) {
  std::vector<double> wire;
  std::vector<double> core;
  std::vector<double> window;
  std::vector<WindowRun> windowRuns;
  // One of each first, unmeasured: the page cache and the fonts are warm afterwards.
  (void)RunWire(packets, sizes.blocks);
  (void)RunCore(loaderPath, sizes.blocks, logPackets);
  (void)RunWindow(loaderPath, sizes.blocks, logPackets);
  for (int run = 0; run < sizes.runs; ++run) {
    wire.push_back(RunWire(packets, sizes.blocks));
    core.push_back(RunCore(loaderPath, sizes.blocks, logPackets));
    windowRuns.push_back(RunWindow(loaderPath, sizes.blocks, logPackets));
    window.push_back(windowRuns.back().ms);
  }

  std::printf(
      "\nDownload of %zu KiB in %d blocks (%zu packets) into the instantly acknowledging simulator, "
      "platform %s, %d runs each%s\n",
      sizes.bytes / 1024, sizes.blocks, packets.size(), qPrintable(QGuiApplication::platformName()), sizes.runs,
      logPackets ? ", Log Packets ticked" : "");
  std::printf("%-6s %9s %9s %10s %13s %14s %12s %10s %10s %10s\n", "run", "wire ms", "core ms", "window ms",
              "window/core", "window/wire", "longest gap", "log paints", "bar paints", "UI cpu ms");
  double longestGap = 0;
  for (int run = 0; run < sizes.runs; ++run) {
    const auto i = static_cast<std::size_t>(run);
    const auto& w = windowRuns[i];
    std::printf("%-6d %9.1f %9.1f %10.1f %13.3f %14.3f %9.1f ms %10d %10d %10.1f\n", run + 1, wire[i], core[i], w.ms,
                w.ms / core[i], w.ms / wire[i], w.longestGapMs, w.logPaints, w.barPaints, w.windowCpuMs);
    longestGap = std::max(longestGap, w.longestGapMs);
  }
  const double wireMedian = Median(wire);
  const double coreMedian = Median(core);
  const double windowMedian = Median(window);
  std::printf("median %9.1f %9.1f %10.1f %13.3f %14.3f   (core/wire %.3f)\n", wireMedian, coreMedian, windowMedian,
              windowMedian / coreMedian, windowMedian / wireMedian, coreMedian / wireMedian);
  // Each run of the three ways is close in time to the others, so its ratios see the same load
  // on the machine; their medians move least when other work comes and goes.
  std::vector<double> windowToCore;
  std::vector<double> windowToWire;
  std::vector<double> coreToWire;
  for (std::size_t i = 0; i < window.size(); ++i) {
    windowToCore.push_back(window[i] / core[i]);
    windowToWire.push_back(window[i] / wire[i]);
    coreToWire.push_back(core[i] / wire[i]);
  }
  std::printf("median of the runs' ratios %22.3f %14.3f   (core/wire %.3f)\n", Median(windowToCore),
              Median(windowToWire), Median(coreToWire));
  // On a busy machine the fastest run of each shows its own cost best: others only add to it.
  const double wireBest = *std::min_element(wire.begin(), wire.end());
  const double coreBest = *std::min_element(core.begin(), core.end());
  const double windowBest = *std::min_element(window.begin(), window.end());
  std::printf("best   %9.1f %9.1f %10.1f %13.3f %14.3f   (core/wire %.3f)\n", wireBest, coreBest, windowBest,
              windowBest / coreBest, windowBest / wireBest, coreBest / wireBest);
  std::printf("throughput KiB/s (medians): wire %.0f, core %.0f, window %.0f\n",
              static_cast<double>(sizes.bytes) / 1024 / (wireMedian / 1000),
              static_cast<double>(sizes.bytes) / 1024 / (coreMedian / 1000),
              static_cast<double>(sizes.bytes) / 1024 / (windowMedian / 1000));
  std::printf("longest time without a repaint during a download: %.1f ms (aim: under %.0f ms)\n", longestGap,
              kLongestAllowedGapMs);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], kSmokeFlag) == 0;
  int runs = 9;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const Sizes sizes = smoke ? Sizes{20 * 1024, 2, 1} : Sizes{4 * kMiB, 10, runs};
  const auto image = MakeBenchImage(sizes);
  vintrel::test::TempFile file("usbloader.bin", image.bytes);

  const auto packets = AllPackets(image, sizes);
  for (const bool logPackets : {false, true}) Measure(file.Path(), packets, sizes, logPackets);
  return 0;
}
