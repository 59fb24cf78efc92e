// kestrum-edit FRAMES [TUNE.mid]: draws a show's frames in the terminal.
//
// The story: read the frame text (refusing what is no frame text), read the
// tune, take the terminal, then draw and take keys until the author quits.
// The show changes only through the history (undo.h), so every change can
// be undone; a signal that ends the editor leaves unsaved work in
// FRAMES.save, never in FRAMES.
#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blocks.h"
#include "build_settings.h"
#include "editor.h"
#include "frame_cells.h"
#include "frame_ops.h"
#include "input_survey.h"
#include "keys.h"
#include "playback.h"
#include "screen.h"
#include "show_file.h"
#include "terminal.h"
#include "tool_report.h"
#include "tune_check.h"

namespace
{

// Printed by -h ahead of help_text, and handed to option_error and usage_error so that every
// command-line mistake ends with the same usage line.
const char usage[] = "usage: kestrum-edit FRAMES [TUNE.mid]\n";

const char help_text[] =
    "Draws the frames of a show in the terminal: FRAMES is the frame text (a new\n"
    "show of one empty frame when it does not exist), TUNE.mid the tune that\n"
    "plays with it. Inside, F1 lists every key. See kestrum-edit(1).\n"
    "\n"
    "  -h, --help  this help\n"
    "  --version   the version\n";

// The most a tune can be: what the player reads.
const size_t MOST_TUNE_BYTES = 16 * 1024 * 1024;

// ---- the tune ---------------------------------------------------------------

bool read_tune_file(const std::string &path, Tune *tune)
{
    // Returns false only when the file cannot be read or tune_mix_up refuses it, and main then
    // stops. A tune that is too large, or that check_tune rejects, still returns true with
    // tune->refused set and tune->midi left empty, so the editor runs and plays in silence.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        warn("cannot read %s", path.c_str());
        return false;
    }
    std::string bytes;
    char buffer[65536];
    size_t got;
    // The size test comes before each read, so reading stops as soon as more than MOST_TUNE_BYTES
    // are held. With the 16777216-byte limit, 256 full reads hold exactly the limit and are still
    // allowed. The 257th brings 16842752 bytes and ends the loop, which is enough to know the tune
    // is too large without reading the rest.
    while (bytes.size() <= MOST_TUNE_BYTES && (got = std::fread(buffer, 1, sizeof buffer, file)))
        bytes.append(buffer, got);
    // A short read at end of file leaves the error flag clear, so only a real read error fails
    // here. The flag is taken before fclose, because the stream cannot be asked once it is closed.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        warn("cannot read %s", path.c_str());
        return false;
    }
    // A non-empty answer from tune_mix_up refuses the file outright and stops the program. The two
    // cases below only silence the tune.
    const std::string mix_up = tune_mix_up(bytes);
    if (!mix_up.empty()) {
        report_mix_up(path, mix_up);
        return false;
    }
    TuneInfo info;
    // The size test runs first so that check_tune never sees a cut-off tune. When check_tune gives
    // no problem text, a general reason is used in its place.
    if (bytes.size() > MOST_TUNE_BYTES)
        tune->refused = "the tune is larger than the player reads: playing in silence";
    else if (!check_tune(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                         &info))
        tune->refused = std::string("the player refuses the tune (") +
                        (info.problem ? info.problem : "not a playable MIDI file") +
                        "): playing in silence";
    else
        tune->midi = bytes;
    return true;
}

// ---- drawing in cells ---------------------------------------------------------

void write_cell(Editor *editor, int row, int column, unsigned char byte, const Place &after)
{
    // Works on a copy of the current frame, and frame_line counts lines from 1, hence row + 1.
    // When the new line equals the old one and the frame already reaches that line, only the
    // cursor moves and nothing goes into the history. A row past the frame's last line is still
    // written, even when its text comes out equal.
    Frame frame = current_frame(*editor);
    std::string line = frame_line(frame, row + 1);
    set_row_cell(&line, column, byte);
    if (line == frame_line(frame, row + 1) && frame_line_count(frame) > row + 1) {
        editor->cursor = after; // nothing changes
        return;
    }
    set_frame_line(&frame, row + 1, line, editor->show.style);
    edit_current_frame(editor, std::move(frame), after, "typing", true);
}

