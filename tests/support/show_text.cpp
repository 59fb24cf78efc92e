// Test helpers: frame text.
#include "show_text.h"

#include "frame_stream.h"

namespace kt
{

std::string rows_text(std::vector<std::string> rows, const std::string &line_end)
{
    // Rows are padded with empty ones or cut to ROWS_PER_FRAME, so a short list still makes a
    // whole frame.
    rows.resize(ROWS_PER_FRAME);
    std::string text;
    // Every row, the last included, ends with line_end.
    for (const std::string &row : rows)
        text += row + line_end;
    return text;
}

std::string with_line_ends(const std::string &text, const std::string &line_end)
{
    std::string changed;
    // With "\r\n", "a\nb\n" becomes "a\r\nb\r\n".
    for (char c : text)
        changed += c == '\n' ? line_end : std::string(1, c);
    return changed;
}

std::string frame_text(const std::string &count_line, std::vector<std::string> rows)
{
    return count_line + "\n" + rows_text(std::move(rows));
}

std::string frame_text(int hold, std::vector<std::string> rows)
{
    return frame_text(std::to_string(hold), std::move(rows));
}

std::string frames_text(int count, int hold, const std::vector<std::string> &rows)
{
    const std::string frame = frame_text(hold, rows);
    std::string text;
    // A count of 0 or less gives an empty text.
    for (int i = 0; i < count; i++)
        text += frame;
    return text;
}

std::string all_bytes(int from, int to)
{
    std::string bytes;
    // Both ends are included; from above to gives nothing.
    for (int b = from; b <= to; b++)
        bytes += static_cast<char>(b);
    return bytes;
}

std::string edge_row()
{
    std::string row;
    // 120 characters cycling through H, M, # and |.
    for (int i = 0; i < 120; i++)
        row += "HM#|"[i % 4];
    return row;
}

} // namespace kt
