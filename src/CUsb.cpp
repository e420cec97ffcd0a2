// The USB printer link's class: which printer each exchange reaches (the
// binding), the exchanges themselves and the transaction that holds the
// printer across several. Finding the printer is in CUsbDiscovery.cpp, one
// interface's descriptors and transfers in CUsbInterface.cpp.
//
// Worst-case durations follow from the transfer limits of the USB services
// (control request 1 s, bulk read attempt 0.5 s, a bulk write 5 s of the
// printer taking nothing, "5 s idle" below; a pipe-status query is a control
// request) and the pacing wait (at most one tick, 1/60 s). They are written
// next to each operation, here and in those two files. A printer that keeps
// taking bytes, however slowly, keeps a write going: that is the printer
// working, not stuck.
#include "src/CUsb.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "src/CUsbInternal.h"

using namespace lmup::link;

namespace {

const UInt8 kProbe[] = {0x00};
const UInt8 kStatusRequest[] = {0x1B, 0x69, 0x53};  // ESC i S
constexpr int kStatusReplyLength = 32;
constexpr int kStatusReadBudget = 1000;
constexpr int kSettingsReplyLength = 32;
constexpr int kSettingsReadBudget = 4000;

// What a failed exchange leaves for its caller to read.
void RecordFailure(CUsb& usb, int result, const USBIOContext& ctx) {
    usb.mLastResult = result;
    usb.mLastIOReturn = ctx.ioReturn;
}

// Reads the reply; one that ended short is kept apart from no reply at all.
int ReadReply(CUsb& usb, USBIOContext* ctx, UInt8* reply, unsigned long due, unsigned long readBudget) {
    unsigned long length = due;
    const int result = UsbRead(ctx, reply, &length, readBudget);
    const bool shortReply = result != kUsbSuccess && ctx->ioReturn == kIOReturnSuccess && length > 0;
    usb.mReplyReceived = shortReply ? length : 0;
    usb.mReplyDue = shortReply ? due : 0;
    return result;
}

}  // namespace

CUsb::CUsb()
    : mProgressBarWindow(nullptr),
      mDataProgress(nullptr),
      mDataProgressRefCon(nullptr),
      mManufacturer(nullptr),
      mModel(nullptr),
      mSerialNumber(nullptr),
      mLastResult(kUsbSuccess),
      mLastIOReturn(kIOReturnSuccess),
      mReplyReceived(0),
      mReplyDue(0),
      mAccessRefused(false),
      mOtherModel{},
      mProgressFrom(0),
      mProgressTo(0),
      mBound(false),
      mInTransaction(false),
      mHeld{} {}

void CUsb::SetProgressRange(SInt16 from, SInt16 to) {
    mProgressFrom = from;
    mProgressTo = to;
}

CUsb::~CUsb() {
    EndTransaction();
    ReleaseIfSet(mManufacturer);
    ReleaseIfSet(mModel);
    ReleaseIfSet(mSerialNumber);
}

void CUsb::BeginTransaction() {
    EndTransaction();
    mHeld = USBIOContext{};
    mInTransaction = true;
}

void CUsb::EndTransaction() {
    if (!mInTransaction) return;
    mInTransaction = false;
    close(&mHeld);  // given back once, however the task ended
}

