// The windowing toolkit the program is written against: the interface file and
// its windows and menu bar, controls by ID, window and control events, the
// application event loop with its timers, the quit request, and the standard
// alert. Implemented on Qt 6 Widgets; nothing of Qt shows through here.
#pragma once

#include "platform/strings/strings.h"
#include "platform/types.h"

// ---- References (opaque; owned by the toolkit) ----
struct LmNib;
struct LmWindow;
struct LmControl;
struct LmEvent;
struct LmEventTarget;
struct LmEventHandler;
struct LmHandlerCall;
struct LmEventLoop;
struct LmTimer;

typedef LmNib* IBNibRef;
typedef LmWindow* WindowRef;
typedef LmControl* ControlRef;
typedef LmEvent* EventRef;
typedef LmEventTarget* EventTargetRef;
typedef LmEventHandler* EventHandlerRef;
typedef LmHandlerCall* EventHandlerCallRef;
typedef LmEventLoop* EventLoopRef;
typedef LmTimer* EventLoopTimerRef;

// ---- The toolkit's own failures ----
// Every operation refuses a null, disposed or foreign reference with
// kToolkitErrParam (or does nothing, where it returns nothing).
constexpr OSStatus kToolkitErrParam = -10100;      // bad reference, size, part or tag
constexpr OSStatus kToolkitErrNotFound = -10101;   // interface file, object or control not there
constexpr OSStatus kToolkitErrBadObject = -10102;  // object unreadable, or not of the kind asked for
constexpr OSStatus kToolkitErrNotSupported =
    -10103;                                      // control takes no such data; event has no such parameter
constexpr OSStatus kToolkitErrBadText = -10104;  // bytes that are not Mac Japanese text
// Called from a thread other than the GUI thread (the first to use the
// toolkit): refused, nothing done, the operation named on standard error.
// Operations that return nothing just do nothing; those returning a
// reference or a value give null or 0.
constexpr OSStatus kToolkitErrWrongThread = -10105;

// ---- Interface file ----
// "main" is the folder <resources>/main/ holding one Qt Designer file per
// object (<name>.ui, the root widget's object name being <name>).
OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef);
// The menu bar object (a QMenuBar form) is given to every window of the
// program, those that exist and those created later. A command whose action
// carries the dynamic property command = "quit" delivers the quit request.
OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name);
// The window starts hidden.
OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow);
void DisposeNibReference(IBNibRef nib);

// ---- Windows ----
OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title);
// Showing draws the window before returning, so it appears while the caller
// keeps the event thread busy.
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
// The window's control references end with it.
void DisposeWindow(WindowRef window);

// ---- Controls ----
// A control is a widget whose .ui carries the dynamic properties
// controlSignature (four characters) and controlID (a number).
struct ControlID {
    OSType signature;
    SInt32 id;
};

typedef SInt16 ControlPartCode;
constexpr ControlPartCode kControlEntireControl = 0;

// Static-text data tags. The string tag takes one string reference (size
// sizeof(CFStringRef)), which stays the caller's; the text tag takes 8-bit
// characters in Mac Japanese, size their count.
constexpr ResType kControlStaticTextTextTag = FourCC("text");
constexpr ResType kControlStaticTextCFStringTag = FourCC("cfst");

// *outControl is null when the window has no such control.
OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl);
// A widget without an ID reads as {0, 0}.
OSStatus GetControlID(ControlRef control, ControlID* outID);
OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size, const void* data);
// Redraws now (a synchronous repaint), growing the window when the text needs it.
void Draw1Control(ControlRef control);
void ShowControl(ControlRef control);
void HideControl(ControlRef control);
OSStatus ActivateControl(ControlRef control);
OSStatus DeactivateControl(ControlRef control);
// A pop-up's value is its item number from 1; a bar's value is pinned to its
// range. Setting redraws at once.
void SetControlValue(ControlRef control, SInt16 value);
SInt16 GetControlValue(ControlRef control);  // 0 for a null control
// Adds an item at the end of a pop-up, its text as it stands (no string-table
// key); kToolkitErrNotSupported for a control that is not a pop-up.
OSStatus AppendPopupItemWithCFString(ControlRef popup, CFStringRef text);

// ---- Events ----
struct EventTypeSpec {
    OSType eventClass;
    UInt32 eventKind;
};

constexpr OSType kEventClassControl = FourCC("cntl");
constexpr UInt32 kEventControlHit = 1;
constexpr OSType kEventClassWindow = FourCC("wind");
constexpr UInt32 kEventWindowClose = 72;

typedef OSType EventParamName;
typedef OSType EventParamType;
constexpr EventParamName kEventParamDirectObject = FourCC("----");
constexpr EventParamType typeControlRef = FourCC("ctrl");

