// Who holds a device's interfaces in the emulated kernel: usbfs claims per open
// file and the printer driver's binding, with the alternate settings the kernel
// selects as an interface changes hands, each step kept as a KernelEvent. The
// device's presence is kept here too, since any request made on the way (a
// claim's open) may be the one it leaves in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/bus.h"
#include "tests/usb/usbdevfs.h"
#include "tests/usb/usbdevfs_client.h"

namespace lmup::usbdevfs {

inline constexpr const char* kPrinterDriver = "usblp";
inline constexpr const char* kUsbfsDriver = "usbfs";

// The printer driver's setting when it binds, if it binds the interface at all.
std::optional<uint8_t> printerDriverSetting(const sim::Device& device, uint8_t number);

// The kernel's own requests are not the program's: they stay off the wire log.
class OffTheLog {
public:
    explicit OffTheLog(sim::WireLog& log) : mLog(log), mWas(log.enabled()) { log.setEnabled(false); }
    ~OffTheLog() { mLog.setEnabled(mWas); }
    OffTheLog(const OffTheLog&) = delete;
    OffTheLog& operator=(const OffTheLog&) = delete;

private:
    sim::WireLog& mLog;
    bool mWas;
};

inline std::string number(unsigned value) { return std::to_string(value); }

struct KernelInterface {
    bool bound = false;             // the printer driver holds it
    OpenFile* claimedBy = nullptr;  // usbfs holds it for this file
};

struct Claims {
    sim::Bus* simBus = nullptr;
    std::shared_ptr<sim::Device> device;
    uint64_t busId = 0;
    bool gone = false;
    std::map<uint8_t, KernelInterface> interfaces;
    std::map<UMockdevIoctlClient*, std::unique_ptr<OpenFile>> files;
    std::vector<KernelEvent> events;

    sim::Bus& bus() { return *simBus; }
    bool present() const { return device->attached() && device->busId() == busId; }

    void note(std::string what) { events.push_back({std::move(what), bus().log().size()}); }

    void markGone();
    void checkPresent() {
        if (!present()) markGone();
    }

    void kernelSelect(uint8_t interface, uint8_t setting);
    int bindPrinterDriver(uint8_t interface);
    int disconnect(uint8_t interface);

    usb::Interface* view(OpenFile& file, uint8_t interface, IOReturn& result);
    int claim(OpenFile& file, uint8_t interface);
    int release(OpenFile& file, uint8_t interface);
    int use(OpenFile& file, uint8_t interface);

    const sim::Endpoint* findEndpoint(uint8_t address, uint8_t& interface, uint8_t& pipe) const;
};

}  // namespace lmup::usbdevfs
