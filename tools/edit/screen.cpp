// The screen: see screen.h.
#include "screen.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>

#include "blocks.h"
#include "frame_cells.h"
#include "keys.h"
#include "terminal.h"

namespace
{

// The box adds one border cell on each side of the canvas.
const int BOX_COLUMNS = CANVAS_COLUMNS + 2, BOX_LINES = CANVAS_ROWS + 2;

// Colour pair numbers; pair 0 is the terminal's default colours.
enum { PREVIOUS_PAIR = 1, NEXT_PAIR = 2, MARK_PAIR = 3 };

void put_character(int y, int x, wchar_t character, attr_t attributes, short pair = 0)
{
    // A one-character wide string through cchar_t lets bytes above 127 show as their own
    // characters, with attributes and colour.
    wchar_t text[2] = {character, 0};
    cchar_t cell;
    setcchar(&cell, text, attributes, pair, nullptr);
    mvadd_wch(y, x, &cell);
}

// Text cut to the width, from column x of line y.
void put_text(int y, int x, const std::string &text, int width)
{
    if (width <= 0)
        return;
    // Each byte becomes the wide character of the same value, so bytes 128 to 255 show as Latin-1
    // and bytes below 32 as '?'. Building stops once width characters are made.
    std::wstring wide;
    for (unsigned char byte : text) {
        if (static_cast<int>(wide.size()) >= width)
            break;
        wide += byte < 32 ? L'?' : static_cast<wchar_t>(byte);
    }
    mvaddnwstr(y, x, wide.c_str(), width);
}

// A line of the screen in reverse video, text at its left and right.
void put_bar(int y, const std::string &left, const std::string &right)
{
    // The whole line is filled first so the bar spans the screen; the right text goes flush right
    // only when both fit, e.g. 30 and 20 characters on 80 columns put the right one at column 60.
    attron(A_REVERSE);
    mvhline(y, 0, ' ', COLS);
    put_text(y, 0, left, COLS);
    if (static_cast<int>(left.size() + right.size()) < COLS)
        put_text(y, COLS - static_cast<int>(right.size()), right, static_cast<int>(right.size()));
    attroff(A_REVERSE);
}

std::string seconds_text(long long milliseconds)
{
    char text[32];
    // 1500 ms gives "1.500 s".
    std::snprintf(text, sizeof text, "%lld.%03lld s", milliseconds / 1000, milliseconds % 1000);
    return text;
}

std::string base_name(const std::string &path)
{
    // The text after the last slash, or the whole path when it has none.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void draw_too_small()
{
    erase();
    char text[160];
    std::snprintf(text, sizeof text, "kestrum-edit needs a terminal of %dx%d; this one is %dx%d",
                  SMALLEST_COLUMNS, SMALLEST_LINES, COLS, LINES);
    const std::string line = text;
    // The note is cut to the screen's width and centred on the middle line.
    const int width = std::min(COLS, static_cast<int>(line.size()));
    put_text(LINES / 2, std::max(0, (COLS - width) / 2), line, width);
    refresh();
}

void draw_box(const CanvasPlace &place)
{
    // Corners and edges in line-drawing characters around CANVAS_COLUMNS by CANVAS_ROWS cells.
    const int top = place.top, left = place.left;
    mvaddch(top, left, ACS_ULCORNER);
    mvhline(top, left + 1, ACS_HLINE, CANVAS_COLUMNS);
    mvaddch(top, left + BOX_COLUMNS - 1, ACS_URCORNER);
    for (int row = 0; row < CANVAS_ROWS; row++) {
        mvaddch(top + 1 + row, left, ACS_VLINE);
        mvaddch(top + 1 + row, left + BOX_COLUMNS - 1, ACS_VLINE);
    }
    mvaddch(top + BOX_LINES - 1, left, ACS_LLCORNER);
    mvhline(top + BOX_LINES - 1, left + 1, ACS_HLINE, CANVAS_COLUMNS);
    mvaddch(top + BOX_LINES - 1, left + BOX_COLUMNS - 1, ACS_LRCORNER);
}

// The byte the player draws in a cell, or a space where it draws nothing
// (after a zero byte, or past the row's end).
unsigned char drawn_byte(const std::string &row, int column)
{
    // Columns at or after the first zero byte are blank; otherwise row_cell gives the byte.
    const size_t zero = row.find('\0');
    if (zero != std::string::npos && static_cast<size_t>(column) >= zero)
        return ' ';
    return row_cell(row, column);
}

bool in_area(const Area &area, int row, int column)
{
    return row >= area.top && row <= area.bottom && column >= area.left && column <= area.right;
}

void draw_canvas(Editor *editor, const CanvasPlace &place)
{
    const size_t index = editor->cursor.frame;
    // While a block is moving, the frame shown has the block at its new place.
    const Frame frame = editor->moving ? frame_while_moving(*editor) : current_frame(*editor);
    const std::vector<std::string> lines = frame_lines(frame);
    std::vector<std::string> previous, next;
    // The previous frame shows in every onion mode but off, the next one only in ONION_BOTH.
    if (editor->onion != ONION_OFF && index > 0)
        previous = frame_lines(editor->show.frames[index - 1]);
    if (editor->onion == ONION_BOTH && index + 1 < editor->show.frames.size())
        next = frame_lines(editor->show.frames[index + 1]);
    const bool selecting = editor->marking && !editor->moving;
    const Area selection = selected_area(*editor);
    for (int row = 0; row < CANVAS_ROWS; row++) {
        // The frame's first line is not drawn; canvas row r is line r + 1.
        const std::string &line = lines[row + 1];
        for (int column = 0; column < CANVAS_COLUMNS; column++) {
            unsigned char byte = drawn_byte(line, column);
            attr_t attributes = A_NORMAL;
            short pair = 0;
            // Only a blank cell shows an onion byte, dimmed; the previous frame wins over the next
            // when both have one.
            if (byte == ' ' && !previous.empty() && drawn_byte(previous[row + 1], column) != ' ') {
                byte = drawn_byte(previous[row + 1], column);
                attributes = A_DIM;
                pair = PREVIOUS_PAIR;
            } else if (byte == ' ' && !next.empty() && drawn_byte(next[row + 1], column) != ' ') {
                byte = drawn_byte(next[row + 1], column);
                attributes = A_DIM;
                pair = NEXT_PAIR;
            }
            // The selection is shown in reverse only while marking and not moving a block.
            if (selecting && in_area(selection, row, column))
                attributes |= A_REVERSE;
            put_character(place.top + 1 + row, place.left + 1 + column, shown_character(byte),
                          attributes, pair);
        }
        // A row that reaches past the box is cut at its edge: the edge says so.
        if (row_reach(line) > CANVAS_COLUMNS)
            put_character(place.top + 1 + row, place.left + BOX_COLUMNS - 1, L'>', A_BOLD,
                          MARK_PAIR);
    }
}

std::string status_text(Editor *editor)
{
    // Frames, rows and columns are counted from 1; a "+" after the total means frames still wait
    // or the whole-show check is stale.
    const size_t index = editor->cursor.frame;
    const int hold = frame_hold(current_frame(*editor));
    bool complete;
    const long long total = findings_total(&editor->findings, editor->show, &complete);
    std::string text = "frame " + std::to_string(index + 1) + "/" +
                       std::to_string(editor->show.frames.size()) + "  hold " +
                       std::to_string(hold) + " (" + seconds_text(hold_ms(hold)) + ")  starts " +
                       seconds_text(frame_start_ms(editor, index)) + "  row " +
                       std::to_string(editor->cursor.row + 1) + " col " +
                       std::to_string(editor->cursor.column + 1) + "  findings " +
                       std::to_string(total) + (complete ? "" : "+");
    return text;
}

std::string finding_text(const Editor &editor, const LineFinding &finding)
{
    // Worded like a compiler warning: path:line: warning: message.
    return editor.path + ":" + std::to_string(finding.line) + ": warning: " + finding.message;
}

void draw_findings(Editor *editor, const std::vector<LineFinding> &found, int first_line,
                   int last_line)
{
    // Each finding wrapped over as many lines as it needs, while they last.
    int line = first_line;
    for (size_t i = 0; i < found.size() && line <= last_line; i++) {
        const std::string text = finding_text(*editor, found[i]);
        // Each finding is cut into COLS-wide pieces, one per screen line. When the last line is
        // reached with more text or findings left, it says F2 lists them instead; e.g. two
        // findings of 1.5 screen widths on three lines show the first whole, then the note.
        for (size_t from = 0; from < text.size() && line <= last_line; from += COLS, line++) {
            if (line == last_line && (from + COLS < text.size() || i + 1 < found.size())) {
                put_text(line, 0, "... F2 lists every finding", COLS);
                return;
            }
            put_text(line, 0, text.substr(from, COLS), COLS);
        }
    }
}

std::string hints_text()
{
    return "^G Help ^S Save ^Q Quit PgUp/PgDn Frame M-U Undo ^P Play F2 Findings M-O Onion";
}

} // namespace

CanvasPlace canvas_place()
{
    CanvasPlace place;
    place.fits = COLS >= SMALLEST_COLUMNS && LINES >= SMALLEST_LINES;
    place.top = 1;
    place.left = std::max(0, (COLS - BOX_COLUMNS) / 2);
    return place;
}

void draw_screen(Editor *editor, const char *playing)
{
    const CanvasPlace place = canvas_place();
    // A terminal too small gets only a note, and nothing else is drawn.
    if (!place.fits) {
        draw_too_small();
        return;
    }
    erase();
    const bool modified = has_unsaved_changes(editor->history);
    std::string title = "  kestrum-edit  " + base_name(editor->path);
    if (!editor->tune_path.empty())
        title += "  tune: " + base_name(editor->tune_path);
    const char *onion = editor->onion == ONION_BOTH       ? "onion: both  "
                        : editor->onion == ONION_PREVIOUS ? "onion  "
                                                          : "";
    put_bar(0, title, std::string(onion) + (modified ? "Modified  " : ""));
    // The frame on the screen is checked first, so that the total counts it.
    const std::vector<LineFinding> found =
        findings_of_frame(&editor->findings, editor->show, editor->cursor.frame);
    draw_box(place);
    draw_canvas(editor, place);
    const int status_line = place.top + BOX_LINES;
    std::string status = status_text(editor);
    if (modified)
        status += "  modified";
    // While playing, the playing note replaces the status, findings are left out and the cursor is
    // hidden.
    if (playing)
        status = std::string(playing);
    put_bar(status_line, " " + status, "");
    if (!playing)
        draw_findings(editor, found, status_line + 1, LINES - 3);
    put_text(LINES - 2, 0, editor->message, COLS);
    put_text(LINES - 1, 0, hints_text(), COLS);
    // A moving block puts the cursor at its place, clamped to the canvas's top left; otherwise it
    // goes to the editor's cursor.
    if (editor->moving) {
        move(place.top + 1 + std::max(0, editor->moving_row),
             place.left + 1 + std::max(0, editor->moving_column));
    } else {
        move(place.top + 1 + editor->cursor.row, place.left + 1 + editor->cursor.column);
    }
    curs_set(playing ? 0 : 1);
    refresh();
}

bool ask_line(Editor *editor, const std::string &question, std::string *text)
{
    for (;;) {
        // The screen is drawn again for each key so a resize is followed, and the question
        // overwrites the message line.
        draw_screen(editor);
        if (canvas_place().fits) {
            move(LINES - 2, 0);
            clrtoeol();
            attron(A_BOLD);
            put_text(LINES - 2, 0, question + *text, COLS - 1);
            attroff(A_BOLD);
            refresh();
        }
        int key;
        // When read_key gives no key, an ending signal cancels and anything else just waits again.
        if (!read_key(&key, -1)) {
            if (ending_signal())
                return false;
            continue;
        }
        if (key == '\r' || key == '\n' || key == (KEY_FLAG | KEY_ENTER))
            return true;
        // Esc, ^C and ^Q cancel; only printable ASCII is added, and backspace on empty text does
        // nothing.
        if (key == 27 || key == control_key('C') || key == control_key('Q'))
            return false;
        if (key == 127 || key == control_key('H') || key == (KEY_FLAG | KEY_BACKSPACE)) {
            if (!text->empty())
                text->pop_back();
        } else if (key >= 32 && key < 127) {
            *text += static_cast<char>(key);
        }
    }
}

char ask_letter(Editor *editor, const std::string &question, const char *answers)
{
    for (;;) {
        draw_screen(editor);
        if (canvas_place().fits) {
            move(LINES - 2, 0);
            clrtoeol();
            attron(A_BOLD);
            put_text(LINES - 2, 0, question, COLS - 1);
            attroff(A_BOLD);
            refresh();
        }
        int key;
        if (!read_key(&key, -1)) {
            if (ending_signal())
                return 0;
            continue;
        }
        if (key == 27 || key == control_key('C'))
            return 0;
        // Answers are lower-case letters, and the upper-case one is taken too; Esc, ^C or an
        // ending signal give 0, and any other key is ignored.
        for (const char *answer = answers; *answer; answer++)
            if (key == *answer || key == *answer - 'a' + 'A')
                return *answer;
    }
}

namespace
{

// A scrolling page of lines; returns the key that ended it, or 0 on a signal.
// `selected` (when not NULL) is a line the arrows move and Enter picks.
int show_page(const std::string &title, const std::vector<std::string> &lines, int *selected)
{
    int first = 0;
    for (;;) {
        erase();
        // With fewer than 3 lines there is no room for both bars, so the page is left blank.
        if (LINES < 3) {
            refresh();
        } else {
            put_bar(0, "  " + title, "");
            const int rows = LINES - 2;
            // With a selection the page scrolls just enough to keep the selected line in view.
            if (selected) {
                if (*selected < first)
                    first = *selected;
                if (*selected >= first + rows)
                    first = *selected - rows + 1;
            }
            for (int i = 0; i < rows && first + i < static_cast<int>(lines.size()); i++) {
                const bool picked = selected && *selected == first + i;
                if (picked)
                    attron(A_REVERSE);
                put_text(1 + i, 0, lines[first + i], COLS);
                if (picked)
                    attroff(A_REVERSE);
            }
            put_bar(LINES - 1,
                    selected ? "  Up/Down pick, Enter goes there, Esc goes back"
                             : "  Up/Down/PgUp/PgDn scroll, any other key goes back",
                    "");
            curs_set(0);
            refresh();
        }
        int key;
        if (!read_key(&key, -1)) {
            if (ending_signal())
                return 0;
            continue;
        }
        const int rows = std::max(1, LINES - 2);
        const int count = static_cast<int>(lines.size());
        int *moved = selected ? selected : &first;
        const int most = selected ? count - 1 : std::max(0, count - rows);
        // A resize only redraws; every key but the four scroll keys ends the page and is returned.
        if (key == (KEY_FLAG | KEY_RESIZE))
            continue;
        if (key == (KEY_FLAG | KEY_UP))
            *moved = std::max(0, *moved - 1);
        else if (key == (KEY_FLAG | KEY_DOWN))
            *moved = std::min(most, *moved + 1);
        else if (key == (KEY_FLAG | KEY_PPAGE))
            *moved = std::max(0, *moved - rows);
        else if (key == (KEY_FLAG | KEY_NPAGE))
            *moved = std::min(most, *moved + rows);
        else
            return key;
    }
}

} // namespace

void show_help(Editor *)
{
    std::vector<std::string> lines = {
        "kestrum-edit draws a show's frames: 13 rows of 77 columns each, and a hold",
        "in fifteenths of a second. Type to draw; every change can be undone.",
        "M- is Alt (or Esc, then the key); ^ is Ctrl.",
    };
    for (const KeyBinding &binding : key_table()) {
        // A section heading comes before the first command of its section, after a blank line.
        if (binding.section) {
            lines.push_back("");
            lines.push_back(binding.section);
        }
        std::string keys = binding.keys_shown;
        // The keys column is padded to 14 characters and always keeps at least one space, so
        // longer key texts stay apart from the help.
        keys.resize(std::max<size_t>(keys.size() + 1, 14), ' ');
        lines.push_back("  " + keys + binding.help);
    }
    lines.push_back("  Mouse       a click moves the cursor; a drag selects a block");
    lines.push_back("  Any other key that is a character (Latin-1 too) writes it in the cell");
    lines.push_back("  and moves right.");
    show_page("kestrum-edit help", lines, nullptr);
}

void show_findings_list(Editor *editor)
{
    const std::vector<LineFinding> all = all_findings(&editor->findings, editor->show);
    // With no findings only a message is left and no page is shown.
    if (all.empty()) {
        editor->message = "No findings: the player shows the show as it is written";
        return;
    }
    std::vector<std::string> lines;
    for (const LineFinding &finding : all)
        lines.push_back(finding_text(*editor, finding));
    int selected = 0;
    const int line = selected;
    (void)line;
    const int key = show_page(std::to_string(all.size()) + " findings", lines, &selected);
    // Only Enter goes to a finding; Esc or other keys leave the cursor where it was.
    if (key == '\r' || key == '\n' || key == (KEY_FLAG | KEY_ENTER)) {
        const int jumped = all[selected].line;
        // The frame is clamped to the last one for lines past the show's end.
        editor->cursor.frame = std::min(frame_of_line(jumped), editor->show.frames.size() - 1);
        // Row 0 of a frame is its first line, not a canvas row, so the cursor row moves only for
        // later lines: line r > 0 is canvas row r - 1.
        const int row = (jumped - 1) % LINES_PER_FRAME;
        if (row > 0)
            editor->cursor.row = row - 1;
        editor->marking = false;
        editor->message = finding_text(*editor, all[selected]);
    }
}
