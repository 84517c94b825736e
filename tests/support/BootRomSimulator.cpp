#include "support/BootRomSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vintrel::test {
namespace {

// The protocol as the modem sees it, written out again on purpose instead of borrowed.
constexpr std::uint8_t kHeader = 0xFE;
constexpr std::uint8_t kData = 0xDA;
constexpr std::uint8_t kEnd = 0xED;
constexpr std::uint8_t kAckByte = 0xAA;
constexpr std::size_t kHeaderLength = 14;
constexpr std::size_t kEndLength = 5;
constexpr std::size_t kMaxPayload = 1024;
// An incomplete packet followed by this much silence is judged as it stands.
constexpr int kQuietGapMs = 100;

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::system_category(), what); }

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

std::string Hex2(std::uint8_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[v >> 4], kDigits[v & 0xF]};
}

}  // namespace

std::uint16_t BitwiseCrc16(const std::uint8_t* bytes, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

SimScript& SimScript::At(std::size_t packetIndex, SimAction action) {
  byIndex_[packetIndex] = action;
  return *this;
}

SimScript& SimScript::At(PacketRef ref, SimAction action) {
  byRef_[ref] = action;
  return *this;
}

SimScript& SimScript::Otherwise(SimAction action) {
  otherwise_ = action;
  return *this;
}

SimScript& SimScript::After(std::size_t packetIndex, std::chrono::milliseconds delay) {
  delays_[packetIndex] = delay;
  return *this;
}

std::chrono::milliseconds SimScript::DelayFor(std::size_t packetIndex) const {
  const auto it = delays_.find(packetIndex);
  return it == delays_.end() ? std::chrono::milliseconds(0) : it->second;
}

SimAction SimScript::For(std::size_t packetIndex, PacketRef ref) const {
  if (const auto it = byRef_.find(ref); it != byRef_.end()) return it->second;
  if (const auto it = byIndex_.find(packetIndex); it != byIndex_.end()) return it->second;
  return otherwise_;
}

BootRomSimulator::BootRomSimulator(SimScript script) : script_(std::move(script)) {}

BootRomSimulator::~BootRomSimulator() { Stop(); }

std::string BootRomSimulator::StartOnNewPty() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) ThrowErrno("posix_openpt");
  char name[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    const int error = errno;
    ::close(master);
    errno = error;
    ThrowErrno("pty setup");
  }
  // Holding the slave keeps the master from seeing "nobody there" between the program's opens;
  // making it raw here keeps echo and newline translation off before the program configures.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  termios t{};
  if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
    const int error = errno;
    if (slave >= 0) ::close(slave);
    ::close(master);
    errno = error;
    ThrowErrno("pty slave");
  }
  ::cfmakeraw(&t);
  (void)::tcsetattr(slave, TCSANOW, &t);
  slaveFd_ = slave;
  slavePath_ = name;
  Start(master, true);
  return slavePath_;
}

void BootRomSimulator::StartOnFd(int fd, bool takeOwnership) { Start(fd, takeOwnership); }

void BootRomSimulator::Start(int fd, bool owns) {
  if (thread_.joinable()) throw std::logic_error("simulator already running");
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) ThrowErrno("pipe2");
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  fd_ = fd;
  ownsFd_ = owns;
  thread_ = std::thread([this] { Run(); });
}

void BootRomSimulator::Stop() {
  if (thread_.joinable()) {
    const char wake = 1;
    (void)::write(stopPipe_[1], &wake, 1);
    thread_.join();
  }
  CloseLine();
  if (slaveFd_ >= 0) ::close(slaveFd_);
  slaveFd_ = -1;
  for (int& end : stopPipe_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

void BootRomSimulator::CloseLine() {
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = -1;
}

void BootRomSimulator::SetScript(SimScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

SimReport BootRomSimulator::Report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

bool BootRomSimulator::WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return report_.Packets.size() >= count; });
}

bool BootRomSimulator::PauseUnlessStopped(std::chrono::milliseconds pause) {
  pollfd p{stopPipe_[0], POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(pause.count())) == 0;
}

void BootRomSimulator::WriteAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && fd_ >= 0) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return;  // nobody reads the answer: drop it
    } else {
      return;
    }
  }
}

std::optional<std::size_t> BootRomSimulator::ExpectedLength(const std::vector<std::uint8_t>& pending) const {
  switch (pending.front()) {
    case kHeader: return kHeaderLength;
    case kEnd: return kEndLength;
    case kData: {
      if (!openBlock_) return std::nullopt;
      const SimBlock& block = report_.Blocks[static_cast<std::size_t>(*openBlock_)];
      const std::size_t left = block.Size - std::min<std::size_t>(block.Size, block.Data.size());
      if (left == 0) return std::nullopt;
      return 3 + std::min(left, kMaxPayload) + 2;
    }
    default: return std::nullopt;
  }
}

