// The frame text read with the player's own reader, one frame at a time and
// in bounded memory, every read mapped back to the bytes, and so the lines,
// of the source it came from: a file, an object of an archive, or bytes in
// memory.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// What a source line holds, gathered as its bytes pass by, whatever its
// length: its first bytes and what the messages about it need.
struct LineBytes {
    std::string head;           // its first bytes, up to HEAD_BYTES, without the line end
    long long size = 0;         // its length in bytes, without the line end
    long long buffer_bytes = 0; // bytes of the player's line buffer it needs
    long long first_zero = -1;  // index of its first zero byte, or -1
    long long above_127 = 0;    // bytes above 127
    long long not_blank = 0;    // bytes other than spaces and tabs
    enum { HEAD_BYTES = 256 };
};

// One line as the player's reader took it.
struct LineRead {
    size_t start = 0;         // the bytes it took: [start, end)
    size_t end = 0;           //
    size_t line_end = 0;      // where its source line ends; beyond end when cut
    bool cut = false;         // stopped for lack of room before its line end
    std::string text;         // its buffer up to the first zero byte, as the library stores it
    int line = 0;             // source line of its first byte, counted from 1
    bool starts_line = false; // it begins where a source line begins
    LineBytes source;         // the bytes it took (as written: its whole source line)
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

// A source read once, from its first byte: positions count from there.
struct FrameStream;

// The bytes of file, from where it stands; or of a packfile (an archive's
// object). The stream does not close them.
FrameStream *open_frame_stream(std::FILE *file);
FrameStream *open_frame_stream(PACKFILE *packfile);
void close_frame_stream(FrameStream *stream);

// Reads the next frame, as the player reads it (as_written false) or as it is
// written (true). Returns false when the show is over: after the frame at
// which the player's end test says so.
bool next_frame(FrameStream *stream, bool as_written, ReadFrame *frame);

// True when the source could not be read to its end.
bool frame_stream_failed(FrameStream *stream);

// How far the reader has come: the bytes it has taken, and the source line
// of the next byte.
long long frame_stream_position(FrameStream *stream);
int frame_stream_line(FrameStream *stream);

// All the frames of bytes in memory as the player reads and shows them.
std::vector<ReadFrame> read_as_player(const std::string &bytes);
