#pragma once

#include <string>
#include <string_view>

namespace vintrel {

// What the commands need of the window. Texts are UTF-8.
class Controls {
 public:
  virtual ~Controls() = default;

  // The log: each entry starts a new line; CR LF inside an entry splits it into lines; an
  // empty entry is an empty line.
  virtual void AppendLog(std::string_view entry) = 0;

  // The port list. SelectedPort() is -1 when nothing is selected; PortAt(-1) is "".
  virtual void ClearPortList() = 0;  // no items, no selection, empty shown text
  virtual void AddPort(std::string_view entry) = 0;
  [[nodiscard]] virtual int PortCount() const = 0;
  [[nodiscard]] virtual std::string PortAt(int index) const = 0;
  [[nodiscard]] virtual int SelectedPort() const = 0;
  virtual void SelectPort(int index) = 0;

  [[nodiscard]] virtual std::string LoaderPath() const = 0;
  [[nodiscard]] virtual bool LogPackets() const = 0;

  // The progress bar. A maximum of 0 shows an empty bar; stepping past the maximum stays there.
  virtual void SetProgressPosition(int position) = 0;
  virtual void SetProgressMax(int maximum) = 0;
  virtual void StepProgress(int amount) = 0;

  // A modal box with one OK button (caption "Vintrel", no icon). Details, when given, are
  // kept out of the message itself and shown on request.
  virtual void ShowMessage(std::string_view text, std::string_view details = {}) = 0;
};

}  // namespace vintrel
