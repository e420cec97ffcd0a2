// The fixture the fault matrix and the round trip of its cells through a
// recording both stand on: a fresh working folder holding the runs' data file
// (fault_cells.h), the test clock, and the window as the cells read it.
#pragma once

#include "platform/ticks/ticks.h"
#include "platform/toolkit/testing.h"
#include "src/CMainWindow.h"
#include "tests/data_file.h"
#include "tests/program_texts.h"
#include "tests/ui/fault_cells.h"
#include "tests/ui/ui_test.h"

namespace lmtest::cells {

class FaultCellTest : public ::UiFolderTest {
protected:
    explicit FaultCellTest(const char* name) : UiFolderTest(name), clock(700) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UiFolderTest::SetUp());
        file = lmtest::WriteDataFile("lmd3100v.bin", DataFile());
    }

    static WindowRef window() { return mptrMainWindow ? mptrMainWindow->mWindow : nullptr; }
    static bool updateOffered() {
        namespace ui = lmup::toolkit::test;
        return window() && ui::controlEnabled(window(), kUpdate) && ui::controlVisible(window(), kUpdate);
    }

    lmup::ticks::TestClock clock;
    Bytes file;
};

}  // namespace lmtest::cells
