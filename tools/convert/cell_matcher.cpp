#include "cell_matcher.h"

#include <cstdlib>
#include <cstring>

#include "glyph_table.h"
#include "screen_layout.h"

namespace
{

// The error between a cell of the picture and a glyph: the squared
// difference of their pixels, which keeps edges, plus the squared difference
// of their mean brightness over each TONE_BLOCK x TONE_BLOCK part of the cell
// (TONE_WEIGHT times) and over the whole cell (MEAN_WEIGHT times), per pixel,
// which keep the tone of dim parts with edges in them, where the plain pixel
// error would choose a space every time (flat cells take the ramp's glyph).
// The weights are make bench's balance: shapes that beat the ramp and chafa
// on SSIM after a blur on every clip, with the tone kept near the ramp's
// (docs/convert-benchmarks.md).
const double TONE_WEIGHT = 2.0;
const int TONE_BLOCK = 4;
const double MEAN_WEIGHT = 6.0;

// Integer weights: the glyph's pixels through the error, times SCALE.
const int SCALE = 256;

// A cell whose pixels lie within this many levels of their mean (the standard
// deviation) holds no shape to match, only a tone: it takes the ramp's glyph
// of its brightness, which spreads its pixels most evenly. Glyph matching
// would pick a shape there, and shapes in a flat area read as texture (make
// bench's SSIM after a blur, docs/convert-benchmarks.md). Once a cell has
// been found flat or not, it takes a clearly different spread to change
// that, so that a video's noise does not switch it back and forth.
const double FLAT_SPREAD = 12, FLAT_SPREAD_ENTERED = 8, FLAT_SPREAD_LEFT = 16;

// A cell keeps its last character while that one's error is at most this
// much above the best, in whole flipped pixels (255 squared each): noise of
// a few grey levels from a video codec then changes nothing.
const double STABILITY = 0.5;
// The same for a tone taken from the ramp, in lit pixels: the ramp's steps are
// whole pixels, and a video's codec moves a flat cell's tone by about one.
const double RAMP_STABILITY = 1.0;

bool flat(const int32_t *block, CellMatcher::Flatness was)
{
    const double spread = was == CellMatcher::Flatness::flat       ? FLAT_SPREAD_LEFT
                          : was == CellMatcher::Flatness::not_flat ? FLAT_SPREAD_ENTERED
                                                                   : FLAT_SPREAD;
    int64_t sum = 0, squares = 0;
    for (int i = 0; i < 64; i++) {
        sum += block[i];
        squares += int64_t(block[i]) * block[i];
    }
    // The variance times 64 squared, in integers.
    return 64 * squares - sum * sum <= int64_t(spread * spread * 64 * 64);
}

bool same_part(int i, int j)
{
    const int parts = GLYPH_SIZE / TONE_BLOCK;
    return (i / GLYPH_SIZE / TONE_BLOCK) * parts + (i % GLYPH_SIZE) / TONE_BLOCK ==
           (j / GLYPH_SIZE / TONE_BLOCK) * parts + (j % GLYPH_SIZE) / TONE_BLOCK;
}

// How unevenly a glyph's pixels are spread over the four quarters of its
// cell: the ramp prefers even ones.
int unevenness(unsigned char code, int lit)
{
    int total = 0;
    for (int quarter = 0; quarter < 4; quarter++) {
        int count = 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                count += glyph_pixel(code, (quarter % 2) * 4 + x, (quarter / 2) * 4 + y);
        total += (4 * count - lit) * (4 * count - lit);
    }
    return total;
}

} // namespace

std::vector<unsigned char> usable_characters(bool latin1)
{
    std::vector<unsigned char> codes;
    for (int code = 32; code < 256; code++) {
        const bool printable = code < 127 || (latin1 && code > 160);
        if (printable && !drawn_as_caret(code))
            codes.push_back(static_cast<unsigned char>(code));
    }
    return codes;
}

