#pragma once

namespace vintrel {

class Controls;
class DeviceSource;

// "1. Detect": rebuilds the port list from the Modem and Ports classes, logs every device
// with its hardware ids, and preselects the first boot-mode port or modem.
void DetectPorts(Controls& controls, DeviceSource& source);

}  // namespace vintrel
