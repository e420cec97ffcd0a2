// Interface files and the windows made from them: loading a Qt Designer form
// by object name, looking its texts up in the string table, the menu bar in
// every window, showing and disposing, and the window's events (control hits
// and the close request) with their standard handling.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUiLoader>
#include <QWindow>
#include <algorithm>
#include <unordered_set>

#include "platform/resources.h"
#include "platform/toolkit/internal.h"

struct LmHandlerCall {};

namespace lmup::toolkit::detail {
namespace {

std::vector<LmWindow*> gWindows;
std::unordered_set<const void*> gNibs;
quint64 gNextSerial = 1;

// The menu bar form, kept so that every window made later gets its own copy.
QByteArray gMenuBarForm;
std::string gMenuBarName;

// Object and file names become paths: letters, digits and underscores only.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

QUiLoader& loader() {
    static QUiLoader* instance = [] {
        auto* l = new QUiLoader;  // lives as long as the process
        // Texts are keys into our string table, looked up once at load;
        // Qt's own translation would turn them back into keys on a language change.
        l->setTranslationEnabled(false);
        return l;
    }();
    return *instance;
}

void localizeTree(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->windowTitle().isEmpty()) w->setWindowTitle(localized(w->windowTitle()));
        if (!w->toolTip().isEmpty()) w->setToolTip(localized(w->toolTip()));
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().isEmpty()) label->setText(localized(label->text()));
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (!button->text().isEmpty()) button->setText(localized(button->text()));
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (!group->title().isEmpty()) group->setTitle(localized(group->title()));
        } else if (auto* menu = qobject_cast<QMenu*>(w)) {
            if (!menu->title().isEmpty()) menu->setTitle(localized(menu->title()));
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, localized(combo->itemText(i)));
        }
    }
    for (QAction* action : root->findChildren<QAction*>()) {
        if (action->menu<QMenu*>()) continue;  // follows its menu's title
        if (!action->text().isEmpty()) action->setText(localized(action->text()));
    }
}

QWidget* loadForm(const QByteArray& form, const std::string& name, OSStatus* error) {
    QBuffer buffer;
    buffer.setData(form);
    buffer.open(QIODevice::ReadOnly);
    QWidget* w = loader().load(&buffer, nullptr);
    if (!w) {
        *error = kToolkitErrBadObject;
        return nullptr;
    }
    if (w->objectName() != QString::fromStdString(name)) {
        delete w;
        *error = kToolkitErrBadObject;
        return nullptr;
    }
    localizeTree(w);
    return w;
}

