// The command line for support and scripts: what is on the bus (--list), the
// program's version and options, and the checks that end a run which could not
// show its window with one line that says why.
#include "src/CCommandLine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/host.h"
#include "platform/resources.h"
#include "platform/strings/strings.h"
#include "platform/toolkit/arguments.h"
#include "platform/trace/recording_backend.h"
#include "platform/trace/traced_backend.h"
#include "platform/trace/transfer_text.h"
#include "src/CModelCatalogue.h"
#include "src/CPaperUpdate.h"
#include "src/CUpdateCommand.h"
#include "src/CUsb.h"

#ifndef LMUP_VERSION
#define LMUP_VERSION "unknown"
#endif

namespace {

const char* const kAccessFix =
    "install the udev rule 70-lmup.rules and plug the printer in again (see lmup(1), UDEV RULE)";

// The control character at `i` of a UTF-8 text: its length in bytes (0 for
// none) and its code point. C0, DEL and C1, and the bidirectional embeddings,
// overrides and isolates (U+202A-U+202E, U+2066-U+2069), with which a device
// text could make a terminal show the rest of a line in another order.
size_t ControlAt(const std::string& text, size_t i, unsigned* codePoint) {
    auto byte = [&](size_t k) {
        return k < text.size() ? unsigned(static_cast<unsigned char>(text[k])) : 0u;
    };
    const unsigned c = byte(i);
    if (c < 0x20 || c == 0x7F) {
        *codePoint = c;
        return 1;
    }
    if (c == 0xC2 && (byte(i + 1) & 0xE0) == 0x80) {
        *codePoint = byte(i + 1);
        return 2;
    }
    if (c == 0xE2 && (byte(i + 1) & 0xC0) == 0x80 && (byte(i + 2) & 0xC0) == 0x80) {
        const unsigned cp = 0x2000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
            *codePoint = cp;
            return 3;
        }
    }
    return 0;
}

}  // namespace

// Device texts go to a terminal: a control character is shown as its UTF-8
// bytes, each \xNN, a backslash doubled; never passed through.
std::string Printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned codePoint = 0;
        const size_t control = ControlAt(text, i, &codePoint);
        if (control == 0) {
            if (text[i] == '\\') out += '\\';
            out += text[i++];
            continue;
        }
        for (const size_t end = i + control; i < end; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(static_cast<unsigned char>(text[i])));
            out += hex;
        }
    }
    return out;
}

// Six version bytes of any value, as the trace shows bytes: printable ASCII
// as it is, a backslash doubled, any other byte \xNN.
std::string VersionText(const char* bytes, size_t length) {
    return lmup::trace::escapedBytes(reinterpret_cast<const uint8_t*>(bytes), length);
}

// The same control characters as \uXXXX, so that a script that shows a
// field is as safe as the text line.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned codePoint = 0;
        const size_t control = ControlAt(text, i, &codePoint);
        if (control != 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", codePoint);
            out += hex;
            i += control;
            continue;
        }
        if (text[i] == '"' || text[i] == '\\') out += '\\';
        out += text[i++];
    }
    return out + "\"";
}

std::string Utf8(CFStringRef s) {
    if (!s) return {};
    const char* text = lmStringUtf8(s);
    return text ? std::string(text) : std::string();
}

Finding Examine(const UsbFoundPrinter& found, CUsb* link, CPrinterCheck* checked) {
    Finding f;
    f.place = PlaceText(found.identity);
    if (found.accessRefused) {
        f.status = "access refused";
        f.detail = std::string("access refused: ") + kAccessFix;
        return f;
    }
    f.hasModel = found.model != nullptr;
    f.model = Utf8(found.model);
    f.hasSerial = found.identity.serialNumber && CFStringGetLength(found.identity.serialNumber) > 0;
    f.serial = Utf8(found.identity.serialNumber);

    const CModelRow* row = f.hasModel ? ModelRowByName(f.model.c_str()) : nullptr;
    if (!row) {
        f.status = "model not served";
        f.detail = "not a model this program updates: not read";
        return f;
    }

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
        f.detail = "model code " + f.modelCode + " in its status, not " + VersionText(row->modelCode, 2) +
                   ": not read";
        return f;
    }
    if (check.failedStep != kCheckPassed) {
        const char* step = check.failedStep == kCheckStatus ? "status request" : "version query";
        f.code = int(usb.mLastIOReturn);
        if (usb.mAccessRefused) {
            f.status = "access refused";
            f.detail = std::string("access refused: ") + kAccessFix;
        } else {
            f.status = "no answer";
            f.detail = std::string("no answer to the ") + step + " (" + std::to_string(f.code) + ")";
        }
        return f;
    }
    f.read = true;
    f.stored = VersionText(check.printerVersion + 1, 6);
    f.target = check.target;
    f.status = check.updateNeeded ? "update needed" : "up to date";
    return f;
}

