// What --list and --update share: the check of one printer of the walk, and
// its line and JSON fields.
#include "src/CPrinterFinding.h"

#include "platform/trace/terminal_text.h"
#include "src/CDeviceText.h"
#include "src/CFailureText.h"

// Sorts one found printer into a status, then turns that finding into text or JSON. The tests run
// from cheap to costly: refused access and an unknown model return before the link is bound or
// `checked` is written, so a caller may use either only once `read` is true. The status strings
// are also compared by the functions that build the output, so a reworded one must change there
// too.
Finding Examine(const UsbFoundPrinter& found, CUsb* link, CPrinterCheck* checked) {
    Finding f;
    f.place = PlaceText(found.identity);
    if (found.accessRefused) {
        f.status = "access refused";
        f.detail = AccessRefusedDetail();
        return f;
    }
    f.hasModel = found.model != nullptr;
    f.model = Utf8(found.model);
    f.hasSerial = found.identity.serialNumber && CFStringGetLength(found.identity.serialNumber) > 0;
    f.serial = Utf8(found.identity.serialNumber);

    const CModelRow* row = f.hasModel ? ModelRowByName(f.model.c_str()) : nullptr;
    if (!row) {
        f.status = "model not served";
        f.detail = NotServedDetail();
        return f;
    }

    // Used only when the caller passes no link; it then ends with this call, while a passed link
    // stays bound for the update that follows.
    CUsb own;
    CUsb& usb = link ? *link : own;
    CFStringRef model =
        CFStringCreateWithCString(kCFAllocatorDefault, row->modelName, kCFStringEncodingMacRoman);
    usb.SetDeviceInf(CFSTR("Kestrova"), model, CFSTR(""));
    CFRelease(model);
    usb.BindTo(f.hasSerial ? found.identity.serialNumber : nullptr,
               found.identity.placeKnown ? &found.identity.place : nullptr);

    const CPrinterCheck check = CheckPrinterVersion(&usb, row);
    if (checked) *checked = check;
    if (check.failedStep == kCheckModelCode) {
        f.modelCode = VersionText(reinterpret_cast<const char*>(check.modelCode), 2);
        f.status = "other model code";
        f.detail = OtherModelCodeDetail(f.modelCode, VersionText(row->modelCode, 2));
        return f;
    }
    if (check.failedStep != kCheckPassed) {
        // Kept for refused access as well, though JsonFields writes it only for "no answer".
        f.code = int(usb.mLastIOReturn);
        if (usb.mAccessRefused) {
            f.status = "access refused";
            f.detail = AccessRefusedDetail();
        } else {
            f.status = "no answer";
            f.detail = NoAnswerDetail(check.failedStep, usb);
        }
        return f;
    }
    f.read = true;
    // The reply's first byte is skipped: bytes 1 to 6 of the 8 hold the version.
    f.stored = VersionText(check.printerVersion + 1, 6);
    f.target = check.target;
    f.status = check.updateNeeded ? "update needed" : "up to date";
    return f;
}

std::string IdentityText(const Finding& f) {
    // Without a model, a refused printer at 1-2 reads "printer  at 1-2", any other "?  at 1-2"; a
    // missing serial is mentioned only beside a known model.
    std::string line =
        f.hasModel ? Printable(f.model) : std::string(f.status == "access refused" ? "printer" : "?");
    line +=
        f.hasSerial ? "  serial " + Printable(f.serial) : std::string(f.hasModel ? "  no serial number" : "");
    return line + "  at " + f.place;
}

std::string TextLine(const Finding& f) {
    std::string line = IdentityText(f) + "  ";
    if (f.read) {
        line += "stored " + f.stored + "  target " + f.target + "  " + f.status;
    } else {
        line += f.detail;
    }
    return line + "\n";
}

std::string JsonFields(const Finding& f) {
    auto orNull = [](bool has, const std::string& s) { return has ? JsonString(s) : std::string("null"); };
    std::string o = "\"model\":" + orNull(f.hasModel, f.model) +
                    ",\"serial\":" + orNull(f.hasSerial, f.serial) + ",\"place\":" + JsonString(f.place) +
                    ",\"status\":" + JsonString(f.status);
    if (f.read) {
        o += ",\"stored\":" + JsonString(f.stored) + ",\"target\":" + JsonString(f.target) +
             ",\"update_needed\":" + (f.status == "update needed" ? "true" : "false");
    } else {
        // JsonResult adds its own "reason" and "code" for a failed update, which only a read
        // printer can have, so the keys never appear twice in one object.
        o += ",\"reason\":" + JsonString(f.detail);
        if (!f.modelCode.empty()) o += ",\"model_code\":" + JsonString(f.modelCode);
        if (f.status == "no answer") o += ",\"code\":" + std::to_string(f.code);
    }
    return o;
}
