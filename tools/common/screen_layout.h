// Where the player puts a row's characters on its 640 x 480 screen, from the
// player's own layout constants.
#pragma once

#include <allegro.h>

#include <string>
#include <vector>

#include "presentation.h"

// The frame box's left edge, as the player centres it.
inline int box_left()
{
    return (VIEW_WIDTH - BOX_WIDTH) / 2;
}

// Columns (counted from 1) of the box.
inline int box_columns()
{
    return BOX_WIDTH / CELL_WIDTH;
}

// The last column drawn whole before the screen's edge.
inline int last_whole_column()
{
    return (VIEW_WIDTH - box_left()) / CELL_WIDTH;
}

// The last column of which anything is drawn.
inline int last_drawn_column()
{
    return (VIEW_WIDTH - box_left() + CELL_WIDTH - 1) / CELL_WIDTH;
}

// The library's default font has no glyph for these: it draws a caret.
// (A zero ends the text and is not drawn at all.)
inline bool drawn_as_caret(int code)
{
    return (code > 0 && code < 32) || (code >= 128 && code <= 160);
}

// "column 78" or "columns 78 to 100", for messages.
inline std::string column_range(int first, int last)
{
    if (first == last)
        return "column " + std::to_string(first);
    return "columns " + std::to_string(first) + " to " + std::to_string(last);
}

// How far a row reaches on the screen, in columns: up to its last character
// other than a space, as a space is drawn black on black.
inline int visible_width(const std::vector<int> &codes)
{
    int width = static_cast<int>(codes.size());
    while (width > 0 && codes[width - 1] == ' ')
        width--;
    return width;
}

// The same for a row as the library stores it.
inline int visible_width(const std::string &row)
{
    std::vector<int> codes;
    const char *text = row.c_str();
    for (int code; (code = ugetxc(&text)) != 0;)
        codes.push_back(code);
    return visible_width(codes);
}

// Where the player writes its exit prompt: at the screen's left edge, its
// cells ending two lines above the bottom.
inline int prompt_left()
{
    return 1;
}

inline int prompt_top()
{
    return VIEW_HEIGHT - 10;
}

// The box's top edge, as the player centres it.
inline int box_top()
{
    return (VIEW_HEIGHT - BOX_HEIGHT) / 2;
}

// The box view (the web page's and the recorder's): the 13 rows with a margin
// as wide as the box's own at the sides, so that it takes the screen's whole
// width, and everything a row can draw, up to the screen's edge, is in it.
inline int box_view_margin()
{
    return box_left();
}

inline int box_view_left()
{
    return box_left() - box_view_margin();
}

inline int box_view_top()
{
    return box_top() - box_view_margin();
}

inline int box_view_width()
{
    return BOX_WIDTH + 2 * box_view_margin();
}

inline int box_view_height()
{
    return BOX_HEIGHT + 2 * box_view_margin();
}
