// A window's size follows its contents: its height both ways, its width the
// user's, never below what the layout needs; and a control that changed is
// redrawn at once, since the program keeps the event thread busy next.
#include <QLayout>
#include <QWidget>
#include <algorithm>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {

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
