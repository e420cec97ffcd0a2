// A window as a screen reader is given it: the nodes of its accessible tree
// that are on screen, read through QAccessible, and which controls and texts
// among them a reader could not name.
#pragma once

#include <QAccessible>
#include <QLabel>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

namespace lmtest {

struct AccessibleNode {
    QAccessible::Role role = QAccessible::NoRole;
    std::string object;  // the widget's object name, or the menu item's text
    std::string name;
    std::string description;
    std::string label;    // what labels it (its buddy), for controls whose name is their value
    std::string content;  // a text's characters, read or not
    std::string group;    // the name of the group box it is in
};

// A text that is a key of the string table rather than what it stands for:
// one word of two or more capitalised parts ("ProgressBarName").
inline bool LooksLikeKey(const std::string& s) {
    if (s.empty() || s[0] < 'A' || s[0] > 'Z') return false;
    int humps = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        if (i > 0 && c >= 'A' && c <= 'Z' && s[i - 1] >= 'a' && s[i - 1] <= 'z') ++humps;
    }
    return humps > 0;
}

inline void CollectAccessible(QAccessibleInterface* node, std::vector<AccessibleNode>* out,
                              const std::string& group = {}) {
    if (!node || !node->isValid() || node->state().invisible) return;
    // Scroll bars are the scroll area's own parts: a reader moves through the text, not them.
    if (node->role() == QAccessible::ScrollBar) return;
    AccessibleNode n;
    n.role = node->role();
    n.name = node->text(QAccessible::Name).trimmed().toStdString();
    n.description = node->text(QAccessible::Description).toStdString();
    if (QObject* o = node->object()) {
        n.object = o->objectName().toStdString();
        if (auto* label = qobject_cast<QLabel*>(o)) n.content = label->text().toStdString();
    }
    if (n.object.empty()) n.object = n.name;
    for (const auto& [other, relation] : node->relations(QAccessible::Label)) {
        (void)relation;
        if (n.label.empty()) n.label = other->text(QAccessible::Name).trimmed().toStdString();
    }
    n.group = group;
    out->push_back(n);
    const std::string inner = n.role == QAccessible::Grouping ? n.name : group;
    for (int i = 0; i < node->childCount(); ++i) CollectAccessible(node->child(i), out, inner);
}

// Every node of the window that is on screen, the window first.
inline std::vector<AccessibleNode> AccessibleNodes(QWidget* window) {
    std::vector<AccessibleNode> nodes;
    CollectAccessible(QAccessible::queryAccessibleInterface(window), &nodes);
    return nodes;
}

inline bool Interactive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::SpinBox:
        case QAccessible::EditableText:
        case QAccessible::ProgressBar:
        case QAccessible::Slider:
        case QAccessible::Dial:
        case QAccessible::MenuItem:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::PageTab:
        case QAccessible::Link:
            return true;
        default:
            return false;
    }
}

// One line for each control or text on screen that a reader could not name:
// no name, a name that is a string-table key, only its group's title (what
// Qt falls back to), a name another control of the window has too, or (a
// pop-up, whose name here is its current item) no label of its own. Texts
// without characters are not read at all.
inline std::vector<std::string> UnnamedControls(QWidget* window) {
    std::vector<std::string> faults;
    std::set<std::string> controlNames;
    const std::vector<AccessibleNode> nodes = AccessibleNodes(window);
    if (nodes.empty()) faults.push_back("the window is not on screen");
    for (const AccessibleNode& n : nodes) {
        const bool text = n.role == QAccessible::StaticText;
        if (!Interactive(n.role) && !text && &n != &nodes.front()) continue;
        const std::string what = "role " + std::to_string(int(n.role)) + " '" + n.object + "'";
        if (text && n.content.empty()) continue;
        if (n.name.empty()) {
            faults.push_back(what + ": no name");
        } else if (LooksLikeKey(n.name)) {
            faults.push_back(what + ": named by the key " + n.name);
        }
        if (n.role == QAccessible::ComboBox && (n.label.empty() || n.label == n.group))
            faults.push_back(what + ": no label");
        if (Interactive(n.role) && !n.group.empty() && n.name == n.group)
            faults.push_back(what + ": named only by its group");
        if (Interactive(n.role) && !n.name.empty() && !controlNames.insert(n.name).second)
            faults.push_back(what + ": named as another control, " + n.name);
    }
    return faults;
}

}  // namespace lmtest
