// lmup's start-up, for bench_startup: the product's own main() with its libusb
// host, which once the selection dialog is on screen and the event loop runs
// writes the CLOCK_MONOTONIC time to stdout and sends the quit request.
#include <time.h>

#include <cstdio>

#include "platform/toolkit/testing.h"

int lmupMain();  // the program's main(), built under this name

namespace ui = lmup::toolkit::test;

int main() {
    ui::post([] {
        WindowRef dialog = ui::findWindow("SelectDialog");
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (dialog && ui::isVisible(dialog)) {
            std::printf("shown %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        } else {
            std::printf("no dialog\n");
        }
        std::fflush(stdout);
        ui::deliverQuitRequest();
    });
    return lmupMain();
}
