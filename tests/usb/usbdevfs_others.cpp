// Other programs on the emulated bus: a second libusb client, a child process
// under the testbed's preload, and work handed to the main thread.
#include "tests/usb/usbdevfs_others.h"

#include <fcntl.h>
#include <libusb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// Competes with the code under test for an emulated printer, from a second libusb context in this
// process or from a spawned child. The in-process client finds a printer's bulk OUT pipe, takes
// the interface from the kernel driver, sends a job and puts the driver back, recording how far it
// got. The child gets a rebuilt environment that leads it to the same testbed, and a fixed set of
// descriptors and signal settings. Its state is then polled: each query first tries to collect the
// exit, which is stored once and answers later calls.
extern char** environ;

namespace lmup::usbdevfs {

// The call is queued even when made on the main thread, so fn runs only once that thread's event
// loop turns. With no application object, fn is dropped.
void postToMainThread(std::function<void()> fn) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

namespace {

// The printer interface and the setting a print backend would use: the
// highest of unidirectional and bidirectional with a bulk OUT pipe.
struct PrinterPipe {
    // Stays -1 when nothing fits; the search loop and tryToPrint both test for that.
    int interface = -1;
    int setting = 0;
    int settings = 0;
    unsigned char out = 0;
};

// The first interface with a usable pipe wins. Within it a later setting replaces an earlier one
// of equal or lower protocol: settings with protocols 1, 2, 3 end on the second, as 3 is skipped.
PrinterPipe findPrinterPipe(libusb_device* dev) {
    PrinterPipe found;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) < 0) return found;
    int protocol = 0;
    for (int i = 0; i < config->bNumInterfaces && found.interface < 0; ++i) {
        const libusb_interface& intf = config->interface[i];
        for (int a = 0; a < intf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = intf.altsetting[a];
            if (alt.bInterfaceClass != LIBUSB_CLASS_PRINTER || alt.bInterfaceSubClass != 1 ||
                alt.bInterfaceProtocol < 1 || alt.bInterfaceProtocol > 2 || alt.bInterfaceProtocol < protocol)
                continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK ||
                    (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN))
                    continue;
                protocol = alt.bInterfaceProtocol;
                found = {alt.bInterfaceNumber, alt.bAlternateSetting, intf.num_altsetting,
                         ep.bEndpointAddress};
            }
        }
    }
    // The result holds plain copies, so the descriptor can go before it is used.
    libusb_free_config_descriptor(config);
    return found;
}

}  // namespace

OtherClient::OtherClient() {
    // A null context marks the failed start; tryToPrint and the destructor check it.
    if (libusb_init(&mContext) < 0) mContext = nullptr;
}

OtherClient::~OtherClient() {
    if (mContext) libusb_exit(mContext);
}

PrintAttempt OtherClient::tryToPrint(const EmulatedBus& bus, const sim::Device& device,
                                     const sim::Bytes& job) {
    PrintAttempt attempt;
    // Taken before the device is opened, so whatever this attempt puts on the wire log comes after
    // it.
    attempt.at = bus.wirePosition();
    unsigned busNumber = 0, address = 0;
    // "/dev/bus/usb/001/002" gives bus 1 and address 2, the pair that picks the device from
    // libusb's list.
    if (!mContext ||
        std::sscanf(bus.nodePath(device).c_str(), "/dev/bus/usb/%u/%u", &busNumber, &address) != 2)
        return attempt;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(mContext, &list);
    libusb_device* dev = nullptr;
    for (ssize_t i = 0; i < count; ++i)
        if (libusb_get_bus_number(list[i]) == busNumber && libusb_get_device_address(list[i]) == address)
            dev = list[i];
    const PrinterPipe pipe = dev ? findPrinterPipe(dev) : PrinterPipe{};
    libusb_device_handle* h = nullptr;
    if (pipe.interface >= 0) attempt.open = libusb_open(dev, &h);
    // The list's references are dropped only after the open, because the handle keeps its own
    // reference to the device. A negative count means there is no list to free.
    if (count >= 0) libusb_free_device_list(list, 1);
    if (!h) return attempt;

    // A claim answers EBUSY while the printer driver is bound, so the driver has to go first.
    if (libusb_kernel_driver_active(h, pipe.interface) == 1)
        attempt.detachedDriver = libusb_detach_kernel_driver(h, pipe.interface) == 0;
    attempt.claim = libusb_claim_interface(h, pipe.interface);
    if (attempt.claim == LIBUSB_SUCCESS) {
        if (pipe.settings > 1) libusb_set_interface_alt_setting(h, pipe.interface, pipe.setting);
        sim::Bytes bytes = job;
        int sent = 0;
        // A transfer that fails or exceeds 1000 ms leaves attempt.sent untouched, even if part of
        // the job went out.
        if (libusb_bulk_transfer(h, pipe.out, bytes.data(), int(bytes.size()), &sent, 1000) == 0)
            attempt.sent = sent;
        libusb_release_interface(h, pipe.interface);
    }
    // Comes after the release, since the driver cannot bind a claimed interface. It also runs when
    // the claim failed, but only for a driver detached here.
    if (attempt.detachedDriver) libusb_attach_kernel_driver(h, pipe.interface);
    libusb_close(h);
    return attempt;
}

