// Fuzzes the version decision alone: the status and version replies through
// CheckPrinterVersion (the check the window and the command line both decide
// by), with no window. The input is read as fuzz_version_decision reads it
// (model, model code, status bytes, stored version, reply frame, how each
// reply comes), so the two share a corpus; the step that ended the check, its
// result, the version kept, the target and the decision are checked against
// the catalogue's rules. Millions of inputs in minutes, where the window's
// target, which lays out the real window and alert for each, runs hundreds a
// second and is kept for the texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CModelCatalogue.h"
#include "src/CUsb.h"

using namespace lmup::sim;

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// One bus, printer and link per model, made once: the link finds its printer
// by the model's name on every exchange, as the program's does, on a bus of
// its own so that the walk is short.
struct Fixture {
    lmup::ticks::TestClock clock;  // pacing waits take no time
    Bus buses[8];
    std::shared_ptr<VirtualPrinter> printers[8];
    CUsb usb[8];

    Fixture() {
        for (int i = 0; i < 8; ++i) {
            buses[i].log().setEnabled(false);
            printers[i] = buses[i].plug(makePrinter(lmup::sim::Model(i)));
            CFStringRef model = CFStringCreateWithCString(
                kCFAllocatorDefault, ModelRowByIndex(i + 1)->modelName, kCFStringEncodingMacRoman);
            usb[i].SetDeviceInf(CFSTR("Kestrova"), model, CFSTR(""));
            CFRelease(model);
        }
    }
};

enum class ReplyFault { kNone, kDrop, kShort, kSplit, kLate };

struct Reply {
    ReplyFault fault = ReplyFault::kNone;
    uint32_t amount = 0;
};

Reply ConsumeReply(FuzzedDataProvider& in) {
    Reply r;
    r.fault = ReplyFault(in.ConsumeIntegralInRange(0, 4));
    r.amount = in.ConsumeIntegralInRange<uint32_t>(0, 40);
    return r;
}

void Arm(FaultPlan& f, const Reply& r, uint32_t step) {
    switch (r.fault) {
        case ReplyFault::kNone:
            break;
        case ReplyFault::kDrop:
            f.dropReply(When::at(step));
            break;
        case ReplyFault::kShort:
            f.shortReply(r.amount, When::at(step));
            break;
        case ReplyFault::kSplit:
            f.splitReply(r.amount, When::at(step));
            break;
        case ReplyFault::kLate:
            f.delayReply(r.amount, When::at(step));
            break;
    }
}

// Whether a reply of `length` bytes comes whole within the read budget of
// 1000: ten read attempts.
bool Arrives(const Reply& r, uint32_t length) {
    switch (r.fault) {
        case ReplyFault::kNone:
            return true;
        case ReplyFault::kDrop:
            return false;
        case ReplyFault::kShort:
            return r.amount >= length;
        case ReplyFault::kSplit: {
            const uint32_t reads = r.amount < 1 ? 1 : r.amount > length ? length : r.amount;
            return reads <= 10;
        }
        case ReplyFault::kLate:
            return r.amount + 1 <= 10;
    }
    return false;
}

// The targets, written out apart from the catalogue.
std::string Target(int index, const char* stored) {
    const bool v2 = stored[0] == 'V' && stored[1] == '2';
    switch (index) {
        case 3:
            return v2 ? "V2.200" : "V1.500";
        case 4:
            return v2 ? "V2.300" : "V1.300";
        case 6:
        case 7:
        case 8:
            return "V1.200";
        default:
            return "V1.500";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;  // for the run, as the program's link
    FuzzedDataProvider in(data, size);
    const int index = in.ConsumeIntegralInRange(1, 8);
    lmup::usb::setBackend(&fixture->buses[index - 1]);
    VirtualPrinter& printer = *fixture->printers[index - 1];
    printer.faults().clear();
    printer.clearHistory();
    const CModelRow* row = ModelRowByIndex(index);
    UInt8 code[2] = {UInt8(row->modelCode[0]), UInt8(row->modelCode[1])};
    if (in.ConsumeBool()) {
        code[0] = in.ConsumeIntegral<UInt8>();
        code[1] = in.ConsumeIntegral<UInt8>();
    }
    printer.setModelCode(code[0], code[1]);
    std::array<uint8_t, kStatusReplyLength> fill{};
    std::vector<uint8_t> fillBytes = in.ConsumeBytes<uint8_t>(fill.size());
    std::copy(fillBytes.begin(), fillBytes.end(), fill.begin());
    printer.setStatusFill(fill);
    char stored[6] = {};
    std::vector<uint8_t> version = in.ConsumeBytes<uint8_t>(6);
    if (!version.empty()) std::memcpy(stored, version.data(), version.size());
    printer.setVersion(std::string_view(stored, 6));
    printer.setVersionReplyFrame(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
    const Reply status = ConsumeReply(in), query = ConsumeReply(in);
    Arm(printer.faults(), status, 1);
    Arm(printer.faults(), query, 2);

    const CPrinterCheck check = CheckPrinterVersion(&fixture->usb[index - 1], row);

    const bool codeMatches = code[0] == UInt8(row->modelCode[0]) && code[1] == UInt8(row->modelCode[1]);
    if (!Arrives(status, kStatusReplyLength)) {
        Check(check.failedStep == kCheckStatus && check.result == kUsbErrRead);
    } else if (!codeMatches) {
        Check(check.failedStep == kCheckModelCode && check.result == kUsbSuccess);
        Check(check.modelCode[0] == code[0] && check.modelCode[1] == code[1]);
    } else if (!Arrives(query, kVersionReplyLength)) {
        Check(check.failedStep == kCheckVersion && check.result == kUsbErrRead);
    } else {
        Check(check.failedStep == kCheckPassed && check.result == kUsbSuccess);
        Check(std::memcmp(check.printerVersion + 1, stored, 6) == 0);
        Check(check.printerVersion[7] == '\0');
        const std::string target = Target(index, stored);
        Check(check.target && target == check.target);
        Check(check.dataFile != nullptr);
        Check(check.updateNeeded == (std::memcmp(stored, target.data(), 6) < 0));
    }
    // Nothing is decided on a check that did not run to its end.
    if (check.failedStep != kCheckPassed) Check(!check.updateNeeded && !check.target);
    return 0;
}
