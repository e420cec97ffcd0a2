// Fuzzes the version decision alone: a status reply and a version reply, all
// 40 bytes from the input, through the check's own steps on them
// (TakeStatusReply, TakeVersionReply) for each model or none, with no link and
// no window, so that millions of inputs run in minutes. The model code, the
// version kept, the target, the data file and the decision are checked
// against the catalogue's rules, written out here apart from the catalogue.
// How the replies come over the link (dropped, short, split, late) and the
// window's texts for each are fuzz_version_decision's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/CModelCatalogue.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// The model codes and targets by selection index (0: no model chosen).
struct Rule {
    char code[2];
    const char* targetIfV2;
    const char* target;
};
const Rule kRules[] = {
    {{0, 0}, "V1.500", "V1.500"},     {{'0', 'O'}, "V1.500", "V1.500"}, {{'0', 'O'}, "V1.500", "V1.500"},
    {{'0', 'Q'}, "V2.200", "V1.500"}, {{'0', 'P'}, "V2.300", "V1.300"}, {{'4', '1'}, "V1.500", "V1.500"},
    {{'4', '2'}, "V1.200", "V1.200"}, {{'4', '3'}, "V1.200", "V1.200"}, {{'4', '4'}, "V1.200", "V1.200"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int index = in.ConsumeIntegralInRange(0, 8);
    const CModelRow* row = index ? ModelRowByIndex(index) : nullptr;
    Check((row != nullptr) == (index != 0));
    const Rule& rule = kRules[index];

    UInt8 status[32] = {};
    std::vector<uint8_t> statusBytes = in.ConsumeBytes<uint8_t>(sizeof status);
    if (!statusBytes.empty()) std::memcpy(status, statusBytes.data(), statusBytes.size());
    // Half the inputs answer with the model's own code.
    if (row && in.ConsumeBool()) {
        status[3] = UInt8(rule.code[0]);
        status[4] = UInt8(rule.code[1]);
    }
    CPrinterCheck check = {kCheckPassed, kUsbSuccess, {}, {}, nullptr, nullptr, false};
    TakeStatusReply(row, status, check);
    Check(check.modelCode[0] == status[3] && check.modelCode[1] == status[4]);
    const bool codeMatches = !row || (status[3] == UInt8(rule.code[0]) && status[4] == UInt8(rule.code[1]));
    Check((check.failedStep == kCheckPassed) == codeMatches);
    if (!codeMatches) {
        Check(check.failedStep == kCheckModelCode && !check.target && !check.updateNeeded);
        return 0;
    }
    if (row) {
        const CModelRow* byCode = ModelRowByCode(status + 3);
        Check(byCode && std::memcmp(byCode->modelCode, row->modelCode, 2) == 0);
    }

    // The reply as the link leaves it: 8 bytes, the stored version at 1 to 6.
    char reply[8] = {};
    std::vector<uint8_t> replyBytes = in.ConsumeBytes<uint8_t>(sizeof reply);
    if (!replyBytes.empty()) std::memcpy(reply, replyBytes.data(), replyBytes.size());
    std::memcpy(check.printerVersion, reply, sizeof reply);
    TakeVersionReply(row, check);
    Check(check.failedStep == kCheckPassed);
    Check(std::memcmp(check.printerVersion, reply, 7) == 0 && check.printerVersion[7] == '\0');
    const bool v2 = reply[1] == 'V' && reply[2] == '2';
    const std::string target = v2 ? rule.targetIfV2 : rule.target;
    Check(check.target && target == check.target);
    Check((check.dataFile != nullptr) == (row != nullptr));
    if (row) Check(check.dataFile == (v2 ? row->dataFileIfV2 : row->dataFile));
    // By unsigned byte value, over all six bytes, NULs included.
    bool older = false;
    for (size_t i = 0; i < 6; ++i) {
        const auto a = static_cast<unsigned char>(reply[1 + i]), b = static_cast<unsigned char>(target[i]);
        if (a != b) {
            older = a < b;
            break;
        }
    }
    Check(check.updateNeeded == older);
    return 0;
}
