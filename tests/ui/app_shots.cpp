// Renders the main window in every state the program brings it to on the
// virtual printer, with its progress window and alerts, in English and in
// Japanese, for looking at them by eye:
//   cmake --build <build> --target app_shots && QT_QPA_PLATFORM=offscreen <build>/app_shots [folder]
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/files/files.h"
#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "tests/languages.h"
#include "tests/program_end.h"
#include "tests/working_folder.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;

namespace {

std::string gFolder;
std::string gPrefix;

void shoot(WindowRef window, const std::string& name) {
    std::string path = gPrefix + name + ".png";
    if (!window || !ui::grab(window, path))
        std::fprintf(stderr, "app_shots: no picture for %s\n", path.c_str());
    std::printf("%s\n", path.c_str());
}

// The alert as it comes, then with its details shown.
void shootAlerts(const std::string& name) {
    ui::onNextAlert([name](const ui::Alert&) {
        ui::grabAlert(gPrefix + name + ".png");
        std::printf("%s\n", (gPrefix + name + ".png").c_str());
        if (ui::showAlertDetails()) {
            ui::grabAlert(gPrefix + name + "-details.png");
            std::printf("%s\n", (gPrefix + name + "-details.png").c_str());
        }
        ui::clickAlertButton("OK");
    });
}

// Grabs the progress window while the data block goes out, and while the
// printer is asked what it stored.
class Printer : public VirtualPrinter {
public:
    using VirtualPrinter::VirtualPrinter;
    bool shot = false;
    bool checking = false;

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        WindowRef progress = ui::findWindow("ProgressBarWindow");
        if (!shot && length > 100) {
            shot = true;
            shoot(progress, "progress");
        }
        if (!checking && progress && ui::isVisible(progress) &&
            ui::value(progress, ControlID{FourCC("lmUP"), 129}) == 90) {
            checking = true;
            shoot(progress, "progress-checking");
        }
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
    }
};

void fresh() {
    lmtest::endProgram();
    ui::reset();
    ui::useManualTimers(true);
}

}  // namespace

