// The USB printer link: finds and opens the expected printer for each
// exchange, moves bytes over its bulk pipes, and offers the four exchanges the
// update window uses (probe, status, command with reply, data write).
#pragma once

#include <utility>
#include <vector>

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

// A printer's identity: its serial number where it tells one, and its place
// on the bus where known. A serial number another printer tells as well is no
// identity on its own: such a printer is told apart by its place too.
struct UsbPrinterIdentity {
    CFStringRef serialNumber = nullptr;  // owned; null: none told
    UsbPlace place{};
    bool placeKnown = false;
    bool serialShared = false;

    UsbPrinterIdentity() = default;
    UsbPrinterIdentity(const UsbPrinterIdentity&) = delete;
    UsbPrinterIdentity& operator=(const UsbPrinterIdentity&) = delete;
    UsbPrinterIdentity(UsbPrinterIdentity&& other) noexcept { *this = std::move(other); }
    UsbPrinterIdentity& operator=(UsbPrinterIdentity&& other) noexcept {
        if (this == &other) return *this;
        Release();
        serialNumber = std::exchange(other.serialNumber, nullptr);
        place = other.place;
        placeKnown = std::exchange(other.placeKnown, false);
        serialShared = std::exchange(other.serialShared, false);
        return *this;
    }
    ~UsbPrinterIdentity() { Release(); }
    // Gives up the serial number; the place is no longer known.
    void Release() {
        if (serialNumber) CFRelease(serialNumber);
        serialNumber = nullptr;
        placeKnown = false;
        serialShared = false;
    }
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
    // Which printer the open may take beyond the expected strings (UsbOpenWhere).
    const UsbPlace* place;
    bool placeWithoutSerial;
    bool checkSharedSerial;
    // The opened printer's identity; whether another printer on the bus tells
    // its serial number is asked only with checkSharedSerial. Given up by
    // close() or ReleaseFoundIdentity().
    UsbPrinterIdentity foundPrinter;
    // The model a printer of the expected maker named when it was passed
    // over for another model; "" when none was.
    char otherModel[32];
};

// Which printer an open may take, beyond the expected strings.
struct UsbOpenWhere {
    const UsbPlace* place = nullptr;  // only one at this place; null: anywhere
    bool placeWithoutSerial = true;   // at that place, only one without a serial number
    // After the match, the rest of the bus is asked whether another printer
    // tells the same serial number: then it is no identity on its own.
    bool checkSharedSerial = false;
};
int UsbOpen(USBIOContext* ctx, CFStringRef manufacturer, CFStringRef model, CFStringRef serialNumber,
            const UsbOpenWhere& where = {});
void ReleaseFoundIdentity(USBIOContext* ctx);

// One printer of the expected maker found by the walk the open makes, without
// opening it; or a printer-class device that refused this user its descriptors.
struct UsbFoundPrinter {
    CFStringRef model;            // owned, null when absent
    UsbPrinterIdentity identity;  // whether its serial number is shared is not asked
    bool accessRefused;           // nothing but the place is known
};
// Appends every printer-class interface whose identity names this maker (one
// per place), and those that refused access; kUsbErrOpen when the walk failed.
int UsbListPrinters(CFStringRef manufacturer, std::vector<UsbFoundPrinter>* printers);
void ReleaseFoundPrinters(std::vector<UsbFoundPrinter>* printers);
CFStringRef usb_create_string(IOUSBInterfaceInterface* intf, UInt8 index);
CFStringRef create_1284_substring(CFStringRef idText, CFStringRef key);
int cfcomparecstring(CFStringRef expected, CFStringRef found);
int UsbWrite(USBIOContext* ctx, const void* buffer, unsigned long length);
int UsbRead(USBIOContext* ctx, void* buffer, unsigned long* length, unsigned long readBudget);
void close(USBIOContext* ctx);
void sleep(unsigned long ignored);  // ends at the next tick; pass an unsigned long literal
// Runs while the link sleeps in its pacing waits (a window's events, which
// must start nothing), at least once a wait; null: nothing runs.
extern void (*gRunDuringWaits)();
// The printers of one maker on the bus, by the models their string descriptors
// name (Mac Roman, "" when they name none): one entry per device, at most
// `capacity` kept, the count of all returned. Reads descriptors only: nothing
// is claimed and no command is sent.
int UsbListPrinterModels(CFStringRef manufacturer, char (*models)[32], int capacity);

