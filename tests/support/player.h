// Test helpers: commands, and the real player as a child process.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "files.h"

namespace kt
{

// Monotonic seconds: the clock of PlayerRun::started.
double now_seconds();

// Runs a command without a shell, in folder cwd when given; returns its exit
// status, or 128 + signal. output gets its standard output and error, or only
// its standard output when errors is given: errors then gets its standard
// error.
int run_command(const std::vector<std::string> &argv, std::string *output = nullptr,
                const std::string &cwd = "", std::string *errors = nullptr);

// A NULL-terminated argv or envp over the strings, which must outlive it.
std::vector<char *> c_strings(std::vector<std::string> &strings);

// The player built with the tests.
std::string player_path();

// A folder with a stand-in `xmessage` that appends its arguments, one line per
// call, to messages.log in the same folder and answers OK (101) at once.
struct StandInXmessage {
    StandInXmessage();
    TempDir dir;
    std::string log() const; // what was "shown", "" when nothing
};

// How the player is started. DISPLAY, PATH and the rest of the environment
// are this process's unless changed here. A call names what it changes:
//   kt::PlayerOptions().with_path_prefix(folder).with_display(false)
struct PlayerOptions {
    std::vector<std::string> args = {};    // its command-line arguments
    std::string path_prefix = {};          // a folder put at the head of PATH
    std::vector<std::string> env = {};     // "NAME=value", replacing an inherited NAME
    bool keep_display = true;              // false: DISPLAY unset
    std::vector<int> ignored_signals = {}; // started with these ignored
    std::string program = {};              // another program than the player

    PlayerOptions &with_args(std::vector<std::string> value)
    {
        args = std::move(value);
        return *this;
    }
    PlayerOptions &with_path_prefix(std::string folder)
    {
        path_prefix = std::move(folder);
        return *this;
    }
    PlayerOptions &with_env(std::vector<std::string> entries)
    {
        env = std::move(entries);
        return *this;
    }
    PlayerOptions &with_display(bool keep)
    {
        keep_display = keep;
        return *this;
    }
    PlayerOptions &with_ignored_signals(std::vector<int> numbers)
    {
        ignored_signals = std::move(numbers);
        return *this;
    }
    PlayerOptions &with_program(std::string path)
    {
        program = std::move(path);
        return *this;
    }
};

struct PlayerRun {
    pid_t pid = -1;
    double started = 0; // monotonic seconds
    std::string out_path, err_path;
};

// Starts the player (or options.program) in folder `cwd`. SIGHUP, SIGINT,
// SIGQUIT and SIGTERM start with their default action, whatever this process
// inherited, unless options.ignored_signals names them.
PlayerRun start_player(const std::string &cwd, const PlayerOptions &options = {});

struct PlayerEnd {
    bool timed_out = false; // killed by the time limit
    bool exited = false;
    int status = -1;       // exit status when exited
    int signal = 0;        // terminating signal otherwise
    double seconds = 0;    // from start_player to the end
    long peak_rss_kb = -1; // the process's peak resident memory
    std::string out, err;
};

// Waits for the player to end, killing it after timeout_seconds.
PlayerEnd wait_player(PlayerRun &run, double timeout_seconds);
// Starts the player and waits for it.
PlayerEnd run_player(const std::string &cwd, double timeout_seconds,
                     const PlayerOptions &options = {});

// Seconds since start_player for this run.
double seconds_since_start(const PlayerRun &run);

// The processes that `parent` started and that run still (from /proc).
std::vector<pid_t> child_processes(pid_t parent);

// True once the player has ended; it is left for wait_player to collect.
bool player_has_ended(const PlayerRun &run);

} // namespace kt
