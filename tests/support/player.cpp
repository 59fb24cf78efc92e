// Test helpers: commands and the player process.
#include "player.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

// The process's own environment, passed to run_command's child and filtered by start_player.
extern char **environ;

namespace kt
{

double now_seconds()
{
    using namespace std::chrono;
    // steady_clock's epoch is arbitrary, so only differences between two calls mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int run_command(const std::vector<std::string> &argv, std::string *output, const std::string &cwd,
                std::string *errors)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // Output is collected in a file, read only after the child ends, and then removed.
    char capture[] = "/tmp/kestrum-output.XXXXXX";
    int capture_fd = mkstemp(capture);
    char error_capture[] = "/tmp/kestrum-errors.XXXXXX";
    // Without errors, standard error shares the output file, so both streams end up in output.
    int error_fd = errors ? mkstemp(error_capture) : capture_fd;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, capture_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(capture_fd);
    // Without errors, error_fd is capture_fd, which is already closed.
    if (errors)
        close(error_fd);
    int status = 0;
    // A wait interrupted by a signal is retried so the status is not lost.
    if (!failed)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (output)
        *output = read_file(capture);
    unlink(capture);
    if (errors) {
        *errors = read_file(error_capture);
        unlink(error_capture);
    }
    if (failed)
        return 127;
    // 127 when the command could not be started; a child killed by SIGKILL (9) gives 128 + 9 =
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    // Each pointer aims at a string's own buffer, so changing a string's length can move it; the
    // final null ends the array as execve needs.
    for (std::string &s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

std::string player_path()
{
    return KESTRUM_PLAYER;
}

StandInXmessage::StandInXmessage()
{
    const std::string script = dir.file("xmessage");
    // The script writes its log beside itself, found through dirname "$0", so each instance keeps
    // its own messages.log.
    write_file(script, "#!/bin/sh\n"
                       "# Stands in for the message pop-up: records its arguments and,\n"
                       "# like the real one on a display without every font, complains.\n"
                       "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/messages.log\"\n"
                       "echo 'Warning: Missing charsets in String to FontSet conversion' >&2\n"
                       "exit 101\n");
    // write_file makes an ordinary file; the execute bits let it be run from PATH.
    chmod(script.c_str(), 0755);
}

std::string StandInXmessage::log() const
{
    return read_file(dir.file("messages.log"));
}

PlayerRun start_player(const std::string &cwd, const PlayerOptions &options)
{
    // An extra entry replaces the inherited one of the same name: the first
    // of two entries is the one a program sees.
    const std::vector<std::string> &extra_env = options.env;
    auto overridden = [&extra_env](const std::string &entry) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            return false;
        // The name keeps its '=', so an extra HOME=/x replaces HOME=/root but not HOMEDIR=/y.
        const std::string name = entry.substr(0, equals + 1);
        for (const std::string &extra : extra_env)
            if (extra.rfind(name, 0) == 0)
                return true;
        return false;
    };
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        if (overridden(entry))
            continue;
        if (entry.rfind("PATH=", 0) == 0 && !options.path_prefix.empty())
            entry = "PATH=" + options.path_prefix + ":" + entry.substr(5);
        // A DISPLAY given in options.env is still appended below, even when keep_display is false.
        if (entry.rfind("DISPLAY=", 0) == 0 && !options.keep_display)
            continue;
        env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());

    PlayerRun run;
    char out_path[] = "/tmp/kestrum-out.XXXXXX";
    char err_path[] = "/tmp/kestrum-err.XXXXXX";
    int out_fd = mkstemp(out_path);
    int err_fd = mkstemp(err_path);
    run.out_path = out_path;
    run.err_path = err_path;

    std::vector<std::string> argv = {options.program.empty() ? player_path() : options.program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // Both arrays are built before fork, so the child allocates nothing and makes only system
    // calls before execve.
    std::vector<char *> cargv = c_strings(argv), cenv = c_strings(env);

    // The clock starts just before fork, so seconds_since_start includes the child's start-up.
    run.started = now_seconds();
    run.pid = fork();
    if (run.pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // 126 for an unusable folder and 127 for a failed exec tell these apart from the player's
        // own status.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            signal(number, SIG_DFL);
        // Applied after the defaults, so a signal named here is ignored.
        for (int number : options.ignored_signals)
            signal(number, SIG_IGN);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    // The child holds its own copies; the files stay until wait_player reads and removes them.
    close(out_fd);
    close(err_fd);
    return run;
}

double seconds_since_start(const PlayerRun &run)
{
    return now_seconds() - run.started;
}

std::vector<pid_t> child_processes(pid_t parent)
{
    // Only the main thread's children are listed; an unknown or reaped process has no such file
    // and gives an empty list.
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    std::vector<pid_t> pids;
    if (!file_exists(children))
        return pids;
    std::istringstream list(read_file(children));
    for (pid_t pid; list >> pid;)
        pids.push_back(pid);
    return pids;
}

bool player_has_ended(const PlayerRun &run)
{
    siginfo_t info = {};
    // WNOWAIT leaves the child unreaped so wait_player still gets its status and usage. While it
    // runs, WNOHANG leaves si_pid at the zeroed 0. An error such as no such child also counts as
    // ended.
    if (waitid(P_PID, run.pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    return info.si_pid == run.pid;
}

PlayerEnd wait_player(PlayerRun &run, double timeout_seconds)
{
    PlayerEnd end;
    int status = 0;
    rusage usage = {};
    for (;;) {
        // wait4 brings the child's resource usage with its status.
        pid_t done = wait4(run.pid, &status, WNOHANG, &usage);
        if (done == run.pid)
            break;
        // The kill is sent once; the loop goes on until the killed child is reaped, so status then
        // shows SIGKILL.
        if (seconds_since_start(run) > timeout_seconds && !end.timed_out) {
            end.timed_out = true;
            kill(run.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    end.seconds = seconds_since_start(run);
    end.exited = WIFEXITED(status);
    // A signalled end gives status -1 and the signal number; an exit gives signal 0.
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.peak_rss_kb = usage.ru_maxrss;
    end.out = read_file(run.out_path);
    end.err = read_file(run.err_path);
    // The files are removed here, so a run's output can be read only once.
    unlink(run.out_path.c_str());
    unlink(run.err_path.c_str());
    return end;
}

PlayerEnd run_player(const std::string &cwd, double timeout_seconds, const PlayerOptions &options)
{
    PlayerRun run = start_player(cwd, options);
    return wait_player(run, timeout_seconds);
}

} // namespace kt