// The binding: which printer each exchange reaches.
namespace {

// No printer is at this place: the bound identity when a printer without a
// serial number gave no place either, so that nothing matches it.
constexpr UsbPlace kNowhere = {0, 0xFF, {}};

// Opens the expected printer; what the open met stays on the link. Once
// connected, only the window's printer is accepted.
int OpenExpected(CUsb& usb, USBIOContext& ctx) {
    CFStringRef serial = usb.mSerialNumber;
    UsbOpenWhere where;
    if (usb.mBound) {
        const UsbPrinterIdentity& bound = usb.mBoundPrinter;
        if (bound.serialNumber) {
            serial = bound.serialNumber;
            if (bound.serialShared) {
                where.place = bound.placeKnown ? &bound.place : &kNowhere;
                where.placeWithoutSerial = false;
            }
        } else {
            where.place = bound.placeKnown ? &bound.place : &kNowhere;
        }
    } else {
        where.checkSharedSerial = true;  // the printer about to be bound
    }
    int result = UsbOpen(&ctx, usb.mManufacturer, usb.mModel, serial, where);
    usb.mAccessRefused = ctx.accessRefused;
    std::memcpy(usb.mOtherModel, ctx.otherModel, sizeof usb.mOtherModel);
    // Nothing found because a printer refused this user: that is what failed.
    if (result == kUsbErrNotFound && ctx.accessRefused) ctx.ioReturn = kIOReturnNotPrivileged;
    if (result != kUsbSuccess) return result;
    if (!usb.mBound) usb.mPendingPrinter = std::move(ctx.foundPrinter);
    ReleaseFoundIdentity(&ctx);
    return result;
}

// The exchange's connection: inside a transaction the one it holds (opened by
// its first exchange), else a fresh open. Either way the printer is sent
// ESC @ first, as the open's last step does.
int Connect(CUsb& usb, USBIOContext& local, USBIOContext*& ctx) {
    if (usb.mInTransaction && usb.mHeld.intf) {
        ctx = &usb.mHeld;
        UsbWrite(ctx, kInitialize, sizeof kInitialize);  // a refusal shows in the exchange's own first write
        return kUsbSuccess;
    }
    ctx = usb.mInTransaction ? &usb.mHeld : &local;
    return OpenExpected(usb, *ctx);
}

// The end of one exchange: a transaction's connection stays open.
void Disconnect(CUsb& usb, USBIOContext* ctx) {
    if (ctx != &usb.mHeld) close(ctx);
}

// The printer that answered the connection probe becomes the link's.
void Bind(CUsb& usb) {
    if (usb.mBound) return;
    usb.mBound = true;
    UsbPrinterIdentity& pending = usb.mPendingPrinter;
    UsbPrinterIdentity& bound = usb.mBoundPrinter;
    if (pending.serialNumber && CFStringGetLength(pending.serialNumber) > 0) {
        bound.serialNumber = pending.serialNumber;
        bound.serialShared = pending.serialShared;
    } else if (pending.serialNumber) {
        CFRelease(pending.serialNumber);
    }
    pending.serialNumber = nullptr;
    bound.place = pending.place;
    bound.placeKnown = pending.placeKnown;
}

}  // namespace

void CUsb::SetDeviceInf(CFStringRef manufacturer, CFStringRef model, CFStringRef serialNumber) {
    mBound = false;
    mBoundPrinter.Release();
    ReleaseIfSet(mManufacturer);
    ReleaseIfSet(mModel);
    ReleaseIfSet(mSerialNumber);
    if (manufacturer) mManufacturer = CFStringCreateCopy(kCFAllocatorDefault, manufacturer);
    if (model) mModel = CFStringCreateCopy(kCFAllocatorDefault, model);
    if (serialNumber) mSerialNumber = CFStringCreateCopy(kCFAllocatorDefault, serialNumber);
}

void CUsb::BindTo(CFStringRef serialNumber, const UsbPlace* place) {
    mPendingPrinter.Release();
    if (serialNumber) mPendingPrinter.serialNumber = CFStringCreateCopy(kCFAllocatorDefault, serialNumber);
    // A printer known from a walk stays where it was for the task.
    mPendingPrinter.serialShared = place != nullptr;
    mPendingPrinter.place = place ? *place : UsbPlace{};
    mPendingPrinter.placeKnown = place != nullptr;
    mBound = false;
    mBoundPrinter.Release();
    Bind(*this);
}

