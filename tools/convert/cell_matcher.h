// Turns a grey picture of the frame box (616 x 104, one byte a pixel, 0
// black, 255 white) into 13 rows of characters, cell by cell, in the player's
// own font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture_area.h"

enum class MatchMode {
    glyphs, // the character whose pixels look most like the cell's; a flat cell by its tone
    ramp,   // the character whose share of lit pixels is the cell's brightness
};

// The characters a frame may use: printable ASCII, and with latin1 also the
// Latin-1 letters and signs (161 to 255). Never control characters or the
// bytes the player draws as carets.
std::vector<unsigned char> usable_characters(bool latin1);

class CellMatcher
{
  public:
    CellMatcher(MatchMode mode, bool latin1);

    // The 13 rows for the picture, trailing spaces left out. Cells whose
    // picture has barely changed since the last call keep their character,
    // so that a still scene gives the same text frame after frame.
    std::vector<std::string> match(const uint8_t *picture);

    enum class Flatness { unknown, flat, not_flat };

  private:
    struct Candidate {
        unsigned char code;
        int lit;            // lit pixels of its glyph
        int32_t weight[64]; // the glyph's pixels through the error's weighting
        int64_t own_error;  // the glyph's part of the error, the same for every cell
    };
    MatchMode mode_;
    std::vector<Candidate> candidates_;
    std::vector<int> ramp_;                           // candidate index by lit pixel count
    unsigned char previous_[AREA_ROWS][AREA_COLUMNS]; // the last call's characters
    Flatness flat_[AREA_ROWS][AREA_COLUMNS];          // and whether their cells were flat

    unsigned char match_cell(const int32_t *block, unsigned char previous) const;
    unsigned char ramp_cell(const int32_t *block, unsigned char previous) const;
};

// The frame as the player draws it in the box: rows of bytes in the font's
// 8 x 8 cells, white (255) on black, `AREA_WIDTH` x `AREA_HEIGHT`. Rows may be
// shorter than 77 bytes; bytes past column 77 are not drawn.
std::vector<uint8_t> render_rows(const std::vector<std::string> &rows);
