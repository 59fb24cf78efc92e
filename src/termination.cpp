// Termination signals. The library's own handlers take it down from inside
// the signal handler, which fails while it is still coming up, and they cannot
// honour an inherited "ignore". So the signals are held back from the start,
// in this thread and in every thread the library starts from it.
//
// During start-up a watcher thread waits for them. Every start-up step may
// wait on something outside (the X server, a message window, a device), so
// the watcher does not wait for the step: it ends the process at once. Nothing
// is left behind that way: the X server drops the connection's window and
// grabs, the display's shared memory is marked for removal, and the message
// window's program ends with the process.
//
// During the presentation the handler only notes the signal, the show ends at
// its next poll and shuts down normally, and the process then ends by the
// signal it received.
#include "termination.h"

#include <allegro.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "display_memory.h"

static const int termination_signals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};
enum { SIGNAL_COUNT = sizeof termination_signals / sizeof termination_signals[0] };

static bool inherited_as_ignored[SIGNAL_COUNT];
static volatile sig_atomic_t caught_signal = 0;
static pid_t program = 0;
static pthread_t watcher;
static bool watching = false;

// Sent to the watcher alone when start-up is over. A termination signal that
// is pending too is taken first: it has the lower number.
static int stop_watching_signal()
{
    return SIGRTMIN;
}

static sigset_t signal_set(bool only_those_not_ignored)
{
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        if (!only_those_not_ignored || !inherited_as_ignored[i])
            sigaddset(&set, termination_signals[i]);
    }
    return set;
}

// In a child process the library starts (the message window's program): its
// signals are its own again, and it ends with this process, however that
// ends, so that no window outlives the program. Its complaints about the
// display's fonts would land on the player's standard error, which the player
// keeps silent: they go nowhere.
static void on_fork_in_child()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program)
        _exit(1); // the program ended before the line above took effect
    sigset_t set = signal_set(false);
    sigaddset(&set, stop_watching_signal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere >= 0) {
        dup2(nowhere, STDERR_FILENO);
        close(nowhere);
    }
}

static void *watch_start_up(void *)
{
    sigset_t set = signal_set(true);
    sigaddset(&set, stop_watching_signal());
    int number = 0;
    if (sigwait(&set, &number) != 0 || number == stop_watching_signal())
        return nullptr;
    release_display_memory();
    signal(number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(number);
    _exit(128 + number); // not reached: the signal ends the process
}

void hold_back_termination_signals()
{
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        struct sigaction current;
        sigaction(termination_signals[i], nullptr, &current);
        inherited_as_ignored[i] = current.sa_handler == SIG_IGN;
    }
    sigset_t set = signal_set(false);
    sigaddset(&set, stop_watching_signal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    program = getpid();
    pthread_atfork(nullptr, nullptr, on_fork_in_child);
    watching = pthread_create(&watcher, nullptr, watch_start_up, nullptr) == 0;
}

static void on_termination_signal(int number)
{
    caught_signal = number;
}

void catch_termination_signals()
{
    // A watcher that has taken a termination signal is ending the process:
    // this thread then waits here for the end.
    if (watching) {
        pthread_kill(watcher, stop_watching_signal());
        pthread_join(watcher, nullptr);
        watching = false;
    }
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        struct sigaction action = {};
        action.sa_handler = inherited_as_ignored[i] ? SIG_IGN : on_termination_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(termination_signals[i], &action, nullptr);
    }
    // One that arrived meanwhile is taken now, by these dispositions.
    const sigset_t set = signal_set(false);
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
