// A picture's levels stretched so that its own darkest and brightest parts
// become black and white: a bright sky or a dark room then spreads over the
// whole range of characters instead of filling with one.
#pragma once

#include <cstdint>

// Stretches the width x height picture at `pixels` (rows `stride` bytes
// apart, 0 black, 255 white) in place.
void stretch_levels(uint8_t *pixels, int width, int height, int stride);
