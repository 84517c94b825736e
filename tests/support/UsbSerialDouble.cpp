#include "support/UsbSerialDouble.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/usb/UsbSerialCounters.h"

namespace vintrel::test {
namespace {

constexpr int kCdcAcmWriteSize = 512 * 20;  // high-speed endpoint size times cdc-acm's factor
constexpr auto kHostReadLimit = std::chrono::seconds(2);
constexpr auto kRestartTime = std::chrono::milliseconds(20);

using AttachFn = int (*)(unsigned long long, int, int);
using DetachFn = void (*)(unsigned long long);

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::system_category(), what); }

unsigned long long DeviceOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowErrno("fstat");
  return st.st_rdev;
}

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return;  // nobody takes it: dropped, as on a dead bus
    } else {
      return;
    }
  }
}

}  // namespace

int UsbSerialDouble::WriteSizeOf(UsbDriver driver) { return driver == UsbDriver::CdcAcm ? kCdcAcmWriteSize : 0; }

std::string UsbSerialDouble::ShimEnvironment(int countersInChild) const {
  return std::to_string(slaveDevice_) + ":" + std::to_string(countersInChild) + ":" +
         std::to_string(WriteSizeOf(setup_.Driver));
}

void UsbSerialDouble::MakeCounters() {
  countersFd_ = ::memfd_create("vintrel-usb-serial", MFD_CLOEXEC);
  if (countersFd_ < 0 || ::ftruncate(countersFd_, sizeof(UsbSerialCounters)) != 0) ThrowErrno("memfd");
  void* mapped = ::mmap(nullptr, sizeof(UsbSerialCounters), PROT_READ | PROT_WRITE, MAP_SHARED, countersFd_, 0);
  if (mapped == MAP_FAILED) ThrowErrno("mmap");
  counters_ = new (mapped) UsbSerialCounters();
}

void UsbSerialDouble::SetUsbSerialLine(int slaveFd, bool rtsCts) {
  termios t{};
  if (::tcgetattr(slaveFd, &t) != 0) ThrowErrno("tcgetattr");
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  t.c_cflag = CS8 | CREAD | HUPCL | CLOCAL | (rtsCts ? CRTSCTS : 0);
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  if (::tcsetattr(slaveFd, TCSANOW, &t) != 0) ThrowErrno("tcsetattr");
}

UsbSerialDouble::UsbSerialDouble(UsbSerialSetup setup) : setup_(setup), owns_(true) {
  try {
    const auto attach = reinterpret_cast<AttachFn>(::dlsym(RTLD_DEFAULT, "vintrel_usb_serial_attach"));
    if (attach == nullptr) throw std::runtime_error("the USB serial shim is not loaded in this program");
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) ThrowErrno("posix_openpt");
    char name[128] = {};
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
      ThrowErrno("pty setup");
    }
    portPath_ = name;
    // Held so that the line keeps its settings and the master never reads "nobody there".
    slaveHolder_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slaveHolder_ < 0) ThrowErrno("open pty slave");
    SetUsbSerialLine(slaveHolder_, setup_.KeepsRtsCts);
    slaveDevice_ = DeviceOf(slaveHolder_);
    MakeCounters();
    if (attach(slaveDevice_, countersFd_, WriteSizeOf(setup_.Driver)) != 0) throw std::runtime_error("shim full");
    Start();
  } catch (...) {
    // No destructor runs for a half-made double: give back what it took.
    if (counters_ != nullptr) ::munmap(counters_, sizeof(UsbSerialCounters));
    for (const int fd : {master_, slaveHolder_, countersFd_}) {
      if (fd >= 0) ::close(fd);
    }
    throw;
  }
}

UsbSerialDouble::UsbSerialDouble(int master, int slaveHolder, UsbSerialSetup setup)
    : setup_(setup), owns_(false), master_(master), slaveHolder_(slaveHolder) {
  (void)::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  slaveDevice_ = DeviceOf(slaveHolder_);
  MakeCounters();
  Start();
}

void UsbSerialDouble::Start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) ThrowErrno("socketpair");
  modemEnd_ = ends[0];
  wireEnd_ = ends[1];
  // A modem that stops reading must not hold the wire (and the double's end) for good.
  (void)::fcntl(wireEnd_, F_SETFL, ::fcntl(wireEnd_, F_GETFL) | O_NONBLOCK);
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) ThrowErrno("pipe2");
  thread_ = std::thread([this] { Run(); });
}

