// What the programs and the tools do when a signal comes: one set of the
// signals that end a run at a person's or a session's request, one handler
// for all of them, and each program saying what it wants done (POSIX only;
// on Windows the safe output answers the console's events itself).
//
//   process::onSignals(process::endingSignals, process::OnSignal::cleanUpAndEnd);  // tarnwick-wav
//   process::onSignals({SIGINT, SIGTERM}, process::OnSignal::stopFirst);            // the capture: a stop,
//   process::onSignals({SIGPIPE}, process::OnSignal::ignore);                        //   then the end
//   process::onSignals(process::endingSignals, process::OnSignal::note);           // the piece: as Escape
//   if (process::signalSeen) ...                                                    // the first noted
//
// Ending a run means: the temporary files of open outputs removed (see
// safe_output.h), then the program ended by the same signal, as a shell
// reports it. A signal the process was started ignoring (by nohup, or as a
// shell's background job) stays ignored where the wish ends or stops the run;
// the piece notes it all the same, since it must end the way Escape does.
#pragma once

#include <csignal>
#include <initializer_list>

namespace process {

// A person's Ctrl-C or Ctrl-\, a session's hang-up, a system's SIGTERM.
inline constexpr std::initializer_list<int> endingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

enum class OnSignal {
    cleanUpAndEnd,  // remove the temporary files, then end by the signal
    stopFirst,      // the first of them is noted (a stop asked for); the next one ends the run
    note,           // noted, nothing more: the program ends in its own time
    ignore,
};

// The first signal noted (by stopFirst or note), 0 until one came.
extern volatile std::sig_atomic_t signalSeen;

void onSignals(std::initializer_list<int> signals, OnSignal wish);

// The ending signals blocked for the life of the object: for a change that a
// handler must not see half done.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked();
    ~EndingSignalsBlocked();
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace process
