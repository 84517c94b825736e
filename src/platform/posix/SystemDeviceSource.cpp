#include "SystemServices.h"

namespace vintrel {

std::unique_ptr<DeviceSource> MakeSystemDeviceSource() { return std::make_unique<DeviceSource>(); }

}  // namespace vintrel
