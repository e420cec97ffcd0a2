// The panel of lmup-sim: shows the virtual printer (model, connection, stored
// version, what it received) and drives it (plug and unplug, stored version,
// a fault for the next exchange). Its texts come from the string tables under
// keys beginning "Sim", English when a table lacks them.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace lmup::sim {

class SimHost;

// The panel's text for `key`, with the English text as the fallback.
QString simText(const char* key, const char* english);

class SimPanel : public QWidget {
public:
    explicit SimPanel(SimHost& host);

    // Shows the host's state as it is now; the host's poll calls it.
    void refresh();
    // At the right of the screen, clear of the program's windows in the middle.
    void placeAtScreenEdge();

private:
    void setVersion();
    void armSelectedFault();

    SimHost& mHost;
    QLabel* mModel;
    QLabel* mConnection;
    QLabel* mVersion;
    QLabel* mDataBytes;
    QLabel* mDataBlocks;
    QListWidget* mCommands;
    QPushButton* mPlug;
    QLineEdit* mVersionEdit;
    QPushButton* mSetVersion;
    QComboBox* mFault;
    QPushButton* mArm;
    QLabel* mArmed;
    QPushButton* mClearFaults;
    uint64_t mShownCommands = UINT64_MAX;  // the activity count the list was built for
};

}  // namespace lmup::sim
