// The command line: --help, --version, --list [--json], --update, --verbose and --record, and the
// checks made before any window (a display, the interface file and string
// tables), so that a run that cannot show its window says why in one line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/trace/terminal_text.h"
#include "src/CModelCatalogue.h"
#include "src/CUsb.h"

class CCommandLine {
public:
    // kExitOutputLost: standard output or error was closed under a run that
    // went on to its end (a reader gone, a terminal closed); what it printed
    // is not all there.
    enum { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2, kExitOutputLost = 3 };

    CCommandLine(int argc, char** argv);

    // Does what the arguments ask for before the window. True when the run
    // ends here with *status; false when the selection dialog is to run, the
    // arguments left (Qt's own options) handed to the toolkit.
    bool Run(int* status);

    bool mHelp;
    bool mVersion;
    bool mList;
    bool mUpdate;
    bool mYes;
    bool mJson;
    bool mVerbose;
    std::string mSerial;             // --serial: only this printer (empty: not given)
    std::string mPlace;              // --at
    std::string mDataFolder;         // --data-folder
    std::string mReplay;             // --replay: a recording for lmup-sim to play (empty: none)
    std::string mRecord;             // --record: the recording's file (empty: none)
    std::string mUsageError;         // empty: the arguments are understood
    std::vector<std::string> mRest;  // what is not ours, for the toolkit; [0] is the program

private:
    // Opens the recording (a usage error when it cannot be written) and
    // installs it on the bus installed now; true when the run may go on.
    bool StartRecording(int* status);
    void Record();

    std::string mProgram;
};

// The printers of the walk, each asked for its status and stored version and
// nothing else; one line each to `out` (text or JSON), and why none was found
// to `err`. The exit status: 0 when at least one printer was read, else 1.
int ListPrinters(bool json, std::string* out, std::string* err);
// The same, each printer's piece of the output handed to `write` as soon as
// that printer has been read.
int ListPrinters(bool json, const std::function<void(const std::string&)>& write, std::string* err);

// The text --help prints.
std::string UsageText(const std::string& program);

// ---- What --list and --update share ----

// What one printer said to the status request and the version query.
struct Finding {
    std::string model;  // empty: none found
    bool hasModel = false;
    std::string serial;
    bool hasSerial = false;
    std::string place;
    std::string status;  // "update needed", "up to date", or why it was not read
    std::string detail;  // the text line's explanation of a failure
    std::string stored, target, modelCode;
    bool read = false;
    int code = 0;  // the number an alert would show
};

// Asks one printer of the walk; with `link`, over that link, which stays
// bound to the printer, and the check into `checked`.
Finding Examine(const UsbFoundPrinter& found, CUsb* link = nullptr, CPrinterCheck* checked = nullptr);
std::string IdentityText(const Finding& f);  // "LM-3100  serial KS0000001  at 1-2"
std::string TextLine(const Finding& f);      // --list's line, with its newline
std::string JsonFields(const Finding& f);    // --list's object without its braces
std::string VersionText(const char* bytes, size_t length);
std::string Utf8(CFStringRef s);  // unpaired surrogates kept, shown as \uXXXX by Printable and JsonString
// --serial's text read as --list prints one (\\, \xNN, \uXXXX), to compare with Utf8()'s.
std::string TypedText(const std::string& typed);
