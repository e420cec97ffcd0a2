// The host start-up for UI tests: no USB backend, nothing to install.
#include "platform/host.h"

namespace lmup::host {
void start() {}
bool startWithoutWindow() { return false; }
bool busNeedsWindow() { return true; }
bool replayRecording(const std::string&, std::string& error) {
    error = "no replay here";
    return false;
}
std::vector<std::string> replayedCommand() { return {}; }
}  // namespace lmup::host
