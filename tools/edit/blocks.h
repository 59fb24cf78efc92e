// Blocks: a rectangle of cells selected on the canvas, copied, cut, pasted
// (opaque, or transparent where the block has spaces), filled, moved and
// flipped. The clipboard outlives the frame, so blocks go across frames.
#pragma once

#include "editor.h"

// The selection, or without one the cursor's cell.
Area selected_area(const Editor &editor);

// The whole canvas.
Area whole_canvas();

// The cells of an area of a frame.
Block block_of(const Frame &frame, const Area &area);

// The frame with the block's cells written from (row, column) on; cells that
// fall outside the canvas are left out, and with `transparent` the block's
// spaces too.
Frame pasted(const Frame &frame, const Block &block, int row, int column, bool transparent,
             LineEnd style);

// The frame with every cell of the area set to byte.
Frame filled(const Frame &frame, const Area &area, unsigned char byte, LineEnd style);

// The block mirrored left to right (horizontal) or top to bottom, with the
// characters that have mirror images swapped for them.
Block flipped(const Block &block, bool horizontal);

// The editor's block commands; without a selection, copy and cut take the
// cursor's row, and fill and flip the whole canvas.
void copy_selection(Editor *editor);
void cut_selection(Editor *editor);
void paste_clipboard(Editor *editor, bool transparent);
void fill_selection(Editor *editor, unsigned char byte);
void flip_selection(Editor *editor, bool horizontal);

// Moving a block: lift it (the selection, or the whole canvas), shift it
// with the arrows, put it down in its new place as one change, or give up.
void start_moving(Editor *editor);
void shift_moving(Editor *editor, int rows, int columns);
void put_down_moving(Editor *editor);
void cancel_moving(Editor *editor);

// The current frame as it shows while a block is being moved.
Frame frame_while_moving(const Editor &editor);
