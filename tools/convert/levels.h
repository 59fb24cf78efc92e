// A picture's levels stretched so that its own darkest and brightest parts
// become black and white: a bright sky or a dark room then spreads over the
// whole range of characters instead of filling with one.
#pragma once

#include <cstdint>

// Stretches the levels of one picture after another. The black and white
// points follow the pictures, but stay where they were while a picture's own
// lie within a few levels of them: the noise of a still scene then changes
// nothing.
class LevelStretch
{
  public:
    // Stretches the width x height picture at `pixels` (rows `stride` bytes
    // apart, 0 black, 255 white) in place.
    void apply(uint8_t *pixels, int width, int height, int stride);

  private:
    int black_ = -1, white_ = -1; // -1: no picture yet
};
