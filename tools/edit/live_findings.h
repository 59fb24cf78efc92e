// Live findings: what kestrum-pack --check says of the show, in its words and
// with its line numbers, kept up to date as the show changes. Each frame is
// checked on its own, in its place in the file (the frame being edited at
// once, the rest when the editor is idle); a show where a line spills into
// the next is checked whole, as a spill shifts every later line.
#pragma once

#include <cstddef>
#include <vector>

#include <string>

#include "show_file.h"

// A finding as kestrum-pack words it, at a line of the file (counted from 1).
struct LineFinding {
    int line;
    std::string message;
};

struct FrameCheck {
    bool checked = false;
    bool spills = false;            // a line the player's reader cuts short
    bool utf8 = true;               // its bytes are valid UTF-8
    int first_utf8_line = 0;        // its first line with a character above 127 in UTF-8, or 0
    std::vector<LineFinding> found; // line numbers within the frame, from 1
};

struct LiveFindings {
    std::vector<FrameCheck> frames;
    size_t unchecked = 0;
    long long found = 0;      // findings of the checked frames
    size_t spilling = 0;      // checked frames that spill
    bool whole_valid = false; // whole is the check of the show as it is
    std::vector<LineFinding> whole;
};

// Starts what the player's reader needs of the library, with no display.
// False when it cannot.
bool start_frame_reader();

// Every frame to be checked again.
void reset_findings(LiveFindings *findings, const Show &show);

// After `removed` frames at `at` gave way to `inserted` others.
void findings_after_splice(LiveFindings *findings, const Show &show, size_t at, size_t removed,
                           size_t inserted);

// Checks frames until the deadline (CLOCK_MONOTONIC microseconds) passes.
// Returns true while work is left.
bool check_findings_for_a_while(LiveFindings *findings, const Show &show, long long deadline_us);

// The findings of one frame (line numbers of the file), checking it now if
// it waits.
std::vector<LineFinding> findings_of_frame(LiveFindings *findings, const Show &show, size_t index);

// The show's total so far; *complete is false while frames wait.
long long findings_total(LiveFindings *findings, const Show &show, bool *complete);

// All findings of the show in the order of the lines, checking whatever
// waits.
std::vector<LineFinding> all_findings(LiveFindings *findings, const Show &show);

// The frame a line of the file belongs to.
size_t frame_of_line(int line);

long long now_us();
