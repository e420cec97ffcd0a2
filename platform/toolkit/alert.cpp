// The standard alert: one modal message box with the icon of its kind, the
// message, an explanation, details behind a button, and the buttons the
// caller names, returning the button pressed.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {
namespace {

// Nobody can see or answer an alert on these.
bool unattendedPlatform() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

QWidget* programWindowOnScreen() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (LmWindow* win : windows()) {
        if (win->widget && win->widget->isVisible()) return win->widget;
    }
    return nullptr;
}

// What an alert shows of a composed text: the same characters with word
// joiners where a line must not break, and for each shown character the
// composed one it stands for (-1 for a joiner), so that what is copied is the
// composed text again, not the joiners.
struct ShownText {
    QString text;
    std::vector<qsizetype> from;
};

bool isSpace(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t'); }

// Lines may break before the closing group ("(Error -43 )") but never inside
// it, and never inside a word that holds a '/' (a path): a Japanese line may
// otherwise break between any two kana, and a path at any slash. The group's
// spaces are shown as no-break spaces.
ShownText keepTogether(const QString& text, bool closingGroup) {
    const qsizetype n = text.size();
    std::vector<bool> glued(size_t(n), false);  // no break after this character
    std::vector<bool> noBreakSpace(size_t(n), false);
    for (qsizetype begin = 0; begin < n;) {
        qsizetype end = begin;
        while (end < n && !isSpace(text[end])) ++end;
        if (text.mid(begin, end - begin).contains(QLatin1Char('/'))) {
            for (qsizetype i = begin; i + 1 < end; ++i) glued[size_t(i)] = true;
        }
        begin = end + 1;
    }
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    if (closingGroup && open >= 0 && text.endsWith(QLatin1Char(')'))) {
        for (qsizetype i = open; i < n; ++i) {
            if (i + 1 < n) glued[size_t(i)] = true;
            if (text[i] == QLatin1Char(' ')) noBreakSpace[size_t(i)] = true;
        }
    }
    ShownText shown;
    for (qsizetype i = 0; i < n; ++i) {
        shown.text += noBreakSpace[size_t(i)] ? QChar(0x00A0) : text[i];
        shown.from.push_back(i);
        if (glued[size_t(i)]) {
            shown.text += QChar(0x2060);
            shown.from.push_back(-1);
        }
    }
    return shown;
}

// Makes a label of the alert selectable, and what is copied from it (Ctrl+C,
// its menu's Copy, the selection of a desktop that has one) the composed
// characters under the selection. A screen reader is given the composed text.
class ComposedCopy : public QObject {
public:
    ComposedCopy(QLabel* label, const QString& composed, ShownText shown)
        : QObject(label), mLabel(label), mComposed(composed), mShown(std::move(shown)) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setAccessibleName(composed);
        label->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* copyAction = new QAction(localized(QStringLiteral("CopyMenuItem")), label);
        copyAction->setShortcut(QKeySequence::Copy);
        copyAction->setShortcutContext(Qt::WidgetShortcut);
        connect(copyAction, &QAction::triggered, this, [this] { copy(QClipboard::Clipboard); });
        auto* allAction = new QAction(localized(QStringLiteral("SelectAllMenuItem")), label);
        allAction->setShortcut(QKeySequence::SelectAll);
        allAction->setShortcutContext(Qt::WidgetShortcut);
        connect(allAction, &QAction::triggered, this,
                [this] { mLabel->setSelection(0, int(mLabel->text().size())); });
        label->addAction(copyAction);
        label->addAction(allAction);
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != mLabel) return false;
        // Without a selection the alert's own Ctrl+C copies the whole message.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy) && mLabel->hasSelectedText()) {
            copy(QClipboard::Clipboard);
            return true;
        }
        // The label puts its own selection there once the button is up: ours replaces it.
        if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease) {
            QTimer::singleShot(0, this, [this] {
                if (QGuiApplication::clipboard()->supportsSelection()) copy(QClipboard::Selection);
            });
        }
        return false;
    }

