// Pictures of the player's screen as PNG files, with libpng.
#pragma once

#include <string>
#include <vector>

// Encodes a black-and-white picture (one byte a pixel, row by row, non-zero
// for white) of width x height as a PNG into *png: 1-bit greyscale, white as
// full white. False when libpng fails.
bool encode_png(const std::vector<unsigned char> &picture, int width, int height, std::string *png);
