// The test rig for trying the real lmup command line without a printer
// (scripts/try-cli): emulated printers at the kernel's usbdevfs interface, a
// stand-in data file in a data folder of its own, and lmup run under them with
// this terminal, its exit status this program's:
//   umockdev_run.sh try_cli --lmup PATH [--resources DIR] [--model M]
//     [--version V] [--fault F] [--second] -- [lmup's arguments]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "simulator/devices.h"
#include "simulator/printer.h"
#include "simulator/stand_ins.h"
#include "tests/usb/usbdevfs.h"
#include "tests/usb/usbdevfs_others.h"

using namespace lmup::sim;

namespace {

// The panel's faults that a command-line run meets, each for the whole run.
struct FaultOption {
    const char* name;
    const char* what;
};
// Main accepts a fault only if its name is in this table, but arm() compares the names again by
// itself. A new entry needs a branch there too, or it is accepted and does nothing.
constexpr FaultOption kFaults[] = {
    {"stall-out", "the OUT pipe stalls"},
    {"stall-in", "the IN pipe stalls"},
    {"no-reply", "the printer sends no reply"},
    {"short-reply", "replies of 4 bytes only"},
    {"slow", "the printer takes 16 KB a second"},
    {"stamp-not-stored", "the version stamp is taken, the old version kept"},
};

// Returns the exit status, so that main can end with it directly; 2 is also what a failed setup
// gives.
int usage() {
    std::fprintf(stderr,
                 "usage: try_cli --lmup PATH [--resources DIR] [--model M] [--version V] [--fault F] "
                 "[--second] -- [lmup's arguments]\nfaults:\n");
    for (const FaultOption& f : kFaults) std::fprintf(stderr, "  %-17s %s\n", f.name, f.what);
    return 2;
}

// An empty name matches no branch and leaves the printer without a fault. Other unknown names
// never get here, as main turns them away first.
void arm(VirtualPrinter& printer, const std::string& fault) {
    FaultPlan& plan = printer.faults();
    if (fault == "stall-out") plan.stall(kPrinterOutEndpoint);
    if (fault == "stall-in") plan.stall(kPrinterInEndpoint);
    if (fault == "no-reply") plan.dropReply();
    if (fault == "short-reply") plan.shortReply(4);
    // The integer division gives 273, and 60 times that is 16380, the table's 16 KB a second less
    // 4 bytes.
    if (fault == "slow") plan.slowWrite(kPrinterOutEndpoint, 16 * 1024 / 60);
    if (fault == "stamp-not-stored") plan.ignoreStamp();
}

}  // namespace

int main(int argc, char** argv) {
    std::string lmup, resources, modelName = "LM-3100", version = "V2.200", fault;
    bool second = false;
    int at = 1;
    // Stops at the "--" and leaves its index in at. With "--lmup x -- --list" that is 3, and
    // lmup's own arguments start at 4.
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        const std::string a = argv[at];
        // An option that needs a value but comes last falls through to the usage text, so argv is
        // not read past its end.
        const bool more = at + 1 < argc;
        if (a == "--lmup" && more) {
            lmup = argv[++at];
        } else if (a == "--resources" && more) {
            resources = argv[++at];
        } else if (a == "--model" && more) {
            modelName = argv[++at];
        } else if (a == "--version" && more) {
            version = argv[++at];
        } else if (a == "--fault" && more) {
            fault = argv[++at];
        } else if (a == "--second") {
            second = true;
        } else {
            return usage();
        }
    }
    if (lmup.empty() || at >= argc) return usage();
    bool known = fault.empty();
    for (const FaultOption& f : kFaults) known = known || fault == f.name;
    const ModelPreset* preset = nullptr;
    for (const ModelPreset& p : modelPresets())
        if (modelName == p.name) preset = &p;
    // A version has exactly six characters, as in "V2.200".
    if (!known || !preset || version.size() != 6) return usage();

    lmup::usbdevfs::EmulatedBus emu;
    if (!emu.inMockEnvironment()) {
        std::fprintf(stderr, "try_cli: run it under umockdev's preload (tests/usb/umockdev_run.sh)\n");
        return 2;
    }
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char home[] = "/tmp/lmup-try-cli-XXXXXX";
    if (!mkdtemp(home)) return 2;
    const std::string data = std::string(home) + "/lmup/data";
    // mkdir makes one level at a time, so the parent comes first.
    mkdir((std::string(home) + "/lmup").c_str(), 0755);
    mkdir(data.c_str(), 0755);
    for (const char* name : standInFileNames()) {
        const Bytes bytes = standInContents(name);
        // The stream is a temporary, closed at the end of this statement, so each file is complete
        // before lmup starts.
        std::ofstream(data + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Plugged first, the keyboard takes 1-2 and the printers follow from 1-3.
    emu.plug(makeKeyboard());
    auto printer = emu.plug(makePrinter(preset->model));
    printer->setVersion(version);
    if (second) {
        auto other = emu.plug(makePrinter(preset->model));
        other->setSerialNumber("KS0000002");
        other->setVersion(version);
    }
    // Only the first printer gets the fault; one added by --second works normally beside it.
    arm(*printer, fault);

    std::vector<std::string> args = {lmup};
    for (int i = at + 1; i < argc; ++i) args.emplace_back(argv[i]);
    // umockdev's preload comes ahead of the sanitizer's runtime, and an lmup built with ASan would
    // refuse to start over that order if the check were left on.
    std::vector<std::string> env = {"XDG_DATA_HOME=" + std::string(home),
                                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    if (!resources.empty()) env.push_back("LMUP_RESOURCES=" + resources);
    // Stays 1 if lmup cannot be started.
    int status = 1;
    {
        // The block ends the run before the data files are removed below.
        lmup::usbdevfs::OtherProgram run(emu, args, env, "", "");
        if (!run.started()) {
            std::fprintf(stderr, "try_cli: could not start %s\n", lmup.c_str());
        } else {
            // A day, since someone may be sitting at lmup's prompts.
            run.waitFor(std::chrono::hours(24));
            status = run.exitStatus();
        }
    }
    // rmdir takes only empty folders, so the files go first and then the folders from the inside
    // out.
    for (const char* name : standInFileNames()) std::remove((data + "/" + name).c_str());
    rmdir(data.c_str());
    rmdir((std::string(home) + "/lmup").c_str());
    rmdir(home);
    return status;
}
