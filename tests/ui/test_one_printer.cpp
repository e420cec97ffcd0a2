// Two printers of one model on the bus: once the window has connected to one,
// every exchange of the update reaches that one and no other, whichever step
// loses it. Each row ends in that step's alert, with nothing sent to the other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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

using namespace lmup::sim;
namespace ui = lmup::toolkit::test;
using namespace lmtest;

namespace {

// The exchanges of the update, after the probe, status check and version query.
enum Step { kUpdateStatus = 3, kPrefix = 4, kData = 5, kStamp = 6 };

enum class Loss {
    kMissesOneRequest,  // one identification request of that step's exchange times out
    kGone,              // unplugged before that step's exchange
    kSwapped,           // replaced before Update by the other, in its port
};

struct Row {
    const char* name;
    Step step;
    Loss loss;
    bool serialNumbers;  // both printers have one (else: told apart by their port)
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const size_t kFileSize = 2000;

class OnePrinter : public ::testing::TestWithParam<Row> {
protected:
    OnePrinter() : installed(bus), clock(700) {}

    void SetUp() override {
        lmup::strings::setUserLanguages({"en"});
        char tmpl[] = "/tmp/lmup-one-printer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        for (size_t i = 0; i < kFileSize; ++i) file.push_back(uint8_t((i * 31 + 7) & 0xff));
        std::ofstream("lmd3100v.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        ui::reset();
        ui::useManualTimers(true);
    }

    void TearDown() override {
        lmtest::endProgram();
        ui::reset();
        ASSERT_EQ(chdir(oldCwd), 0);
        ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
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
    std::string folder;
    char oldCwd[4096];
};

TEST_P(OnePrinter, OnlyTheCheckedPrinterIsWrittenTo) {
    const Row& row = GetParam();
    auto a = bus.plug(lm3100(row.serialNumbers ? "KS0000001" : nullptr));
    auto b = bus.plug(lm3100(row.serialNumbers ? "KS0000002" : nullptr));
    ASSERT_EQ(a->port(), 1);
    ASSERT_EQ(b->port(), 2);

    new CMainWindow(4);  // connects to the first that answers: A
    ASSERT_TRUE(ui::controlEnabled(window(), kUpdate)) << bus.log().dump();
    ASSERT_TRUE(bus.log().bulkOut(*b, true).empty());

    // Every exchange identifies A with its device descriptor, its strings (two
    // or three) and its device ID: the first control request of the step's exchange.
    const uint32_t perExchange = row.serialNumbers ? 5 : 4;
    const uint32_t first = uint32_t(row.step - kUpdateStatus) * perExchange + 1;
    switch (row.loss) {
        case Loss::kMissesOneRequest:
            a->faults().failControl(kIOUSBTransactionTimeout, When::at(first));
            break;
        case Loss::kGone:
            a->faults().unplugAt(kControlPipe, first);
            break;
        case Loss::kSwapped:
            bus.unplug(*a);
            bus.unplug(*b);
            b->setPreferredPort(1);
            bus.plug(b);
            ASSERT_EQ(b->port(), 1);
            break;
    }
    ui::press(window(), kUpdate);

    const bool atStatus = row.step == kUpdateStatus;
    auto alerts = ui::alertsShown();
    ASSERT_EQ(alerts.size(), 1u) << bus.log().dump();
    // Not found: the alert's number is 0.
    EXPECT_EQ(alerts[0].text, Localized(atStatus ? "TransmitError" : "UpdateError") + "0 )");
    EXPECT_TRUE(ui::controlEnabled(window(), kUpdate));
    EXPECT_TRUE(bus.log().bulkOut(*b, true).empty()) << bus.log().dump();
    EXPECT_EQ(b->version(), "V2.200");
    EXPECT_TRUE(b->dataBlocks().empty());
    EXPECT_EQ(a->version(), "V2.200");
    // A took the prefix and the data only as far as the lost step.
    EXPECT_EQ(a->dataBlocks().size(), row.step > kData && row.loss != Loss::kSwapped ? 1u : 0u);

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
    ::testing::Values(Row{"MissesOneRequestAtTheStatusCheck", kUpdateStatus, Loss::kMissesOneRequest, true},
                      Row{"MissesOneRequestAtThePrefix", kPrefix, Loss::kMissesOneRequest, true},
                      Row{"MissesOneRequestAtTheData", kData, Loss::kMissesOneRequest, true},
                      Row{"MissesOneRequestAtTheStamp", kStamp, Loss::kMissesOneRequest, true},
                      Row{"GoneAtTheStatusCheck", kUpdateStatus, Loss::kGone, true},
                      Row{"GoneAtThePrefix", kPrefix, Loss::kGone, true},
                      Row{"GoneAtTheData", kData, Loss::kGone, true},
                      Row{"GoneAtTheStamp", kStamp, Loss::kGone, true},
                      Row{"SwappedBeforeUpdate", kUpdateStatus, Loss::kSwapped, true},
                      // Without serial numbers the port tells them apart.
                      Row{"NoSerialMissesOneRequestAtTheData", kData, Loss::kMissesOneRequest, false},
                      Row{"NoSerialMissesOneRequestAtTheStamp", kStamp, Loss::kMissesOneRequest, false},
                      Row{"NoSerialGoneAtThePrefix", kPrefix, Loss::kGone, false},
                      Row{"NoSerialGoneAtTheStamp", kStamp, Loss::kGone, false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
