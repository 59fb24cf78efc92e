// kestrum-bench-show [OPTIONS] -- PROGRAM [ARGS...]: runs one program on the
// display of DISPLAY and measures it from outside. Prints one JSON line:
//   first_frame  seconds from start until the prompt's corner of the screen
//                (x 0-239, y 460-479) shows anything but black; null if never
//   end          seconds from start until the program ended
//   user, sys    its CPU seconds (all threads), maxrss_kb its peak memory
//   window_wall, window_cpu  wall and CPU seconds of the program between
//                first_frame + FROM and first_frame + TO (--cpu-window)
//   status, signal  how it ended; timed_out when the time limit killed it
//   timeline     with --timeline: per frame [shown, held], microseconds from
//                start when the program had shown the frame and when its hold ended,
//                as it wrote them itself to descriptor 3 (KESTRUM_TIMELINE_FD=3:
//                one line "SHOWN HELD" per frame, CLOCK_MONOTONIC microseconds)
// Options: --cwd DIR, --log FILE (its stdout and stderr), --cpu-window FROM TO,
// --stop-after S (SIGTERM S seconds after the first frame), --timeout S,
// --timeline.
//
// The screen is looked at (every millisecond, XGetImage of a small corner)
// only until the first frame is there; after that the program runs alone.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char **environ;

namespace
{

double now_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

void sleep_seconds(double seconds)
{
    if (seconds <= 0)
        return;
    timespec span;
    span.tv_sec = static_cast<time_t>(seconds);
    span.tv_nsec = static_cast<long>((seconds - span.tv_sec) * 1e9);
    while (nanosleep(&span, &span) != 0) {
    }
}

void sleep_until(double when)
{
    sleep_seconds(when - now_seconds());
}

// CPU seconds used so far by all threads of a running process; -1 when it is
// gone.
double process_cpu_seconds(pid_t pid)
{
    clockid_t clock;
    timespec used;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return -1;
    return used.tv_sec + used.tv_nsec / 1e9;
}

// True when the bottom-left corner, where both players draw their prompt,
// shows anything but black. A small rectangle keeps each look cheap.
bool prompt_corner_lit(Display *display)
{
    XImage *image =
        XGetImage(display, DefaultRootWindow(display), 0, 460, 240, 20, AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool lit = false;
    for (int y = 0; y < 20 && !lit; y++)
        for (int x = 0; x < 240 && !lit; x++)
            lit = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
    XDestroyImage(image);
    return lit;
}

struct Options {
    std::string cwd, log = "/dev/null";
    double window_from = -1, window_to = -1, stop_after = -1, timeout = 600;
    bool timeline = false;
    std::vector<char *> command;
};

bool parse(int argc, char **argv, Options *options)
{
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
        const std::string option = argv[i];
        if (option == "--cwd" && i + 1 < argc)
            options->cwd = argv[++i];
        else if (option == "--log" && i + 1 < argc)
            options->log = argv[++i];
        else if (option == "--cpu-window" && i + 2 < argc) {
            options->window_from = std::atof(argv[++i]);
            options->window_to = std::atof(argv[++i]);
        } else if (option == "--stop-after" && i + 1 < argc)
            options->stop_after = std::atof(argv[++i]);
        else if (option == "--timeout" && i + 1 < argc)
            options->timeout = std::atof(argv[++i]);
        else if (option == "--timeline")
            options->timeline = true;
        else
            return false;
    }
    for (i++; i < argc; i++)
        options->command.push_back(argv[i]);
    options->command.push_back(nullptr);
    return options->command.size() > 1;
}

// Waits until the process has ended or the deadline has passed; true when
// it has ended (it is not reaped).
bool wait_for_end(int pidfd, double deadline)
{
    for (;;) {
        const double left = deadline - now_seconds();
        if (left <= 0)
            return false;
        pollfd watch = {pidfd, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left * 1000) + 1);
        if (ready > 0)
            return true;
    }
}

