// The lmup-sim panel: one window at the screen's right edge that plays the
// device on the virtual cable, through the host it is given (panel_host.h).
#include "simulator/sim_panel.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/strings/strings.h"
#include "simulator/panel_host.h"

namespace lmup::sim {

namespace {

// One row of a list: an enum value held as int, so that one table type serves several enums, with
// the string table key and the English fallback that simText() takes. The value also goes into the
// combo box as item data, where currentData() reads it back and findData() looks for it.
struct Choice {
    int value;
    const char* key;
    const char* english;
};

// Rows stand in the order the list shows them. Choices are found by value and not by index, so
// rows may be reordered, but each value may stand only once.
constexpr Choice kKinds[] = {
    {int(DeviceKind::None), "SimKindNone", "Nothing"},
    {int(DeviceKind::LmPrinter), "SimKindPrinter", "LM printer"},
    {int(DeviceKind::LmPrinterIdOnly), "SimKindIdOnly", "LM printer, identity only in its device ID"},
    {int(DeviceKind::OtherMakersPrinter), "SimKindOther", "Another maker's printer (Orvell OP-20)"},
    {int(DeviceKind::NotAPrinter), "SimKindNotPrinter", "Not a printer (storage device named Kestrova)"},
};

constexpr Choice kAlternates[] = {
    {int(AltSettings::Bidirectional), "SimAltBidirectional", "Protocol 2 from the start"},
    {int(AltSettings::FoundBySearch), "SimAltSearch", "Protocol 1, then protocol 2 at setting 1"},
    {int(AltSettings::UnidirectionalOnly), "SimAltUnidirectional", "Protocol 1 only (no IN pipe)"},
};

// The same table names the armed faults in refresh(), so a fault without a row here would show
// there with an empty name.
constexpr Choice kFaults[] = {
    {int(SimFault::StallOut), "SimFaultStallOut", "Stall the OUT pipe"},
    {int(SimFault::StallIn), "SimFaultStallIn", "Stall the IN pipe"},
    {int(SimFault::NoReply), "SimFaultNoReply", "No reply"},
    {int(SimFault::SlowReply), "SimFaultSlowReply", "Slow reply"},
    {int(SimFault::ShortReply), "SimFaultShortReply", "Short reply"},
    {int(SimFault::UnplugDuringData), "SimFaultUnplugData", "Unplug during the data block"},
    {int(SimFault::RefuseAccess), "SimFaultRefuseAccess", "Refuse access (not privileged)"},
    {int(SimFault::Busy), "SimFaultBusy", "Busy (open refused: in use)"},
    {int(SimFault::StampNotStored), "SimFaultStampNotStored", "Does not store the stamp"},
};

// Every scope is offered with every fault; refresh() asks faultApplies() about the pair and
// enables Arm accordingly. The armed list shows these texts in lower case after the fault's name.
constexpr Choice kScopes[] = {
    {int(FaultScope::NextExchange), "SimScopeNext", "The next exchange"},
    {int(FaultScope::VersionQuery), "SimScopeVersion", "The version query"},
    {int(FaultScope::DataBlock), "SimScopeData", "The data block"},
    {int(FaultScope::AfterStamp), "SimScopeAfterStamp", "The version check after the stamp"},
    {int(FaultScope::UntilCleared), "SimScopeAlways", "Every exchange, until cleared"},
};

// The device kind a replay shows: none of DeviceKind's.
constexpr int kRecordedKind = -1;

// Searches the half-open range [begin, end) and gives a null string when no row has the value.
QString choiceText(const Choice* begin, const Choice* end, int value) {
    for (const Choice* c = begin; c != end; ++c) {
        if (c->value == value) return simText(c->key, c->english);
    }
    return {};
}

// The box has no parent yet: the form it is added to gives it one and so takes ownership. Texts
// are looked up once, as the list is built.
QComboBox* combo(const char* name, const Choice* begin, const Choice* end) {
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(name));
    for (const Choice* c = begin; c != end; ++c) box->addItem(simText(c->key, c->english), c->value);
    return box;
}

// A list of what is on the cable acts on a choice, not on what is passed
// over: the arrow keys and the wheel open the list instead of stepping
// through it (each step would plug another device in, "Nothing" unplugging
// it), and Enter or a click in the list chooses.
class ChooseOnly final : public QObject {
public:
    // The box is the parent, so the filter is deleted with it and the caller may drop the pointer.
    explicit ChooseOnly(QComboBox* box) : QObject(box), mBox(box) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != mBox) return false;
        // The wheel is swallowed: it neither changes the choice nor opens the list.
        if (event->type() == QEvent::Wheel) return true;
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                // The key goes no further than opening the list, so the current index stays put.
                // Once open, the list's own view takes the keys.
                if (!mBox->view()->isVisible()) mBox->showPopup();
                return true;
            default:
                // Other keys, Tab and Space among them, reach the box as usual.
                return false;
        }
    }

