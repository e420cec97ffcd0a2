// The application event loop offered to the services below the toolkit
// (platform/main_loop.h): posted work as zero timers, watched descriptors as
// socket notifiers, both held back while a window is being drawn.
#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "platform/main_loop.h"
#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {
namespace {

class QtMainLoop final : public lmup::loop::MainLoop {
public:
    void post(std::function<void()> fn) override {
        if (!onGuiThread("MainLoop::post")) return;
        // A zero timer rather than a posted call: ShowWindow's wait delivers
        // posted calls but holds timers back.
        auto* timer = new QTimer(qApp);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
            if (drawingWindow()) {
                timer->start(0);
                return;
            }
            timer->deleteLater();
            fn();
        });
        timer->start(0);
    }

    int watch(int fd, bool read, bool write, std::function<void()> ready) override {
        if (!onGuiThread("MainLoop::watch")) return 0;
        if (fd < 0 || (!read && !write) || !ready) return 0;
        const int id = ++mLast;
        auto shared = std::make_shared<std::function<void()>>(std::move(ready));
        Watch& w = mWatches[id];
        auto make = [&](QSocketNotifier::Type type) {
            auto* n = new QSocketNotifier(fd, type, qApp);
            QObject::connect(n, &QSocketNotifier::activated, n, [shared] { (*shared)(); });
            w.notifiers.push_back(n);
        };
        if (read) make(QSocketNotifier::Read);
        if (write) make(QSocketNotifier::Write);
        return id;
    }

    void unwatch(int id) override {
        if (!onGuiThread("MainLoop::unwatch")) return;
        auto found = mWatches.find(id);
        if (found == mWatches.end()) return;
        // Perhaps from inside its own notifier: disabled now, deleted later.
        for (QPointer<QSocketNotifier>& n : found->second.notifiers) {
            if (!n) continue;
            n->setEnabled(false);
            n->deleteLater();
        }
        mWatches.erase(found);
    }

private:
    struct Watch {
        std::vector<QPointer<QSocketNotifier>> notifiers;
    };
    std::map<int, Watch> mWatches;
    int mLast = 0;
};

}  // namespace

void installMainLoop() {
    static QtMainLoop loop;
    lmup::loop::setMainLoop(&loop);
}

}  // namespace lmup::toolkit::detail