int main(int argc, char** argv) {
    gFolder = argc > 1 ? argv[1] : "/tmp/lmup-shots";
    mkdir(gFolder.c_str(), 0755);
    lmtest::WorkingFolder working("app-shots");
    if (!working.ok()) return 1;
    std::ofstream("lmd3100v.bin", std::ios::binary) << std::string(4096, 'x');

    lmup::ticks::TestClock clock;
    for (const std::string& language : lmtest::Languages()) {
        lmup::strings::setUserLanguages({language});
        gPrefix = gFolder + "/app-" + language + "-";
        Bus bus;
        InstalledBus installed(bus);

        fresh();
        new CMainWindow(4);
        if (!mptrMainWindow) {
            std::fprintf(stderr, "app_shots: no main window; are the resources next to the program?\n");
            return 1;
        }
        shoot(mptrMainWindow->mWindow, "waiting");

        auto printer = std::make_shared<Printer>(Model::LM3100);
        printer->setVersion("V2.200");
        printer->faults().failControl(kIOReturnNotPrivileged);
        bus.plug(printer);
        ui::advanceTimers(1);
        shoot(mptrMainWindow->mWindow, "access-refused");
        printer->faults().clear();
        printer->faults().refuseOpen(kIOReturnExclusiveAccess);
        ui::advanceTimers(1);
        shoot(mptrMainWindow->mWindow, "in-use");
        printer->faults().clear();
        ui::advanceTimers(1);
        shoot(mptrMainWindow->mWindow, "update-needed");
        // A file of a real one's size, taken in pieces, so the window shows the bytes halfway.
        std::ofstream("lmd3100v.bin", std::ios::binary) << std::string(262217, 'x');
        printer->faults().slowWrite(kPrinterOutEndpoint, 16384, When::at(6));
        bool halfway = false;
        ui::watchValue(ui::findWindow("ProgressBarWindow"), ControlID{FourCC("lmUP"), 129}, [&](int value) {
            if (halfway || value < 60) return;
            halfway = true;
            shoot(ui::findWindow("ProgressBarWindow"), "progress-bytes");
        });
        ui::press(mptrMainWindow->mWindow, ControlID{FourCC("lmUP"), 128});
        printer->faults().clear();
        std::ofstream("lmd3100v.bin", std::ios::binary) << std::string(4096, 'x');
        shoot(mptrMainWindow->mWindow, "complete");

        fresh();
        new CMainWindow(4);  // now at V2.300
        shoot(mptrMainWindow->mWindow, "up-to-date");

        // Sent, but the printer keeps its old version; sent, but the check gets no answer.
        fresh();
        printer->setVersion("V2.200");
        new CMainWindow(4);
        printer->faults().ignoreStamp();
        ui::press(mptrMainWindow->mWindow, ControlID{FourCC("lmUP"), 128});
        shoot(mptrMainWindow->mWindow, "not-stored");
        printer->faults().clear();
        fresh();
        printer->setVersion("V2.200");
        new CMainWindow(4);
        printer->faults().dropReply(When::from(2));  // the update's status reply, then the check's
        ui::press(mptrMainWindow->mWindow, ControlID{FourCC("lmUP"), 128});
        shoot(mptrMainWindow->mWindow, "unchecked");
        printer->faults().clear();

        // A stored version with a byte outside ASCII, shown as the byte it is.
        fresh();
        printer->setVersion(
            std::string("V2.1\x80"
                        "0",
                        6));
        new CMainWindow(4);
        shoot(mptrMainWindow->mWindow, "update-needed-byte");
        // A status reply cut short: the alert says how much came.
        fresh();
        printer->setVersion("V2.200");
        printer->faults().shortReply(5, When::at(1));
        shootAlerts("short-reply");
        new CMainWindow(4);
        printer->faults().clear();

        fresh();
        printer->setVersion("V2.200");
        printer->setModelCode('0', 'Q');
        shootAlerts("alert-model");
        new CMainWindow(4);

        fresh();
        printer->setModelCode('0', 'P');
        new CMainWindow(4);
        unlink("lmd3100v.bin");
        shootAlerts("alert-file");
        ui::press(mptrMainWindow->mWindow, ControlID{FourCC("lmUP"), 128});
        std::ofstream("lmd3100v.bin", std::ios::binary) << std::string(4096, 'x');

        unlink("lmd3100v.bin");
        std::ofstream("lmd3100v.bin", std::ios::binary);  // empty
        shootAlerts("alert-file-empty");
        ui::press(mptrMainWindow->mWindow, ControlID{FourCC("lmUP"), 128});
        std::ofstream("lmd3100v.bin", std::ios::binary) << std::string(4096, 'x');

        // The data file is the run's own recording (FileError -49).
        lmup::files::keepFromReading("lmd3100v.bin");
        shootAlerts("alert-file-recording");
        ui::press(mptrMainWindow->mWindow, ControlID{FourCC("lmUP"), 128});
        lmup::files::forgetKeptFromReading();

        // OUT transfers of the update: ESC@, status, ESC@, prefix, ESC@, data.
        printer->faults().slowWrite(kPrinterOutEndpoint, 0, When::at(6));
        shootAlerts("alert-update-timeout");
        ui::press(mptrMainWindow->mWindow, ControlID{FourCC("lmUP"), 128});
        printer->faults().clear();

        printer->faults().stall(kPrinterInEndpoint);
        fresh();
        shootAlerts("alert-transmit");
        new CMainWindow(4);
        printer->faults().clear();
        fresh();

        bus.unplug(*printer);
        new CMainWindow(1);
        bus.plug(printer);
        ui::advanceTimers(1);
        shoot(mptrMainWindow->mWindow, "other-model");
        fresh();
    }
    return 0;
}
