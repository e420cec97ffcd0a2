// Boots the guest and speaks its command loop's protocol (guest_shell.sh).
#include "tests/kernel/guest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs a virtual machine as a child QEMU process and talks to it over a Unix socket joined to its
// second serial port. Booting picks an accelerator and makes one or two starts; a successful one
// leaves the process, the socket and the receive buffer that later commands share. Each command
// sends one line and reads a header with byte counts, then that many bytes. Nothing here locks, so
// commands must come one at a time.
extern char** environ;

namespace lmup::kernel {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll() takes a negative timeout as no limit at all.
int remainingMs(Clock::time_point end) {
    return int(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
}

// The error_code form turns a missing folder into an empty walk, so the caller gets an empty
// string, not an exception.
std::string kernelImage(const std::string& tree) {
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(tree + "/boot", e))
        if (entry.path().filename().string().rfind("vmlinuz-", 0) == 0) return entry.path().string();
    return {};
}

}  // namespace

Guest::~Guest() { powerOff(); }

bool Guest::boot(const GuestOptions& options, std::string& error) {
    const char* forced = std::getenv("LMUP_KERNEL_ACCEL");
    // A forced accelerator gets this one try, with no fallback; an empty variable counts as unset.
    if (forced && *forced) return start(options, forced, 120, error);
    const int kvm = ::open("/dev/kvm", O_RDWR | O_CLOEXEC);
    if (kvm >= 0) {
        ::close(kvm);
        // On some machines /dev/kvm opens but no guest gets past the firmware:
        // a KVM boot is ready in a second or two, or not at all.
        std::string kvmError;
        // A failed start has already killed its QEMU, so the TCG try begins afresh; the KVM
        // message is dropped.
        if (start(options, "kvm", 10, kvmError)) return true;
    }
    return start(options, "tcg", 120, error);
}

bool Guest::start(const GuestOptions& o, const std::string& accel, int readySeconds, std::string& error) {
    // A guest still running from an earlier start would otherwise be lost when mPid and mSocket
    // are overwritten.
    kill();
    const auto began = Clock::now();
    const std::string image = kernelImage(o.kernel);
    if (image.empty()) {
        error = "no kernel in " + o.kernel + "/boot (run scripts/setup)";
        return false;
    }
    const std::string socketPath = o.folder + "/guest-shell.sock";
    // The accelerator in the name keeps a failed KVM try's log beside the TCG one.
    mConsolePath = o.folder + "/console-" + accel + ".log";
    ::unlink(socketPath.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // QEMU connects to this socket as the client, so it must be listening before QEMU is spawned.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0) {
        error = "cannot listen at " + socketPath;
        if (listening >= 0) ::close(listening);
        return false;
    }

    // With panic=-1 a panicking kernel reboots at once, and -no-reboot turns that into QEMU's
    // exit, not a hang.
    std::string append = "console=ttyS0 panic=-1 quiet lmup.shell=" + o.shell;
    // The order of the two -serial options counts: the first is ttyS0, the console, the second the
    // command line. The "host" CPU needs KVM, so other accelerators get "max".
    std::vector<std::string> args = {
        "qemu-system-x86_64",
        "-M",
        "q35",
        "-accel",
        accel,
        "-cpu",
        accel == "kvm" ? "host" : "max",
        "-m",
        std::to_string(o.memoryMb),
        "-smp",
        "1",
        "-nographic",
        "-no-reboot",
        "-net",
        "none",
        "-monitor",
        "none",
        "-kernel",
        image,
        "-initrd",
        o.initramfs,
        "-fsdev",
        "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap",
        "-device",
        "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot",
        "-serial",
        "file:" + mConsolePath,
        "-serial",
        "unix:" + socketPath,
        "-device",
        "qemu-xhci,id=xhci"};
    std::string exports;
    for (size_t i = 0; i < o.exports.size(); ++i) {
        const std::string tag = "export" + std::to_string(i);
        args.insert(
            args.end(),
            {"-fsdev", "local,id=" + tag + ",path=" + o.exports[i] + ",security_model=none,multidevs=remap",
             "-device", "virtio-9p-pci,fsdev=" + tag + ",mount_tag=" + tag});
        // Folders /tmp/a and /tmp/b give "export0:/tmp/a,export1:/tmp/b". A comma or a space in a
        // path would split these arguments.
        exports += (exports.empty() ? "" : ",") + tag + ":" + o.exports[i];
    }
    if (!exports.empty()) append += " lmup.exports=" + exports;
    args.insert(args.end(), o.usb.begin(), o.usb.end());
    args.insert(args.end(), {"-append", append});

    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string qemuLog = o.folder + "/qemu-" + accel + ".log";
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, qemuLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // After a failed spawn the pid's value is unspecified; -1 is what powerOff() and kill()
        // take as no process.
        mPid = -1;
        ::close(listening);
        error = "cannot start qemu-system-x86_64: " + std::string(std::strerror(spawned));
        return false;
    }

    const auto end = began + std::chrono::seconds(readySeconds);
    pollfd p{listening, POLLIN, 0};
    // On a timeout mSocket keeps the -1 from kill(), and the loop below is skipped.
    if (::poll(&p, 1, remainingMs(end)) == 1) mSocket = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listening);
    mBuffer.clear();
    bool ready = false;
    while (mSocket >= 0 && !ready && remainingMs(end) > 0) {
        // The whole buffer is searched because the marker may arrive in pieces. Its 9 bytes are
        // dropped and whatever follows stays for run().
        size_t at = mBuffer.find("@@@ready\n");
        if (at != std::string::npos) {
            mBuffer.erase(0, at + 9);
            ready = true;
        } else if (!readFor(mBuffer, mBuffer.size() + 1, remainingMs(end))) {
            break;
        }
    }
    if (!ready) {
        std::ifstream log(qemuLog);
        std::stringstream text;
        text << log.rdbuf();
        const double after = std::chrono::duration<double>(Clock::now() - began).count();
        // A time well under the limit means the connection ended early, not that the guest was
        // slow.
        error = "the guest (" + accel + ") was not ready after " + std::to_string(int(after)) +
                " s (at most " + std::to_string(readySeconds) + " s); qemu: " + text.str() + "\nconsole:\n" +
                console();
        kill();
        return false;
    }
    mAccel = accel;
    mBootSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    return true;
}