void type_byte(Editor *editor, unsigned char byte)
{
    // The cursor steps one column right but stops on the last column. Typing at the right edge
    // keeps writing the same cell.
    Place after = editor->cursor;
    after.column = std::min(CANVAS_COLUMNS - 1, after.column + 1);
    write_cell(editor, editor->cursor.row, editor->cursor.column, byte, after);
}

void type_character(Editor *editor, int character)
{
    // Keys above 255 pass is_typed_character, so they are refused here with a beep instead of
    // being cut down to one byte.
    if (character > 255) {
        editor->message = "That character has no Latin-1 form: the player shows each byte as one "
                          "Latin-1 character";
        beep();
        return;
    }
    type_byte(editor, static_cast<unsigned char>(character));
}

void clear_before(Editor *editor)
{
    // At column 0 nothing happens; Backspace does not wrap to the row above. Otherwise the cell
    // left of the cursor is cleared and the cursor moves onto it.
    if (editor->cursor.column == 0)
        return;
    Place after = editor->cursor;
    after.column--;
    write_cell(editor, after.row, after.column, ' ', after);
}

// ---- moving -----------------------------------------------------------------------

void move_cursor(Editor *editor, int rows, int columns)
{
    // Each axis is clamped on its own into the canvas, so a step at an edge stops there and does
    // not wrap.
    Place &cursor = editor->cursor;
    cursor.row = std::max(0, std::min(CANVAS_ROWS - 1, cursor.row + rows));
    cursor.column = std::max(0, std::min(CANVAS_COLUMNS - 1, cursor.column + columns));
}

void select_towards(Editor *editor, int rows, int columns)
{
    // The first selecting move anchors the mark where the cursor stood before it moved. When a
    // selection is already on, its anchor stays.
    if (!editor->marking) {
        editor->marking = true;
        editor->mark_row = editor->cursor.row;
        editor->mark_column = editor->cursor.column;
    }
    move_cursor(editor, rows, columns);
}

void change_frame_by(Editor *editor, long step)
{
    // Long and not size_t, so that a negative step cannot wrap. The target is clamped to the first
    // and last frame; from index 1 a step of -3 gives -2, which becomes 0.
    const long last = static_cast<long>(editor->show.frames.size()) - 1;
    const long to = std::max(0L, std::min(last, static_cast<long>(editor->cursor.frame) + step));
    go_to_frame(editor, static_cast<size_t>(to));
}

// The mouse: a click puts the cursor on its cell, a drag selects.
void follow_mouse(Editor *editor)
{
    // These statics keep the drag between mouse events and are shared by every call.
    static bool dragging = false;
    static int anchor_row = 0, anchor_column = 0;
    const MouseEvent event = last_mouse_event();
    // The wheel turns frames one at a time and does not touch the cursor's cell.
    if (event.wheel_up || event.wheel_down) {
        change_frame_by(editor, event.wheel_up ? -1 : 1);
        return;
    }
    const CanvasPlace place = canvas_place();
    // The canvas's first row is at screen row top + 1, as the on_canvas test shows, hence the - 1.
    // The clamp makes a drag that leaves the canvas hold the nearest edge cell.
    const int row = std::max(0, std::min(CANVAS_ROWS - 1, event.y - place.top - 1));
    const int column = std::max(0, std::min(CANVAS_COLUMNS - 1, event.x - place.left - 1));
    const bool on_canvas = event.y > place.top && event.y <= place.top + CANVAS_ROWS &&
                           event.x > place.left && event.x <= place.left + CANVAS_COLUMNS;
    // A move with the button down may say "pressed" too: it is a drag.
    if (event.pressed && on_canvas && !(dragging && event.moved)) {
        dragging = true;
        anchor_row = row;
        anchor_column = column;
        // A fresh click drops any selection and puts the cursor on the clicked cell.
        editor->marking = false;
        editor->cursor.row = row;
        editor->cursor.column = column;
    } else if (dragging && (event.moved || event.released)) {
        editor->cursor.row = row;
        editor->cursor.column = column;
        // A selection exists only when the cursor has left the anchor cell. A click released on
        // the same cell leaves none.
        editor->marking = row != anchor_row || column != anchor_column;
        editor->mark_row = anchor_row;
        editor->mark_column = anchor_column;
        // Moves and releases with no earlier press on the canvas fall through and do nothing.
        if (event.released)
            dragging = false;
    }
}

