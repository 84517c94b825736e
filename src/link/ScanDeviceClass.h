#pragma once

#include <vector>

#include "link/DeviceDetection.h"
#include "link/DeviceSource.h"

namespace vintrel {

// The port-list entries of every qualifying present device of the class, in the source's
// order. Devices that cannot be read are left out silently; a class the source cannot
// enumerate gives none.
[[nodiscard]] std::vector<DetectedPort> ScanDeviceClass(DeviceSource& source, DeviceClass deviceClass);

}  // namespace vintrel
