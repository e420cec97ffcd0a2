// `--update` run in the test's own process, as the command line would run it,
// with its standard output and error caught in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "src/CUpdateCommand.h"

namespace lmtest {

struct UpdateRun {
    int status = -1;
    std::string out, err;
    bool operator==(const UpdateRun&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const UpdateRun& r) {
    return os << "status " << r.status << "\nout:\n" << r.out << "err:\n" << r.err;
}

// A memory stream's text, the stream closed and its buffer freed.
inline std::string Drained(FILE* f, char** buffer, size_t* size) {
    std::fclose(f);
    std::string s(*buffer ? *buffer : "", *size);
    std::free(*buffer);
    return s;
}

// No terminal and no question: the request must say --yes where it updates.
inline UpdateRun RunUpdate(const CUpdateRequest& request) {
    char *o = nullptr, *e = nullptr;
    size_t ol = 0, el = 0;
    FILE* out = open_memstream(&o, &ol);
    FILE* err = open_memstream(&e, &el);
    UpdateRun got;
    got.status = UpdatePrinters(request, {stdin, out, err, false, false});
    got.out = Drained(out, &o, &ol);
    got.err = Drained(err, &e, &el);
    return got;
}

}  // namespace lmtest
