// Writes converted frames as frame text, on the show's timeline of
// fifteenths of a second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

enum { MAX_HOLD = 99 }; // the longest hold a count line of 2 characters gives

class FrameWriter
{
  public:
    explicit FrameWriter(std::FILE *out) : out_(out)
    {
    }
    // A frame that starts at `tick`, later than the last one's start. A frame
    // with the same text as the one before only lengthens it.
    void add(const std::vector<std::string> &rows, int64_t tick);
    // Ends the last frame at `tick`; one that would show for no time is left
    // out.
    void finish(int64_t tick);

    // Keeps the frames added from now on, for play_kept_again.
    void keep_frames()
    {
        keeping_ = true;
    }
    // Adds the kept frames again, `offset` fifteenths later than they came.
    void play_kept_again(int64_t offset);

    // Ends the show once the player's clock reaches `milliseconds`: the frame
    // that passes it is cut to the hold that ends nearest to it, and nothing
    // more is written.
    void end_at(int64_t milliseconds)
    {
        end_ms_ = milliseconds;
    }

    bool ended() const
    {
        return ended_;
    }
    int frames_written() const
    {
        return written_;
    }
    // How long the frames written so far show on the player's clock.
    int64_t shown_ms() const
    {
        return shown_ms_;
    }

  private:
    std::FILE *out_;
    std::string held_; // the frame not written yet: its rows, each ended by a line feed
    int64_t held_start_ = 0;
    bool holding_ = false;
    int written_ = 0;
    int64_t shown_ms_ = 0;
    int64_t end_ms_ = -1; // -1: no end but the last frame's
    bool ended_ = false;
    bool keeping_ = false;
    std::vector<std::pair<std::string, int64_t>> kept_; // each frame's text and start
    void add_text(const std::string &text, int64_t tick);
    void write_held(int64_t end);
};
