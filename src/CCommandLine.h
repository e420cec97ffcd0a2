// The command line: --help, --version, --list [--json], --update, --verbose and --record, and the
// checks made before any window (a display, the interface file and string
// tables), so that a run that cannot show its window says why in one line.
#pragma once

#include <string>
#include <vector>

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
    std::string mReplayed;           // of the command a recording replays: that recording's file
    std::string mUsageError;         // empty: the arguments are understood
    std::vector<std::string> mRest;  // what is not ours, for the toolkit; [0] is the program

private:
    // Opens the recording (a usage error when it cannot be written) and
    // installs it on the bus installed now; true when the run may go on.
    bool StartRecording(int* status);
    void Record();

    std::string mProgram;
};

// The text --help prints.
std::string UsageText(const std::string& program);
