// The windows alive now, in the order they were made, and whether one of them
// is being drawn: what every part of the toolkit asks before it follows a
// reference. It calls nothing of the toolkit, so every part may use it.
#include <algorithm>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {
namespace {

std::vector<LmWindow*> gWindows;
int gDrawDepth = 0;  // ShowWindow's wait for the window to appear

}  // namespace

void addWindow(LmWindow* win) { gWindows.push_back(win); }

void removeWindow(LmWindow* win) { gWindows.erase(std::find(gWindows.begin(), gWindows.end(), win)); }

void enterDrawing() { ++gDrawDepth; }

void leaveDrawing() { --gDrawDepth; }

bool drawingWindow() { return gDrawDepth > 0; }

bool anyWindowVisible() {
    return std::any_of(gWindows.begin(), gWindows.end(),
                       [](LmWindow* w) { return w->widget && w->widget->isVisible(); });
}

LmWindow* liveWindow(const void* ref) {
    auto found = std::find(gWindows.begin(), gWindows.end(), ref);
    return found == gWindows.end() ? nullptr : *found;
}

LmWindow* windowBySerial(quint64 serial) {
    auto found =
        std::find_if(gWindows.begin(), gWindows.end(), [&](LmWindow* w) { return w->serial == serial; });
    return found == gWindows.end() ? nullptr : *found;
}

const std::vector<LmWindow*>& windows() { return gWindows; }

}  // namespace lmup::toolkit::detail
