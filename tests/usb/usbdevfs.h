// Virtual printers of the simulator behind emulated usbdevfs nodes, so that the
// libusb backend runs its real code paths without hardware. Each device gets a
// sysfs entry in a umockdev testbed (with the descriptors it answers), a device
// node, and an ioctl handler that plays the kernel's side of usbdevfs: claims,
// URBs, the printer driver and its alternate settings. Transfers go to the
// device through a simulator bus, so the command interpreter, the faults and the
// wire log are the virtual bus's own. Target lmup_usbdevfs; the process must run
// under umockdev's preload (tests/usb/umockdev_run.sh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator/bus.h"

namespace lmup::usbdevfs {

// What the emulated kernel did to an interface, with the size the wire log had
// then, so that a test can place it among the transfers.
//   "detach usblp 0", "attach usblp 0", "claim 0", "release 0", "setting 0 1"
// ("setting" is any change of the interface's alternate setting: asked for by
// the program, or made by the kernel when an interface is let go or a driver binds).
struct KernelEvent {
    std::string what;
    size_t wirePosition = 0;
    bool operator==(const KernelEvent&) const = default;
};

// One umockdev testbed with the USB devices plugged into it. Plug devices before
// libusb is initialised (the backend lists the bus when it starts), and destroy
// the libusb backend before this. Not thread-safe for its own callers; the
// ioctl handlers run on umockdev's worker thread while the code under test
// waits in its ioctl, so a test may touch its devices between exchanges.
class EmulatedBus {
public:
    EmulatedBus();
    ~EmulatedBus();
    EmulatedBus(const EmulatedBus&) = delete;
    EmulatedBus& operator=(const EmulatedBus&) = delete;

    // Whether this process runs under umockdev's preload; without it the
    // testbed does not stand in for /sys and /dev. (umockdev can tell only
    // once a testbed exists.)
    bool inMockEnvironment() const;

    // Plugs a device in: bus 1, the next free address, named in sysfs by it
    // ("1-2") unless the device has a place of its own (Device::setPlace): a
    // root hub's (sim::makeRootHub) is "usb1" at address 1, one root port's
    // "1-N". The kernel reads its
    // descriptors (through the device, off the wire log) and binds the printer
    // driver to its printer-class interfaces. Add faults after plugging.
    template <class D>
    std::shared_ptr<D> plug(std::shared_ptr<D> device) {
        attach(device);
        return device;
    }
    void attach(std::shared_ptr<sim::Device> device);
    // Takes the device off the bus and out of sysfs and /dev; open files on it
    // answer ENODEV from then on.
    void unplug(sim::Device& device);
    // Takes the devices that left the bus by a fault (unplugAt) out of sysfs.
    void settle();

    sim::Bus& bus();
    sim::WireLog& log() { return bus().log(); }
    // While another program uses the bus (a child process, or a second
    // client in this one), umockdev's thread writes the log as this thread
    // reads it: these read it under the handlers' lock.
    size_t wirePosition() const;
    sim::WireLog logSnapshot() const;

    // The testbed's folder (UMOCKDEV_DIR), for a child process's environment.
    std::string root() const;

    // "/dev/bus/usb/001/002", as libusb opens it.
    std::string nodePath(const sim::Device& device) const;
    // The driver bound to an interface as GETDRIVER reports it: "usblp",
    // "usbfs" (claimed by a program) or "" (none).
    std::string driver(const sim::Device& device, uint8_t interface) const;
    std::vector<KernelEvent> kernelEvents(const sim::Device& device) const;

    // Makes the device node unreadable, so that opening the device is refused
    // (EACCES, which libusb reports as LIBUSB_ERROR_ACCESS), and readable again.
    // Works as root too: while a node is refused, the calling thread gives up
    // the capabilities that override file permissions, so call both from the
    // thread that opens devices. Each says whether opening the node for
    // reading and writing now fails (refuse) or works (allow).
    [[nodiscard]] bool refuseAccess(const sim::Device& device);
    [[nodiscard]] bool allowAccess(const sim::Device& device);

    struct State;

private:
    std::unique_ptr<State> mState;
};

}  // namespace lmup::usbdevfs
