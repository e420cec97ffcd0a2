// The texts of a failure, in one place for the window and the command line:
// what the update routine and the link record (a key, a number, a step, a
// file) told as the alerts and the result lines give it.
#pragma once

#include <string>

#include "platform/files/files.h"
#include "src/CLocalized.h"
#include "src/CModelCatalogue.h"
#include "src/CPaperUpdate.h"
#include "src/CUsb.h"

// ---- The texts of a failure ----

// The alert's message: the key's text and the number, as "... (Error -43 )".
CFStringRef CopyAlertMessage(const char* key, int code);
// The line under it: what a USB code means, what is wrong with a data file and
// where to put it, which model a status reply's code belongs to.
// A read that ended short (received of due bytes, received > 0) says so.
CFStringRef CopyUsbReason(int lastResult, IOReturn code, unsigned long received = 0, unsigned long due = 0);
// foldersOnLines: the folders looked in one per line, as the window's alert
// lists them; else on one line, as the command line's lines do.
CFStringRef CopyFileReason(OSErr code, const char* fileName, const FSSpec& spec, bool foldersOnLines = false);
CFStringRef CopyModelReason(const UInt8* code);
// The two status bytes as text when they are printable, else in hex ("5A 01").
std::string ModelCodeText(const UInt8* code);
// The name a failure's number has in its service (kIOReturnNotResponding,
// fnfErr); null for 0 or a number without one.
const char* CodeName(const char* key, int code);

// ---- A failed update, from what it recorded ----

// Its alert: TransmitError or ModelError (the status check), FileError,
// UpdateError (prefix, data, stamp); null when the update did not fail.
const char* FailureKey(const CUpdateResult& r);
// The line under the alert's message; foldersOnLines as CopyFileReason's.
CFStringRef CopyFailureReason(const CUpdateResult& r, bool foldersOnLines = false);

// ---- Why --list could not read a printer ----

// Its line's explanation and its JSON "reason", in English as the command
// line's other texts.
std::string AccessRefusedDetail();
std::string NotServedDetail();
// `told`: the model code in its status; `expected`: the row's.
std::string OtherModelCodeDetail(const std::string& told, const std::string& expected);
// The status request or the version query unanswered, or answered short.
std::string NoAnswerDetail(CCheckStep failedStep, const CUsb& usb);
