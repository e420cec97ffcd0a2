// lmup's start-up, for bench_startup: the product's own main() with its libusb
// host. Once the selection dialog is on screen and the event loop runs, it
// writes the CLOCK_MONOTONIC time to stdout and sends itself SIGTERM, so that
// the process's whole life is its start-up to the first window and its exit.
// Qt alone, like its peer (peer_probe): no test library is loaded.
#include <signal.h>
#include <time.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int lmupMain();  // the program's main(), built under this name

namespace {

QWidget* ShownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("SelectDialog") && w->isVisible()) return w;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // The program adopts this application object as its own.
    new QApplication(argc, argv);
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    int turns = 0;
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, &turns] {
        if (!ShownDialog() && ++turns < 10000) return;  // not on screen yet: the next turn
        timer->stop();
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (ShownDialog()) {
            std::printf("shown %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        } else {
            std::printf("no dialog\n");
        }
        std::fflush(stdout);
        raise(SIGTERM);  // the program's own way out: its handler delivers the quit request
    });
    timer->start();
    return lmupMain();
}
