#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vintrel::test {

// What the simulated modem does with a packet it has read.
enum class SimAction {
  Ack,             // answers 0xAA
  Reject,          // answers the reject byte (0x55)
  Silent,          // answers nothing
  GarbageThenAck,  // answers the garbage bytes and 0xAA in one portion
  SplitReply,      // answers 0xAA, then the split tail after a pause, as a separate portion
  DoubledAck,      // answers 0xAA twice in one portion
  AckThenStray,    // answers 0xAA and the stray byte in one portion
  HangUp,          // closes its end of the line (if it owns it) without answering
  StopReading,     // answers nothing and never reads again (the line fills up)
};

enum class SimPacketKind { Header, Data, End, Malformed };

// A packet's place in the transfer: the block (from 0) and its full number within the block
// (header 0, data 1, 2 ..., end = data count + 1), not just the 8 bits on the wire.
struct PacketRef {
  int Block = 0;
  std::uint32_t Number = 0;
  friend auto operator<=>(const PacketRef&, const PacketRef&) = default;
};

struct SimPacket {
  std::vector<std::uint8_t> Bytes;  // exactly as read
  SimPacketKind Kind = SimPacketKind::Malformed;
  PacketRef Ref{-1, 0};
  SimAction Action = SimAction::Ack;  // what the simulator did about it
  std::string Error;                  // why it is malformed; empty for a good packet
};

struct SimBlock {
  std::uint8_t Type = 0;
  std::uint32_t Size = 0;  // as declared by the header
  std::uint32_t Address = 0;
  std::vector<std::uint8_t> Data;  // the bytes of the accepted data packets
  int DataPackets = 0;
  bool Ended = false;  // its end packet was accepted
};

struct SimReport {
  std::vector<SimBlock> Blocks;
  std::vector<SimPacket> Packets;
  std::vector<std::string> ProtocolErrors;
  bool HungUp = false;
  bool StoppedReading = false;
};

class SimScript {
 public:
  // By position among all packets read, counted from 0.
  SimScript& At(std::size_t packetIndex, SimAction action);
  // By block and full packet number; takes precedence over the position.
  SimScript& At(PacketRef ref, SimAction action);
  SimScript& Otherwise(SimAction action);
  // The answer to the packet at this position comes this long after the packet was read (the
  // modem reads nothing meanwhile, so later answers wait behind it, as the boot ROM's do).
  SimScript& After(std::size_t packetIndex, std::chrono::milliseconds delay);

  [[nodiscard]] SimAction For(std::size_t packetIndex, PacketRef ref) const;
  [[nodiscard]] std::chrono::milliseconds DelayFor(std::size_t packetIndex) const;

  std::uint8_t RejectByte = 0x55;
  std::vector<std::uint8_t> Garbage = {0x00, 0x7F};
  std::uint8_t SplitTail = 0x55;
  std::chrono::milliseconds SplitGap{30};
  std::uint8_t Stray = 0x55;

 private:
  std::map<std::size_t, std::chrono::milliseconds> delays_;
  std::map<std::size_t, SimAction> byIndex_;
  std::map<PacketRef, SimAction> byRef_;
  SimAction otherwise_ = SimAction::Ack;
};

// The modem's boot ROM as a test double: reads packets from the master side of a line,
// checks them with its own CRC and numbering, keeps what it received and answers as scripted.
// Runs on its own thread from Start to Stop.
class BootRomSimulator {
 public:
  explicit BootRomSimulator(SimScript script = {});
  ~BootRomSimulator();
  BootRomSimulator(const BootRomSimulator&) = delete;
  BootRomSimulator& operator=(const BootRomSimulator&) = delete;

  // Makes a new pseudo-terminal, serves its master, and returns the slave's path for the
  // program under test. The slave is raw from the start. Throws std::runtime_error.
  std::string StartOnNewPty();
  // Serves a descriptor made elsewhere (a pty master, one end of a socket pair ...).
  void StartOnFd(int fd, bool takeOwnership);
  void Stop();

  void SetScript(SimScript script);
  [[nodiscard]] SimReport Report() const;
  // Answers now, outside the script: the late answer to a packet it stayed silent on, which a
  // load with a clock that does not move waits for however long the test takes.
  void Reply(const std::vector<std::uint8_t>& bytes) { WriteAll(bytes); }
  // Real-time wait for the test's sake, bounded: true once count packets were read.
  bool WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const;

  [[nodiscard]] const std::string& SlavePath() const { return slavePath_; }
  // Kept open by the simulator so that the master never sees "no slave"; -1 with StartOnFd.
  [[nodiscard]] int SlaveFd() const { return slaveFd_; }

 private:
  void Start(int fd, bool owns);
  void Run();
  // Bytes needed for the packet that starts pending, or nothing when it cannot be known.
  [[nodiscard]] std::optional<std::size_t> ExpectedLength(const std::vector<std::uint8_t>& pending) const;
  // Judges one packet and returns what to do; fills the record.
  SimAction Handle(std::vector<std::uint8_t> bytes);
  void Answer(SimAction action, const SimScript& script);
  void WriteAll(const std::vector<std::uint8_t>& bytes);
  bool PauseUnlessStopped(std::chrono::milliseconds pause);
  void CloseLine();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  SimScript script_;
  SimReport report_;
  std::optional<int> openBlock_;  // the block whose header was accepted and end was not

  std::thread thread_;
  int fd_ = -1;
  bool ownsFd_ = false;
  int slaveFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string slavePath_;
};

// CRC-16/XMODEM the slow way, bit by bit, as an oracle independent of the product's table.
[[nodiscard]] std::uint16_t BitwiseCrc16(const std::uint8_t* bytes, std::size_t count);

}  // namespace vintrel::test
