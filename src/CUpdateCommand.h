// lmup --update: the printers on the bus brought up to date without a window,
// each by the window's own update, after a plan and one confirmation.
#pragma once

#include <cstdio>
#include <string>

struct CUpdateRequest {
    std::string serial;      // only the printer with this serial number (empty: any)
    std::string place;       // only the printer at this place, as --list shows it
    std::string dataFolder;  // the one folder the data files are looked for in (empty: the usual search)
    bool yes = false;        // no question asked
    bool json = false;       // the results as JSON on `out`
    std::string program = "lmup";
};

struct CUpdateStreams {
    FILE* in;   // the answer to the question
    FILE* out;  // the plan (text) and the results
    FILE* err;  // the question, progress, and why a run ended early
    bool inIsTerminal;
    bool errIsTerminal;
};

// Walks the bus, prints the plan, asks (or needs `yes`), updates one printer
// after another and prints the results. SIGINT and SIGTERM let the printer
// being updated finish and start no further one. The exit status: 0 when every
// printer taken is up to date at the end, 1 when one failed, was not
// confirmed or none was found, 2 when the plan was not confirmed.
int UpdatePrinters(const CUpdateRequest& request, const CUpdateStreams& streams);
