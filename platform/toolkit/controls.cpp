// Controls by ID: static texts, pop-ups, bars and buttons, each redrawn at
// once when it changes, since the program keeps the event thread busy while
// it talks to the printer.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cstring>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {

// Finds the control by address alone and reads nothing through the caller's pointer before a
// match, so a ref to a control that is gone gives null instead of touching freed memory. Null
// means the same to the calls below: not a control of a window in the list.
QWidget* liveControlWidget(ControlRef control) {
    if (!control) return nullptr;
    for (LmWindow* win : windows()) {
        for (const auto& c : win->controls) {
            if (c.get() == control) return c->widget;
        }
    }
    return nullptr;
}

// Keeps one LmControl per widget: asking again for the same widget gives the same ref. The window
// owns the record through a unique_ptr, so the vector may grow and move its elements while the
// refs already handed out stay valid.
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

// The ID lives in two dynamic properties of the widget. A missing or unreadable number, or a
// signature that is not exactly four characters long, gives {0, 0}, which stands for "no ID".
ControlID controlIDOf(const QWidget* widget) {
    const QByteArray signature = widget->property("controlSignature").toString().toLatin1();
    bool ok = false;
    const int number = widget->property("controlID").toInt(&ok);
    if (signature.size() != 4 || !ok) return ControlID{0, 0};
    const char text[5] = {signature[0], signature[1], signature[2], signature[3], 0};
    return ControlID{FourCC(text), SInt32(number)};
}

// Searches the whole widget tree of the window, not just direct children; with duplicate IDs the
// first one found wins. A zero signature is refused, since otherwise a request for {0, 0} would
// match the first widget without an ID.
QWidget* findControl(LmWindow* win, const ControlID& id) {
    if (!win->widget) return nullptr;
    for (QWidget* w : win->widget->findChildren<QWidget*>()) {
        ControlID found = controlIDOf(w);
        if (found.signature == id.signature && found.id == id.id && found.signature != 0) return w;
    }
    return nullptr;
}

}  // namespace lmup::toolkit::detail

using namespace lmup::toolkit::detail;

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl) {
    // Cleared before the thread check and the other checks, so that the caller finds null after a
    // failure.
    if (outControl) *outControl = nullptr;
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    LmWindow* win = liveWindow(window);
    if (!win || !id || !outControl) return kToolkitErrParam;
    QWidget* widget = findControl(win, *id);
    if (!widget) return kToolkitErrNotFound;
    *outControl = controlFor(win, widget);
    return noErr;
}

// A live control whose widget has no valid ID still returns noErr, with {0, 0} as the answer.
OSStatus GetControlID(ControlRef control, ControlID* outID) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    QWidget* widget = liveControlWidget(control);
    if (!widget || !outID) return kToolkitErrParam;
    *outID = controlIDOf(widget);
    return noErr;
}

namespace {

// A line the form marks "announced" tells the window's state: when the
// program changes it on a window on screen, a screen reader is told of the
// new text (its name, as a label is read by its text), not only of where the
// focus goes next.
void setLineText(QLabel* label, const QString& text) {
    // Read before the change, so that setting the same text again is not announced a second time.
    const QString before = label->text();
    label->setText(text);
    if (!label->property("announced").toBool() || text == before || text.isEmpty() ||
        !label->window()->isVisible())
        return;
    QAccessibleEvent named(label, QAccessible::NameChanged);
    tellScreenReaders(named);
    QAccessibleEvent spoken(label, QAccessible::Alert);
    tellScreenReaders(spoken);
}

}  // namespace

namespace lmup::toolkit::detail {

std::vector<ToldScreenReaders>& toldScreenReaders() {
    static std::vector<ToldScreenReaders> told;
    return told;
}

void tellScreenReaders(QAccessibleEvent& event) {
    QObject* object = event.object();
    const auto* label = qobject_cast<QLabel*>(object);
    auto& told = toldScreenReaders();
    // Recorded before the event goes out, whether or not a screen reader listens. The cap keeps a
    // long run from growing the list without end; past it events are still sent, just not
    // recorded.
    if (told.size() < 10000)
        told.push_back({object ? object->objectName().toStdString() : std::string(), int(event.type()),
                        label ? label->text().toStdString() : std::string()});
    QAccessible::updateAccessibility(&event);
}

}  // namespace lmup::toolkit::detail

