// Acting on the program's windows as a user would, for UI tests: find windows,
// click controls, close windows, answer alerts, send the quit request, run the
// timers without waiting, read what is on screen and take pictures of it.
// Target lmup_toolkit_testing; needs a platform where widgets exist (offscreen).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"

namespace lmup::toolkit::test {

// A fresh start: disposes of every window, timer, handler and menu bar,
// forgets the alerts seen and the refused calls, and goes back to real-time timers.
void reset();
// Toolkit calls refused since reset() for coming from a thread other than
// the GUI thread (each also named on standard error).
int refusedCalls();
// Delivers what is pending (posted events, signals, deferred deletions).
void processEvents();
// Runs fn once the event loop next runs (for example inside RunApplicationEventLoop),
// never inside a ShowWindow.
void post(std::function<void()> fn);

// ---- Windows and controls ----
WindowRef findWindow(const std::string& objectName);  // null when none is alive
bool isVisible(WindowRef window);
std::string title(WindowRef window);
// False without a click when the control is missing, not on screen or inactive.
bool press(WindowRef window, ControlID id);
// A click on the control as the window system delivers one: queued with the
// user's input, so that it reaches the control only when events that include
// user input are next run. False when the control or its window is not on screen.
bool queueClick(WindowRef window, ControlID id);
// Picks item n (from 1) of a pop-up, as a user would; false when there is none.
bool choose(WindowRef window, ControlID id, int item);
// The close box. True when the window is no longer on screen afterwards.
bool requestClose(WindowRef window);
// Runs the menu bar's command whose action has the property command = name.
bool menuCommand(WindowRef window, const std::string& command);
// Types a key sequence ("Ctrl+Q") into the window, after making it the active one.
bool typeKeys(WindowRef window, const std::string& keys);

std::string text(WindowRef window, ControlID id);                // a static text, button title or pop-up item
std::vector<std::string> items(WindowRef window, ControlID id);  // a pop-up's item titles
int value(WindowRef window, ControlID id);
// Calls seen(value) each time a progress bar's value changes, for as long as it lives.
void watchValue(WindowRef window, ControlID id, std::function<void(int)> seen);
bool controlExists(WindowRef window, ControlID id);
// Shown within its window (as it will be when the window is on screen).
bool controlVisible(WindowRef window, ControlID id);
bool controlEnabled(WindowRef window, ControlID id);
// Every text of the window and its menu bar, as the user reads them.
std::vector<std::string> allTexts(WindowRef window);

// A PNG of the window as it is drawn now.
bool grab(WindowRef window, const std::string& pngPath);

// What screen readers were told of since reset(), oldest first: the object's
// name, the event ("name" changed, "alert": the text to be spoken, "state"
// changed) and a text's characters.
struct ToldScreenReaders {
    std::string object;
    std::string event;
    std::string text;
};
std::vector<ToldScreenReaders> toldScreenReaders();

// ---- Alerts ----
struct Alert {
    std::string text;   // as composed
    std::string shown;  // as laid out on screen
    std::string title;
    std::string explanation;           // as composed
    std::string details;               // "" without details
    std::string detailsButton;         // the title of the one that shows them, "" without
    std::vector<std::string> buttons;  // titles, in the order shown (not the details button)
    std::string defaultButton;
    bool stopIcon = false;
    bool modal = false;
    bool answered = false;  // false: nobody clicked, it was dismissed for the test
};
// Runs look while the next alert is on screen; clickAlertButton() answers it.
// An alert that look leaves open, or that comes with nothing waiting for it,
// is dismissed by its default button, so that no test hangs.
void onNextAlert(std::function<void(const Alert&)> look);
bool clickAlertButton(const std::string& title);  // on the alert on screen
bool grabAlert(const std::string& pngPath);       // the alert on screen
std::vector<Alert> alertsShown();                 // since reset(), in order

// While an alert is on screen: what a user gets from one of its parts by
// selecting all of it and pressing Ctrl+C (the details shown first), read
// back from the clipboard; and what a screen reader is given for it.
enum class AlertPart { Message, Explanation, Details };
bool showAlertDetails();  // presses the button that shows them; false without details
std::string copyFromAlert(AlertPart part);
std::string spokenFromAlert(AlertPart part);

// ---- Quit request and timers ----
// As the desktop session does when it ends.
void deliverQuitRequest();
// Timers installed from now on wait for advanceTimers() instead of the clock.
void useManualTimers(bool manual);
// Moves the timers' clock on and fires, in order, every tick that falls due.
int advanceTimers(double seconds);

}  // namespace lmup::toolkit::test