std::string IdentityText(const Finding& f) {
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
        o += ",\"reason\":" + JsonString(f.detail);
        if (!f.modelCode.empty()) o += ",\"model_code\":" + JsonString(f.modelCode);
        if (f.status == "no answer") o += ",\"code\":" + std::to_string(f.code);
    }
    return o;
}

namespace {

std::string JsonObject(const Finding& f) { return "{" + JsonFields(f) + "}"; }

void Print(FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

bool EnvironmentAsksForTrace() {
    const char* debug = std::getenv("LMUP_DEBUG");
    return debug && std::strcmp(debug, "1") == 0;
}

}  // namespace

std::string UsageText(const std::string& program) {
    return "Usage: " + program + " [--record FILE] [Qt options]\n" + "       " + program +
           " --list [--json] [--verbose] [--record FILE]\n" + "       " + program +
           " --update [--serial SERIAL | --at PLACE] [--data-folder DIR] [--yes]\n"
           "              [--json] [--verbose] [--record FILE]\n"
           "       " +
           program +
           " --help | --version\n"
           "\n"
           "Brings the paper data of Kestrova LM printers up to date over USB.\n"
           "Without options: the model selection dialog, then the update window.\n"
           "\n"
           "  --list      open no window: one line per LM printer on the USB bus, with its\n"
           "              model, serial number, place, stored and target versions and\n"
           "              whether it needs the update, or why it could not be read\n"
           "  --update    open no window: update every LM printer on the USB bus that\n"
           "              needs it, as the window does; first the plan, one line per\n"
           "              printer, then one question (only on a terminal), then a\n"
           "              result line per printer\n"
           "  --serial SERIAL, --at PLACE\n"
           "              with --update: only that printer (serial number or place as\n"
           "              --list shows them)\n"
           "  --data-folder DIR\n"
           "              with --update: look for the data files in DIR alone\n"
           "  --yes       with --update: ask nothing; needed without a terminal\n"
           "  --json      with --list or --update: the same as JSON, for scripts\n"
           "  --verbose   every USB transfer to standard error, decoded (also LMUP_DEBUG=1)\n"
           "  --record FILE\n"
           "              every exchange with the USB devices written to FILE as it\n"
           "              happens (JSON Lines, see lmup(1)), for support or to replay\n"
           "              without the printer; it holds the printers' serial numbers,\n"
           "              never the paper data (only its length and SHA-256)\n"
           "  --help      this text\n"
           "  --version   the program's version\n"
           "\n"
           "Exit status: 0 success (--list: a printer was read; --update: every printer\n"
           "taken is up to date), 1 failure (--list: no printer read; --update: one\n"
           "failed or was not confirmed, or none was found; no display; resources\n"
           "missing), 2 usage error (--update: also the plan not confirmed).\n"
           "See lmup(1).\n" +
           (lmup::host::busNeedsWindow()
                ? "\n" + program +
                      ": --list and --update refuse here (exit status 1): this program's printer\n"
                      "lives in its panel, which needs the window. Use lmup for them.\n"
                      "\n"
                      "  --replay FILE\n"
                      "              play the printers of a recording (lmup --record FILE) on the\n"
                      "              virtual bus in place of the virtual printer: each request is\n"
                      "              answered as recorded; one the recording does not hold there\n"
                      "              is said on standard error, and the printer then behaves as\n"
                      "              unplugged. A file that is no recording: exit status 1.\n"
                : std::string());
}

// The options Qt's application object takes itself, in either dash form.
static bool IsQtOption(const std::string& name) {
    static const char* const kQtOptions[] = {"platform",
                                             "platformpluginpath",
                                             "platformtheme",
                                             "plugin",
                                             "qwindowgeometry",
                                             "qwindowicon",
                                             "qwindowtitle",
                                             "reverse",
                                             "session",
                                             "display",
                                             "geometry",
                                             "style",
                                             "stylesheet",
                                             "widgetcount",
                                             "nograb",
                                             "dograb",
                                             "sync",
                                             "name",
                                             "title",
                                             "visual",
                                             "qmljsdebugger"};
    return std::find(std::begin(kQtOptions), std::end(kQtOptions), name) != std::end(kQtOptions);
}

CCommandLine::CCommandLine(int argc, char** argv)
    : mHelp(false),
      mVersion(false),
      mList(false),
      mUpdate(false),
      mYes(false),
      mJson(false),
      mVerbose(false) {
    mProgram = argc > 0 && argv && argv[0] ? argv[0] : "lmup";
    if (auto slash = mProgram.rfind('/'); slash != std::string::npos) mProgram = mProgram.substr(slash + 1);
    if (argc > 0 && argv && argv[0]) mRest.emplace_back(argv[0]);
    std::vector<std::string> unknown;
    std::string missing;
    // "--serial X" or "--serial=X".
    auto value = [&](const std::string& a, const char* name, int* i, std::string* into) {
        const std::string n = name;
        if (a == n) {
            if (*i + 1 < argc && argv[*i + 1]) {
                *into = argv[++*i];
            } else if (missing.empty()) {
                missing = n + " needs a value";
            }
            if (into->empty() && missing.empty()) missing = n + " needs a value";
            return true;
        }
        if (a.compare(0, n.size() + 1, n + "=") != 0) return false;
        *into = a.substr(n.size() + 1);
        if (into->empty() && missing.empty()) missing = n + " needs a value";
        return true;
    };
    bool choice = false;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const std::string a = argv[i];
        if (value(a, "--serial", &i, &mSerial) || value(a, "--at", &i, &mPlace) ||
            value(a, "--data-folder", &i, &mDataFolder)) {
            choice = true;
        } else if (value(a, "--replay", &i, &mReplay)) {
            // Played by the host, once Run() has read it.
        } else if (value(a, "--record", &i, &mRecord)) {
        } else if (a == "--update") {
            mUpdate = true;
        } else if (a == "--yes") {
            mYes = true;
            choice = true;
        } else if (a == "--help") {
            mHelp = true;
        } else if (a == "--version") {
            mVersion = true;
        } else if (a == "--list") {
            mList = true;
        } else if (a == "--json") {
            mJson = true;
        } else if (a == "--verbose") {
            mVerbose = true;
        } else {
            unknown.push_back(a);
            mRest.push_back(a);
        }
    }
    // Without a window Qt takes nothing, so whatever is not ours is an error;
    // with one, a long option that is neither ours nor Qt's is one all the
    // same, found before the display is looked for.
    const auto notQts = std::find_if(unknown.begin(), unknown.end(), [](const std::string& u) {
        return u.compare(0, 2, "--") == 0 && !IsQtOption(u.substr(2, u.find('=') - 2));
    });
    if ((mHelp || mVersion || mList || mUpdate) && !unknown.empty()) {
        mUsageError = "unknown option: " + unknown.front();
    } else if (notQts != unknown.end()) {
        mUsageError = "unknown option: " + *notQts;
    } else if (!missing.empty()) {
        mUsageError = missing;
    } else if (mList && mUpdate) {
        mUsageError = "--list and --update do not go together";
    } else if (mJson && !mList && !mUpdate) {
        mUsageError = "--json needs --list";  // or --update; the text scripts already know
    } else if (choice && !mUpdate) {
        mUsageError = "--serial, --at, --data-folder and --yes need --update";
    } else if (!mSerial.empty() && !mPlace.empty()) {
        mUsageError = "--serial and --at do not go together";
    }
}