// ---- asking -----------------------------------------------------------------------

bool ask_range(Editor *editor, const char *question, FrameRange *range)
{
    // The answer offered is the last range that parsed, or else the cursor's frame to the last
    // frame, counted from 1. With the cursor on index 3 of 10 frames, it is "4-10".
    std::string text = editor->last_range.empty() ? std::to_string(editor->cursor.frame + 1) + "-" +
                                                        std::to_string(editor->show.frames.size())
                                                  : editor->last_range;
    if (!ask_line(editor, std::string(question) + " (FIRST-LAST): ", &text))
        return false;
    std::string problem;
    if (!parse_frame_range(text, editor->show.frames.size(), range, &problem)) {
        editor->message = problem;
        return false;
    }
    // Kept only after it parses, so a bad answer is never offered again. A kept range may no
    // longer fit once frames are deleted, and parse_frame_range then reports that.
    editor->last_range = text;
    return true;
}

bool ask_number(Editor *editor, const std::string &question, long most, long *number)
{
    // An empty answer or a cancelled prompt returns false with no message.
    std::string text;
    if (!ask_line(editor, question, &text) || text.empty())
        return false;
    char *end;
    // The *end test refuses trailing text such as "12x". A value too large for strtol is clamped
    // to LONG_MAX and so fails the value > most test.
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end || value < 0 || value > most) {
        editor->message = "Not a number from 0 to " + std::to_string(most) + ": " + text;
        return false;
    }
    *number = value;
    return true;
}

// ---- the file ---------------------------------------------------------------------

bool save(Editor *editor)
{
    // mark_saved runs only after a successful save. After a failure, has_unsaved_changes stays
    // true and quitting still asks.
    std::string problem;
    if (!save_show(editor->path, editor->show, &problem)) {
        editor->message = "Not saved: " + problem;
        beep();
        return false;
    }
    mark_saved(&editor->history);
    editor->message =
        "Saved " + std::to_string(editor->show.frames.size()) + " frames to " + editor->path;
    return true;
}

void quit(Editor *editor)
{
    // Any answer other than y or n, such as Esc, keeps the editor running. So does a y whose save
    // fails, which keeps the work.
    if (!has_unsaved_changes(editor->history)) {
        editor->quitting = true;
        return;
    }
    const char answer =
        ask_letter(editor, "Save the changes before quitting? (y)es, (n)o, Esc goes back ", "yn");
    if (answer == 'n' || (answer == 'y' && save(editor)))
        editor->quitting = true;
}

// A signal that ends the editor: unsaved work goes to FRAMES.save.
[[noreturn]] void end_by_signal(Editor *editor, int signal_number)
{
    // The copy is written before end_terminal and the messages after it, so they appear on the
    // normal screen. die_by_signal never returns.
    std::string copy;
    const bool unsaved = has_unsaved_changes(editor->history);
    if (unsaved)
        copy = save_emergency_copy(editor->path, editor->show);
    end_terminal();
    if (unsaved && !copy.empty())
        warnx("%s: unsaved changes written to %s", strsignal(signal_number), copy.c_str());
    else if (unsaved)
        warnx("%s: the unsaved changes could not be written", strsignal(signal_number));
    die_by_signal(signal_number);
}

// ---- the commands -----------------------------------------------------------------

bool is_typed_character(int key)
{
    // Refuses keys with KEY_FLAG or ALT_FLAG, control bytes below 32, and 127, which is bound to
    // Backspace. Values above 255 pass and are refused by type_character.
    return !(key & (KEY_FLAG | ALT_FLAG)) && key >= 32 && key != 127;
}

