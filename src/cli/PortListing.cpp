#include "cli/PortListing.h"

#include <algorithm>
#include <string_view>

#include "link/Controls.h"
#include "link/DeviceDetection.h"
#include "link/SerialLink.h"

namespace vintrel::cli {
namespace {

constexpr std::string_view kIdIndent = "        ";
constexpr std::string_view kSeparator = " - ";
constexpr std::string_view kBootTag = " [BOOT_3G]";

// Takes the Detect command's calls apart: an added entry is logged next, then its hardware
// ids, each indented.
class ListingControls : public Controls {
 public:
  explicit ListingControls(PortListing& listing) : listing_(listing) {}

  void AppendLog(std::string_view entry) override {
    listing_.Log.emplace_back(entry);
    if (!listing_.Ports.empty() && entry == listing_.Ports.back().Entry && !idsOpen_) {
      idsOpen_ = true;
    } else if (idsOpen_ && entry.substr(0, kIdIndent.size()) == kIdIndent) {
      listing_.Ports.back().HardwareIds.emplace_back(entry.substr(kIdIndent.size()));
    } else {
      idsOpen_ = false;
    }
  }
  void ClearPortList() override {
    listing_.Ports.clear();
    listing_.Preselected = -1;
  }
  void AddPort(std::string_view entry) override {
    ListedPort port;
    port.Entry = entry;
    port.Port = PortNameOf(entry);
    std::string_view rest = entry.substr(std::min(entry.size(), port.Port.size() + kSeparator.size()));
    if (rest.size() >= kBootTag.size() && rest.substr(rest.size() - kBootTag.size()) == kBootTag) {
      port.BootMode = true;
      rest.remove_suffix(kBootTag.size());
    }
    port.Description = rest;
    listing_.Ports.push_back(std::move(port));
    idsOpen_ = false;
  }
  int PortCount() const override { return static_cast<int>(listing_.Ports.size()); }
  std::string PortAt(int index) const override {
    return index >= 0 && index < PortCount() ? listing_.Ports[static_cast<std::size_t>(index)].Entry : std::string();
  }
  int SelectedPort() const override { return listing_.Preselected; }
  void SelectPort(int index) override { listing_.Preselected = index >= 0 && index < PortCount() ? index : -1; }
  std::string LoaderPath() const override { return {}; }
  bool LogPackets() const override { return false; }
  void SetProgressPosition(int) override {}
  void SetProgressMax(int) override {}
  void StepProgress(int) override {}
  void ShowMessage(std::string_view, std::string_view) override {}

 private:
  PortListing& listing_;
  bool idsOpen_ = false;
};

}  // namespace

PortListing ListPorts(DeviceSource& source) {
  PortListing listing;
  ListingControls controls(listing);
  DetectPorts(controls, source);
  return listing;
}

int FindPort(const PortListing& listing, const std::string& name) {
  // --port takes the device path too.
  constexpr std::string_view kDevicePathPrefix = "/dev/";
  std::string_view wanted = name;
  if (wanted.substr(0, kDevicePathPrefix.size()) == kDevicePathPrefix) wanted.remove_prefix(kDevicePathPrefix.size());
  for (std::size_t i = 0; i < listing.Ports.size(); ++i) {
    if (listing.Ports[i].Port == wanted) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vintrel::cli
