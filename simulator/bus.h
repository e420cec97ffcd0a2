// The virtual USB bus: the backend the program's USB services run on in tests,
// benchmarks and lmup-sim. Devices are plugged and unplugged at any time and
// listed in the order they were plugged; everything on the wire goes to the log.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/usb/backend.h"
#include "simulator/device.h"
#include "simulator/wire_log.h"

namespace lmup::sim {

namespace detail {
struct BusState;
}

class Bus : public usb::Backend {
public:
    Bus();
    ~Bus() override;  // unplugs everything; interface objects still alive answer kIOReturnNoDevice
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    const char* name() const override { return "virtual"; }

    // Plugs a device in (a device sits on one bus at a time; plugging it again
    // while attached does nothing) and hands it back for the test to keep.
    // Each plugging gives the device a new bus identity, as re-enumeration does.
    template <class D>
    std::shared_ptr<D> plug(std::shared_ptr<D> device) {
        attach(device);
        return device;
    }
    void attach(std::shared_ptr<Device> device);
    bool unplug(Device& device);  // false when it is not on this bus
    void unplugAll();

    size_t deviceCount() const;
    std::vector<std::shared_ptr<Device>> devices() const;  // in walk order

    WireLog& log();
    const WireLog& log() const;

    // usb::Backend
    IOReturn listInterfaces(std::vector<usb::ServiceKey>& out) override;
    // kIOReturnNoDevice for a device no longer attached, kIOReturnNotFound for an
    // interface number it lacks, or the code of a FailCreate fault.
    IOReturn createInterface(const usb::ServiceKey& key, std::unique_ptr<usb::Interface>& out) override;
    // Tells of every plugging, from inside attach(), as it returns.
    bool watchArrivals(std::function<void()> arrived) override;
    // The device's settings as they stand; not a transfer, so not in the log.
    IOReturn describeInterface(const usb::ServiceKey& key, usb::InterfaceDescription& out) override;
    // false: a bus that cannot tell of arrivals, as libusb without hot-plug.
    void setReportsArrivals(bool reports);
    // Whether the bus tells the program's write watcher (SetWritePipeProgressProc)
    // of the bytes its devices take, as the program's backend does. On by
    // default; off where the bus is only the devices' side behind another
    // backend (the usbdevfs emulation), which reports on its own, on the
    // program's thread, while this bus's transfers run on another.
    void setReportsWriteProgress(bool reports);

private:
    std::shared_ptr<detail::BusState> mState;
};

// Makes a bus the program's USB backend for one scope.
class InstalledBus {
public:
    explicit InstalledBus(Bus& bus) { usb::setBackend(&bus); }
    ~InstalledBus() { usb::setBackend(nullptr); }
    InstalledBus(const InstalledBus&) = delete;
    InstalledBus& operator=(const InstalledBus&) = delete;
};

}  // namespace lmup::sim
