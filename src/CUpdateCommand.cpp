// The update from the command line: the same walk and decision as --list, and
// for each printer taken the window's own update, shown as lines.
#include "src/CUpdateCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/files/files.h"
#include "platform/strings/strings.h"
#include "platform/trace/terminal_text.h"
#include "src/CCommandLine.h"
#include "src/CDeviceText.h"
#include "src/CFailureText.h"
#include "src/CModelCatalogue.h"
#include "src/CPaperUpdate.h"
#include "src/CPrinterFinding.h"
#include "src/CUsb.h"

namespace {

// Shared by the signal handler, the observer and the printer loop. The handler sets it and
// ordinary code reads it at points where stopping or telling of it is possible. This type is one a
// handler may write without a half-written value being seen.
volatile std::sig_atomic_t gStopRequested = 0;

// Only sets the flag, since little else may be done inside a signal handler; the words about
// stopping are printed later by MayStartData or NoticeStop.
void RequestStop(int) { gStopRequested = 1; }

// The stop signals, for as long as printers are being updated: the update
// under way is finished, since a printer cut off in its data is left without
// paper data until it is updated again. A terminal or an ssh session that
// goes away sends SIGHUP, Ctrl+\\ SIGQUIT: the same as Ctrl+C.
class CStopSignals {
public:
    CStopSignals() {
        gStopRequested = 0;
        struct sigaction action {};
        action.sa_handler = &RequestStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &mBefore[i]);
    }
    ~CStopSignals() {
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &mBefore[i], nullptr);
    }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction mBefore[std::size(kSignals)]{};
};

// The search for the data files, for the run of the command.
class CDataFolderChoice {
public:
    // An empty folder leaves the search as it is, and mSet stays false. Otherwise trailing slashes
    // go, but a lone "/" is kept. With the working directory /work, "labels//" becomes
    // "/work/labels".
    explicit CDataFolderChoice(std::string folder) {
        if (folder.empty()) return;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder[0] != '/') {
            char cwd[4096];
            // If the working directory cannot be had, the folder is used as it was given.
            if (::getcwd(cwd, sizeof cwd)) folder = std::string(cwd) + "/" + folder;
        }
        lmup::files::setDataFolders({folder});
        mSet = true;
    }
    ~CDataFolderChoice() {
        // Undone only when this object set the folders, so a run without a chosen folder does not
        // touch the search.
        if (mSet) lmup::files::setDataFolders({});
    }
    CDataFolderChoice(const CDataFolderChoice&) = delete;
    CDataFolderChoice& operator=(const CDataFolderChoice&) = delete;

private:
    bool mSet = false;
};

