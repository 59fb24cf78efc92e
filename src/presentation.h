// The presentation loop: frame after frame on the screen until the show ends.
#pragma once

#include <allegro.h>

#include "frame_stream.h"

// The screen is the 640 x 480 mode the player asks for. The frame box on it
// holds 13 rows of 77 cells of the library's 8 x 8 font, centred.
enum {
    VIEW_WIDTH = 640,
    VIEW_HEIGHT = 480,
    CELL_WIDTH = 8,
    CELL_HEIGHT = 8,
    BOX_WIDTH = 77 * CELL_WIDTH,
    BOX_HEIGHT = ROWS_PER_FRAME * CELL_HEIGHT,
};

extern const char exit_prompt[];

// Makes the window's close button end the show as a key does.
void watch_close_button();

// Draws one text row on the buffer at (x, y) in the text colour.
void draw_row(BITMAP *buffer, const char *row, int x, int y);

// Draws "Press any key to exit" at the bottom left of the buffer.
void draw_prompt(BITMAP *buffer);

// Copies the composed frame from the buffer to the screen.
void show_buffer(BITMAP *buffer);

// Waits a frame's hold time with the library's rest, never less and at most
// rest's own lateness more; zero or less does not wait. Only a termination
// signal cuts it short.
void hold_frame(int milliseconds);

// Reads one frame and composes it on the buffer, box centred, prompt at the
// bottom left, polling the keyboard after every row. Returns false when a
// key, the close button or a termination signal ends the show before the
// frame is shown.
bool compose_frame(PACKFILE *stream, BITMAP *buffer, int *hold_count);

// Plays the frame stream on the screen through the buffer until the stream
// ends, a key or the close button ends the show, or a termination signal
// arrives.
//
// For benchmarks and tests: when the environment variable KESTRUM_TIMELINE_FD
// names a regular file that the player inherited open for writing (3 or more),
// each frame held adds a line "SHOWN HELD" to it, the CLOCK_MONOTONIC
// microseconds when the frame had been copied to the screen and when its hold
// ended. Without it, nothing is measured.
void run_show(PACKFILE *stream, BITMAP *buffer);
