// The program's side of usbdevfs as the emulated kernel sees it: an open file
// with the interfaces it holds and its URBs, the memory its ioctl arguments
// point to (umockdev's local copies), and the errno and URB status that carry
// a device's answer back.
#pragma once

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "simulator/bus.h"

namespace lmup::usbdevfs {

// A device's answer as the ioctl's errno, and a transfer's outcome as the URB
// status the host controller reports.
int errnoFor(IOReturn code);
int urbStatusFor(IOReturn code);

// One reference to umockdev's local copy of client memory.
class Data {
public:
    Data() = default;
    explicit Data(UMockdevIoctlData* p) : mP(p) {}
    ~Data() { reset(); }
    Data(Data&& other) noexcept : mP(std::exchange(other.mP, nullptr)) {}
    Data& operator=(Data&& other) noexcept {
        if (this != &other) {
            reset();
            mP = std::exchange(other.mP, nullptr);
        }
        return *this;
    }
    UMockdevIoctlData* get() const { return mP; }
    uint8_t* bytes() const { return mP ? mP->data : nullptr; }
    explicit operator bool() const { return mP != nullptr; }

private:
    void reset() {
        if (mP) g_object_unref(mP);
        mP = nullptr;
    }
    UMockdevIoctlData* mP = nullptr;
};

// The memory a pointer at `offset` of `parent` points to, `length` bytes of it.
Data resolve(UMockdevIoctlData* parent, size_t offset, size_t length);

// The argument of an ioctl that takes a pointer as it is (the URB's address).
gulong pointerArg(UMockdevIoctlData* arg);

template <class T>
bool readArg(const Data& d, T& out) {
    if (!d) return false;
    std::memcpy(&out, d.bytes(), sizeof out);
    return true;
}

template <class T>
void writeArg(const Data& d, const T& value) {
    std::memcpy(d.bytes(), &value, sizeof value);
}

struct Urb {
    Data urb;     // the usbdevfs_urb
    Data buffer;  // its data (with the setup packet in front for control transfers)
    gulong address = 0;
    usbdevfs_urb* fields() const { return reinterpret_cast<usbdevfs_urb*>(urb.bytes()); }
};

struct OpenFile {
    UMockdevIoctlClient* client = nullptr;                     // a reference, until the file closes
    std::map<uint8_t, std::unique_ptr<usb::Interface>> views;  // per interface, holding its claim
    std::deque<Urb> waiting;  // no handshake from the device (yet): ended by a discard or an unplug
    std::deque<Urb> done;     // for the next reap, in order of completion
};

}  // namespace lmup::usbdevfs
