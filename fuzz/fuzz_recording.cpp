// Fuzzes the recording reader and the replay built from what it read: any
// input is read or refused with an error naming its line, and a recording
// that is read replays a walk and a few calls on each device without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "simulator/replay.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// The calls of an identification and one exchange, on every interface listed.
void Drive(lmup::sim::ReplayBus& bus) {
    for (int walk = 0; walk < 3; ++walk) {
        std::vector<lmup::usb::ServiceKey> keys;
        if (bus.listInterfaces(keys) != kIOReturnSuccess) continue;
        for (const lmup::usb::ServiceKey& key : keys) {
            std::unique_ptr<lmup::usb::Interface> intf;
            if (bus.createInterface(key, intf) != kIOReturnSuccess || !intf) continue;
            uint8_t buffer[512];
            uint32_t n = 0;
            intf->controlRequest({0x80, 6, 0x0100, 0, 18}, buffer, n);
            Check(n <= 18);
            intf->controlRequest({0xa1, 0, 0, 0, sizeof buffer}, buffer, n);
            Check(n <= sizeof buffer);
            intf->open();
            intf->pipeStatus(1);
            const uint8_t init[] = {0x1b, 0x40};
            intf->writePipe(1, init, sizeof init);
            uint32_t room = 32;
            intf->readPipe(2, buffer, room);
            Check(room <= 32);
            intf->close();
        }
    }
    bus.summary();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lmup::sim::Recording recording;
    std::string error;
    if (!lmup::sim::parseRecording(text, recording, error)) {
        Check(error.compare(0, 5, "line ") == 0);
        return 0;
    }
    if (recording.ended) Check(recording.records.back().op == lmup::sim::RecordOp::End);
    lmup::sim::ReplayBus bus(std::move(recording));
    Drive(bus);
    return 0;
}
