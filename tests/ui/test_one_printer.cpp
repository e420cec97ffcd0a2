// Two printers of one model on the bus: once the window has connected to one,
// every exchange of the update reaches that one and no other, whichever step
// loses it. Each row ends in that step's alert, with nothing sent to the other.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "simulator/bus.h"
#include "simulator/devices.h"
#include "src/CMainWindow.h"
#include "tests/program_end.h"
#include "tests/program_texts.h"
#include "tests/ui/ui_test.h"

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

// The exchanges of the update, after the probe, status check and version query.
enum Step { kUpdateStatus = 3, kPrefix = 4, kData = 5, kStamp = 6 };

enum class Loss {
    kMissesOneRequest,  // one identification request of the update's status check times out
    kGone,              // unplugged as that step's exchange starts
    kSwapped,           // replaced before Update by the other, in its port
    kGoneBeforeUpdate,  // unplugged before Update, the other left on the bus
};

struct Row {
    const char* name;
    Step step;
    Loss loss;
    const char* serialA;  // null: none (told apart by its port)
    const char* serialB;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const size_t kFileSize = 2000;

class OnePrinter : public UiFolderTest, public ::testing::WithParamInterface<Row> {
protected:
    OnePrinter() : UiFolderTest("one-printer"), installed(bus), clock(700) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UiFolderTest::SetUp());
        for (size_t i = 0; i < kFileSize; ++i) file.push_back(uint8_t((i * 31 + 7) & 0xff));
        std::ofstream("lmd3100v.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    void TearDown() override {
        lmtest::endProgram();
        UiFolderTest::TearDown();
    }

    std::shared_ptr<VirtualPrinter> lm3100(const char* serial) {
        auto p = makePrinter(Model::LM3100);
        p->setVersion("V2.200");
        if (serial) {
            p->setSerialNumber(serial);
        } else {
            p->removeStringDescriptor(kSerialIndex);
            p->descriptor().iSerialNumber = 0;
        }
        return p;
    }

    WindowRef window() const { return mptrMainWindow ? mptrMainWindow->mWindow : nullptr; }

    Bus bus;
    InstalledBus installed;
    lmup::ticks::TestClock clock;
    Bytes file;
};

TEST_P(OnePrinter, OnlyTheCheckedPrinterIsWrittenTo) {
    const Row& row = GetParam();
    auto a = bus.plug(lm3100(row.serialA));
    auto b = bus.plug(lm3100(row.serialB));
    ASSERT_EQ(a->port(), 1);
    ASSERT_EQ(b->port(), 2);

    new CMainWindow(4);  // connects to the first that answers: A
    ASSERT_TRUE(ui::controlEnabled(window(), kUpdate)) << bus.log().dump();
    ASSERT_TRUE(bus.log().bulkOut(*b, true).empty());

    // The update identifies A once, at its status check (device descriptor,
    // its strings, its device ID), and holds it from then on: each later step
    // begins with its ESC @, two writes after the one before.
    const uint32_t firstRequest = 1;
    const uint32_t stepWrite = uint32_t(row.step - kUpdateStatus) * 2 + 1;
    switch (row.loss) {
        case Loss::kMissesOneRequest:
            a->faults().failControl(kIOUSBTransactionTimeout, When::at(firstRequest));
            break;
        case Loss::kGone:
            if (row.step == kUpdateStatus) {
                a->faults().unplugAt(kControlPipe, firstRequest);
            } else {
                a->faults().unplugAt(kPrinterOutEndpoint, stepWrite);
            }
            break;
        case Loss::kSwapped:
            bus.unplug(*a);
            bus.unplug(*b);
            b->setPreferredPort(1);
            bus.plug(b);
            ASSERT_EQ(b->port(), 1);
            break;
        case Loss::kGoneBeforeUpdate:
            bus.unplug(*a);
            break;
    }
    ui::press(window(), kUpdate);

    const bool atStatus = row.step == kUpdateStatus;
    auto alerts = ui::alertsShown();
    ASSERT_EQ(alerts.size(), 1u) << bus.log().dump();
    // Not found at the status check: the alert's number is 0. Lost while held:
    // the write's own code.
    EXPECT_EQ(alerts[0].text, atStatus ? Localized("TransmitError") + "0 )"
                                       : Localized("UpdateError") + std::to_string(kIOReturnNoDevice) + " )");
    EXPECT_TRUE(ui::controlEnabled(window(), kUpdate));
    EXPECT_TRUE(bus.log().bulkOut(*b, true).empty()) << bus.log().dump();
    EXPECT_EQ(b->version(), "V2.200");
    EXPECT_TRUE(b->dataBlocks().empty());
    EXPECT_EQ(a->version(), "V2.200");
    // A took the prefix and the data only as far as the lost step.
    EXPECT_EQ(a->dataBlocks().size(), row.step > kData ? 1u : 0u);

    // A back and whole, Update again: A, and only A, is brought up to date.
    a->faults().clear();
    if (row.loss == Loss::kSwapped) bus.unplug(*b);
    if (!a->attached()) bus.plug(a);
    ui::press(window(), kUpdate);
    EXPECT_EQ(ui::alertsShown().size(), 1u);
    EXPECT_EQ(a->version(), "V2.300");
    ASSERT_FALSE(a->dataBlocks().empty());
    EXPECT_EQ(a->dataBlocks().back().length, file.size());
    EXPECT_TRUE(bus.log().bulkOut(*b, true).empty());
    EXPECT_EQ(b->version(), "V2.200");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OnePrinter,
    ::testing::Values(
        Row{"MissesOneRequestAtTheStatusCheck", kUpdateStatus, Loss::kMissesOneRequest, "KS0000001",
            "KS0000002"},
        Row{"GoneAtTheStatusCheck", kUpdateStatus, Loss::kGone, "KS0000001", "KS0000002"},
        Row{"GoneAtThePrefix", kPrefix, Loss::kGone, "KS0000001", "KS0000002"},
        Row{"GoneAtTheData", kData, Loss::kGone, "KS0000001", "KS0000002"},
        Row{"GoneAtTheStamp", kStamp, Loss::kGone, "KS0000001", "KS0000002"},
        Row{"SwappedBeforeUpdate", kUpdateStatus, Loss::kSwapped, "KS0000001", "KS0000002"},
        // Without serial numbers the port tells them apart.
        Row{"NoSerialMissesOneRequestAtTheStatusCheck", kUpdateStatus, Loss::kMissesOneRequest, nullptr,
            nullptr},
        Row{"NoSerialGoneAtThePrefix", kPrefix, Loss::kGone, nullptr, nullptr},
        Row{"NoSerialGoneAtTheStamp", kStamp, Loss::kGone, nullptr, nullptr},
        // Bound by its port, A is not any printer that comes to sit there:
        // one with a serial number is another printer.
        Row{"NoSerialSwappedForOneWithASerial", kUpdateStatus, Loss::kSwapped, nullptr, "KS0000002"},
        // A serial number both tell is no identity: the port must match too.
        Row{"SameSerialGoneBeforeUpdate", kUpdateStatus, Loss::kGoneBeforeUpdate, "KS0000001", "KS0000001"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
