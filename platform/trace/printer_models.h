// The LM models as the printer and its data files know them, one row each: the
// name a printer's descriptors give, the model code of its status reply, the
// form of its version query, and the target version and data file. The
// program's catalogue (src/CModelCatalogue) and the virtual printer's presets
// and stand-in files (simulator/) are both made from this table, so a model
// is added here and nowhere else.
#pragma once

#include <cstddef>
#include <iterator>

namespace lmup::trace {

struct PrinterModel {
    const char* name;
    char code[2];        // bytes 3 and 4 of the status reply
    bool prefixedQuery;  // the version query behind the 1B 69 61 01 prefix
    // Target version and data file when the stored version begins with "V2",
    // and otherwise; equal where the model has no such rule.
    const char* targetIfV2;
    const char* target;
    const char* dataFileIfV2;
    const char* dataFile;
};

// In the selection dialog's order.
inline constexpr PrinterModel kPrinterModels[] = {
    {"LM-110", {'0', 'O'}, false, "V1.500", "V1.500", "lmd1100.bin", "lmd1100.bin"},
    {"LM-120", {'0', 'O'}, false, "V1.500", "V1.500", "lmd1100.bin", "lmd1100.bin"},
    {"LM-230KS", {'0', 'Q'}, true, "V2.200", "V1.500", "lmd2300v.bin", "lmd2300.bin"},
    {"LM-3100", {'0', 'P'}, true, "V2.300", "V1.300", "lmd3100v.bin", "lmd3100v.bin"},
    {"LM-130", {'4', '1'}, false, "V1.500", "V1.500", "lmd1300.bin", "lmd1300.bin"},
    {"LM-140", {'4', '2'}, true, "V1.200", "V1.200", "lmd1400.bin", "lmd1400.bin"},
    {"LM-150W", {'4', '3'}, true, "V1.200", "V1.200", "lmd1500.bin", "lmd1500.bin"},
    {"LM-3200W", {'4', '4'}, true, "V1.200", "V1.200", "lmd3200.bin", "lmd3200.bin"},
};
inline constexpr size_t kPrinterModelCount = std::size(kPrinterModels);

}  // namespace lmup::trace
