// The command line for support and scripts: the arguments parsed and handed to
// --list and --update, the program's version and options, and the checks that end a
// run which could not show its window with one line that says why.
#include "src/CCommandLine.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/files/files.h"
#include "platform/host.h"
#include "platform/resources.h"
#include "platform/strings/strings.h"
#include "platform/toolkit/arguments.h"
#include "platform/trace/recording_backend.h"
#include "platform/trace/terminal_text.h"
#include "platform/trace/traced_backend.h"
#include "platform/trace/transfer_text.h"
#include "src/CListCommand.h"
#include "src/CModelCatalogue.h"
#include "src/CUpdateCommand.h"
#include "src/CUsb.h"

#ifndef LMUP_VERSION
// Turns the arguments into one of three outcomes: a usage error, a run finished in the terminal,
// or leave to open the window. The constructor only sorts arguments and notes the first error; Run
// then acts on them, returning true with an exit status when the program is done and false when
// the window should follow. Listing passes each printer found through Examine, whose Finding is
// then written as a text line or a JSON object. Text read from devices is escaped on the way out.
#define LMUP_VERSION "unknown"
#endif

namespace {

// Writes by size, so percent signs are not taken as formats and a null byte does not end the text.
void Print(FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

// Only the exact value 1 turns the trace on; 0, an empty value or any other word does not.
bool EnvironmentAsksForTrace() {
    const char* debug = std::getenv("LMUP_DEBUG");
    return debug && std::strcmp(debug, "1") == 0;
}

}  // namespace

std::string UsageText(const std::string& program) {
    // lmup-sim: only what it does; the rest is lmup's.
    if (lmup::host::busNeedsWindow()) {
        return "Usage: " + program + " [--replay FILE] [--record FILE] [--verbose] [Qt options]\n" +
               "       " + program +
               " -h | --help | -V | --version\n"
               "\n"
               "The program on a virtual USB bus, with a virtual printer and the panel that\n"
               "drives it (\"Virtual printer\"): for demos, support and checks without the\n"
               "printer. It opens windows, so it needs a display.\n"
               "\n"
               "  --replay FILE\n"
               "              play the printers of a recording (lmup --record FILE) on the\n"
               "              virtual bus in place of the virtual printer: each request is\n"
               "              answered as recorded; one the recording does not hold there\n"
               "              is said on standard error, and the printer then behaves as\n"
               "              unplugged. A file that is no recording: exit status 1.\n"
               "              A recording of lmup --list or --update is replayed as that\n"
               "              command, without a window: its output and exit status.\n"
               "  --record FILE\n"
               "              every exchange with the virtual bus written to FILE as it\n"
               "              happens (JSON Lines, see lmup(1))\n"
               "  --verbose   every USB transfer to standard error, decoded (also LMUP_DEBUG=1)\n"
               "  -h, --help  this text\n"
               "  -V, --version\n"
               "              the program's version\n"
               "\n"
               "Exit status: 0 success, 1 failure (no display; resources missing; a file\n"
               "that is no recording), 2 usage error.\n"
               "For the printers on the real USB bus, without a window (--list, --update),\n"
               "use lmup. See lmup-sim(1) and lmup(1).\n";
    }
    return "Usage: " + program + " [--record FILE] [Qt options]\n" + "       " + program +
           " --list [--json] [--verbose] [--record FILE]\n" + "       " + program +
           " --update [--serial SERIAL | --at PLACE] [--data-folder DIR] [--yes]\n"
           "              [--json] [--verbose] [--record FILE]\n"
           "       " +
           program +
           " -h | --help | -V | --version\n"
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
           "              --list shows them, escapes such as \\udc00 and \\\\ included)\n"
           "  --data-folder DIR\n"
           "              with --update: look for the data files in DIR alone\n"
           "  -y, --yes   with --update: ask nothing; needed without a terminal\n"
           "  --json      with --list or --update: the same as JSON, for scripts\n"
           "  --verbose   every USB transfer to standard error, decoded (also LMUP_DEBUG=1)\n"
           "  --record FILE\n"
           "              every exchange with the USB devices written to FILE as it\n"
           "              happens (JSON Lines, see lmup(1)), for support or to replay\n"
           "              without the printer; it holds the printers' serial numbers,\n"
           "              never the paper data (only its length and SHA-256)\n"
           "  -h, --help  this text\n"
           "  -V, --version\n"
           "              the program's version\n"
           "\n"
           "Exit status: 0 success (--list: a printer was read; --update: every printer\n"
           "taken is up to date), 1 failure (--list: no printer read; --update: one\n"
           "failed or was not confirmed, or none was found or read, or a stop signal came; no\n"
           "display; resources missing), 2 usage error (--update: also the plan not\n"
           "confirmed), 3 output lost (standard output or error closed under the run,\n"
           "which still ran to its end).\n"
           "No printer found, or none that --serial or --at names: status 1, [] from\n"
           "--json and a line on standard error that starts \"" +
           program +
           ": no \". A printer that\n"
           "failed: status 1 with its line or object in the output (--update: its\n"
           "\"result\" failed, not confirmed or not started; --list: its \"reason\").\n"
           "See lmup(1).\n";
}

// The options Qt's application object takes itself, in either dash form.
static bool IsQtOption(const std::string& name) {
    // Names stand without dashes and without a value; the caller strips both before asking.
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
        } else if (a == "--yes" || a == "-y") {
            mYes = true;
            choice = true;
        } else if (a == "--help" || a == "-h") {
            mHelp = true;
        } else if (a == "--version" || a == "-V") {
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
    // Qt's own single-dash options are words; a dash and one letter is a short
    // option, and none but ours exists.
    const auto notQts = std::find_if(unknown.begin(), unknown.end(), [](const std::string& u) {
        if (u.size() == 2 && u[0] == '-' && u[1] != '-') return true;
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
        mUsageError = "--json needs --list or --update";
    } else if (choice && !mUpdate) {
        mUsageError = "--serial, --at, --data-folder and --yes need --update";
    } else if (!mSerial.empty() && !mPlace.empty()) {
        mUsageError = "--serial and --at do not go together";
    }
}

bool CCommandLine::Run(int* status) {
    // A reader that goes away (a dropped ssh, `| head`) must not end the
    // program in the middle of an update: its writes fail instead, and the
    // run goes on to its end.
    std::signal(SIGPIPE, SIG_IGN);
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
            // The reader's message quotes the file.
            Print(stderr, mProgram + ": " + Printable(error) + "\n");
            *status = kExitFailure;
            return true;
        }
        // A recording of lmup --list or --update is replayed as that command,
        // with no window; this run's --verbose and --record go with it.
        const std::vector<std::string> command = lmup::host::replayedCommand();
        if (!command.empty()) {
            std::vector<std::string> args = {mProgram};
            args.insert(args.end(), command.begin(), command.end());
            if (mVerbose) args.emplace_back("--verbose");
            if (!mRecord.empty()) args.insert(args.end(), {"--record", mRecord});
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            CCommandLine replayed(int(args.size()), argv.data());
            replayed.mReplayed = mReplay;  // which its --record must not be
            return replayed.Run(status);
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
        if (std::fflush(stdout) != 0 || std::ferror(stdout) || std::fflush(stderr) != 0 ||
            std::ferror(stderr))
            *status = kExitOutputLost;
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
        // lmup-sim has no bus without its window to point to.
        Print(stderr, mProgram + ": no display: set DISPLAY or WAYLAND_DISPLAY" +
                          (lmup::host::busNeedsWindow() ? std::string(" (lmup --list works without one)")
                                                        : std::string(", or use --list")) +
                          "\n");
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
    // Every file the run may read: the data file of any model in any folder
    // searched, and the recording replayed.
    std::vector<lmup::trace::ReadByTheRun> read;
    const std::vector<std::string> folders =
        mUpdate && !mDataFolder.empty() ? std::vector<std::string>{mDataFolder} : lmup::files::dataFolders();
    const std::vector<std::string> names = AllDataFileNames();
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            read.push_back({path, "the data file " + path});
        }
    }
    const std::string& replayed = mReplay.empty() ? mReplayed : mReplay;
    if (!replayed.empty()) read.push_back({replayed, "the recording replayed"});
    std::string why;
    if (lmup::trace::openRecording(mRecord, mProgram, &why, read)) {
        // Should a data file be made that file later (moved or linked there),
        // the open refuses it.
        lmup::files::keepFromReading(mRecord);
        return true;
    }
    Print(stderr, mProgram + ": " + Printable(why) + "\nTry '" + mProgram + " --help'.\n");
    *status = kExitUsage;
    return false;
}

// The recording sees the bus beneath the trace, so that both may be on at once
// and the trace's own writing is not in the recording's times.
void CCommandLine::Record() {
    if (mRecord.empty()) return;
    lmup::trace::RecordingBackend::Identity identity;
    identity.lmupVersion = LMUP_VERSION;
    // What ran, so that a replay runs it again: the command's own options,
    // no file name or path (the data folder, the recording).
    identity.mode = mList ? "list" : mUpdate ? "update" : "window";
    if (mList || mUpdate) identity.arguments.push_back(mList ? "--list" : "--update");
    if (mUpdate && mYes) identity.arguments.push_back("--yes");
    if (mJson) identity.arguments.push_back("--json");
    if (!mSerial.empty()) identity.arguments.insert(identity.arguments.end(), {"--serial", mSerial});
    if (!mPlace.empty()) identity.arguments.insert(identity.arguments.end(), {"--at", mPlace});
    // Of any other maker's device the recording keeps only what passes it over.
    identity.manufacturer = "Kestrova";
    lmup::trace::recordRun(identity);
}