UsbSerialDouble::~UsbSerialDouble() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const char wake = 1;
    (void)!::write(stopPipe_[1], &wake, 1);
    thread_.join();
  }
  if (owns_) DoUnplug();
  if (counters_ != nullptr) ::munmap(counters_, sizeof(UsbSerialCounters));
  for (int* fd : {&modemEnd_, &wireEnd_, &stopPipe_[0], &stopPipe_[1], &countersFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void UsbSerialDouble::StopCarrying() {
  std::lock_guard lock(mutex_);
  carrying_ = false;
}

void UsbSerialDouble::UnplugAfterHostBytes(std::size_t count) {
  std::lock_guard lock(mutex_);
  unplugAfterHost_ = count;
}

void UsbSerialDouble::UnplugAfterRepliesRead(std::size_t count) {
  std::lock_guard lock(mutex_);
  unplugAfterReplies_ = count;
}

void UsbSerialDouble::Unplug() {
  {
    std::lock_guard lock(mutex_);
    unplugRequested_ = true;
  }
  const char wake = 1;
  (void)!::write(stopPipe_[1], &wake, 1);  // the wire does it, between two transfers
  (void)WaitUnplugged(std::chrono::seconds(5));
}

bool UsbSerialDouble::WaitUnplugged(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return unplugged_; });
}

std::size_t UsbSerialDouble::HostBytesCarried() const {
  std::lock_guard lock(mutex_);
  return hostBytes_;
}

std::chrono::steady_clock::time_point UsbSerialDouble::LastCompletion() const {
  std::lock_guard lock(mutex_);
  return lastCompletion_;
}

void UsbSerialDouble::DoUnplug() {
  {
    std::lock_guard lock(mutex_);
    if (unplugged_) return;
  }
  // Dropping the master hangs up every open slave, as the kernel does with a vanished device;
  // only then do the pty's answers (EIO) replace the counts, so that no moment reads "empty".
  if (owns_) {
    // A vanished device's close never waits for its queue; nor does the double's own holder.
    counters_->ClosingWaitCs.store(ASYNC_CLOSING_WAIT_NONE);
    const int lastWait = counters_->LastCloseWaitCs.load();
    const int lastInterrupted = counters_->LastCloseInterrupted.load();
    if (master_ >= 0) ::close(master_);
    if (slaveHolder_ >= 0) ::close(slaveHolder_);
    counters_->LastCloseWaitCs.store(lastWait);  // what the program's close did, not ours
    counters_->LastCloseInterrupted.store(lastInterrupted);
    master_ = slaveHolder_ = -1;
  } else if (master_ >= 0) {
    // Someone else closes this descriptor later: it stays a valid one, of /dev/null.
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
      (void)::dup3(nothing, master_, O_CLOEXEC);
      ::close(nothing);
    }
  }
  counters_->Gone.store(1);
  if (const auto detach = reinterpret_cast<DetachFn>(::dlsym(RTLD_DEFAULT, "vintrel_usb_serial_detach"))) {
    detach(slaveDevice_);
  }
  std::lock_guard lock(mutex_);
  unplugged_ = true;
  changed_.notify_all();
}

bool UsbSerialDouble::PauseUnlessStopped(std::chrono::nanoseconds pause) {
  pollfd p{stopPipe_[0], POLLIN, 0};
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(pause);
  const timespec t{static_cast<time_t>(s.count()), static_cast<long>((pause - s).count())};
  return ::ppoll(&p, 1, &t, nullptr) == 0;
}

