// What the player will make of a frame text. The text is read with the
// player's own reader as its author wrote it: when a line is cut short, its
// rest is skipped, so that the one shift it causes is reported at its cause
// and every later line is still judged in the place its author meant. A
// second reading, the player's own, runs alongside over the same bytes: it
// says where a shift changes what the player shows.
#include "frame_findings.h"

#include <allegro.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <new>

#include "frame_stream.h"
#include "memory_packfile.h"
#include "screen_layout.h"

namespace
{

// Appended to the messages for a cut count line and a cut row. Each cut line shifts every later
// line by one place as the player reads it.
const char shift_consequence[] = "every later line is read one place later than written (a "
                                 "frame's last row becomes the next frame's count line)";
// Given as the fix when a count line is longer than the player's count field.
const char count_hint[] = "hold counts go up to 99; split a longer hold over two frames";
const char row_hint[] = "shorten the row: the box shows 77 columns";

enum { LINES_PER_FRAME = 1 + ROWS_PER_FRAME };

// Findings wait here until both readings have passed their lines, so that
// they come out in the order of the lines.
struct Report {
    // A multimap keyed by line, so several findings on one line are all kept. Iterating it yields
    // line order. Findings on the same line come out in the order they were added, because emplace
    // puts equal keys last.
    std::multimap<int, std::string> waiting;
    void add(int line, const std::string &message, const std::string &hint)
    {
        // Message and hint are joined into one string, so each finding reaches the caller as one
        // line.
        waiting.emplace(line, message + "; fix: " + hint);
    }
};

std::string number(long long value)
{
    return std::to_string(value);
}

std::string hex(int code)
{
    char text[8];
    // For example, 31 gives "0x1F".
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

// A character above 127 takes two bytes of the player's line buffer: worth
// saying where the line has one.
std::string double_width_note(const LineBytes &line, const char *what)
{
    // Empty when the line has no character above 127, so the note is added only where it explains
    // the byte count.
    return line.above_127 ? std::string(" (a character above 127 ") + what + ")" : "";
}

void check_zero_byte(Report *report, const LineRead &read, bool count_line)
{
    // A negative first_zero means the line has no zero byte. It counts from 0, so the column
    // reported is first_zero + 1.
    if (read.source.first_zero < 0)
        return;
    report->add(
        read.line,
        "zero byte at column " + number(read.source.first_zero + 1) + ": " +
            (count_line ? "nothing after it counts" : "nothing after it on this row is drawn"),
        "remove the zero byte");
}

void check_count_line(Report *report, const ReadFrame &frame)
{
    const LineRead &count = frame.count;
    const std::string &content = count.source.head;
    // Cut means the reader took only count.end - count.start bytes as the hold count. The rest of
    // the line becomes the frame's first row.
    if (count.cut)
        report->add(count.line,
                    "count line " + quoted(content) + " is longer than 2 characters" +
                        double_width_note(count.source, "counts as 2") + ": " +
                        quoted(content.substr(0, count.end - count.start)) +
                        " is the hold count, the rest is read as the frame's first row, and " +
                        shift_consequence,
                    count_hint);
    check_zero_byte(report, count, true);
    char *digits_end;
    // strtol is used only to learn whether any digits begin the text; its value is dropped, and
    // frame.hold keeps the number the reader produced. For example, "x5" leaves digits_end at the
    // start, so it is reported as no number, while " 7" is parsed.
    std::strtol(count.text.c_str(), &digits_end, 10);
    if (digits_end == count.text.c_str())
        report->add(count.line,
                    (count.source.size == 0
                         ? std::string("count line is empty")
                         : "count line " + quoted(content) + " holds no number") +
                        ": the hold count is 0, so the frame is not held at all",
                    "write the hold count, 0 to 99 fifteenths of a second, alone on the line");
    else if (frame.hold < 0)
        report->add(count.line,
                    "hold count " + number(frame.hold) +
                        " is negative: the frame is not held at all",
                    "hold counts go from 0 to 99 fifteenths of a second");
}

void check_width(Report *report, const LineRead &row)
{
    const int width = visible_width(row.text);
    const int box = box_columns();
    if (width <= box)
        return;
    std::string message = "row is " + number(width) + " columns wide, wider than the " +
                          number(box) + "-column box: " + column_range(box + 1, width) +
                          (width == box + 1 ? " lies" : " lie") + " outside it";
    const int whole = last_whole_column(), drawn = last_drawn_column();
    // Beyond the box the screen edge matters too. Say the last whole column is 80, the last drawn
    // is 81 and the width is 85: the message gains "cuts column 81 in half and hides" followed by
    // the range for columns 82 to 85.
    if (width > whole) {
        message += ", and the screen's edge";
        if (drawn > whole)
            message += " cuts column " + number(drawn) + " in half";
        if (drawn > whole && width > drawn)
            message += " and";
        if (width > drawn)
            message += " hides " + column_range(drawn + 1, width);
    }
    report->add(row.line, message, row_hint);
}

std::string caret_character(int code, int column)
{
    std::string name = code == '\t' ? std::string("tab")
                       : code < 32  ? "control character " + hex(code)
                                    : "character " + hex(code);
    return name + " at column " + number(column);
}

void check_carets(Report *report, const LineRead &row)
{
    // At most this many caret characters are named; the others are only counted.
    const size_t listed = 3;
    std::vector<std::string> carets;
    bool tabs = false;
    const char *text = row.text.c_str();
    int column = 0;
    // ugetxc returns one character in Allegro's current text encoding and advances text. A 0 ends
    // the loop. Columns count from 1.
    for (int code; (code = ugetxc(&text)) != 0;) {
        // Characters past the last drawn column never reach the screen, so their carets are not
        // reported; the width check already covers them.
        if (++column > last_drawn_column())
            break;
        if (drawn_as_caret(code))
            carets.push_back(caret_character(code, column));
        // Only tabs within the drawn columns add the hint about spaces.
        tabs = tabs || code == '\t';
    }
    if (carets.empty())
        return;
    const std::string hint = std::string(tabs ? "write spaces for tabs, and " : "") +
                             "keep to characters the font has (32 to 126 and 161 to 255)";
    if (carets.size() == 1) {
        report->add(row.line, carets[0] + " is drawn as a caret (^)", hint);
        return;
    }
    std::string message = number(carets.size()) + " characters are drawn as carets (^): ";
    // With 5 carets, the first three are named, then "and 2 more".
    for (size_t i = 0; i < carets.size() && i < listed; i++)
        message += (i ? ", " : "") + carets[i];
    if (carets.size() > listed)
        message += " and " + number(carets.size() - listed) + " more";
    report->add(row.line, message, hint);
}

void check_row(Report *report, const LineRead &row)
{
    // The player's row buffer holds ROW_LINE_SIZE - 1 bytes of text. A longer row is cut, and its
    // rest becomes the next row.
    if (row.cut)
        report->add(row.line,
                    "row needs " + number(row.source.buffer_bytes) +
                        " bytes, more than the player's " + number(ROW_LINE_SIZE - 1) +
                        double_width_note(row.source, "takes 2") +
                        ": the rest is read as the next row, and " + shift_consequence,
                    row_hint);
    // The checks run in this order, so one row's findings come out as cut, zero byte, width, then
    // carets.
    check_zero_byte(report, row, false);
    check_width(report, row);
    check_carets(report, row);
}

// A last frame with lines missing. Returns false when the frame is only
// stray blank lines after the last complete frame: nothing more to say then.
bool check_last_frame(Report *report, const ReadFrame &frame, bool first)
{
    // Only rows that took bytes before the file ended are counted.
    int rows = 0;
    bool blank = frame.count.source.not_blank == 0;
    for (const LineRead &row : frame.rows) {
        if (!row.took_bytes())
            continue;
        rows++;
        blank = blank && row.source.not_blank == 0;
    }
    // Blank stray lines after a complete frame get one message, and the count and rows are not
    // checked. When this is the first frame, the file ending inside it is reported instead.
    if (blank && !first) {
        report->add(frame.count.line,
                    "the lines from here on, after the last complete frame, make one more frame, "
                    "empty and held 0 ms (one extra line end at the end of the file is enough)",
                    "end the file with the last frame's 13th row");
        return false;
    }
    report->add(frame.count.line,
                "the file ends inside this frame: it has " + number(rows) + " of its " +
                    number(ROWS_PER_FRAME) + " rows, and the player shows the other " +
                    number(ROWS_PER_FRAME - rows) + " empty",
                "add the missing rows (empty lines will do)");
    return true;
}

void check_written_frame(Report *report, const ReadFrame &frame, bool first)
{
    if (first && !frame.count.took_bytes()) {
        report->add(1, "the frame stream is empty: the player shows one empty frame, held 0 ms",
                    "write at least one frame: a hold count, then 13 rows");
        return;
    }
    // An empty last row means the file ended inside this frame. Its count line and rows are still
    // checked unless check_last_frame found it blank.
    if (!frame.rows.back().took_bytes() && !check_last_frame(report, frame, first))
        return;
    check_count_line(report, frame);
    for (const LineRead &row : frame.rows)
        if (row.took_bytes())
            check_row(report, row);
}

bool is_count_line_as_written(const LineRead &read)
{
    return read.starts_line && (read.line - 1) % LINES_PER_FRAME == 0;
}

// The player's reading, beside the author's. Once a spill has shifted the
// lines, the first count line that the player takes for a row is reported,
// and at the end the show's last frame, if the shift leaves it held 0 ms.
struct PlayerView {
    ShowLength length;
    // Pushed by check_frames in reading order, so the front holds the earliest spill.
    std::deque<int> spills;  // lines cut short as written, not yet passed by the player
    int spill_line = 0;      // the latest of them the player has passed
    bool shift_told = false; // since the readings were last in step
    // The latest count line as written that the player read as a row.
    int count_as_row_line = 0, count_as_row_hold = 0;
    bool count_as_row_told = false;
};

void pass_spills(PlayerView *view, int line)
{
    // Drains every spill before line and keeps the latest one, which is named as the cause of the
    // shift.
    while (!view->spills.empty() && view->spills.front() < line) {
        view->spill_line = view->spills.front();
        view->spills.pop_front();
    }
}

void follow_player_frame(Report *report, PlayerView *view, const ReadFrame &frame)
{
    // Negative hold times add nothing to the show's length.
    view->length.frames++;
    view->length.milliseconds += std::max(0, hold_time_ms(frame.hold));
    // A player frame that starts on a count line as written means the readings are in step again,
    // so a later shift may be reported afresh.
    if (is_count_line_as_written(frame.count))
        view->shift_told = false;
    for (size_t r = 0; r < frame.rows.size(); r++) {
        const LineRead &row = frame.rows[r];
        // A blank line where a count line would be is no count line: after
        // the last frame, say, and reported as what it is there.
        if (!row.took_bytes() || !is_count_line_as_written(row) || row.source.not_blank == 0)
            continue;
        // Spills are passed first, so spill_line names the spill that caused this shift.
        pass_spills(view, row.line);
        // Remembered so that check_last_hold can tell whether the last count line as written was
        // read as a row.
        view->count_as_row_line = row.line;
        view->count_as_row_hold = frame.hold;
        view->count_as_row_told = false;
        // Only the first count line read as a row is reported for each shift. Nothing is reported
        // before any spill has been passed.
        if (view->shift_told || !view->spill_line)
            continue;
        report->add(row.line,
                    "count line " + quoted(row.source.head) + " is read as row " + number(r + 1) +
                        " of the player's frame " + number(view->length.frames) +
                        ", and a row as its hold count: the spill at line " +
                        number(view->spill_line) + " shifted every later line",
                    "fix line " + number(view->spill_line) + ", and this line falls in place");
        view->shift_told = view->count_as_row_told = true;
    }
}

void check_last_hold(Report *report, const PlayerView &view, int written_last_count_line,
                     int written_last_hold)
{
    // Reports only when all of these hold: the player read the last written count line as a row,
    // this was not already reported, a spill caused it, and the show's last frame goes from a
    // positive hold to 0 ms or less.
    if (view.count_as_row_line != written_last_count_line || view.count_as_row_told ||
        !view.spill_line || hold_time_ms(view.count_as_row_hold) > 0 ||
        hold_time_ms(written_last_hold) <= 0)
        return;
    report->add(written_last_count_line,
                "the show's last frame is held 0 ms: the player reads this count line as a row, "
                "and takes the frame's hold count from a row before it: the spill at line " +
                    number(view.spill_line) + " shifted it",
                "fix line " + number(view.spill_line) + ", and the last frame is held again");
}

void pass_on(Report *report, int below_line, const std::function<void(const Finding &)> &hand)
{
    // Only findings on lines before below_line are released; later lines may still gain findings
    // from the reading that is behind.
    while (!report->waiting.empty() && report->waiting.begin()->first < below_line) {
        hand({report->waiting.begin()->first, report->waiting.begin()->second});
        report->waiting.erase(report->waiting.begin());
    }
}

} // namespace

std::string quoted(const std::string &bytes)
{
    // At most 24 bytes are shown, followed by "..." when the text is longer.
    const size_t longest = 24;
    std::string text = "\"";
    for (size_t i = 0; i < bytes.size() && i < longest; i++) {
        // Read as unsigned, so bytes above 127 fall to the \xNN escape instead of comparing as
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

ShowLength check_frames(FrameStream *as_written, FrameStream *as_player,
                        const std::function<void(const Finding &)> &report_finding)
{
    Report report;
    PlayerView view;
    ReadFrame frame;
    // first marks the first written frame, for the empty-stream case.
    bool written_more = true, player_more = true, first = true;
    int written_last_hold = 0, written_last_count_line = 0;
    // The reading that is behind in the bytes goes next, so that neither
    // runs far ahead: their findings wait no longer than a frame or so.
    while (written_more || player_more) {
        // The written reading goes when the player's is done, or when it is not ahead in bytes; on
        // a tie the written one goes first.
        if (written_more && (!player_more || frame_stream_position(as_written) <=
                                                 frame_stream_position(as_player))) {
            written_more = next_frame(as_written, true, &frame);
            if (written_more) {
                check_written_frame(&report, frame, first);
                written_last_hold = frame.hold;
                written_last_count_line = frame.count.line;
                // Every cut line of the written reading becomes a spill, which follow_player_frame
                // uses to name the cause of a shift.
                if (frame.count.cut)
                    view.spills.push_back(frame.count.line);
                for (const LineRead &row : frame.rows)
                    if (row.cut)
                        view.spills.push_back(row.line);
                first = false;
            }
        } else {
            player_more = next_frame(as_player, false, &frame);
            if (player_more)
                follow_player_frame(&report, &view, frame);
        }
        // The smallest current line of the readings still going. Findings below it can no longer
        // be joined by one for an earlier line.
        int settled = INT_MAX;
        if (written_more)
            settled = std::min(settled, frame_stream_line(as_written));
        if (player_more)
            settled = std::min(settled, frame_stream_line(as_player));
        pass_on(&report, settled, report_finding);
    }
    // Runs after both readings end, because only then is the player's last frame known. Everything
    // still waiting is released afterwards.
    check_last_hold(&report, view, written_last_count_line, written_last_hold);
    pass_on(&report, INT_MAX, report_finding);
    return view.length;
}

ShowLength measure_show(FrameStream *as_player)
{
    ShowLength length;
    ReadFrame frame;
    // Counts frames and hold times as follow_player_frame does, but without any checks.
    while (next_frame(as_player, false, &frame)) {
        length.frames++;
        length.milliseconds += std::max(0, hold_time_ms(frame.hold));
    }
    return length;
}

ShowLength check_frame_bytes(const std::string &bytes,
                             const std::function<void(const Finding &)> &report)
{
    // Two separate packfiles over the same bytes, so that each reading keeps its own position.
    PACKFILE *sources[2] = {open_memory_packfile(bytes.data(), bytes.size()),
                            open_memory_packfile(bytes.data(), bytes.size())};
    // If either packfile fails to open, the one that did open is closed before throwing.
    if (!sources[0] || !sources[1]) {
        for (PACKFILE *source : sources)
            if (source)
                pack_fclose(source);
        throw std::bad_alloc();
    }
    FrameStream *as_written = open_frame_stream(sources[0]);
    FrameStream *as_player = open_frame_stream(sources[1]);
    const ShowLength length = check_frames(as_written, as_player, report);
    // The streams are closed before the packfiles they read from.
    close_frame_stream(as_written);
    close_frame_stream(as_player);
    for (PACKFILE *source : sources)
        pack_fclose(source);
    return length;
}

Finding utf8_text_finding(int first_utf8_line)
{
    // Built directly as a Finding, with its fix joined in with "; fix:" just as Report::add does.
    return {first_utf8_line,
            "the text is UTF-8, but the player shows every byte as one Latin-1 character, so a "
            "letter such as \xC3\xA9 shows as two (\xC3\x83\xC2\xA9); fix: convert it with "
            "--utf8, or save it as Latin-1 (ISO-8859-1)"};
}
