#include "ModemBench.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <stdexcept>

namespace vintrel::test {
namespace {

// Runs on the testbed's own thread for every ioctl() a program makes on an emulated tty: the
// pty behind it answers, so that termios and TIOCEXCL work as on a real port.
gboolean ExecuteForReal(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
  gint error = 0;
  const gint result = umockdev_ioctl_client_execute(client, &error, nullptr);
  umockdev_ioctl_client_complete(client, result, error);
  return TRUE;
}

std::string TakeError(GError* error, const std::string& fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::string FirstModemRecord() { return std::string(VINTREL_UMOCKDEV_RECORDS) + "/BootModem.umockdev"; }
std::string SecondModemRecord() { return std::string(VINTREL_CLI_TEST_DIR) + "/SecondBootModem.umockdev"; }

ModemBench::ModemBench() : testbed_(umockdev_testbed_new()) {}

ModemBench::~ModemBench() {
  for (auto& p : plugged_) {
    p.Sim->Stop();
    if (p.Held >= 0) close(p.Held);
  }
  for (const int fd : locks_) close(fd);
  g_object_unref(testbed_);
}

std::string ModemBench::Plug(const std::string& record, const std::string& devnode, const std::string& sysPath,
                             SimScript script, bool announce) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_file(testbed_, record.c_str(), &error)) return TakeError(error, "cannot load " + record);
  const int control = umockdev_testbed_get_dev_fd(testbed_, devnode.c_str());
  if (control < 0) return devnode + " is not an emulated port";
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(ExecuteForReal), nullptr);
  const bool attached = umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), handler, &error);
  g_object_unref(handler);
  if (!attached) return TakeError(error, "cannot handle the ioctls of " + devnode);

  Plugged p;
  p.Devnode = devnode;
  const char* name = ptsname(control);
  p.Held = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios raw{};
  if (p.Held >= 0 && tcgetattr(p.Held, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(p.Held, TCSANOW, &raw);
  }
  p.Sim = std::make_unique<BootRomSimulator>(std::move(script));
  p.Sim->StartOnFd(control, false);
  plugged_.push_back(std::move(p));
  if (announce) umockdev_testbed_uevent(testbed_, sysPath.c_str(), "add");
  return {};
}

BootRomSimulator& ModemBench::Modem(const std::string& devnode) {
  for (auto& p : plugged_) {
    if (p.Devnode == devnode) return *p.Sim;
  }
  throw std::logic_error(devnode + " is not plugged in");
}

int ModemBench::HoldPort(const std::string& devnode) {
  const int control = umockdev_testbed_get_dev_fd(testbed_, devnode.c_str());
  const char* name = control >= 0 ? ptsname(control) : nullptr;
  const int fd = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  if (fd >= 0) locks_.push_back(fd);
  return fd;
}

}  // namespace vintrel::test
