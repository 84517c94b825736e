#include "session/LoadSession.h"

#include <exception>
#include <utility>

#include "engine/IoError.h"
#include "session/ErrorBoxText.h"

namespace vintrel {

// The command's events on the session's thread: passed on to the observer, the packets counted
// on the way, and the box of a failed port waited for as the observer asks.
class LoadSession::Reports final : public LoadEvents {
 public:
  Reports(LoadSession& session, std::stop_token stop) : session_(session), stop_(std::move(stop)) {}

  void LoadStarting(const LoadRequest& request) override { session_.observer_.LoadStarting(request); }
  void LoaderRefused(LoaderRefusal why, std::string_view path) override { session_.observer_.LoaderRefused(why, path); }
  void LoaderRecognised() override { session_.observer_.LoaderRecognised(); }
  void LoaderRecordRead(int index, const LoaderBlock& record) override {
    session_.observer_.LoaderRecordRead(index, record);
  }
  void LoaderTableRead(const BlockTable& table) override { session_.observer_.LoaderTableRead(table); }
  void PortOpening(std::string_view devicePath) override { session_.observer_.PortOpening(devicePath); }

  void PortFailed(const FailedPort& failure) override {
    portFailed_ = failure;
    session_.observer_.PortFailed(failure);
    // A load that is being stopped has nobody left to read a box.
    if (stop_.stop_requested()) return;
    std::uint64_t ticket = 0;
    {
      const std::lock_guard lock(session_.mutex_);
      ticket = ++session_.messagesAsked_;
    }
    if (session_.observer_.ShowPortFailure(failure) == LoadObserver::Box::Closed) {
      session_.MessageClosed();
      return;
    }
    session_.AwaitMessageClosed(ticket);
  }

  void TransferStarting(const BlockTable& table) override { session_.observer_.TransferStarting(table); }
  void BlockStarting(int index, const LoaderBlock& block, const BlockProgress& progress) override {
    session_.observer_.BlockStarting(index, block, progress);
  }
  void DataPacketStarting(const PacketRef& ref, std::uint32_t address) override {
    session_.observer_.DataPacketStarting(ref, address);
  }
  void Progress(const BlockProgress& progress) override { session_.observer_.Progress(progress); }
  void PacketSending(const PacketRef& ref) override { session_.observer_.PacketSending(ref); }
  void PacketDone(const PacketRef& ref, PacketOutcome outcome, std::span<const std::uint8_t> packet) override {
    switch (outcome) {
      case PacketOutcome::Accepted:
        ++tally_.Acknowledged;
        ++tally_.Sent;
        break;
      case PacketOutcome::AcceptedBySilence:
        ++tally_.AcceptedBySilence;
        ++tally_.Sent;
        break;
      case PacketOutcome::Rejected:
        ++tally_.Rejected;
        ++tally_.Sent;
        break;
      case PacketOutcome::GoneAfterSending:
        ++tally_.Departed;
        ++tally_.Sent;
        break;
      case PacketOutcome::LinkFailed:
      case PacketOutcome::Stopped:
      case PacketOutcome::EarlierRejected: break;  // no verdict of the modem's on this packet
    }
    session_.observer_.PacketDone(ref, outcome, packet);
  }
  // The packet was counted as accepted by silence; its answer came after all.
  void AnsweredLate(const PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                    std::span<const std::uint8_t> packet) override {
    --tally_.AcceptedBySilence;
    if (answer == PacketOutcome::Accepted) {
      ++tally_.Acknowledged;
      // Late is past the window; a packet whose wait an older one's answer cut short may have
      // its own within it.
      if (afterMs > kReplyWaitMs) ++tally_.AcknowledgedLate;
    } else {
      ++tally_.Rejected;
    }
    session_.observer_.AnsweredLate(ref, answer, afterMs, packet);
  }
  void Unanswered(const PacketRef& ref, NoAnswer why) override { session_.observer_.Unanswered(ref, why); }
  void InputIgnored(std::span<const std::uint8_t> bytes) override { session_.observer_.InputIgnored(bytes); }
  void BlockDataSent(int block, std::uint32_t dataPackets) override {
    session_.observer_.BlockDataSent(block, dataPackets);
  }
  void Stopped(const LoadStop& stop) override { session_.observer_.Stopped(stop); }
  void Finished() override { session_.observer_.Finished(); }

  [[nodiscard]] const PacketTally& Tally() const { return tally_; }
  [[nodiscard]] const std::optional<FailedPort>& PortFailure() const { return portFailed_; }

 private:
  LoadSession& session_;
  std::stop_token stop_;
  PacketTally tally_;
  std::optional<FailedPort> portFailed_;
};

LoadSession::LoadSession(LoadRequest request, std::unique_ptr<SerialPort> port, std::unique_ptr<Clock> clock,
                         LoadObserver& observer)
    : observer_(observer),
      thread_([this](std::stop_token stop, const LoadRequest& r, std::unique_ptr<SerialPort> p,
                     std::unique_ptr<Clock> c) { Run(std::move(stop), r, std::move(p), std::move(c)); },
              std::move(request), std::move(port), std::move(clock)) {}

LoadSession::~LoadSession() {
  RequestStop();
  Join();
}

void LoadSession::RequestStop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  messageClosed_.notify_all();  // a wait for a box ends
  thread_.request_stop();       // the wait for a reply ends, and nothing more is sent
}

void LoadSession::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void LoadSession::MessageClosed() {
  {
    const std::lock_guard lock(mutex_);
    ++messagesClosed_;
  }
  messageClosed_.notify_all();
}

void LoadSession::AwaitMessageClosed(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  messageClosed_.wait(lock, [&] { return messagesClosed_ >= ticket || stopping_; });
}

void LoadSession::Run(std::stop_token stop, const LoadRequest& request, std::unique_ptr<SerialPort> port,
                      std::unique_ptr<Clock> clock) {
  LoadEnd end;
  Reports reports(*this, stop);
  try {
    // The command closes the loader file and then the port on every way out, errors included.
    end.Outcome = LoadCommand(request, *port, *clock, reports, stop);
  } catch (const IoError& error) {
    end.Failure = LoadEnd::Error::LoaderFile;
    end.ErrorBoxText = ErrorBoxText(error.what());
  } catch (...) {
    end.Failure = LoadEnd::Error::Unexpected;
    end.ErrorBoxText = ErrorBoxText(CaughtErrorMessage());
  }
  port.reset();
  clock.reset();
  end.Packets = reports.Tally();
  end.PortFailed = reports.PortFailure();
  observer_.Ended(end);
}

}  // namespace vintrel
