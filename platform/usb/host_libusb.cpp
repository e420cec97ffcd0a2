// Start-up of the lmup executable: the real USB bus through libusb.
#include <functional>
#include <utility>

#include "platform/host.h"
#include "platform/usb/libusb_backend.h"

namespace lmup::host {
namespace {

// The libusb context is made at the bus's first use, not at start-up:
// libusb_init starts a thread, and from then on every change the process
// makes to its mappings (each library and plugin Qt loads for the first
// window) flushes the other processors' TLBs too. Without libusb (no usbfs,
// say) the bus stays empty and every search ends "not found".
class LibusbOnFirstUse final : public lmup::usb::Backend {
public:
    const char* name() const override { return "libusb"; }
    IOReturn listInterfaces(std::vector<lmup::usb::ServiceKey>& out) override {
        if (lmup::usb::Backend* bus = made()) return bus->listInterfaces(out);
        out.clear();
        return kIOReturnSuccess;
    }
    IOReturn createInterface(const lmup::usb::ServiceKey& key,
                             std::unique_ptr<lmup::usb::Interface>& out) override {
        if (lmup::usb::Backend* bus = made()) return bus->createInterface(key, out);
        out.reset();
        return kIOReturnNoDevice;
    }
    IOReturn describeInterface(const lmup::usb::ServiceKey& key,
                               lmup::usb::InterfaceDescription& out) override {
        if (lmup::usb::Backend* bus = made()) return bus->describeInterface(key, out);
        out = {};
        return kIOReturnNoDevice;
    }
    // Kept until the bus is made, so that the trace is told of its own transfers too.
    void setObserver(lmup::usb::Observer* observer) override {
        mObserver = observer;
        if (mBus) mBus->setObserver(observer);
    }
    bool watchArrivals(std::function<void()> arrived) override {
        if (!arrived && !mBus) return false;  // nothing to stop
        lmup::usb::Backend* bus = made();
        return bus && bus->watchArrivals(std::move(arrived));
    }

private:
    lmup::usb::Backend* made() {
        if (!mTried) {
            mTried = true;
            mBus = lmup::usb::LibusbBackend::create();
            if (mBus && mObserver) mBus->setObserver(mObserver);
        }
        return mBus.get();
    }
    bool mTried = false;
    lmup::usb::Observer* mObserver = nullptr;
    std::unique_ptr<lmup::usb::LibusbBackend> mBus;
};

}  // namespace

void start() {
    // Made once and kept for the run.
    static auto* bus = new LibusbOnFirstUse;
    lmup::usb::setBackend(bus);
}

// libusb needs no application object.
bool startWithoutWindow() {
    start();
    return true;
}

bool busNeedsWindow() { return false; }

std::vector<std::string> replayedCommand() { return {}; }

bool replayRecording(const std::string&, std::string& error) {
    error = "--replay plays a recording on lmup-sim's virtual bus; lmup's bus is the real one";
    return false;
}

}  // namespace lmup::host
