// Frames as the player lays them out, drawn in a terminal.
#include "frame_preview.h"

#include <allegro.h>

#include <string>
#include <vector>

#include "frame_stream.h"
#include "screen_layout.h"

namespace
{

// A character as the player's font shows it, for a UTF-8 terminal.
std::string glyph(int code)
{
    if (drawn_as_caret(code))
        return "^";
    if (code == 127)
        return "\u2302"; // the font's glyph for 127: a little house
    char text[8];
    text[usetc(text, code)] = '\0';
    return text;
}

// What lies beyond the box's right edge, drawn there, then explained.
std::string outside_the_box(const std::vector<int> &codes)
{
    const int width = visible_width(codes);
    const int box = box_columns(), whole = last_whole_column(), drawn = last_drawn_column();
    if (width <= box)
        return "";
    std::string text;
    for (int column = box + 1; column <= width && column <= drawn; column++)
        text += glyph(codes[column - 1]);
    text += "  < " + column_range(box + 1, width) + " outside the box";
    if (width > whole && drawn > whole)
        text += ", column " + std::to_string(drawn) + " cut in half";
    if (width > drawn)
        text += ", " + column_range(drawn + 1, width) + " not drawn";
    return text;
}

std::string preview_row(const LineRead &row)
{
    std::vector<int> codes;
    const char *text = row.text.c_str();
    for (int code; (code = ugetxc(&text)) != 0;)
        codes.push_back(code);
    std::string line = "|";
    for (int column = 1; column <= box_columns(); column++)
        line += column <= static_cast<int>(codes.size()) ? glyph(codes[column - 1]) : " ";
    return line + "|" + outside_the_box(codes);
}

} // namespace

void print_frame(std::FILE *out, const ReadFrame &frame, long number, long total, int margin)
{
    std::fprintf(out, "frame %ld of %ld, from line %d: hold count %d, held %d ms\n", number, total,
                 frame.count.line, frame.hold,
                 hold_time_ms(frame.hold) > 0 ? hold_time_ms(frame.hold) : 0);
    const std::string border = "+" + std::string(box_columns(), '-') + "+";
    std::fprintf(out, "%*s %s\n", margin, "", border.c_str());
    bool continued_lines = false;
    for (const LineRead &row : frame.rows) {
        // A row that begins inside its source line is the rest of a line too
        // long for the player's buffer.
        const bool continued = row.took_bytes() && !row.starts_line;
        continued_lines = continued_lines || continued;
        if (row.took_bytes())
            std::fprintf(out, "%*d%c%s\n", margin, row.line, continued ? '+' : ' ',
                         preview_row(row).c_str());
        else
            std::fprintf(out, "%*s %s\n", margin, "", preview_row(row).c_str());
    }
    std::fprintf(out, "%*s %s\n", margin, "", border.c_str());
    if (continued_lines)
        std::fprintf(out, "+: the rest of a line too long for the player's line buffer\n");
}
