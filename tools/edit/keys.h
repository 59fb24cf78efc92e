// The keys: every command the editor has, the keys that give it and what
// the help says of it, in one table, from which the help screen is made.
// (The manual, man/kestrum-edit.1, lists the same keys.)
#pragma once

#include <vector>

enum Command {
    NO_COMMAND,
    // moving
    MOVE_UP,
    MOVE_DOWN,
    MOVE_LEFT,
    MOVE_RIGHT,
    ROW_START,
    ROW_END,
    NEXT_ROW,
    NEXT_FRAME,
    PREVIOUS_FRAME,
    FIRST_FRAME,
    LAST_FRAME,
    GO_TO_FRAME,
    // editing
    CLEAR_BEFORE,
    CLEAR_HERE,
    TYPE_BYTE,
    // frames
    NEW_FRAME,
    DUPLICATE_FRAME,
    DELETE_FRAME,
    FRAME_EARLIER,
    FRAME_LATER,
    SET_HOLD,
    HOLD_UP,
    HOLD_DOWN,
    REVERSE_RANGE,
    PING_PONG_RANGE,
    APPLY_BLOCK,
    APPLY_BLOCK_TRANSPARENT,
    // blocks
    MARK,
    SELECT_UP,
    SELECT_DOWN,
    SELECT_LEFT,
    SELECT_RIGHT,
    CANCEL,
    COPY,
    CUT,
    PASTE,
    PASTE_TRANSPARENT,
    FILL,
    MOVE_BLOCK,
    FLIP_HORIZONTAL,
    FLIP_VERTICAL,
    // view, play, history, file
    ONION_SKIN,
    LIST_FINDINGS,
    REDRAW,
    PLAY,
    PLAY_LOOP,
    UNDO,
    REDO,
    SAVE,
    QUIT,
    HELP,
    SUSPEND,
};

// A key as read: a character (its code), a function key (KEY_FLAG | ncurses
// code), either with Alt (ALT_FLAG).
enum { KEY_FLAG = 0x200000, ALT_FLAG = 0x400000 };

inline int control_key(char letter)
{
    return letter & 0x1f;
}

inline int alt_key(int key)
{
    return key | ALT_FLAG;
}

struct KeyBinding {
    Command command;
    std::vector<int> keys;
    const char *keys_shown; // as the help writes them
    const char *help;
    const char *section; // the help's heading, on the first command of a section
};

const std::vector<KeyBinding> &key_table();

// The command a key gives, or NO_COMMAND.
Command command_of_key(int key);
