// A frame as the player's screen shows it, pixel for pixel: the 640 x 480
// picture the player puts on the screen while it holds the frame, drawn from
// the player's layout (screen_layout.h) and font (glyph_table.h) without a
// display.
#pragma once

#include <vector>

#include "stream_reading.h"

// One byte a pixel, row by row, VIEW_WIDTH x VIEW_HEIGHT: 1 where the player
// draws white, 0 where the screen is black.
std::vector<unsigned char> screen_picture(const ReadFrame &frame);
