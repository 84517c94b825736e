// The Load command through the real Win32 COM port, for the tests under Wine: the port list
// asks for the given port, and the log is printed line by line.
//
//   LoadOverCom.exe PORT LOADER_PATH
//
// Prints "log: " before every log entry, "message: " before every message box, and the
// command's time as "elapsed_ms: N". Exits 0 when the command ran to its end, whatever the
// modem did; 3 when it threw.
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "SystemServices.h"
#include "engine/LoadCommand.h"
#include "engine/LoadRequest.h"
#include "support/RecordingObserver.h"
#include "windows/RegistryValues.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: LoadOverCom PORT LOADER_PATH\n");
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);  // UTF-8 lines with LF, as the script compares them
  vintrel::test::RecordingObserver observer;
  const std::string name = argv[1];
  vintrel::LoadRequest request;
  request.Port = vintrel::RequestedPort{name, std::string(vintrel::kWin32DevicePrefix) + name,
                                        name + " - Simulated boot modem [BOOT_3G]"};
  request.LoaderPath = argv[2];
  const auto port = vintrel::MakeSystemSerialPort();
  const auto clock = vintrel::MakeSystemClock();
  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    vintrel::LoadCommand(request, *port, *clock, observer);
  } catch (const std::exception& error) {
    std::printf("error: %s\n", error.what());
    status = 3;
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  for (const std::string& entry : observer.log) std::printf("log: %s\n", entry.c_str());
  for (const std::string& message : observer.messages) std::printf("message: %s\n", message.c_str());
  std::printf("port still open: %s\n", port->IsOpen() ? "yes" : "no");
  std::printf("elapsed_ms: %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return status;
}
