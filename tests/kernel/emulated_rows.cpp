// The kernel cases' table of outcomes on the third bus: the same update of an
// LM-3100 on root port 1 ("1-1"), with the same fault, over libusb against the
// usbdevfs emulation (run under tests/usb/umockdev_run.sh):
//   emulated_rows DATA_FOLDER OUT_FOLDER ROW...
// ROW is "update" (no fault), "unplug" (the printer leaves in the OUT transfer
// that carries the data's middle byte) or "stall" (the OUT pipe stalls there).
// For each row, OUT_FOLDER/ROW.json is lmup --update --yes --json --at 1-1's
// output and OUT_FOLDER/ROW.bytes every byte the printer took on its OUT pipe.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ticks/ticks.h"
#include "platform/usb/libusb_backend.h"
#include "simulator/devices.h"
#include "src/CUpdateCommand.h"
#include "tests/usb/usbdevfs.h"

using namespace lmup::sim;

namespace {

constexpr uint8_t kOut = 0x01;

struct Run {
    int status = -1;
    std::string out;
    Bytes taken;
    uint32_t middleStep = 0;  // the OUT transfer carrying the data's middle byte
};

Run UpdateAtRootPortOne(lmup::usbdevfs::EmulatedBus& emu, VirtualPrinter& printer, const std::string& folder,
                        size_t dataSize) {
    Run run;
    emu.log().clear();
    auto backend = lmup::usb::LibusbBackend::create();
    if (!backend) return run;
    lmup::usb::setBackend(backend.get());
    CUpdateRequest request;
    request.yes = true;
    request.json = true;
    request.dataFolder = folder;
    request.place = "1-1";
    char* o = nullptr;
    size_t ol = 0;
    FILE* out = open_memstream(&o, &ol);
    FILE* err = std::fopen("/dev/null", "w");
    run.status = UpdatePrinters(request, {stdin, out, err, false, false});
    std::fclose(out);
    std::fclose(err);
    run.out.assign(o, ol);
    std::free(o);
    lmup::usb::setBackend(nullptr);
    backend.reset();
    size_t before = 0;
    uint32_t step = 0;
    for (const Bytes& b : emu.logSnapshot().bulkOut(printer, true)) {
        ++step;
        if (!run.middleStep && before + b.size() > dataSize / 2) run.middleStep = step;
        before += b.size();
    }
    for (const Bytes& b : emu.logSnapshot().bulkOut(printer, false))
        run.taken.insert(run.taken.end(), b.begin(), b.end());
    return run;
}

std::shared_ptr<VirtualPrinter> PlugAtRootPortOne(lmup::usbdevfs::EmulatedBus& emu) {
    auto printer = makePrinter(Model::LM3100);
    printer->setVersion("V2.200");
    lmup::usb::Place place;
    place.bus = 1;
    place.depth = 1;
    place.ports[0] = 1;
    printer->setPlace(place);
    return emu.plug(printer);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: emulated_rows DATA_FOLDER OUT_FOLDER ROW...\n");
        return 2;
    }
    const std::string folder = argv[1], outFolder = argv[2];
    lmup::usbdevfs::EmulatedBus emu;
    if (!emu.inMockEnvironment()) {
        std::fprintf(stderr, "emulated_rows: run it under umockdev's preload (tests/usb/umockdev_run.sh)\n");
        return 2;
    }
    lmup::ticks::TestClock clock;  // pacing waits take no time
    std::ifstream data(folder + "/lmd3100v.bin", std::ios::binary | std::ios::ate);
    const size_t dataSize = size_t(data.tellg());
    for (int i = 3; i < argc; ++i) {
        const std::string row = argv[i];
        auto printer = PlugAtRootPortOne(emu);
        if (row == "unplug" || row == "stall") {
            // Where the data's middle falls on this bus, from a clean run.
            const uint32_t step = UpdateAtRootPortOne(emu, *printer, folder, dataSize).middleStep;
            emu.unplug(*printer);
            printer = PlugAtRootPortOne(emu);
            if (row == "unplug")
                printer->faults().unplugAt(kOut, step);
            else
                printer->faults().stall(kOut, When::at(step));
        } else if (row != "update") {
            std::fprintf(stderr, "emulated_rows: no row %s\n", row.c_str());
            return 2;
        }
        const Run run = UpdateAtRootPortOne(emu, *printer, folder, dataSize);
        std::ofstream(outFolder + "/" + row + ".json") << run.out;
        std::ofstream(outFolder + "/" + row + ".bytes", std::ios::binary)
            .write(reinterpret_cast<const char*>(run.taken.data()), std::streamsize(run.taken.size()));
        emu.settle();
        if (printer->attached()) emu.unplug(*printer);
    }
    return 0;
}
