// The one USB backend interface. The program's USB services (usb.h) are thin
// wrappers over it; libusb (the product) and the virtual bus (tests, lmup-sim)
// implement it, and the program cannot tell which one it runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/usb/return_codes.h"

namespace lmup::usb {

// Identifies one interface of one device's active configuration for as long as
// the device stays attached. Opaque to everyone but the backend that made it.
struct ServiceKey {
    uint64_t device = 0;    // backend's device identity (never reused while attached)
    uint8_t interface = 0;  // bInterfaceNumber
    bool operator==(const ServiceKey&) const = default;
};

struct PipeInfo {
    uint8_t direction = 0;     // 0 out, 1 in
    uint8_t number = 0;        // endpoint number (address without the direction bit)
    uint8_t transferType = 0;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
};

// Where a device sits: its bus and the hub ports on the way to it, as the host
// numbers them. Stays while the device stays in that port, across replugging.
struct Place {
    static constexpr unsigned kMaxDepth = 7;  // USB allows at most 7 tiers
    uint8_t bus = 0;
    uint8_t depth = 0;  // ports used
    uint8_t ports[kMaxDepth] = {};
    bool operator==(const Place&) const = default;
};

struct ControlSetup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// Time limits of single transfers. Reads: an attempt that times out with
// nothing received is a read that delivered no bytes, not an error.
// Writes: a write ends with kIOUSBTransactionTimeout once the device has
// taken nothing for kWriteStallMs, whatever the length; a device that keeps
// taking bytes, however slowly, is never cut off.
struct Timeouts {
    static constexpr unsigned kControlMs = 1000;
    static constexpr unsigned kReadAttemptMs = 500;
    static constexpr unsigned kWriteStallMs = 5000;
    // A piece of a write is given at most this long, so that the program
    // hears of the write (and runs its events) at least this often.
    static constexpr unsigned kWritePieceMs = 100;
};

// One piece of a write: offers `length` bytes for at most `timeoutMs` and
// says in `taken` how many the device took. A time-out with bytes taken is
// progress, not failure.
using SendPiece =
    std::function<IOReturn(const uint8_t* data, uint32_t length, unsigned timeoutMs, uint32_t& taken)>;

// Who watches writes go out (SetWritePipeProgressProc in usb.h); backends
// call it after each piece of a write: taken so far, of total. The watcher is
// the program's, so only from the thread the program runs on.
void reportWriteProgress(uint32_t taken, uint32_t total);

// Told of the bytes taken so far, of total; null: nobody is.
using WriteProgress = std::function<void(uint32_t taken, uint32_t total)>;

// Also told of every reportWriteProgress, before the program's watcher: the
// recording of the run learns how much a failed write got through. Null: none.
void setWriteProgressObserver(WriteProgress observer);

// The write rule both backends follow: pieces of at most `piece` bytes, each
// given kWritePieceMs at most, and no more than what is left of kWriteStallMs
// since the device last took a byte; the count taken so far reported (to
// `progress`) after every piece, whether it took any or not, so that the
// program hears of a long write at least every kWritePieceMs.
// `nowMs` is the backend's clock.
IOReturn writeInPieces(const uint8_t* data, uint32_t length, uint32_t piece,
                       const std::function<uint64_t()>& nowMs, const SendPiece& send,
                       const WriteProgress& progress = reportWriteProgress);

// What a backend holds of one interface without asking the device: the
// descriptors it read when it listed the device.
struct InterfaceDescription {
    struct Setting {
        uint8_t interfaceClass = 0;
        uint8_t subClass = 0;
        uint8_t protocol = 0;
        std::vector<PipeInfo> endpoints;
    };
    Place place;
    uint8_t configurationValue = 0;
    std::vector<Setting> settings;  // in alternate-setting order
};

class Backend;

// An interface object: made from a service without opening its device.
class Interface {
public:
    virtual ~Interface() = default;

    virtual IOReturn interfaceClass(uint8_t& value) = 0;  // in the current alternate setting
    virtual IOReturn interfaceSubClass(uint8_t& value) = 0;
    virtual IOReturn interfaceProtocol(uint8_t& value) = 0;

