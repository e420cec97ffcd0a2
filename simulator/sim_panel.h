// The "Virtual printer" window of lmup-sim: it plays the device on the virtual
// cable. It chooses that device and plugs it in or out, sets what the printer
// stores and answers, arms faults for one exchange or until cleared, removes
// and restores the stand-in data files, and shows every transfer decoded and
// what an update left in the printer. Its texts come from the string tables
// under keys beginning "Sim", English when a table lacks them.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "simulator/bytes.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace lmup::sim {

class PanelHost;

// The panel's text for `key`, with the English text as the fallback.
QString simText(const char* key, const char* english);

class SimPanel : public QWidget {
public:
    // Shows nothing of the host's state until the host's first refresh().
    explicit SimPanel(PanelHost& host);

    // Shows the host's state as it is now; the host's poll calls it.
    void refresh();
    // At the right of the screen, clear of the program's windows in the middle.
    void placeAtScreenEdge();
    // Where placeAtScreenEdge puts a frame of `own` size within `area`.
    static QPoint edgePosition(const QRect& area, const QSize& own);
    // Beside `window` (right of it, else left of it), top edges level; stays
    // where it is when neither side has room on the screen.
    void placeBeside(const QWidget* window);
    // Where a frame of `own` size goes beside `other` within `area`; none
    // when neither side has room.
    static std::optional<QPoint> besidePosition(const QRect& area, const QRect& other, const QSize& own);
    // Where a window with the frame `window` goes so as not to cover the
    // panel's frame `panel` within `area`: left of it, else right of it; none
    // when it covers nothing or neither side has room.
    static std::optional<QPoint> clearOf(const QRect& area, const QRect& panel, const QRect& window);

    // The wire log as shown, one line per transfer.
    QString wireLogText() const;

protected:
    // The program's windows take the panel's palette as they are shown, the
    // first of them decides where the panel goes, and any that would cover
    // the panel is moved beside it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void keepClear(QWidget* window);
    QWidget* deviceBox();
    QWidget* printerBox();
    QWidget* faultBox();
    QWidget* filesBox();
    QWidget* receivedBox();
    QWidget* logBox();
    void changeSetup();
    void setVersion();
    void armSelectedFault();
    void setFile(int state);
    void copyLog();

    PanelHost& mHost;
    QComboBox* mKind;
    QWidget* mPrinterBox = nullptr;  // the virtual printer's own boxes, hidden in a replay
    QWidget* mFaultBox = nullptr;
    QWidget* mReceivedBox = nullptr;
    QComboBox* mModel;
    QComboBox* mAlternates;
    QLabel* mConnection;
    QPushButton* mPlug;
    QLabel* mVersion;
    QLineEdit* mVersionEdit;
    // The stored version the edits last showed: when the printer's changes (a
    // stamp, say), edits nobody has typed into follow it.
    Bytes mShownVersion;
    QLineEdit* mVersionHex;
    QPushButton* mSetVersion;
    QLineEdit* mSerialEdit;
    QPushButton* mSetSerial;
    QLineEdit* mCodeEdit;
    QPushButton* mSetCode;
    QPushButton* mOwnCode;
    QComboBox* mFault;
    QSpinBox* mAmount;
    QLabel* mAmountUnit;
    QComboBox* mScope;
    QPushButton* mArm;
    QLabel* mArmed;
    QPushButton* mClearFaults;
    QComboBox* mFile;
    QLabel* mFileState;
    QPushButton* mRemoveFile;
    QPushButton* mEmptyFile;
    QPushButton* mRestoreFile;
    QLabel* mDataBlocks;
    QLabel* mLastBlock;
    QLabel* mLastStamp;
    QPlainTextEdit* mLog;
    bool mPlacedBeside = false;
    uint64_t mShownLine = 0;  // number of the last wire line shown
};

}  // namespace lmup::sim
