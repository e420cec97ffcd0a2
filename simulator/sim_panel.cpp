// The lmup-sim panel: a small window at the screen's right edge that shows the
// virtual printer and drives it through the host.
#include "simulator/sim_panel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/strings/strings.h"
#include "simulator/sim_host.h"

namespace lmup::sim {

namespace {

struct FaultChoice {
    SimFault fault;
    const char* key;
    const char* english;
};

constexpr FaultChoice kFaultChoices[] = {
    {SimFault::None, "SimFaultNone", "None"},
    {SimFault::StallOut, "SimFaultStallOut", "Stall the OUT pipe"},
    {SimFault::StallIn, "SimFaultStallIn", "Stall the IN pipe"},
    {SimFault::NoReply, "SimFaultNoReply", "No reply"},
    {SimFault::UnplugDuringData, "SimFaultUnplugData", "Unplug during the data block"},
    {SimFault::RefuseOpen, "SimFaultRefuseOpen", "Refuse open"},
};

QString faultName(SimFault fault) {
    for (const FaultChoice& c : kFaultChoices) {
        if (c.fault == fault) return simText(c.key, c.english);
    }
    return {};
}

QString commandName(const PrinterActivity::Entry& entry) {
    switch (entry.command) {
        case Command::Initialise:
            return simText("SimCommandInitialise", "Initialise (1B 40)");
        case Command::Probe:
            return simText("SimCommandProbe", "Probe (00)");
        case Command::StatusRequest:
            return simText("SimCommandStatus", "Status request (1B 69 53)");
        case Command::VersionQuery:
            return simText("SimCommandVersionQuery", "Version query");
        case Command::PrefixedVersionQuery:
            return simText("SimCommandPrefixedQuery", "Version query with prefix");
        case Command::Prefix:
            return simText("SimCommandPrefix", "Prefix (1B 69 61 01)");
        case Command::VersionStamp:
            return simText("SimCommandStamp", "Version stamp");
        case Command::DataBlock:
            return simText("SimCommandDataBlock", "Data block, %1 bytes")
                .arg(QLocale().toString(qulonglong(entry.length)));
    }
    return {};
}

// The stored version is six bytes of any value; those that are not printable
// show as \xNN.
QString shownVersion(const std::string& version) {
    QString out;
    for (char c : version) {
        const auto b = uint8_t(c);
        if (b >= 0x20 && b < 0x7f) {
            out += QChar(b);
        } else {
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QChar('0'));
        }
    }
    return out;
}

QLabel* valueLabel(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

QString simText(const char* key, const char* english) {
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), lmStaticString(key),
                                                   lmStaticString(english), nullptr);
    QString out = QString::fromUtf8(lmStringUtf8(text));
    CFRelease(text);
    return out;
}

