#include "link/DeviceDetection.h"

#include "link/Controls.h"

namespace vintrel {

void DetectPorts(Controls& controls, DeviceSource&) {
  controls.ClearPortList();
  controls.AppendLog("Поиск устройств:\r\n");
  controls.AppendLog("");
}

}  // namespace vintrel