bool CCommandLine::Run(int* status) {
    auto usage = [&](const std::string& what) {
        Print(stderr, mProgram + ": " + what + "\nTry '" + mProgram + " --help'.\n");
        *status = kExitUsage;
        return true;
    };
    if (!mUsageError.empty()) return usage(mUsageError);
    if (mHelp) {
        Print(stdout, UsageText(mProgram));
        *status = kExitSuccess;
        return true;
    }
    if (mVersion) {
        Print(stdout, mProgram + " " LMUP_VERSION "\n");
        *status = kExitSuccess;
        return true;
    }
    const bool trace = mVerbose || EnvironmentAsksForTrace();
    if (mList || mUpdate) {
        if (!lmup::host::startWithoutWindow()) {
            Print(stderr, mProgram + ": " + (mList ? "--list" : "--update") +
                              " needs a USB bus without a window; this program's is in its panel\n");
            *status = kExitFailure;
            return true;
        }
        if (!mRecord.empty() && !StartRecording(status)) return true;
        Record();
        if (trace) lmup::trace::traceToStandardError();
    }
    if (!mReplay.empty()) {
        if (!lmup::host::busNeedsWindow())
            return usage("--replay needs lmup-sim: it plays a recording on the virtual bus");
        std::string error;
        if (!lmup::host::replayRecording(mReplay, error)) {
            Print(stderr, mProgram + ": " + error + "\n");
            *status = kExitFailure;
            return true;
        }
    }
    if (mUpdate) {
        // The failures' texts in English, as the command line's other texts.
        lmup::strings::setUserLanguages({"en"});
        CUpdateRequest request;
        request.serial = mSerial;
        request.place = mPlace;
        request.dataFolder = mDataFolder;
        request.yes = mYes;
        request.json = mJson;
        request.program = mProgram;
        *status = UpdatePrinters(
            request, {stdin, stdout, stderr, isatty(STDIN_FILENO) == 1, isatty(STDERR_FILENO) == 1});
        return true;
    }
    if (mList) {
        std::string err;
        *status = ListPrinters(
            mJson,
            [](const std::string& piece) {
                Print(stdout, piece);
                std::fflush(stdout);
            },
            &err);
        if (!err.empty()) Print(stderr, mProgram + ": " + err);
        return true;
    }

    // Before the window touches any device.
    if (!mRecord.empty() && !StartRecording(status)) return true;
    std::vector<char*> rest;
    for (std::string& a : mRest) rest.push_back(a.data());
    rest.push_back(nullptr);
    if (!rest.empty() && rest.front())
        lmup::toolkit::SetApplicationArguments(int(rest.size() - 1), rest.data());
    if (!lmup::toolkit::DisplayAvailable()) {
        Print(stderr, mProgram + ": no display: set DISPLAY or WAYLAND_DISPLAY, or use --list\n");
        *status = kExitFailure;
        return true;
    }
    std::vector<std::string> missing = lmup::resources::missingFiles();
    if (!missing.empty()) {
        Print(stderr, mProgram + ": interface file or string tables missing in " + lmup::resources::root() +
                          " (" + missing.front() + (missing.size() > 1 ? ", ..." : "") + ")\n");
        *status = kExitFailure;
        return true;
    }
    std::vector<std::string> left = lmup::toolkit::UnusedApplicationArguments();
    if (!left.empty()) return usage("unknown option: " + left.front());
    // The application object has installed the executable's bus by now.
    Record();
    if (trace) lmup::trace::traceToStandardError();
    return false;
}

