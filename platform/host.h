// What an executable does once its application object exists, before the
// program's own code runs: lmup installs the libusb backend, lmup-sim its
// virtual bus and panel. Defined exactly once per executable that links the toolkit.
#pragma once

#include <string>
#include <vector>

namespace lmup::host {
void start();
// The same for a run without a window (lmup --list): true once the USB bus is
// installed; false where the bus lives in a window (lmup-sim's panel).
bool startWithoutWindow();
// Whether startWithoutWindow() would refuse, asked without starting anything
// (for the help text).
bool busNeedsWindow();
// --replay FILE: the recording read, its devices to be put on the bus in
// place of the executable's own when start() runs. False with `error` (one
// line, naming the file) when it cannot be read or is no recording; an
// executable whose bus is the real one plays none.
bool replayRecording(const std::string& path, std::string& error);
// The command the recording read by replayRecording() was made by, as lmup's
// arguments ("--update", "--yes", ...); empty for a recording of the window.
// Once it is known, startWithoutWindow() plays the recording on the bus.
std::vector<std::string> replayedCommand();
}  // namespace lmup::host
