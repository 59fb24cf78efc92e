// The player's screen, drawn as the player draws it: see screen_picture.h.
#include "screen_picture.h"

#include <allegro.h>

#include "glyph_table.h"
#include "presentation.h"
#include "screen_layout.h"

namespace
{

// Draws text as the library's textout does: one cell a character, from
// (x, y), what falls off the screen cut.
void draw_text(std::vector<unsigned char> *picture, const char *text, int x, int y)
{
    for (int code; (code = ugetxc(&text)) != 0; x += CELL_WIDTH) {
        const unsigned char byte = code < GLYPH_COUNT ? static_cast<unsigned char>(code) : '^';
        for (int row = 0; row < GLYPH_SIZE; row++)
            for (int column = 0; column < GLYPH_SIZE; column++) {
                const int px = x + column, py = y + row;
                if (px >= 0 && px < VIEW_WIDTH && py >= 0 && py < VIEW_HEIGHT)
                    (*picture)[py * VIEW_WIDTH + px] = glyph_pixel(byte, column, row);
            }
    }
}

} // namespace

std::vector<unsigned char> screen_picture(const ReadFrame &frame)
{
    std::vector<unsigned char> picture(VIEW_WIDTH * VIEW_HEIGHT, 0);
    int y = box_top();
    for (const LineRead &row : frame.rows) {
        draw_text(&picture, row.text.c_str(), box_left(), y);
        y += CELL_HEIGHT;
    }
    draw_text(&picture, exit_prompt, prompt_left(), prompt_top());
    return picture;
}