CellMatcher::CellMatcher(MatchMode mode, bool latin1) : mode_(mode)
{
    std::memset(previous_, ' ', sizeof previous_);
    for (auto &row : flat_)
        for (Flatness &cell : row)
            cell = Flatness::unknown;
    for (unsigned char code : usable_characters(latin1)) {
        // Characters that look alike are one candidate: the first one.
        bool seen = false;
        for (const Candidate &other : candidates_)
            seen = seen || std::memcmp(glyph_rows[other.code], glyph_rows[code], GLYPH_SIZE) == 0;
        if (seen)
            continue;
        Candidate candidate;
        candidate.code = code;
        candidate.lit = 0;
        double own = 0;
        for (int i = 0; i < 64; i++) {
            double weighted = glyph_pixel(code, i % GLYPH_SIZE, i / GLYPH_SIZE);
            candidate.lit += glyph_pixel(code, i % GLYPH_SIZE, i / GLYPH_SIZE);
            for (int j = 0; j < 64; j++) {
                if (same_part(i, j))
                    weighted += TONE_WEIGHT / (TONE_BLOCK * TONE_BLOCK) *
                                glyph_pixel(code, j % GLYPH_SIZE, j / GLYPH_SIZE);
                weighted += MEAN_WEIGHT / 64 * glyph_pixel(code, j % GLYPH_SIZE, j / GLYPH_SIZE);
            }
            candidate.weight[i] = static_cast<int32_t>(weighted * SCALE + 0.5);
            own += glyph_pixel(code, i % GLYPH_SIZE, i / GLYPH_SIZE) * weighted;
        }
        candidate.own_error = static_cast<int64_t>(own * 255 * SCALE + 0.5);
        candidates_.push_back(candidate);
    }
    // The ramp: for each share of lit pixels the font offers, the glyph that
    // spreads them most evenly.
    ramp_.assign(65, -1);
    for (size_t c = 0; c < candidates_.size(); c++) {
        int &best = ramp_[candidates_[c].lit];
        if (best < 0 || unevenness(candidates_[c].code, candidates_[c].lit) <
                            unevenness(candidates_[best].code, candidates_[best].lit))
            best = static_cast<int>(c);
    }
}

unsigned char CellMatcher::match_cell(const int32_t *block, unsigned char previous) const
{
    int64_t best_score = INT64_MAX, previous_score = INT64_MAX;
    unsigned char best = ' ';
    for (const Candidate &candidate : candidates_) {
        int32_t dot = 0;
        for (int i = 0; i < 64; i++)
            dot += block[i] * candidate.weight[i];
        const int64_t score = candidate.own_error - 2 * int64_t(dot);
        if (score < best_score) {
            best_score = score;
            best = candidate.code;
        }
        if (candidate.code == previous)
            previous_score = score;
    }
    const int64_t margin = static_cast<int64_t>(STABILITY * 255 * SCALE);
    return previous_score - best_score <= margin ? previous : best;
}

unsigned char CellMatcher::ramp_cell(const int32_t *block, unsigned char previous) const
{
    int brightness = 0; // the sum of the cell's pixels: 255 per lit pixel
    for (int i = 0; i < 64; i++)
        brightness += block[i];
    int best = -1, best_distance = INT32_MAX;
    for (int lit = 0; lit <= 64; lit++) {
        const int distance = std::abs(lit * 255 - brightness);
        if (ramp_[lit] >= 0 && distance < best_distance) {
            best_distance = distance;
            best = ramp_[lit];
        }
    }
    // The last character stays while its share of lit pixels is as near,
    // whichever way it was chosen.
    for (const Candidate &candidate : candidates_)
        if (candidate.code == previous &&
            std::abs(candidate.lit * 255 - brightness) - best_distance <= RAMP_STABILITY * 255)
            return previous;
    return candidates_[best].code;
}

std::vector<std::string> CellMatcher::match(const uint8_t *picture)
{
    std::vector<std::string> rows(AREA_ROWS);
    for (int row = 0; row < AREA_ROWS; row++) {
        for (int column = 0; column < AREA_COLUMNS; column++) {
            int32_t block[64];
            int32_t any = 0;
            for (int y = 0; y < GLYPH_SIZE; y++) {
                const uint8_t *line =
                    picture + (row * CELL_PIXELS + y) * AREA_WIDTH + column * CELL_PIXELS;
                for (int x = 0; x < GLYPH_SIZE; x++) {
                    block[y * GLYPH_SIZE + x] = line[x];
                    any |= line[x];
                }
            }
            unsigned char &cell = previous_[row][column];
            Flatness &flatness = flat_[row][column];
            flatness = flat(block, flatness) ? Flatness::flat : Flatness::not_flat;
            if (!any)
                cell = ' ';
            else if (mode_ == MatchMode::ramp || flatness == Flatness::flat)
                cell = ramp_cell(block, cell);
            else
                cell = match_cell(block, cell);
        }
        std::string &text = rows[row];
        text.assign(reinterpret_cast<const char *>(previous_[row]), AREA_COLUMNS);
        text.erase(text.find_last_not_of(' ') + 1);
    }
    return rows;
}

std::vector<uint8_t> render_rows(const std::vector<std::string> &rows)
{
    std::vector<uint8_t> picture(AREA_WIDTH * AREA_HEIGHT, 0);
    for (size_t row = 0; row < rows.size() && row < AREA_ROWS; row++)
        for (size_t column = 0; column < rows[row].size() && column < AREA_COLUMNS; column++) {
            const unsigned char code = static_cast<unsigned char>(rows[row][column]);
            for (int y = 0; y < GLYPH_SIZE; y++)
                for (int x = 0; x < GLYPH_SIZE; x++)
                    if (glyph_pixel(code, x, y))
                        picture[(row * CELL_PIXELS + y) * AREA_WIDTH + column * CELL_PIXELS + x] =
                            255;
        }
    return picture;
}
