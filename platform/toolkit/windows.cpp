// Windows made from interface files: their life (made, shown, hidden,
// disposed) and their size, which follows their contents.
#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QVariant>
#include <QWindow>
#include <algorithm>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {
namespace {

std::vector<LmWindow*> gWindows;
quint64 gNextSerial = 1;
int gDrawDepth = 0;  // ShowWindow's wait for the window to appear

// The height follows the contents, both ways; the width is the user's (the
// text wraps to it), never below what the layout needs.
void fitToContents(QWidget* top) {
    QLayout* layout = top->layout();
    if (!layout) return;
    layout->activate();
    const int width = std::max(top->width(), layout->totalMinimumSize().width());
    int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    height = std::max(height, layout->totalMinimumSize().height());
    if (QSize(width, height) != top->size()) {
        top->resize(width, height);
        layout->activate();
    }
}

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
    ++gDrawDepth;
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
    --gDrawDepth;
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

bool drawingWindow() { return gDrawDepth > 0; }

bool anyWindowVisible() {
    return std::any_of(gWindows.begin(), gWindows.end(),
                       [](LmWindow* w) { return w->widget && w->widget->isVisible(); });
}

LmWindow* liveWindow(const void* ref) {
    auto found = std::find(gWindows.begin(), gWindows.end(), ref);
    return found == gWindows.end() ? nullptr : *found;
}

LmWindow* windowBySerial(quint64 serial) {
    auto found =
        std::find_if(gWindows.begin(), gWindows.end(), [&](LmWindow* w) { return w->serial == serial; });
    return found == gWindows.end() ? nullptr : *found;
}

const std::vector<LmWindow*>& windows() { return gWindows; }

void requestClose(LmWindow* win) {
    if (win && win->widget) win->widget->close();  // reaches the watcher as a close event
}

void disposeAllWindows() {
    while (!gWindows.empty()) DisposeWindow(gWindows.back());
    forgetMenuBar();
}

void refresh(QWidget* control) {
    QWidget* top = control->window();
    if (!top->isVisible()) return;
    QLayout* layout = top->layout();
    const bool relaid = layout && layout->activate();
    const QSize before = top->size();
    fitToContents(top);
    (relaid || top->size() != before || !control->isVisible() ? top : control)->repaint();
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
    for (LmWindow* other : gWindows) {
        if (!ownerName.isEmpty() && other->widget && QString::fromStdString(other->name) == ownerName)
            win->owner = other->widget;
    }
    if (win->owner) {
        // A child window: centred on its owner when shown, only a title bar.
        widget->setParent(win->owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        widget->setWindowModality(Qt::WindowModal);
    }
    gWindows.push_back(win);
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
    gWindows.erase(std::find(gWindows.begin(), gWindows.end(), win));
    if (win->widget) {
        win->widget->hide();
        // Later, not now: we may be inside one of the widget's own signals.
        win->widget->deleteLater();
    }
    if (win->watcher) win->watcher->deleteLater();
    delete win;
}