SimPanel::SimPanel(SimHost& host) : QWidget(nullptr, Qt::Window), mHost(host) {
    setObjectName(QStringLiteral("SimPanel"));
    setWindowTitle(simText("SimPanelTitle", "Virtual printer"));

    auto* printerBox = new QGroupBox(simText("SimPrinterGroup", "Printer"));
    auto* form = new QFormLayout(printerBox);
    mModel = valueLabel("modelValue");
    mConnection = valueLabel("connectionValue");
    mVersion = valueLabel("versionValue");
    mDataBytes = valueLabel("dataBytesValue");
    mDataBlocks = valueLabel("dataBlocksValue");
    mPlug = new QPushButton;
    mPlug->setObjectName(QStringLiteral("plugButton"));
    auto* connectionRow = new QHBoxLayout;
    connectionRow->addWidget(mConnection, 1);
    connectionRow->addWidget(mPlug);
    form->addRow(simText("SimModel", "Model:"), mModel);
    form->addRow(simText("SimConnection", "Connection:"), connectionRow);
    form->addRow(simText("SimStoredVersion", "Stored version:"), mVersion);
    form->addRow(simText("SimDataBytes", "Data bytes received:"), mDataBytes);
    form->addRow(simText("SimDataBlocks", "Data blocks received:"), mDataBlocks);

    auto* commandsBox = new QGroupBox(simText("SimLastCommands", "Last commands received, newest first"));
    auto* commandsLayout = new QVBoxLayout(commandsBox);
    mCommands = new QListWidget;
    mCommands->setObjectName(QStringLiteral("commandList"));
    mCommands->setSelectionMode(QAbstractItemView::NoSelection);
    mCommands->setFocusPolicy(Qt::NoFocus);
    mCommands->setMinimumHeight(mCommands->fontMetrics().height() * 7);
    commandsLayout->addWidget(mCommands);

    auto* controlsBox = new QGroupBox(simText("SimControlsGroup", "Controls"));
    auto* controls = new QFormLayout(controlsBox);

    mVersionEdit = new QLineEdit;
    mVersionEdit->setObjectName(QStringLiteral("versionEdit"));
    mVersionEdit->setMaxLength(6);
    mVersionEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[\\x20-\\x7e]{0,6}")), mVersionEdit));
    mVersionEdit->setText(shownVersion(mHost.printer().version()));
    mVersionEdit->setToolTip(simText("SimVersionHint", "Six characters, as the printer stores them"));
    mSetVersion = new QPushButton(simText("SimSetVersion", "Set"));
    mSetVersion->setObjectName(QStringLiteral("setVersionButton"));
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(mVersionEdit);
    versionRow->addWidget(mSetVersion);
    controls->addRow(simText("SimNewVersion", "New stored version:"), versionRow);

    mFault = new QComboBox;
    mFault->setObjectName(QStringLiteral("faultCombo"));
    for (const FaultChoice& c : kFaultChoices) mFault->addItem(simText(c.key, c.english), int(c.fault));
    mFault->setToolTip(
        simText("SimStallHint",
                "A stalled pipe stays halted until the program clears it or the faults are cleared."));
    mArm = new QPushButton(simText("SimArm", "Arm"));
    mArm->setObjectName(QStringLiteral("armButton"));
    auto* faultRow = new QHBoxLayout;
    faultRow->addWidget(mFault, 1);
    faultRow->addWidget(mArm);
    controls->addRow(simText("SimNextFault", "Next exchange:"), faultRow);

    mArmed = valueLabel("armedValue");
    mArmed->setWordWrap(true);
    mClearFaults = new QPushButton(simText("SimClearFaults", "Clear faults"));
    mClearFaults->setObjectName(QStringLiteral("clearFaultsButton"));
    auto* armedRow = new QHBoxLayout;
    armedRow->addWidget(mArmed, 1);
    armedRow->addWidget(mClearFaults);
    controls->addRow(simText("SimArmed", "Armed:"), armedRow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(printerBox);
    layout->addWidget(commandsBox, 1);
    layout->addWidget(controlsBox);

    connect(mPlug, &QPushButton::clicked, this, [this] {
        if (mHost.plugged()) {
            mHost.unplug();
        } else {
            mHost.plug();
        }
        refresh();
    });
    connect(mVersionEdit, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(mVersionEdit, &QLineEdit::returnPressed, this, [this] { setVersion(); });
    connect(mSetVersion, &QPushButton::clicked, this, [this] { setVersion(); });
    connect(mFault, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(mArm, &QPushButton::clicked, this, [this] { armSelectedFault(); });
    connect(mClearFaults, &QPushButton::clicked, this, [this] {
        mHost.clearFaults();
        refresh();
    });

    refresh();
}

void SimPanel::setVersion() {
    if (mVersionEdit->text().size() != 6) return;
    mHost.printer().setVersion(mVersionEdit->text().toLatin1().toStdString());
    refresh();
}

void SimPanel::armSelectedFault() {
    mHost.armFault(SimFault(mFault->currentData().toInt()));
    mFault->setCurrentIndex(0);
    refresh();
}

void SimPanel::refresh() {
    mModel->setText(QString::fromLatin1(preset(mHost.settings().model).name));
    if (mHost.plugged()) {
        mConnection->setText(simText("SimPluggedIn", "Plugged in"));
    } else if (mHost.plugPending()) {
        mConnection->setText(simText("SimPlugPending", "Plugs in shortly"));
    } else {
        mConnection->setText(simText("SimNotPlugged", "Not plugged in"));
    }
    mPlug->setText(mHost.plugged() ? simText("SimUnplug", "Unplug") : simText("SimPlug", "Plug in"));
    mVersion->setText(shownVersion(mHost.printer().version()));

    const PrinterActivity& activity = mHost.activity();
    const QLocale locale;
    mDataBytes->setText(locale.toString(qulonglong(activity.dataBytes)));
    mDataBlocks->setText(locale.toString(qulonglong(activity.dataBlocks)));
    if (mShownCommands != activity.commands) {
        mShownCommands = activity.commands;
        mCommands->clear();
        uint64_t number = activity.commands;
        for (auto it = activity.recent.rbegin(); it != activity.recent.rend(); ++it, --number) {
            mCommands->addItem(
                QStringLiteral("%1  %2").arg(locale.toString(qulonglong(number)), commandName(*it)));
        }
    }

    mSetVersion->setEnabled(mVersionEdit->text().size() == 6);
    mArm->setEnabled(SimFault(mFault->currentData().toInt()) != SimFault::None);
    QStringList armed;
    for (SimFault f : mHost.armedFaults()) armed << faultName(f);
    mArmed->setText(armed.isEmpty() ? simText("SimArmedNothing", "Nothing")
                                    : armed.join(QStringLiteral(", ")));
    mClearFaults->setEnabled(!mHost.armedFaults().empty() || !mHost.printer().faults().empty());
}

void SimPanel::placeAtScreenEdge() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    adjustSize();
    const QRect area = screen->availableGeometry();
    const int margin = 16;
    const QRect frame = frameGeometry();
    move(std::max(area.left(), area.right() + 1 - frame.width() - margin), area.top() + margin);
}

}  // namespace lmup::sim
