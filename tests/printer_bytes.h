// The printer commands as the tests expect to see them on the wire.
#pragma once

#include "simulator/bytes.h"

namespace lmtest {

// The version stamp for a six-character version: the prefix command, 55 0B 03
// 10 07, the version, two blanks.
inline lmup::sim::Bytes Stamp(const char* version) {
    lmup::sim::Bytes b = lmup::sim::hexBytes("1b 69 61 01 55 0b 03 10 07");
    b.insert(b.end(), version, version + 6);
    b.push_back(0x20);
    b.push_back(0x20);
    return b;
}

}  // namespace lmtest
