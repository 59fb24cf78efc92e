// What the player will make of a frame text. The text is read with the
// player's own reader as its author wrote it: when a line is cut short, its
// rest is skipped, so that the one shift it causes is reported at its cause
// and every later line is still judged in the place its author meant.
#include "frame_findings.h"

#include <allegro.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frame_stream.h"
#include "screen_layout.h"
#include "stream_reading.h"

namespace
{

// Appended to the message for a cut count line and for a cut row, so both findings name the same
// consequence: one cut line moves every later line one place on.
const char shift_consequence[] = "every later line is read one place later than written (a "
                                 "frame's last row becomes the next frame's count line)";

// Holds the text being checked, the byte offset where each source line begins (so an offset can
// become a line number), and the findings gathered so far. bytes is a reference, so a Report must
// not outlive the string passed to find_frame_problems.
struct Report {
    const std::string &bytes;
    std::vector<size_t> starts;
    std::vector<Finding> findings;
};

// Turns a byte offset into a source line number through starts. Findings are appended in the order
// the checks run and are sorted by line only at the end.
void add(Report *report, size_t offset, const std::string &message)
{
    report->findings.push_back({line_number(report->starts, offset), message});
}

std::string number(long long value)
{
    return std::to_string(value);
}

// Formats with at least two uppercase hex digits, e.g. 9 gives "0x09" and 200 gives "0xC8"; used
// to name tabs' neighbours, control characters and other caret characters.
std::string hex(int code)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

// True for an empty line or one of spaces and tabs only; a carriage return or any other byte
// counts as content.
bool is_blank(const std::string &content)
{
    return content.find_first_not_of(" \t") == std::string::npos;
}

// Bytes of the player's line buffer the text needs, as the library counts them.
long long buffer_bytes(const std::string &content)
{
    // Each byte is taken as a character code and sized with ucwidth, so "ab" followed by byte 0xE9
    // needs 1 + 1 + 2 = 4 bytes.
    long long needed = 0;
    for (unsigned char c : content)
        needed += ucwidth(c);
    return needed;
}

// A character above 127 takes two bytes of the player's line buffer: worth
// saying where the line has one.
std::string double_width_note(const std::string &content, const char *what)
{
    // Returns at the first byte above 127, so one such character is enough for the note; `what`
    // lets the count line and a row phrase it differently.
    for (unsigned char c : content)
        if (c > 127)
            return std::string(" (a character above 127 ") + what + ")";
    return "";
}

void check_zero_byte(Report *report, const LineRead &read, const std::string &content,
                     bool count_line)
{
    // content holds the raw bytes up to the source line's end, so an embedded zero is found here;
    // the column is counted from 1, e.g. a zero at index 4 is reported at column 5.
    const size_t zero = content.find('\0');
    if (zero == std::string::npos)
        return;
    add(report, read.start,
        "zero byte at column " + number(static_cast<long long>(zero) + 1) + ": " +
            (count_line ? "nothing after it counts" : "nothing after it on this row is drawn"));
}

void check_count_line(Report *report, const ReadFrame &frame)
{
    const LineRead &count = frame.count;
    // content runs to the end of the source line, while count.start to count.end is only what was
    // taken as the hold count; a cut count line quotes both.
    const std::string content = line_content(report->bytes, count.start, count.line_end);
    if (count.cut)
        add(report, count.start,
            "count line " + quoted(content) + " is longer than 2 characters" +
                double_width_note(content, "counts as 2") + ": " +
                quoted(report->bytes.substr(count.start, count.end - count.start)) +
                " is the hold count, the rest is read as the frame's first row, and " +
                shift_consequence);
    check_zero_byte(report, count, content, true);
    // strtol is called only to learn where its digits end; its value is dropped because the hold
    // comes from frame.hold. Leading spaces are skipped, so " 7" parses and "x5" holds no number.
    char *digits_end;
    std::strtol(count.text.c_str(), &digits_end, 10);
    if (digits_end == count.text.c_str())
        add(report, count.start,
            (content.empty() ? std::string("count line is empty")
                             : "count line " + quoted(content) + " holds no number") +
                ": the hold count is 0, so the frame is not held at all");
    else if (frame.hold < 0)
        add(report, count.start,
            "hold count " + number(frame.hold) + " is negative: the frame is not held at all");
}

void check_width(Report *report, const LineRead &row)
{
    const int width = visible_width(row.text);
    // A row no wider than the box produces no finding.
    const int box = box_columns();
    if (width <= box)
        return;
    std::string message = "row is " + number(width) + " columns wide, wider than the " +
                          number(box) + "-column box: " + column_range(box + 1, width) +
                          (width == box + 1 ? " lies" : " lie") + " outside it";
    // whole is the last column fully on screen, drawn the last one drawn at all; when drawn
    // exceeds whole, that one column is partly visible. The "and" joins the two clauses only when
    // both are added.
    const int whole = last_whole_column(), drawn = last_drawn_column();
    if (width > whole) {
        message += ", and the screen's edge";
        if (drawn > whole)
            message += " cuts column " + number(drawn) + " in half";
        if (drawn > whole && width > drawn)
            message += " and";
        if (width > drawn)
            message += " hides " + column_range(drawn + 1, width);
    }
    add(report, row.start, message);
}

std::string caret_character(int code, int column)
{
    // Tabs are named as such, codes below 32 as control characters, anything else as a character
    // with its hex code.
    std::string name = code == '\t' ? std::string("tab")
                       : code < 32  ? "control character " + hex(code)
                                    : "character " + hex(code);
    return name + " at column " + number(column);
}

void check_carets(Report *report, const LineRead &row)
{
    // At most three caret characters are named; with five, three are listed followed by "and 2
    // more".
    const size_t listed = 3;
    std::vector<std::string> carets;
    const char *text = row.text.c_str();
    int column = 0;
    // ugetxc reads one character in the library's encoding and advances text, so columns count
    // characters, not bytes. The loop ends at a zero, so nothing after a zero byte is checked, and
    // it stops past the last drawn column because characters never drawn show no caret.
    for (int code; (code = ugetxc(&text)) != 0;) {
        if (++column > last_drawn_column())
            break;
        if (drawn_as_caret(code))
            carets.push_back(caret_character(code, column));
    }
    if (carets.empty())
        return;
    if (carets.size() == 1) {
        add(report, row.start, carets[0] + " is drawn as a caret (^)");
        return;
    }
    std::string message = number(carets.size()) + " characters are drawn as carets (^): ";
    for (size_t i = 0; i < carets.size() && i < listed; i++)
        message += (i ? ", " : "") + carets[i];
    if (carets.size() > listed)
        message += " and " + number(carets.size() - listed) + " more";
    add(report, row.start, message);
}

void check_row(Report *report, const LineRead &row)
{
    const std::string content = line_content(report->bytes, row.start, row.line_end);
    // The message states the limit as ROW_LINE_SIZE - 1 bytes.
    if (row.cut)
        add(report, row.start,
            "row needs " + number(buffer_bytes(content)) + " bytes, more than the player's " +
                number(ROW_LINE_SIZE - 1) + double_width_note(content, "takes 2") +
                ": the rest is read as the next row, and " + shift_consequence);
    // Checks run in this order; the stable sort later keeps this order among findings of the same
    // line.
    check_zero_byte(report, row, content, false);
    check_width(report, row);
    check_carets(report, row);
}

// A last frame with lines missing. Returns false when the frame is only
// stray blank lines after the last complete frame: nothing more to say then.
bool check_last_frame(Report *report, const ReadFrame &frame, bool first)
{
    // Only rows that took bytes are counted; blank stays true only while the count line and every
    // such row are empty or spaces and tabs.
    int rows = 0;
    bool blank = is_blank(line_content(report->bytes, frame.count.start, frame.count.line_end));
    for (const LineRead &row : frame.rows) {
        if (!row.took_bytes())
            continue;
        rows++;
        blank = blank && is_blank(line_content(report->bytes, row.start, row.line_end));
    }
    // A blank first frame is still reported as cut short, since there is no earlier complete frame
    // for it to trail.
    if (blank && !first) {
        add(report, frame.count.start,
            "the lines from here on, after the last complete frame, make one more frame, empty "
            "and held 0 ms (one extra line end at the end of the file is enough)");
        return false;
    }
    // E.g. with ROWS_PER_FRAME at 13, a frame ending after 5 rows leaves 8 shown empty.
    add(report, frame.count.start,
        "the file ends inside this frame: it has " + number(rows) + " of its " +
            number(ROWS_PER_FRAME) + " rows, and the player shows the other " +
            number(ROWS_PER_FRAME - rows) + " empty");
    return true;
}

} // namespace

