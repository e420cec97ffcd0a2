// The USB printer link: finds and opens the expected printer for each
// exchange, moves bytes over its bulk pipes, and offers the four exchanges the
// update window uses (probe, status, command with reply, data write).
#pragma once

#include "platform/strings/strings.h"
#include "platform/usb/usb.h"

class CProgressBarWindow;

// Link result codes.
enum {
    kUsbSuccess = 0,
    kUsbErrNotFound = 1,
    kUsbErrOpen = 2,
    kUsbErrRead = 3,
    kUsbErrWrite = 4,
    kUsbErrRequestWrite = 5,
    kUsbErrDataWrite = 6,
};

// One exchange's connection; lives in the frame of the exchange.
struct USBIOContext {
    io_service_t device;
    IOUSBInterfaceInterface* intf;
    UInt8 outPipeRef;
    UInt8 inPipeRef;
    CFStringRef manufacturer;  // borrowed from the CUsb
    CFStringRef model;
    CFStringRef serialNumber;
    IOReturn ioReturn;
    // A printer-class interface was passed over, or the match could not be
    // opened, because its device refused this user access.
    bool accessRefused;
};

int UsbOpen(USBIOContext* ctx, CFStringRef manufacturer, CFStringRef model, CFStringRef serialNumber);
CFStringRef usb_create_string(IOUSBInterfaceInterface* intf, UInt8 index);
CFStringRef create_1284_substring(CFStringRef idText, CFStringRef key);
int cfcomparecstring(CFStringRef expected, CFStringRef found);
int UsbWrite(USBIOContext* ctx, const void* buffer, unsigned long length);
int UsbRead(USBIOContext* ctx, void* buffer, unsigned long* length, unsigned long readBudget);
void close(USBIOContext* ctx);
void sleep(unsigned long ignored);  // ends at the next tick; pass an unsigned long literal

class CUsb {
public:
    CUsb();
    ~CUsb();
    CUsb(const CUsb&) = delete;
    CUsb& operator=(const CUsb&) = delete;

    void SetDeviceInf(CFStringRef manufacturer, CFStringRef model, CFStringRef serialNumber);
    int TestComm();
    int GetStatus(UInt8* reply);  // reply holds 32 bytes
    int GetSettings(const UInt8* command, int commandLength, UInt8* reply, int replyLength, int readBudget);
    int SetSettings(const UInt8* data, int dataLength, const UInt8* request, int requestLength, UInt8* reply);
    void miliSleep(unsigned long ignored);

    CProgressBarWindow* mProgressBarWindow;  // not owned, not read here
    CFStringRef mManufacturer;
    CFStringRef mModel;
    CFStringRef mSerialNumber;
    SInt32 mLastResult;
    IOReturn mLastIOReturn;
    bool mAccessRefused;  // what the last open met (USBIOContext::accessRefused)
};
