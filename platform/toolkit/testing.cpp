// Test support for the toolkit: real clicks and key presses on the real
// widgets (so the standard handling runs as it does for a user), answers to
// alerts from inside their modal loop, and a manual clock for the timers.
#include "platform/toolkit/testing.h"

#include <qpa/qwindowsysteminterface.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <deque>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::test {
namespace {

namespace d = lmup::toolkit::detail;

// Looks queued by onNextAlert(); each alert that opens takes one from the front.
std::deque<std::function<void(const Alert&)>> gLooks;
std::vector<Alert> gShown;
// Set only while onAlert() runs, and null again if the box is destroyed meanwhile, so the alert
// helpers below test it before they touch the box.
QPointer<QMessageBox> gCurrentAlert;
// An index rather than a pointer into gShown, because a later push_back may move the elements.
size_t gCurrentIndex = 0;

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Drops every '&', so that a button written "&Cancel" is found and reported as "Cancel".
QString plainTitle(const QString& s) {
    QString t = s;
    return t.remove(QLatin1Char('&'));
}

// A button without the property yields an invalid QVariant, which reads as false and so counts as
// an answer button.
bool isDetailsButton(QAbstractButton* b) { return b->property(d::kAlertDetailsButtonProperty).toBool(); }

Alert describe(QMessageBox* box) {
    Alert a;
    // The text as composed is kept in a property, while box->text() is what is laid out. The test
    // is isValid() and not emptiness, so a property holding an empty text still wins over the
    // box's own.
    const QVariant message = box->property(d::kAlertMessageProperty);
    a.text = utf8(message.isValid() ? message.toString() : box->text());
    a.shown = utf8(box->text());
    a.title = utf8(box->windowTitle());
    const QVariant explanation = box->property(d::kAlertExplanationProperty);
    a.explanation = utf8(explanation.isValid() ? explanation.toString() : box->informativeText());
    a.details = utf8(box->detailedText());
    for (QAbstractButton* b : box->buttons()) {
        if (isDetailsButton(b)) {
            a.detailsButton = utf8(plainTitle(b->text()));
        } else {
            a.buttons.push_back(utf8(plainTitle(b->text())));
        }
    }
    if (box->defaultButton()) a.defaultButton = utf8(plainTitle(box->defaultButton()->text()));
    a.stopIcon = box->icon() == QMessageBox::Critical;
    a.modal = box->windowModality() != Qt::NonModal;
    return a;
}

// The hook ensure() installs. It records the alert, lets one queued look act on it, then closes it
// if it is still open and unanswered. The guard notices when look has caused the box to be
// destroyed.
void onAlert(QMessageBox* box) {
    QPointer<QMessageBox> guard(box);
    gCurrentAlert = box;
    gCurrentIndex = gShown.size();
    // Recorded before look runs, since clickAlertButton() marks the entry at gCurrentIndex as
    // answered.
    gShown.push_back(describe(box));
    if (!gLooks.empty()) {
        // Taken off the queue before it is called, so that look may itself call onNextAlert() and
        // a further alert does not get the same look again.
        auto look = std::move(gLooks.front());
        gLooks.pop_front();
        look(gShown[gCurrentIndex]);
    }
    // A box that already has a clicked button is left alone, or it would receive a second click.
    // dismissAlert() tries the escape button, then the default button, then the first one, and
    // ends the box with done(0) if it has none.
    if (guard && guard->isVisible() && !guard->clickedButton()) d::dismissAlert(guard);
    gCurrentAlert = nullptr;
}

// The offscreen platform says, for every window shown, what it cannot do.
QtMessageHandler gQtMessages = nullptr;
// Drops only messages that start with this phrase; the rest go on to the handler that was
// installed before, once ensure() has stored it.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (gQtMessages) gQtMessages(type, context, message);
}

// Must take effect only once: a second installation would return quietOffscreen as the previous
// handler, and it would then forward messages to itself without end. The filter goes in before
// d::app(), so that messages from that call pass through it too.
void ensure() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    gQtMessages = qInstallMessageHandler(quietOffscreen);
    d::app();
    d::setAlertHook(onAlert);
}

