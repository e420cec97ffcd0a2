// The program's globals put back as they are before it starts, between the
// runs of one test or benchmark process.
#pragma once

#include "src/CMainWindow.h"

namespace lmtest {

// Deleting the main window takes the link and the progress window with it.
inline void endProgram() {
    delete mptrMainWindow;
    mptrMainWindow = nullptr;
    mptrUsb = nullptr;
    mptrProgressBarWindow = nullptr;
    gConnect = false;
}

}  // namespace lmtest
