// Hot-plug on libusb: the callback registered for devices that arrive, and
// libusb's descriptors watched on the application event loop, which handles
// libusb's events as they come, never waiting.
#include "platform/usb/libusb_arrivals.h"

#include <poll.h>
#include <sys/time.h>

#include <utility>

#include "platform/main_loop.h"

namespace lmup::usb {

void LibusbArrivals::watch(int fd, short events) {
    loop::MainLoop* loop = loop::mainLoop();
    if (!loop || mWatched.count(fd)) return;
    libusb_context* ctx = mCtx;
    int id = loop->watch(fd, events & POLLIN, events & POLLOUT, [ctx] {
        timeval zero{};
        libusb_handle_events_timeout_completed(ctx, &zero, nullptr);
    });
    if (id != 0) mWatched[fd] = id;
}

void LibusbArrivals::unwatch(int fd) {
    auto found = mWatched.find(fd);
    if (found == mWatched.end()) return;
    if (loop::MainLoop* loop = loop::mainLoop()) loop->unwatch(found->second);
    mWatched.erase(found);
}

void LibusbArrivals::stopWatching() {
    if (mHotplugRegistered) libusb_hotplug_deregister_callback(mCtx, mHotplugHandle);
    mHotplugRegistered = false;
    libusb_set_pollfd_notifiers(mCtx, nullptr, nullptr, nullptr);
    while (!mWatched.empty()) unwatch(mWatched.begin()->first);
    mArrived = nullptr;
}

void LIBUSB_CALL LibusbArrivals::added(int fd, short events, void* self) {
    static_cast<LibusbArrivals*>(self)->watch(fd, events);
}

void LIBUSB_CALL LibusbArrivals::removed(int fd, void* self) {
    static_cast<LibusbArrivals*>(self)->unwatch(fd);
}

// Called from inside libusb's event handling, perhaps within a transfer:
// it makes no libusb call, it only passes the news on.
int LIBUSB_CALL LibusbArrivals::onArrival(libusb_context*, libusb_device*, libusb_hotplug_event, void* self) {
    auto* arrivals = static_cast<LibusbArrivals*>(self);
    if (arrivals->mArrived) arrivals->mArrived();
    return 0;  // stay registered
}

bool LibusbArrivals::watchArrivals(std::function<void()> arrived) {
    if (!arrived) {
        stopWatching();
        return true;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) || !loop::mainLoop()) return false;
    mArrived = std::move(arrived);
    if (mHotplugRegistered) return true;
    // Only devices plugged in from now on: those already there were walked.
    int e = libusb_hotplug_register_callback(
        mCtx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &onArrival, this, &mHotplugHandle);
    if (e != LIBUSB_SUCCESS) {
        mArrived = nullptr;
        return false;
    }
    mHotplugRegistered = true;
    libusb_set_pollfd_notifiers(mCtx, &added, &removed, this);
    if (const libusb_pollfd** fds = libusb_get_pollfds(mCtx)) {
        for (const libusb_pollfd** fd = fds; *fd; ++fd) watch((*fd)->fd, (*fd)->events);
        libusb_free_pollfds(fds);
    }
    return true;
}

}  // namespace lmup::usb
