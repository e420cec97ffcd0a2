// Windows made from interface files: their life (made, shown, hidden,
// disposed); window_size.cpp fits them to their contents.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QVariant>
#include <QWindow>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {
namespace {

quint64 gNextSerial = 1;

// Notes that a window was painted; the event goes on to the window.
class PaintSeen final : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen = true;
        return false;
    }
};

// Waits, a bounded time, until the window system has put the window on
// screen, then paints it unless putting it there did: the caller may keep the
// event thread busy next.
void drawNow(QWidget* top) {
    enterDrawing();
    const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                       QEventLoop::X11ExcludeTimers;
    PaintSeen painted;
    top->installEventFilter(&painted);
    QElapsedTimer waited;
    waited.start();
    QCoreApplication::processEvents(flags);
    while (top->isVisible() && top->windowHandle() && !top->windowHandle()->isExposed() &&
           waited.elapsed() < 250) {
        QCoreApplication::processEvents(flags, 10);
    }
    top->removeEventFilter(&painted);
    leaveDrawing();
    if (top->isVisible() && !painted.seen) top->repaint();
}

constexpr const char* kDrawnInactive = "lmupDrawnInactive";

bool drawnInactive(const QWidget* widget) { return widget->window()->property(kDrawnInactive).toBool(); }

// A push button of a program window as a screen reader is told of it: as Qt's
// own, and unavailable while its window is drawn inactive under a dialog (as
// it is drawn), although the program's own state of it is untouched.
class ProgramButton final : public QAccessibleWidget {
public:
    explicit ProgramButton(QPushButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* b = static_cast<const QPushButton*>(widget());
        s.pressed = b->isDown();
        s.defaultButton = b->isDefault();
        if (drawnInactive(b)) {
            s.disabled = true;
            s.focusable = false;
        }
        return s;
    }
    QString text(QAccessible::Text t) const override {
        const auto* b = static_cast<const QPushButton*>(widget());
        if (t == QAccessible::Name && b->accessibleName().isEmpty()) return withoutAccessKey(b->text());
        if (t == QAccessible::Accelerator) {
            const QKeySequence key = QKeySequence::mnemonic(b->text());
            return key.isEmpty() ? QString() : key.toString(QKeySequence::NativeText);
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return widget()->isEnabled() && !drawnInactive(widget()) ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && widget()->isEnabled() && !drawnInactive(widget()))
            static_cast<QPushButton*>(widget())->click();
    }

private:
    static QString withoutAccessKey(QString text) {
        // "&&" is a literal ampersand; "(&U)" in Japanese titles is the key alone.
        text.replace(QLatin1String("&&"), QString(QChar(0xE000)));
        text.remove(QLatin1Char('&'));
        text.replace(QChar(0xE000), QLatin1Char('&'));
        return text;
    }
};

// While its dialog is up the owner takes no input (the dialog is window
// modal) and is drawn so: its controls in their disabled colours, their own
// enabled state untouched, so the program's Activate/Deactivate keep meaning.
// Screen readers are told its buttons are unavailable.
void setOwnerLook(QWidget* owner, bool inactive) {
    static const char* const kSaved = "lmupPaletteBeforeDialog";
    owner->setProperty(kDrawnInactive, inactive);
    for (QPushButton* button : owner->findChildren<QPushButton*>()) {
        if (button->window() != owner) continue;
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(button, changed);
        tellScreenReaders(event);
    }
    if (inactive) {
        owner->setProperty(kSaved, QVariant::fromValue(owner->palette()));
        QPalette look = owner->palette();
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = QPalette::ColorRole(role);
            const QBrush disabled = look.brush(QPalette::Disabled, r);
            look.setBrush(QPalette::Active, r, disabled);
            look.setBrush(QPalette::Inactive, r, disabled);
        }
        owner->setPalette(look);
    } else if (owner->property(kSaved).isValid()) {
        owner->setPalette(owner->property(kSaved).value<QPalette>());
        owner->setProperty(kSaved, QVariant());
    }
    if (owner->isVisible()) owner->repaint();
}

}  // namespace

void disposeAllWindows() {
    while (!windows().empty()) DisposeWindow(windows().back());
    forgetMenuBar();
}

}  // namespace lmup::toolkit::detail

using namespace lmup::toolkit::detail;

OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow) {
    if (outWindow) *outWindow = nullptr;
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    if (!outWindow) return kToolkitErrParam;
    std::string object;
    QByteArray form;
    QWidget* widget = nullptr;
    if (OSStatus error = loadObject(nib, name, &object, &form, &widget); error != noErr) return error;
    if (qobject_cast<QMenuBar*>(widget) || qobject_cast<QMenu*>(widget)) {
        delete widget;
        return kToolkitErrBadObject;
    }
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    // Before anything asks for them, so that Qt's own are never made for these.
    for (QPushButton* button : widget->findChildren<QPushButton*>())
        QAccessible::registerAccessibleInterface(new ProgramButton(button));
    auto* win = new LmWindow;
    win->serial = gNextSerial++;
    win->name = object;
    win->widget = widget;
    win->target.window = win;
    watchWindow(win);
    const QString ownerName = widget->property("dialogOf").toString();
    for (LmWindow* other : windows()) {
        if (!ownerName.isEmpty() && other->widget && QString::fromStdString(other->name) == ownerName)
            win->owner = other->widget;
    }
    if (win->owner) {
        // A child window: centred on its owner when shown, only a title bar.
        widget->setParent(win->owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        widget->setWindowModality(Qt::WindowModal);
    }
    addWindow(win);
    attachMenuBar(win);  // none for a dialog of another window
    *outWindow = win;
    return noErr;
}

OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    LmWindow* win = liveWindow(window);
    if (!win || !win->widget || !title) return kToolkitErrParam;
    win->widget->setWindowTitle(toQString(title));
    return noErr;
}

void ShowWindow(WindowRef window) {
    LMUP_GUI_THREAD_ONLY();
    LmWindow* win = liveWindow(window);
    if (!win || !win->widget) return;
    QWidget* w = win->widget;
    if (!win->everShown) {
        win->everShown = true;
        w->adjustSize();
    }
    fitToContents(w);  // texts may have changed while it was hidden
    if (win->owner && !win->ownerDrawnInactive) {
        win->ownerDrawnInactive = true;
        setOwnerLook(win->owner, true);
    }
    w->show();
    w->raise();
    drawNow(w);
}

void HideWindow(WindowRef window) {
    LMUP_GUI_THREAD_ONLY();
    LmWindow* win = liveWindow(window);
    if (win && win->widget) win->widget->hide();
    if (win && win->owner && win->ownerDrawnInactive) {
        win->ownerDrawnInactive = false;
        setOwnerLook(win->owner, false);
    }
}

void DisposeWindow(WindowRef window) {
    LMUP_GUI_THREAD_ONLY();
    LmWindow* win = liveWindow(window);
    if (!win) return;
    removeWindow(win);
    if (win->widget) {
        win->widget->hide();
        // Later, not now: we may be inside one of the widget's own signals.
        win->widget->deleteLater();
    }
    if (win->watcher) win->watcher->deleteLater();
    delete win;
}
