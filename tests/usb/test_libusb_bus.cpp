// The libusb backend against emulated usbdevfs devices: the service walk in bus
// order from cached descriptors, a malformed device passed over, no device
// opened until it is needed, and claims that detach the printer driver and put
// the interface back in the setting chosen before. Runs under umockdev-wrapper.
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/libusb_backend.h"
#include "platform/usb/usb.h"
#include "tests/interface_walk.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The 18 bytes of a USB device descriptor, with two-byte fields low byte first: vendor 0x3333 and
// product 0x0003 come out as 33 33 03 00. The last byte promises one configuration, so exactly one
// configuration() has to follow it.
Bytes deviceDescriptor(uint16_t vendor, uint16_t product) {
    return {18,
            1,
            0x00,
            0x02,
            0,
            0,
            0,
            64,
            uint8_t(vendor),
            uint8_t(vendor >> 8),
            uint8_t(product),
            uint8_t(product >> 8),
            0x00,
            0x01,
            1,
            2,
            3,
            1};
}

// The header's total length covers its own 9 bytes and the body: the printer's body of 55 bytes
// gives 64, written as 40 00. `interfaces` counts interfaces, not their settings, so the printer
// passes 2 for its three interface descriptors. The configuration's value is 1, the same as the
// bConfigurationValue that addDevice() sets.
Bytes configuration(uint8_t interfaces, const Bytes& body) {
    uint16_t total = uint16_t(9 + body.size());
    Bytes b{9, 2, uint8_t(total), uint8_t(total >> 8), interfaces, 1, 0, 0x80, 50};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// `endpoints` has to equal the number of bulk() descriptors that follow before the next intf().
Bytes intf(uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t cls, uint8_t sub, uint8_t proto) {
    return {9, 4, number, alt, endpoints, cls, sub, proto, 0};
}

// The top bit of the address is the direction: 0x82 is endpoint 2 towards the host, 0x01 is
// endpoint 1 towards the device. The packet size 00 02 is 0x0200, the 512 that the walk test
// expects.
Bytes bulk(uint8_t address) { return {7, 5, address, 2, 0x00, 0x02, 0}; }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A printer with a unidirectional setting 0 and a bidirectional setting 1,
// and a vendor interface beside it.
Bytes printerDescriptors() {
    // An endpoint belongs to the interface descriptor before it, so the order matters. The two
    // settings use different endpoint numbers, 1 and 2 against 3 and 4, which lets a test tell
    // from a pipe's number which setting is in effect.
    return join(
        {deviceDescriptor(0x3333, 0x0003),
         configuration(2, join({intf(0, 0, 2, 7, 1, 1), bulk(0x01), bulk(0x82), intf(0, 1, 2, 7, 1, 2),
                                bulk(0x03), bulk(0x84), intf(1, 0, 0, 0xFF, 0, 0)}))});
}

// The usbdevfs node of one device: answers the claim, driver and setting
// ioctls as Linux does and logs them; transfers fail.
struct FakeNode {
    // Held by both signal handlers and by taken(), because umockdev calls the handlers on a thread
    // of its own while the test thread collects the log.
    std::mutex lock;
    std::vector<std::string> log;
    int opens = 0;
    // What USBDEVFS_GETDRIVER answers from; a disconnect clears it and a connect sets it. It is
    // one flag for the whole device, whatever interface the request names.
    bool driverBound = true;

    // Hands over the log and leaves it empty, so each check sees only the calls since the one
    // before. Without the move the member would be copied and old lines would turn up again.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> g(lock);
        return std::move(log);
    }

    static void connected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self) {
        auto* node = static_cast<FakeNode*>(self);
        std::lock_guard<std::mutex> g(node->lock);
        ++node->opens;
    }

    // The ioctl's argument is a pointer in the client, so the structure behind it has to be
    // fetched before it can be read. The caller owns the reference it gets and drops it with
    // g_object_unref.
    template <typename T>
    static UMockdevIoctlData* resolve(UMockdevIoctlClient* client) {
        return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T), nullptr);
    }

    // A request succeeds with 0 unless its branch sets an error. Each request is completed once,
    // at the end, and TRUE tells umockdev that it has been dealt with.
    static gboolean ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto* node = static_cast<FakeNode*>(self);
        std::lock_guard<std::mutex> g(node->lock);
        unsigned long request = umockdev_ioctl_client_get_request(client);
        long result = 0;
        int error = 0;
        // ENOTTY is the answer of a kernel that doesn't know the request. libusb then does without
        // optional features such as the combined disconnect and claim, so the two arrive as
        // separate requests and are logged separately.
        if (request == USBDEVFS_GET_CAPABILITIES) {
            result = -1, error = ENOTTY;
        } else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
            UMockdevIoctlData* d = resolve<unsigned int>(client);
            unsigned int number = 0;
            std::memcpy(&number, d->data, sizeof number);
            node->log.push_back((request == USBDEVFS_CLAIMINTERFACE ? "claim " : "release ") +
                                std::to_string(number));
            g_object_unref(d);
        } else if (request == USBDEVFS_SETINTERFACE) {
            UMockdevIoctlData* d = resolve<usbdevfs_setinterface>(client);
            usbdevfs_setinterface s{};
            std::memcpy(&s, d->data, sizeof s);
            node->log.push_back("setinterface " + std::to_string(s.interface) + " " +
                                std::to_string(s.altsetting));
            g_object_unref(d);
        } else if (request == USBDEVFS_GETDRIVER) {
            UMockdevIoctlData* d = resolve<usbdevfs_getdriver>(client);
            // The caller's structure is copied first so that its interface number survives, and
            // the update then writes the whole of it back with the name filled in. ENODATA is how
            // Linux says that no driver is bound.
            if (node->driverBound) {
                usbdevfs_getdriver answer{};
                std::memcpy(&answer, d->data, sizeof answer);
                std::strcpy(answer.driver, "usblp");
                umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&answer), sizeof answer);
            } else {
                result = -1, error = ENODATA;
            }
            g_object_unref(d);
        } else if (request == USBDEVFS_IOCTL) {
            UMockdevIoctlData* d = resolve<usbdevfs_ioctl>(client);
            usbdevfs_ioctl command{};
            std::memcpy(&command, d->data, sizeof command);
            // USBDEVFS_IOCTL is an envelope: the interface and the real request are inside it. The
            // casts match the type of ioctl_code, which is a signed int.
            if (command.ioctl_code == int(USBDEVFS_DISCONNECT)) {
                node->log.push_back("disconnect " + std::to_string(command.ifno));
                node->driverBound = false;
            } else if (command.ioctl_code == int(USBDEVFS_CONNECT)) {
                node->log.push_back("connect " + std::to_string(command.ifno));
                node->driverBound = true;
            } else {
                result = -1, error = ENOTTY;
            }
            g_object_unref(d);
        } else {
            // Whatever is not matched above ends here, so an unexpected request also shows up in
            // the compared logs. ENODEV is what the control request in the walk test gets back as
            // kIOReturnNoDevice.
            node->log.push_back("transfer");
            result = -1, error = ENODEV;
        }
        umockdev_ioctl_client_complete(client, result, error);
        return TRUE;
    }
};

