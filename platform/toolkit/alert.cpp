// The standard alert: one modal message box with the icon of its kind, the
// message, and the buttons the caller names, returning the button pressed.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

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

// The line may break before the group but never inside it: its spaces become
// no-break spaces, and word joiners go between its other characters (a
// Japanese line may otherwise break between any two kana). The message itself
// is kept as it was composed.
QString keepClosingGroupTogether(const QString& text) {
    if (!text.endsWith(QLatin1Char(')'))) return text;
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    if (open < 0) return text;
    QString shown = text.left(open);
    for (qsizetype i = open; i < text.size(); ++i) {
        if (i > open) shown += QChar(0x2060);
        shown += text[i] == QLatin1Char(' ') ? QChar(0x00A0) : text[i];
    }
    return shown;
}

}  // namespace

}  // namespace lmup::toolkit::detail

using namespace lmup::toolkit::detail;

namespace {

OSErr showAlert(AlertType type, ConstStr255Param error, const QString& more,
                const AlertStdAlertParamRec* param, SInt16* outItemHit) {
    if (outItemHit) *outItemHit = 0;
    if (!app()) return OSErr(kToolkitErrBadObject);

    QMessageBox box(programWindowOnScreen());
    switch (type) {
        case kAlertStopAlert:
            box.setIcon(QMessageBox::Critical);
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
    box.setText(keepClosingGroupTogether(message));
    if (!more.isEmpty()) box.setInformativeText(more);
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
    const SInt16 defaultItem = param ? param->defaultButton : kAlertStdAlertOKButton;
    if (defaultItem >= 1 && defaultItem <= 3 && items[defaultItem]) {
        box.setDefaultButton(static_cast<QPushButton*>(items[defaultItem]));
    }
    const SInt16 cancelItem = param ? param->cancelButton : 0;
    if (cancelItem >= 1 && cancelItem <= 3 && items[cancelItem]) box.setEscapeButton(items[cancelItem]);

    noteAlertOpen(&box);
    QPointer<QMessageBox> guard(&box);
    if (auto hook = alertHook()) {
        QTimer::singleShot(0, &box, [hook, guard] {
            if (guard) hook(guard);
        });
    } else if (unattendedPlatform()) {
        std::fprintf(stderr, "lmup: alert dismissed, nobody can see it: %s\n",
                     box.text().toUtf8().constData());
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
    return showAlert(type, error, fromMacJapanesePascal(explanation), param, outItemHit);
}

OSErr StandardAlertWithExplanation(AlertType type, ConstStr255Param error, CFStringRef explanation,
                                   const AlertStdAlertParamRec* param, SInt16* outItemHit) {
    if (outItemHit) *outItemHit = 0;
    LMUP_GUI_THREAD_ONLY(OSErr(kToolkitErrWrongThread));
    return showAlert(type, error, explanation ? toQString(explanation) : QString(), param, outItemHit);
}
