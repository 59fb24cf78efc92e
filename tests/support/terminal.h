// Test helpers: a program in a real terminal, a tmux server of the test's own
// (its socket in a private folder), driven with send-keys and read back with
// capture-pane.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "files.h"

namespace kt
{

struct Terminal {
    // Starts `argv` in a new terminal of columns x rows, in folder cwd, with
    // the environment entries ("NAME=value") added. When the program ends,
    // its exit status (or 128 + signal) is written to status_file() and the
    // terminal's settings (stty -a) to settings_file(), and the pane stays.
    Terminal(const std::vector<std::string> &argv, const std::string &cwd,
             const std::vector<std::string> &env = {}, int columns = 100, int rows = 40);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // What the terminal shows now, one line a row.
    std::string screen() const;
    // Sends keys as tmux names them ("Space", "Right", "C-c", "x").
    void keys(const std::vector<std::string> &names) const;
    // Waits until the screen satisfies `shown`, looking every 20 ms; returns
    // the monotonic seconds (now_seconds) when it first did, or -1 after
    // timeout_seconds.
    double wait_for(const std::function<bool(const std::string &)> &shown,
                    double timeout_seconds) const;
    // The same for a piece of text on the screen.
    double wait_for_text(const std::string &text, double timeout_seconds) const;
    // Waits until the program has ended; its exit status, or -1 after
    // timeout_seconds.
    int wait_exit(double timeout_seconds) const;
    // The terminal's settings after the program ended, as stty -a says them.
    std::string settings() const;
    // The program's process id while it runs, or -1.
    pid_t program_pid() const;

    TempDir dir; // the socket and the files the shell leaves
  private:
    std::string socket;
    std::vector<std::string> tmux(const std::vector<std::string> &arguments) const;
};

} // namespace kt
