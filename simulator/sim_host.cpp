// lmup-sim's host: wires the virtual bus in place of libusb, the printer
// plugged in after a delay, the stand-in data files in a temporary working
// folder, the armed faults, the decoded wire log and the panel.
#include "simulator/sim_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>

#include "platform/resources.h"
#include "platform/trace/terminal_text.h"
#include "simulator/devices.h"
#include "simulator/sim_panel.h"
#include "simulator/wire_trace.h"

namespace lmup::sim {

namespace {

SimHost* gRunning = nullptr;
std::string* gFolderAtExit = nullptr;  // never freed: read by the exit handler

void removeFolderAtExit() {
    if (gFolderAtExit) removeStandInFolder(*gFolderAtExit);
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

}  // namespace

SimHost::SimHost(const SimSettings& settings, std::ostream& errors)
    : SimHost(settings, errors, nullptr, {}) {}

SimHost::SimHost(const SimSettings& settings, std::ostream& errors, std::unique_ptr<ReplayBus> replay,
                 std::string name)
    : mSettings(settings),
      mOwnedBus(replay ? std::unique_ptr<Bus>(std::move(replay)) : std::make_unique<Bus>()),
      mBus(*mOwnedBus),
      mReplay(dynamic_cast<ReplayBus*>(mOwnedBus.get())),
      mReplayName(std::move(name)) {
    mSetup.model = settings.model;
    mSetup.modelCode = {uint8_t(preset(settings.model).code[0]), uint8_t(preset(settings.model).code[1])};
    mBus.log().setByteCap(kByteCap);
    if (mReplay) {
        // The recording's devices alone: no fillers, and the virtual printer stays off the cable.
        mSetup.kind = DeviceKind::None;
        mReplay->setReporter(
            [&errors](const ReplayEvent& e) { errors << "lmup-sim: replay: " << e.text << std::endl; });
    } else {
        mBus.attach(makeKeyboard());
        mBus.attach(makeMassStorage());
    }
    rebuildDevice();
    mPrinter->setVersion(settings.version);

    mFolder = makeStandInFolder(errors);
    mFileDigests.resize(standInFileNames().size());  // each made when a block of its size comes
    if (!mFolder.empty()) {
        for (const char* name : standInFileNames())
            writeStandIn(joinPath(mFolder, name), standInContents(name), errors);
    }

    mTimers = std::make_unique<QObject>();
    mPlugTimer = new QTimer(mTimers.get());
    mPlugTimer->setSingleShot(true);
    QObject::connect(mPlugTimer, &QTimer::timeout, mTimers.get(), [this] { plug(); });
    if (mReplay) {
        // Nothing to plug: the recorded walks bring the recorded devices.
    } else if (settings.plugDelaySeconds > 0) {
        mPlugTimer->start(
            int(std::llround(std::min(settings.plugDelaySeconds, kMaxPlugDelaySeconds) * 1000.0)));
    } else {
        plug();
    }
    auto* pollTimer = new QTimer(mTimers.get());
    QObject::connect(pollTimer, &QTimer::timeout, mTimers.get(), [this] { poll(); });
    pollTimer->start(kPollMs);

    if (qobject_cast<QApplication*>(QCoreApplication::instance())) mPanel = std::make_unique<SimPanel>(*this);
    if (mPanel) mPanel->refresh();  // once, with everything in place
}

SimHost::~SimHost() {
    mPanel.reset();
    mTimers.reset();
    if (mInstalled && &usb::backend() == &mBus) usb::setBackend(nullptr);
    if (gRunning == this) gRunning = nullptr;
    if (gFolderAtExit && *gFolderAtExit == mFolder) gFolderAtExit->clear();
    removeStandInFolder(mFolder);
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
    printer->setCommandHook([this](Command c) { mFaults.onCommand(c, mPrinter->faults()); });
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

SimHost::FileState SimHost::fileState(const char* name) const { return standInState(mFolder, name); }

bool SimHost::setFileState(const char* name, FileState state) {
    return setStandInState(mFolder, name, state, std::cerr);
}

bool SimHost::armFault(SimFault fault, FaultScope scope, uint32_t amount) {
    if (!mFaults.arm(fault, scope, amount)) return false;
    installStandingRules();
    if (mPanel) mPanel->refresh();
    return true;
}

void SimHost::clearFaults() {
    mFaults.clear();
    installStandingRules();
    if (mPanel) mPanel->refresh();
}

void SimHost::installStandingRules() {
    if (mDevice) mFaults.layStandingRules(mDevice->faults());
}

// What the printer on the cable took in: counted for the panel, and the
// block's digest and the stand-in it matches added to its wire log line.
std::string SimHost::noteActivity(const WireEntry& e) {
    if (e.kind != WireKind::BulkOut || !e.ok() || e.object != mPrinter->objectId()) return {};
    ++mActivity.commands;
    switch (trace::commandOf(transferOf(e))) {
        case Command::VersionStamp:
            mActivity.haveStamp = true;
            mActivity.lastStamp.assign(e.bytes.begin() + 9, e.bytes.begin() + 15);
            return {};
        case Command::DataBlock: {
            if (mPrinter->received().empty()) return {};
            const SimPrinter::Received r = mPrinter->received().front();
            mPrinter->received().pop_front();
            std::string note = ", SHA-256 " + r.sha256.substr(0, 16) + "...";
            mActivity.haveBlock = true;
            mActivity.lastBlock = r;
            mActivity.lastBlockFile.clear();
            for (size_t i = 0; i < mFileDigests.size(); ++i) {
                const char* name = standInFileNames()[i];
                if (r.length != standInHeader(name).size() + kStandInPayload) continue;
                if (mFileDigests[i].empty()) {
                    const Bytes contents = standInContents(name);
                    mFileDigests[i] = sha256Hex(contents.data(), contents.size());
                }
                if (!r.sha256.empty() && mFileDigests[i] == r.sha256) mActivity.lastBlockFile = name;
            }
            if (!mActivity.lastBlockFile.empty()) note += " = " + mActivity.lastBlockFile;
            ++mActivity.dataBlocks;
            mActivity.dataBytes += r.length;
            return note;
        }
        default:
            return {};
    }
}

void SimHost::takeIn(const WireEntry& e) {
    const bool onCable = mDevice && e.object == mDevice->objectId();
    if (onCable) mFaults.noteHit(e);
    const std::string note = noteActivity(e);
    // Traffic of a device no longer on the cable, or of another on the bus, says whose it is.
    // A replayed device's word on the call (a divergence, a data block of
    // other content) goes on its line.
    const std::string said = e.note.empty() ? note : note + "  <" + e.note + ">";
    std::string text = mDecoder.line(transferOf(e), onCable ? std::string_view() : e.deviceName, said);
    mLines.push_back({++mLineNumber, std::move(text)});
    if (mLines.size() > kWireLinesKept) mLines.pop_front();
}

void SimHost::clearWireLines() {
    mLines.clear();
    if (mPanel) mPanel->refresh();
}

void SimHost::poll() {
    const std::vector<WireEntry>& entries = mBus.log().entries();
    bool changed = mLogRead < entries.size();
    for (size_t i = std::min(mLogRead, entries.size()); i < entries.size(); ++i) {
        takeIn(entries[i]);
    }
    mLogRead = entries.size();
    if (mLogRead > kLogEntryLimit) {
        mBus.log().clear();
        mLogRead = 0;
    }
    mPrinter->clearHistory();
    if (mFaults.retireHit()) {
        installStandingRules();
        changed = true;
    }
    // The panel is drawn again only when there is something new to show: an
    // idle lmup-sim then costs no more than the program it plays for.
    const PolledState now{plugged(), plugPending(), mPrinter->version()};
    changed = changed || !(now == mPolled);
    mPolled = now;
    if (changed && mPanel) mPanel->refresh();
}

std::string SimHost::replayStatus() const { return mReplay ? mReplay->summary() : std::string(); }

std::vector<std::string> SimHost::replayStatusLines() const {
    return mReplay ? mReplay->summaryParts(false) : std::vector<std::string>();
}

SimHost* runningHost() { return gRunning; }

namespace {
void sayHowFarTheReplayCame() {
    if (gRunning && gRunning->replay())
        std::fprintf(stderr, "lmup-sim: %s: %s\n", Printable(gRunning->replayName()).c_str(),
                     gRunning->replayStatus().c_str());
}
}  // namespace

std::string replayStartLine(const ReplayBus& replay, const std::string& replayName) {
    // The file's name is escaped for the terminal, as the description escapes its words.
    return "lmup-sim: replaying " + Printable(replayName) + ": " + replay.description() + "\n";
}

namespace {
ReplayBus* gCommandReplay = nullptr;  // never freed: read by the exit handler
std::string* gCommandReplayName = nullptr;

void sayHowFarTheCommandReplayCame() {
    if (gCommandReplay)
        std::fprintf(stderr, "lmup-sim: %s: %s\n", Printable(*gCommandReplayName).c_str(),
                     gCommandReplay->summary().c_str());
}
}  // namespace

void startCommandReplay(std::unique_ptr<ReplayBus> replay, std::string replayName) {
    if (gCommandReplay || !replay) return;
    std::fputs(replayStartLine(*replay, replayName).c_str(), stderr);
    replay->setReporter(
        [](const ReplayEvent& e) { std::fprintf(stderr, "lmup-sim: replay: %s\n", e.text.c_str()); });
    gCommandReplay = replay.release();
    gCommandReplayName = new std::string(std::move(replayName));
    std::atexit(sayHowFarTheCommandReplayCame);
    // The stand-ins in place of the recorded machine's data files, as the window's replay has them.
    const std::string folder = makeStandInFolder(std::cerr);
    if (!folder.empty()) {
        for (const char* name : standInFileNames())
            writeStandIn(joinPath(folder, name), standInContents(name), std::cerr);
        pinResourceRoot();
        if (::chdir(folder.c_str()) != 0)
            std::fprintf(stderr, "lmup-sim: cannot work in %s: %s\n", folder.c_str(), std::strerror(errno));
        if (!gFolderAtExit) {
            gFolderAtExit = new std::string;
            std::atexit(removeFolderAtExit);
        }
        *gFolderAtExit = folder;
    }
    usb::setBackend(gCommandReplay);
}

namespace {

// The program's window comes first: the panel, whose showing and first paint
// cost about as much as the program's whole start-up, follows on the first
// turn of the event loop that finds one of the program's windows on screen
// (at the latest after half a second), and takes its place beside it.
void showPanelAfterFirstWindow(SimHost* host) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, host, waited] {
        const QWidgetList tops = QApplication::topLevelWidgets();
        const bool windowShown =
            std::any_of(tops.begin(), tops.end(), [](QWidget* w) { return w->isVisible(); });
        if (!windowShown && waited->elapsed() < 500) return;
        timer->stop();
        timer->deleteLater();
        host->showPanel();
    });
    timer->start();
}

}  // namespace

SimHost* startRunningHost(std::unique_ptr<ReplayBus> replay, std::string replayName) {
    if (gRunning) return gRunning;
    if (replay) {
        std::fputs(replayStartLine(*replay, replayName).c_str(), stderr);
        std::atexit(sayHowFarTheReplayCame);
    }
    // Made once and kept for the run; the exit handler removes its data folder.
    gRunning = replay ? new SimHost(settingsFromEnvironment(std::cerr), std::cerr, std::move(replay),
                                    std::move(replayName))
                      : new SimHost(settingsFromEnvironment(std::cerr), std::cerr);
    gRunning->install();
    showPanelAfterFirstWindow(gRunning);
    return gRunning;
}

}  // namespace lmup::sim