private:
    void copy(QClipboard::Mode mode) {
        if (!mLabel->hasSelectedText()) return;
        const qsizetype start = mLabel->selectionStart();
        const qsizetype end =
            std::min<qsizetype>(start + mLabel->selectedText().size(), qsizetype(mShown.from.size()));
        qsizetype first = -1, last = -1;
        for (qsizetype i = std::max<qsizetype>(start, 0); i < end; ++i) {
            const qsizetype at = mShown.from[size_t(i)];
            if (at < 0) continue;
            if (first < 0) first = at;
            last = at;
        }
        if (first < 0) return;
        QGuiApplication::clipboard()->setText(mComposed.mid(first, last - first + 1), mode);
    }

    QLabel* mLabel;
    QString mComposed;
    ShownText mShown;
};

// Ctrl+C anywhere on the alert but in a text with a selection of its own
// copies the message and its explanation as composed, as selecting both with
// the mouse would.
class AlertCopy : public QObject {
public:
    AlertCopy(QMessageBox* box, QString composed) : QObject(box), mBox(box), mComposed(std::move(composed)) {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != mBox || event->type() != QEvent::KeyPress ||
            !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
            return false;
        QGuiApplication::clipboard()->setText(mComposed, QClipboard::Clipboard);
        return true;
    }

private:
    QMessageBox* mBox;
    QString mComposed;
};

// The details text, once shown, is reached with Tab like the buttons, read
// and selected from the keyboard (Ctrl+A, Shift+arrows, Ctrl+C) and named for
// a screen reader; Tab goes on from it instead of being typed into it.
void detailsFromTheKeyboard(QMessageBox& box) {
    auto* edit = box.findChild<QTextEdit*>();
    if (!edit) return;
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setTabChangesFocus(true);
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit->setAccessibleName(localized(QStringLiteral("AlertDetailsName")));
}

// The message box's own button titles, from the program's string table.
class AlertButtonTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        if (qstrcmp(context, "QMessageBox") != 0 || !sourceText) return {};
        if (qstrcmp(sourceText, "Show Details...") == 0)
            return localized(QStringLiteral("ShowDetailsButton"));
        if (qstrcmp(sourceText, "Hide Details...") == 0)
            return localized(QStringLiteral("HideDetailsButton"));
        return {};
    }
};

void installButtonTexts() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QCoreApplication::installTranslator(new AlertButtonTexts(app()));
}

void showComposed(QMessageBox& box, const char* labelName, const QString& composed, bool closingGroup) {
    auto* label = box.findChild<QLabel*>(QLatin1String(labelName));
    if (!label) return;
    ShownText shown = keepTogether(composed, closingGroup);
    label->setTextFormat(Qt::PlainText);  // a path may hold '<'
    label->setText(shown.text);
    new ComposedCopy(label, composed, std::move(shown));
}

}  // namespace

}  // namespace lmup::toolkit::detail

using namespace lmup::toolkit::detail;