// "262,217"
std::string Grouped(unsigned long value) {
    std::string digits = std::to_string(value);
    // Goes from the right, so a comma put in never shifts the positions still to come. "1234567"
    // has i = 7 and becomes "1234,567", then i = 4 and becomes "1,234,567"; i = 1 ends the loop.
    for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

// One printer of the walk, what it said, and what became of it.
struct CTaken {
    Finding finding;
    std::unique_ptr<CUsb> usb;  // bound to this printer by the walk's check
    CPrinterCheck check{};
    const CModelRow* row = nullptr;
    std::string fileName;
    SInt32 fileLength = 0;
    std::string fileFailure;  // the FileError alert's text when the file cannot be used
    // Stays false for a printer that could not be read; else the check's own decision.
    bool needed = false;
    // After the run: "updated", "up to date", "not confirmed", "failed",
    // "not started", "not read".
    std::string result;
    std::string reported;  // what the printer reports at the end; empty: nothing
    // Points at a string literal, so it stays valid after the update's result object is gone.
    const char* failureKey = nullptr;
    int failureCode = 0;
    std::string failureMessage, failureReason;
};

// The place stands in for a missing serial, so that two printers of one model can still be told
// apart.
std::string Label(const Finding& f) {
    return Printable(f.model) + (f.hasSerial ? " " + Printable(f.serial) : " at " + f.place);
}

std::string FailureText(const std::string& message, const std::string& reason) {
    return reason.empty() ? message : message + " " + reason;
}

// Flushed at once, so that text on standard output and standard error comes out in the order it
// was written. An empty text writes nothing.
void Put(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The command's view of one update: a progress line on standard error.
class CLineUpdate : public CPaperUpdateObserver {
public:
    CLineUpdate(const CTaken& taken, const CUpdateRequest& request, const CUpdateStreams& streams)
        : mTaken(taken), mRequest(request), mStreams(streams), mLabel(Label(taken.finding)) {}

    void StepStarted(CUpdateStep step) override {
        // Before the data a stop ends the update there (MayStartData).
        if (step >= kStepData) NoticeStop();
        switch (step) {
            case kStepStatus:
                return Show("checking the status");
            case kStepFile:
                return Show("reading " + mTaken.fileName);
            case kStepPrefix:
                return Show("sending the prefix");
            case kStepData:
                // On a terminal the line then follows the bytes.
                return Show(mStreams.errIsTerminal
                                ? DataText(0, UInt32(mTaken.fileLength))
                                : "sending  " + Grouped(UInt32(mTaken.fileLength)) + " bytes");
            case kStepStamp:
                return Show("sending the version stamp " + std::string(mTaken.check.target));
            case kStepCheck:
                return Show("asking for the stored version");
        }
    }
    void DataSent(UInt32 sent, UInt32 total, SInt16) override {
        NoticeStop();
        if (mStreams.errIsTerminal) Show(DataText(sent, total));
    }
    void Wait(int ticks) override {
        for (int i = 0; i < ticks; ++i) sleep(100UL);
        NoticeStop();
    }
    bool MayStartData() override {
        if (!gStopRequested) return true;
        EndLine();
        Put(mStreams.err, mRequest.program + ": stopping: nothing was sent to " + mLabel +
                              " but its status check; no further printer is updated.\n");
        return false;
    }
    void Finished(const CUpdateResult&) override {
        if (mStreams.errIsTerminal && mDrawn) std::fputs("\n", mStreams.err);
        std::fflush(mStreams.err);
        mDrawn = false;
    }

private:
    static std::string DataText(UInt32 sent, UInt32 total) {
        // The product is taken in 64 bits, as 100 times the count passes 32 bits from about 43
        // million bytes. The division cuts down: 131,072 of 262,217 gives 49, and 100 appears only
        // when all is sent. A total of 0 gives 0.
        const unsigned percent = total ? unsigned(UInt64(sent) * 100 / total) : 0;
        return "sending  " + Grouped(sent) + " / " + Grouped(total) + " bytes  " + std::to_string(percent) +
               "%";
    }
    void Show(const std::string& what) {
        const std::string line = mLabel + "  " + what;
        if (mStreams.errIsTerminal) {
            // The carriage return goes back to the start of the line and the escape sequence
            // erases to its end, so a shorter text leaves no tail of the longer one before it. No
            // newline follows, which mDrawn remembers.
            std::fputs(("\r" + line + "\x1b[K").c_str(), mStreams.err);
            mDrawn = true;
        } else {
            std::fputs((line + "\n").c_str(), mStreams.err);
        }
        std::fflush(mStreams.err);
    }
    void NoticeStop() {
        // Called at each later step and each progress report, so the notice is given once per
        // update, at the first call after the signal.
        if (!gStopRequested || mStopTold) return;
        mStopTold = true;
        EndLine();
        Put(mStreams.err,
            mRequest.program + ": stopping: the update of " + mLabel +
                " is finishing; keep its cable in until it ends. No further printer is updated.\n");
    }
    void EndLine() {
        if (mDrawn) std::fputs("\n", mStreams.err);
        mDrawn = false;
    }

    // These three are references: the printer's entry, the request and the streams must outlive
    // this object.
    const CTaken& mTaken;
    const CUpdateRequest& mRequest;
    const CUpdateStreams& mStreams;
    std::string mLabel;
    bool mDrawn = false;
    bool mStopTold = false;
};

void Record(CTaken* t, const CUpdateResult& r) {
    switch (r.outcome) {
        case kUpdateConfirmed:
            t->result = "updated";
            t->reported = VersionText(r.reported + 1, 6);
            return;
        case kUpdateNotStored:
            t->result = "not confirmed";
            t->reported = VersionText(r.reported + 1, 6);
            return;
        case kUpdateUnchecked:
            t->result = "not confirmed";
            return;
        case kUpdateStopped:
            t->result = "not started";
            return;
        case kUpdateFailed:
            break;
    }
    t->result = "failed";
    t->failureKey = FailureKey(r);
    t->failureCode = r.code;
    CFStringRef message = CopyAlertMessage(t->failureKey, r.code);
    t->failureMessage = Utf8(message);
    CFRelease(message);
    CFStringRef reason = CopyFailureReason(r);
    t->failureReason = Utf8(reason);
    CFRelease(reason);
}

// Whether the data file can be used, by the window's own choice and read.
void LookAtFile(CTaken* t) {
    // Reads the whole file only to learn its length or its failure, then drops it; RunPaperUpdate
    // reads it again. This way the plan can name a bad file before anyone is asked to go ahead.
    const char* fileName = DataFileFor(t->row, t->check.printerVersion);
    t->fileName = fileName ? fileName : "";
    CDataFile file;
    const OSErr result = ReadDataFile(fileName, &file);
    if (result == noErr) {
        t->fileLength = file.length;
        return;
    }
    CFStringRef message = CopyAlertMessage("FileError", result);
    CFStringRef reason = CopyFileReason(result, fileName, file.spec);
    t->failureKey = "FileError";
    t->failureCode = result;
    t->failureMessage = Utf8(message);
    t->failureReason = Utf8(reason);
    // A text here is also the mark that keeps this printer out of the count and out of the update.
    t->fileFailure = FailureText(t->failureMessage, t->failureReason);
    CFRelease(message);
    CFRelease(reason);
}

std::string PlanLine(const CTaken& t) {
    const Finding& f = t.finding;
    std::string line = IdentityText(f) + "  ";
    if (!f.read) return line + f.detail + "\n";
    if (!t.needed) return line + f.stored + "  up to date\n";
    line += f.stored + " -> " + f.target + "  ";
    if (!t.fileFailure.empty()) return line + "not updated: " + t.fileFailure + "\n";
    return line + t.fileName + " (" + Grouped(static_cast<unsigned long>(t.fileLength)) + " bytes)\n";
}

// Chooses by the words set in the printer loop and in Record; whatever is not matched is told as
// "not read". A new result word needs its own branch here and a look at the exit code.
std::string ResultLine(const CTaken& t) {
    std::string line = IdentityText(t.finding) + "  ";
    if (t.result == "updated") return line + "updated: the printer reports " + t.reported + "\n";
    if (t.result == "up to date") return line + "already up to date (" + t.reported + ")\n";
    if (t.result == "not confirmed") {
        return line + "not confirmed: " +
               (t.reported.empty() ? std::string("no answer to the version query after the stamp")
                                   : "the printer still reports " + t.reported) +
               "\n";
    }
    if (t.result == "failed")
        return line + "failed: " + FailureText(t.failureMessage, t.failureReason) + "\n";
    if (t.result == "not started") return line + "not started: stopped before its data, nothing sent\n";
    return line + "not read: " + t.finding.detail + "\n";
}

std::string JsonResult(const CTaken& t) {
    std::string o = "{" + JsonFields(t.finding) + ",\"result\":" + JsonString(t.result) +
                    ",\"reported\":" + (t.reported.empty() ? std::string("null") : JsonString(t.reported));
    // A file failure found before the run has these fields too, since LookAtFile fills them.
    if (t.result == "failed") {
        o += ",\"failure\":" + JsonString(t.failureKey ? t.failureKey : "") +
             ",\"code\":" + std::to_string(t.failureCode) + ",\"message\":" + JsonString(t.failureMessage) +
             ",\"reason\":" + JsonString(t.failureReason);
    }
    return o + "}";
}

// "y" or "yes", in any case; anything else, or no answer, is no.
bool AnswerIsYes(FILE* in) {
    char answer[64] = {};
    // End of input counts as no. At most 63 characters are read, and only blanks at the end are
    // dropped: "Yes " is yes, " yes" is not.
    if (!std::fgets(answer, sizeof answer, in)) return false;
    std::string a(answer);
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' ')) a.pop_back();
    // The cast matters: tolower is undefined for negative values, which a plain char may hold for
    // bytes above 0x7F.
    for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
    return a == "y" || a == "yes";
}

