// The model catalogue, the file choice and the version decision, in one place
// for the window and the command line.
#include "src/CModelCatalogue.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/printer_models.h"

namespace {

// The rows of the printer's model table, numbered from 1 as the selection
// dialog lists them.
const std::vector<CModelRow>& Catalogue() {
    // Built once, on the first call, and never changed after that, so the row pointers that the
    // lookups below hand out stay valid while the program runs; CMainWindow keeps one as mRow.
    static const std::vector<CModelRow> rows = [] {
        std::vector<CModelRow> made;
        int index = 0;
        for (const lmup::trace::PrinterModel& m : lmup::trace::kPrinterModels) {
            // The values follow the member order of CModelRow. The V2 and plain targets, like the
            // two file names, have the same type, so swapping them would still compile and choose
            // the wrong update.
            made.push_back({++index,
                            m.name,
                            {m.code[0], m.code[1]},
                            m.prefixedQuery ? kQueryPrefixed : kQueryShort,
                            m.targetIfV2,
                            m.target,
                            m.dataFileIfV2,
                            m.dataFile});
        }
        return made;
    }();
    return rows;
}

const UInt8 kShortQuery[] = {0x55, 0x0B, 0x04, 0x10};
const UInt8 kPrefixedQuery[] = {0x1B, 0x69, 0x61, 0x01, 0x55, 0x0B, 0x04, 0x10};
constexpr int kVersionReplyLength = 8;
constexpr int kVersionReadBudget = 1000;
// A version is bytes 1 to 6 of the eight-byte reply; byte 0 is skipped and byte 7 gives way to a
// NUL.
constexpr size_t kVersionLength = 6;

}  // namespace

const CModelRow* ModelRowByIndex(int selectionIndex) {
    for (const CModelRow& row : Catalogue()) {
        if (row.selectionIndex == selectionIndex) return &row;
    }
    return nullptr;
}

std::vector<std::string> AllDataFileNames() {
    std::vector<std::string> names;
    for (const CModelRow& row : Catalogue()) {
        for (const char* name : {row.dataFileIfV2, row.dataFile}) {
            // Compares the text, not the pointers, so a model whose two names are equal adds one
            // entry. The names keep catalogue order.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
        }
    }
    return names;
}

const CModelRow* ModelRowByName(const char* modelName) {
    if (!modelName) return nullptr;
    for (const CModelRow& row : Catalogue()) {
        if (std::strcmp(row.modelName, modelName) == 0) return &row;
    }
    return nullptr;
}

const CModelRow* ModelRowByCode(const UInt8* modelCode) {
    // Models that share a code give the first of them.
    for (const CModelRow& row : Catalogue()) {
        // The row holds plain char, which may be signed; without the casts a code byte of 0x80 or
        // above could fail to match.
        if (UInt8(row.modelCode[0]) == modelCode[0] && UInt8(row.modelCode[1]) == modelCode[1]) return &row;
    }
    return nullptr;
}

// A reply holding "V2.100" from byte 1 passes; one holding "V1.500" fails at byte 2, 0x31 against
// 0x32.
bool StoredVersionBeginsWithV2(const char* printerVersion) {
    return UInt8(printerVersion[1]) == 0x56 && UInt8(printerVersion[2]) == 0x32;
}

const char* TargetVersionFor(const CModelRow* row, const char* printerVersion) {
    if (!row) return "V1.500";
    return StoredVersionBeginsWithV2(printerVersion) ? row->targetIfV2 : row->target;
}

const char* DataFileFor(const CModelRow* row, const char* printerVersion) {
    if (!row) return nullptr;
    return StoredVersionBeginsWithV2(printerVersion) ? row->dataFileIfV2 : row->dataFile;
}

// printerVersion must have room for eight bytes, whichever query form is sent.
int QueryPrinterVersion(CUsb* usb, const CModelRow* row, char* printerVersion) {
    bool prefixed = row && row->queryForm == kQueryPrefixed;
    const UInt8* query = prefixed ? kPrefixedQuery : kShortQuery;
    int queryLength = prefixed ? int(sizeof kPrefixedQuery) : int(sizeof kShortQuery);
    return usb->GetSettings(query, queryLength, reinterpret_cast<UInt8*>(printerVersion), kVersionReplyLength,
                            kVersionReadBudget);
}

// Both pointers start at the "V" and need six readable bytes. "V1.400" against "V1.500" differs
// first at '4' < '5', so it is older; equal or higher versions give false.
bool StoredVersionIsOlder(const char* storedVersion, const char* targetVersion) {
    // memcmp orders by unsigned byte value, over all six bytes, NULs included.
    return std::memcmp(storedVersion, targetVersion, kVersionLength) < 0;
}

void TakeStatusReply(const CModelRow* row, const UInt8* reply, CPrinterCheck& check) {
    // Stored before the comparison, so that on a mismatch the caller can still name the model that
    // answered. A match leaves failedStep as the caller set it.
    check.modelCode[0] = reply[3];
    check.modelCode[1] = reply[4];
    if (row && (reply[3] != UInt8(row->modelCode[0]) || reply[4] != UInt8(row->modelCode[1]))) {
        check.failedStep = kCheckModelCode;
    }
}

void TakeVersionReply(const CModelRow* row, CPrinterCheck& check) {
    check.printerVersion[7] = '\0';
    check.target = TargetVersionFor(row, check.printerVersion);
    check.dataFile = DataFileFor(row, check.printerVersion);
    // The + 1 skips byte 0 of the reply, lining its "V" up with the target's.
    check.updateNeeded = StoredVersionIsOlder(check.printerVersion + 1, check.target);
}

CPrinterCheck CheckPrinterStatus(CUsb* usb, const CModelRow* row) {
    CPrinterCheck check = {kCheckPassed, kUsbSuccess, {}, {}, nullptr, nullptr, false};
    UInt8 reply[32] = {};
    check.result = usb->GetStatus(reply);
    if (check.result != kUsbSuccess) {
        check.failedStep = kCheckStatus;
        return check;
    }
    TakeStatusReply(row, reply, check);
    return check;
}

// Callers must test failedStep, not result alone: a wrong model code leaves result at kUsbSuccess,
// because the exchange itself worked.
CPrinterCheck CheckPrinterVersion(CUsb* usb, const CModelRow* row) {
    CPrinterCheck check = CheckPrinterStatus(usb, row);
    if (check.failedStep != kCheckPassed) return check;
    check.result = QueryPrinterVersion(usb, row, check.printerVersion);
    if (check.result != kUsbSuccess) {
        // The target and data file stay null here and updateNeeded false, so no decision rests on
        // a partial reply.
        check.failedStep = kCheckVersion;
        return check;
    }
    TakeVersionReply(row, check);
    return check;
}