private:
    QComboBox* mBox;
};

// Shows the row holding this value without emitting currentIndexChanged; otherwise refresh() would
// run changeSetup() and hand the host a setup nobody chose. A value with no row gives index -1,
// which leaves the box with nothing selected.
void select(QComboBox* box, int value) {
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(box->findData(value));
}

QLabel* valueLabel(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text, since strings from the device are shown in such labels: a version with angle
    // brackets in it must appear as it is, not be read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* button(const char* name, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QLineEdit* edit(const char* name, int chars) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    // A minimum only, in average character widths of the field's font plus 16 pixels; the layout
    // may make the field wider.
    e->setMinimumWidth(e->fontMetrics().averageCharWidth() * chars + 16);
    return e;
}

// A screen reader names a control by its accessible name, else by the label
// whose buddy it is; a control beside others in a row, or one whose text
// says little alone ("Set"), gets a name of its own.
template <class W>
W* named(W* w, const char* key, const char* english) {
    w->setAccessibleName(simText(key, english));
    return w;
}

// A form row of several controls: its label names the first of them.
void addRow(QFormLayout* form, const QString& text, QWidget* first, QLayout* fields) {
    // QFormLayout makes a buddy by itself only when the field is a widget, not a layout, so the
    // label is made by hand.
    auto* label = new QLabel(text);
    label->setBuddy(first);
    form->addRow(label, fields);
}

// Lays widgets side by side. Without stretchAt a trailing stretch takes the spare width and packs
// them to the left; with an index that widget takes it, as in row({mConnection, mPlug}, 0), where
// the button ends up at the right edge.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int stretchAt = -1) {
    auto* r = new QHBoxLayout;
    int i = 0;
    for (QWidget* w : widgets) r->addWidget(w, i++ == stretchAt ? 1 : 0);
    if (stretchAt < 0) r->addStretch(1);
    return r;
}

QString escaped(const Bytes& bytes) { return QString::fromStdString(escapedFromBytes(bytes)); }
// Empty when the text does not parse, which the callers treat as input still being typed.
std::optional<Bytes> fromEscaped(const QString& text) { return bytesFromEscaped(text.toStdString()); }
std::optional<Bytes> fromHex(const QString& text) { return bytesFromHex(text.toStdString()); }

QString bytesWithHex(const Bytes& b) {
    // Both texts go into one arg() call: with chained calls a %2 inside the version itself would
    // be taken for a place marker.
    return QStringLiteral("%1  (%2)").arg(escaped(b), QString::fromStdString(toHex(b)));
}

Bytes versionBytes(const std::string& v) { return Bytes(v.begin(), v.end()); }

}  // namespace

QString simText(const char* key, const char* english) {
    // Searches the main bundle's default table; the English text comes back when it has no such
    // key. By Core Foundation's Copy rule the result is owned here and must be released.
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), lmStaticString(key),
                                                   lmStaticString(english), nullptr);
    // fromUtf8 makes a copy, so the text outlives the release below.
    QString out = QString::fromUtf8(lmStringUtf8(text));
    CFRelease(text);
    return out;
}

