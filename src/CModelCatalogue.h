// The model catalogue and the version decision: the models of the printer's
// model table (platform/trace/printer_models.h) with their codes, query forms,
// targets and data files, numbered as the selection dialog lists them; and the
// check that asks a printer for its status and stored version and decides
// whether it needs the update.
// The window and the command line both decide through it.
#pragma once

#include <string>
#include <vector>

#include "src/CUsb.h"

enum CQueryForm { kQueryShort, kQueryPrefixed };

struct CModelRow {
    int selectionIndex;
    const char* modelName;
    char modelCode[2];  // bytes 3 and 4 of the status reply
    CQueryForm queryForm;
    // Target version and data file when the stored version begins with "V2",
    // and otherwise; equal where the model has no such rule.
    const char* targetIfV2;
    const char* target;
    const char* dataFileIfV2;
    const char* dataFile;
};

const CModelRow* ModelRowByIndex(int selectionIndex);        // null outside 1 to the count
const CModelRow* ModelRowByName(const char* modelName);      // whole-name match, case included
const CModelRow* ModelRowByCode(const UInt8* modelCode);     // the two status bytes; null for none
bool StoredVersionBeginsWithV2(const char* printerVersion);  // bytes 1 and 2 of the version reply
// "V1.500" without a row.
const char* TargetVersionFor(const CModelRow* row, const char* printerVersion);
// Null without a row.
const char* DataFileFor(const CModelRow* row, const char* printerVersion);
// Every name a data file of any model may have, each once.
std::vector<std::string> AllDataFileNames();
// The version query exchange in the row's form (the short one without a row):
// the 8-byte reply into printerVersion. A link result code.
int QueryPrinterVersion(CUsb* usb, const CModelRow* row, char* printerVersion);
// The update decision: the six stored bytes against the target, by unsigned byte value.
bool StoredVersionIsOlder(const char* storedVersion, const char* targetVersion);

// ---- The check of one printer ----

// The step that ended a check early.
enum CCheckStep { kCheckPassed, kCheckStatus, kCheckModelCode, kCheckVersion };

// What the status request and the version query found. The link's own
// record (mLastIOReturn, mAccessRefused) tells more of a failed exchange.
struct CPrinterCheck {
    CCheckStep failedStep;   // kCheckPassed when every step ran
    int result;              // the link result of the last exchange
    UInt8 modelCode[2];      // bytes 3 and 4 of the status reply, once it came
    char printerVersion[8];  // the version reply as received; [7] is NUL once it is read
    const char* target;      // these three once the version is read
    const char* dataFile;
    bool updateNeeded;
};

// The status request and the model code check alone, as before an update.
// Without a row every model code passes.
CPrinterCheck CheckPrinterStatus(CUsb* usb, const CModelRow* row);
// Those, then the version query in the row's form, the target, the data file
// and the decision. Each step runs only when the one before it passed, so a
// printer that fails one is sent nothing more.
CPrinterCheck CheckPrinterVersion(CUsb* usb, const CModelRow* row);
// The two steps of the check that decide on what the printer answered, without
// the link: the model code of a 32-byte status reply against the row (kCheckModelCode
// when it differs); then, on the 8-byte version reply in check.printerVersion,
// the target, the data file and whether the update is needed.
void TakeStatusReply(const CModelRow* row, const UInt8* reply, CPrinterCheck& check);
void TakeVersionReply(const CModelRow* row, CPrinterCheck& check);
