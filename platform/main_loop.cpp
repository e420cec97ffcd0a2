// Where the services below the toolkit find the application event loop.
#include "platform/main_loop.h"

namespace lmup::loop {
namespace {
MainLoop* gLoop = nullptr;
}

MainLoop* mainLoop() { return gLoop; }
void setMainLoop(MainLoop* loop) { gLoop = loop; }

}  // namespace lmup::loop
