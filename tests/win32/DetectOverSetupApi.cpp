// The Detect command through the real SetupAPI device source, for the tests under Wine.
// Prints "port: " before every port list entry, "selected: N", then "log: " before every
// log line.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "SystemServices.h"
#include "link/DeviceDetection.h"
#include "support/FakeControls.h"

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  vintrel::test::FakeControls controls;
  const auto source = vintrel::MakeSystemDeviceSource();
  vintrel::DetectPorts(controls, *source);
  for (const std::string& port : controls.ports) std::printf("port: %s\n", port.c_str());
  std::printf("selected: %d\n", controls.selected);
  for (const std::string& entry : controls.log) std::printf("log: %s\n", entry.c_str());
  return 0;
}
