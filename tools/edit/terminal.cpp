// The terminal and the signals: see terminal.h.
#include "terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "keys.h"
#include "tool_report.h"

namespace
{

// The first ending signal to arrive. The handler keeps it and later signals do not replace it.
// read_key reads it at the top of every round.
volatile sig_atomic_t arrived_signal = 0;
// A pipe the signal handler writes one byte into, so that read_key's poll wakes at once instead of
// at its timeout. Both ends stay -1 when pipe() failed, and then poll watches standard input
// alone.
int wake_pipe[2] = {-1, -1};
// True only between initscr and endwin, so that endwin is called only while curses is running.
bool started = false;
MouseEvent mouse;

// Does only async-signal-safe work: it records the number and writes one byte. errno is put back
// so the interrupted code still sees its own value.
void on_ending_signal(int signal_number)
{
    const int saved = errno;
    if (!arrived_signal)
        arrived_signal = signal_number;
    if (wake_pipe[1] >= 0) {
        const char byte = 0;
        (void)!write(wake_pipe[1], &byte, 1);
    }
    errno = saved;
}

// A crash: the terminal first, then the signal's own end (a core dump).
void on_crash_signal(int signal_number)
{
    if (started)
        endwin();
    const char text[] = "kestrum-edit: crashed; the terminal is given back\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    // The default action is restored and the signal raised again, so the process ends as the
    // signal itself would end it.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void catch_signals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // The ending signals get no SA_RESTART, so a poll they interrupt returns with EINTR and
    // read_key looks at arrived_signal again.
    action.sa_handler = on_ending_signal;
    for (int signal_number : {SIGHUP, SIGTERM, SIGINT, SIGQUIT})
        sigaction(signal_number, &action, nullptr);
    action.sa_handler = on_crash_signal;
    // SA_RESETHAND makes the handler run once: a second crash inside it takes the default action.
    action.sa_flags = SA_RESETHAND;
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(signal_number, &action, nullptr);
}

void make_wake_pipe()
{
    if (pipe(wake_pipe) != 0)
        return;
    for (int fd : wake_pipe) {
        // Non-blocking, so the handler's write never blocks on a full pipe and drain_wake_pipe
        // stops when the pipe is empty. Close-on-exec keeps both ends out of programs the editor
        // starts.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void drain_wake_pipe()
{
    char bytes[64];
    // Reads until read fails on the empty pipe, so the next poll does not wake on stale bytes.
    while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

// A key curses has already, without waiting.
bool take_key(int *key)
{
    wint_t character;
    // With nodelay set, get_wch returns ERR when no key is waiting. KEY_CODE_YES marks a function
    // key, which gets KEY_FLAG so it cannot equal a character of the same number.
    const int got = get_wch(&character);
    if (got == ERR)
        return false;
    *key = got == KEY_CODE_YES ? (KEY_FLAG | static_cast<int>(character))
                               : static_cast<int>(character);
    return true;
}

void read_mouse()
{
    MEVENT event;
    mouse = MouseEvent{};
    // Cleared first, so a failed getmouse leaves every field false.
    if (getmouse(&event) != OK)
        return;
    mouse.x = event.x;
    mouse.y = event.y;
    mouse.pressed = event.bstate & BUTTON1_PRESSED;
    mouse.released = event.bstate & BUTTON1_RELEASED;
    mouse.moved = (event.bstate & REPORT_MOUSE_POSITION) != 0;
    mouse.wheel_up = event.bstate & BUTTON4_PRESSED;
#ifdef BUTTON5_PRESSED
    mouse.wheel_down = event.bstate & BUTTON5_PRESSED;
#endif
}

} // namespace

bool start_terminal()
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return false;
    // The locale is set before initscr, so curses reads and writes wide characters in it.
    std::setlocale(LC_ALL, "");
    make_wake_pipe();
    catch_signals();
    // Esc and what follows it come together; a loaded machine or a remote
    // terminal may part them by some milliseconds.
    set_escdelay(100);
    if (!initscr())
        return false;
    started = true;
    // raw makes ^C, ^Z and ^Q arrive as keys, not as signals.
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    // take_key never waits; all waiting is done by poll in read_key.
    nodelay(stdscr, TRUE);
    // No click grouping: presses and releases are reported at once and one by one.
    mouseinterval(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON4_PRESSED |
#ifdef BUTTON5_PRESSED
                  BUTTON5_PRESSED |
#endif
                  REPORT_MOUSE_POSITION,
              nullptr);
    // Motion while a button is down, for dragging a selection.
    std::printf("\033[?1002h");
    std::fflush(stdout);
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(1, COLOR_BLUE, -1);
        init_pair(2, COLOR_CYAN, -1);
        init_pair(3, COLOR_YELLOW, -1);
    }
    return true;
}

void end_terminal()
{
    if (!started)
        return;
    // Button-motion reporting is turned off before endwin, so the shell does not receive motion
    // sequences.
    std::printf("\033[?1002l");
    std::fflush(stdout);
    endwin();
    started = false;
}

bool read_key(int *key, int timeout_ms)
{
    for (;;) {
        if (arrived_signal)
            return false;
        if (take_key(key)) {
            // A lone Esc stays 27. When another key is already waiting it becomes Alt and that
            // key, unless that key already carries ALT_FLAG.
            if (*key == 27) {
                // Alt and a key come as Esc and the key at once.
                int next;
                if (take_key(&next) && !(next & ALT_FLAG))
                    *key = next & KEY_FLAG ? next | ALT_FLAG : alt_key(next);
            }
            // The event is read at once, so last_mouse_event matches the key just returned.
            if (*key == (KEY_FLAG | KEY_MOUSE))
                read_mouse();
            return true;
        }
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        const int ready = poll(watched, wake_pipe[0] >= 0 ? 2 : 1, timeout_ms);
        if (ready == 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
        // The pipe is emptied so it does not keep poll ready; the next round then returns on
        // arrived_signal.
        if (ready > 0 && (watched[1].revents & POLLIN))
            drain_wake_pipe();
        // A hang-up or error with no input left means no more keys will come. Pending input is
        // still read first.
        if (ready > 0 && (watched[0].revents & (POLLHUP | POLLERR)) &&
            !(watched[0].revents & POLLIN)) {
            // The terminal is gone: as a hang-up.
            if (!arrived_signal)
                arrived_signal = SIGHUP;
            return false;
        }
    }
}

int ending_signal()
{
    return arrived_signal;
}

void die_by_signal(int signal_number)
{
    end_terminal();
    end_by_signal(signal_number);
}

void suspend_editor()
{
    std::printf("\033[?1002l");
    std::fflush(stdout);
    def_prog_mode();
    endwin();
    // The stop handler that curses may have set is replaced by the default, so kill really stops
    // the process. kill(0) stops the whole process group, as a shell does; the handler is restored
    // after the process goes on.
    void (*curses_handler)(int) = signal(SIGTSTP, SIG_DFL);
    kill(0, SIGTSTP);
    // Going on after fg.
    signal(SIGTSTP, curses_handler);
    reset_prog_mode();
    std::printf("\033[?1002h");
    std::fflush(stdout);
    // The screen may have changed while stopped, so curses redraws all of it.
    clearok(stdscr, TRUE);
    refresh();
}

MouseEvent last_mouse_event()
{
    return mouse;
}
