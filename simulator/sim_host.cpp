// lmup-sim's start-up: the virtual bus in place of libusb, the printer plugged in
// after a delay, stand-in data files in a temporary working folder, the panel.
#include "simulator/sim_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArrayView>
#include <QCryptographicHash>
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

std::string sha256Hex(const uint8_t* data, size_t length) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData takes a qsizetype-long view; large blocks go in pieces.
    constexpr size_t kPiece = size_t(1) << 30;
    for (size_t done = 0; done < length; done += kPiece) {
        const size_t n = std::min(kPiece, length - done);
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(data + done), qsizetype(n)));
    }
    return hash.result().toHex().toStdString();
}

bool faultApplies(SimFault fault, FaultScope scope) {
    switch (scope) {
        case FaultScope::NextExchange:
        case FaultScope::UntilCleared:
            return fault != SimFault::UnplugDuringData;
        case FaultScope::VersionQuery:
            return fault == SimFault::StallIn || fault == SimFault::NoReply || fault == SimFault::SlowReply ||
                   fault == SimFault::ShortReply;
        case FaultScope::DataBlock:
            return fault == SimFault::StallOut || fault == SimFault::UnplugDuringData ||
                   fault == SimFault::RefuseAccess || fault == SimFault::Busy;
    }
    return false;
}

bool faultTakesAmount(SimFault fault) {
    return fault == SimFault::SlowReply || fault == SimFault::ShortReply;
}

namespace {

bool isReplyFault(SimFault fault) {
    return fault == SimFault::NoReply || fault == SimFault::SlowReply || fault == SimFault::ShortReply;
}

bool isQuery(Command c) {
    return c == Command::StatusRequest || c == Command::VersionQuery || c == Command::PrefixedVersionQuery;
}

void installRule(FaultPlan& plan, const ArmedFault& f, When when) {
    switch (f.fault) {
        case SimFault::StallOut:
            plan.stall(kPrinterOutEndpoint, when);
            break;
        case SimFault::StallIn:
            plan.stall(kPrinterInEndpoint, when);
            break;
        case SimFault::NoReply:
            plan.dropReply(when);
            break;
        case SimFault::SlowReply:
            plan.delayReply(f.amount, when);
            break;
        case SimFault::ShortReply:
            plan.shortReply(f.amount, when);
            break;
        case SimFault::UnplugDuringData:
            // Next on the OUT pipe come the 1B 40 that opens the data exchange, then the data.
            plan.unplugAt(kPrinterOutEndpoint, 2);
            break;
        case SimFault::RefuseAccess:
            plan.failControl(kIOReturnNotPrivileged, when).refuseOpen(kIOReturnNotPrivileged, when);
            break;
        case SimFault::Busy:
            plan.refuseOpen(kIOReturnExclusiveAccess, when);
            break;
    }
}

// A Kestrova-named device without a printer interface, as a printer in its
// storage mode shows itself.
std::shared_ptr<Device> makeStorageNamedLike(const char* model) {
    auto d = std::make_shared<Device>(std::string(model) + "-storage", kKestrovaVendorId, 0x0f00);
    d->setManufacturer("Kestrova");
    d->setProduct(model);
    d->setSerialNumber("KS0000001");
    d->addInterface(0, {{8, 6, 0x50, {Endpoint::bulkOut(1), Endpoint::bulkIn(2)}}});
    return d;
}

std::vector<AltSetting> settingsFor(AltSettings a) {
    switch (a) {
        case AltSettings::Bidirectional:
            break;
        case AltSettings::FoundBySearch:
            return {printerSetting(1), printerSetting(2)};
        case AltSettings::UnidirectionalOnly:
            return {printerSetting(1)};
    }
    return {printerSetting(2)};
}

// Identity as the setup says: string descriptors, or only the device ID.
void applyIdentity(VirtualPrinter& p, const DeviceSetup& s) {
    const std::string model = preset(s.model).name;
    std::string id = "MFG:Kestrova;CMD:LMC;MDL:" + model + ";CLS:PRINTER;";
    if (s.kind == DeviceKind::LmPrinterIdOnly) {
        for (uint8_t i : {kManufacturerIndex, kProductIndex, kSerialIndex}) p.removeStringDescriptor(i);
        p.descriptor().iManufacturer = p.descriptor().iProduct = p.descriptor().iSerialNumber = 0;
        if (!s.serial.empty()) id += "SERN:" + s.serial + ";";
    } else if (s.serial.empty()) {
        p.removeStringDescriptor(kSerialIndex);
        p.descriptor().iSerialNumber = 0;
    } else {
        p.setSerialNumber(s.serial);
    }
    p.setDeviceId(id);
    p.setModelCode(s.modelCode[0], s.modelCode[1]);
}

const char* codeName(IOReturn r) {
    switch (r) {
        case kIOUSBPipeStalled:
            return "pipe stalled";
        case kIOReturnNoDevice:
            return "no device";
        case kIOReturnNotPrivileged:
            return "not privileged";
        case kIOReturnExclusiveAccess:
            return "exclusive access";
        case kIOUSBUnknownPipeErr:
            return "unknown pipe";
        case kIOReturnNotOpen:
            return "not open";
        case kIOReturnBadArgument:
            return "bad argument";
        case kIOReturnNotFound:
            return "not found";
        default:
            return "error";
    }
}

// Six stored-version bytes as text: printable ASCII as it is, the rest \xNN.
std::string shownBytes(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '\\') {
            out += char(p[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, p[i] == '\\' ? "\\\\" : "\\x%02x", unsigned(p[i]));
            out += hex;
        }
    }
    return out;
}

