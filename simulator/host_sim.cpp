// Start-up of the lmup-sim executable: the virtual bus, its printer and the panel.
#include "platform/host.h"
#include "simulator/sim_host.h"

namespace lmup::host {

void start() { lmup::sim::startRunningHost(); }

}  // namespace lmup::host
