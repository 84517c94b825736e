#pragma once

#include <string_view>

namespace vintrel {

class Controls;
class DeviceSource;

// "1. Detect": rebuilds the port list from the Modem and Ports classes, logs every device
// with its hardware ids, and preselects the first boot-mode port or modem.
void DetectPorts(Controls& controls, DeviceSource& source);

// Selects the first entry whose text, upper-cased in ASCII, contains "BOOT_3G" or "MODEM";
// selects nothing when none does.
void PreselectPort(Controls& controls);

}  // namespace vintrel