// All the boxes must exist before anything calls refresh(), which touches widgets of every one of
// them. The build methods therefore set initial values first and connect signals afterwards.
SimPanel::SimPanel(PanelHost& host) : QWidget(nullptr, Qt::Window), mHost(host) {
    setObjectName(QStringLiteral("SimPanel"));
    setWindowTitle(simText("SimPanelTitle", "Virtual printer"));
    // A window to a screen reader, as the program's are, not a plain "filler";
    // made before anything asks, so that Qt's own is never made for it.
    QAccessible::registerAccessibleInterface(new QAccessibleWidget(this, QAccessible::Window));

    auto* left = new QVBoxLayout;
    left->addWidget(deviceBox());
    left->addWidget(mPrinterBox = printerBox());
    left->addWidget(mFaultBox = faultBox());
    left->addWidget(filesBox());
    left->addWidget(mReceivedBox = receivedBox());
    // Takes up the height left over, also when refresh() hides boxes in a replay, so that the
    // others stay at the top.
    left->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 0);
    layout->addWidget(logBox(), 1);
    // Set on the application, so that eventFilter() sees the program's windows as they are shown.
    // Qt drops the filter when the panel is destroyed.
    qApp->installEventFilter(this);
}

// A choice in one of the three lists goes straight to the host through changeSetup(), with no
// button to confirm it, which is why each of them gets a ChooseOnly.
QWidget* SimPanel::deviceBox() {
    auto* box = new QGroupBox(simText("SimDeviceGroup", "Device on the cable"));
    auto* form = new QFormLayout(box);
    mKind = combo("deviceCombo", std::begin(kKinds), std::end(kKinds));
    // A replay's recorded devices are a device of their own, and the only one.
    if (!mHost.replayName().empty())
        mKind->addItem(simText("SimKindRecorded", "Recorded printer (%1)")
                           .arg(QString::fromStdString(mHost.replayName())),
                       kRecordedKind);
    mModel = new QComboBox;
    mModel->setObjectName(QStringLiteral("modelCombo"));
    for (const ModelPreset& p : modelPresets()) mModel->addItem(QString::fromLatin1(p.name), int(p.model));
    mAlternates = combo("altCombo", std::begin(kAlternates), std::end(kAlternates));
    mConnection = valueLabel("connectionValue");
    // The text depends on the cable and is set by refresh().
    mPlug = button("plugButton", QString());
    form->addRow(simText("SimDevice", "Device:"), mKind);
    addRow(form, simText("SimModel", "Model:"), mModel, row({mModel}));
    form->addRow(simText("SimAlternates", "Alternate settings:"), mAlternates);
    form->addRow(simText("SimConnection", "Connection:"), row({mConnection, mPlug}, 0));

    const DeviceSetup& s = mHost.setup();
    select(mKind, int(s.kind));
    select(mModel, int(s.model));
    select(mAlternates, int(s.alternates));
    for (QComboBox* c : {mKind, mModel, mAlternates}) {
        new ChooseOnly(c);
        connect(c, &QComboBox::currentIndexChanged, this, [this] { changeSetup(); });
    }
    connect(mPlug, &QPushButton::clicked, this, [this] {
        if (mHost.plugged()) {
            mHost.unplug();
        } else {
            mHost.plug();
        }
        // Shown at once, without waiting for the host's next poll.
        refresh();
    });
    return box;
}

