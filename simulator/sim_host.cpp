// lmup-sim's start-up: the virtual bus in place of libusb, the printer plugged in
// after a delay, stand-in data files in a temporary working folder, the panel.
#include "simulator/sim_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "platform/host.h"
#include "platform/resources.h"
#include "simulator/devices.h"
#include "simulator/sim_panel.h"

namespace lmup::sim {

namespace {

constexpr std::array<const char*, 8> kFileNames{"lmd1100.bin", "lmd2300.bin", "lmd2300v.bin", "lmd3100v.bin",
                                                "lmd1300.bin", "lmd1400.bin", "lmd1500.bin",  "lmd3200.bin"};

SimHost* gRunning = nullptr;
std::string* gFolderAtExit = nullptr;  // never freed: read by the exit handler

// Environment values go to stderr as printable ASCII only.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const auto c = uint8_t(*p);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool isVersion(std::string_view text) {
    if (text.size() != 6) return false;
    for (char c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7e) return false;
    }
    return true;
}

// Digits with at most one point; from_chars, unlike strtod, ignores the locale
// that QApplication has set by now.
bool parseSeconds(std::string_view text, double& out) {
    bool digit = false;
    int points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.') {
            ++points;
        } else {
            return false;
        }
    }
    if (!digit || points > 1) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
    if (value > kMaxPlugDelaySeconds) return false;
    out = value;
    return true;
}

uint64_t nameSeed(const char* name) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const char* p = name; *p; ++p) {
        h ^= uint8_t(*p);
        h *= 1099511628211ull;
    }
    return h;
}

std::string joinPath(const std::string& folder, const char* name) { return folder + "/" + name; }

std::string makeDataFolder(std::ostream& errors) {
    std::vector<std::string> bases;
    if (const char* tmp = variable("TMPDIR")) {
        std::error_code ec;
        std::filesystem::path base =
            std::filesystem::absolute(tmp, ec);  // the working directory changes later
        if (!ec) bases.push_back(base.string());
    }
    if (bases.empty() || bases.front() != "/tmp") bases.push_back("/tmp");
    for (const std::string& base : bases) {
        std::string pattern = base + "/lmup-sim-XXXXXX";
        if (mkdtemp(pattern.data())) return pattern;
        errors << "lmup-sim: cannot make a folder for the data files in " << base << ": "
               << std::strerror(errno) << "\n";
    }
    return {};
}

bool writeFile(const std::string& path, const Bytes& bytes, std::ostream& errors) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        errors << "lmup-sim: cannot create " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errors << "lmup-sim: cannot write " << path << ": " << std::strerror(n < 0 ? errno : EIO) << "\n";
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0) {
        errors << "lmup-sim: cannot write " << path << ": " << std::strerror(errno) << "\n";
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Takes away only what lmup-sim put there: a folder that holds anything else
// stays, so that nothing of the user's is lost.
void removeDataFolder(const std::string& folder) {
    if (folder.empty()) return;
    for (const char* name : kFileNames) ::unlink(joinPath(folder, name).c_str());
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "lmup-sim: left %s in place: %s\n", folder.c_str(), std::strerror(errno));
    }
}

void removeFolderAtExit() {
    if (gFolderAtExit) removeDataFolder(*gFolderAtExit);
}

// The resources are found by a path that may be relative; it must keep
// pointing at the same place once the working directory is the data folder.
void pinResourceRoot() {
    const std::string root = lmup::resources::root();
    if (root.empty() || root.front() == '/') return;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(root, ec);
    if (!ec) lmup::resources::setRoot(absolute.string());
}

}  // namespace

SimSettings settingsFromEnvironment(std::ostream& errors) {
    SimSettings s;
    if (const char* model = variable("LMUP_SIM_MODEL")) {
        if (const ModelPreset* p = findPreset(model)) {
            s.model = p->model;
        } else {
            errors << "lmup-sim: LMUP_SIM_MODEL=" << quoted(model) << " is not one of";
            for (const ModelPreset& p : modelPresets()) errors << " " << p.name;
            errors << "; using " << preset(s.model).name << "\n";
        }
    }
    if (const char* version = variable("LMUP_SIM_VERSION")) {
        if (isVersion(version)) {
            s.version = version;
        } else {
            errors << "lmup-sim: LMUP_SIM_VERSION=" << quoted(version)
                   << " is not six printable ASCII characters; using " << s.version << "\n";
        }
    }
    if (const char* delay = variable("LMUP_SIM_PLUG_DELAY")) {
        if (!parseSeconds(delay, s.plugDelaySeconds)) {
            errors << "lmup-sim: LMUP_SIM_PLUG_DELAY=" << quoted(delay)
                   << " is not a number of seconds from 0 to " << kMaxPlugDelaySeconds << "; using "
                   << s.plugDelaySeconds << "\n";
        }
    }
    return s;
}

const std::array<const char*, 8>& standInFileNames() { return kFileNames; }

std::string standInHeader(const char* fileName) {
    return std::string("lmup-sim stand-in for ") + fileName + ": pseudo-random bytes, not paper data.\n";
}

Bytes standInContents(const char* fileName) {
    const std::string header = standInHeader(fileName);
    const size_t total = header.size() + kStandInPayload;
    Bytes out(header.begin(), header.end());
    out.reserve(total);
    uint64_t state = nameSeed(fileName);
    while (out.size() < total) {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);  // splitmix64
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (int i = 0; i < 8 && out.size() < total; ++i) out.push_back(uint8_t(z >> (8 * i)));
    }
    return out;
}

