// The hardware-id splitter and the device scan on whatever Windows might deliver: device
// tables with values of any status, type and bytes, decoded by the Windows adapter's rules. Checked: the splitter's strings put back
// together are the data up to the end of the list; the scan lists only devices it could read,
// one line each, with nothing in an entry that could break the log or the port name; the
// preselection points at an entry.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "detect/DeviceDetection.h"
#include "support/RegistryDeviceSource.h"
#include "windows/RegistryValues.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vintrel::DeviceValue;
using vintrel::ReadStatus;
using vintrel::RegistryDevice;
using vintrel::RegistryType;

constexpr RegistryType kTypes[] = {RegistryType::None,   RegistryType::String, RegistryType::ExpandString,
                                   RegistryType::Binary, RegistryType::Number, RegistryType::MultiString};
constexpr ReadStatus kStatuses[] = {ReadStatus::Ok, ReadStatus::Failed, ReadStatus::TooLarge};

DeviceValue Value(FuzzedDataProvider& in) {
  DeviceValue v;
  v.status = in.PickValueInArray(kStatuses);
  v.type = in.PickValueInArray(kTypes);
  v.data = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
  return v;
}

std::optional<std::vector<RegistryDevice>> Devices(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return std::nullopt;  // the class cannot be enumerated
  std::vector<RegistryDevice> devices(in.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (auto& d : devices) {
    d.keyOpened = in.ConsumeBool();
    d.portName = Value(in);
    d.description = Value(in);
    d.hardwareIds = Value(in);
  }
  return devices;
}

bool HasBreak(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
}

void CheckSplit(const Bytes& data) {
  const auto ids = vintrel::SplitHardwareIds(data);
  Bytes joined;
  for (const auto& id : ids) {
    if (id.empty() || id.find('\0') != std::string::npos) std::abort();
    joined.insert(joined.end(), id.begin(), id.end());
    joined.push_back(0);
  }
  // The list ends at an empty string (two NULs in a row, or a NUL first) or at the data's end.
  const auto stop = std::min(joined.size(), data.size());
  if (!std::equal(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(stop), data.begin())) std::abort();
  if (joined.size() > data.size() + 1) std::abort();
  if (stop < data.size() && data[stop] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  vintrel::test::RegistryDeviceSource source;
  source.modems = Devices(in);
  source.ports = Devices(in);
  for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 3); n > 0; --n) source.portless.push_back(Value(in));

  for (const auto* list : {&source.modems, &source.ports}) {
    if (!*list) continue;
    for (const auto& d : **list) CheckSplit(d.hardwareIds.data);
  }

  std::size_t present = 0;
  for (const auto* list : {&source.modems, &source.ports}) present += *list ? (*list)->size() : 0;

  const vintrel::Detection found = vintrel::DetectPorts(source);
  if (found.Ports.size() > present) std::abort();
  for (const auto& port : found.Ports) {
    const std::string entry = vintrel::EntryText(port);
    if (HasBreak(entry)) std::abort();
    // The port name is one word that opens no other device than its own.
    const auto& name = port.Port;
    if (name.empty() || !entry.starts_with(name + " - ")) std::abort();
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
      std::abort();
    }
    if (port.DevicePath != "\\\\.\\" + name) std::abort();
  }
  // Every line of the scan is one line of the log; only the heading and the closing empty line
  // are the detection's own.
  for (std::size_t i = 1; i < found.Log.size(); ++i) {
    if (HasBreak(found.Log[i])) std::abort();
  }
  if (found.Preselected < -1 || found.Preselected >= static_cast<int>(found.Ports.size())) std::abort();
  return 0;
}
