// The peer of lmup's start-up, for bench_startup: a Qt Widgets program that
// loads a dialog with a combo box and a button from a .ui file at run time, as
// lmup loads its forms, shows it, and once its event loop runs writes the
// CLOCK_MONOTONIC time to stdout and quits.
#include <time.h>

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QUiLoader>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFile form(QCoreApplication::applicationDirPath() + QStringLiteral("/peer_dialog.ui"));
    if (!form.open(QIODevice::ReadOnly)) return 1;
    QUiLoader loader;
    QWidget* dialog = loader.load(&form);
    if (!dialog) return 1;
    dialog->show();
    QTimer::singleShot(0, &app, [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("shown %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    int result = app.exec();
    delete dialog;
    return result;
}