// What the backend tells of the devices it passes over, as "place: why".
struct PassedOver final : lmup::usb::Observer {
    std::vector<std::string> told;
    void ownTransfer(const lmup::usb::OwnTransfer&) override {}
    void passedOver(const lmup::usb::Place& where, const char* why) override {
        std::string place = std::to_string(where.bus);
        // The first port follows a dash and deeper ones a dot: bus 1 with ports 3 and 2 reads
        // "1-3.2".
        for (unsigned i = 0; i < where.depth; ++i) place += (i ? "." : "-") + std::to_string(where.ports[i]);
        told.push_back(place + ": " + why);
    }
};

class LibusbBus : public ::testing::Test {
protected:
    void SetUp() override {
        mBed = umockdev_testbed_new();
        // Without the wrapper's preload the test bed would not stand in for /sys and /dev.
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    }
    void TearDown() override {
        // The backend is unregistered before it is destroyed, so the usb layer is not left
        // pointing at a dead object. The fake nodes are members and outlive the handlers released
        // here, which hold plain pointers to them.
        lmup::usb::setBackend(nullptr);
        mBackend.reset();
        if (mBed) g_object_unref(mBed);
        for (UMockdevIoctlBase* h : mHandlers) g_object_unref(h);
    }

    FakeNode& addDevice(const char* name, int bus, int address, const Bytes& descriptors) {
        gchar busText[8], devText[8], node[64];
        g_snprintf(busText, sizeof busText, "%03d", bus);
        g_snprintf(devText, sizeof devText, "%03d", address);
        g_snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
        // Two lists, each closed by a null pointer: attributes, then properties. The + 1 skips the
        // first of three digits, so bus 1 is "01" as an attribute and "001" as a property.
        gchar* sys = umockdev_testbed_add_device(
            mBed, "usb", name, nullptr,
            // attributes
            "busnum", busText + 1, "devnum", devText + 1, "bConfigurationValue", "1", "speed", "480", "dev",
            "189:1", nullptr,
            // properties
            "DEVNAME", node, "DEVTYPE", "usb_device", "BUSNUM", busText, "DEVNUM", devText, nullptr);
        EXPECT_NE(sys, nullptr);
        // Set as binary with an explicit size because descriptors contain zero bytes, at which a
        // string would end.
        umockdev_testbed_set_attribute_binary(
            mBed, sys, "descriptors", const_cast<guint8*>(descriptors.data()), gssize(descriptors.size()));
        g_free(sys);
        // The test bed records the node's number but leaves the file to us.
        gchar* root = umockdev_testbed_get_root_dir(mBed);
        gchar* dir = g_strdup_printf("%s/dev/bus/usb/%s", root, busText);
        gchar* file = g_strdup_printf("%s/%s", dir, devText);
        g_mkdir_with_parents(dir, 0755);
        EXPECT_TRUE(g_file_set_contents(file, "", 0, nullptr));
        g_free(file);
        g_free(dir);
        g_free(root);

        mNodes.push_back(std::make_unique<FakeNode>());
        FakeNode* fake = mNodes.back().get();
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "client-connected", G_CALLBACK(FakeNode::connected), fake);
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(FakeNode::ioctl), fake);
        GError* error = nullptr;
        EXPECT_TRUE(umockdev_testbed_attach_ioctl(mBed, node, handler, &error)) << error->message;
        mHandlers.push_back(handler);
        return *fake;
    }

    // Both tests call this after adding their devices and before the first walk.
    void install() {
        IOReturn why = kIOReturnSuccess;
        mBackend = lmup::usb::LibusbBackend::create(&why);
        ASSERT_NE(mBackend, nullptr) << std::hex << why;
        lmup::usb::setBackend(mBackend.get());
    }

    std::vector<IOUSBInterfaceInterface*> walk() { return lmtest::WalkInterfaces(); }

    UMockdevTestbed* mBed = nullptr;
    std::vector<UMockdevIoctlBase*> mHandlers;
    // Held by pointer so that the nodes stay where they are as the vector grows: the handlers and
    // the references returned by addDevice() point at them.
    std::vector<std::unique_ptr<FakeNode>> mNodes;
    std::unique_ptr<lmup::usb::LibusbBackend> mBackend;
};

