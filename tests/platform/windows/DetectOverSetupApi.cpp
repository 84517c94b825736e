// The Detect command through the real SetupAPI device source, for the tests under Wine.
// Prints "port: " before every port list entry, "selected: N", then "log: " before every
// log line.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "SystemServices.h"
#include "detect/DeviceDetection.h"

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  const auto source = vintrel::MakeSystemDeviceSource();
  const vintrel::Detection found = vintrel::DetectPorts(*source);
  for (const auto& port : found.Ports) std::printf("port: %s\n", vintrel::EntryText(port).c_str());
  std::printf("selected: %d\n", found.Preselected);
  for (const std::string& entry : found.Log) std::printf("log: %s\n", entry.c_str());
  return 0;
}
