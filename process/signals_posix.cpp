// The one handler of the signals (see signals.h).
#include "signals.h"

#include "safe_output.h"

namespace process {

volatile std::sig_atomic_t signalSeen = 0;

namespace {

volatile std::sig_atomic_t wishes[NSIG];  // an OnSignal for each signal handled

extern "C" void onSignal(int signal) {
    const auto wish = static_cast<OnSignal>(wishes[signal]);
    // A note wish always returns here; a stopFirst wish returns only while signalSeen is still 0,
    // so its second signal falls through and ends the run. Only the first noted signal is kept in
    // signalSeen.
    if (wish == OnSignal::note || (wish == OnSignal::stopFirst && !signalSeen)) {
        if (!signalSeen) signalSeen = signal;
        return;
    }
    removeTemporaryFiles();
    // The handled signal stays blocked while the handler runs, so the raised copy waits. It is
    // delivered with the default action once the handler returns, and the process ends by that
    // signal.
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered when the handler returns
}

}  // namespace

void onSignals(std::initializer_list<int> signals, OnSignal wish) {
    for (int signal : signals) {
        struct sigaction current;
        const bool ignored = sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        // A signal the process started with ignored keeps SIG_IGN when the wish would end or stop
        // the run; note and ignore are still installed.
        if (ignored && (wish == OnSignal::cleanUpAndEnd || wish == OnSignal::stopFirst)) continue;
        wishes[signal] = static_cast<std::sig_atomic_t>(wish);
        struct sigaction action {};
        action.sa_handler = wish == OnSignal::ignore ? SIG_IGN : onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        // While any handler runs, every ending signal is held back, so a second one cannot begin a
        // nested clean-up.
        for (int other : endingSignals) sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
}

EndingSignalsBlocked::EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : endingSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace process