bool readForm(const LmNib* nib, const std::string& name, QByteArray* form) {
    QFile file(QString::fromStdString(nib->folder + "/" + name + ".ui"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    *form = file.readAll();
    return true;
}

void attachMenuBar(LmWindow* win) {
    if (gMenuBarForm.isEmpty() || !win->widget) return;
    OSStatus error = noErr;
    auto* bar = qobject_cast<QMenuBar*>(loadForm(gMenuBarForm, gMenuBarName, &error));
    if (!bar) return;
    for (QAction* action : bar->findChildren<QAction*>()) {
        if (action->property("command").toString() == QLatin1String("quit")) {
            QObject::connect(action, &QAction::triggered, bar, [] { deliverQuitRequest(); });
        }
    }
    delete win->menuBar;
    win->menuBar = bar;
    if (auto* main = qobject_cast<QMainWindow*>(win->widget.data())) {
        main->setMenuBar(bar);
    } else if (QLayout* layout = win->widget->layout()) {
        layout->setMenuBar(bar);
    } else {
        bar->setParent(win->widget);
        bar->show();
    }
}

bool anyWindowVisible() {
    return std::any_of(gWindows.begin(), gWindows.end(),
                       [](LmWindow* w) { return w->widget && w->widget->isVisible(); });
}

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
    if (!win || !widget || gShowDepth > 0) return;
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
            if (gShowDepth == 0) closeRequested(mSerial);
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

// Waits, a bounded time, until the window system has put the window on
// screen, then paints it: the caller may keep the event thread busy next.
void drawNow(QWidget* top) {
    ++gShowDepth;
    const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                       QEventLoop::X11ExcludeTimers;
    QElapsedTimer waited;
    waited.start();
    QCoreApplication::processEvents(flags);
    while (top->isVisible() && top->windowHandle() && !top->windowHandle()->isExposed() &&
           waited.elapsed() < 250) {
        QCoreApplication::processEvents(flags, 10);
    }
    --gShowDepth;
    if (top->isVisible()) top->repaint();
}

}  // namespace

LmWindow* liveWindow(const void* ref) {
    auto found = std::find(gWindows.begin(), gWindows.end(), ref);
    return found == gWindows.end() ? nullptr : *found;
}

LmWindow* windowBySerial(quint64 serial) {
    auto found =
        std::find_if(gWindows.begin(), gWindows.end(), [&](LmWindow* w) { return w->serial == serial; });
    return found == gWindows.end() ? nullptr : *found;
}

bool liveNib(const void* ref) { return ref && gNibs.count(ref) != 0; }

const std::vector<LmWindow*>& windows() { return gWindows; }

QWidget* liveControlWidget(ControlRef control) {
    if (!control) return nullptr;
    for (LmWindow* win : gWindows) {
        for (const auto& c : win->controls) {
            if (c.get() == control) return c->widget;
        }
    }
    return nullptr;
}

ControlRef controlFor(LmWindow* win, QWidget* widget) {
    for (const auto& c : win->controls) {
        if (c->widget == widget) return c.get();
    }
    auto control = std::make_unique<LmControl>();
    control->window = win;
    control->widget = widget;
    win->controls.push_back(std::move(control));
    return win->controls.back().get();
}

ControlID controlIDOf(const QWidget* widget) {
    const QByteArray signature = widget->property("controlSignature").toString().toLatin1();
    bool ok = false;
    const int number = widget->property("controlID").toInt(&ok);
    if (signature.size() != 4 || !ok) return ControlID{0, 0};
    const char text[5] = {signature[0], signature[1], signature[2], signature[3], 0};
    return ControlID{FourCC(text), SInt32(number)};
}

QWidget* findControl(LmWindow* win, const ControlID& id) {
    if (!win->widget) return nullptr;
    for (QWidget* w : win->widget->findChildren<QWidget*>()) {
        ControlID found = controlIDOf(w);
        if (found.signature == id.signature && found.id == id.id && found.signature != 0) return w;
    }
    return nullptr;
}

void requestClose(LmWindow* win) {
    if (win && win->widget) win->widget->close();  // reaches the watcher as a close event
}

void disposeAllWindows() {
    while (!gWindows.empty()) DisposeWindow(gWindows.back());
    gMenuBarForm.clear();
    gMenuBarName.clear();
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

OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef) {
    if (!outNibRef) return kToolkitErrParam;
    *outNibRef = nullptr;
    if (!nibName) return kToolkitErrParam;
    const std::string name = lmStringUtf8(nibName);
    if (!plainName(name)) return kToolkitErrParam;
    const std::string folder = lmup::resources::root() + "/" + name;
    if (!isDirectory(folder)) return kToolkitErrNotFound;
    auto* nib = new LmNib{folder};
    gNibs.insert(nib);
    *outNibRef = nib;
    return noErr;
}

void DisposeNibReference(IBNibRef nib) {
    if (!liveNib(nib)) return;
    gNibs.erase(nib);
    delete nib;
}

// Reads the object's form from the interface file and builds it once.
static OSStatus loadObject(IBNibRef nib, CFStringRef name, std::string* object, QByteArray* form,
                           QWidget** widget) {
    if (!liveNib(nib) || !name) return kToolkitErrParam;
    *object = lmStringUtf8(name);
    if (!plainName(*object)) return kToolkitErrParam;
    if (!readForm(nib, *object, form)) return kToolkitErrNotFound;
    if (!app()) return kToolkitErrBadObject;
    OSStatus error = noErr;
    *widget = loadForm(*form, *object, &error);
    return *widget ? noErr : error;
}

OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name) {
    std::string object;
    QByteArray form;
    QWidget* probe = nullptr;
    if (OSStatus error = loadObject(nib, name, &object, &form, &probe); error != noErr) return error;
    const bool isMenuBar = qobject_cast<QMenuBar*>(probe) != nullptr;
    delete probe;
    if (!isMenuBar) return kToolkitErrBadObject;
    gMenuBarForm = form;
    gMenuBarName = object;
    for (LmWindow* win : gWindows) attachMenuBar(win);
    return noErr;
}

OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow) {
    if (!outWindow) return kToolkitErrParam;
    *outWindow = nullptr;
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
    win->watcher = new WindowWatcher(win->serial);
    widget->installEventFilter(win->watcher);
    connectControls(win);
    gWindows.push_back(win);
    attachMenuBar(win);
    *outWindow = win;
    return noErr;
}

OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title) {
    LmWindow* win = liveWindow(window);
    if (!win || !win->widget || !title) return kToolkitErrParam;
    win->widget->setWindowTitle(toQString(title));
    return noErr;
}

void ShowWindow(WindowRef window) {
    LmWindow* win = liveWindow(window);
    if (!win || !win->widget) return;
    QWidget* w = win->widget;
    if (!win->everShown) {
        win->everShown = true;
        w->adjustSize();
    }
    fitToContents(w);  // texts may have changed while it was hidden
    w->show();
    w->raise();
    drawNow(w);
}

void HideWindow(WindowRef window) {
    LmWindow* win = liveWindow(window);
    if (win && win->widget) win->widget->hide();
}

void DisposeWindow(WindowRef window) {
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

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }

EventTargetRef GetWindowEventTarget(WindowRef window) {
    LmWindow* win = liveWindow(window);
    return win ? &win->target : nullptr;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
    if (outRef) *outRef = nullptr;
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

UInt32 GetEventKind(EventRef event) { return event ? event->kind : 0; }

OSType GetEventClass(EventRef event) { return event ? event->eventClass : 0; }