class CUsb {
public:
    CUsb();
    ~CUsb();
    CUsb(const CUsb&) = delete;
    CUsb& operator=(const CUsb&) = delete;

    void SetDeviceInf(CFStringRef manufacturer, CFStringRef model, CFStringRef serialNumber);
    // Binds the link to one printer known from a walk, without the connection
    // probe: its serial number where it has one, and its place where known.
    void BindTo(CFStringRef serialNumber, const UsbPlace* place);
    int TestComm();
    int GetStatus(UInt8* reply);  // reply holds 32 bytes
    int GetSettings(const UInt8* command, int commandLength, UInt8* reply, int replyLength, int readBudget);
    int SetSettings(const UInt8* data, int dataLength, const UInt8* request, int requestLength, UInt8* reply);
    void miliSleep(unsigned long ignored);  // of the link's interface; nothing calls it (see sleep())
    // While set (from < to), the data block of SetSettings tells mDataProgress
    // of its bytes as the printer takes them, with the bar's value for them
    // from `from` toward `to`.
    void SetProgressRange(SInt16 from, SInt16 to);

    // Stored by the window; the link reads nothing of it: progress reaches
    // the window through the update's observer alone (mDataProgress).
    CProgressBarWindow* mProgressBarWindow;  // not owned
    // While the range is set: the bytes of the data block taken so far, and
    // the bar's value for them.
    void (*mDataProgress)(void* refCon, UInt32 sent, UInt32 total, SInt16 value);
    void* mDataProgressRefCon;
    CFStringRef mManufacturer;
    CFStringRef mModel;
    CFStringRef mSerialNumber;
    SInt32 mLastResult;
    IOReturn mLastIOReturn;
    // A reply that ended short in the last exchange: the bytes it brought of
    // those due (both 0 when no read ended short).
    unsigned long mReplyReceived;
    unsigned long mReplyDue;
    bool mAccessRefused;   // what the last open met (USBIOContext::accessRefused)
    char mOtherModel[32];  // what the last open met (USBIOContext::otherModel)
    SInt16 mProgressFrom;
    SInt16 mProgressTo;

    // From the first successful TestComm on, every exchange reaches only that
    // printer: the same serial number where it has one (and the same place
    // too when another printer on the bus told that serial number), else the
    // same place on the bus. SetDeviceInf starts over.
    bool mBound;
    // Without a serial number: bound by place. With a shared one: the place
    // must match as well.
    UsbPrinterIdentity mBoundPrinter;
    // The printer the last open reached before that, until TestComm binds it.
    UsbPrinterIdentity mPendingPrinter;

    // A transaction: from BeginTransaction the next exchange's open is kept
    // (interface claimed), every exchange after it goes over that connection
    // with no walk of the bus, and EndTransaction closes it, once.
    void BeginTransaction();
    void EndTransaction();
    bool mInTransaction;
    USBIOContext mHeld;  // intf null: nothing open yet
};

// One task of several exchanges (an update) as one transaction: the printer
// is held from its first exchange until the task ends, however it ends.
class CUsbTransaction {
public:
    explicit CUsbTransaction(CUsb* usb) : mUsb(usb) {
        if (mUsb) mUsb->BeginTransaction();
    }
    ~CUsbTransaction() {
        if (mUsb) mUsb->EndTransaction();
    }
    CUsbTransaction(const CUsbTransaction&) = delete;
    CUsbTransaction& operator=(const CUsbTransaction&) = delete;

private:
    CUsb* mUsb;
};
