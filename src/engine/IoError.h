#pragma once

#include <stdexcept>
#include <string>

namespace vintrel {

// A loader file that cannot be opened, positioned or read in full. Every command handler
// catches it at its edge and shows it in the error box.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vintrel
