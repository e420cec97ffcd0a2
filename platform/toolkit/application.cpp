// The application object, the application event loop, event-loop timers and
// the quit request with its sources: the menu command, SIGINT/SIGTERM/SIGHUP (through
// a self-pipe, never from the signal handler) and the desktop session ending.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <map>
#include <utility>

#include "platform/host.h"
#include "platform/toolkit/internal.h"

struct LmEventLoop {};

struct LmTimer {
    EventLoopTimerUPP proc = nullptr;
    void* userData = nullptr;
    qint64 intervalMs = 0;     // 0: fires once
    qint64 dueMs = 0;          // manual mode: on the manual clock
    bool active = true;        // a one-shot timer that has fired stays, inactive
    QTimer* qtimer = nullptr;  // real mode
};

namespace lmup::toolkit::detail {
namespace {

struct QuitHandler {
    AEEventHandlerUPP proc = nullptr;
    long refcon = 0;
};

std::map<std::pair<AEEventClass, AEEventID>, QuitHandler> gAppleEventHandlers;
std::vector<QEventLoop*> gLoops;  // running application event loops, innermost last
std::vector<std::unique_ptr<LmTimer>> gTimers;
bool gManualTimers = false;
qint64 gManualNowMs = 0;
int gSignalPipe[2] = {-1, -1};
// A signal or the session's end that came while no loop ran (during start-up,
// say) ends the next loop as soon as it starts, rather than being lost.
bool gQuitPending = false;
bool gQuitRequested = false;

void deliverOutsideQuitRequest() {
    const bool noLoop = gLoops.empty();
    deliverQuitRequest();
    if (noLoop) gQuitPending = true;
}

extern "C" void onQuitSignal(int) {
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(gSignalPipe[1], &byte, 1);  // nonblocking: a full pipe has a request already
    (void)ignored;
    errno = saved;
}

void installSignalHandlers(QApplication* application) {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [] {
        char buffer[64];
        while (read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        deliverOutsideQuitRequest();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The terminal that started the program closing: the same request, so an
    // update under way ends first and lmup-sim still removes its folder.
    sigaction(SIGHUP, &action, nullptr);
}

qint64 toMs(EventTimerInterval seconds) { return qint64(std::llround(seconds * 1000.0)); }

void fire(LmTimer* timer) {
    // ShowWindow excludes timers from its wait; should a dispatcher not honour
    // that, the tick is skipped rather than run inside the caller's code.
    if (drawingWindow()) {
        if (timer->intervalMs == 0 && timer->qtimer) timer->qtimer->start(100);
        return;
    }
    if (timer->intervalMs == 0) timer->active = false;
    timer->proc(timer, timer->userData);
}

}  // namespace

QApplication* app() {
    static bool started = false;
    if (!started) {
        started = true;
        if (!QCoreApplication::instance()) {
            // The command line's arguments; Qt takes its own options out of them.
            int* argc = nullptr;
            char** argv = nullptr;
            applicationArguments(argc, argv);
            new QApplication(*argc, argv);  // lives as long as the process
        }
        if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
            // The program decides when it ends, not the last window.
            application->setQuitOnLastWindowClosed(false);
            installLeanStyle();
            application->setApplicationDisplayName(localized(QStringLiteral("ApplicationName")));
            installSignalHandlers(application);
            QObject::connect(application, &QGuiApplication::commitDataRequest, application,
                             [](QSessionManager&) { deliverOutsideQuitRequest(); });
            installMainLoop();  // before the host, whose bus may watch it
        }
        lmup::host::start();
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

void deliverQuitRequest() {
    auto found = gAppleEventHandlers.find({kCoreEventClass, kAEQuitApplication});
    if (found == gAppleEventHandlers.end() || !found->second.proc) {
        QuitApplicationEventLoop();
        return;
    }
    AppleEvent event{kCoreEventClass, kAEQuitApplication};
    AppleEvent reply{0, 0};
    found->second.proc(&event, &reply, found->second.refcon);
}

bool quitRequested() { return gQuitRequested; }

void setManualTimers(bool manual) { gManualTimers = manual; }

int advanceTimers(double seconds) {
    const qint64 until = gManualNowMs + std::max<qint64>(0, toMs(seconds));
    int fired = 0;
    for (;;) {
        LmTimer* next = nullptr;
        for (const auto& timer : gTimers) {
            if (timer->active && !timer->qtimer && timer->dueMs <= until &&
                (!next || timer->dueMs < next->dueMs)) {
                next = timer.get();
            }
        }
        if (!next) break;
        gManualNowMs = next->dueMs;
        next->dueMs += next->intervalMs;
        fire(next);
        ++fired;
    }
    gManualNowMs = until;
    return fired;
}

void removeAllTimers() {
    for (auto& timer : gTimers) delete timer->qtimer;
    gTimers.clear();
    gManualNowMs = 0;
}

void resetApplicationState() {
    removeAllTimers();
    gAppleEventHandlers.clear();
    gManualTimers = false;
    gQuitPending = false;
    gQuitRequested = false;
}

}  // namespace lmup::toolkit::detail

using namespace lmup::toolkit::detail;

void RunApplicationEventLoop() {
    LMUP_GUI_THREAD_ONLY();
    if (!app()) return;
    if (std::exchange(gQuitPending, false)) return;
    QEventLoop loop;
    gLoops.push_back(&loop);
    loop.exec();
    gLoops.pop_back();
    if (gLoops.empty()) gQuitRequested = false;
}

void QuitApplicationEventLoop() {
    LMUP_GUI_THREAD_ONLY();
    if (gLoops.empty()) return;
    // Asked from within an update, which runs on to its end: no alert it
    // ends with may wait for an answer then.
    gQuitRequested = true;
    // exit() ends the loop once control is back in it, after any modal alert below it.
    gLoops.back()->exit(0);
    for (QMessageBox* box : openAlerts()) dismissAlert(box);
}

void RunPendingEventsExceptInput() {
    LMUP_GUI_THREAD_ONLY();
    if (!QCoreApplication::instance() || drawingWindow()) return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr proc) { return proc; }

EventLoopRef GetCurrentEventLoop() {
    static LmEventLoop mainLoop;  // one thread, one loop
    return &mainLoop;
}

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval firstDelay, EventTimerInterval interval,
                               EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer) {
    if (outTimer) *outTimer = nullptr;
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    const double limit = double(INT_MAX) / 1000.0;  // QTimer counts milliseconds in an int
    if (loop != GetCurrentEventLoop() || !proc || !std::isfinite(firstDelay) || !std::isfinite(interval) ||
        firstDelay < 0 || interval < 0 || firstDelay > limit || interval > limit) {
        return kToolkitErrParam;
    }
    if (!app()) return kToolkitErrBadObject;
    auto timer = std::make_unique<LmTimer>();
    LmTimer* t = timer.get();
    t->proc = proc;
    t->userData = userData;
    t->intervalMs = toMs(interval);
    if (interval > 0 && t->intervalMs == 0) t->intervalMs = 1;
    if (gManualTimers) {
        t->dueMs = gManualNowMs + toMs(firstDelay);
    } else {
        t->qtimer = new QTimer;
        t->qtimer->setSingleShot(true);
        t->qtimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(t->qtimer, &QTimer::timeout, t->qtimer, [t] {
            if (t->intervalMs > 0 && t->qtimer->isSingleShot()) {
                t->qtimer->setSingleShot(false);
                t->qtimer->start(int(t->intervalMs));
            }
            fire(t);
        });
        t->qtimer->start(int(toMs(firstDelay)));
    }
    gTimers.push_back(std::move(timer));
    if (outTimer) *outTimer = t;
    return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer) {
    LMUP_GUI_THREAD_ONLY(kToolkitErrWrongThread);
    // Only the pointer is compared: a removed timer's is not dereferenced.
    auto found =
        std::find_if(gTimers.begin(), gTimers.end(), [timer](const auto& t) { return t.get() == timer; });
    if (!timer || found == gTimers.end()) return kToolkitErrParam;
    if (QTimer* qtimer = (*found)->qtimer) {
        // Perhaps inside its own timeout signal: stopped now, deleted once
        // control is back in the loop.
        qtimer->stop();
        qtimer->deleteLater();
    }
    gTimers.erase(found);
    return noErr;
}

AEEventHandlerUPP NewAEEventHandlerUPP(AEEventHandlerProcPtr proc) { return proc; }

OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            long refcon, Boolean) {
    LMUP_GUI_THREAD_ONLY(OSErr(kToolkitErrWrongThread));
    if (!handler) return OSErr(kToolkitErrParam);
    gAppleEventHandlers[{eventClass, eventID}] = QuitHandler{handler, refcon};
    return noErr;
}
