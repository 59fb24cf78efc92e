// kestrum-pack --watch: the show built at once and again on every save of an
// input, for authors who keep their own editor. The inputs' folders are
// watched with inotify, so that a save by rename (a new file moved over the
// old name, as vim and Emacs do) is seen as well as a save in place.
//
// Each build runs in a child process of its own, as kestrum-pack FRAMES
// [TUNE] -o OUT (and --html PAGE) would: what it writes is made in its work
// folder and moved into place whole, so a build with errors leaves the last
// good archive and page as they were, and a termination signal in the middle
// of one leaves nothing behind. This process only watches, starts the builds
// and sums each one up in a line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "output_file.h"
#include "pack_modes.h"
#include "tool_report.h"

namespace
{

// A save often takes several steps (a rename, a write, a change of mode):
// the build waits until the inputs have been quiet this long.
const int QUIET_MS = 150;

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

std::string base_name(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clock_time()
{
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
    return text;
}

// The inputs' folders under watch, and the names in each that matter.
struct Watch {
    int fd = -1;
    std::map<int, std::set<std::string>> names; // watch descriptor -> input names
    bool add(const std::string &input)
    {
        const int wd = inotify_add_watch(fd, folder_of(input).c_str(),
                                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB |
                                             IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
        if (wd < 0) {
            warn("cannot watch %s", folder_of(input).c_str());
            return false;
        }
        names[wd].insert(base_name(input));
        return true;
    }
    // Reads the events waiting; true when one of them is about an input.
    bool inputs_touched()
    {
        alignas(inotify_event) char buffer[16384];
        bool touched = false;
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + got;) {
                const inotify_event *event = reinterpret_cast<inotify_event *>(at);
                // Events lost to a full queue may have been saves too.
                if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && names.count(event->wd) &&
                                                      names[event->wd].count(event->name)))
                    touched = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return touched;
    }
};

// A child's output, read as it comes.
struct ChildOutput {
    int fd = -1;
    std::string bytes;
};

// Runs `build` in a child with standard output and error into pipes, their
// bytes collected; returns the child's wait status. Meanwhile the ending
// signals stay held back here; the child takes them as kestrum-pack always
// does (its work folder goes, then it ends).
int run_build(int (*build)(const Options &), const Options &options, const sigset_t &before,
              std::string *out, std::string *err)
{
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        warn("cannot start a build");
        return -1;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        const int status = build(options);
        std::fflush(nullptr);
        _exit(status);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        warn("cannot start a build");
        close(out_pipe[0]);
        close(err_pipe[0]);
        return -1;
    }
    ChildOutput outputs[2] = {{out_pipe[0], {}}, {err_pipe[0], {}}};
    for (int open = 2; open > 0;) {
        struct pollfd fds[2] = {{outputs[0].fd, POLLIN, 0}, {outputs[1].fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (outputs[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(outputs[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                outputs[i].bytes.append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                close(outputs[i].fd);
                outputs[i].fd = -1;
                open--;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *out = outputs[0].bytes;
    *err = outputs[1].bytes;
    return status;
}

// The value after "NAME: " on a line of a build's summary, or "".
std::string summary_value(const std::string &summary, const std::string &name)
{
    const std::string key = name + ": ";
    size_t at = std::string::npos;
    if (summary.compare(0, key.size(), key) == 0)
        at = 0;
    else if ((at = summary.find("\n" + key)) != std::string::npos)
        at++;
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return summary.substr(start, summary.find('\n', start) - start);
}

std::string first_word(const std::string &text)
{
    return text.substr(0, text.find(' '));
}

// Prints the lines of `err` not printed already (the page's build repeats the
// archive's findings).
void print_new_lines(const std::string &err, std::set<std::string> *printed)
{
    for (size_t start = 0; start < err.size();) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        if (printed->insert(line).second)
            std::fputs(line.c_str(), stderr);
        start = end;
    }
}

// What a build with errors did to an output: nothing.
std::string kept_or_not(const std::string &output)
{
    struct stat status;
    return stat(output.c_str(), &status) == 0 ? " kept as it was" : " not written";
}

bool succeeded(int status)
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == EXIT_DONE;
}

// One build of everything the options ask for; prints the findings once and
// its one line.
void build_once(const Options &options, const sigset_t &before)
{
    Options archive = options;
    archive.mode = PACK;
    archive.html.clear();
    archive.soundfont.clear();
    std::string out, err;
    const int status = run_build(build_or_check, archive, before, &out, &err);
    std::set<std::string> printed;
    print_new_lines(err, &printed);
    const bool written = succeeded(status);
    std::string line = clock_time() + " ";
    if (status >= 0 && WIFSIGNALED(status))
        return; // ended by a signal, as this process is about to be
    const std::string frames = summary_value(out, "frames");
    const std::string warnings = summary_value(out, "warnings");
    if (written) {
        line += options.output + " written: " + frames + " frames, " +
                first_word(summary_value(out, "show time")) + " s, " +
                (warnings.empty() ? "0" : warnings) + " warnings";
    } else {
        line += "errors: " + options.output + kept_or_not(options.output);
    }
    if (!options.html.empty()) {
        Options page = options;
        page.mode = HTML;
        const int page_status = run_build(write_web_page, page, before, &out, &err);
        print_new_lines(err, &printed);
        if (page_status >= 0 && WIFSIGNALED(page_status))
            return;
        line += succeeded(page_status) ? "; " + options.html + " written"
                                       : "; errors: " + options.html + kept_or_not(options.html);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Waits for input on the watch or a signal, up to `milliseconds` (-1: for as
// long as it takes). Returns the ending signal taken, or 0.
int wait_for(Watch *watch, int signals, int milliseconds, bool *touched)
{
    struct pollfd fds[2] = {{watch->fd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, milliseconds) < 0)
        return 0;
    if (fds[1].revents & POLLIN) {
        signalfd_siginfo info;
        if (read(signals, &info, sizeof info) == sizeof info)
            return static_cast<int>(info.ssi_signo);
    }
    if ((fds[0].revents & POLLIN) && watch->inputs_touched())
        *touched = true;
    return 0;
}

} // namespace

int watch_inputs(const Options &options)
{
    // The ending signals are taken here through a descriptor, in their turn.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int number : ending_signals)
        sigaddset(&ending, number);
    sigprocmask(SIG_BLOCK, &ending, &before);
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    Watch watch;
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (signals < 0 || watch.fd < 0) {
        warn("cannot watch the inputs");
        return EXIT_STOPPED;
    }
    for (const std::string &input : options.inputs)
        if (!watch.add(input))
            return EXIT_STOPPED;

    std::printf("watching %s (Ctrl-C ends it)\n",
                options.inputs.size() > 1
                    ? (options.inputs[0] + " and " + options.inputs[1]).c_str()
                    : options.inputs[0].c_str());
    int signal_number = 0;
    for (bool due = true; !signal_number;) {
        if (due) {
            build_once(options, before);
            due = false;
        }
        bool touched = false;
        signal_number = wait_for(&watch, signals, -1, &touched);
        // Then quiet for a moment, before the build.
        while (touched && !signal_number) {
            touched = false;
            signal_number = wait_for(&watch, signals, QUIET_MS, &touched);
            due = true;
        }
    }
    std::printf("%s stopped watching\n", clock_time().c_str());
    std::fflush(stdout);
    // Ended as the signal ends every kestrum-pack.
    signal(signal_number, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    raise(signal_number);
    return EXIT_STOPPED;
}