// The bytes taken so far and the bar's value for them; the window keeps it
// from going back.
static void DataBlockProgress(UInt32 sent, UInt32 total, void* refCon) {
    CUsb* usb = static_cast<CUsb*>(refCon);
    if (total == 0 || !usb->mDataProgress) return;
    const SInt32 span = usb->mProgressTo - usb->mProgressFrom;
    const SInt16 value = SInt16(usb->mProgressFrom + SInt32(UInt64(sent) * UInt64(span) / total));
    usb->mDataProgress(usb->mDataProgressRefCon, sent, total, value);
}

// Worst case: 2 ticks + open + 5 s idle (ESC @) + 5 s idle (probe byte).
int CUsb::TestComm() {
    sleep(100UL);
    USBIOContext local, *ctx = nullptr;
    int result = Connect(*this, local, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
        return result;
    }
    sleep(100UL);
    result = UsbWrite(ctx, kProbe, sizeof kProbe) == kUsbSuccess ? kUsbSuccess : kUsbErrDataWrite;
    Disconnect(*this, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
    } else {
        Bind(*this);
    }
    return result;
}

// Worst case: as GetSettings with a budget of 1000.
int CUsb::GetStatus(UInt8* reply) {
    return GetSettings(kStatusRequest, sizeof kStatusRequest, reply, kStatusReplyLength, kStatusReadBudget);
}

// Worst case: 5 ticks + open + 5 s idle (ESC @) + the command's write + the read
// (readBudget / 100 + 1 attempts of at most 1.5 s and one tick each; the last one's
// bytes count).
int CUsb::GetSettings(const UInt8* command, int commandLength, UInt8* reply, int replyLength,
                      int readBudget) {
    sleep(100UL);
    USBIOContext local, *ctx = nullptr;
    int result = Connect(*this, local, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
        sleep(100UL);
        return result;
    }
    sleep(100UL);
    if (UsbWrite(ctx, command, static_cast<unsigned long>(std::max(commandLength, 0))) != kUsbSuccess) {
        result = kUsbErrRequestWrite;
    } else {
        sleep(100UL);
        result = ReadReply(*this, ctx, reply, static_cast<unsigned long>(std::max(replyLength, 0)),
                           static_cast<unsigned long>(std::max(readBudget, 0)));
    }
    sleep(100UL);
    Disconnect(*this, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
    }
    sleep(100UL);
    return result;
}

// Worst case without a request: 3 ticks + open + 5 s idle (ESC @) + the data's
// write (5 s idle); a request adds its write and a read of up to 40 attempts.
int CUsb::SetSettings(const UInt8* data, int dataLength, const UInt8* request, int requestLength,
                      UInt8* reply) {
    sleep(100UL);
    USBIOContext local, *ctx = nullptr;
    int result = Connect(*this, local, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
        return result;
    }
    sleep(100UL);
    const bool showsProgress = mDataProgress && mProgressFrom < mProgressTo;
    if (showsProgress) SetWritePipeProgressProc(&DataBlockProgress, this);
    result = UsbWrite(ctx, data, static_cast<unsigned long>(std::max(dataLength, 0))) == kUsbSuccess
                 ? kUsbSuccess
                 : kUsbErrDataWrite;
    if (showsProgress) SetWritePipeProgressProc(nullptr, nullptr);
    if (request && result == kUsbSuccess) {
        sleep(100UL);
        if (UsbWrite(ctx, request, static_cast<unsigned long>(std::max(requestLength, 0))) != kUsbSuccess) {
            result = kUsbErrRequestWrite;
        } else {
            sleep(100UL);
            result = ReadReply(*this, ctx, reply, kSettingsReplyLength, kSettingsReadBudget);
        }
    }
    sleep(100UL);
    Disconnect(*this, ctx);
    if (result != kUsbSuccess) {
        RecordFailure(*this, result, *ctx);
    }
    return result;
}

void CUsb::miliSleep(unsigned long ignored) { sleep(ignored); }
