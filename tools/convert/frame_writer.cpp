#include "frame_writer.h"

void FrameWriter::add(const std::vector<std::string> &rows, int64_t tick)
{
    std::string text;
    for (const std::string &row : rows)
        text += row + "\n";
    if (holding_ && text == held_)
        return;
    if (holding_)
        write_held(tick);
    held_ = text;
    held_start_ = tick;
    holding_ = true;
}

void FrameWriter::finish(int64_t tick)
{
    if (holding_)
        write_held(tick);
    holding_ = false;
}

// Holds longer than a count line can say are split into frames of the same
// text.
void FrameWriter::write_held(int64_t end)
{
    for (int64_t hold = end - held_start_; hold > 0; hold -= MAX_HOLD) {
        std::fprintf(out_, "%d\n%s", static_cast<int>(hold > MAX_HOLD ? int64_t(MAX_HOLD) : hold),
                     held_.c_str());
        written_++;
    }
}