    virtual IOReturn open() = 0;   // exclusive use (claim)
    virtual IOReturn close() = 0;  // give it back
    virtual IOReturn alternateSetting(uint8_t& value) = 0;
    virtual IOReturn setAlternateSetting(uint8_t value) = 0;  // needs open(); fails for a setting it lacks
    virtual IOReturn configurationValue(uint8_t& value) = 0;
    virtual IOReturn interfaceNumber(uint8_t& value) = 0;

    // On the device's default pipe; may open the device (and fail there).
    virtual IOReturn controlRequest(const ControlSetup& setup, void* data, uint32_t& transferred) = 0;

    // A number for the device behind it while it stays plugged in: on libusb its bus
    // and address, which a device plugged in later may be given again.
    virtual IOReturn device(uint32_t& deviceService) = 0;
    virtual IOReturn place(Place& out) = 0;  // talks to no device

    // Pipes 1..count are the endpoints of the current alternate setting.
    virtual IOReturn numEndpoints(uint8_t& count) = 0;
    virtual IOReturn pipeProperties(uint8_t pipe, PipeInfo& info) = 0;
    virtual IOReturn pipeStatus(uint8_t pipe) = 0;  // 0, or kIOUSBPipeStalled when halted
    virtual IOReturn writePipe(uint8_t pipe, const void* data, uint32_t length) = 0;
    // length in: room; out: bytes received.
    virtual IOReturn readPipe(uint8_t pipe, void* data, uint32_t& length) = 0;
};

// What a backend does of its own accord, beyond the call it was given: a
// transfer the program did not ask for (the libusb backend asks a claimed
// interface for its setting, and selects the remembered setting again at a
// claim) or a device its walk passes over. A wrapper that traces or records
// the calls installs one, so that these take their place among the calls'
// own transfers, in the order they happen. Called on the program's thread,
// from inside the call that caused it; the bytes live only for the call.
struct OwnTransfer {
    enum class Kind : uint8_t {
        Control,       // `setup`; `data`, `length`: the bytes sent (OUT) or received (IN)
        SetAlternate,  // `value` is the setting selected
        Close,         // the interface given back (a claim that could not be completed)
    };
    Kind kind = Kind::Control;
    IOReturn result = kIOReturnSuccess;
    Place place;
    uint8_t interface = 0;
    uint8_t value = 0;
    ControlSetup setup;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

class Observer {
public:
    virtual void ownTransfer(const OwnTransfer& transfer) = 0;
    // `why` in a few words, e.g. "its configuration could not be read".
    virtual void passedOver(const Place& where, const char* why) = 0;

protected:
    ~Observer() = default;
};

class Backend {
public:
    virtual ~Backend() = default;
    // What the backend is called in a recording's header and a replay's
    // notes ("libusb", "virtual"); a wrapper gives the name of the one it wraps.
    virtual const char* name() const { return "unnamed"; }
    // One observer at a time, not owned; null: none. A backend that makes no
    // transfers and passes over nothing of its own ignores it.
    virtual void setObserver(Observer* observer) { (void)observer; }
    // Every interface of every attached device's active configuration, in a stable order.
    virtual IOReturn listInterfaces(std::vector<ServiceKey>& out) = 0;
    // The "plug-in": a failure code, or an interface object. Opens no device.
    virtual IOReturn createInterface(const ServiceKey& key, std::unique_ptr<Interface>& out) = 0;
    // Hot-plug: where the bus tells of devices as they are plugged in, calls
    // arrived once for each from then on and returns true; false where it
    // cannot. arrived may come from inside any call on this backend or from
    // whoever plugs the device, so it only takes note. Null stops it.
    virtual bool watchArrivals(std::function<void()> arrived) {
        (void)arrived;
        return false;
    }
    // What the backend holds of a service as it was listed, for a recording
    // of the run; talks to no device, makes no interface object (making one
    // is a plug-in the program would not have asked for).
    virtual IOReturn describeInterface(const ServiceKey& key, InterfaceDescription& out) {
        (void)key;
        out = {};
        return kIOReturnUnsupported;
    }
};

// The backend behind the program's USB services; not owned. With none set, the
// bus is empty. Executables set theirs in lmup::host::start() (platform/host.h).
Backend& backend();
void setBackend(Backend* b);

}  // namespace lmup::usb
