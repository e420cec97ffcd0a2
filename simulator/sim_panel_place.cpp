// The panel among the program's windows: the program's windows take its
// palette, it stands beside the first one at the screen's edge, and no window
// opens over it.
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "simulator/sim_panel.h"

namespace lmup::sim {

// Sees the whole application's events but acts only on the Show of a top-level window, menus and
// tool tips aside, and passes every event on. QTipLabel is Qt's private class, hence matched by
// name.
bool SimPanel::eventFilter(QObject* watched, QEvent* event) {
    auto* window = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show && window && window != this && window->isWindow() &&
        !qobject_cast<QMenu*>(window) && !window->inherits("QTipLabel")) {
        if (window->palette() != palette()) window->setPalette(palette());
        // Once the window has its place: the panel beside the first program
        // window seen; that one and every later one moved off the panel.
        if (isVisible()) {
            // Dialogs with a parent never decide the panel's place. The flag is set only while the
            // panel is visible, so windows shown before it do not count.
            const bool first = !mPlacedBeside && !window->parentWidget();
            if (first) mPlacedBeside = true;
            // The window may be deleted or hidden before the timer fires, so that is tested first.
            QPointer<QWidget> guard(window);
            QTimer::singleShot(0, this, [this, guard, first] {
                if (!guard || !guard->isVisible()) return;
                if (first) placeBeside(guard);
                keepClear(guard);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SimPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Hidden windows get the palette from eventFilter() when they are shown.
            if (window != this && window->isVisible() && window->palette() != palette())
                window->setPalette(palette());
        }
    }
    QWidget::changeEvent(event);
}

void SimPanel::placeBeside(const QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Before frameGeometry() is read below, so that it gives the size the panel will have.
    adjustSize();
    if (auto at =
            besidePosition(screen->availableGeometry(), window->frameGeometry(), frameGeometry().size()))
        move(*at);
}

std::optional<QPoint> SimPanel::besidePosition(const QRect& area, const QRect& other, const QSize& own) {
    const int gap = 12;
    // The inner max matters when the panel is taller than the area: it keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow.
    const int top =
        std::clamp(other.top(), area.top(), std::max(area.top(), area.bottom() + 1 - own.height()));
    // right() is the last pixel inside, so right() + 1 is the edge. In an area from 0 to 1366, a
    // window ending at 800 and a panel 500 wide need 800 + 12 + 500 = 1312, so the panel goes to x
    // 812.
    if (other.right() + 1 + gap + own.width() <= area.right() + 1)
        return QPoint(other.right() + 1 + gap, top);
    if (other.left() - gap - own.width() >= area.left()) return QPoint(other.left() - gap - own.width(), top);
    return std::nullopt;
}

std::optional<QPoint> SimPanel::clearOf(const QRect& area, const QRect& panel, const QRect& window) {
    if (!panel.intersects(window)) return std::nullopt;
    const int gap = 12;
    const int top =
        std::clamp(window.top(), area.top(), std::max(area.top(), area.bottom() + 1 - window.height()));
    if (panel.left() - gap - window.width() >= area.left())
        return QPoint(panel.left() - gap - window.width(), top);
    if (panel.right() + 1 + gap + window.width() <= area.right() + 1)
        return QPoint(panel.right() + 1 + gap, top);
    return std::nullopt;
}

void SimPanel::keepClear(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect panel = frameGeometry();
    auto at = clearOf(area, panel, window->frameGeometry());
    if (!at && panel.intersects(window->frameGeometry())) {
        // No room beside the panel where it is: flush with the screen's right edge.
        panel.moveLeft(area.right() + 1 - panel.width());
        at = clearOf(area, panel, window->frameGeometry());
        // The panel moves only if that makes room; otherwise both stay.
        if (at) move(panel.topLeft());
    }
    if (at) window->move(*at);
}

void SimPanel::placeAtScreenEdge() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    adjustSize();
    move(edgePosition(screen->availableGeometry(), frameGeometry().size()));
}

QPoint SimPanel::edgePosition(const QRect& area, const QSize& own) {
    const int margin = 16;  // less where the screen is too low for it
    // In an area 768 high from 0, a panel of 740 gets top 16, one of 760 gets 8 and one of 800
    // gets 0.
    return QPoint(std::max(area.left(), area.right() + 1 - own.width() - margin),
                  std::max(area.top(), std::min(area.top() + margin, area.bottom() + 1 - own.height())));
}

}  // namespace lmup::sim