TEST_F(LibusbBus, WalkListsEveryInterfaceInBusOrderWithoutOpeningDevices) {
    // Added out of order; the second one's interface descriptor has length 0.
    FakeNode& hid = addDevice(
        "1-5", 1, 5, join({deviceDescriptor(0x1111, 0x0001), configuration(1, intf(0, 0, 0, 3, 1, 1))}));
    // The configuration header is sound, but a descriptor of length 0 gives a parser no way to
    // step on to the next. The well-formed printer interface behind it must not be listed either.
    FakeNode& broken =
        addDevice("1-3", 1, 3,
                  join({deviceDescriptor(0x2222, 0x0002),
                        configuration(1, join({Bytes{0, 4, 0, 0, 0, 7, 1, 1, 0}, intf(0, 0, 0, 7, 1, 2)}))}));
    FakeNode& printer = addDevice("1-2", 1, 2, printerDescriptors());
    install();
    PassedOver passed;
    // Set before the walk, during which the message is given, and taken out at the end because
    // `passed` is a local.
    mBackend->setObserver(&passed);

    struct Seen {
        io_service_t device;
        UInt8 number, cls, sub, proto, endpoints;
    };
    std::vector<IOUSBInterfaceInterface*> services = walk();
    std::vector<Seen> seen;
    for (IOUSBInterfaceInterface* intf : services) {
        Seen s{};
        EXPECT_EQ(GetDevice(intf, &s.device), kIOReturnSuccess);
        EXPECT_EQ(GetInterfaceNumber(intf, &s.number), kIOReturnSuccess);
        EXPECT_EQ(GetInterfaceClass(intf, &s.cls), kIOReturnSuccess);
        EXPECT_EQ(GetInterfaceSubClass(intf, &s.sub), kIOReturnSuccess);
        EXPECT_EQ(GetInterfaceProtocol(intf, &s.proto), kIOReturnSuccess);
        EXPECT_EQ(GetNumEndpoints(intf, &s.endpoints), kIOReturnSuccess);
        seen.push_back(s);
    }
    ASSERT_EQ(seen.size(), 3u);  // 1-3 passed over, and a trace told why
    EXPECT_EQ(passed.told, std::vector<std::string>{"1-3: its configuration could not be read"});
    EXPECT_EQ(seen[0].number, 0);
    EXPECT_EQ(seen[0].cls, 7);
    EXPECT_EQ(seen[0].sub, 1);
    EXPECT_EQ(seen[0].proto, 1);  // setting 0 until one is selected
    EXPECT_EQ(seen[0].endpoints, 2);
    EXPECT_EQ(seen[1].number, 1);
    EXPECT_EQ(seen[1].cls, 0xFF);
    EXPECT_EQ(seen[0].device, seen[1].device);
    EXPECT_EQ(seen[2].cls, 3);
    EXPECT_NE(seen[2].device, seen[0].device);

    UInt8 direction = 0, number = 0, type = 0, interval = 0;
    UInt16 packet = 0;
    // Pipes count from 1 within the current setting, so pipe 2 of setting 0 is the descriptor
    // bulk(0x82).
    ASSERT_EQ(GetPipeProperties(services[0], 2, &direction, &number, &type, &packet, &interval),
              kIOReturnSuccess);
    EXPECT_EQ(direction, kUSBIn);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(type, kUSBBulk);
    EXPECT_EQ(packet, 512);
    // Everything up to here was answered from the cached descriptors.
    EXPECT_EQ(printer.opens + hid.opens + broken.opens, 0);

    // A control request is what opens the device; its failure stays with it.
    UInt8 buffer[18] = {};
    IOUSBDevRequest req{0x80, 6, 0x0100, 0, sizeof buffer, buffer, 0};
    EXPECT_EQ(ControlRequest(services[0], 0, &req), kIOReturnNoDevice);
    EXPECT_EQ(req.wLenDone, 0u);
    EXPECT_EQ(printer.opens, 1);
    EXPECT_EQ(hid.opens + broken.opens, 0);
    for (IOUSBInterfaceInterface* intf : services) Release(intf);
    mBackend->setObserver(nullptr);
}

