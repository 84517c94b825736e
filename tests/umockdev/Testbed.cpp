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

bool Testbed::Active() { return umockdev_in_mock_environment(); }

std::string RecordDir() { return VINTREL_TESTBED_DIR; }

}  // namespace vintrel::test
