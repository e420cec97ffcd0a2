// Windows made from interface files: their life (made, shown, hidden,
// disposed); window_size.cpp fits them to their contents.
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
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

// While its dialog is up the owner takes no input (the dialog is window
// modal) and is drawn so: its controls in their disabled colours, their own
// enabled state untouched, so the program's Activate/Deactivate keep meaning.
void setOwnerLook(QWidget* owner, bool inactive) {
    static const char* const kSaved = "lmupPaletteBeforeDialog";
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