// One bulk transfer: its bytes stay counted (unread at the master) for the transfer's time,
// then the modem has them.
void UsbSerialDouble::CarryFromHost() {
  const auto carrying = [this] {
    std::lock_guard lock(mutex_);
    return carrying_;
  };
  if (!carrying()) return;
  int queued = 0;
  if (::ioctl(master_, FIONREAD, &queued) != 0 || queued <= 0) {
    (void)PauseUnlessStopped(std::chrono::milliseconds(1));  // a slave closed and reopened
    return;
  }
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(queued), setup_.TransferMax);
  bool unplugAfter = false;
  {
    std::lock_guard lock(mutex_);
    if (unplugAfterHost_ > 0 && hostBytes_ + take >= unplugAfterHost_) {
      take = unplugAfterHost_ - hostBytes_;
      unplugAfter = true;
    }
  }
  const auto transfer = std::chrono::duration<double>(static_cast<double>(take) / setup_.BytesPerSecond);
  if (!PauseUnlessStopped(setup_.Turnaround + std::chrono::duration_cast<std::chrono::nanoseconds>(transfer))) return;
  if (!carrying()) return;
  std::vector<std::uint8_t> bytes(take);
  const ssize_t n = take > 0 ? ::read(master_, bytes.data(), take) : 0;
  if (n > 0) WriteAll(wireEnd_, bytes.data(), static_cast<std::size_t>(n));
  if (n > 0) {
    std::lock_guard lock(mutex_);
    lastCompletion_ = std::chrono::steady_clock::now();
    counters_->Taken.fetch_add(static_cast<std::uint64_t>(n));  // the transfer completes
    hostBytes_ += static_cast<std::size_t>(n);
  }
  if (unplugAfter) DoUnplug();
}

// The modem's answer goes to the program; false once the modem has gone.
bool UsbSerialDouble::CarryFromModem() {
  std::uint8_t bytes[4096];
  const ssize_t n = ::read(wireEnd_, bytes, sizeof bytes);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
  if (n < 0) return true;
  WriteAll(master_, bytes, static_cast<std::size_t>(n));
  bool unplugAfter = false;
  {
    std::lock_guard lock(mutex_);
    replyBytes_ += static_cast<std::size_t>(n);
    unplugAfter = unplugAfterReplies_ > 0 && replyBytes_ >= unplugAfterReplies_;
  }
  if (unplugAfter) {
    // The boot ROM needs a moment to start what it loaded; a program that has not read the
    // answer by then still gets to.
    if (PauseUnlessStopped(kRestartTime)) WaitUntilHostHasRead();
    DoUnplug();
  }
  return true;
}

void UsbSerialDouble::WaitUntilHostHasRead() {
  const auto until = std::chrono::steady_clock::now() + kHostReadLimit;
  int unread = 1;
  while (std::chrono::steady_clock::now() < until && ::ioctl(slaveHolder_, FIONREAD, &unread) == 0 && unread > 0) {
    if (!PauseUnlessStopped(std::chrono::microseconds(100))) return;
  }
}

void UsbSerialDouble::Run() {
  bool modemGone = false;
  for (;;) {
    bool carrying = false, gone = false;
    {
      std::lock_guard lock(mutex_);
      carrying = carrying_;
      gone = unplugged_;
    }
    pollfd fds[3] = {{stopPipe_[0], POLLIN, 0},
                     {gone ? -1 : master_, static_cast<short>(carrying ? POLLIN : 0), 0},
                     {gone || modemGone ? -1 : wireEnd_, POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      char drained[16];
      while (::read(stopPipe_[0], drained, sizeof drained) > 0) {
      }
      bool unplug = false;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        unplug = unplugRequested_;
        unplugRequested_ = false;
      }
      if (unplug) DoUnplug();
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      CarryFromHost();
    } else if (fds[1].revents != 0 && !PauseUnlessStopped(std::chrono::milliseconds(1))) {
      continue;  // no slave open for a moment (a test bed's port between two programs)
    }
    if ((fds[2].revents & (POLLIN | POLLHUP)) != 0 && !CarryFromModem()) {
      modemGone = true;  // the modem hung up: its port goes with it
      DoUnplug();
    }
  }
}

}  // namespace vintrel::test

namespace vintrel::test {

void UsbSerialDouble::FailModemLines(int error) { counters_->ModemLinesError.store(error); }
void UsbSerialDouble::FailSerialSettings(int error) { counters_->SerialSettingsError.store(error); }
int UsbSerialDouble::ClosingWaitCs() const { return counters_->ClosingWaitCs.load(); }
int UsbSerialDouble::LastCloseWaitCs() const { return counters_->LastCloseWaitCs.load(); }
bool UsbSerialDouble::LastCloseInterrupted() const { return counters_->LastCloseInterrupted.load() != 0; }

}  // namespace vintrel::test
