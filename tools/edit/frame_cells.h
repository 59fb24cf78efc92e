// A frame as the canvas sees it: a count line and 13 rows of cells, one byte
// a cell. Every change goes to the bytes of the one line it touches, so the
// other lines, their line ends and whatever lies beyond the box stay as
// written.
#pragma once

#include <string>
#include <vector>

#include "show_file.h"

// The player's box (the frame stream's ROWS_PER_FRAME rows; the files that
// draw with curses cannot include the library's headers).
enum { CANVAS_COLUMNS = 77, CANVAS_ROWS = 13, HOLD_MAX = 99 };

// Lines the frame has as written (0 to 14).
int frame_line_count(const Frame &frame);

// Line `line` of the frame (0 is the count line, 1 to 13 the rows), without
// its line end; "" for a line the frame does not have.
std::string frame_line(const Frame &frame, int line);

// All 14 lines at once.
std::vector<std::string> frame_lines(const Frame &frame);

// Replaces line `line`, adding empty lines in the show's style before it when
// the frame is short of lines.
void set_frame_line(Frame *frame, int line, const std::string &bytes, LineEnd style);

// The hold count the player reads from the count line.
int frame_hold(const Frame &frame);
void set_frame_hold(Frame *frame, int hold, LineEnd style);

// The byte of a row's cell (row and column from 0), a space where the row
// is shorter.
unsigned char row_cell(const std::string &row, int column);

// Writes a byte into a row's cell, padding the row with spaces to reach it.
// A space written at the end of the row shortens the row instead, so rows
// never gain trailing spaces.
void set_row_cell(std::string *row, int column, unsigned char byte);

// How long a frame with this hold is shown, in milliseconds (0 for a hold of
// 0 or less).
int hold_ms(int hold);

// The terminal character for a byte of a frame, as the player draws it:
// Latin-1 above 127, a caret for the bytes the font has no glyph for.
wchar_t shown_character(unsigned char byte);

// Columns a row reaches on the player's screen: up to its last character
// other than a space, and no further than a zero byte, which ends it.
int row_reach(const std::string &row);
