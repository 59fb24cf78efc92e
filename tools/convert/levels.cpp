#include "levels.h"

#include <algorithm>
#include <cstdlib>

namespace
{

// The black point is the level that this share of the pixels lies at or
// below, the white point the level that this share lies at or above: a few
// specks of light or shadow then do not hold the rest of the picture back.
const double CLIPPED_SHARE = 0.01;

// The narrowest range of levels that is stretched to the whole range: a flat
// or almost flat picture keeps its tone, and the noise of a dark video is not
// blown up into texture.
const int NARROWEST_RANGE = 48;

// A picture whose points lie this far apart already uses most of the levels:
// it is left as it is, as stretching it would gain little and strengthen a
// video's noise.
const int WIDE_RANGE = 192;

// How far a picture's own black or white point may lie from the one in use
// before it is moved.
const int TOLERANCE = 8;

} // namespace

void LevelStretch::apply(uint8_t *pixels, int width, int height, int stride)
{
    if (width <= 0 || height <= 0)
        return;
    long count[256] = {};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            count[pixels[y * stride + x]]++;
    const long clipped = static_cast<long>(CLIPPED_SHARE * width * height);
    int black = 0, white = 255;
    for (long below = count[0]; black < 255 && below <= clipped; below += count[++black]) {
    }
    for (long above = count[255]; white > 0 && above <= clipped; above += count[--white]) {
    }
    if (white < black)
        std::swap(black, white);
    if (white - black < NARROWEST_RANGE) {
        // Widen around the middle, staying within the levels there are.
        const int middle = (black + white) / 2;
        black = std::clamp(middle - NARROWEST_RANGE / 2, 0, 255 - NARROWEST_RANGE);
        white = black + NARROWEST_RANGE;
    }
    if (white - black >= WIDE_RANGE) {
        black = 0;
        white = 255;
    }
    if (black_ < 0 || std::abs(black - black_) > TOLERANCE ||
        std::abs(white - white_) > TOLERANCE) {
        black_ = black;
        white_ = white;
    }
    black = black_;
    white = white_;
    uint8_t map[256];
    for (int level = 0; level < 256; level++)
        map[level] =
            static_cast<uint8_t>(std::clamp((level - black) * 255 / (white - black), 0, 255));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[y * stride + x] = map[pixels[y * stride + x]];
}