// Handlers of a target run newest first. One that returns eventNotHandledErr
// passes the event on, at last to the standard handling: a control hit runs
// the button's standardAction (a dynamic property of the .ui; "close" asks the
// window to close), a close request hides the window (and delivers the quit
// request when no window of the program is left on screen). Any other result
// consumes the event: a consumed close leaves the window open.
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inCall, EventRef inEvent, void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc);
EventTargetRef GetWindowEventTarget(WindowRef window);
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);

// A control hit's direct object is the control (typeControlRef).
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize, ByteCount* outActualSize,
                           void* outData);
UInt32 GetEventKind(EventRef event);
OSType GetEventClass(EventRef event);

// ---- Application event loop and timers ----
// Returns once QuitApplicationEventLoop has been called from within it (a
// call from a handler ends the loop when that handler returns). A call while
// no loop runs does nothing. Any stop alert still open is dismissed, so that
// a quit request never waits for a user who has gone.
void RunApplicationEventLoop();
void QuitApplicationEventLoop();
// For a long task on the event thread (a data block going out): delivers what
// is pending (repaints, timers, posted work, the desktop's pings, a quit
// request, which then ends the loop once the task has returned), but no user
// input, which waits until the task is over. Does nothing inside ShowWindow.
void RunPendingEventsExceptInput();

typedef double EventTimerInterval;  // seconds
constexpr EventTimerInterval kEventDurationSecond = 1.0;

typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef inTimer, void* inUserData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;
EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr proc);
EventLoopRef GetCurrentEventLoop();
// First firing after firstDelay, then every interval (0: once). Timers also
// fire inside modal alerts, never inside a ShowWindow.
OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval firstDelay, EventTimerInterval interval,
                               EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer);
// The timer never fires again; it may be its own callback that asks.
// kToolkitErrParam for a timer not installed, or removed already.
OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);

// ---- The quit request ----
// Delivered by the menu bar's quit command (Ctrl+Q), by SIGINT, SIGTERM and SIGHUP,
// and by the desktop session ending. Without an installed handler it quits
// the application event loop.
typedef OSType AEEventClass;
typedef OSType AEEventID;
constexpr AEEventClass kCoreEventClass = FourCC("aevt");
constexpr AEEventID kAEQuitApplication = FourCC("quit");

struct AppleEvent {
    AEEventClass eventClass;
    AEEventID eventID;
};

typedef OSErr (*AEEventHandlerProcPtr)(const AppleEvent* event, AppleEvent* reply, long refcon);
typedef AEEventHandlerProcPtr AEEventHandlerUPP;
AEEventHandlerUPP NewAEEventHandlerUPP(AEEventHandlerProcPtr proc);
// One handler per event class and ID; a later one replaces it.
OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            long refcon, Boolean isSysHandler);

// ---- Standard alert ----
typedef SInt16 AlertType;
constexpr AlertType kAlertStopAlert = 0;

constexpr SInt16 kAlertStdAlertOKButton = 1;
constexpr SInt16 kAlertStdAlertCancelButton = 2;
constexpr SInt16 kAlertStdAlertOtherButton = 3;

constexpr UInt16 kWindowDefaultPosition = 0;

typedef void* ModalFilterUPP;  // no filter is ever called

// Button titles are length-prefixed Mac Japanese text. A null defaultText
// gives the button "OK"; a null cancelText or otherText, no such button.
// defaultButton and cancelButton name the items (1 to 3) that Return and
// Escape press; 0 for cancelButton leaves Escape to the only button, if one.
// The alert always moves with its title bar, has no help button and opens at
// the default position.
struct AlertStdAlertParamRec {
    Boolean movable;
    Boolean helpButton;
    ModalFilterUPP filterProc;
    ConstStringPtr defaultText;
    ConstStringPtr cancelText;
    ConstStringPtr otherText;
    SInt16 defaultButton;
    SInt16 cancelButton;
    UInt16 position;
};

// Modal: returns when the user has dismissed the alert, with the item of the
// button pressed in *outItemHit (may be null). The texts are length-prefixed
// Mac Japanese; bytes that do not convert are left off at the end.
// A closing group in parentheses at the end of the error text, such as
// "(Error -43 )", is kept on one line, and so is every word of either text
// that holds a '/' (a path). What is copied from the alert and what a screen
// reader is given are the texts as composed. The title is the program's
// display name.
OSErr StandardAlert(AlertType type, ConstStr255Param error, ConstStr255Param explanation,
                    const AlertStdAlertParamRec* param, SInt16* outItemHit);
// The same, with an explanation of any length (may be null) in place of the
// length-prefixed one.
OSErr StandardAlertWithExplanation(AlertType type, ConstStr255Param error, CFStringRef explanation,
                                   const AlertStdAlertParamRec* param, SInt16* outItemHit);
// The same, with details (may be null) behind the button "Show Details…":
// plain text of any length, for a support call, selectable and copied as it
// is. Without details there is no such button.
OSErr StandardAlertWithDetails(AlertType type, ConstStr255Param error, CFStringRef explanation,
                               CFStringRef details, const AlertStdAlertParamRec* param, SInt16* outItemHit);