namespace {

OSErr showAlert(AlertType type, ConstStr255Param error, const QString& more, const QString& details,
                const AlertStdAlertParamRec* param, SInt16* outItemHit) {
    if (outItemHit) *outItemHit = 0;
    if (!app()) return OSErr(kToolkitErrBadObject);
    const SInt16 defaultItem = param ? param->defaultButton : kAlertStdAlertOKButton;
    if (quitRequested()) {
        // The program is ending (a signal, the session closing) once the
        // update it finished is over: said where a log keeps it, never waited on.
        std::fprintf(stderr, "lmup: alert not shown, the program is ending: %s%s%s\n",
                     fromMacJapanesePascal(error).toUtf8().constData(), more.isEmpty() ? "" : " ",
                     more.toUtf8().constData());
        if (outItemHit)
            *outItemHit = defaultItem >= 1 && defaultItem <= 3 ? defaultItem : kAlertStdAlertOKButton;
        return noErr;
    }
    installButtonTexts();

    QMessageBox box(programWindowOnScreen());
    switch (type) {
        case kAlertStopAlert:
            box.setIcon(QMessageBox::Critical);
            if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
                icon->setAccessibleName(localized(QStringLiteral("AlertStopIconName")));
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    // The program's name as the user knows it, in the user's language.
    box.setWindowTitle(localized(QStringLiteral("DisplayName")));
    box.setTextFormat(Qt::PlainText);
    const QString message = fromMacJapanesePascal(error);
    box.setProperty(kAlertMessageProperty, message);
    box.setProperty(kAlertExplanationProperty, more);
    box.setText(message);
    if (!more.isEmpty()) box.setInformativeText(more);
    showComposed(box, "qt_msgbox_label", message, true);
    showComposed(box, "qt_msgbox_informativelabel", more, false);
    box.setAccessibleName(message);
    box.setAccessibleDescription(more);
    new AlertCopy(&box, more.isEmpty() ? message : message + QStringLiteral("\n\n") + more);
    box.setWindowModality(Qt::ApplicationModal);

    // Items 1 to 3: default, cancel, other.
    QAbstractButton* items[4] = {nullptr, nullptr, nullptr, nullptr};
    const bool ownDefault = param && param->defaultText;
    items[kAlertStdAlertOKButton] =
        box.addButton(ownDefault ? fromMacJapanesePascal(param->defaultText) : QStringLiteral("OK"),
                      QMessageBox::AcceptRole);
    if (param && param->cancelText) {
        items[kAlertStdAlertCancelButton] =
            box.addButton(fromMacJapanesePascal(param->cancelText), QMessageBox::RejectRole);
    }
    if (param && param->otherText) {
        items[kAlertStdAlertOtherButton] =
            box.addButton(fromMacJapanesePascal(param->otherText), QMessageBox::ActionRole);
    }
    if (defaultItem >= 1 && defaultItem <= 3 && items[defaultItem]) {
        box.setDefaultButton(static_cast<QPushButton*>(items[defaultItem]));
    }
    const SInt16 cancelItem = param ? param->cancelButton : 0;
    if (cancelItem >= 1 && cancelItem <= 3 && items[cancelItem]) box.setEscapeButton(items[cancelItem]);
    if (!details.isEmpty()) {
        box.setDetailedText(details);
        detailsFromTheKeyboard(box);
        // The box's own button that shows them is no item of the caller's.
        for (QAbstractButton* button : box.buttons()) {
            if (std::find(std::begin(items), std::end(items), button) == std::end(items))
                button->setProperty(kAlertDetailsButtonProperty, true);
        }
    }

    noteAlertOpen(&box);
    QPointer<QMessageBox> guard(&box);
    if (auto hook = alertHook()) {
        QTimer::singleShot(0, &box, [hook, guard] {
            if (guard) hook(guard);
        });
    } else if (unattendedPlatform()) {
        std::fprintf(stderr, "lmup: alert dismissed, nobody can see it: %s\n", message.toUtf8().constData());
        QTimer::singleShot(0, &box, [guard] {
            if (guard) dismissAlert(guard);
        });
    }
    box.exec();
    noteAlertClosed(guard);

    SInt16 hit =
        defaultItem >= 1 && defaultItem <= 3 && items[defaultItem] ? defaultItem : kAlertStdAlertOKButton;
    for (SInt16 item = 1; item <= 3; ++item) {
        if (items[item] && box.clickedButton() == items[item]) hit = item;
    }
    if (outItemHit) *outItemHit = hit;
    return noErr;
}

}  // namespace

OSErr StandardAlert(AlertType type, ConstStr255Param error, ConstStr255Param explanation,
                    const AlertStdAlertParamRec* param, SInt16* outItemHit) {
    if (outItemHit) *outItemHit = 0;
    LMUP_GUI_THREAD_ONLY(OSErr(kToolkitErrWrongThread));
    return showAlert(type, error, fromMacJapanesePascal(explanation), QString(), param, outItemHit);
}

OSErr StandardAlertWithExplanation(AlertType type, ConstStr255Param error, CFStringRef explanation,
                                   const AlertStdAlertParamRec* param, SInt16* outItemHit) {
    if (outItemHit) *outItemHit = 0;
    LMUP_GUI_THREAD_ONLY(OSErr(kToolkitErrWrongThread));
    return showAlert(type, error, explanation ? toQString(explanation) : QString(), QString(), param,
                     outItemHit);
}

OSErr StandardAlertWithDetails(AlertType type, ConstStr255Param error, CFStringRef explanation,
                               CFStringRef details, const AlertStdAlertParamRec* param, SInt16* outItemHit) {
    if (outItemHit) *outItemHit = 0;
    LMUP_GUI_THREAD_ONLY(OSErr(kToolkitErrWrongThread));
    return showAlert(type, error, explanation ? toQString(explanation) : QString(),
                     details ? toQString(details) : QString(), param, outItemHit);
}
