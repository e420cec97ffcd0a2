// Window events: control hits and the close request (made here as the close
// box makes it) offered to the window's handlers, newest first, with their
// standard handling when every handler leaves them, and the handlers'
// installation.
#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>
#include <algorithm>

#include "platform/toolkit/internal.h"

struct LmHandlerCall {};

namespace lmup::toolkit::detail {
namespace {

// Offers an event to the target's handlers, newest first. Returns
// eventNotHandledErr when every one of them left it (or the window went away).
OSStatus dispatch(LmWindow* win, LmEvent& event) {
    const quint64 serial = win->serial;
    // A handler may install another or dispose of the window: work on a copy.
    std::vector<LmEventHandler> handlers;
    for (auto it = win->target.handlers.rbegin(); it != win->target.handlers.rend(); ++it) {
        const LmEventHandler& h = **it;
        bool wanted = std::any_of(h.types.begin(), h.types.end(), [&](const EventTypeSpec& spec) {
            return spec.eventClass == event.eventClass && spec.eventKind == event.kind;
        });
        if (wanted) handlers.push_back(h);
    }
    LmHandlerCall call;
    for (const LmEventHandler& h : handlers) {
        OSStatus result = h.proc(&call, &event, h.userData);
        if (result != eventNotHandledErr) return result;
        if (!windowBySerial(serial)) break;
    }
    return eventNotHandledErr;
}

void closeRequested(quint64 serial) {
    LmWindow* win = windowBySerial(serial);
    if (!win || !win->widget) return;
    LmEvent event;
    event.eventClass = kEventClassWindow;
    event.kind = kEventWindowClose;
    if (dispatch(win, event) != eventNotHandledErr) return;
    win = windowBySerial(serial);
    if (!win || !win->widget) return;
    win->widget->hide();
    // Without a global menu bar, a program with no window left could not be
    // reached any more: the last close asks it to quit.
    if (!anyWindowVisible()) deliverQuitRequest();
}

void controlHit(quint64 serial, const QPointer<QWidget>& widget) {
    LmWindow* win = windowBySerial(serial);
    if (!win || !widget || drawingWindow()) return;
    LmEvent event;
    event.eventClass = kEventClassControl;
    event.kind = kEventControlHit;
    event.control = controlFor(win, widget);
    if (dispatch(win, event) != eventNotHandledErr) return;
    win = windowBySerial(serial);
    if (!win || !widget) return;
    if (widget->property("standardAction").toString() == QLatin1String("close")) requestClose(win);
}

class WindowWatcher : public QObject {
public:
    explicit WindowWatcher(quint64 serial) : mSerial(serial) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        LmWindow* win = windowBySerial(mSerial);
        if (!win || watched != win->widget) return false;
        if (event->type() == QEvent::Close) {
            // The standard handling is ours: Qt must not close the window by itself.
            event->ignore();
            if (!drawingWindow()) closeRequested(mSerial);
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                // Escape asks to close, like the close box, instead of a dialog's silent reject.
                requestClose(win);
                return true;
            }
        }
        return false;
    }

private:
    quint64 mSerial;
};

void connectControls(LmWindow* win) {
    const quint64 serial = win->serial;
    QWidget* root = win->widget;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        QPointer<QWidget> p(button);
        QObject::connect(button, &QAbstractButton::clicked, win->watcher,
                         [serial, p] { controlHit(serial, p); });
    }
    for (QComboBox* combo : root->findChildren<QComboBox*>()) {
        QPointer<QWidget> p(combo);
        QObject::connect(combo, &QComboBox::activated, win->watcher, [serial, p] { controlHit(serial, p); });
    }
    // Static texts show what they are given, never markup.
    for (QLabel* label : root->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

}  // namespace

QObject* watchWindow(LmWindow* win) {
    win->watcher = new WindowWatcher(win->serial);
    win->widget->installEventFilter(win->watcher);
    connectControls(win);
    return win->watcher;
}

void requestClose(LmWindow* win) {
    if (win && win->widget) win->widget->close();  // reaches the watcher as a close event
}

}  // namespace lmup::toolkit::detail

using namespace lmup::toolkit::detail;

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }

EventTargetRef GetWindowEventTarget(WindowRef window) {
    LMUP_GUI_THREAD_ONLY(nullptr);
    LmWindow* win = liveWindow(window);
    return win ? &win->target : nullptr;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
    if (outRef) *outRef = nullptr;
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    LmWindow* win = nullptr;
    for (LmWindow* w : windows()) {
        if (&w->target == target) win = w;
    }
    if (!win || !handler || (numTypes > 0 && !list) || numTypes > 1024) return kToolkitErrParam;
    auto h = std::make_unique<LmEventHandler>();
    h->proc = handler;
    h->types.assign(list, list + numTypes);
    h->userData = userData;
    win->target.handlers.push_back(std::move(h));
    if (outRef) *outRef = win->target.handlers.back().get();
    return noErr;
}

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize, ByteCount* outActualSize,
                           void* outData) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    if (!event) return kToolkitErrParam;
    if (name != kEventParamDirectObject || event->eventClass != kEventClassControl || !event->control) {
        return kToolkitErrNotSupported;
    }
    if (desiredType != typeControlRef) return kToolkitErrNotSupported;
    if (outActualType) *outActualType = typeControlRef;
    if (outActualSize) *outActualSize = sizeof(ControlRef);
    if (outData) {
        if (bufferSize < sizeof(ControlRef)) return kToolkitErrParam;
        *static_cast<ControlRef*>(outData) = event->control;
    }
    return noErr;
}

UInt32 GetEventKind(EventRef event) {
    LMUP_GUI_THREAD_ONLY(0);
    return event ? event->kind : 0;
}

OSType GetEventClass(EventRef event) {
    LMUP_GUI_THREAD_ONLY(0);
    return event ? event->eventClass : 0;
}