// Looks the reference up among the live windows before following it, so a disposed window gives
// null just as a missing control does.
QWidget* widgetFor(WindowRef window, ControlID id) {
    ensure();
    LmWindow* win = d::liveWindow(window);
    return win ? d::findControl(win, id) : nullptr;
}

QWidget* topOf(WindowRef window) {
    ensure();
    LmWindow* win = d::liveWindow(window);
    return win ? win->widget.data() : nullptr;
}

}  // namespace

// Windows go first and the records are cleared afterwards, so that nothing noted during disposal
// is left for the next test. The closing processEvents() carries out deletions that were deferred.
void reset() {
    ensure();
    d::disposeAllWindows();
    d::resetApplicationState();
    gLooks.clear();
    gShown.clear();
    d::toldScreenReaders().clear();
    d::forgetRefusedCalls();
    processEvents();
}

int refusedCalls() { return d::refusedCalls(); }

// Several passes, because handling one event may post another. processEvents() leaves out deferred
// deletions when called outside a running loop, so these are sent explicitly, for all receivers.
void processEvents() {
    ensure();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void post(std::function<void()> fn) {
    ensure();
    // A zero timer, not a posted call: ShowWindow's wait delivers posted calls
    // but holds timers back, and fn must not run inside the program's ShowWindow.
    auto* timer = new QTimer(qApp);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
        if (d::drawingWindow()) {
            // A single-shot timer has stopped by the time it fires, so it is armed again and asks
            // anew at the next turn of the loop.
            timer->start(0);
            return;
        }
        // Deferred, because the timer is still emitting the signal that runs this code.
        timer->deleteLater();
        fn();
    });
    timer->start(0);
}

// Goes through the windows in the order they were made, so of two with the same name the older is
// returned.
WindowRef findWindow(const std::string& objectName) {
    ensure();
    for (LmWindow* win : d::windows()) {
        if (win->name == objectName) return win;
    }
    return nullptr;
}

bool isVisible(WindowRef window) {
    QWidget* w = topOf(window);
    return w && w->isVisible();
}

std::string title(WindowRef window) {
    QWidget* w = topOf(window);
    return w ? utf8(w->windowTitle()) : std::string();
}

// The click is delivered before this returns, so its handlers have run by then and may have
// disposed of the window.
bool press(WindowRef window, ControlID id) {
    auto* button = qobject_cast<QAbstractButton*>(widgetFor(window, id));
    if (!button || !button->isVisible() || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

bool queueClick(WindowRef window, ControlID id) {
    QWidget* control = widgetFor(window, id);
    if (!control || !control->isVisible()) return false;
    QWindow* handle = control->window()->windowHandle();
    if (!handle) return false;
    // Relative to the top-level window, whose handle receives the event. A control of 80 by 20 at
    // (10, 30) has its centre at (39, 9), which gives (49, 39).
    const QPoint local = control->mapTo(control->window(), control->rect().center());
    const QPoint global = control->mapToGlobal(control->rect().center());
    using Async = QWindowSystemInterface::AsynchronousDelivery;
    // The first button argument is the state after the event: left held down for the press, none
    // for the release.
    QWindowSystemInterface::handleMouseEvent<Async>(handle, local, global, Qt::LeftButton, Qt::LeftButton,
                                                    QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<Async>(handle, local, global, Qt::NoButton, Qt::LeftButton,
                                                    QEvent::MouseButtonRelease);
    return true;
}

bool choose(WindowRef window, ControlID id, int item) {
    auto* combo = qobject_cast<QComboBox*>(widgetFor(window, id));
    if (!combo || !combo->isVisible() || !combo->isEnabled() || item < 1 || item > combo->count())
        return false;
    // The keyboard picks items one step at a time, each step a hit, as it does for a user.
    combo->setFocus();
    // Home goes to the first item, then item - 1 steps down follow: for item 3, two steps lead to
    // index 2. The result is read back from the combo box, since a hit handler may have changed
    // the selection.
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 1; i < item; ++i) QTest::keyClick(combo, Qt::Key_Down);
    return combo->currentIndex() == item - 1;
}

bool requestClose(WindowRef window) {
    ensure();
    LmWindow* win = d::liveWindow(window);
    if (!win || !win->widget) return false;
    // Closing may dispose of the window, and a new one could get the same address, so it is found
    // again by serial and not by pointer.
    const quint64 serial = win->serial;
    d::requestClose(win);
    win = d::windowBySerial(serial);
    return !win || !win->widget || !win->widget->isVisible();
}

// A disabled action with the same command is passed over and the search goes on. It returns
// straight after the trigger, because the command may have disposed of the window and its actions.
bool menuCommand(WindowRef window, const std::string& command) {
    ensure();
    LmWindow* win = d::liveWindow(window);
    if (!win || !win->menuBar) return false;
    for (QAction* action : win->menuBar->findChildren<QAction*>()) {
        if (utf8(action->property("command").toString()) == command && action->isEnabled()) {
            action->trigger();
            return true;
        }
    }
    return false;
}

bool typeKeys(WindowRef window, const std::string& keys) {
    QWidget* w = topOf(window);
    if (!w || !w->isVisible()) return false;
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w, 1000)) return false;
    QWidget* target = QApplication::focusWidget();
    // Focus may be in another window or nowhere; the keys then go to the window itself.
    if (!target || target->window() != w) target = w;
    QTest::keySequence(target, QKeySequence(QString::fromStdString(keys)));
    return true;
}