void run_command(Editor *editor, Command command, const Tune &tune)
{
    // Declared before the switch because case labels may not jump past initialised declarations.
    FrameRange range;
    long number;
    switch (command) {
    case MOVE_UP:
        move_cursor(editor, -1, 0);
        break;
    case MOVE_DOWN:
        move_cursor(editor, 1, 0);
        break;
    case MOVE_LEFT:
        move_cursor(editor, 0, -1);
        break;
    case MOVE_RIGHT:
        move_cursor(editor, 0, 1);
        break;
    case ROW_START:
        editor->cursor.column = 0;
        break;
    case ROW_END: {
        const int reach = row_reach(frame_line(current_frame(*editor), editor->cursor.row + 1));
        // Clamped so that a row filled to the edge leaves the cursor on the last column.
        editor->cursor.column = std::min(CANVAS_COLUMNS - 1, reach);
        break;
    }
    case NEXT_ROW:
        editor->cursor.column = 0;
        // On the last row the column still goes to 0 and the row stays.
        move_cursor(editor, 1, 0);
        break;
    case NEXT_FRAME:
        change_frame_by(editor, 1);
        break;
    case PREVIOUS_FRAME:
        change_frame_by(editor, -1);
        break;
    case FIRST_FRAME:
        go_to_frame(editor, 0);
        break;
    case LAST_FRAME:
        go_to_frame(editor, editor->show.frames.size() - 1);
        break;
    case GO_TO_FRAME:
        // ask_number accepts 0, so the >= 1 test is what drops it. Frames are typed from 1: "3"
        // goes to index 2.
        if (ask_number(editor, "Go to frame: ", static_cast<long>(editor->show.frames.size()),
                       &number) &&
            number >= 1)
            go_to_frame(editor, static_cast<size_t>(number - 1));
        break;
    case CLEAR_BEFORE:
        clear_before(editor);
        break;
    case CLEAR_HERE:
        write_cell(editor, editor->cursor.row, editor->cursor.column, ' ', editor->cursor);
        break;
    case TYPE_BYTE:
        // Any byte from 0 to 255 can be written this way, including control bytes that no key
        // types.
        if (ask_number(editor, "Byte to write (0-255): ", 255, &number))
            type_byte(editor, static_cast<unsigned char>(number));
        break;
    case NEW_FRAME:
        insert_empty_frame(editor);
        break;
    case DUPLICATE_FRAME:
        duplicate_frame(editor);
        break;
    case DELETE_FRAME:
        delete_frame(editor);
        break;
    case FRAME_EARLIER:
        move_frame(editor, -1);
        break;
    case FRAME_LATER:
        move_frame(editor, 1);
        break;
    case SET_HOLD:
        if (ask_number(editor, "Hold in fifteenths of a second (0-99): ", HOLD_MAX, &number))
            set_hold(editor, static_cast<int>(number));
        break;
    case HOLD_UP:
        step_hold(editor, 1);
        break;
    case HOLD_DOWN:
        step_hold(editor, -1);
        break;
    case REVERSE_RANGE:
        if (ask_range(editor, "Reverse frames", &range))
            reverse_frames(editor, range);
        break;
    case PING_PONG_RANGE:
        if (ask_range(editor, "Ping-pong frames", &range))
            ping_pong_frames(editor, range);
        break;
    case APPLY_BLOCK:
    case APPLY_BLOCK_TRANSPARENT:
        // A height of 0 means nothing has been copied, so the range is not asked.
        if (editor->clipboard.height == 0)
            editor->message = "Nothing copied yet: select a block and copy it first";
        else if (ask_range(editor, "Paste the block on frames", &range))
            apply_block_to_frames(editor, range, command == APPLY_BLOCK_TRANSPARENT);
        break;
    case MARK:
        editor->marking = !editor->marking;
        // The anchor is reset on both toggles; it only matters when marking turns on.
        editor->mark_row = editor->cursor.row;
        editor->mark_column = editor->cursor.column;
        editor->message = editor->marking ? "Selecting: move to the other corner" : "";
        break;
    case SELECT_UP:
        select_towards(editor, -1, 0);
        break;
    case SELECT_DOWN:
        select_towards(editor, 1, 0);
        break;
    case SELECT_LEFT:
        select_towards(editor, 0, -1);
        break;
    case SELECT_RIGHT:
        select_towards(editor, 0, 1);
        break;
    case CANCEL:
        editor->marking = false;
        break;
    case COPY:
        copy_selection(editor);
        break;
    case CUT:
        cut_selection(editor);
        break;
    case PASTE:
        paste_clipboard(editor, false);
        break;
    case PASTE_TRANSPARENT:
        paste_clipboard(editor, true);
        break;
    case FILL: {
        std::string text;
        if (ask_line(editor, "Fill with the character: ", &text) && text.size() == 1)
            fill_selection(editor, static_cast<unsigned char>(text[0]));
        break;
    }
    case MOVE_BLOCK:
        start_moving(editor);
        break;
    case FLIP_HORIZONTAL:
        flip_selection(editor, true);
        break;
    case FLIP_VERTICAL:
        flip_selection(editor, false);
        break;
    case ONION_SKIN:
        // Cycles through the three Onion values in turn, off, previous, then previous and next,
        // wrapping with % 3.
        editor->onion = static_cast<Onion>((editor->onion + 1) % 3);
        editor->message = editor->onion == ONION_OFF        ? "Onion skin off"
                          : editor->onion == ONION_PREVIOUS ? "Onion skin: the previous frame"
                                                            : "Onion skin: previous and next frame";
        break;
    case LIST_FINDINGS:
        show_findings_list(editor);
        break;
    case REDRAW:
        // clearok makes the next refresh repaint the whole screen instead of only the changed
        // cells.
        clearok(stdscr, TRUE);
        break;
    case PLAY:
        // Plays from the cursor's frame to the last one, once.
        play_frames(editor, tune, FrameRange{editor->cursor.frame, editor->show.frames.size() - 1},
                    false);
        break;
    case PLAY_LOOP:
        if (ask_range(editor, "Play in a loop frames", &range))
            play_frames(editor, tune, range, true);
        break;
    case UNDO:
        undo_change(editor);
        break;
    case REDO:
        redo_change(editor);
        break;
    case SAVE:
        save(editor);
        break;
    case QUIT:
        quit(editor);
        break;
    case HELP:
        show_help(editor);
        break;
    case SUSPEND:
        suspend_editor();
        break;
    case NO_COMMAND:
        break;
    }
}

