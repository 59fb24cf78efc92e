// Playing frames at their real holds, on one timeline that does not drift,
// with the tune from the matching moment; any key stops on the frame showing.
#pragma once

#include <string>

#include "editor.h"
#include "frame_ops.h"

// The tune read and checked at start: its bytes, or why it cannot play.
struct Tune {
    std::string midi;    // empty when there is none to play
    std::string refused; // why a given tune will not play, or ""
};

// Plays the frames of the range once, or in a loop until a key. The cursor
// is left on the frame that was showing.
void play_frames(Editor *editor, const Tune &tune, const FrameRange &range, bool loop);