// The environment of this process with NAME=VALUE in place of any NAME.
std::vector<std::string> environment_with(const std::string &name, const std::string &value)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry; entry++)
        if (std::strncmp(*entry, (name + "=").c_str(), name.size() + 1) != 0)
            env.push_back(*entry);
    env.push_back(name + "=" + value);
    return env;
}

// Prints the timeline that the program wrote to the file, as JSON pairs of
// whole microseconds from start, so that differences stay exact.
void print_timeline(FILE *timeline, double start)
{
    const long long start_us = std::llround(start * 1e6);
    std::rewind(timeline);
    long long shown, held;
    const char *separator = "";
    std::printf(", \"timeline\": [");
    while (std::fscanf(timeline, "%lld %lld", &shown, &held) == 2) {
        std::printf("%s[%lld, %lld]", separator, shown - start_us, held - start_us);
        separator = ", ";
    }
    std::printf("]");
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr, "usage: kestrum-bench-show [--cwd DIR] [--log FILE] [--cpu-window "
                             "FROM TO] [--stop-after S] [--timeout S] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "kestrum-bench-show: no display\n");
        return 2;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // The timeline goes to an unnamed file, descriptor 3 in the program.
    FILE *timeline = nullptr;
    std::vector<std::string> env_strings;
    std::vector<char *> env;
    if (options.timeline) {
        timeline = std::tmpfile();
        if (!timeline) {
            std::perror("kestrum-bench-show: timeline");
            return 2;
        }
        posix_spawn_file_actions_adddup2(&actions, fileno(timeline), 3);
        env_strings = environment_with("KESTRUM_TIMELINE_FD", "3");
        for (std::string &entry : env_strings)
            env.push_back(&entry[0]);
        env.push_back(nullptr);
    }
    const double start = now_seconds();
    pid_t pid;
    const int failed = posix_spawn(&pid, options.command[0], &actions, nullptr,
                                   options.command.data(), timeline ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        std::fprintf(stderr, "kestrum-bench-show: cannot run %s: %s\n", options.command[0],
                     std::strerror(failed));
        return 2;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const double deadline = start + options.timeout;

    double first_frame = -1;
    while (now_seconds() < deadline) {
        pollfd watch = {pidfd, POLLIN, 0};
        if (poll(&watch, 1, 0) > 0)
            break;
        if (prompt_corner_lit(display)) {
            first_frame = now_seconds() - start;
            break;
        }
        sleep_seconds(0.001);
    }
    XCloseDisplay(display);

    double window_wall = -1, window_cpu = -1;
    if (first_frame >= 0 && options.window_from >= 0) {
        sleep_until(start + first_frame + options.window_from);
        const double wall_from = now_seconds();
        const double cpu_from = process_cpu_seconds(pid);
        sleep_until(start + first_frame + options.window_to);
        const double wall_to = now_seconds();
        const double cpu_to = process_cpu_seconds(pid);
        if (cpu_from >= 0 && cpu_to >= 0) {
            window_wall = wall_to - wall_from;
            window_cpu = cpu_to - cpu_from;
        }
    }
    if (first_frame >= 0 && options.stop_after >= 0) {
        sleep_until(start + first_frame + options.stop_after);
        kill(pid, SIGTERM);
    }

    const bool ended = wait_for_end(pidfd, deadline);
    const double end = now_seconds() - start;
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
    }

    std::printf("{\"first_frame\": ");
    if (first_frame >= 0)
        std::printf("%.6f", first_frame);
    else
        std::printf("null");
    std::printf(", \"end\": %.6f, \"user\": %.6f, \"sys\": %.6f, \"maxrss_kb\": %ld", end,
                usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, usage.ru_maxrss);
    std::printf(", \"window_wall\": %.6f, \"window_cpu\": %.6f", window_wall, window_cpu);
    if (timeline)
        print_timeline(timeline, start);
    std::printf(", \"status\": %d, \"signal\": %d, \"timed_out\": %s}\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                WIFSIGNALED(status) ? WTERMSIG(status) : 0, ended ? "false" : "true");
    return 0;
}
