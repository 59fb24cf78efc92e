// The key table: see keys.h. The keys follow nano where nano has the
// command (^S, ^Q, ^G, ^K, ^U, ^_, M-U, M-E, M-A, M-6), and durdraw's habit
// of Alt-keys for frames and blocks otherwise.
#include "keys.h"

#include <curses.h>

namespace
{

// Tags a curses key code with KEY_FLAG so that it cannot equal a plain byte key, which is how the
// table tells them apart.
int function_key(int code)
{
    return KEY_FLAG | code;
}

} // namespace

const std::vector<KeyBinding> &key_table()
{
    // Built once on the first call. Each binding holds its command, the keys that give it, the
    // label and text shown for it, and a heading that is non-null only on the first binding of
    // each group. Several keys may share one command, such as '\r', '\n' and Enter, or 127 and ^H
    // for Backspace, because terminals send either. Plain and shifted Alt letters usually name the
    // same command, but M-b and M-B are different commands here.
    static const std::vector<KeyBinding> table = {
        {MOVE_UP, {function_key(KEY_UP)}, "Up", "cursor up a row", "Moving"},
        {MOVE_DOWN, {function_key(KEY_DOWN)}, "Down", "cursor down a row", nullptr},
        {MOVE_LEFT, {function_key(KEY_LEFT)}, "Left", "cursor left a column", nullptr},
        {MOVE_RIGHT, {function_key(KEY_RIGHT)}, "Right", "cursor right a column", nullptr},
        {ROW_START, {function_key(KEY_HOME), control_key('A')}, "Home ^A",
         "to the row's first column", nullptr},
        {ROW_END, {function_key(KEY_END), control_key('E')}, "End ^E",
         "just after the row's last character", nullptr},
        {NEXT_ROW, {'\r', '\n', function_key(KEY_ENTER)}, "Enter",
         "to the start of the next row", nullptr},
        {NEXT_FRAME, {function_key(KEY_NPAGE)}, "PgDn",
         "next frame (the cursor keeps its cell)", nullptr},
        {PREVIOUS_FRAME, {function_key(KEY_PPAGE)}, "PgUp", "previous frame", nullptr},
        {FIRST_FRAME, {alt_key('\\'), function_key(KEY_SHOME)}, "M-\\", "first frame", nullptr},
        {LAST_FRAME, {alt_key('/'), function_key(KEY_SEND)}, "M-/", "last frame", nullptr},
        {GO_TO_FRAME, {control_key('_'), alt_key('g'), alt_key('G')}, "^_ M-G",
         "go to frame N", nullptr},
        {CLEAR_BEFORE, {function_key(KEY_BACKSPACE), 127, control_key('H')}, "Backspace",
         "clear the cell before the cursor and go there", "Drawing"},
        {CLEAR_HERE, {function_key(KEY_DC), control_key('D')}, "Del ^D",
         "clear the cell under the cursor", nullptr},
        {TYPE_BYTE, {control_key('V')}, "^V",
         "write a byte by its number (0-255): Latin-1, control bytes", nullptr},
        {NEW_FRAME, {alt_key('n'), alt_key('N')}, "M-N",
         "new empty frame after this one (same hold)", "Frames"},
        {DUPLICATE_FRAME, {alt_key('d'), alt_key('D')}, "M-D",
         "copy of this frame after it", nullptr},
        {DELETE_FRAME, {alt_key('k'), alt_key('K')}, "M-K", "delete this frame", nullptr},
        {FRAME_EARLIER, {alt_key(','), alt_key('<')}, "M-, M-<", "move this frame earlier",
         nullptr},
        {FRAME_LATER, {alt_key('.'), alt_key('>')}, "M-. M->", "move this frame later",
         nullptr},
        {SET_HOLD, {control_key('T')}, "^T",
         "type this frame's hold (0-99 fifteenths of a second)", nullptr},
        {HOLD_UP, {alt_key('='), alt_key('+')}, "M-= M-+", "hold one fifteenth longer",
         nullptr},
        {HOLD_DOWN, {alt_key('-'), alt_key('_')}, "M--", "hold one fifteenth shorter", nullptr},
        {REVERSE_RANGE, {alt_key('r'), alt_key('R')}, "M-R", "reverse a range of frames",
         nullptr},
        {PING_PONG_RANGE, {alt_key('p'), alt_key('P')}, "M-P",
         "ping-pong a range: add it backwards after it", nullptr},
        {APPLY_BLOCK, {alt_key('b')}, "M-B",
         "paste the block at the cursor on every frame of a range", nullptr},
        {APPLY_BLOCK_TRANSPARENT, {alt_key('B')}, "M-Shift-B",
         "the same, the block's spaces transparent", nullptr},
        {MARK, {control_key('^'), alt_key('a'), alt_key('A')}, "^^ M-A",
         "start or stop selecting a block at the cursor", "Blocks"},
        {SELECT_UP, {function_key(KEY_SR)}, "Shift-Up", "select upwards", nullptr},
        {SELECT_DOWN, {function_key(KEY_SF)}, "Shift-Down", "select downwards", nullptr},
        {SELECT_LEFT, {function_key(KEY_SLEFT)}, "Shift-Left", "select to the left", nullptr},
        {SELECT_RIGHT, {function_key(KEY_SRIGHT)}, "Shift-Right", "select to the right",
         nullptr},
        {CANCEL, {27}, "Esc", "drop the selection; give up a move", nullptr},
        {COPY, {alt_key('6'), alt_key('c'), alt_key('C')}, "M-6 M-C",
         "copy the block (no selection: the row)", nullptr},
        {CUT, {control_key('K')}, "^K", "cut the block (no selection: the row)", nullptr},
        {PASTE, {control_key('U')}, "^U", "paste the block at the cursor", nullptr},
        {PASTE_TRANSPARENT, {alt_key('t'), alt_key('T')}, "M-T",
         "paste it with its spaces transparent", nullptr},
        {FILL, {alt_key('f'), alt_key('F')}, "M-F",
         "fill the block (no selection: the frame) with a character", nullptr},
        {MOVE_BLOCK, {alt_key('m'), alt_key('M')}, "M-M",
         "move the block (no selection: the frame) with the arrows; Enter puts it down",
         nullptr},
        {FLIP_HORIZONTAL, {alt_key('h'), alt_key('H')}, "M-H",
         "flip the block (no selection: the frame) left to right", nullptr},
        {FLIP_VERTICAL, {alt_key('v'), alt_key('V')}, "M-V",
         "flip the block (no selection: the frame) top to bottom", nullptr},
        {ONION_SKIN, {alt_key('o'), alt_key('O')}, "M-O",
         "onion skin: previous frame, previous and next, off", "View and play"},
        {LIST_FINDINGS, {function_key(KEY_F(2)), control_key('W')}, "F2 ^W",
         "list the show's findings and jump to one", nullptr},
        {REDRAW, {control_key('L')}, "^L", "draw the screen again", nullptr},
        {PLAY, {control_key('P'), function_key(KEY_F(5))}, "^P F5",
         "play from this frame at the real holds (any key stops)", nullptr},
        {PLAY_LOOP, {alt_key('l'), alt_key('L')}, "M-L", "play a range of frames in a loop",
         nullptr},
        {UNDO, {alt_key('u'), alt_key('U')}, "M-U", "undo the last change", "History and file"},
        {REDO, {alt_key('e'), alt_key('E')}, "M-E", "redo what was undone", nullptr},
        {SAVE, {control_key('S'), control_key('O')}, "^S ^O", "save", nullptr},
        {QUIT, {control_key('Q'), control_key('X')}, "^Q ^X",
         "quit (asks first when there are unsaved changes)", nullptr},
        {HELP, {function_key(KEY_F(1)), control_key('G')}, "F1 ^G", "this help", nullptr},
        {SUSPEND, {control_key('Z')}, "^Z", "suspend the editor (fg brings it back)", nullptr},
    };
    // Returns the one static table, so every caller sees the same bindings in the same order.
    return table;
}

Command command_of_key(int key)
{
    // Scans the bindings in table order and stops at the first match, so a key listed under two
    // commands would give the earlier one.
    for (const KeyBinding &binding : key_table())
        for (int bound : binding.keys)
            if (bound == key)
                return binding.command;
    // Unbound keys get NO_COMMAND. handle_key then types them when they are plain characters, or
    // shows its message.
    return NO_COMMAND;
}
