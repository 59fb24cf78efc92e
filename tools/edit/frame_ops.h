// Frame operations: new, copied, deleted and moved frames, holds, and the
// range operations (reverse, ping-pong, a block on every frame). Each is one
// change of the history.
#pragma once

#include <cstddef>
#include <string>

#include "editor.h"

// A range of frames, counted from 0, both ends included.
struct FrameRange {
    size_t first = 0, last = 0;
};

// Reads "N", "A-B", "A-" or "-B" (frames counted from 1) for a show of
// `count` frames. Returns false with the reason when it is no range there.
bool parse_frame_range(const std::string &text, size_t count, FrameRange *range,
                       std::string *problem);

void insert_empty_frame(Editor *editor);
void duplicate_frame(Editor *editor);
void delete_frame(Editor *editor);
void move_frame(Editor *editor, int step); // -1 earlier, +1 later
void go_to_frame(Editor *editor, size_t index);

// The current frame's hold: set, or stepped by `step`, kept within 0 to 99.
void set_hold(Editor *editor, int hold);
void step_hold(Editor *editor, int step);

// The frames of the range in reverse order.
void reverse_frames(Editor *editor, const FrameRange &range);

// The range played forth and back: its frames, then copies of them in
// reverse order without its two ends, so that it loops smoothly.
void ping_pong_frames(Editor *editor, const FrameRange &range);

// Pastes the clipboard at the cursor's cell in every frame of the range.
void apply_block_to_frames(Editor *editor, const FrameRange &range, bool transparent);