bool CCommandLine::StartRecording(int* status) {
    std::string why;
    if (lmup::trace::openRecording(mRecord, mProgram, &why)) return true;
    Print(stderr, mProgram + ": " + why + "\nTry '" + mProgram + " --help'.\n");
    *status = kExitUsage;
    return false;
}

// The recording sees the bus beneath the trace, so that both may be on at once
// and the trace's own writing is not in the recording's times.
void CCommandLine::Record() {
    if (mRecord.empty()) return;
    lmup::trace::RecordingBackend::Identity identity;
    identity.lmupVersion = LMUP_VERSION;
    // The one bus that lives in a window is the virtual one (lmup-sim's).
    identity.libusb = !lmup::host::busNeedsWindow();
    lmup::trace::recordRun(identity);
}

int ListPrinters(bool json, std::string* out, std::string* err) {
    return ListPrinters(
        json, [out](const std::string& piece) { *out += piece; }, err);
}

// Each printer's line (or array element) goes out once it has been read, a
// second apart on a crowded bus; the JSON stays one document, its brackets
// written around the elements as they come.
int ListPrinters(bool json, const std::function<void(const std::string&)>& write, std::string* err) {
    std::vector<UsbFoundPrinter> printers;
    int walk = UsbListPrinters(CFSTR("Kestrova"), &printers);
    const size_t found = printers.size();
    bool anyRead = false;
    bool first = true;
    for (const UsbFoundPrinter& p : printers) {
        Finding f = Examine(p);
        anyRead = anyRead || f.read;
        if (json) {
            write((first ? "[\n  " : ",\n  ") + JsonObject(f));
        } else {
            write(TextLine(f));
        }
        first = false;
    }
    ReleaseFoundPrinters(&printers);
    if (json) write(first ? "[]\n" : "\n]\n");
    if (walk != kUsbSuccess) *err += "the USB bus could not be walked\n";
    if (found == 0 && walk == kUsbSuccess) *err += "no Kestrova LM printer found on the USB bus\n";
    return anyRead ? CCommandLine::kExitSuccess : CCommandLine::kExitFailure;
}
