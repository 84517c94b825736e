#pragma once

#include <vector>

#include "detect/DetectedPort.h"
#include "detect/DeviceSource.h"

namespace vintrel {

// The listed ports of every qualifying present device of the class, in the source's order:
// boot mode set, texts made one line. A device without a usable port name is left out
// silently; a class the source cannot enumerate gives none.
[[nodiscard]] std::vector<DetectedPort> ScanDeviceClass(DeviceSource& source, DeviceClass deviceClass);

}  // namespace vintrel