// Keys while a block is being moved: the arrows move it, Enter puts it down,
// Esc gives up; anything else puts it down first.
bool handle_moving_key(Editor *editor, int key)
{
    // Returns true when the key was used up by the move. For any other key the block is put down
    // first, and false lets handle_key run that key as usual.
    switch (command_of_key(key)) {
    case MOVE_UP:
        shift_moving(editor, -1, 0);
        return true;
    case MOVE_DOWN:
        shift_moving(editor, 1, 0);
        return true;
    case MOVE_LEFT:
        shift_moving(editor, 0, -1);
        return true;
    case MOVE_RIGHT:
        shift_moving(editor, 0, 1);
        return true;
    case CANCEL:
        cancel_moving(editor);
        return true;
    case NEXT_ROW:
    case MOVE_BLOCK:
        put_down_moving(editor);
        return true;
    default:
        put_down_moving(editor);
        return false;
    }
}

void handle_key(Editor *editor, int key, const Tune &tune)
{
    // Each message lasts only until the next key. A resize key does nothing here, because the loop
    // redraws before reading again.
    editor->message.clear();
    if (key == (KEY_FLAG | KEY_RESIZE))
        return;
    // A move in progress sees every key first, so even a mouse event puts the block down before
    // follow_mouse runs.
    if (editor->moving && handle_moving_key(editor, key))
        return;
    if (key == (KEY_FLAG | KEY_MOUSE)) {
        follow_mouse(editor);
        return;
    }
    const Command command = command_of_key(key);
    // Typed characters and the two clears are the typing keys. Every other key, cursor moves
    // included, calls stop_joining before its command runs.
    const bool typing = command == CLEAR_BEFORE || command == CLEAR_HERE ||
                        (command == NO_COMMAND && is_typed_character(key));
    if (!typing)
        stop_joining(&editor->history);
    if (command != NO_COMMAND) {
        run_command(editor, command, tune);
    } else if (is_typed_character(key)) {
        type_character(editor, key);
    } else {
        // Reached by bound-to-nothing keys that are not plain characters, such as unbound Alt or
        // function keys.
        editor->message = "That key does nothing here: F1 lists the keys";
    }
}

