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

// The same for a frame text in memory, read twice from its bytes.
ShowLength check_frame_bytes(const std::string &bytes,
                             const std::function<void(const Finding &)> &report);

// The finding for a frame text written in UTF-8 (input_survey.h tells that
// and its first such line), which the player shows as Latin-1.
Finding utf8_text_finding(int first_utf8_line);

// The show's length alone, read as the player reads it.
ShowLength measure_show(FrameStream *as_player);

// The bytes shown safely inside a message: printable ASCII as it is, anything
// else escaped; long text shortened.
std::string quoted(const std::string &bytes);
