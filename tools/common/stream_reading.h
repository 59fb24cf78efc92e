// The frame text read with the player's own reader, every read mapped back to
// the bytes, and so the lines, of the source file it came from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One line as the player's reader took it.
struct LineRead {
    size_t start = 0;    // the bytes it took: [start, end)
    size_t end = 0;      //
    size_t line_end = 0; // where its source line ends; beyond end when cut
    bool cut = false;    // stopped for lack of room before its line end
    std::string text;    // its buffer up to the first zero byte, as the library stores it
    bool took_bytes() const
    {
        return end > start;
    }
};

struct ReadFrame {
    int hold = 0;
    LineRead count;
    std::vector<LineRead> rows; // always 13
};

// Offsets at which the library's line reader begins each line of bytes.
std::vector<size_t> line_starts(const std::string &bytes);

// The line (counted from 1) of the byte at offset.
int line_number(const std::vector<size_t> &starts, size_t offset);

// The frames exactly as the player reads and shows them: until its end test
// after a frame says the show is over.
std::vector<ReadFrame> read_as_player(const std::string &bytes);

// The frames as they are written: the player's reads, but a line cut short is
// taken up to its line end (the rest is skipped), so that every later line
// keeps the place its author gave it.
std::vector<ReadFrame> read_as_written(const std::string &bytes);

// The content of a source line without its line end.
std::string line_content(const std::string &bytes, size_t start, size_t line_end);
