// Start-up of the lmup executable: the real USB bus through libusb.
#include <cstdlib>

#include "platform/host.h"
#include "platform/usb/libusb_backend.h"

namespace lmup::host {

void start() {
    // Made once and kept for the run. Without libusb (no usbfs, say) the
    // empty bus stays installed and every search ends "not found".
    static lmup::usb::LibusbBackend* bus = lmup::usb::LibusbBackend::create().release();
    if (!bus) return;
    lmup::usb::setBackend(bus);
    // A printer driver kept off for an update goes back however the run ends.
    static bool once = std::atexit([] { bus->giveDriversBack(); }) == 0;
    (void)once;
}

// libusb needs no application object.
bool startWithoutWindow() {
    start();
    return true;
}

}  // namespace lmup::host
