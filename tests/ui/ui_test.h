// The fixture UI tests start from: English texts, no window left from another
// test, and timers that wait for the test instead of the clock.
#pragma once

#include <gtest/gtest.h>

#include "platform/resources.h"
#include "platform/strings/strings.h"
#include "platform/toolkit/testing.h"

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
