// What stands behind the toolkit's references, shared by the toolkit's own
// sources and its test support. Not for the program: it speaks Qt.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"

class QAccessibleEvent;
class QApplication;
class QMenuBar;
class QMessageBox;

struct LmNib {
    std::string folder;  // <resources>/<name>
};

struct LmEventHandler {
    EventHandlerUPP proc = nullptr;
    std::vector<EventTypeSpec> types;
    void* userData = nullptr;
};

struct LmEventTarget {
    LmWindow* window = nullptr;
    std::vector<std::unique_ptr<LmEventHandler>> handlers;  // in the order installed
};

struct LmControl {
    LmWindow* window = nullptr;
    QPointer<QWidget> widget;
};

struct LmEvent {
    OSType eventClass = 0;
    UInt32 kind = 0;
    ControlRef control = nullptr;  // direct object of a control hit
};

struct LmWindow {
    quint64 serial = 0;  // signal connections find the window by it, so they never outlive it
    std::string name;
    QPointer<QWidget> widget;
    LmEventTarget target;
    std::vector<std::unique_ptr<LmControl>> controls;  // made on first lookup, kept until disposal
    QPointer<QMenuBar> menuBar;
    QObject* watcher = nullptr;  // event filter on the widget
    bool everShown = false;
    // A dialog of another window (the form's "dialogOf"): no menu bar of its
    // own, over that window, which it leaves inactive while it is shown.
    QPointer<QWidget> owner;
    bool ownerDrawnInactive = false;
};

namespace lmup::toolkit::detail {

// Whether the caller is on the GUI thread (the first to use the toolkit); if
// not, the call is counted and `operation` named on standard error
// (gui_thread.cpp). Every public operation that touches windows, controls,
// events, timers or alerts asks first, through LMUP_GUI_THREAD_ONLY.
bool onGuiThread(const char* operation);
int refusedCalls();  // since the last forgetRefusedCalls()
void forgetRefusedCalls();

// The application object, made on first use; lmup::host::start() runs right after.
QApplication* app();
// The arguments for the application object (arguments.cpp): argc and argv live
// as long as the process. What it left of them, the executable's name left out.
void applicationArguments(int*& argc, char**& argv);
std::vector<std::string> argumentsLeft();

// The window registry (registry.cpp), which calls no other part of the
// toolkit: the live windows in the order they were made, added as they are
// made and removed as they are disposed.
void addWindow(LmWindow* window);
void removeWindow(LmWindow* window);
const std::vector<LmWindow*>& windows();
// Sends an event to screen readers, and keeps what it told them of (the
// object's name, the event, a label's text) for the tests to read.
struct ToldScreenReaders {
    std::string object;
    int event;
    std::string text;
};
void tellScreenReaders(QAccessibleEvent& event);
std::vector<ToldScreenReaders>& toldScreenReaders();
// Live references only: a disposed or foreign pointer yields null.
LmWindow* liveWindow(const void* ref);
LmWindow* windowBySerial(quint64 serial);
// True during ShowWindow's wait for the window to appear (between
// enterDrawing and leaveDrawing): timers, input and socket notifiers wait
// until it is over.
void enterDrawing();
void leaveDrawing();
bool drawingWindow();
bool anyWindowVisible();

// Live references only: a disposed or foreign pointer yields null / false.
QWidget* liveControlWidget(ControlRef control);
bool liveNib(const void* ref);
ControlRef controlFor(LmWindow* window, QWidget* widget);
QWidget* findControl(LmWindow* window, const ControlID& id);
ControlID controlIDOf(const QWidget* widget);  // {0, 0} without one

void deliverQuitRequest();
// A quit request has ended the running loop (a signal, the session's end):
// whoever would answer an alert has gone, or is going.
bool quitRequested();
void disposeAllWindows();

// Window sizes (window_size.cpp): the window's height fitted to its
// contents, its width never below what they need; and a control redrawn now,
// after laying its window out again and fitting it.
void fitToContents(QWidget* top);
void refresh(QWidget* control);

// Offers the application event loop to the services below the toolkit
// (qt_main_loop.cpp); done once the application object exists.
void installMainLoop();

// Interface files (forms.cpp): the object's form read and built once; the
// menu bar given to a window, and forgotten with the windows.
OSStatus loadObject(IBNibRef nib, CFStringRef name, std::string* object, QByteArray* form, QWidget** widget);
void attachMenuBar(LmWindow* window);
void forgetMenuBar();
// The application's style: the platform's own, its menu bars' overflow icon
// made when first drawn. Installed before the first widget.
void installLeanStyle();
// "Form: Class" for each widget class a form named that only a Qt Designer
// plugin provides; such a form is refused.
const std::vector<std::string>& formsNeedingPlugins();

// Events (events.cpp): the watcher that turns the widget's close requests and
// its controls' signals into the window's events; the close request, as the
// title bar's close box makes it.
QObject* watchWindow(LmWindow* window);
void requestClose(LmWindow* window);

// Texts (text.cpp).
QString toQString(CFStringRef str);
QString localized(const QString& key);
QString fromMacJapanesePascal(ConstStringPtr text);
// The alert's message (the longest prefix that converts) and explanation as
// composed, before they were laid out for showing.
constexpr const char* kAlertMessageProperty = "lmupMessage";
constexpr const char* kAlertExplanationProperty = "lmupExplanation";
// Marks the box's own button that shows the details (no item of the caller's).
constexpr const char* kAlertDetailsButtonProperty = "lmupDetailsButton";

// Timers: manual mode fires them only from advanceTimers(), on a clock of its own.
void setManualTimers(bool manual);
int advanceTimers(double seconds);
void removeAllTimers();

// Event-loop state and the quit handler, for a fresh start between tests.
void resetApplicationState();

// Alerts on screen, innermost last, and a hook that runs once each one is up
// (inside its modal loop). Without a hook, an alert on a platform nobody can
// see (offscreen, minimal) is dismissed at once by its default button. Kept
// by open_alerts.cpp, which calls no other part of the toolkit; alert.cpp
// notes each alert while it is open.
std::vector<QMessageBox*> openAlerts();
void noteAlertOpen(QMessageBox* box);
void noteAlertClosed(QMessageBox* box);
void setAlertHook(std::function<void(QMessageBox*)> hook);
std::function<void(QMessageBox*)> alertHook();
void dismissAlert(QMessageBox* box);

}  // namespace lmup::toolkit::detail

// Opens a public operation: off the GUI thread it returns at once, with the
// value given (kToolkitErrWrongThread), or with nothing where it returns nothing.
#define LMUP_GUI_THREAD_ONLY(...) \
    if (!::lmup::toolkit::detail::onGuiThread(__func__)) return __VA_ARGS__
