#include "SystemServices.h"
#include "linux/UdevDeviceSource.h"

namespace vintrel {

std::unique_ptr<DeviceSource> MakeSystemDeviceSource() { return std::make_unique<UdevDeviceSource>(); }

}  // namespace vintrel
