// Where the program's resources (interface file, string tables) are found.
#pragma once

#include <string>
#include <vector>

namespace lmup::resources {

// The folder holding main/ and strings/. In order: the one set by setRoot();
// $LMUP_RESOURCES; <executable's folder>/resources (build tree);
// <executable's folder>/../share/lmup/resources (install prefix).
std::string root();
void setRoot(const std::string& path);  // empty: back to the search above
bool isFolder(const std::string& path);
// What the program cannot start without, relative to root(), that is not
// there as a readable file: the interface file's forms and the English string
// table (every language falls back to it). Empty when all are there.
std::vector<std::string> missingFiles();

}  // namespace lmup::resources
