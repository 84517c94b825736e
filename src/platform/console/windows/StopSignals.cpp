#include "console/StopSignals.h"

#include "console/windows/ConsoleStops.h"

namespace vintrel {

const char* const StopSignals::kStatusesHelp =
    "129 stopped by closing the console; 130 stopped by Ctrl+C or Ctrl+Break; 143 stopped by logging off or "
    "shutting down";

struct StopSignals::Impl {
  ConsoleStops Stops;
};

StopSignals::StopSignals() : impl_(std::make_unique<Impl>()) {}
StopSignals::~StopSignals() = default;

std::stop_token StopSignals::Token() const { return impl_->Stops.Token(); }
int StopSignals::Signal() const { return impl_->Stops.Signal(); }
void StopSignals::Finish(int status) { impl_->Stops.Finish(status); }

}  // namespace vintrel
