// The command line: --help, --version, --list [--json] and --verbose, and the
// checks made before any window (a display, the interface file and string
// tables), so that a run that cannot show its window says why in one line.
#pragma once

#include <string>
#include <vector>

class CCommandLine {
public:
    enum { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

    CCommandLine(int argc, char** argv);

    // Does what the arguments ask for before the window. True when the run
    // ends here with *status; false when the selection dialog is to run, the
    // arguments left (Qt's own options) handed to the toolkit.
    bool Run(int* status);

    bool mHelp;
    bool mVersion;
    bool mList;
    bool mJson;
    bool mVerbose;
    std::string mUsageError;         // empty: the arguments are understood
    std::vector<std::string> mRest;  // what is not ours, for the toolkit; [0] is the program

private:
    std::string mProgram;
};

// The printers of the walk, each asked for its status and stored version and
// nothing else; one line each to `out` (text or JSON), and why none was found
// to `err`. The exit status: 0 when at least one printer was read, else 1.
int ListPrinters(bool json, std::string* out, std::string* err);

// The text --help prints.
std::string UsageText(const std::string& program);
