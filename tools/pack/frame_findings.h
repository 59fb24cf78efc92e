// What the player will make of a frame text: findings line by line, and the
// show it adds up to.
#pragma once

#include <string>
#include <vector>

struct Finding {
    int line; // in the source file, counted from 1
    std::string message;
};

// Everything in the frame text that the player shows differently from the
// way it is written, ordered by line. A line that shifts the lines after it is
// reported once, at that line.
std::vector<Finding> find_frame_problems(const std::string &bytes);

struct ShowLength {
    int frames;
    long long milliseconds; // the sum of the hold times
};

ShowLength measure_show(const std::string &bytes);

// The bytes shown safely inside a message: printable ASCII as it is, anything
// else escaped; long text shortened.
std::string quoted(const std::string &bytes);
