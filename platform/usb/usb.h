// The USB services the printer link is written against: the registry walk over
// interface services, interface objects, control requests and bulk pipes.
// Each call goes to the installed backend (backend.h).
#pragma once

#include "platform/types.h"
#include "platform/usb/return_codes.h"

typedef UInt32 mach_port_t;
typedef UInt32 io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_iterator_t;
typedef SInt32 HRESULT;

constexpr mach_port_t MACH_PORT_NULL = 0;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004);

#define kIOUSBInterfaceClassName "IOUSBInterface"

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);
mach_port_t mach_task_self();
kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t port);

// A matching description; consumed by IOServiceGetMatchingServices. Null for
// class names other than kIOUSBInterfaceClassName.
struct LmMatching;
typedef LmMatching* CFMutableDictionaryRef;
CFMutableDictionaryRef IOServiceMatching(const char* className);
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFMutableDictionaryRef matching,
                                           io_iterator_t* existing);
io_object_t IOIteratorNext(io_iterator_t iterator);  // 0 at the end
// Handles are never reused: an unknown or released one gets kIOReturnBadArgument.
kern_return_t IOObjectRelease(io_object_t object);

// Type names of the plug-in mechanism.
enum LmTypeID {
    kIOUSBInterfaceUserClientTypeID = 1,
    kIOCFPlugInInterfaceID = 2,
    kIOUSBInterfaceInterfaceID = 3
};
typedef LmTypeID CFUUIDRef;

struct IOCFPlugInInterface;
struct IOUSBInterfaceInterface;

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType, IOCFPlugInInterface** theInterface,
                                                SInt32* theScore);
HRESULT QueryInterface(IOCFPlugInInterface* plugIn, CFUUIDRef iid, IOUSBInterfaceInterface** out);
// Each returns the references left (0 also for an unknown object). An interface
// object released while open is closed first.
UInt32 Release(IOCFPlugInInterface* plugIn);
UInt32 Release(IOUSBInterfaceInterface* intf);

IOReturn GetInterfaceClass(IOUSBInterfaceInterface* intf, UInt8* intfClass);
IOReturn GetInterfaceSubClass(IOUSBInterfaceInterface* intf, UInt8* intfSubClass);
IOReturn GetInterfaceProtocol(IOUSBInterfaceInterface* intf, UInt8* intfProtocol);
IOReturn USBInterfaceOpen(IOUSBInterfaceInterface* intf);
IOReturn USBInterfaceClose(IOUSBInterfaceInterface* intf);
IOReturn GetAlternateSetting(IOUSBInterfaceInterface* intf, UInt8* intfAltSetting);
IOReturn SetAlternateInterface(IOUSBInterfaceInterface* intf, UInt8 alternateSetting);
IOReturn GetConfigurationValue(IOUSBInterfaceInterface* intf, UInt8* configVal);
IOReturn GetInterfaceNumber(IOUSBInterfaceInterface* intf, UInt8* intfNumber);

struct IOUSBDevRequest {
    UInt8 bmRequestType;
    UInt8 bRequest;
    UInt16 wValue;
    UInt16 wIndex;
    UInt16 wLength;
    void* pData;
    UInt32 wLenDone;  // out: bytes transferred
};
// pipeRef 0 is the default control pipe, the only one supported.
IOReturn ControlRequest(IOUSBInterfaceInterface* intf, UInt8 pipeRef, IOUSBDevRequest* req);
// One handle per device for the run; it is not the caller's to release.
IOReturn GetDevice(IOUSBInterfaceInterface* intf, io_service_t* device);
// Where the device behind the interface sits: bus number, then the hub port
// path (depth entries). Asks nothing of the device.
struct UsbPlace {
    UInt8 bus;
    UInt8 depth;
    UInt8 ports[7];
};
IOReturn GetDevicePlace(IOUSBInterfaceInterface* intf, UsbPlace* place);
bool UsbSamePlace(const UsbPlace& a, const UsbPlace& b);
IOReturn GetNumEndpoints(IOUSBInterfaceInterface* intf, UInt8* intfNumEndpoints);
IOReturn GetPipeProperties(IOUSBInterfaceInterface* intf, UInt8 pipeRef, UInt8* direction, UInt8* number,
                           UInt8* transferType, UInt16* maxPacketSize, UInt8* interval);
// Pipe status and transfers need USBInterfaceOpen (else kIOReturnNotOpen) and a pipe
// index 1..GetNumEndpoints (else kIOUSBUnknownPipeErr).
IOReturn GetPipeStatus(IOUSBInterfaceInterface* intf, UInt8 pipeRef);
// Ends with kIOUSBTransactionTimeout once the device has taken nothing for 5 s.
IOReturn WritePipe(IOUSBInterfaceInterface* intf, UInt8 pipeRef, const void* buf, UInt32 size);
// While set, every WritePipe calls proc(taken so far, size, refCon) as the
// device takes the bytes, at least every tenth of a second while it waits for
// the device, the last call with taken == size on success.
typedef void (*WritePipeProgressProcPtr)(UInt32 taken, UInt32 total, void* refCon);
void SetWritePipeProgressProc(WritePipeProgressProcPtr proc, void* refCon);
IOReturn ReadPipe(IOUSBInterfaceInterface* intf, UInt8 pipeRef, void* buf, UInt32* size);

// Device arrivals, where the bus can tell of them: proc runs on the main
// thread from the application event loop, once for each device plugged in
// while it is installed, never inside a call of these services. One handler at
// a time; a null proc removes it. kIOReturnUnsupported where the bus cannot
// tell (only walking it again finds a new device), kIOReturnNotReady before
// the event loop exists.
typedef void (*USBArrivalProcPtr)(void* refCon);
IOReturn USBInstallArrivalHandler(USBArrivalProcPtr proc, void* refCon);

enum { kUSBOut = 0, kUSBIn = 1 };
enum { kUSBControl = 0, kUSBIsoc = 1, kUSBBulk = 2, kUSBInterrupt = 3 };