namespace {

// This process's preload list less the sanitizer runtimes, which only a
// program built with them can carry.
std::string preloadForChild() {
    const char* list = std::getenv("LD_PRELOAD");
    std::string out;
    std::stringstream in(list ? list : "");
    for (std::string item; std::getline(in, item, ':');) {
        if (item.empty() || item.find("libasan") != std::string::npos ||
            item.find("libubsan") != std::string::npos)
            continue;
        out += (out.empty() ? "" : ":") + item;
    }
    return out;
}

// "A=b=c" gives "A"; an entry without "=" is returned whole.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

OtherProgram::OtherProgram(const EmulatedBus& bus, std::vector<std::string> args,
                           const std::vector<std::string>& env, const std::string& outPath,
                           const std::string& errPath, int nullDescriptors, int outFd, int errFd)
    : mOutPath(outPath), mErrPath(errPath) {
    std::vector<std::string> settings = env;
    settings.push_back("LD_PRELOAD=" + preloadForChild());
    settings.push_back("UMOCKDEV_DIR=" + bus.root());
    std::vector<std::string> environment;
    // An inherited entry is left out when settings has the same name, so the child doesn't see two
    // values for it.
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string& s : settings) replaced = replaced || nameOf(s) == nameOf(*e);
        if (!replaced) environment.emplace_back(*e);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());

    // These pointers lead into args and environment, which must stay unchanged until the spawn.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (argv.size() < 2) return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With neither outPath nor outFd the child keeps this process's standard streams, and errFd
    // and errPath go unused. Otherwise a descriptor takes precedence over a path.
    if (!outPath.empty() || outFd >= 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (outFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        if (errFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, errFd, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
    }
    // File actions run in the order added, so outFd and errFd are duplicated before this loop may
    // overwrite their numbers. With nullDescriptors 2, descriptors 3 and 4 are /dev/null and
    // closing starts at 5.
    for (int fd = 3; fd < 3 + nullDescriptors; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    // Nothing of this process's, above all no emulated device node it has open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3 + nullDescriptors);
    // Signals as a shell hands them to a program it starts: none ignored (this
    // process may ignore SIGPIPE, say), none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags both signal sets would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) mPid = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

OtherProgram::~OtherProgram() { kill(); }

// Collects the child at most once, as its pid may be reused afterwards. Exit code 3 is stored as
// status 3, signal 0; death by SIGKILL as status -1, signal 9.
void OtherProgram::reap(bool wait) {
    if (mPid <= 0 || mEnded) return;
    int status = 0;
    const pid_t r = waitpid(mPid, &status, wait ? 0 : WNOHANG);
    if (r != mPid) return;
    mEnded = true;
    mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    mSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool OtherProgram::running() {
    reap(false);
    return mPid > 0 && !mEnded;
}

// -1 also stands for a child still running or ended by a signal; running and endingSignal tell
// these apart.
int OtherProgram::exitStatus() {
    reap(false);
    return mEnded ? mStatus : -1;
}

int OtherProgram::endingSignal() {
    reap(false);
    return mEnded ? mSignal : 0;
}

void OtherProgram::kill() {
    if (!running()) return;
    ::kill(mPid, SIGKILL);
    // Blocks until the child is gone, so none is left behind as a zombie.
    reap(true);
    mStatus = -1;
}

// True means the child ended or seen accepted its error output so far; false means the limit
// passed or no child was started. The end is checked first, so seen is not asked about a finished
// child. A zero limit still checks once.
bool OtherProgram::waitFor(std::chrono::milliseconds limit,
                           const std::function<bool(const std::string&)>& seen) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!running()) return mPid > 0;
        if (seen && seen(errors())) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads the file at the path, whole, on each call; a file that can't be opened reads as empty.
std::string OtherProgram::output() const { return readAll(mOutPath); }
std::string OtherProgram::errors() const { return readAll(mErrPath); }

}  // namespace lmup::usbdevfs
