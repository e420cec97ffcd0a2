// The model catalogue: rows by selection index and by whole name, the
// target-version and data-file rules on the stored version, and the places
// that repeat its facts (the dialog's pop-up, the virtual printer's presets,
// lmup-sim's stand-in files) held to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/trace/printer_models.h"
#include "simulator/printer.h"
#include "simulator/stand_ins.h"
#include "src/CModelCatalogue.h"

namespace {

// Ties the two lookups together: each row is fetched by its 1-based index, checked field by field,
// then fetched again by name.
TEST(Catalogue, RowsByIndex) {
    struct {
        int index;
        const char* name;
        const char* code;
    } rows[] = {{1, "LM-110", "0O"}, {2, "LM-120", "0O"}, {3, "LM-230KS", "0Q"}, {4, "LM-3100", "0P"},
                {5, "LM-130", "41"}, {6, "LM-140", "42"}, {7, "LM-150W", "43"},  {8, "LM-3200W", "44"}};
    for (const auto& r : rows) {
        const CModelRow* row = ModelRowByIndex(r.index);
        ASSERT_NE(row, nullptr) << r.index;
        EXPECT_STREQ(row->modelName, r.name);
        // Exactly two characters are taken, so the comparison does not rely on a terminator after
        // the code.
        EXPECT_EQ(std::string(row->modelCode, 2), r.code);
        // Compares pointers: both lookups must hand out the same row, not an equal copy.
        EXPECT_EQ(ModelRowByName(r.name), row);
    }
    // The trace table's count sets the limit, so a catalogue with more rows than that table fails
    // here. With a count of 8, index 9 must find nothing.
    const int past = int(lmup::trace::kPrinterModelCount) + 1;
    for (int outside : {0, past, -1, 100}) EXPECT_EQ(ModelRowByIndex(outside), nullptr) << outside;
}

TEST(Catalogue, NamesMatchWholeAndCaseSensitive) {
    // Near misses of real names: cut short, one character too long, lower case, a trailing space,
    // and empty.
    for (const char* name : {"LM-31", "LM-31000", "lm-3100", "LM-3100 ", "", "LM-230K"}) {
        EXPECT_EQ(ModelRowByName(name), nullptr) << "'" << name << "'";
    }
    EXPECT_EQ(ModelRowByName(nullptr), nullptr);
}

TEST(Catalogue, QueryForms) {
    // This list and the next one together name the eight models of RowsByIndex; a new model has to
    // be added to one of them by hand.
    for (const char* name : {"LM-110", "LM-120", "LM-130"})
        EXPECT_EQ(ModelRowByName(name)->queryForm, kQueryShort);
    for (const char* name : {"LM-230KS", "LM-3100", "LM-140", "LM-150W", "LM-3200W"}) {
        EXPECT_EQ(ModelRowByName(name)->queryForm, kQueryPrefixed) << name;
    }
}

// The version picks both target and file for LM-230KS, but only the target for LM-3100. The other
// models ignore it: LM-130 storing V2.900 still gets V1.500, a lower version.
TEST(Catalogue, TargetAndFileFollowTheStoredVersion) {
    struct {
        const char* model;
        const char* reply;  // the 8-byte version reply; bytes 1 to 6 are the stored version
        const char* target;
        const char* file;
    } rows[] = {
        {"LM-230KS", "xV2.100x", "V2.200", "lmd2300v.bin"}, {"LM-230KS", "xV1.400x", "V1.500", "lmd2300.bin"},
        {"LM-230KS", "xv2.100x", "V1.500", "lmd2300.bin"},  // small v is not "V2"
        {"LM-3100", "xV1.200x", "V1.300", "lmd3100v.bin"},  {"LM-3100", "xV2.100x", "V2.300", "lmd3100v.bin"},
        {"LM-110", "xV2.100x", "V1.500", "lmd1100.bin"},    {"LM-120", "xV1.100x", "V1.500", "lmd1100.bin"},
        {"LM-130", "xV2.900x", "V1.500", "lmd1300.bin"},    {"LM-140", "xV2.100x", "V1.200", "lmd1400.bin"},
        {"LM-150W", "xV1.000x", "V1.200", "lmd1500.bin"},   {"LM-3200W", "xV2.000x", "V1.200", "lmd3200.bin"},
        {"LM-999", "xV2.000x", "V1.500", nullptr},  // no row: the short-form default
    };
    for (const auto& r : rows) {
        // Null for LM-999, and passed on as it is: both functions have to accept a missing row.
        const CModelRow* row = ModelRowByName(r.model);
        EXPECT_STREQ(TargetVersionFor(row, r.reply), r.target) << r.model << " " << r.reply;
        const char* file = DataFileFor(row, r.reply);
        if (r.file) {
            EXPECT_STREQ(file, r.file) << r.model << " " << r.reply;
        } else {
            EXPECT_EQ(file, nullptr);
        }
    }
}

TEST(Catalogue, PresetsAndStandInsAgreeWithTheTable) {
    std::vector<std::string> names;
    std::set<std::string> files;
    // Stops at the first index without a row, so the rows must be numbered from 1 without gaps.
    for (int index = 1; const CModelRow* row = ModelRowByIndex(index); ++index) {
        names.push_back(row->modelName);
        // The set merges repeats, such as lmd1100.bin, which LM-110 and LM-120 share.
        files.insert(row->dataFileIfV2);
        files.insert(row->dataFile);
    }
    // Without rows, the comparisons below could pass on empty lists.
    ASSERT_FALSE(names.empty());

    const auto& presets = lmup::sim::modelPresets();
    // Has to stop the test on a mismatch, since the loop indexes names by preset position.
    ASSERT_EQ(presets.size(), names.size());
    for (size_t i = 0; i < presets.size(); ++i) {
        // Presets count from 0 and rows from 1: preset 2 is held to row 3, LM-230KS.
        const CModelRow* row = ModelRowByIndex(int(i) + 1);
        EXPECT_EQ(presets[i].name, names[i]) << "preset " << i;
        EXPECT_EQ(std::string(presets[i].code, 2), std::string(row->modelCode, 2)) << names[i];
    }

    const auto& standIns = lmup::sim::standInFileNames();
    // Compared as sets: order and repeats do not matter, but a missing or an extra file name
    // fails.
    EXPECT_EQ(std::set<std::string>(standIns.begin(), standIns.end()), files) << "lmup-sim's stand-in files";
}

}  // namespace