SimAction BootRomSimulator::Handle(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  const std::size_t index = report_.Packets.size();
  SimPacket packet;
  packet.Bytes = std::move(bytes);
  const auto& b = packet.Bytes;
  std::string error;

  const int nextBlock = static_cast<int>(report_.Blocks.size());
  SimBlock* block = openBlock_ ? &report_.Blocks[static_cast<std::size_t>(*openBlock_)] : nullptr;
  const std::uint32_t nextNumber = block != nullptr ? static_cast<std::uint32_t>(block->DataPackets) + 1 : 0;

  auto checkFrame = [&](std::size_t length, std::uint32_t number) {
    if (b.size() != length) {
      error = "length " + std::to_string(b.size()) + ", expected " + std::to_string(length);
    } else if (b[1] != (number & 0xFF) || b[2] != static_cast<std::uint8_t>(~b[1])) {
      error = "number " + Hex2(b[1]) + " " + Hex2(b[2]) + ", expected " + Hex2(static_cast<std::uint8_t>(number));
    } else if (BitwiseCrc16(b.data(), b.size() - 2) != (b[b.size() - 2] << 8 | b[b.size() - 1])) {
      error = "bad CRC";
    }
  };

  switch (b.front()) {
    case kHeader:
      packet.Kind = SimPacketKind::Header;
      packet.Ref = {nextBlock, 0};
      checkFrame(kHeaderLength, 0);
      if (error.empty() && block != nullptr) error = "header while block " + std::to_string(*openBlock_) + " is open";
      break;
    case kData:
      packet.Kind = SimPacketKind::Data;
      if (block == nullptr) {
        error = "data packet outside a block";
      } else {
        packet.Ref = {*openBlock_, nextNumber};
        const std::size_t left = block->Size - std::min<std::size_t>(block->Size, block->Data.size());
        if (left == 0) {
          error = "data packet after the declared size";
        } else {
          checkFrame(3 + std::min(left, kMaxPayload) + 2, nextNumber);
        }
      }
      break;
    case kEnd:
      packet.Kind = SimPacketKind::End;
      if (block == nullptr) {
        error = "end packet outside a block";
      } else {
        packet.Ref = {*openBlock_, nextNumber};
        checkFrame(kEndLength, nextNumber);
        if (error.empty() && block->Data.size() != block->Size) {
          error = "end packet after " + std::to_string(block->Data.size()) + " of " + std::to_string(block->Size) +
                  " bytes";
        }
      }
      break;
    default:
      packet.Kind = SimPacketKind::Malformed;
      error = "unknown start byte " + Hex2(b.front());
      break;
  }

  SimAction action = SimAction::Reject;
  if (error.empty()) {
    action = script_.For(index, packet.Ref);
    const bool taken = action == SimAction::Ack || action == SimAction::Silent || action == SimAction::GarbageThenAck ||
                       action == SimAction::SplitReply || action == SimAction::DoubledAck ||
                       action == SimAction::AckThenStray;
    if (taken) {
      if (packet.Kind == SimPacketKind::Header) {
        report_.Blocks.push_back({b[3], Be32(b, 4), Be32(b, 8), {}, 0, false});
        openBlock_ = nextBlock;
      } else if (packet.Kind == SimPacketKind::Data) {
        block->Data.insert(block->Data.end(), b.begin() + 3, b.end() - 2);
        ++block->DataPackets;
      } else {
        block->Ended = true;
        openBlock_.reset();
      }
    }
  } else {
    report_.ProtocolErrors.push_back("packet " + std::to_string(index) + ": " + error);
  }
  packet.Action = action;
  packet.Error = error;
  report_.Packets.push_back(std::move(packet));
  if (action == SimAction::HangUp) report_.HungUp = true;
  if (action == SimAction::StopReading) report_.StoppedReading = true;
  changed_.notify_all();
  return action;
}

void BootRomSimulator::Answer(SimAction action, const SimScript& script) {
  switch (action) {
    case SimAction::Ack: WriteAll({kAckByte}); break;
    case SimAction::Reject: WriteAll({script.RejectByte}); break;
    case SimAction::GarbageThenAck: {
      auto bytes = script.Garbage;
      bytes.push_back(kAckByte);
      WriteAll(bytes);
      break;
    }
    case SimAction::DoubledAck: WriteAll({kAckByte, kAckByte}); break;
    case SimAction::AckThenStray: WriteAll({kAckByte, script.Stray}); break;
    case SimAction::SplitReply:
      WriteAll({kAckByte});
      if (PauseUnlessStopped(script.SplitGap)) WriteAll({script.SplitTail});
      break;
    case SimAction::Silent:
    case SimAction::HangUp:
    case SimAction::StopReading: break;
  }
}

void BootRomSimulator::Run() {
  std::vector<std::uint8_t> pending;
  std::vector<std::uint8_t> chunk(4096);
  for (;;) {
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, pending.empty() ? -1 : kQuietGapMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents != 0 || (fds[1].revents & POLLNVAL) != 0) return;

    bool cutShort = false;
    if (ready == 0) {
      cutShort = true;  // the rest of an incomplete packet never came
    } else if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n > 0) {
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR && !PauseUnlessStopped(std::chrono::milliseconds(10))) {
        return;  // a master with no slave open reads EIO until someone opens it
      }
    } else if (!PauseUnlessStopped(std::chrono::milliseconds(10))) {
      return;  // hung-up line without input: wait for an opener instead of spinning
    }

    while (!pending.empty()) {
      const auto length = ExpectedLength(pending);
      std::vector<std::uint8_t> bytes;
      if (length && pending.size() >= *length) {
        bytes.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(*length));
      } else if (cutShort) {
        bytes = pending;
      } else {
        break;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
      SimScript script;
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex_);
        index = report_.Packets.size();
        script = script_;
      }
      const SimAction action = Handle(std::move(bytes));
      if (const auto delay = script.DelayFor(index); delay.count() > 0 && !PauseUnlessStopped(delay)) return;
      Answer(action, script);
      if (action == SimAction::HangUp) {
        CloseLine();
        return;
      }
      if (action == SimAction::StopReading) {
        while (PauseUnlessStopped(std::chrono::milliseconds(1000))) {
        }
        return;
      }
    }
  }
}

}  // namespace vintrel::test