std::string quoted(const std::string &bytes)
{
    // At most 24 source bytes are shown, then "..."; escapes can lengthen the result, e.g. 24
    // bytes of 0xFF give 96 characters.
    const size_t longest = 24;
    std::string text = "\"";
    for (size_t i = 0; i < bytes.size() && i < longest; i++) {
        // Read as unsigned so bytes above 127 fall into the \x escape instead of comparing as
        // negative.
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\')
            text += std::string("\\") + static_cast<char>(c);
        else if (c == '\t')
            text += "\\t";
        else if (c >= 32 && c < 127)
            text += static_cast<char>(c);
        else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    if (bytes.size() > longest)
        text += "...";
    return text + "\"";
}

std::vector<Finding> find_frame_problems(const std::string &bytes)
{
    if (bytes.empty())
        return {{1, "the frame stream is empty: the player shows one empty frame, held 0 ms"}};
    Report report{bytes, line_starts(bytes), {}};
    const std::vector<ReadFrame> frames = read_as_written(bytes);
    for (size_t k = 0; k < frames.size(); k++) {
        const ReadFrame &frame = frames[k];
        // A last row that took no bytes means the text ran out inside this frame. When
        // check_last_frame returns false the frame is only trailing blank lines and checking
        // stops; otherwise the incomplete frame is still checked like the others.
        if (!frame.rows.back().took_bytes() && !check_last_frame(&report, frame, k == 0))
            break;
        check_count_line(&report, frame);
        for (const LineRead &row : frame.rows)
            if (row.took_bytes())
                check_row(&report, row);
    }
    // Findings are added frame by frame, then ordered by line; the stable sort keeps their check
    // order within a line.
    std::stable_sort(report.findings.begin(), report.findings.end(),
                     [](const Finding &a, const Finding &b) { return a.line < b.line; });
    return report.findings;
}

ShowLength measure_show(const std::string &bytes)
{
    ShowLength length{0, 0};
    // Read as the player reads, not as written, so the length counts frames the way a shift makes
    // them; a negative hold time adds 0 ms.
    for (const ReadFrame &frame : read_as_player(bytes)) {
        length.frames++;
        length.milliseconds += std::max(0, hold_time_ms(frame.hold));
    }
    return length;
}
