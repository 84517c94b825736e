#include "session/LoadSession.h"

#include <exception>
#include <utility>

#include "engine/IoError.h"
#include "session/ErrorBoxText.h"

namespace vintrel {

// The command's reports on the session's thread: passed on to the observer, a box waited for
// as the observer asks, and the packets counted on the way.
class LoadSession::Reports final : public LoadObserver {
 public:
  Reports(LoadSession& session, std::stop_token stop) : session_(session), stop_(std::move(stop)) {}

  void Log(std::string_view entry) override { session_.observer_.Log(entry); }
  void ProgressPosition(int position) override { session_.observer_.ProgressPosition(position); }
  void ProgressMax(int maximum) override { session_.observer_.ProgressMax(maximum); }
  void ProgressStep(int amount) override { session_.observer_.ProgressStep(amount); }

  Box Message(std::string_view text, std::string_view details) override {
    message_ = std::string(text);
    // A load that is being stopped has nobody left to read a box.
    if (stop_.stop_requested()) return Box::Closed;
    std::uint64_t ticket = 0;
    {
      const std::lock_guard lock(session_.mutex_);
      ticket = ++session_.messagesAsked_;
    }
    if (session_.observer_.Message(text, details) == Box::Closed) {
      session_.MessageClosed();
      return Box::Closed;
    }
    session_.AwaitMessageClosed(ticket);
    return Box::Closed;
  }
  // Only the session ends a load.
  void Ended(const LoadEnd&) override {}

  void TransferStarting(const BlockTable& table) override { session_.observer_.TransferStarting(table); }
  void BlockStarting(int index, const LoaderBlock& block) override { session_.observer_.BlockStarting(index, block); }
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
      ++tally_.AcknowledgedLate;
    } else {
      ++tally_.Rejected;
    }
    session_.observer_.AnsweredLate(ref, answer, afterMs, packet);
  }
  void InputIgnored(std::span<const std::uint8_t> bytes) override { session_.observer_.InputIgnored(bytes); }

  [[nodiscard]] const PacketTally& Tally() const { return tally_; }
  [[nodiscard]] const std::string& LastMessage() const { return message_; }

 private:
  LoadSession& session_;
  std::stop_token stop_;
  PacketTally tally_;
  std::string message_;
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
  end.Message = reports.LastMessage();
  observer_.Ended(end);
}

}  // namespace vintrel
