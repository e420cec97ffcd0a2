// Where the program's resources (interface file, string tables) are found.
#pragma once

#include <string>

namespace lmup::resources {

// The folder holding main/ and strings/. In order: the one set by setRoot();
// $LMUP_RESOURCES; <executable's folder>/resources (build tree);
// <executable's folder>/../share/lmup/resources (install prefix).
std::string root();
void setRoot(const std::string& path);  // empty: back to the search above
bool isFolder(const std::string& path);

}  // namespace lmup::resources
