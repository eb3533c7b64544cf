// Ending signals over sigaction: one handler for the three signals, acting on
// two flags that only it and the owning thread touch.
#include "platform/signals.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t catching = 0;
volatile std::sig_atomic_t caught = 0;

void onEndSignal(int signal) {
    if (catching != 0) {
        if (caught == 0) caught = signal;
        return;
    }
    // Outside a waiting stretch: the signal's own action, as if never caught.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    std::raise(signal);
}

}  // namespace

void InstallEndSignals() {
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns EINTR, so its caller looks.
    action.sa_flags = 0;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void beginCatchingEndSignals() { catching = 1; }

void endCatchingEndSignals() { catching = 0; }

int EndSignalCaught() { return caught; }
