// Start-up of the lmup-sim executable: the virtual bus, its printer and the panel.
#include "platform/host.h"
#include "simulator/sim_host.h"

namespace lmup::host {

void start() { lmup::sim::startRunningHost(); }
// The virtual printer is driven from its panel, which needs the window.
bool startWithoutWindow() { return false; }
bool busNeedsWindow() { return true; }

}  // namespace lmup::host
