#pragma once

namespace vintrel {

class Clock;
class Controls;
class SerialPort;

// "2. Load": lists the loader, opens the selected port and sends every block. Throws IoError
// when the loader file fails; the file and the port are closed on every way out.
void LoadCommand(Controls& controls, SerialPort& port, Clock& clock);

}  // namespace vintrel
