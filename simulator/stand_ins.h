// The stand-in data files lmup-sim works with: one for each data file name of
// the model catalogue, in a temporary folder of its own.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>

#include "simulator/bytes.h"

namespace lmup::sim {

// The data file names of the model catalogue, and what lmup-sim puts in each:
// a text header saying it is a stand-in, then kStandInPayload pseudo-random
// bytes, the same on every run and different for every name.
std::span<const char* const> standInFileNames();
constexpr size_t kStandInPayload = 256 * 1024;
std::string standInHeader(const char* fileName);
Bytes standInContents(const char* fileName);

std::string joinPath(const std::string& folder, const char* name);

// A fresh folder under TMPDIR, else /tmp; empty, with the reason on `errors`,
// when none can be made.
std::string makeStandInFolder(std::ostream& errors);
// A new file (never one that is there already) with these bytes.
bool writeStandIn(const std::string& path, const Bytes& bytes, std::ostream& errors);
// Takes away only the stand-ins and then the folder if it is empty, so that
// nothing else in it is lost.
void removeStandInFolder(const std::string& folder);

// A stand-in present as made, missing, or empty; Other for anything else.
// Setting one takes only the catalogue's names; false when there is no
// folder or it fails.
enum class FileState : uint8_t { Present, Missing, Empty, Other };
FileState standInState(const std::string& folder, const char* name);
bool setStandInState(const std::string& folder, const char* name, FileState state, std::ostream& errors);

}  // namespace lmup::sim
