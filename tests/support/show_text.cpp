// Test helpers: frame text.
#include "show_text.h"

#include "frame_stream.h"

namespace kt
{

std::string frame_text(const std::string &count_line, std::vector<std::string> rows)
{
    rows.resize(ROWS_PER_FRAME);
    std::string text = count_line + "\n";
    for (const std::string &row : rows)
        text += row + "\n";
    return text;
}

std::string frame_text(int hold, std::vector<std::string> rows)
{
    return frame_text(std::to_string(hold), std::move(rows));
}

std::string frames_text(int count, int hold, const std::vector<std::string> &rows)
{
    const std::string frame = frame_text(hold, rows);
    std::string text;
    for (int i = 0; i < count; i++)
        text += frame;
    return text;
}

} // namespace kt
