#include "Testbed.h"

#include <umockdev.h>

namespace vintrel::test {

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {}

Testbed::~Testbed() { g_object_unref(testbed_); }

std::string Testbed::Load(const std::string& recordFile) {
  GError* error = nullptr;
  if (umockdev_testbed_add_from_file(testbed_, recordFile.c_str(), &error)) return {};
  std::string text = error ? error->message : "cannot load " + recordFile;
  if (error) g_error_free(error);
  return text;
}

int Testbed::ControlSide(const std::string& devnode) { return umockdev_testbed_get_dev_fd(testbed_, devnode.c_str()); }

namespace {

// Runs on the testbed's own worker thread, for every ioctl() the program makes on the device.
gboolean ExecuteForReal(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
  gint error = 0;
  const gint result = umockdev_ioctl_client_execute(client, &error, nullptr);
  umockdev_ioctl_client_complete(client, result, error);
  return TRUE;
}

}  // namespace

std::string Testbed::PassIoctlsThrough(const std::string& devnode) {
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(ExecuteForReal), nullptr);
  GError* error = nullptr;
  const bool attached = umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), handler, &error);
  g_object_unref(handler);  // the testbed holds its own reference
  if (attached) return {};
  std::string text = error ? error->message : "cannot handle ioctls of " + devnode;
  if (error) g_error_free(error);
  return text;
}

void Testbed::SetAttribute(const std::string& sysPath, const std::string& name, const std::string& value) {
  umockdev_testbed_set_attribute(testbed_, sysPath.c_str(), name.c_str(), value.c_str());
}

void Testbed::AnnounceAdded(const std::string& sysPath) { umockdev_testbed_uevent(testbed_, sysPath.c_str(), "add"); }

void Testbed::AnnounceRemoved(const std::string& sysPath) {
  umockdev_testbed_uevent(testbed_, sysPath.c_str(), "remove");
}

std::string Testbed::AddDevice(const std::string& subsystem, const std::string& name, const std::string& parent,
                               const Pairs& attributes, const Pairs& properties) {
  // NULL-terminated name, value, name, value ... lists, as umockdev wants them.
  const auto flat = [](const Pairs& pairs) {
    std::vector<gchar*> list;
    for (const auto& [key, value] : pairs) {
      list.push_back(const_cast<gchar*>(key.c_str()));
      list.push_back(const_cast<gchar*>(value.c_str()));
    }
    list.push_back(nullptr);
    return list;
  };
  auto attributeList = flat(attributes);
  auto propertyList = flat(properties);
  gchar* path =
      umockdev_testbed_add_devicev(testbed_, subsystem.c_str(), name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                   attributeList.data(), propertyList.data());
  std::string sysPath = path != nullptr ? path : "";
  g_free(path);
  return sysPath;
}

void Testbed::SetProperty(const std::string& sysPath, const std::string& name, const std::string& value) {
  umockdev_testbed_set_property(testbed_, sysPath.c_str(), name.c_str(), value.c_str());
}

bool Testbed::Active() { return umockdev_in_mock_environment(); }

std::string RecordDir() { return VINTREL_TESTBED_DIR; }

}  // namespace vintrel::test
