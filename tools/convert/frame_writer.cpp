#include "frame_writer.h"

#include <cstdlib>

#include "frame_stream.h"

void FrameWriter::add(const std::vector<std::string> &rows, int64_t tick)
{
    std::string text;
    for (const std::string &row : rows)
        text += row + "\n";
    add_text(text, tick);
}

void FrameWriter::add_text(const std::string &text, int64_t tick)
{
    if (holding_ && text == held_)
        return;
    if (keeping_)
        kept_.emplace_back(text, tick);
    if (holding_)
        write_held(tick);
    held_ = text;
    held_start_ = tick;
    holding_ = true;
}

void FrameWriter::play_kept_again(int64_t offset)
{
    keeping_ = false;
    for (const auto &frame : kept_)
        add_text(frame.first, frame.second + offset);
}

void FrameWriter::finish(int64_t tick)
{
    if (holding_)
        write_held(tick);
    holding_ = false;
}

// Holds longer than a count line can say are split into frames of the same
// text. The player shows a hold of n for trunc(n * 1000 / 15) ms: the end
// set by end_at is met on that clock.
void FrameWriter::write_held(int64_t end)
{
    for (int64_t left = end - held_start_; left > 0 && !ended_; left -= MAX_HOLD) {
        int hold = static_cast<int>(left > MAX_HOLD ? int64_t(MAX_HOLD) : left);
        if (end_ms_ >= 0 && shown_ms_ + hold_time_ms(hold) >= end_ms_) {
            const int64_t wanted = end_ms_ - shown_ms_;
            for (int shorter = hold - 1; shorter >= 0; shorter--)
                if (std::llabs(hold_time_ms(shorter) - wanted) <=
                    std::llabs(hold_time_ms(hold) - wanted))
                    hold = shorter;
            ended_ = true;
            if (hold == 0 && written_ > 0)
                break;
            hold = hold == 0 ? 1 : hold; // a show has at least one frame
        }
        std::fprintf(out_, "%d\n%s", hold, held_.c_str());
        written_++;
        shown_ms_ += hold_time_ms(hold);
    }
}
