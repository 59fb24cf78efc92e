// A frame's lines and cells: see frame_cells.h.
#include "frame_cells.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frame_stream.h"
#include "screen_layout.h"

// These checks tie the editor's own constants to the player's headers, which frame_cells.h cannot
// include, so a change on either side stops the build.
static_assert(static_cast<int>(CANVAS_ROWS) == static_cast<int>(ROWS_PER_FRAME),
              "the canvas has the player's rows");
static_assert(CANVAS_COLUMNS == BOX_WIDTH / CELL_WIDTH, "the canvas has the player's columns");

namespace
{

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// Where each line of the frame starts and ends in its text (ends without the
// line end).
struct LineSpans {
    size_t start[LINES_PER_FRAME];
    size_t end[LINES_PER_FRAME];
    int count = 0;
};

LineSpans spans_of(const Frame &frame)
{
    LineSpans spans;
    const std::string &text = frame.text;
    // Empty text with no line end means a frame of no lines. Empty text with a line end style
    // counts as one empty line.
    if (text.empty() && frame.end == END_NONE)
        return spans;
    size_t at = 0;
    for (;;) {
        // "\n", "\r" and "\r\n" each end a line. Text ending in a line end gives one more, empty,
        // line, so "15\n" has two lines. At most LINES_PER_FRAME lines are counted, and any bytes
        // past the last counted line are left out of every span.
        spans.start[spans.count] = at;
        while (at < text.size() && !is_line_end(text[at]))
            at++;
        spans.end[spans.count] = at;
        spans.count++;
        if (at >= text.size() || spans.count == LINES_PER_FRAME)
            break;
        at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    }
    return spans;
}

} // namespace

int frame_line_count(const Frame &frame)
{
    return spans_of(frame).count;
}

std::string frame_line(const Frame &frame, int line)
{
    const LineSpans spans = spans_of(frame);
    if (line >= spans.count)
        return "";
    return frame.text.substr(spans.start[line], spans.end[line] - spans.start[line]);
}

std::vector<std::string> frame_lines(const Frame &frame)
{
    const LineSpans spans = spans_of(frame);
    std::vector<std::string> lines(LINES_PER_FRAME);
    for (int line = 0; line < spans.count; line++)
        lines[line] = frame.text.substr(spans.start[line], spans.end[line] - spans.start[line]);
    return lines;
}

void set_frame_line(Frame *frame, int line, const std::string &bytes, LineEnd style)
{
    LineSpans spans = spans_of(*frame);
    // A frame with no lines takes the show's style as its own line end before any line is added.
    if (spans.count == 0) {
        // A frame of no lines gets its count line first.
        frame->end = style;
        spans.count = 1;
        spans.start[0] = spans.end[0] = 0;
    }
    while (spans.count <= line) {
        frame->text += line_end_bytes(frame->end != END_NONE ? frame->end : style);
        spans.start[spans.count] = spans.end[spans.count] = frame->text.size();
        spans.count++;
    }
    // Only the old line's bytes are replaced, so its line end and all other lines stay as written.
    frame->text.replace(spans.start[line], spans.end[line] - spans.start[line], bytes);
}

int frame_hold(const Frame &frame)
{
    // The player's count line holds 2 characters; a number ends at the first
    // byte that is not a digit.
    const std::string count = frame_line(frame, 0).substr(0, HOLD_LINE_SIZE - 1);
    // atoi stops at the first byte that is not a digit, so "7x" holds 7, and an empty or
    // non-numeric line holds 0.
    return std::atoi(count.c_str());
}

void set_frame_hold(Frame *frame, int hold, LineEnd style)
{
    set_frame_line(frame, 0, std::to_string(hold), style);
}

unsigned char row_cell(const std::string &row, int column)
{
    return column < static_cast<int>(row.size()) ? static_cast<unsigned char>(row[column]) : ' ';
}

void set_row_cell(std::string *row, int column, unsigned char byte)
{
    const size_t at = static_cast<size_t>(column);
    if (at >= row->size()) {
        // Writing a space past the row's end changes nothing, because that cell already reads as a
        // space.
        if (byte == ' ')
            return;
        row->resize(at, ' ');
        row->push_back(static_cast<char>(byte));
        return;
    }
    (*row)[at] = static_cast<char>(byte);
    // A space written on the last byte trims every trailing space, so writing a space at index 4
    // of "ab  c" leaves "ab".
    if (byte == ' ' && at + 1 == row->size()) {
        size_t keep = row->size();
        while (keep > 0 && (*row)[keep - 1] == ' ')
            keep--;
        row->resize(keep);
    }
}

int row_reach(const std::string &row)
{
    const size_t zero = row.find('\0');
    int reach = static_cast<int>(zero == std::string::npos ? row.size() : zero);
    while (reach > 0 && row[reach - 1] == ' ')
        reach--;
    return reach;
}

int hold_ms(int hold)
{
    return std::max(0, hold_time_ms(hold));
}

wchar_t shown_character(unsigned char byte)
{
    // A zero byte shows as a space, and byte 127 shows as a glyph of its own.
    if (byte == 0)
        return L' ';
    if (drawn_as_caret(byte))
        return L'^';
    if (byte == 127)
        return L'\u2302';
    return static_cast<wchar_t>(byte);
}
