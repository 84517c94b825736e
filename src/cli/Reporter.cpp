#include "cli/Reporter.h"

#include <cinttypes>
#include <cmath>
#include <iterator>
#include "cli/EndNotes.h"
#include "cli/ExitStatus.h"
#include "cli/JsonWriter.h"
#include "cli/OutputQueue.h"
#include "cli/WireTrace.h"
#include "engine/TextLines.h"

namespace vintrel::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string KiB(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
  return text;
}

// Cuts a line to the terminal's width so that it never wraps; counts UTF-8 characters.
std::string FitWidth(const std::string& line, int columns) {
  if (columns <= 1) return line;
  int shown = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++shown == columns) return line.substr(0, i);
  }
  return line;
}

std::string StateText(const ModemProgress& p) {
  switch (p.State) {
    case ModemState::Opening: return "opening";
    case ModemState::Loading: return "loading";
    case ModemState::Ended: return p.EndedAs;
  }
  return {};
}

}  // namespace

std::string ProgressText(const ModemProgress& p) {
  std::string text = p.Port;
  if (p.Block < 0) return text + "  " + StateText(p);
  text += "  block " + std::to_string(p.Block + 1) + "/" + std::to_string(p.Blocks);
  text += "  " + KiB(p.BlockSent) + "/" + KiB(p.BlockSize) + " KiB";
  text += "  total " + KiB(p.Sent) + "/" + KiB(p.Total) + " KiB";
  if (p.Seconds > 0 && p.Sent > 0) {
    const double rate = static_cast<double>(p.Sent) / p.Seconds;
    char figures[64];
    std::snprintf(figures, sizeof figures, "  %.1f KiB/s", rate / 1024.0);
    text += figures;
    if (p.State == ModemState::Loading) {
      const auto left = static_cast<std::uint64_t>(std::ceil(static_cast<double>(p.Total - p.Sent) / rate));
      std::snprintf(figures, sizeof figures, "  %" PRIu64 ":%02" PRIu64 " left", left / 60, left % 60);
      text += figures;
    }
  }
  if (p.State != ModemState::Loading) text += "  " + StateText(p);
  return text;
}

Reporter::Reporter(ProgressStyle style, bool prefixLines, int columns, OutputQueue& err, OutputQueue& out)
    : style_(style), prefixLines_(prefixLines), columns_(columns), err_(err), out_(out) {
  err_.OnFailure([this](const OutputLoss& loss) { OutputFailed(Output::Err, loss); });
  out_.OnFailure([this](const OutputLoss& loss) { OutputFailed(Output::Out, loss); });
}

Reporter::~Reporter() {
  err_.OnFailure(nullptr);
  out_.OnFailure(nullptr);
  if (trace_ != nullptr) {
    trace_->Queue().OnFailure(nullptr);
    trace_->OnFirstDrop(nullptr);
  }
}

void Reporter::WatchTrace(TraceFile& trace) {
  {
    const std::lock_guard lock(mutex_);
    trace_ = &trace;
  }
  trace.Queue().OnFailure([this](const OutputLoss& loss) { OutputFailed(Output::Trace, loss); });
  trace.OnFirstDrop([this] { Note(OutputFallingBehindNote(NameOf(Output::Trace))); });
}

OutputName Reporter::NameOf(Output which) const {
  switch (which) {
    case Output::Err: return {"stderr", "standard error", "", false};
    case Output::Out: return {"stdout", "standard output", "", style_ == ProgressStyle::Json};
    case Output::Trace: break;
  }
  return {"trace", "--trace " + trace_->Path(), trace_->Path(), false};
}

OutputQueue& Reporter::QueueOf(Output which) const {
  switch (which) {
    case Output::Err: return err_;
    case Output::Out: return out_;
    case Output::Trace: break;
  }
  return trace_->Queue();
}

void Reporter::OutputFailed(Output which, const OutputLoss& loss) {
  const std::lock_guard lock(mutex_);
  const OutputName name = NameOf(which);
  const std::string note = OutputFailedNote(name, loss);
  const auto index = static_cast<std::size_t>(which);
  // Where the note can still be read: standard error's own failure goes to standard output.
  if (which != Output::Err) {
    PutError("vintrel-cli: ", note, true);
  } else if (style_ != ProgressStyle::Json) {
    out_.Put("vintrel-cli: " + note + "\n", 1);
  }
  if (which != Output::Out && style_ == ProgressStyle::Json) {
    PutEvent(OutputDroppedEvent(name, "write_failed", loss.Failed, loss.Error, loss.FailedBytes));
    toldFailedLines_[index] = loss.Failed;
    toldFailedBytes_[index] = loss.FailedBytes;
  }
}

