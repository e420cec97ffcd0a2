// A QEMU guest on Debian's own kernel, with the host's root read-only over 9p:
// booted once, then given shell commands one at a time over its second serial
// port (guest_shell.sh), each answered with its exit status and output.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lmup::kernel {

struct GuestOptions {
    std::string kernel;  // the unpacked kernel package (.cache/debian/kernel)
    std::string initramfs;
    std::string shell;   // guest_shell.sh, by its path on the host
    std::string folder;  // sockets and the console log go here
    // Further 9p exports, mounted at the same path in the guest (a folder
    // under /tmp, which the guest's own /tmp would hide); read-write.
    std::vector<std::string> exports;
    // QEMU's arguments for the USB devices, after its xHCI controller (id xhci).
    std::vector<std::string> usb;
    int memoryMb = 384;
};

struct GuestResult {
    bool answered = false;  // false: the guest did not answer in time, or is gone
    int status = -1;
    std::string out, err;
};

inline std::ostream& operator<<(std::ostream& os, const GuestResult& r) {
    return os << (r.answered ? "" : "(no answer) ") << "status " << r.status << "\nout:\n"
              << r.out << "err:\n"
              << r.err;
}

class Guest {
public:
    Guest() = default;
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    // Boots and waits until the command loop is ready. The accelerator is
    // LMUP_KERNEL_ACCEL (kvm or tcg) when set, else KVM when /dev/kvm opens
    // and a guest boots on it, else TCG.
    bool boot(const GuestOptions& options, std::string& error);
    GuestResult run(const std::string& command, int timeoutSeconds = 60);
    // Ends the guest (its command loop powers it off), killing it if it must.
    void powerOff();

    const std::string& accelerator() const { return mAccel; }
    double bootSeconds() const { return mBootSeconds; }
    std::string console() const;  // the guest's console so far

private:
    bool start(const GuestOptions& options, const std::string& accel, int readySeconds, std::string& error);
    bool readFor(std::string& into, size_t bytes, int timeoutMs);
    void kill();

    pid_t mPid = -1;
    int mSocket = -1;
    std::string mBuffer;
    std::string mConsolePath;
    std::string mAccel;
    double mBootSeconds = 0;
};

}  // namespace lmup::kernel
