// The fixtures UI tests start from: English texts, no window left from another
// test, and timers that wait for the test instead of the clock; and the same
// in a working folder of the test's own, for tests that run the program on
// its data files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/resources.h"
#include "platform/strings/strings.h"
#include "platform/toolkit/testing.h"
#include "tests/working_folder.h"

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        lmup::strings::setUserLanguages({"en"});
        lmup::toolkit::test::reset();
        lmup::toolkit::test::useManualTimers(true);
    }
    void TearDown() override {
        lmup::toolkit::test::reset();
        lmup::resources::setRoot("");
        lmup::strings::setUserLanguages({});
    }
};

// The folder is made afresh at every SetUp() (also where a test calls
// TearDown(); SetUp() between the rows of a table) and removed at TearDown(),
// after the windows are gone.
class UiFolderTest : public UiTest {
protected:
    // The folder is /tmp/lmup-<name>-XXXXXX.
    explicit UiFolderTest(std::string name) : mFolderName(std::move(name)) {}

    void SetUp() override {
        UiTest::SetUp();
        mWorking.emplace(mFolderName);
        ASSERT_TRUE(mWorking->ok()) << "no working folder /tmp/lmup-" << mFolderName;
        folder = mWorking->path();
    }
    void TearDown() override {
        UiTest::TearDown();
        if (!mWorking) return;
        ASSERT_TRUE(mWorking->leave()) << "working folder " << folder << " not left or not removed";
        mWorking.reset();
    }

    std::string folder;  // the working folder's path

private:
    std::string mFolderName;
    std::optional<lmtest::WorkingFolder> mWorking;
};
