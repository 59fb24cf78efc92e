// What the player will make of a frame text: findings line by line, each with
// a hint on how to fix it, and the show it adds up to.
#pragma once

#include <functional>
#include <string>

#include "stream_reading.h"

struct Finding {
    int line; // in the source file, counted from 1
    std::string message;
};

struct ShowLength {
    int frames = 0;
    long long milliseconds = 0; // the sum of the hold times
};

// Checks a frame text read twice at once, from the same bytes: as it is
// written, for what is wrong in each line, and as the player reads it, for
// what a shift changes further on and for the show's length. Hands every
// finding to report, in the order of the lines, as the reading goes: the
// memory it takes does not grow with the text.
ShowLength check_frames(FrameStream *as_written, FrameStream *as_player,
                        const std::function<void(const Finding &)> &report);

// The show's length alone, read as the player reads it.
ShowLength measure_show(FrameStream *as_player);

// The bytes shown safely inside a message: printable ASCII as it is, anything
// else escaped; long text shortened.
std::string quoted(const std::string &bytes);
