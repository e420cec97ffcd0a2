// Hot-plug for the libusb backend: libusb's descriptors watched from the
// application event loop, its events handled there without waiting, and each
// device that arrives told to whoever asked. Private to platform/usb/.
#pragma once

#include <libusb.h>

#include <functional>
#include <map>

namespace lmup::usb {

class LibusbArrivals {
public:
    // The context outlives this object.
    explicit LibusbArrivals(libusb_context* ctx) : mCtx(ctx) {}
    LibusbArrivals(const LibusbArrivals&) = delete;
    LibusbArrivals& operator=(const LibusbArrivals&) = delete;

    // As LibusbBackend::watchArrivals: null stops watching; false where libusb
    // has no hot-plug or no application event loop is offered.
    bool watchArrivals(std::function<void()> arrived);
    void stopWatching();

private:
    void watch(int fd, short events);
    void unwatch(int fd);

    static void LIBUSB_CALL added(int fd, short events, void* self);
    static void LIBUSB_CALL removed(int fd, void* self);
    static int LIBUSB_CALL onArrival(libusb_context*, libusb_device*, libusb_hotplug_event, void* self);

    libusb_context* mCtx;
    std::function<void()> mArrived;
    bool mHotplugRegistered = false;
    libusb_hotplug_callback_handle mHotplugHandle = 0;
    std::map<int, int> mWatched;  // descriptor -> the loop's number for it
};

}  // namespace lmup::usb
