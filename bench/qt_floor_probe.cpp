// The floor under lmup's start-up, for bench_startup: a bare Qt Widgets
// program that shows one window with one line of text, then writes the
// CLOCK_MONOTONIC time to stdout once its event loop runs and quits.
#include <time.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("LM-3100"));
    label.show();
    QTimer::singleShot(0, &app, [&] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("shown %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
