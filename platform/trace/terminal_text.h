// Texts from devices and files on their way to a terminal or a JSON document:
// one escaping for --list, --update, the alerts' details and lmup-sim's
// messages, so that no byte a device or a file chose can drive the terminal.
#pragma once

#include <string>

// Control and format characters as their UTF-8 bytes, each \xNN, a backslash
// doubled; every other character as it stands.
std::string Printable(const std::string& text);
// The same characters as \uXXXX inside a JSON string, with its quotes.
std::string JsonString(const std::string& text);
