#include "engine/LoadCommand.h"

#include "engine/LoaderImage.h"

namespace vintrel {

void LoadCommand(Controls& controls, SerialPort&, Clock&) {
  const auto table = ReadLoaderImage(controls);
  (void)table;
}

}  // namespace vintrel
