// What --list and --update share: one printer of the walk asked for its
// status and stored version, and what it said as a line or JSON fields.
#pragma once

#include <string>

#include "src/CModelCatalogue.h"
#include "src/CUsb.h"

// What one printer said to the status request and the version query.
struct Finding {
    std::string model;  // empty: none found
    bool hasModel = false;
    std::string serial;
    bool hasSerial = false;
    std::string place;
    std::string status;  // "update needed", "up to date", or why it was not read
    std::string detail;  // the text line's explanation of a failure
    std::string stored, target, modelCode;
    bool read = false;
    int code = 0;  // the number an alert would show
};

// Asks one printer of the walk; with `link`, over that link, which stays
// bound to the printer, and the check into `checked`.
Finding Examine(const UsbFoundPrinter& found, CUsb* link = nullptr, CPrinterCheck* checked = nullptr);
std::string IdentityText(const Finding& f);  // "LM-3100  serial KS0000001  at 1-2"
std::string TextLine(const Finding& f);      // --list's line, with its newline
std::string JsonFields(const Finding& f);    // --list's object without its braces
