// The emulated bus: a umockdev testbed with a sysfs entry and a device node
// for each device plugged in, the node's ioctl handler attached (see
// usbdevfs_ioctl.h), and the node's file mode for refused access.
#include "tests/usb/usbdevfs.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "tests/usb/usbdevfs_ioctl.h"

namespace lmup::usbdevfs {

namespace {

constexpr int kBusNumber = 1;
constexpr uint16_t kUsbDeviceMajor = 189;

// Capabilities that let root open a file whatever its mode.
constexpr uint32_t kOverrideCapabilities = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

void setOverrideCapabilities(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    if (on) {
        data[0].effective |= data[0].permitted & kOverrideCapabilities;
    } else {
        data[0].effective &= ~kOverrideCapabilities;
    }
    syscall(SYS_capset, &header, data);
}

// Whether this thread may open the file as libusb opens a device node. The
// testbed's own path is not one umockdev redirects.
bool opens(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

struct EmulatedBus::State {
    UMockdevTestbed* bed = nullptr;
    std::string root;
    sim::Bus bus;
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<Node>> nodes;
    int nextAddress = 2;
    int refusals = 0;

    Node* find(const sim::Device& device) const;
    void remove(Node& node);
};

// The device's latest plugging.
Node* EmulatedBus::State::find(const sim::Device& device) const {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        if ((*it)->device.get() == &device) return it->get();
    }
    return nullptr;
}

void EmulatedBus::State::remove(Node& node) {
    if (node.removed) return;
    node.removed = true;
    umockdev_testbed_uevent(bed, node.sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(bed, node.sysPath.c_str());
    unlink(node.filePath.c_str());
}

EmulatedBus::EmulatedBus() : mState(std::make_unique<State>()) {
    // The simulator's bus is the devices' side here: its transfers run on
    // umockdev's thread, and the program under test hears of a write's
    // progress from its own backend, as it would on a real bus. Nor does it
    // hear of arrivals from this bus, only from the testbed's uevents.
    mState->bus.setReportsWriteProgress(false);
    mState->bus.setReportsArrivals(false);
    mState->bed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(mState->bed);
    mState->root = root;
    g_free(root);
}

EmulatedBus::~EmulatedBus() {
    State& s = *mState;
    // The testbed first, then every way into the nodes is cut before they go.
    g_object_unref(s.bed);
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (auto& n : s.nodes) {
        g_signal_handlers_disconnect_by_data(n->handler, n.get());
        g_object_unref(n->handler);
        for (auto& [client, file] : n->files) n->forget(*file);
        n->files.clear();
    }
    if (s.refusals > 0) setOverrideCapabilities(true);
}

bool EmulatedBus::inMockEnvironment() const { return umockdev_in_mock_environment(); }

sim::Bus& EmulatedBus::bus() { return mState->bus; }

size_t EmulatedBus::wirePosition() const {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    return mState->bus.log().size();
}

sim::WireLog EmulatedBus::logSnapshot() const {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    return mState->bus.log();
}

std::string EmulatedBus::root() const { return mState->root; }

void EmulatedBus::attach(std::shared_ptr<sim::Device> device) {
    State& s = *mState;
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!device || device->attached()) return;
    s.bus.attach(device);
    auto node = std::make_unique<Node>();
    node->simBus = &s.bus;
    node->lock = &s.lock;
    node->device = device;
    node->busId = device->busId();
    // A device with a place of its own keeps it in sysfs: a root hub (no port)
    // at the first address, "usb1"; a device on a root port by that port.
    const std::optional<usb::Place>& place = device->fixedPlace();
    const bool rootHub = place && place->depth == 0;
    const int address = rootHub ? 1 : s.nextAddress++;
    for (unsigned n = 0; n < 256; ++n) {
        if (device->hasInterface(uint8_t(n))) node->interfaces[uint8_t(n)] = {};
    }

    // What the kernel keeps in sysfs: the device descriptor, then the
    // configuration as the device answers it.
    sim::Bytes descriptors = device->descriptor().bytes();
    if (!node->interfaces.empty()) {
        OffTheLog quiet(s.bus.log());
        std::unique_ptr<usb::Interface> v;
        if (s.bus.createInterface({node->busId, node->interfaces.begin()->first}, v) == kIOReturnSuccess) {
            std::vector<uint8_t> config(0xFFFF);
            uint32_t transferred = 0;
            if (v->controlRequest({0x80, 6, 0x0200, 0, 0xFFFF}, config.data(), transferred) ==
                kIOReturnSuccess)
                descriptors.insert(descriptors.end(), config.begin(), config.begin() + transferred);
        }
    }

    char name[16], busText[8], devText[8], devNumber[16], path[64];
    if (rootHub)
        std::snprintf(name, sizeof name, "usb%d", kBusNumber);
    else
        std::snprintf(name, sizeof name, "%d-%d", kBusNumber,
                      place && place->depth == 1 ? place->ports[0] : address);
    std::snprintf(busText, sizeof busText, "%03d", kBusNumber);
    std::snprintf(devText, sizeof devText, "%03d", address);
    std::snprintf(devNumber, sizeof devNumber, "%u:%d", kUsbDeviceMajor,
                  (kBusNumber - 1) * 128 + address - 1);
    std::snprintf(path, sizeof path, "/dev/bus/usb/%s/%s", busText, devText);
    node->devPath = path;
    node->filePath = s.root + path;
    const std::string configuration = std::to_string(device->configurationValue());

    // The handler before the device, so that the node answers from the start.
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "client-connected", G_CALLBACK(Node::onConnected), node.get());
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(Node::onIoctl), node.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(s.bed, path, node->handler, &error)) {
        std::fprintf(stderr, "usbdevfs: cannot attach %s: %s\n", path, error ? error->message : "?");
        if (error) g_error_free(error);
    }
    gchar* sys = umockdev_testbed_add_device(
        s.bed, "usb", name, nullptr,
        // attributes
        "busnum", std::to_string(kBusNumber).c_str(), "devnum", std::to_string(address).c_str(), "speed",
        "480", "bConfigurationValue", configuration.c_str(), "dev", devNumber, nullptr,
        // properties
        "DEVNAME", path, "DEVTYPE", "usb_device", "BUSNUM", busText, "DEVNUM", devText, nullptr);
    if (sys) {
        node->sysPath = sys;
        umockdev_testbed_set_attribute_binary(s.bed, sys, "descriptors", descriptors.data(),
                                              gssize(descriptors.size()));
        g_free(sys);
    }
    // The testbed records the node's number but leaves the file to us.
    gchar* dir = g_path_get_dirname(node->filePath.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    g_file_set_contents(node->filePath.c_str(), "", 0, nullptr);
    struct stat st {};
    if (stat(node->filePath.c_str(), &st) == 0) node->mode = st.st_mode & 07777;

    // The printer driver takes what it can, as at plug-in.
    Node& n = *node;
    s.nodes.push_back(std::move(node));
    for (auto& [number, k] : n.interfaces) {
        if (printerDriverSetting(*device, number)) n.bindPrinterDriver(number);
    }
    // The testbed announced the device as it was added, before its
    // descriptors and node were there; a listener that read it too early
    // hears of it again now that it is whole (libusb counts a device once).
    if (!n.sysPath.empty()) umockdev_testbed_uevent(s.bed, n.sysPath.c_str(), "add");
}

void EmulatedBus::unplug(sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    mState->bus.unplug(device);
    if (Node* n = mState->find(device)) {
        n->markGone();
        mState->remove(*n);
    }
}

void EmulatedBus::settle() {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    for (auto& n : mState->nodes) {
        n->checkPresent();
        if (n->gone) mState->remove(*n);
    }
}

std::string EmulatedBus::nodePath(const sim::Device& device) const {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    return n ? n->devPath : std::string();
}

std::string EmulatedBus::driver(const sim::Device& device, uint8_t interface) const {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    if (!n || n->gone) return {};
    auto it = n->interfaces.find(interface);
    if (it == n->interfaces.end()) return {};
    return it->second.claimedBy ? kUsbfsDriver : it->second.bound ? kPrinterDriver : "";
}

std::vector<KernelEvent> EmulatedBus::kernelEvents(const sim::Device& device) const {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    return n ? n->events : std::vector<KernelEvent>{};
}

bool EmulatedBus::refuseAccess(const sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    if (!n) return false;
    if (!n->refused) {
        n->refused = true;
        chmod(n->filePath.c_str(), 0);
        if (mState->refusals++ == 0) setOverrideCapabilities(false);
    }
    return !opens(n->filePath);
}

bool EmulatedBus::allowAccess(const sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mState->lock);
    Node* n = mState->find(device);
    if (!n) return false;
    if (n->refused) {
        n->refused = false;
        chmod(n->filePath.c_str(), n->mode);
        if (--mState->refusals == 0) setOverrideCapabilities(true);
    }
    return opens(n->filePath);
}

}  // namespace lmup::usbdevfs