std::string utf16Ascii(const Bytes& d) {
    std::string out;
    const size_t declared = d.empty() ? 0 : std::min<size_t>(d[0], d.size());
    for (size_t i = 2; i + 1 < declared; i += 2) {
        const unsigned unit = d[i] | (d[i + 1] << 8);
        out += unit >= 0x20 && unit < 0x7f ? char(unit) : '?';
    }
    return out;
}

std::string thousands(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

void SimPrinter::bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) {
    const Command command = classifyCommand(data, length);
    if (interface == printerInterface() && mHook) mHook(command);
    VirtualPrinter::bulkOut(interface, endpoint, data, length);
    if (interface == printerInterface() && command == Command::DataBlock) {
        mReceived.push_back({length, sha256Hex(data, length)});
        if (mReceived.size() > 64) mReceived.pop_front();  // the host takes them on every poll
    }
}

SimHost::SimHost(const SimSettings& settings, std::ostream& errors) : mSettings(settings) {
    mSetup.model = settings.model;
    mSetup.modelCode = {uint8_t(preset(settings.model).code[0]), uint8_t(preset(settings.model).code[1])};
    mBus.log().setByteCap(kByteCap);
    mBus.attach(makeKeyboard());
    mBus.attach(makeMassStorage());
    rebuildDevice();
    mPrinter->setVersion(settings.version);

    mFolder = makeDataFolder(errors);
    for (const char* name : kFileNames) {
        const Bytes contents = standInContents(name);
        mFileDigests.push_back(sha256Hex(contents.data(), contents.size()));
        if (!mFolder.empty()) writeFile(joinPath(mFolder, name), contents, errors);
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
    if (mDevice && !mDevice->attached()) mBus.attach(mDevice);
}

void SimHost::unplug() {
    if (mPlugTimer) mPlugTimer->stop();
    poll();  // what the device said goes to the log under its own name
    if (mDevice) mBus.unplug(*mDevice);
}

void SimHost::rebuildDevice() {
    const bool wasPlugged = plugged();
    if (wasPlugged) {
        poll();
        mBus.unplug(*mDevice);
    }
    auto printer = std::make_shared<SimPrinter>(mSetup.model);
    if (mPrinter) printer->setVersion(mPrinter->version());  // the printer's memory goes with it
    printer->setDataByteCap(kByteCap);
    if (mSetup.alternates != AltSettings::Bidirectional)
        printer->setAlternateSettings(settingsFor(mSetup.alternates));
    applyIdentity(*printer, mSetup);
    printer->setCommandHook([this](Command c) { onCommand(c); });
    mPrinter = printer;
    switch (mSetup.kind) {
        case DeviceKind::None:
            mDevice.reset();
            break;
        case DeviceKind::LmPrinter:
        case DeviceKind::LmPrinterIdOnly:
            mDevice = mPrinter;
            break;
        case DeviceKind::OtherMakersPrinter:
            mDevice = makeOtherMakersPrinter();
            break;
        case DeviceKind::NotAPrinter:
            mDevice = makeStorageNamedLike(preset(mSetup.model).name);
            break;
    }
    installStandingRules();
    if (wasPlugged && mDevice) mBus.attach(mDevice);
}

void SimHost::setSetup(const DeviceSetup& setup) {
    const bool another =
        setup.kind != mSetup.kind || setup.model != mSetup.model || setup.alternates != mSetup.alternates;
    mSetup = setup;
    if (another) {
        rebuildDevice();
    } else {
        applyIdentity(*mPrinter, mSetup);
    }
    if (mPanel) mPanel->refresh();
}

void SimHost::setStoredVersion(const Bytes& six) {
    mPrinter->setVersion(std::string_view(reinterpret_cast<const char*>(six.data()), six.size()));
    if (mPanel) mPanel->refresh();
}

SimHost::FileState SimHost::fileState(const char* name) const {
    if (mFolder.empty()) return FileState::Missing;
    struct stat st {};
    if (::stat(joinPath(mFolder, name).c_str(), &st) != 0) return FileState::Missing;
    if (!S_ISREG(st.st_mode)) return FileState::Other;
    if (st.st_size == 0) return FileState::Empty;
    return size_t(st.st_size) == standInHeader(name).size() + kStandInPayload ? FileState::Present
                                                                              : FileState::Other;
}

bool SimHost::setFileState(const char* name, FileState state) {
    if (mFolder.empty() || std::find_if(kFileNames.begin(), kFileNames.end(), [&](const char* n) {
                               return std::strcmp(n, name) == 0;
                           }) == kFileNames.end())
        return false;
    const std::string path = joinPath(mFolder, name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    switch (state) {
        case FileState::Missing:
            return true;
        case FileState::Empty:
            return writeFile(path, {}, std::cerr);
        case FileState::Present:
            return writeFile(path, standInContents(name), std::cerr);
        case FileState::Other:
            break;
    }
    return false;
}

bool SimHost::armFault(SimFault fault, FaultScope scope, uint32_t amount) {
    if (!faultApplies(fault, scope)) return false;
    mArmed.push_back({fault, scope, amount, false});
    installStandingRules();
    if (mPanel) mPanel->refresh();
    return true;
}

void SimHost::clearFaults() {
    mArmed.clear();
    installStandingRules();
    if (mPanel) mPanel->refresh();
}

// The rules of faults that wait for their exchange, laid afresh; a halt whose
// exchange is over goes with the old ones.
void SimHost::installStandingRules() {
    if (!mDevice) return;
    FaultPlan& plan = mDevice->faults();
    plan.clear();
    for (const ArmedFault& f : mArmed) {
        if (f.hit) continue;
        if (f.scope == FaultScope::UntilCleared) {
            installRule(plan, f, When::always());
        } else if (f.scope == FaultScope::NextExchange) {
            // A reply fault takes the next reply; access faults last the whole
            // exchange, which may open the printer twice.
            const bool whole = f.fault == SimFault::RefuseAccess || f.fault == SimFault::Busy;
            installRule(plan, f, whole ? When::from(1) : When::at(1));
        }
    }
}

// Runs inside the exchange, as the command arrives and before the printer acts on it.
void SimHost::onCommand(Command command) {
    for (ArmedFault& f : mArmed) {
        if (f.hit) continue;
        if (f.scope == FaultScope::NextExchange && isReplyFault(f.fault) && isQuery(command)) {
            f.hit = true;
        } else if (f.scope == FaultScope::VersionQuery &&
                   (command == Command::VersionQuery || command == Command::PrefixedVersionQuery)) {
            installRule(mPrinter->faults(), f, When::at(1));
            f.hit = true;
        } else if (f.scope == FaultScope::DataBlock && command == Command::Prefix) {
            // The update sends the prefix alone just before the exchange that carries the data:
            // 1B 40 comes first there (step 1), then the data (step 2).
            const bool access = f.fault == SimFault::RefuseAccess || f.fault == SimFault::Busy;
            installRule(mPrinter->faults(), f, access ? When::from(1) : When::at(2));
            f.hit = true;
        }
    }
}

void SimHost::noteHit(const WireEntry& e) {
    if (!mDevice || e.object != mDevice->objectId() || e.ok()) return;
    for (ArmedFault& f : mArmed) {
        if (f.hit || f.scope != FaultScope::NextExchange) continue;
        switch (f.fault) {
            case SimFault::StallOut:
                f.hit = e.result == kIOUSBPipeStalled && e.endpoint == kPrinterOutEndpoint;
                break;
            case SimFault::StallIn:
                f.hit = e.result == kIOUSBPipeStalled && e.endpoint == kPrinterInEndpoint;
                break;
            case SimFault::RefuseAccess:
                f.hit = e.result == kIOReturnNotPrivileged;
                break;
            case SimFault::Busy:
                f.hit = e.kind == WireKind::Open && e.result == kIOReturnExclusiveAccess;
                break;
            default:
                break;
        }
    }
}

void SimHost::decode(const WireEntry& e) {
    char head[64];
    std::string kind, length, hex, what;
    const bool transfer =
        e.kind == WireKind::Control || e.kind == WireKind::BulkOut || e.kind == WireKind::BulkIn;
    if (transfer) {
        length = std::to_string(e.length);
        const size_t shown = std::min<size_t>(e.bytes.size(), 17);
        hex = toHex(e.bytes.data(), shown);
        if (shown < e.length) hex += " ...";
    }
    const bool ours = e.object == mPrinter->objectId();
    switch (e.kind) {
        case WireKind::Plug:
            kind = "PLUG";
            what = "plugged in: " + e.deviceName;
            break;
        case WireKind::Unplug:
            kind = "UNPLUG";
            what = "unplugged: " + e.deviceName;
            break;
        case WireKind::Open:
            kind = "OPEN";
            what = "claim interface " + std::to_string(e.interface);
            break;
        case WireKind::Close:
            kind = "CLOSE";
            what = "release interface " + std::to_string(e.interface);
            break;
        case WireKind::SetAlternate:
            kind = "SETTING";
            what = "select alternate setting " + std::to_string(e.value);
            break;
        case WireKind::PipeStatus:
            kind = "CHECK";
            std::snprintf(head, sizeof head, "pipe status, endpoint %02x", unsigned(e.endpoint));
            what = head;
            break;
        case WireKind::Control: {
            const usb::ControlSetup& s = e.setup;
            kind = (s.bmRequestType & 0x80) ? "CTRL IN" : "CTRL OUT";
            if (s.bmRequestType == 0x80 && s.bRequest == 6) {
                const unsigned type = s.wValue >> 8, index = s.wValue & 0xff;
                if (type == 1) {
                    what = "GET_DESCRIPTOR device";
                } else if (type == 2) {
                    what = "GET_DESCRIPTOR configuration";
                } else if (type == 3) {
                    what = "GET_DESCRIPTOR string " + std::to_string(index);
                    if (e.ok() && index != 0) what += " \"" + utf16Ascii(e.bytes) + "\"";
                } else {
                    what = "GET_DESCRIPTOR type " + std::to_string(type);
                }
            } else if (s.bmRequestType == 0xa1 && s.bRequest == 0) {
                what = "GET_DEVICE_ID";
                if (e.ok() && e.bytes.size() > 2) {
                    std::string id(e.bytes.begin() + 2, e.bytes.end());
                    for (char& c : id) c = uint8_t(c) >= 0x20 && uint8_t(c) < 0x7f ? c : '?';
                    what += " \"" + id.substr(0, 80) + (id.size() > 80 ? "..." : "") + "\"";
                }
            } else if (s.bRequest == 1 && (s.bmRequestType & 0x1f) == 2) {
                what = "CLEAR_FEATURE endpoint halt";
            } else {
                std::snprintf(head, sizeof head, "request %02x %02x %04x %04x", unsigned(s.bmRequestType),
                              unsigned(s.bRequest), unsigned(s.wValue), unsigned(s.wIndex));
                what = head;
            }
            break;
        }
        case WireKind::BulkOut: {
            kind = "OUT";
            const Command c = e.bytes.size() == e.length ? classifyCommand(e.bytes.data(), e.bytes.size())
                                                         : Command::DataBlock;
            if (e.ok()) {
                mLastRequest = c;
                mReplyOffset = 0;
                if (ours) ++mActivity.commands;
            }
            switch (c) {
                case Command::Initialise:
                    what = "initialise (ESC @)";
                    break;
                case Command::Probe:
                    what = "probe";
                    break;
                case Command::StatusRequest:
                    what = "status request";
                    break;
                case Command::VersionQuery:
                    what = "version query";
                    break;
                case Command::PrefixedVersionQuery:
                    what = "version query, prefixed";
                    break;
                case Command::Prefix:
                    what = "prefix command";
                    break;
                case Command::VersionStamp:
                    what = "version stamp \"" + shownBytes(e.bytes.data() + 9, 6) + "\"";
                    if (e.ok() && ours) {
                        mActivity.haveStamp = true;
                        mActivity.lastStamp.assign(e.bytes.begin() + 9, e.bytes.begin() + 15);
                    }
                    break;
                case Command::DataBlock:
                    what = "paper data block, " + thousands(e.length) + " bytes";
                    if (e.ok() && ours && !mPrinter->received().empty()) {
                        const SimPrinter::Received r = mPrinter->received().front();
                        mPrinter->received().pop_front();
                        what += ", SHA-256 " + r.sha256.substr(0, 16) + "...";
                        mActivity.haveBlock = true;
                        mActivity.lastBlock = r;
                        mActivity.lastBlockFile.clear();
                        for (size_t i = 0; i < mFileDigests.size(); ++i) {
                            if (mFileDigests[i] == r.sha256) mActivity.lastBlockFile = kFileNames[i];
                        }
                        if (!mActivity.lastBlockFile.empty()) what += " = " + mActivity.lastBlockFile;
                        ++mActivity.dataBlocks;
                        mActivity.dataBytes += r.length;
                    }
                    break;
            }
            break;
        }
        case WireKind::BulkIn: {
            kind = "IN";
            const size_t n = e.bytes.size();
            const size_t from = mReplyOffset;
            if (e.ok()) mReplyOffset += n;
            const size_t whole = mLastRequest == Command::StatusRequest ? kStatusReplyLength
                                 : isQuery(mLastRequest)                ? kVersionReplyLength
                                                                        : 0;
            if (!e.ok()) {
                what = "read";
            } else if (n == 0) {
                what = "empty read";
            } else if (whole == 0) {
                what = "reply";
            } else {
                what = mLastRequest == Command::StatusRequest ? "status reply" : "version reply";
                if (from == 0 && n >= whole) {
                    what += mLastRequest == Command::StatusRequest
                                ? ", model code \"" + shownBytes(e.bytes.data() + 3, 2) + "\""
                                : " \"" + shownBytes(e.bytes.data() + 1, 6) + "\"";
                } else {
                    what += ", bytes " + std::to_string(from + 1) + "-" + std::to_string(from + n) + " of " +
                            std::to_string(whole);
                }
            }
            break;
        }
    }
    if (!e.ok()) {
        std::snprintf(head, sizeof head, "  FAILED: %s (%d)", codeName(e.result), int(e.result));
        what += head;
    }
    // Traffic of a device no longer on the cable, or of another on the bus, says whose it is.
    if ((!mDevice || e.object != mDevice->objectId()) && e.kind != WireKind::Plug &&
        e.kind != WireKind::Unplug)
        what = "[" + e.deviceName + "] " + what;
    char line[64];
    std::snprintf(line, sizeof line, "%-8s %7s  ", kind.c_str(), length.c_str());
    std::string text = line + what;
    if (!hex.empty()) text += std::string(text.size() < 64 ? 64 - text.size() : 1, ' ') + "| " + hex;
    mLines.push_back({++mLineNumber, std::move(text)});
    if (mLines.size() > kWireLinesKept) mLines.pop_front();
}

void SimHost::clearWireLines() {
    mLines.clear();
    if (mPanel) mPanel->refresh();
}

void SimHost::poll() {
    const std::vector<WireEntry>& entries = mBus.log().entries();
    for (size_t i = std::min(mLogRead, entries.size()); i < entries.size(); ++i) {
        decode(entries[i]);
        noteHit(entries[i]);
    }
    mLogRead = entries.size();
    if (mLogRead > kLogEntryLimit) {
        mBus.log().clear();
        mLogRead = 0;
    }
    mPrinter->clearHistory();
    const size_t before = mArmed.size();
    std::erase_if(mArmed, [](const ArmedFault& f) { return f.hit; });
    if (mArmed.size() != before) installStandingRules();
    if (mPanel) mPanel->refresh();
}

SimHost* runningHost() { return gRunning; }

SimHost* startRunningHost() {
    if (gRunning) return gRunning;
    // Made once and kept for the run; the exit handler removes its data folder.
    gRunning = new SimHost(settingsFromEnvironment(std::cerr), std::cerr);
    gRunning->install();
    gRunning->showPanel();
    return gRunning;
}

}  // namespace lmup::sim
