// The frame stream: the show's frames as text, read line by line from the
// archive.
#pragma once

#include <allegro.h>

// A frame is a count line, then 13 text rows. The two line buffers have fixed
// sizes: what does not fit is read as the next line.
enum {
    HOLD_LINE_SIZE = 3,
    ROW_LINE_SIZE = 200,
    ROWS_PER_FRAME = 13,
};

// Reads a frame's count line and returns its hold count (0 when it holds no
// number).
int read_hold_count(PACKFILE *stream);

// The same, leaving the count line as read in line (always terminated), for
// tools that explain what the player made of it.
int read_count_line(PACKFILE *stream, char line[HOLD_LINE_SIZE]);

// Reads one text row into row, which is always left terminated.
void read_text_row(PACKFILE *stream, char row[ROW_LINE_SIZE]);

// How long a frame with this hold count stays on the screen, in milliseconds.
int hold_time_ms(int hold_count);

// True once the last byte of the stream has been taken, or a read of it has
// failed.
bool stream_ended(PACKFILE *stream);
