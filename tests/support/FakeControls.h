#pragma once

#include <string>
#include <vector>

#include "link/Controls.h"

namespace vintrel::test {

// Records what the commands do to the window, with the window's rules for the port list and
// the progress bar.
class FakeControls : public Controls {
 public:
  void AppendLog(std::string_view entry) override { log.emplace_back(entry); }
  void ClearPortList() override {
    ports.clear();
    selected = -1;
  }
  void AddPort(std::string_view entry) override { ports.emplace_back(entry); }
  int PortCount() const override { return static_cast<int>(ports.size()); }
  std::string PortAt(int index) const override {
    return index >= 0 && index < PortCount() ? ports[static_cast<std::size_t>(index)] : std::string();
  }
  int SelectedPort() const override { return selected; }
  void SelectPort(int index) override { selected = index >= 0 && index < PortCount() ? index : -1; }
  std::string LoaderPath() const override { return loaderPath; }
  bool LogPackets() const override { return logPackets; }
  void SetProgressPosition(int position) override {
    progressPosition = position < 0 ? 0 : (position > progressMax ? progressMax : position);
  }
  void SetProgressMax(int maximum) override {
    progressMax = maximum < 0 ? 0 : maximum;
    if (progressPosition > progressMax) progressPosition = progressMax;
  }
  void StepProgress(int amount) override { SetProgressPosition(progressPosition + amount); }
  void ShowMessage(std::string_view text, std::string_view details = {}) override {
    messages.emplace_back(text);
    messageDetails.emplace_back(details);
  }

  std::vector<std::string> log;
  std::vector<std::string> ports;
  int selected = -1;
  std::string loaderPath;
  bool logPackets = false;
  int progressPosition = 0;
  int progressMax = 100;
  std::vector<std::string> messages;
  std::vector<std::string> messageDetails;  // one per message, "" when none
};

}  // namespace vintrel::test