// The casts yield null for a missing control, so that, like a control of another kind, gives an
// empty text. Only button titles lose their '&'.
std::string text(WindowRef window, ControlID id) {
    QWidget* w = widgetFor(window, id);
    if (auto* label = qobject_cast<QLabel*>(w)) return utf8(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return utf8(plainTitle(button->text()));
    if (auto* combo = qobject_cast<QComboBox*>(w)) return utf8(combo->currentText());
    return {};
}

std::vector<std::string> items(WindowRef window, ControlID id) {
    std::vector<std::string> list;
    if (auto* combo = qobject_cast<QComboBox*>(widgetFor(window, id))) {
        for (int i = 0; i < combo->count(); ++i) list.push_back(utf8(combo->itemText(i)));
    }
    return list;
}

// Reads through the toolkit's own GetControlValue(), so a test sees the number the program would
// get.
int value(WindowRef window, ControlID id) {
    ensure();
    LmWindow* win = d::liveWindow(window);
    QWidget* w = win ? d::findControl(win, id) : nullptr;
    return w ? GetControlValue(d::controlFor(win, w)) : 0;
}

void watchValue(WindowRef window, ControlID id, std::function<void(int)> seen) {
    if (auto* bar = qobject_cast<QProgressBar*>(widgetFor(window, id)))
        QObject::connect(bar, &QProgressBar::valueChanged, bar, std::move(seen));
}

bool controlExists(WindowRef window, ControlID id) { return widgetFor(window, id) != nullptr; }

bool controlVisible(WindowRef window, ControlID id) {
    QWidget* w = widgetFor(window, id);
    return w && w->isVisibleTo(w->window());
}

bool controlEnabled(WindowRef window, ControlID id) {
    QWidget* w = widgetFor(window, id);
    return w && w->isEnabled();
}

// Hidden widgets are included, since visibility is not checked.
std::vector<std::string> allTexts(WindowRef window) {
    std::vector<std::string> texts;
    LmWindow* win = d::liveWindow(window);
    if (!win || !win->widget) return texts;
    auto add = [&](const QString& s) {
        if (!s.isEmpty()) texts.push_back(utf8(plainTitle(s)));
    };
    add(win->widget->windowTitle());
    for (QWidget* w : win->widget->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        }
        if (auto* menu = qobject_cast<QMenu*>(w)) add(menu->title());
    }
    for (QAction* action : win->widget->findChildren<QAction*>()) {
        // An action that opens a submenu is skipped, as the menu's title was added above.
        if (!action->menu<QMenu*>()) add(action->text());
    }
    return texts;
}