// Reads until `into` holds `bytes`, or the time is up, or the guest is gone.
bool Guest::readFor(std::string& into, size_t bytes, int timeoutMs) {
    // One deadline covers all the reads, however small the pieces come.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (into.size() < bytes) {
        pollfd p{mSocket, POLLIN, 0};
        const int left = remainingMs(end);
        if (left <= 0 || ::poll(&p, 1, left) != 1) return false;
        char chunk[65536];
        const ssize_t n = ::read(mSocket, chunk, sizeof chunk);
        if (n <= 0) return false;
        // A chunk may overshoot the bytes asked for; the surplus stays in `into`, as does partial
        // data on failure.
        into.append(chunk, size_t(n));
    }
    return true;
}

GuestResult Guest::run(const std::string& command, int timeoutSeconds) {
    GuestResult r;
    // A newline inside would make two commands, and an empty line is how powerOff() ends the
    // guest.
    if (mSocket < 0 || command.empty() || command.find('\n') != std::string::npos) return r;
    const std::string line = command + "\n";
    // MSG_NOSIGNAL makes a vanished QEMU an error here, not a SIGPIPE that ends the tests.
    if (::send(mSocket, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return r;
    const int timeoutMs = timeoutSeconds * 1000;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t newline;
    // Asking for one byte more than is held means waiting for anything new.
    while ((newline = mBuffer.find('\n')) == std::string::npos)
        if (!readFor(mBuffer, mBuffer.size() + 1, remainingMs(end))) return r;
    unsigned long outBytes = 0, errBytes = 0;
    // After "@@@lmup 0 5 3" come 8 bytes: the first 5 are out, the last 3 err.
    if (std::sscanf(mBuffer.c_str(), "@@@lmup %d %lu %lu", &r.status, &outBytes, &errBytes) != 3) {
        r.err = "the guest's answer is not understood: " + mBuffer.substr(0, newline);
        return r;
    }
    // The header goes first, so that the buffer's size counts only the answer's bytes.
    mBuffer.erase(0, newline + 1);
    if (!readFor(mBuffer, outBytes + errBytes, remainingMs(end))) return r;
    r.out = mBuffer.substr(0, outBytes);
    r.err = mBuffer.substr(outBytes, errBytes);
    mBuffer.erase(0, outBytes + errBytes);
    r.answered = true;
    return r;
}

void Guest::powerOff() {
    if (mPid < 0) return;
    if (mSocket >= 0) {
        [[maybe_unused]] ssize_t n = ::send(mSocket, "\n", 1, MSG_NOSIGNAL);
    }
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            // The process is reaped, so kill() must not signal a pid that the system may have
            // given away.
            mPid = -1;
            break;
        }
        ::usleep(50 * 1000);
    }
    // Runs after a clean exit too, to close the socket.
    kill();
}

void Guest::kill() {
    // The test matters: kill() with pid -1 would signal every process the user may signal.
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
    mPid = -1;
    if (mSocket >= 0) ::close(mSocket);
    mSocket = -1;
}

// Read from the file each time, so it also works after the guest has ended; an unreadable file
// gives an empty string.
std::string Guest::console() const {
    std::ifstream in(mConsolePath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace lmup::kernel
