// Renders lmup-sim as a newcomer first sees it after an update: the program's
// main window beside the "Virtual printer" panel, in one PNG:
//   cmake --build <build> --target sim_shot && QT_QPA_PLATFORM=offscreen <build>/tests/sim_shot out.png
//   [language] [WxH]
// (scripts/screenshot does both and writes docs/lmup-sim.png). With WxH the
// picture is a screen of that size with the windows where lmup-sim puts them.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/strings/strings.h"
#include "platform/toolkit/testing.h"
#include "simulator/sim_host.h"
#include "simulator/sim_panel.h"

int lmupMain();  // the program's main(), built under this name

namespace ui = lmup::toolkit::test;

namespace {

QWidget* topLevel(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == QLatin1String(name)) return w;
    }
    return nullptr;
}

// The data folder's name ends in a random suffix: shown as the pattern it was
// made from, so that the picture is the same on every run.
void maskFolderName(QWidget* panel) {
    auto* folder = panel->findChild<QLabel*>("folderValue");
    if (!folder) return;
    QString text = folder->text();
    const qsizetype suffix = text.lastIndexOf(QLatin1String("lmup-sim-"));
    if (suffix >= 0) folder->setText(text.left(suffix) + QLatin1String("lmup-sim-XXXXXX"));
}

// A window as the desktop would frame it: its title above its contents, in
// device pixels (at a scale factor of 2 the picture is twice as large).
QImage framed(QWidget* w) {
    const QImage body = w->grab().toImage();
    const qreal dpr = body.devicePixelRatio();
    const QSize size = body.deviceIndependentSize().toSize();
    const int bar = w->fontMetrics().height() + 12;
    QImage out(QSize(size.width() + 2, size.height() + bar + 1) * dpr, QImage::Format_ARGB32);
    out.setDevicePixelRatio(dpr);
    out.fill(QColor(0x9a, 0x9a, 0x9a));
    QPainter p(&out);
    p.fillRect(1, 1, size.width(), bar - 1, QColor(0xe4, 0xe4, 0xe4));
    p.setFont(w->font());
    p.setPen(Qt::black);
    p.drawText(QRect(1, 1, size.width(), bar - 1), Qt::AlignCenter, w->windowTitle());
    p.drawImage(QPointF(1, bar), body);
    p.end();
    out.setDevicePixelRatio(1);  // composed pixel for pixel
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out = argc > 1 ? argv[1] : "lmup-sim.png";
    setenv("LMUP_SIM_PLUG_DELAY", "0", 1);
    setenv("TMPDIR", "/tmp", 1);  // the data folder's parent, shown in the panel
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    lmup::strings::setUserLanguages({argc > 2 ? argv[2] : "en"});  // the README shows English
    bool saved = false;
    ui::post([&] {
        const ControlID popup{FourCC("lmUP"), 128}, ok{FourCC("lmUP"), 129}, update{FourCC("lmUP"), 128};
        WindowRef dialog = ui::findWindow("SelectDialog");
        ui::choose(dialog, popup, 4);  // LM-3100, the printer lmup-sim attaches
        ui::press(dialog, ok);
        ui::press(ui::findWindow("MainWindow"), update);
        lmup::sim::runningHost()->poll();
        ui::processEvents();  // lays the windows out again for the texts just set
        QWidget* main = topLevel("MainWindow");
        QWidget* panel = topLevel("SimPanel");
        int width = 0, height = 0;
        if (main && panel && argc > 3 && std::sscanf(argv[3], "%dx%d", &width, &height) == 2) {
            maskFolderName(panel);
            const QImage program = framed(main), sim = framed(panel);
            const qreal scale = main->devicePixelRatioF();  // framed() gives device pixels
            const QSize simSize = (QSizeF(sim.size()) / scale).toSize();
            const QSize programSize = (QSizeF(program.size()) / scale).toSize();
            const QRect area(0, 0, width, height);
            QRect panelAt(lmup::sim::SimPanel::edgePosition(area, simSize), simSize);
            QRect mainAt(area.center() - QPoint(programSize.width() / 2, programSize.height() / 2),
                         programSize);
            if (auto at = lmup::sim::SimPanel::besidePosition(area, mainAt, simSize))
                panelAt.moveTopLeft(*at);
            auto at = lmup::sim::SimPanel::clearOf(area, panelAt, mainAt);
            if (!at && panelAt.intersects(mainAt)) {
                panelAt.moveLeft(area.right() + 1 - panelAt.width());
                at = lmup::sim::SimPanel::clearOf(area, panelAt, mainAt);
            }
            if (at) mainAt.moveTopLeft(*at);
            QImage shot((QSizeF(area.size()) * scale).toSize(), QImage::Format_RGB32);
            shot.fill(QColor(0x3b, 0x4a, 0x5c));
            QPainter p(&shot);
            p.drawImage(QPointF(panelAt.topLeft()) * scale, sim);
            p.drawImage(QPointF(mainAt.topLeft()) * scale, program);
            p.end();
            saved = shot.save(QString::fromStdString(out));
        } else if (main && panel) {
            maskFolderName(panel);
            const QImage left = framed(main), right = framed(panel);
            const int gap = 24;
            QImage shot(left.width() + right.width() + 3 * gap,
                        std::max(left.height(), right.height()) + 2 * gap, QImage::Format_RGB32);
            shot.fill(QColor(0x3b, 0x4a, 0x5c));
            QPainter p(&shot);
            p.drawImage(gap, gap, left);
            p.drawImage(2 * gap + left.width(), gap, right);
            p.end();
            saved = shot.save(QString::fromStdString(out));
        }
        ui::deliverQuitRequest();
    });
    lmupMain();
    if (!saved) std::fprintf(stderr, "sim_shot: could not render %s\n", out.c_str());
    return saved ? 0 : 1;
}
