#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/PacketRef.h"

namespace vintrel {
struct Detection;
struct PacketTally;
}  // namespace vintrel

namespace vintrel::cli {

struct EndVerdict;
struct OutputName;

// Everything vintrel-cli writes as JSON is made here: one object per event, one line each on
// standard output (--json), and the port listing of `list --json`. An object's fields come out
// in the order of their names.
using Json = nlohmann::json;

// {"event": name, ...fields}.
[[nodiscard]] Json JsonEvent(std::string_view name, Json fields = Json::object());
// An event of one modem's load: {"event": name, "port": port, ...fields}.
[[nodiscard]] Json PortEvent(std::string_view name, std::string_view port, Json fields = Json::object());

// The end of one modem's load: its verdict, the block bytes sent of all, its packets; silentFrom:
// the first packet a modem that went silent left unanswered; message: the load's last word, if any.
[[nodiscard]] Json EndEvent(std::string_view port, const EndVerdict& verdict, std::uint64_t sent, std::uint64_t total,
                            const PacketTally& packets, const std::optional<PacketRef>& silentFrom,
                            const std::string& message);

// The events of the program itself, outside any one modem's load.
[[nodiscard]] Json WaitingEvent();
[[nodiscard]] Json WatchingEvent();
[[nodiscard]] Json RefusedEvent(std::string_view port, int exitStatus);
[[nodiscard]] Json SummaryEvent(int finished, int failed, int exitStatus);

// The event as one line, with its line end. Device texts need not be UTF-8: what is not is
// replaced rather than refused.
[[nodiscard]] std::string JsonLine(const Json& event);
// The line that says how many lines a reader missed, before the next one that reaches it.
[[nodiscard]] std::string OutputDroppedLine(std::uint64_t lines);
// Lines an output lost, as told on standard output (always with "output" and "reason"):
// "reader_slow" dropped for a reader that did not keep up, "write_failed" lost to a write the
// system refused ("error" in its words, "bytes"), "unwritten" still waiting for the reader at
// the end. The "lines" (and "bytes") of one output's events add up to all it lost.
[[nodiscard]] Json OutputDroppedEvent(const OutputName& output, std::string_view reason, std::uint64_t lines,
                                      std::string_view error = {}, std::uint64_t bytes = 0);

// `list --json`: the ports as "1. Detect" finds them and the preselected one, indented.
[[nodiscard]] std::string PortListJson(const Detection& listing);

// Field values: a packet's kind ("header", "data", "end") and bytes as upper-case hex digits.
[[nodiscard]] std::string_view KindName(PacketKind kind);
[[nodiscard]] std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace vintrel::cli
