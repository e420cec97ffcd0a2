// A device node of the emulated kernel: where the testbed has it, and the
// handler that takes each ioctl on it (under the bus's lock, on umockdev's
// worker thread) to the claims or the URBs, and keeps an open file per client
// until the client closes it.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

#include "tests/usb/usbdevfs_urbs.h"

namespace lmup::usbdevfs {

struct Node : Urbs {
    std::recursive_mutex* lock = nullptr;  // the bus's
    std::string sysPath;
    std::string devPath;
    std::string filePath;
    UMockdevIoctlBase* handler = nullptr;
    bool removed = false;
    bool refused = false;
    mode_t mode = 0644;

    int driverIoctl(UMockdevIoctlData* arg);
    int handle(OpenFile& file, unsigned long request, UMockdevIoctlData* arg);

    void closeFile(UMockdevIoctlClient* client);
    void forget(OpenFile& file);
    OpenFile& fileOf(UMockdevIoctlClient* client);

    static void onClosed(GObject* object, GParamSpec*, gpointer self);
    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
};

}  // namespace lmup::usbdevfs
