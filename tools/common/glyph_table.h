// The player's font as pixels: for every byte of a frame text, the 8 x 8
// picture that the player draws in its cell. Taken from the library's own
// font when the tools are built (make_glyph_table), never typed in.
#pragma once

enum { GLYPH_SIZE = 8, GLYPH_COUNT = 256 };

// glyph_rows[byte][row]: bit 7 is the cell's leftmost pixel, a set bit is
// drawn in the text colour. Bytes without a glyph of their own hold the
// caret the player draws for them; byte 0 ends a row and draws nothing.
extern const unsigned char glyph_rows[GLYPH_COUNT][GLYPH_SIZE];

// True when the pixel at (x, y) of the byte's cell is lit.
inline bool glyph_pixel(unsigned char byte, int x, int y)
{
    return (glyph_rows[byte][y] >> (7 - x)) & 1;
}
