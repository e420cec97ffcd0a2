// The USB backend on libusb-1.0: the real bus for the lmup executable.
#pragma once

#include <memory>
#include <vector>

#include "platform/usb/backend.h"

namespace lmup::usb {

// A libusb error (LIBUSB_ERROR_*, or 0) as the return code the program sees.
IOReturn ioReturnFromLibusb(int libusbError);

// Every interface of every device's active configuration is one service.
// Services and interface objects come from cached descriptors and open no
// device; a device is opened for its first control request or claim only.
class LibusbBackend final : public Backend {
public:
    // Null when libusb cannot be initialised (no usbfs, for one); the reason
    // goes to failure if given.
    static std::unique_ptr<LibusbBackend> create(IOReturn* failure = nullptr);
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    const char* name() const override { return "libusb"; }
    IOReturn listInterfaces(std::vector<ServiceKey>& out) override;
    IOReturn createInterface(const ServiceKey& key, std::unique_ptr<Interface>& out) override;
    // Where libusb has hot-plug: its descriptors are watched from the
    // application event loop, which handles libusb's events as they come.
    bool watchArrivals(std::function<void()> arrived) override;
    // Told of GET_INTERFACE while an interface is claimed, of the remembered
    // setting selected again at a claim, and of the devices a walk passes over.
    void setObserver(Observer* observer) override;
    // From the descriptors copied at the last walk.
    IOReturn describeInterface(const ServiceKey& key, InterfaceDescription& out) override;

    struct State;

private:
    explicit LibusbBackend(std::shared_ptr<State> state);
    std::shared_ptr<State> mState;
};

}  // namespace lmup::usb
