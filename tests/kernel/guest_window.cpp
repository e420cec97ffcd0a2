// The window program in the guest, offscreen, for the hot-plug case: the
// LM-3100 chosen in the selection dialog while no LM-3100 is there, so that
// the window waits; then the printer is plugged in and this reports whether
// the window found it, and how. The host and this program speak through
// files in the folder given:
//   waiting   written here once the window waits (its first line);
//   plugged   written by the host once the guest's kernel has the printer;
//   result    written here: "connected" or "waiting", the window's two
//             lines, and the one-second ticks it took.
// Mode "arrival": no tick is ever given, so only the bus's hot-plug event can
// bring the printer in. Mode "tick": after "plugged", one tick of the
// window's timer is given, and its walk must find the printer.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/strings/strings.h"
#include "platform/toolkit/testing.h"
#include "tests/program_texts.h"

int lmupMain();  // the program's main(), built for the tests under this name

namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "arrival") != 0 && std::strcmp(argv[1], "tick") != 0)) {
        std::fprintf(stderr, "usage: guest_window arrival|tick FOLDER\n");
        return 2;
    }
    const bool byTick = std::strcmp(argv[1], "tick") == 0;
    const std::string folder = argv[2];
    lmup::strings::setUserLanguages({"en"});
    ui::reset();
    ui::useManualTimers(true);
    ui::post([&] {
        WindowRef dialog = ui::findWindow("SelectDialog");
        WindowRef w = nullptr;
        if (dialog && ui::choose(dialog, kPopup, 4) && ui::press(dialog, kSelectOK))
            w = ui::findWindow("MainWindow");
        std::ofstream result(folder + "/result.part");
        if (!w) {
            result << "no window\n";
        } else {
            const std::string waiting = ui::text(w, kText1);
            std::ofstream(folder + "/waiting") << waiting << "\n";
            // Up to a minute of the guest's time for the kernel, then a
            // tick where asked; only the outcome is checked, never the time.
            int ticks = 0;
            for (int i = 0; i < 6000 && ui::text(w, kText1) == waiting; ++i) {
                ui::processEvents();
                if (byTick && ticks == 0 && Exists(folder + "/plugged")) ticks += ui::advanceTimers(1.0);
                // A tick's walk runs inside it; what it started is seen at once.
                if (byTick && ticks > 0) {
                    ui::processEvents();
                    break;
                }
                usleep(10000);
            }
            const bool connected = ui::text(w, kText1) == Formatted("UpdateNeedMessage1", "LM-3100");
            result << (connected ? "connected" : "waiting") << "\n"
                   << ui::text(w, kText1) << "\n"
                   << ui::text(w, kText2) << "\n"
                   << "ticks " << ticks << "\n";
        }
        result.close();
        std::rename((folder + "/result.part").c_str(), (folder + "/result").c_str());
        ui::deliverQuitRequest();
    });
    return lmupMain();
}