bool grab(WindowRef window, const std::string& pngPath) {
    QWidget* w = topOf(window);
    return w && w->grab().save(QString::fromStdString(pngPath), "PNG");
}

void onNextAlert(std::function<void(const Alert&)> look) {
    ensure();
    gLooks.push_back(std::move(look));
}

// The title must match exactly, without its '&'. The details button never counts as an answer.
bool clickAlertButton(const std::string& title) {
    if (!gCurrentAlert) return false;
    for (QAbstractButton* b : gCurrentAlert->buttons()) {
        if (!isDetailsButton(b) && utf8(plainTitle(b->text())) == title) {
            gShown[gCurrentIndex].answered = true;
            QTest::mouseClick(b, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

bool grabAlert(const std::string& pngPath) {
    return gCurrentAlert && gCurrentAlert->grab().save(QString::fromStdString(pngPath), "PNG");
}

std::vector<Alert> alertsShown() { return gShown; }

std::vector<ToldScreenReaders> toldScreenReaders() {
    std::vector<ToldScreenReaders> out;
    for (const d::ToldScreenReaders& t : d::toldScreenReaders()) {
        const char* event = t.event == QAccessible::NameChanged    ? "name"
                            : t.event == QAccessible::Alert        ? "alert"
                            : t.event == QAccessible::StateChanged ? "state"
                                                                   : "other";
        out.push_back({t.object, event, t.text});
    }
    return out;
}

namespace {

// The labels are found by the object names Qt gives them inside a QMessageBox. Asking for Details
// opens them as a side effect.
QWidget* alertPart(AlertPart part) {
    if (!gCurrentAlert) return nullptr;
    switch (part) {
        case AlertPart::Message:
            return gCurrentAlert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        case AlertPart::Explanation:
            return gCurrentAlert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        case AlertPart::Details:
            return showAlertDetails() ? gCurrentAlert->findChild<QTextEdit*>() : nullptr;
    }
    return nullptr;
}

}  // namespace

bool showAlertDetails() {
    if (!gCurrentAlert) return false;
    QTextEdit* edit = gCurrentAlert->findChild<QTextEdit*>();
    for (QAbstractButton* b : gCurrentAlert->buttons()) {
        if (!isDetailsButton(b) || !edit) continue;
        // Clicks only while the text is hidden, so a repeated call leaves open details as they
        // are.
        if (!edit->isVisible()) QTest::mouseClick(b, Qt::LeftButton);
        return edit->isVisible();
    }
    return false;
}

std::string copyFromAlert(AlertPart part) {
    QWidget* w = alertPart(part);
    if (!w) return "(no such part)";
    // Cleared first, so that a copy that does nothing reads as "" and not as what an earlier one
    // left.
    QGuiApplication::clipboard()->clear();
    w->setFocus(Qt::MouseFocusReason);
    QTest::keySequence(w, QKeySequence::SelectAll);
    QTest::keySequence(w, QKeySequence::Copy);
    return utf8(QGuiApplication::clipboard()->text());
}

std::string spokenFromAlert(AlertPart part) {
    QWidget* w = alertPart(part);
    QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    if (!a) return "(no such part)";
    // A read-only text area is read by its text, a label by its name.
    if (QAccessibleTextInterface* text = a->textInterface())
        return utf8(text->text(0, text->characterCount()));
    return utf8(a->text(QAccessible::Name));
}

// ensure() comes first so that the alert hook is in place should a quit handler open an alert.
void deliverQuitRequest() {
    ensure();
    d::deliverQuitRequest();
}

void useManualTimers(bool manual) {
    ensure();
    d::setManualTimers(manual);
}

int advanceTimers(double seconds) {
    ensure();
    return d::advanceTimers(seconds);
}

}  // namespace lmup::toolkit::test
