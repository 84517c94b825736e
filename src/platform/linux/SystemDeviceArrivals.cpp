#include "SystemServices.h"
#include "linux/UdevDeviceArrivals.h"

namespace vintrel {

std::unique_ptr<DeviceArrivals> MakeSystemDeviceArrivals() { return std::make_unique<UdevDeviceArrivals>(); }

}  // namespace vintrel