void Reporter::TellLosses(int status) {
  const std::lock_guard lock(mutex_);
  // As they stand now, before the lines below are queued on them.
  constexpr Output kOutputs[] = {Output::Trace, Output::Out, Output::Err};
  OutputLoss losses[std::size(kOutputs)];
  for (std::size_t i = 0; i < std::size(kOutputs); ++i) {
    if (kOutputs[i] != Output::Trace || trace_ != nullptr) losses[i] = QueueOf(kOutputs[i]).Loss();
  }
  // Standard error tells its own dropped lines in itself (TellDropped), and its time to write
  // what it holds comes after these lines: only its failure is said here.
  losses[2].Dropped = 0;
  losses[2].Pending = 0;
  for (std::size_t i = 0; i < std::size(kOutputs); ++i) {
    const Output which = kOutputs[i];
    if (which == Output::Trace && trace_ == nullptr) continue;
    const OutputLoss& loss = losses[i];
    const OutputName name = NameOf(which);
    const std::string note = OutputIncompleteNote(name, loss, status);
    if (note.empty()) continue;
    if (which != Output::Err) {
      PutError("vintrel-cli: ", note, true);
    } else if (loss.WriteFailed() && style_ != ProgressStyle::Json) {
      out_.Put("vintrel-cli: " + note + "\n", 1);
    }
    // Standard output's own losses are told in it where they are (or cannot be told there).
    if (which == Output::Out || style_ != ProgressStyle::Json) continue;
    const auto index = static_cast<std::size_t>(which);
    if (loss.Failed > toldFailedLines_[index]) {
      PutEvent(OutputDroppedEvent(name, "write_failed", loss.Failed - toldFailedLines_[index], loss.Error,
                                  loss.FailedBytes - toldFailedBytes_[index]));
      toldFailedLines_[index] = loss.Failed;
      toldFailedBytes_[index] = loss.FailedBytes;
    }
    if (loss.Dropped > 0) PutEvent(OutputDroppedEvent(name, "reader_slow", loss.Dropped));
    if (loss.Pending > 0) PutEvent(OutputDroppedEvent(name, "unwritten", loss.Pending));
  }
}

int Reporter::AddModem(const std::string& port) {
  std::lock_guard lock(mutex_);
  ports_.push_back(port);
  ModemProgress opening;
  opening.Port = port;
  live_.push_back(ProgressText(opening));
  return static_cast<int>(ports_.size()) - 1;
}

void Reporter::AddLines(std::string& text, std::string_view prefix, std::string_view entry, std::uint64_t& lines) {
  // The window's line rule; a terminal and a log file want LF, and every line its prefix.
  for (const std::string_view line : SplitLines(entry)) {
    text += prefix;
    text += line;
    text += '\n';
    ++lines;
  }
}

void Reporter::PutError(std::string_view prefix, std::string_view entry, bool redraw) {
  // The caller holds the mutex.
  const int shown = shown_;
  std::string text;
  std::uint64_t lines = 0;
  EraseLive(text);
  const std::uint64_t untold = err_.Untold();
  if (untold > 0) {
    std::uint64_t noteLines = 0;
    AddLines(text, "vintrel-cli: ", DroppedLinesNote(untold), noteLines);
  }
  AddLines(text, prefix, entry, lines);
  if (redraw) DrawLive(text);
  if (!err_.Put(std::move(text), lines, untold)) shown_ = shown;
}

void Reporter::Log(int modem, std::string_view entry) {
  std::lock_guard lock(mutex_);
  const std::string prefix =
      prefixLines_ && modem >= 0 && modem < static_cast<int>(ports_.size()) ? "[" + ports_[modem] + "] " : "";
  PutError(prefix, entry, true);
}

void Reporter::Note(std::string_view line) {
  std::lock_guard lock(mutex_);
  PutError("vintrel-cli: ", line, true);
}

void Reporter::Emit(const nlohmann::json& event) {
  if (style_ != ProgressStyle::Json) return;
  std::string line = JsonLine(event);
  std::lock_guard lock(mutex_);
  PutEventLine(std::move(line));
}

void Reporter::PutEvent(const nlohmann::json& event) { PutEventLine(JsonLine(event)); }

void Reporter::PutEventLine(std::string line) {
  const std::uint64_t untold = out_.Untold();
  if (untold > 0) line = OutputDroppedLine(untold) + line;
  out_.Put(std::move(line), 1, untold);
}

void Reporter::Update(int modem, const ModemProgress& progress, bool force) {
  if (style_ == ProgressStyle::Json) return;
  // Plain output has only the forced lines: the text of every packet's step would be made
  // for nothing, and it was the costliest part of a packet.
  if (style_ == ProgressStyle::Plain && !force) return;
  const std::string text = ProgressText(progress);
  std::lock_guard lock(mutex_);
  if (modem < 0 || modem >= static_cast<int>(live_.size())) return;
  live_[modem] = text;
  if (style_ == ProgressStyle::Plain) {
    PutError("", text, false);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < kRedrawInterval) return;
  // A redraw alone: its lines are no loss when it is dropped.
  const int shown = shown_;
  std::string redraw;
  EraseLive(redraw);
  DrawLive(redraw);
  if (!err_.Put(std::move(redraw), 0)) shown_ = shown;
}

void Reporter::TellDropped() {
  std::lock_guard lock(mutex_);
  if (const std::uint64_t untold = err_.Untold(); untold > 0) {
    const int shown = shown_;
    std::string text;
    std::uint64_t lines = 0;
    EraseLive(text);
    AddLines(text, "vintrel-cli: ", DroppedLinesNote(untold), lines);
    DrawLive(text);
    if (!err_.Put(std::move(text), 0, untold)) shown_ = shown;
  }
  if (const std::uint64_t untold = out_.Untold(); untold > 0 && style_ == ProgressStyle::Json) {
    out_.Put(OutputDroppedLine(untold), 0, untold);
  }
}

void Reporter::EraseLive(std::string& text) {
  if (style_ != ProgressStyle::Live || shown_ == 0) return;
  // Up to the first live line, then clear from there to the end of the screen.
  text += "\x1b[" + std::to_string(shown_) + "A\r\x1b[J";
  shown_ = 0;
}

void Reporter::DrawLive(std::string& text) {
  if (style_ != ProgressStyle::Live) return;
  for (const auto& line : live_) {
    text += FitWidth(line, columns_);
    text += '\n';
  }
  shown_ = static_cast<int>(live_.size());
  lastDraw_ = std::chrono::steady_clock::now();
}

}  // namespace vintrel::cli