void edit(Editor *editor, const Tune &tune)
{
    while (!editor->quitting) {
        // The signal is checked at the top of each turn, between keys, not inside a handler.
        if (ending_signal())
            end_by_signal(editor, ending_signal());
        draw_screen(editor);
        int key;
        // While findings are unchecked, or spilling without a valid whole, read_key polls with 0
        // instead of blocking with -1.
        const bool waiting_work = editor->findings.unchecked > 0 ||
                                  (editor->findings.spilling > 0 && !editor->findings.whole_valid);
        if (read_key(&key, waiting_work ? 0 : -1)) {
            handle_key(editor, key, tune);
            continue;
        }
        // Idle: check a little more of the show, then look for keys again.
        while (waiting_work && !ending_signal() &&
               check_findings_for_a_while(&editor->findings, editor->show, now_us() + 2000)) {
            if (read_key(&key, 0)) {
                handle_key(editor, key, tune);
                break;
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // --version has no short letter. The leading ':' in ":h" and opterr = 0 keep getopt quiet, so
    // option_error reports every bad option itself.
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {}};
    opterr = 0;
    for (int option; (option = getopt_long(argc, argv, ":h", options, nullptr)) != -1;) {
        if (option == 'h') {
            std::printf("%s\n%s", usage, help_text);
            return EXIT_DONE;
        }
        if (option == 'V') {
            std::printf("%s %s\n", program_invocation_short_name, KESTRUM_VERSION);
            return EXIT_DONE;
        }
        // Any option other than -h, --help or --version ends the program here.
        return option_error(usage, option, argv);
    }
    const int inputs = argc - optind;
    if (inputs < 1 || inputs > 2)
        return usage_error(usage, inputs < 1 ? "the frame text is missing" : "too many files");

    // The library starts before any file is read.
    if (!start_frame_reader()) {
        warnx("cannot start the library");
        return EXIT_STOPPED;
    }
    Editor editor;
    editor.path = argv[optind];
    Tune tune;
    // The tune is read before the show and the terminal, so its errors print on the plain screen.
    if (inputs == 2) {
        editor.tune_path = argv[optind + 1];
        if (!read_tune_file(editor.tune_path, &tune))
            return EXIT_STOPPED;
    }
    bool is_new;
    std::string mix_up, problem;
    // A mix-up report is preferred over the general problem text.
    if (!load_show(editor.path, &editor.show, &is_new, &mix_up, &problem)) {
        if (!mix_up.empty())
            report_mix_up(editor.path, mix_up);
        else
            warnx("%s", problem.c_str());
        return EXIT_STOPPED;
    }
    reset_findings(&editor.findings, editor.show);
    // Later messages replace earlier ones: a left-over emergency copy outranks "New show". The
    // tune's refusal is shown only when neither is set.
    if (is_new)
        editor.message = "New show: " + editor.path + " is written when you save (^S)";
    const std::string left_over = earlier_emergency_copy(editor.path);
    if (!left_over.empty())
        editor.message = left_over + " exists: the unsaved changes of an editor that a signal "
                                     "ended";
    if (!tune.refused.empty() && editor.message.empty())
        editor.message = tune.refused;
    // The terminal is taken last, so every earlier error goes to the normal standard error.
    if (!start_terminal()) {
        warnx("standard input and output must be a terminal");
        return EXIT_STOPPED;
    }
    edit(&editor, tune);
    end_terminal();
    return EXIT_DONE;
}
