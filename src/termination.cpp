// Termination signals. The library's own handlers take it down from inside the
// signal handler and cannot honour an inherited "ignore"; here the handler
// only notes the signal, the show ends at its next poll and shuts down
// normally, and the process then ends by the signal it received. While the
// library comes up and its handlers are in place, the signals are held back.
#include "termination.h"

#include <allegro.h>

#include <pthread.h>

#include <csignal>

static const int termination_signals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};
enum { SIGNAL_COUNT = sizeof termination_signals / sizeof termination_signals[0] };

static bool inherited_as_ignored[SIGNAL_COUNT];
static volatile sig_atomic_t caught_signal = 0;

static void on_termination_signal(int number)
{
    caught_signal = number;
}

static sigset_t termination_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : termination_signals)
        sigaddset(&set, number);
    return set;
}

void hold_back_termination_signals()
{
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        struct sigaction current;
        sigaction(termination_signals[i], nullptr, &current);
        inherited_as_ignored[i] = current.sa_handler == SIG_IGN;
    }
    // A thread the library starts meanwhile keeps them blocked, so that they
    // reach the program's own thread.
    const sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void catch_termination_signals()
{
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        struct sigaction action = {};
        action.sa_handler = inherited_as_ignored[i] ? SIG_IGN : on_termination_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(termination_signals[i], &action, nullptr);
    }
    // One that arrived meanwhile is taken now, by these dispositions.
    const sigset_t set = termination_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool termination_requested()
{
    return caught_signal != 0;
}

void end_by_termination_signal()
{
    const int number = caught_signal;
    if (number == 0)
        return;
    allegro_exit();
    signal(number, SIG_DFL);
    raise(number);
}
