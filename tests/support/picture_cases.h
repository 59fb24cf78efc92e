// Test helpers: frame texts whose pictures are hard to draw right, shared by
// the tests that hold a drawing of a frame against the player's screen.
#pragma once

#include <string>
#include <vector>

namespace kt
{

struct PictureCase {
    const char *name;
    std::string frames; // the frame text
    int frame;          // the frame to compare (from 1), held long
};

// A test's own cases followed by the common ones: Latin-1 letters, rows past
// the screen's edge, and lone CR line ends.
std::vector<PictureCase> with_common_picture_cases(std::vector<PictureCase> cases);

} // namespace kt
