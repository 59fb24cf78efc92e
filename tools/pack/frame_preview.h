// Frames as the player lays them out, drawn in a terminal.
#pragma once

#include <cstdio>

#include "stream_reading.h"

// Prints a frame read as the player reads it: a heading with its number (of
// `total`), its source line and its hold, then the box in a frame of its own,
// each row with the source line it came from in a column `margin` wide, what
// falls outside the box after the box's right edge and marked, characters
// without a glyph as the player's carets.
void print_frame(std::FILE *out, const ReadFrame &frame, long number, long total, int margin);
