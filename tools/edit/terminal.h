// The terminal: curses started and always given back (on exit, on a crash
// signal, around Ctrl-Z), keys read as they come, and the signals that end
// the editor turned into something the main loop sees.
#pragma once

// Starts curses on the terminal: raw keys, the mouse, colours. False when
// standard input or output is no terminal.
bool start_terminal();

// Gives the terminal back as it was. Safe to call more than once.
void end_terminal();

// Waits up to timeout_ms (-1: for ever) for a key, and reads it (see keys.h
// for its form). Returns false when none came: on the timeout, or when an
// ending signal arrived (ending_signal() says which).
bool read_key(int *key, int timeout_ms);

// SIGHUP, SIGTERM, SIGINT or SIGQUIT when one has arrived, else 0.
int ending_signal();

// Ends the process by that signal, as if it had never been caught.
[[noreturn]] void die_by_signal(int signal_number);

// Stops the editor as Ctrl-Z does in a shell, and takes the terminal again
// when it goes on.
void suspend_editor();

// The last mouse event read as a key (KEY_MOUSE).
struct MouseEvent {
    int x = 0, y = 0;
    bool pressed = false, released = false, moved = false, wheel_up = false, wheel_down = false;
};
MouseEvent last_mouse_event();
