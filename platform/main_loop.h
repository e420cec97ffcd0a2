// The application event loop as the services below the toolkit see it: work
// handed to the main thread, and file descriptors watched from the loop. The
// toolkit installs its loop when it makes the application object; the USB
// backends use it to tell of devices as they are plugged in.
#pragma once

#include <functional>

namespace lmup::loop {

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Runs fn from the loop on the main thread, after the caller has returned
    // to it; never inside a window being drawn. Safe to call from a callback
    // of any library running on the main thread, and only there: the
    // toolkit's loop refuses all three calls from any other thread.
    virtual void post(std::function<void()> fn) = 0;
    // Calls ready() from the loop whenever fd is readable (read) or writable
    // (write), or in error. Returns a number for unwatch(), 0 when it cannot.
    virtual int watch(int fd, bool read, bool write, std::function<void()> ready) = 0;
    // Safe from inside that ready().
    virtual void unwatch(int id) = 0;
};

// Null until the toolkit has installed its loop.
MainLoop* mainLoop();
void setMainLoop(MainLoop* loop);

}  // namespace lmup::loop