TEST_F(LibusbBus, ClaimDetachesDriverAndRestoresTheChosenSetting) {
    FakeNode& printer = addDevice("1-2", 1, 2, printerDescriptors());
    install();
    using Log = std::vector<std::string>;

    // The identification: claim, pick the bidirectional setting, give it back.
    std::vector<IOUSBInterfaceInterface*> first = walk();
    ASSERT_EQ(first.size(), 2u);
    IOUSBInterfaceInterface* intf = first[0];
    UInt8 value = 0xFF;
    // Refused without a trace at the node: the log checked after the open starts with the
    // disconnect.
    EXPECT_EQ(SetAlternateInterface(intf, 1), kIOReturnNotOpen);
    ASSERT_EQ(USBInterfaceOpen(intf), kIOReturnSuccess);
    EXPECT_EQ(printer.taken(), (Log{"disconnect 0", "claim 0"}));
    // The printer has settings 0 and 1 only. The refusal comes before any ioctl, as the log
    // checked after the close holds a single setinterface.
    EXPECT_EQ(SetAlternateInterface(intf, 2), kIOReturnBadArgument);
    ASSERT_EQ(SetAlternateInterface(intf, 1), kIOReturnSuccess);
    EXPECT_EQ(GetAlternateSetting(intf, &value), kIOReturnSuccess);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(GetInterfaceProtocol(intf, &value), kIOReturnSuccess);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(USBInterfaceClose(intf), kIOReturnSuccess);
    // The release has to come before the connect, since the kernel can't bind a driver to an
    // interface that is still claimed.
    EXPECT_EQ(printer.taken(), (Log{"setinterface 0 1", "release 0", "connect 0"}));
    for (IOUSBInterfaceInterface* i : first) Release(i);

    // The next walk sees the chosen setting without opening anything, and
    // claiming selects it again after the kernel reset it.
    std::vector<IOUSBInterfaceInterface*> second = walk();
    ASSERT_EQ(second.size(), 2u);
    intf = second[0];
    EXPECT_EQ(GetInterfaceProtocol(intf, &value), kIOReturnSuccess);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(GetNumEndpoints(intf, &value), kIOReturnSuccess);
    UInt8 direction = 0, number = 0, type = 0, interval = 0;
    UInt16 packet = 0;
    // Pipe 1 is now endpoint 3 of setting 1; in setting 0 it would be endpoint 1.
    ASSERT_EQ(GetPipeProperties(intf, 1, &direction, &number, &type, &packet, &interval), kIOReturnSuccess);
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(printer.taken().empty());
    ASSERT_EQ(USBInterfaceOpen(intf), kIOReturnSuccess);
    // The setting comes after the claim because it may only be changed on an interface the client
    // holds.
    EXPECT_EQ(printer.taken(), (Log{"disconnect 0", "claim 0", "setinterface 0 1"}));
    // Released while open: the claim and the driver are given back all the same.
    for (IOUSBInterfaceInterface* i : second) Release(i);
    EXPECT_EQ(printer.taken(), (Log{"release 0", "connect 0"}));
}

}  // namespace