// Works on static texts alone and on the control as a whole: another part is a parameter error,
// another kind of widget or an unknown tag is not supported.
OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size, const void* data) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    QWidget* widget = liveControlWidget(control);
    if (!widget || part != kControlEntireControl) return kToolkitErrParam;
    auto* label = qobject_cast<QLabel*>(widget);
    if (!label) return kToolkitErrNotSupported;
    if (tag == kControlStaticTextCFStringTag) {
        if (size != Size(sizeof(CFStringRef)) || !data) return kToolkitErrParam;
        CFStringRef text = nullptr;
        // The data is the address of a CFStringRef, not of characters, hence the exact size check
        // above. It is copied out because a void pointer promises no alignment. The string remains
        // the caller's and is not released here.
        std::memcpy(&text, data, sizeof text);
        if (!text) return kToolkitErrParam;
        setLineText(label, toQString(text));
        return noErr;
    }
    if (tag == kControlStaticTextTextTag) {
        if (size < 0 || (size > 0 && !data)) return kToolkitErrParam;
        // No bytes means an empty text, and data may then be null.
        if (size == 0) {
            label->clear();
            return noErr;
        }
        // The length comes from size, so the bytes need no terminator. The string made here is
        // ours and is released once the label has its text; bytes that cannot be converted leave
        // the label as it was.
        CFStringRef text = CFStringCreateWithBytes(kCFAllocatorDefault, static_cast<const UInt8*>(data),
                                                   CFIndex(size), kCFStringEncodingMacJapanese, false);
        if (!text) return kToolkitErrBadText;
        setLineText(label, toQString(text));
        CFRelease(text);
        return noErr;
    }
    return kToolkitErrNotSupported;
}

void Draw1Control(ControlRef control) {
    LMUP_GUI_THREAD_ONLY();
    if (QWidget* widget = liveControlWidget(control)) refresh(widget);
}

void ShowControl(ControlRef control) {
    LMUP_GUI_THREAD_ONLY();
    if (QWidget* widget = liveControlWidget(control)) {
        // Inside a hidden parent this takes effect on screen only when the parent is shown.
        widget->setVisible(true);
        refresh(widget);
    }
}

void HideControl(ControlRef control) {
    LMUP_GUI_THREAD_ONLY();
    if (QWidget* widget = liveControlWidget(control)) {
        widget->setVisible(false);
        refresh(widget);
    }
}

OSStatus ActivateControl(ControlRef control) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    QWidget* widget = liveControlWidget(control);
    if (!widget) return kToolkitErrParam;
    // A widget inside a disabled parent stays disabled until the parent is enabled too.
    widget->setEnabled(true);
    refresh(widget);
    return noErr;
}

OSStatus DeactivateControl(ControlRef control) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    QWidget* widget = liveControlWidget(control);
    if (!widget) return kToolkitErrParam;
    widget->setEnabled(false);
    refresh(widget);
    return noErr;
}

// The meaning of the value depends on the widget: an item number counted from 1, a position, or on
// and off for a checkable button. Other widgets are left alone, without a redraw.
void SetControlValue(ControlRef control, SInt16 value) {
    LMUP_GUI_THREAD_ONLY();
    QWidget* widget = liveControlWidget(control);
    if (!widget) return;
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // With no items the clamp below would have its upper bound, 0, under its lower one, 1,
        // which std::clamp does not allow.
        if (combo->count() == 0) return;
        // With three items, 0 is pinned to 1 and selects index 0, while 7 is pinned to 3 and
        // selects index 2.
        combo->setCurrentIndex(std::clamp<int>(value, 1, combo->count()) - 1);
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        // Qt ignores a value outside the range; the program expects it pinned.
        bar->setValue(std::clamp<int>(value, bar->minimum(), bar->maximum()));
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
        // No clamp is needed here, as the slider keeps the value within its own range.
        slider->setValue(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (button->isCheckable()) button->setChecked(value != 0);
    } else {
        return;
    }
    refresh(widget);
}

// A dead control needs no check of its own: each cast of a null widget gives null, and the result
// stays 0.
SInt16 GetControlValue(ControlRef control) {
    LMUP_GUI_THREAD_ONLY(0);
    QWidget* widget = liveControlWidget(control);
    int value = 0;
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Index 2 reads as item 3; with nothing selected the index is -1 and the value 0.
        value = combo->currentIndex() + 1;
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        value = std::max(bar->value(), bar->minimum());  // a bar never set reads as its minimum
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
        value = slider->value();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        value = button->isChecked() ? 1 : 0;
    }
    // Pinned rather than cut to 16 bits: a slider at 40000 reads as 32767, where a plain cast
    // would give -25536.
    return SInt16(std::clamp(value, -32768, 32767));
}

OSStatus AppendPopupItemWithCFString(ControlRef popup, CFStringRef text) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    QWidget* widget = liveControlWidget(popup);
    if (!widget || !text) return kToolkitErrParam;
    auto* combo = qobject_cast<QComboBox*>(widget);
    if (!combo) return kToolkitErrNotSupported;
    // The new item's number is the new count. The first item added to an empty pop-up also becomes
    // the selected one, so its value goes from 0 to 1.
    combo->addItem(toQString(text));
    refresh(combo);
    return noErr;
}