// The version has two fields, escaped text and hex, that mirror each other. What is typed here
// stays in the fields until a Set button, or Enter in a version field, sends it to the host.
QWidget* SimPanel::printerBox() {
    auto* box = new QGroupBox(simText("SimPrinterGroup", "Printer memory and answers"));
    auto* form = new QFormLayout(box);
    mVersion = valueLabel("versionValue");
    mVersionEdit = edit("versionEdit", 14);
    mVersionEdit->setToolTip(
        simText("SimVersionHint", "Six bytes: printable characters, \\xNN for any byte"));
    mVersionHex = named(edit("versionHexEdit", 17), "SimNewVersionHexName", "New version in hex");
    mVersionHex->setToolTip(simText("SimVersionHexHint", "The same six bytes in hex"));
    mSetVersion =
        named(button("setVersionButton", simText("SimSet", "Set")), "SimSetVersionName", "Set the version");
    const Bytes now = versionBytes(mHost.printer().version());
    // The fields start out equal to the stored version, so refresh() counts them as untouched
    // until someone types.
    mShownVersion = now;
    mVersionEdit->setText(escaped(now));
    mVersionHex->setText(QString::fromStdString(toHex(now)));
    form->addRow(simText("SimStoredVersion", "Stored version:"), mVersion);
    addRow(form, simText("SimNewVersion", "New version:"), mVersionEdit,
           row({mVersionEdit, mVersionHex, mSetVersion}));

    mSerialEdit = edit("serialEdit", 14);
    mSerialEdit->setText(QString::fromStdString(mHost.setup().serial));
    mSerialEdit->setMaxLength(60);
    mSetSerial = named(button("setSerialButton", simText("SimSet", "Set")), "SimSetSerialName",
                       "Set the serial number");
    addRow(form, simText("SimSerial", "Serial number:"), mSerialEdit, row({mSerialEdit, mSetSerial}));

    mCodeEdit = edit("codeEdit", 6);
    mCodeEdit->setToolTip(simText("SimCodeHint", "Bytes 3 and 4 of the status reply"));
    mCodeEdit->setText(escaped({mHost.setup().modelCode[0], mHost.setup().modelCode[1]}));
    mSetCode =
        named(button("setCodeButton", simText("SimSet", "Set")), "SimSetCodeName", "Set the model code");
    mOwnCode = named(button("ownCodeButton", simText("SimOwnCode", "Model's own")), "SimOwnCodeName",
                     "The model's own code");
    addRow(form, simText("SimModelCode", "Model code in status:"), mCodeEdit,
           row({mCodeEdit, mSetCode, mOwnCode}));

    // textEdited comes only from the user, not from setText(), so the two fields can fill each
    // other without looping. Text that does not parse leaves the other field as it was, and the
    // refresh then disables Set.
    connect(mVersionEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto b = fromEscaped(text)) mVersionHex->setText(QString::fromStdString(toHex(*b)));
        refresh();
    });
    connect(mVersionHex, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto b = fromHex(text)) mVersionEdit->setText(escaped(*b));
        refresh();
    });
    connect(mVersionEdit, &QLineEdit::returnPressed, this, [this] { setVersion(); });
    connect(mVersionHex, &QLineEdit::returnPressed, this, [this] { setVersion(); });
    connect(mSetVersion, &QPushButton::clicked, this, [this] { setVersion(); });
    connect(mSetSerial, &QPushButton::clicked, this, [this] {
        // A copy of the whole setup with one field changed, so that kind, model and the rest stay
        // as the host has them.
        DeviceSetup s = mHost.setup();
        s.serial = mSerialEdit->text().toStdString();
        mHost.setSetup(s);
    });
    connect(mSerialEdit, &QLineEdit::textEdited, this, [this] { refresh(); });
    connect(mCodeEdit, &QLineEdit::textEdited, this, [this] { refresh(); });
    connect(mSetCode, &QPushButton::clicked, this, [this] {
        const auto b = fromEscaped(mCodeEdit->text());
        // The indexing below needs exactly two bytes. The length of the text cannot tell, since a
        // byte may be typed in several characters: \x41\x42 is eight characters but two bytes.
        if (!b || b->size() != 2) return;
        DeviceSetup s = mHost.setup();
        s.modelCode = {(*b)[0], (*b)[1]};
        mHost.setSetup(s);
    });
    connect(mOwnCode, &QPushButton::clicked, this, [this] {
        DeviceSetup s = mHost.setup();
        const ModelPreset& p = preset(s.model);
        s.modelCode = {uint8_t(p.code[0]), uint8_t(p.code[1])};
        // refresh() never fills this field, so it is brought in line with the setup here.
        mCodeEdit->setText(escaped({s.modelCode[0], s.modelCode[1]}));
        mHost.setSetup(s);
    });
    return box;
}

