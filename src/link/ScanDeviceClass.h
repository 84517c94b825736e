#pragma once

#include "link/DeviceSource.h"

namespace vintrel {

class Controls;

// Adds one port-list entry for every qualifying present device of the class, in the source's
// order, and logs each with its hardware ids. Devices that cannot be read are left out
// silently; a class the source cannot enumerate adds nothing.
void ScanDeviceClass(Controls& controls, DeviceSource& source, DeviceClass deviceClass);

}  // namespace vintrel
