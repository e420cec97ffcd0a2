// The device side of a usbredir connection: a device of the virtual bus
// (simulator/) served to a QEMU guest's usb-redir device, so that the guest's
// own kernel enumerates it, binds its drivers and sends it URBs. Every
// transfer goes through the virtual bus, so the device's faults, its wire log
// and its state are those of the other buses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulator/bus.h"
#include "simulator/device.h"

namespace lmup::kernel {

class RedirServer {
public:
    explicit RedirServer(sim::Bus& bus);
    ~RedirServer();
    RedirServer(const RedirServer&) = delete;
    RedirServer& operator=(const RedirServer&) = delete;

    // Listens at `socketPath` (QEMU's usb-redir chardev connects there) and
    // serves `device`, plugged into the bus (else only once plug() is
    // called), once the guest says hello. Before start().
    bool serve(std::shared_ptr<sim::Device> device, const std::string& socketPath, bool plugged = true);
    void start();  // serves on a thread of its own until destroyed

    // What the caller does with the bus and its devices while the thread
    // serves them, under the one lock.
    template <class F>
    auto locked(F&& f) {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return f();
    }
    // The device leaves the guest's bus (usbredir device_disconnect) and the
    // virtual bus; plug() brings it back on both.
    void unplug(sim::Device& device);
    void plug(sim::Device& device);
    // Whether the guest has the device now (connected and not unplugged).
    bool connected(const sim::Device& device);
    // What went wrong in the protocol, for the test's messages.
    std::string problems();

    struct Connection;

private:
    void run();
    void wake();

    sim::Bus& mBus;
    std::recursive_mutex mLock;
    std::vector<std::unique_ptr<Connection>> mConnections;
    std::thread mThread;
    int mWake[2] = {-1, -1};
    bool mStopping = false;
    std::string mProblems;
};

}  // namespace lmup::kernel
