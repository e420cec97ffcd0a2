// The command line as the application object sees it: Qt takes its own
// options out of the arguments it is given, and needs a display to start.
#pragma once

#include <string>
#include <vector>

namespace lmup::toolkit {

// Kept for the application object, made later by the first call that needs it.
// Without this it gets the executable's name alone.
void SetApplicationArguments(int argc, char** argv);
// Whether the application object can start: a display in the environment
// (DISPLAY, WAYLAND_DISPLAY) or a platform plug-in chosen (QT_QPA_PLATFORM,
// -platform). Without one Qt aborts the process.
bool DisplayAvailable();
// Makes the application object and returns the arguments it did not take
// (the executable's name left out).
std::vector<std::string> UnusedApplicationArguments();

}  // namespace lmup::toolkit
