// The texts of what a device tells, for the window and the command line alike.
#pragma once

#include <cstddef>
#include <string>

#include "src/CUsb.h"

std::string VersionText(const char* bytes, size_t length);
std::string Utf8(CFStringRef s);  // unpaired surrogates kept, shown as \uXXXX by Printable and JsonString
// --serial's text read as --list prints one (\\, \xNN, \uXXXX), to compare with Utf8()'s.
std::string TypedText(const std::string& typed);
// "1-2.3": the bus, then the hub ports, as the kernel names USB devices; "?"
// where the place is not known.
std::string PlaceText(const UsbPrinterIdentity& identity);