QWidget* SimPanel::faultBox() {
    auto* box = new QGroupBox(simText("SimFaultGroup", "Faults"));
    auto* form = new QFormLayout(box);
    mFault = combo("faultCombo", std::begin(kFaults), std::end(kFaults));
    // One number with two meanings: empty reads for a slow reply, bytes for the other faults that
    // take an amount. refresh() sets the unit beside it and hides both for faults without one.
    mAmount = named(new QSpinBox, "SimAmountName", "Amount of the fault");
    mAmount->setObjectName(QStringLiteral("amountSpin"));
    mAmount->setRange(0, 100);
    mAmount->setValue(3);
    mAmountUnit = new QLabel;
    mScope = combo("scopeCombo", std::begin(kScopes), std::end(kScopes));
    mArm = button("armButton", simText("SimArm", "Arm"));
    mArmed = valueLabel("armedValue");
    mArmed->setWordWrap(true);
    mClearFaults = button("clearFaultsButton", simText("SimClearFaults", "Clear faults"));
    addRow(form, simText("SimFault", "Fault:"), mFault, row({mFault, mAmount, mAmountUnit}));
    addRow(form, simText("SimScope", "Hits:"), mScope, row({mScope, mArm}));
    form->addRow(simText("SimArmed", "Armed:"), row({mArmed, mClearFaults}, 0));
    // A change here arms nothing; it lets refresh() show or hide the amount and enable Arm for the
    // new pair.
    for (QComboBox* c : {mFault, mScope})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(mArm, &QPushButton::clicked, this, [this] { armSelectedFault(); });
    connect(mClearFaults, &QPushButton::clicked, this, [this] { mHost.clearFaults(); });
    return box;
}