void SimPrinter::bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) {
    VirtualPrinter::bulkOut(interface, endpoint, data, length);
    static constexpr uint8_t kPrefix[] = {0x1b, 0x69, 0x61, 0x01};
    if (mUnplugDuringData && interface == printerInterface() && length == sizeof kPrefix &&
        std::memcmp(data, kPrefix, sizeof kPrefix) == 0) {
        // Next on this pipe come the 1B 40 that opens the data exchange, then the data.
        faults().unplugAt(endpoint, 2);
        mUnplugDuringData = false;
    }
}

void PrinterActivity::collect(VirtualPrinter& printer) {
    size_t block = 0;
    for (Command command : printer.commands()) {
        uint64_t length = 0;
        if (command == Command::DataBlock && block < printer.dataBlocks().size()) {
            length = printer.dataBlocks()[block++].length;
            ++dataBlocks;
            dataBytes += length;
        }
        ++commands;
        recent.push_back({command, length});
        if (recent.size() > kRecent) recent.pop_front();
    }
    printer.clearHistory();
}

SimHost::SimHost(const SimSettings& settings, std::ostream& errors)
    : mSettings(settings), mPrinter(std::make_shared<SimPrinter>(settings.model)) {
    mPrinter->setVersion(settings.version);
    mPrinter->setDataByteCap(kByteCap);
    mBus.log().setByteCap(kByteCap);
    mBus.attach(makeKeyboard());
    mBus.attach(makeMassStorage());
    mBus.attach(makeOtherMakersPrinter());

    mFolder = makeDataFolder(errors);
    if (!mFolder.empty()) {
        for (const char* name : kFileNames) writeFile(joinPath(mFolder, name), standInContents(name), errors);
    }

    mTimers = std::make_unique<QObject>();
    mPlugTimer = new QTimer(mTimers.get());
    mPlugTimer->setSingleShot(true);
    QObject::connect(mPlugTimer, &QTimer::timeout, mTimers.get(), [this] { plug(); });
    if (settings.plugDelaySeconds > 0) {
        mPlugTimer->start(
            int(std::llround(std::min(settings.plugDelaySeconds, kMaxPlugDelaySeconds) * 1000.0)));
    } else {
        plug();
    }
    auto* pollTimer = new QTimer(mTimers.get());
    QObject::connect(pollTimer, &QTimer::timeout, mTimers.get(), [this] { poll(); });
    pollTimer->start(kPollMs);

    if (qobject_cast<QApplication*>(QCoreApplication::instance())) mPanel = std::make_unique<SimPanel>(*this);
}

SimHost::~SimHost() {
    mPanel.reset();
    mTimers.reset();
    if (mInstalled && &usb::backend() == &mBus) usb::setBackend(nullptr);
    if (gRunning == this) gRunning = nullptr;
    if (gFolderAtExit && *gFolderAtExit == mFolder) gFolderAtExit->clear();
    removeDataFolder(mFolder);
}

void SimHost::install() {
    usb::setBackend(&mBus);
    mInstalled = true;
    if (mFolder.empty()) return;
    pinResourceRoot();
    if (::chdir(mFolder.c_str()) != 0) {
        std::fprintf(stderr, "lmup-sim: cannot work in %s: %s\n", mFolder.c_str(), std::strerror(errno));
    }
    if (!gFolderAtExit) {
        gFolderAtExit = new std::string;
        std::atexit(removeFolderAtExit);
    }
    *gFolderAtExit = mFolder;
}

void SimHost::showPanel() {
    if (!mPanel) return;
    mPanel->refresh();
    mPanel->show();
    mPanel->placeAtScreenEdge();
}

bool SimHost::plugPending() const { return mPlugTimer && mPlugTimer->isActive(); }
int SimHost::plugDelayMs() const { return plugPending() ? mPlugTimer->interval() : 0; }

void SimHost::plug() {
    if (mPlugTimer) mPlugTimer->stop();
    if (!mPrinter->attached()) mBus.plug(mPrinter);
}

void SimHost::unplug() {
    if (mPlugTimer) mPlugTimer->stop();
    mBus.unplug(*mPrinter);
}

void SimHost::armFault(SimFault fault) {
    FaultPlan& faults = mPrinter->faults();
    switch (fault) {
        case SimFault::None:
            return;
        case SimFault::StallOut:
            faults.stall(kPrinterOutEndpoint, When::at(1));
            break;
        case SimFault::StallIn:
            faults.stall(kPrinterInEndpoint, When::at(1));
            break;
        case SimFault::NoReply:
            faults.dropReply(When::at(1));
            break;
        case SimFault::UnplugDuringData:
            mPrinter->setUnplugDuringData(true);
            break;
        case SimFault::RefuseOpen:
            faults.refuseOpen(kIOReturnExclusiveAccess, When::at(1));
            break;
    }
    mArmed.push_back(fault);
}

void SimHost::clearFaults() {
    mPrinter->faults().clear();
    mPrinter->setUnplugDuringData(false);
    mArmed.clear();
}

void SimHost::poll() {
    mActivity.collect(*mPrinter);
    if (mBus.log().size() > kLogEntryLimit) mBus.log().clear();
    if (mPanel) mPanel->refresh();
}

SimHost* runningHost() { return gRunning; }

}  // namespace lmup::sim

namespace lmup::host {

void start() {
    using namespace lmup::sim;
    if (gRunning) return;
    // Made once and kept for the run; the exit handler removes its data folder.
    gRunning = new SimHost(settingsFromEnvironment(std::cerr), std::cerr);
    gRunning->install();
    gRunning->showPanel();
}

}  // namespace lmup::host
