// lmup --list: the printers on the bus, each with its stored and target
// versions, as text lines or JSON.
#pragma once

#include <functional>
#include <string>

// The printers of the walk, each asked for its status and stored version and
// nothing else; one line each to `out` (text or JSON), and why none was found
// to `err`. The exit status: 0 when at least one printer was read, else 1.
int ListPrinters(bool json, std::string* out, std::string* err);
// The same, each printer's piece of the output handed to `write` as soon as
// that printer has been read.
int ListPrinters(bool json, const std::function<void(const std::string&)>& write, std::string* err);