QWidget* SimPanel::filesBox() {
    auto* box = new QGroupBox(simText("SimFilesGroup", "Stand-in data files"));
    auto* form = new QFormLayout(box);
    mFile = new QComboBox;
    mFile->setObjectName(QStringLiteral("fileCombo"));
    for (const char* name : standInFileNames()) mFile->addItem(QString::fromLatin1(name));
    // Selects the entry if the list has it, else leaves the current one. It comes before the
    // connect below, because refresh() needs boxes that are not made yet.
    mFile->setCurrentText(QStringLiteral("lmd3100v.bin"));
    mFileState = valueLabel("fileStateValue");
    mRemoveFile = named(button("removeFileButton", simText("SimRemoveFile", "Remove")), "SimRemoveFileName",
                        "Remove the data file");
    mEmptyFile = named(button("emptyFileButton", simText("SimEmptyFile", "Empty")), "SimEmptyFileName",
                       "Empty the data file");
    mRestoreFile = named(button("restoreFileButton", simText("SimRestoreFile", "Restore")),
                         "SimRestoreFileName", "Restore the data file");
    auto* folder = valueLabel("folderValue");
    folder->setText(mHost.dataFolder().empty() ? simText("SimNoFolder", "none could be made")
                                               : QString::fromStdString(mHost.dataFolder()));
    form->addRow(simText("SimFolder", "Folder:"), folder);
    addRow(form, simText("SimFile", "File:"), mFile, row({mFile, mFileState}));
    // The empty label keeps the buttons in the column of the fields above.
    form->addRow(QString(), row({mRemoveFile, mEmptyFile, mRestoreFile}));
    connect(mFile, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    // The state travels as int because the header does not name FileState; setFile() casts it
    // back.
    connect(mRemoveFile, &QPushButton::clicked, this, [this] { setFile(int(FileState::Missing)); });
    connect(mEmptyFile, &QPushButton::clicked, this, [this] { setFile(int(FileState::Empty)); });
    connect(mRestoreFile, &QPushButton::clicked, this, [this] { setFile(int(FileState::Present)); });
    return box;
}

// Labels only, all filled by refresh() from the host's activity record.
QWidget* SimPanel::receivedBox() {
    auto* box = new QGroupBox(simText("SimReceivedGroup", "Received by the printer"));
    auto* form = new QFormLayout(box);
    mDataBlocks = valueLabel("dataBlocksValue");
    mLastBlock = valueLabel("lastBlockValue");
    mLastStamp = valueLabel("lastStampValue");
    form->addRow(simText("SimDataBlocks", "Data blocks:"), mDataBlocks);
    form->addRow(simText("SimLastBlock", "Last data block:"), mLastBlock);
    form->addRow(simText("SimLastStamp", "Last version stamp:"), mLastStamp);
    return box;
}

QWidget* SimPanel::logBox() {
    auto* box = new QGroupBox(simText("SimLogGroup", "Wire log"));
    auto* layout = new QVBoxLayout(box);
    mLog = new QPlainTextEdit;
    mLog->setObjectName(QStringLiteral("wireLog"));
    named(mLog, "SimWireLogName", "Transfers on the cable");
    mLog->setReadOnly(true);
    // Keyboard selection lets the log be walked through and copied without a mouse.
    mLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The same number the host keeps, so that the view drops its oldest lines instead of growing
    // without end.
    mLog->setMaximumBlockCount(int(PanelHost::kWireLinesKept));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mLog->setFont(mono);
    // Narrow enough for the panel and the program's window side by side on a
    // 1366 px screen; the lines scroll, and a wider panel shows more of them.
    mLog->setMinimumWidth(QFontMetrics(mono).horizontalAdvance(QString(40, QChar('0'))));
    mLog->setMinimumHeight(QFontMetrics(mono).height() * 24);
    auto* copy =
        named(button("copyLogButton", simText("SimCopyLog", "Copy")), "SimCopyLogName", "Copy the wire log");
    copy->setToolTip(simText("SimCopyHint", "The selected lines, or the whole log"));
    auto* clear = named(button("clearLogButton", simText("SimClearLog", "Clear")), "SimClearLogName",
                        "Clear the wire log");
    layout->addWidget(mLog, 1);
    layout->addLayout(row({copy, clear}));
    connect(copy, &QPushButton::clicked, this, [this] { copyLog(); });
    connect(clear, &QPushButton::clicked, this, [this] {
        mLog->clear();
        mHost.clearWireLines();
    });
    return box;
}

// Puts what the three lists show into the host's setup. It runs on a user's choice, since select()
// is silent. In a replay refresh() disables the lists, which keeps kRecordedKind from being cast
// to a DeviceKind here.
void SimPanel::changeSetup() {
    DeviceSetup s = mHost.setup();
    const Model model = Model(mModel->currentData().toInt());
    // Compared before s.model is overwritten below. A change of kind or alternates alone keeps a
    // code that was set by hand.
    if (model != s.model) {
        // Another model answers with its own code; a mismatch is set on purpose afterwards.
        const ModelPreset& p = preset(model);
        s.modelCode = {uint8_t(p.code[0]), uint8_t(p.code[1])};
        mCodeEdit->setText(escaped({s.modelCode[0], s.modelCode[1]}));
    }
    s.kind = DeviceKind(mKind->currentData().toInt());
    s.model = model;
    s.alternates = AltSettings(mAlternates->currentData().toInt());
    mHost.setSetup(s);
}

// Takes the escaped field, which the hex field mirrors. Enter in either field arrives here even
// while the Set button is disabled, so the length is checked again.
void SimPanel::setVersion() {
    const auto b = fromEscaped(mVersionEdit->text());
    if (!b || b->size() != 6) return;
    mHost.setStoredVersion(*b);
}

// The item data are the enum values that combo() stored. The amount goes along whatever the fault,
// also when its box is hidden.
void SimPanel::armSelectedFault() {
    mHost.armFault(SimFault(mFault->currentData().toInt()), FaultScope(mScope->currentData().toInt()),
                   uint32_t(mAmount->value()));
}

void SimPanel::setFile(int state) {
    // The temporary Latin-1 array lives until the call returns, so the pointer is valid only that
    // long.
    mHost.setFileState(mFile->currentText().toLatin1().constData(), FileState(state));
    refresh();
}

QString SimPanel::wireLogText() const { return mLog->toPlainText(); }

void SimPanel::copyLog() {
    // Empty when nothing is selected, in which case the whole log is copied.
    const QString selected = mLog->textCursor().selectedText();
    // Lines of a selection come with paragraph separators.
    const QString text =
        selected.isEmpty() ? mLog->toPlainText() : QString(selected).replace(QChar(0x2029), '\n');
    QGuiApplication::clipboard()->setText(text);
}

// Redraws every box from the host. It runs on each poll as well as after edits, so it must not
// disturb what someone is typing or selecting, nor change the host: the lists are set silently,
// the version fields are replaced only when untouched, and the log is only added to.
void SimPanel::refresh() {
    const DeviceSetup& s = mHost.setup();
    const bool replay = !mHost.replayName().empty();
    select(mKind, replay ? kRecordedKind : int(s.kind));
    select(mModel, int(s.model));
    select(mAlternates, int(s.alternates));
    // The alternate settings and the version, serial and code fields can be edited for these two
    // kinds only.
    const bool lm = !replay && (s.kind == DeviceKind::LmPrinter || s.kind == DeviceKind::LmPrinterIdOnly);
    mKind->setEnabled(!replay);
    // The storage device can be given a model too; another maker's printer and an empty cable
    // cannot.
    mModel->setEnabled(lm || (!replay && s.kind == DeviceKind::NotAPrinter));
    mAlternates->setEnabled(lm);
    // The virtual printer's own boxes say nothing of a recorded printer.
    mPrinterBox->setVisible(!replay);
    mFaultBox->setVisible(!replay);
    mReceivedBox->setVisible(!replay);

    if (replay) {
        // A line for each part, so that the panel's height follows; a
        // divergence named by its transfer, the whole of it in the wire log,
        // on standard error and in the tip.
        QStringList lines;
        for (const std::string& line : mHost.replayStatusLines()) lines << QString::fromStdString(line);
        mConnection->setText(lines.join('\n'));
        mConnection->setToolTip(QString::fromStdString(mHost.replayStatus()));
    } else if (s.kind == DeviceKind::None) {
        mConnection->setText(simText("SimNothing", "Nothing on the cable"));
    } else if (mHost.plugged()) {
        mConnection->setText(simText("SimPluggedIn", "Plugged in"));
    } else if (mHost.plugPending()) {
        mConnection->setText(simText("SimPlugPending", "Plugs in shortly"));
    } else {
        mConnection->setText(simText("SimNotPlugged", "Not plugged in"));
    }
    // Follows the plugged state alone, so while a plug is pending the button still offers to plug
    // in.
    mPlug->setText(mHost.plugged() ? simText("SimUnplug", "Unplug") : simText("SimPlug", "Plug in"));
    mPlug->setEnabled(s.kind != DeviceKind::None && !replay);
    mPlug->setVisible(!replay);

    const Bytes stored = versionBytes(mHost.printer().version());
    mVersion->setText(bytesWithHex(stored));
    // Say the fields show A00001 and an update stores A00002: untouched fields still equal
    // mShownVersion and follow, while a typed B00001 differs and stays. mShownVersion must be
    // updated after that comparison, or no field would count as untouched.
    if (stored != mShownVersion) {
        // An empty optional is unequal to any version, so half-typed text that does not parse is
        // left alone too.
        if (fromEscaped(mVersionEdit->text()) == mShownVersion) {
            mVersionEdit->setText(escaped(stored));
            mVersionHex->setText(QString::fromStdString(toHex(stored)));
        }
        mShownVersion = stored;
    }
    const auto typed = fromEscaped(mVersionEdit->text());
    const auto typedHex = fromHex(mVersionHex->text());
    // Both fields must parse and agree. While the hex field holds something broken, the text field
    // still has the last good six bytes, and without the comparison Set would send those.
    mSetVersion->setEnabled(typed && typed->size() == 6 && typedHex && *typed == *typedHex);
    // Nothing to send while the field equals the host's serial number.
    mSetSerial->setEnabled(mSerialEdit->text().toStdString() != s.serial);
    const auto code = fromEscaped(mCodeEdit->text());
    // Needs two bytes of which at least one differs from the code in the setup.
    mSetCode->setEnabled(code && code->size() == 2 &&
                         !((*code)[0] == s.modelCode[0] && (*code)[1] == s.modelCode[1]));
    const ModelPreset& own = preset(s.model);
    // The casts make the codes unsigned bytes: a plain char of 0x90 can compare as -112, which
    // would never equal 144.
    mOwnCode->setEnabled(s.modelCode[0] != uint8_t(own.code[0]) || s.modelCode[1] != uint8_t(own.code[1]));
    for (QWidget* w : std::initializer_list<QWidget*>{mVersionEdit, mVersionHex, mCodeEdit})
        w->setEnabled(lm);
    mSerialEdit->setEnabled(lm);

    const SimFault fault = SimFault(mFault->currentData().toInt());
    const FaultScope scope = FaultScope(mScope->currentData().toInt());
    const bool amount = faultTakesAmount(fault);
    mAmount->setVisible(amount);
    mAmountUnit->setVisible(amount);
    mAmountUnit->setText(fault == SimFault::SlowReply ? simText("SimEmptyReads", "empty reads first")
                                                      : simText("SimBytesOnly", "bytes only"));
    mArm->setEnabled(faultApplies(fault, scope));
    QStringList armed;
    for (const ArmedFault& f : mHost.armedFaults()) {
        QString name = choiceText(std::begin(kFaults), std::end(kFaults), int(f.fault));
        // With the English texts, a slow reply with amount 3 on the version query reads "Slow
        // reply (3): the version query".
        if (faultTakesAmount(f.fault)) name += QStringLiteral(" (%1)").arg(f.amount);
        armed << name + QStringLiteral(": ") +
                     choiceText(std::begin(kScopes), std::end(kScopes), int(f.scope)).toLower();
    }
    mArmed->setText(armed.isEmpty() ? simText("SimArmedNothing", "Nothing") : armed.join('\n'));
    mClearFaults->setEnabled(!mHost.armedFaults().empty());

    const QByteArray file = mFile->currentText().toLatin1();
    // Asked anew at each refresh, so a file changed by another program shows here without any
    // action in the panel.
    switch (mHost.fileState(file.constData())) {
        case FileState::Present:
            mFileState->setText(simText("SimFilePresent", "present"));
            break;
        case FileState::Missing:
            mFileState->setText(simText("SimFileMissing", "missing"));
            break;
        case FileState::Empty:
            mFileState->setText(simText("SimFileEmpty", "empty"));
            break;
        case FileState::Other:
            mFileState->setText(simText("SimFileOther", "changed outside the panel"));
            break;
    }

    const PrinterActivity& a = mHost.activity();
    const QLocale locale;
    mDataBlocks->setText(
        simText("SimBlocksCount", "%1 (%2 bytes in all)")
            .arg(locale.toString(qulonglong(a.dataBlocks)), locale.toString(qulonglong(a.dataBytes))));
    // The block's length and digest are read only once the host says it has one.
    if (a.haveBlock) {
        // The digest in two halves, so that it fits the column unbroken.
        const QString digest = QString::fromStdString(a.lastBlock.sha256);
        QString text =
            simText("SimBlockValue", "%1 bytes, SHA-256\n%2\n%3")
                .arg(locale.toString(qulonglong(a.lastBlock.length)), digest.left(32), digest.mid(32));
        // The extra line appears only when the host names a file for the block.
        if (!a.lastBlockFile.empty()) {
            text +=
                '\n' +
                simText("SimBlockMatches", "the whole of %1").arg(QString::fromStdString(a.lastBlockFile));
        }
        mLastBlock->setText(text);
    } else {
        mLastBlock->setText(simText("SimNone", "none yet"));
    }
    mLastStamp->setText(a.haveStamp ? bytesWithHex(versionBytes(a.lastStamp))
                                    : simText("SimNone", "none yet"));

    const auto& lines = mHost.wireLines();
    QStringList fresh;
    for (const WireLine& l : lines) {
        if (l.number <= mShownLine) continue;
        // The number is padded to six places so that the texts line up. The text goes in with the
        // last arg(), so percent signs in it stay as they are.
        fresh << QStringLiteral("%1  %2").arg(l.number, 6).arg(QString::fromStdString(l.text));
        mShownLine = l.number;
    }
    if (!fresh.isEmpty()) {
        // One append for all new lines, so that a burst of transfers does not update the view line
        // by line.
        mLog->appendPlainText(fresh.join('\n'));
        // The log follows its cursor: at the start of the last line, not its
        // end, so that a long line (a replay's divergence) leaves it scrolled
        // to where the lines begin.
        // A selection someone is making is left alone.
        QTextCursor last = mLog->textCursor();
        if (!last.hasSelection()) {
            last.movePosition(QTextCursor::End);
            last.movePosition(QTextCursor::StartOfBlock);
            mLog->setTextCursor(last);
        }
    }
}

}  // namespace lmup::sim
