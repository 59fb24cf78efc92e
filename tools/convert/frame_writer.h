// Writes converted frames as frame text, on the show's timeline of
// fifteenths of a second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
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
    int frames_written() const
    {
        return written_;
    }

  private:
    std::FILE *out_;
    std::string held_; // the frame not written yet: its rows, each ended by a line feed
    int64_t held_start_ = 0;
    bool holding_ = false;
    int written_ = 0;
    void write_held(int64_t end);
};
