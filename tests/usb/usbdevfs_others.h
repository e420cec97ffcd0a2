// Other programs on the emulated bus, beside the one under test: a second
// libusb client in this process (its own context, so its own open file on the
// device node), a program run as a child process under the testbed's preload,
// and a way for a device, whose hooks run on umockdev's thread, to hand work to
// the main thread. Target lmup_usbdevfs_others.
//
// Every ioctl of another client is answered on umockdev's thread, as the
// program's own are: wait for another client only on a thread that is not
// handling an ioctl (the main thread between the program's transfers), never
// inside a device's hook.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/usb/usbdevfs.h"

struct libusb_context;

namespace lmup::usbdevfs {

// Runs fn on the main thread when it next delivers posted events (its event
// loop, or any processEvents there, even one that leaves user input out).
// Safe from any thread; needs the application object.
void postToMainThread(std::function<void()> fn);

// What another client got when it tried to print. Results are libusb's codes.
struct PrintAttempt {
    size_t at = 0;                // wire-log position when it began
    int open = 1;                 // libusb_open; 1: no such device to open
    bool detachedDriver = false;  // it took the printer driver off (and gave it back)
    int claim = 1;                // libusb_claim_interface; 1: not tried
    int sent = -1;                // job bytes the printer took; -1: nothing sent
};

// A second libusb client in this process, doing what a print system's backend
// does with a job: open the printer, take its kernel driver off if one is
// bound, claim the printer interface, send the job, let go and give the
// driver back. Call it from the main thread (where the program's own libusb
// calls are made, so none is under way). Plug the devices first.
class OtherClient {
public:
    OtherClient();
    ~OtherClient();
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool ok() const { return mContext != nullptr; }

    PrintAttempt tryToPrint(const EmulatedBus& bus, const sim::Device& device, const sim::Bytes& job);

private:
    libusb_context* mContext = nullptr;
};

// A program run as a child process that sees the testbed: umockdev's preload
// (without the sanitizer runtime that a sanitized test has in front of it)
// and the testbed's folder come from this process. Its standard input is
// /dev/null, its output and errors go to files, or to the descriptors given
// (a pipe's end, say; the paths are then unused); with neither an output file
// nor a descriptor it has this process's standard input, output and errors;
// `nullDescriptors` more
// descriptors from 3 on are /dev/null, all others are closed. Killed when
// this goes, if it still runs.
class OtherProgram {
public:
    // `args` starts with the executable's path; `env` ("NAME=value") adds to
    // or replaces the inherited environment.
    OtherProgram(const EmulatedBus& bus, std::vector<std::string> args, const std::vector<std::string>& env,
                 const std::string& outPath, const std::string& errPath, int nullDescriptors = 0,
                 int outFd = -1, int errFd = -1);
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool started() const { return mPid > 0; }
    // Waits until it ends or, if given, until `seen` holds for what it has
    // written to its errors so far; at most `limit`. True when either came.
    bool waitFor(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& seen = {});
    bool running();
    // Its exit status once it ended by itself; -1 while it runs, or when it
    // was killed or never started.
    int exitStatus();
    // The signal that ended it; 0 while it runs or when it exited by itself.
    int endingSignal();
    pid_t pid() const { return mPid; }
    void kill();

    std::string output() const;
    std::string errors() const;

private:
    void reap(bool wait);

    pid_t mPid = -1;
    int mStatus = -1;
    int mSignal = 0;
    bool mEnded = false;
    std::string mOutPath;
    std::string mErrPath;
};

}  // namespace lmup::usbdevfs
