// Start-up of the lmup-sim executable: the virtual bus, its printer and the
// panel, or a recording played back on the bus (--replay FILE).
#include <memory>
#include <string>

#include "platform/host.h"
#include "simulator/replay.h"
#include "simulator/sim_host.h"

namespace lmup::host {

namespace {
// Read as the command line is taken, played once the host starts.
std::unique_ptr<lmup::sim::ReplayBus> gReplay;
std::string gReplayName;
}  // namespace

void start() { lmup::sim::startRunningHost(std::move(gReplay), gReplayName); }

bool replayRecording(const std::string& path, std::string& error) {
    gReplay = lmup::sim::ReplayBus::load(path, error);
    gReplayName = path.substr(path.rfind('/') + 1);
    return gReplay != nullptr;
}

std::vector<std::string> replayedCommand() {
    if (!gReplay) return {};
    const lmup::sim::Recording& r = gReplay->recording();
    return r.mode == "list" || r.mode == "update" ? r.arguments : std::vector<std::string>();
}

// The virtual printer is driven from its panel, which needs the window; a
// recording of a command is played without one.
bool startWithoutWindow() {
    if (replayedCommand().empty()) return false;
    lmup::sim::startCommandReplay(std::move(gReplay), gReplayName);
    return true;
}
bool busNeedsWindow() { return true; }

}  // namespace lmup::host
