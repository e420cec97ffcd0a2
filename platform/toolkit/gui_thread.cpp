// The one thread the toolkit works on. Qt's widgets, timers and event loops
// belong to the thread that made the application object; a call from any
// other would paint, post or delete from there and race that thread, so it
// is refused, loudly, before anything of Qt is touched.
#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {
namespace {

std::atomic<std::thread::id> gGuiThread{};
std::atomic<int> gRefused{0};

}  // namespace

bool onGuiThread(const char* operation) {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id gui = gGuiThread.load(std::memory_order_relaxed);
    if (gui == self) return true;
    // The first thread to use the toolkit is the one that makes the application object.
    if (gui == std::thread::id() && gGuiThread.compare_exchange_strong(gui, self)) return true;
    gRefused.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "lmup: %s refused: called from a thread other than the GUI thread\n", operation);
    return false;
}

int refusedCalls() { return gRefused.load(std::memory_order_relaxed); }

void forgetRefusedCalls() { gRefused.store(0, std::memory_order_relaxed); }

}  // namespace lmup::toolkit::detail
