#include "support/FakeSerialPort.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vintrel::test {

void FakeSerialPort::Arrive(std::vector<std::uint8_t> bytes) { arrived_.push_back(std::move(bytes)); }

void FakeSerialPort::ArriveAfterWrite(std::uint32_t afterMs, std::vector<std::uint8_t> bytes) {
  afterWrite_.emplace_back(afterMs, std::move(bytes));
}

std::vector<std::uint8_t> FakeSerialPort::Unread() const {
  std::vector<std::uint8_t> all;
  for (const auto& p : arrived_) all.insert(all.end(), p.begin(), p.end());
  for (const auto& p : scheduled_) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
  return all;
}

PortResult FakeSerialPort::Open(const std::string& devicePath) {
  openedPaths.push_back(devicePath);
  if (openFailure) return PortResult::Failure(*openFailure, openFailureKind, openFailureAdvice);
  open_ = true;
  return PortResult::Success();
}

PortResult FakeSerialPort::Configure(const LineSettings& settings) {
  if (!open_) return PortResult::Failure("not open");
  if (configureFailure) return PortResult::Failure(*configureFailure, configureFailureKind);
  configured = settings;
  return PortResult::Success();
}

LinkStatus FakeSerialPort::Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
  writeTimeouts.push_back(timeoutMs);
  if (!open_ || writeFails) return LinkStatus::Failed;
  writes.emplace_back(bytes.begin(), bytes.end());
  const std::uint32_t now = clock_ != nullptr ? clock_->Now() : 0;
  for (auto& [afterMs, portion] : afterWrite_) scheduled_.push_back({now + afterMs, std::move(portion)});
  afterWrite_.clear();
  return LinkStatus::Ok;
}

LinkStatus FakeSerialPort::Drain(std::uint32_t timeoutMs) {
  drainTimeouts.push_back(timeoutMs);
  return open_ && !drainFails ? LinkStatus::Ok : LinkStatus::Failed;
}

void FakeSerialPort::Deliver() {
  const std::uint32_t now = clock_ != nullptr ? clock_->Now() : 0;
  // Scheduled portions keep their order; "due" is judged relative to now, so wraps work.
  while (!scheduled_.empty() && static_cast<std::int32_t>(now - scheduled_.front().atMs) >= 0) {
    arrived_.push_back(std::move(scheduled_.front().bytes));
    scheduled_.erase(scheduled_.begin());
  }
}

ReadResult FakeSerialPort::ReadAvailable(std::span<std::uint8_t> buffer) {
  ++readCalls;
  if (!open_ || readFails) return {LinkStatus::Failed, 0};
  Deliver();
  if (arrived_.empty()) return {LinkStatus::Ok, 0};
  auto& front = arrived_.front();
  const std::size_t n = std::min(buffer.size(), front.size());
  std::copy_n(front.begin(), n, buffer.begin());
  front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
  if (front.empty()) arrived_.pop_front();
  return {LinkStatus::Ok, n};
}

WaitResult FakeSerialPort::WaitReadable(std::uint32_t timeoutMs) {
  waitTimeouts.push_back(timeoutMs);
  if (!open_ || readFails) return WaitResult::Failed;
  Deliver();
  if (!arrived_.empty()) return WaitResult::Readable;
  if (clock_ == nullptr) return WaitResult::TimedOut;
  const std::uint32_t now = clock_->Now();
  if (!scheduled_.empty() && scheduled_.front().atMs - now <= timeoutMs) {
    clock_->Advance(scheduled_.front().atMs - now);
    Deliver();
    return WaitResult::Readable;
  }
  clock_->Advance(timeoutMs);
  return WaitResult::TimedOut;
}

void FakeSerialPort::Close() {
  ++closeCalls;
  open_ = false;
}

}  // namespace vintrel::test