bool Selected(const CUpdateRequest& request, const Finding& f) {
    if (!request.serial.empty()) return f.hasSerial && f.serial == TypedText(request.serial);
    if (!request.place.empty()) return f.place == request.place;
    return true;
}

// Whether what the run wrote reached its readers. Written to a closed pipe
// or a terminal that hung up, a line fails (SIGPIPE is ignored) and the run
// goes on, so that no printer is left half updated for want of a reader.
bool OutputLost(const CUpdateStreams& streams, const std::string& program) {
    const bool out = std::fflush(streams.out) != 0 || std::ferror(streams.out);
    const bool err = std::fflush(streams.err) != 0 || std::ferror(streams.err);
    if (out && !err) {
        Put(streams.err, program + ": standard output was closed: the results were not all written; " + "`" +
                             program + " --list` tells what the printers hold now\n");
    }
    return out || err;
}

int RunUpdates(const CUpdateRequest& request, const CUpdateStreams& streams) {
    const std::string& program = request.program;
    if (!request.dataFolder.empty() && lmup::files::existsButIsNoFolder(request.dataFolder)) {
        Put(streams.err, program + ": --data-folder " + Printable(request.dataFolder) +
                             " is not a folder: name the folder that holds the data files\n");
        return CCommandLine::kExitUsage;
    }
    const CDataFolderChoice folders(request.dataFolder);
    // The plan goes with the results; with --json, standard output is the results alone.
    FILE* planStream = request.json ? streams.err : streams.out;

    std::vector<UsbFoundPrinter> printers;
    const int walk = UsbListPrinters(CFSTR("Kestrova"), &printers);
    std::vector<CTaken> all;
    for (const UsbFoundPrinter& p : printers) {
        CTaken t;
        t.usb = std::make_unique<CUsb>();
        t.finding = Examine(p, t.usb.get(), &t.check);
        if (t.finding.read) t.row = ModelRowByName(t.finding.model.c_str());
        all.push_back(std::move(t));
    }
    ReleaseFoundPrinters(&printers);
    if (walk != kUsbSuccess) Put(streams.err, program + ": the USB bus could not be walked\n");
    if (all.empty()) {
        if (walk == kUsbSuccess)
            Put(streams.err, program + ": no Kestrova LM printer found on the USB bus\n");
        Put(streams.out, request.json ? "[]\n" : "");
        return 1;
    }

    const bool chosen = !request.serial.empty() || !request.place.empty();
    std::vector<CTaken*> taken;
    for (CTaken& t : all) {
        if (!Selected(request, t.finding)) continue;
        // Without a choice, a printer that could not be read is told of but not taken.
        if (!t.finding.read && !chosen) {
            Put(streams.err, program + ": not taken: " + TextLine(t.finding));
            continue;
        }
        taken.push_back(&t);
    }
    // Every printer found could not be read: nothing was updated, which is no success.
    if (!chosen && taken.empty()) {
        Put(streams.err, program + ": no printer could be read; nothing was sent\n");
        Put(streams.out, request.json ? "[]\n" : "");
        return CCommandLine::kExitFailure;
    }
    if (chosen && taken.empty()) {
        std::string there;
        for (const CTaken& t : all) there += "  " + TextLine(t.finding);
        Put(streams.err,
            program + ": no printer " +
                (request.serial.empty() ? "at " + request.place : "with serial " + request.serial) +
                " on the USB bus; there is:\n" + there);
        Put(streams.out, request.json ? "[]\n" : "");
        return 1;
    }

    int toUpdate = 0;
    for (CTaken* t : taken) {
        if (!t->finding.read) continue;
        t->needed = t->check.updateNeeded;
        if (t->needed) LookAtFile(t);
        if (t->needed && t->fileFailure.empty()) ++toUpdate;
    }
    std::string plan;
    for (const CTaken* t : taken) plan += PlanLine(*t);
    Put(planStream, plan);

    if (toUpdate > 0 && !request.yes) {
        if (!streams.inIsTerminal) {
            Put(streams.err, program + ": nothing was sent: without a terminal, add --yes to update\n");
            return 2;
        }
        Put(streams.err,
            "Update " + std::to_string(toUpdate) + (toUpdate == 1 ? " printer" : " printers") + "? [y/N] ");
        if (!AnswerIsYes(streams.in)) {
            Put(streams.err, program + ": nothing was sent\n");
            return 2;
        }
    }

    bool stopped = false;
    {
        const CStopSignals signals;
        for (CTaken* t : taken) {
            if (!t->finding.read) {
                t->result = "not read";
            } else if (!t->needed) {
                t->result = "up to date";
                t->reported = t->finding.stored;
            } else if (!t->fileFailure.empty()) {
                t->result = "failed";
            } else if (gStopRequested) {
                t->result = "not started";
            } else {
                CLineUpdate view(*t, request, streams);
                CUpdateResult r;
                RunPaperUpdate(t->usb.get(), t->row, t->check.printerVersion, t->check.target, &view, &r);
                Record(t, r);
            }
        }
        stopped = gStopRequested != 0;
    }

    std::string results;
    bool allUpToDate = true;
    for (const CTaken* t : taken) {
        allUpToDate = allUpToDate && (t->result == "updated" || t->result == "up to date");
        if (request.json) {
            results += (results.empty() ? "[\n  " : ",\n  ") + JsonResult(*t);
        } else {
            results += ResultLine(*t);
        }
    }
    if (request.json) results = results.empty() ? "[]\n" : results + "\n]\n";
    Put(streams.out, results);
    // A stop asked for is a run that did not do all it was asked to, even
    // when the printer under way was finished.
    return allUpToDate && !stopped ? CCommandLine::kExitSuccess : CCommandLine::kExitFailure;
}

}  // namespace

int UpdatePrinters(const CUpdateRequest& request, const CUpdateStreams& streams) {
    const int status = RunUpdates(request, streams);
    if (status != CCommandLine::kExitUsage && OutputLost(streams, request.program))
        return CCommandLine::kExitOutputLost;
    return status;
}
