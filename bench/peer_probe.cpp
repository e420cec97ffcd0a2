// The peer of lmup's start-up, for bench_startup: a Qt Widgets program that
// loads a dialog with a combo box and a button from a .ui file at run time, as
// lmup loads its forms, and shows it. Like lmup, it then waits (bounded) until
// the window system has put the dialog on screen and paints it unless that
// did, so both report after their first paint; with --no-paint it reports
// without waiting for one. Once its event loop runs it writes the
// CLOCK_MONOTONIC time to stdout, and whether the dialog had been painted by
// then, and quits.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUiLoader>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstring>

namespace {

class PaintSeen final : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen = true;
        return false;
    }
};

// The same steps as lmup's own after it shows a window.
void PaintNow(QWidget* top) {
    const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                       QEventLoop::X11ExcludeTimers;
    PaintSeen painted;
    top->installEventFilter(&painted);
    QElapsedTimer waited;
    waited.start();
    QCoreApplication::processEvents(flags);
    while (top->windowHandle() && !top->windowHandle()->isExposed() && waited.elapsed() < 250)
        QCoreApplication::processEvents(flags, 10);
    top->removeEventFilter(&painted);
    if (!painted.seen) top->repaint();
}

}  // namespace

int main(int argc, char** argv) {
    const bool paint = !(argc > 1 && std::strcmp(argv[1], "--no-paint") == 0);
    QApplication app(argc, argv);
    QFile form(QCoreApplication::applicationDirPath() + QStringLiteral("/peer_dialog.ui"));
    if (!form.open(QIODevice::ReadOnly)) return 1;
    QUiLoader loader;
    QWidget* dialog = loader.load(&form);
    if (!dialog) return 1;
    PaintSeen everPainted;  // for the report: whether a paint came before it
    dialog->installEventFilter(&everPainted);
    dialog->show();
    if (paint) PaintNow(dialog);
    QTimer::singleShot(0, &app, [&everPainted] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("shown %lld painted %d\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec,
                    everPainted.seen ? 1 : 0);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    int result = app.exec();
    dialog->removeEventFilter(&everPainted);
    delete dialog;
    return result;
}
