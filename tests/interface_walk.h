// The USB services as the link walks them: each service turned into its
// interface object through the plug-in, releasing what the link releases.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/usb/usb.h"

namespace lmtest {

inline IOUSBInterfaceInterface* InterfaceOf(io_service_t service) {
    IOCFPlugInInterface* plugIn = nullptr;
    SInt32 score = 0;
    EXPECT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBInterfaceUserClientTypeID,
                                                kIOCFPlugInInterfaceID, &plugIn, &score),
              kIOReturnSuccess);
    IOUSBInterfaceInterface* intf = nullptr;
    EXPECT_EQ(QueryInterface(plugIn, kIOUSBInterfaceInterfaceID, &intf), S_OK);
    EXPECT_EQ(Release(plugIn), 0u);
    EXPECT_EQ(IOObjectRelease(service), kIOReturnSuccess);
    return intf;
}

// Every interface service's object, in walk order.
inline std::vector<IOUSBInterfaceInterface*> WalkInterfaces() {
    std::vector<IOUSBInterfaceInterface*> out;
    io_iterator_t it = 0;
    EXPECT_EQ(IOServiceGetMatchingServices(MACH_PORT_NULL, IOServiceMatching(kIOUSBInterfaceClassName), &it),
              kIOReturnSuccess);
    while (io_service_t service = IOIteratorNext(it)) out.push_back(InterfaceOf(service));
    IOObjectRelease(it);
    return out;
}

}  // namespace lmtest
