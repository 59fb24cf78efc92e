// Test helpers: a program in a real terminal under tmux: see terminal.h.
#include "terminal.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "player.h"

namespace kt
{

namespace
{

// A word made safe for the shell: in single quotes.
std::string shell_quoted(const std::string &word)
{
    // The word is wrapped in single quotes and each single quote inside it becomes '\'' (close the
    // quoting, an escaped quote, reopen), so it's turns into 'it'\''s' and the shell passes it as
    // one word with nothing expanded.
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::vector<std::string> Terminal::tmux(const std::vector<std::string> &arguments) const
{
    // Every tmux call goes through this terminal's own socket with -S, so it reaches the server
    // this object started, not a default one.
    std::vector<std::string> argv = {"tmux", "-S", socket};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

Terminal::Terminal(const std::vector<std::string> &argv, const std::string &cwd,
                   const std::vector<std::string> &env, int columns, int rows)
    : socket(dir.file("tmux.socket"))
{
    // The && runs the program only if the cd succeeded.
    std::string command = "cd " + shell_quoted(cwd) + " &&";
    for (const std::string &word : argv)
        command += " " + shell_quoted(word);
    // The status goes to status.new and is renamed only after stty has written settings, so once
    // wait_exit sees status it is complete and settings exists too. exec sleep keeps the pane, and
    // its last screen, alive after the program ends.
    command += "; echo $? > " + shell_quoted(dir.file("status.new")) + "; stty -a > " +
               shell_quoted(dir.file("settings")) + "; mv " + shell_quoted(dir.file("status.new")) +
               " " + shell_quoted(dir.file("status")) + "; exec sleep 600";
    // -d starts the session detached, so nothing waits on it.
    std::vector<std::string> start = {"new-session",           "-d", "-x",
                                      std::to_string(columns), "-y", std::to_string(rows)};
    for (const std::string &entry : env) {
        start.push_back("-e");
        start.push_back(entry);
    }
    start.push_back("sh");
    start.push_back("-c");
    start.push_back(command);
    // The whole command is a single argument to sh -c.
    run_command(tmux(start));
}

Terminal::~Terminal()
{
    // Killing the server ends the program and the sleep; after this body, dir's destructor removes
    // the socket and the status files.
    run_command(tmux({"kill-server"}));
}

std::string Terminal::screen() const
{
    std::string shown;
    // capture-pane -p prints the pane to standard output, which run_command collects.
    run_command(tmux({"capture-pane", "-p"}), &shown);
    return shown;
}

void Terminal::keys(const std::vector<std::string> &names) const
{
    std::vector<std::string> arguments = {"send-keys"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    run_command(tmux(arguments));
}

double Terminal::wait_for(const std::function<bool(const std::string &)> &shown,
                          double timeout_seconds) const
{
    // The screen is checked at least once, even with a zero timeout. The time returned is taken
    // just before the capture that matched.
    const double limit = now_seconds() + timeout_seconds;
    for (;;) {
        const double looked = now_seconds();
        if (shown(screen()))
            return looked;
        if (looked > limit)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

double Terminal::wait_for_text(const std::string &text, double timeout_seconds) const
{
    return wait_for(
        [&](const std::string &screen) { return screen.find(text) != std::string::npos; },
        timeout_seconds);
}

int Terminal::wait_exit(double timeout_seconds) const
{
    const double limit = now_seconds() + timeout_seconds;
    while (!file_exists(dir.file("status"))) {
        if (now_seconds() > limit)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // std::stoi reads the leading number and stops at echo's trailing newline.
    return std::stoi(read_file(dir.file("status")));
}

pid_t Terminal::program_pid() const
{
    std::string shell;
    run_command(tmux({"display-message", "-p", "#{pane_pid}"}), &shell);
    // pane_pid is the sh -c shell, and the program runs as its child. Once exec has replaced the
    // shell with sleep there is no child, and the result is -1.
    const std::vector<pid_t> children = child_processes(std::atoi(shell.c_str()));
    return children.empty() ? -1 : children.front();
}

std::string Terminal::settings() const
{
    // Empty until the shell has written the file, that is, until the program has ended.
    return file_exists(dir.file("settings")) ? read_file(dir.file("settings")) : "";
}

} // namespace kt
