// Interface files: finding a Qt Designer form by object name, building it
// with its texts looked up in the string table from the standard widgets
// alone, and the menu bar that every window gets a copy of.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QIconEngine>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QSet>
#include <QUiLoader>
#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "platform/resources.h"
#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {
namespace {

std::unordered_set<const void*> gNibs;

// The menu bar form, kept so that every window made later gets its own copy.
QByteArray gMenuBarForm;
std::string gMenuBarName;
// The copy SetMenuBarFromNib built to check the form, kept for the first
// window that needs one: building it (its style's icons) is not cheap.
QPointer<QMenuBar> gSpareMenuBar;

// Object and file names become paths: letters, digits and underscores only.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Builds the standard widgets and nothing else. The forms use only those, so
// Qt Designer's plugin folder is never searched: that search loads every
// plugin in it (Qt Quick's widget among them, and with it QML and the
// network) for nothing. A class of a plugin's would be built as its base
// class, looking right and working wrong; it is noted, and the form refused.
class LeanLoader : public QUiLoader {
public:
    LeanLoader() {
        const QStringList classes = availableWidgets();
        mStandard = QSet<QString>(classes.begin(), classes.end());
    }
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (!mStandard.contains(className)) mNeedingPlugin.append(className);
        return QUiLoader::createWidget(className, parent, name);
    }
    QStringList takeNeedingPlugin() { return std::exchange(mNeedingPlugin, {}); }

private:
    QSet<QString> mStandard;
    QStringList mNeedingPlugin;  // in the form being loaded
};

std::vector<std::string> gPluginWidgets;  // "Form: Class", of the forms refused

LeanLoader& loader() {
    static LeanLoader* instance = [] {
        // The loader searches the plugin folders as it is made: it is made
        // with none, and the application's own come back at once.
        const QStringList paths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({});
        auto* l = new LeanLoader;  // lives as long as the process
        QCoreApplication::setLibraryPaths(paths);
        // Texts are keys into our string table, looked up once at load;
        // Qt's own translation would turn them back into keys on a language change.
        l->setTranslationEnabled(false);
        return l;
    }();
    return *instance;
}

// The menu bar's overflow button takes its icon from the style when the bar
// is built, and the style reads it from an image file: that starts Qt's search
// of its image-format plugins (and loads some) at start-up, for an icon drawn
// only once a window is too narrow for its menus. The style's icon is made
// when it is first drawn instead.
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(const QStyle* style, QStyle::StandardPixmap which, Qt::LayoutDirection direction)
        : mStyle(style), mWhich(which), mDirection(direction) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        made().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return made().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return made().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return made().availableSizes(mode, state);
    }
    bool isNull() override { return false; }  // asked when it is set: answered without making it
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    const QIcon& made() {
        if (!mMade && mStyle) {
            QStyleOption option;
            option.direction = mDirection;
            mIcon = mStyle->standardIcon(mWhich, &option);
            mMade = true;
        }
        return mIcon;
    }
    QPointer<const QStyle> mStyle;
    QStyle::StandardPixmap mWhich;
    Qt::LayoutDirection mDirection;
    bool mMade = false;
    QIcon mIcon;
};

class LeanStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
            const Qt::LayoutDirection direction = option   ? option->direction
                                                  : widget ? widget->layoutDirection()
                                                           : QGuiApplication::layoutDirection();
            return QIcon(new DeferredIconEngine(baseStyle(), which, direction));
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

void localizeTree(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->windowTitle().isEmpty()) w->setWindowTitle(localized(w->windowTitle()));
        if (!w->toolTip().isEmpty()) w->setToolTip(localized(w->toolTip()));
        if (!w->accessibleName().isEmpty()) w->setAccessibleName(localized(w->accessibleName()));
        if (!w->accessibleDescription().isEmpty())
            w->setAccessibleDescription(localized(w->accessibleDescription()));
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
    const QStringList needing = loader().takeNeedingPlugin();
    if (w && !needing.isEmpty()) {
        for (const QString& className : needing) {
            gPluginWidgets.push_back(name + ": " + className.toStdString());
            std::fprintf(stderr, "lmup: the form %s needs the widget %s, which only a plugin provides\n",
                         name.c_str(), className.toUtf8().constData());
        }
        delete w;
        w = nullptr;
    }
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

}  // namespace

void attachMenuBar(LmWindow* win) {
    if (gMenuBarForm.isEmpty() || !win->widget || win->owner) return;  // a dialog has none
    QMenuBar* bar = gSpareMenuBar.data();
    gSpareMenuBar.clear();
    if (!bar) {
        OSStatus error = noErr;
        bar = qobject_cast<QMenuBar*>(loadForm(gMenuBarForm, gMenuBarName, &error));
    }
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

void forgetMenuBar() {
    delete gSpareMenuBar.data();
    gMenuBarForm.clear();
    gMenuBarName.clear();
}

void installLeanStyle() { QApplication::setStyle(new LeanStyle); }

const std::vector<std::string>& formsNeedingPlugins() { return gPluginWidgets; }

bool liveNib(const void* ref) { return ref && gNibs.count(ref) != 0; }

// Reads the object's form from the interface file and builds it once.
OSStatus loadObject(IBNibRef nib, CFStringRef name, std::string* object, QByteArray* form, QWidget** widget) {
    if (!liveNib(nib) || !name) return kToolkitErrParam;
    *object = lmStringUtf8(name);
    if (!plainName(*object)) return kToolkitErrParam;
    if (!readForm(nib, *object, form)) return kToolkitErrNotFound;
    if (!app()) return kToolkitErrBadObject;
    OSStatus error = noErr;
    *widget = loadForm(*form, *object, &error);
    return *widget ? noErr : error;
}

}  // namespace lmup::toolkit::detail

using namespace lmup::toolkit::detail;

OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef) {
    if (outNibRef) *outNibRef = nullptr;
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    if (!outNibRef) return kToolkitErrParam;
    if (!nibName) return kToolkitErrParam;
    const std::string name = lmStringUtf8(nibName);
    if (!plainName(name)) return kToolkitErrParam;
    const std::string folder = lmup::resources::root() + "/" + name;
    if (!lmup::resources::isFolder(folder)) return kToolkitErrNotFound;
    auto* nib = new LmNib{folder};
    gNibs.insert(nib);
    *outNibRef = nib;
    return noErr;
}

void DisposeNibReference(IBNibRef nib) {
    LMUP_GUI_THREAD_ONLY();
    if (!liveNib(nib)) return;
    gNibs.erase(nib);
    delete nib;
}

OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    std::string object;
    QByteArray form;
    QWidget* probe = nullptr;
    if (OSStatus error = loadObject(nib, name, &object, &form, &probe); error != noErr) return error;
    auto* bar = qobject_cast<QMenuBar*>(probe);
    if (!bar) {
        delete probe;
        return kToolkitErrBadObject;
    }
    delete gSpareMenuBar.data();
    gSpareMenuBar = bar;
    gMenuBarForm = form;
    gMenuBarName = object;
    for (LmWindow* win : windows()) attachMenuBar(win);
    return noErr;
}
