// Test helpers: the X screen, keys and windows, and the shared-memory segments
// the X driver leaves.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player.h"

namespace kt
{

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * width + x];
    }
    bool lit(int x, int y) const
    {
        return at(x, y) != 0;
    }
    // Number of non-black pixels in a rectangle.
    int lit_count(int x, int y, int w, int h) const;
    bool all_black() const;
};

// The whole root window of DISPLAY.
Screenshot capture_screen();

// Waits until the screen shows something other than black (the first frame
// with its prompt). Returns false after timeout_seconds.
bool wait_for_picture(double timeout_seconds);

// Waits until a frame of the player is on the screen: the prompt's cells lit
// and the lines above the frame box black. Unlike wait_for_picture this is not
// fooled by a window that is mapped before its first picture. Returns false
// after timeout_seconds.
bool wait_for_frame(double timeout_seconds);
// The same for a running player: false at once when it ends first. Looks at
// the screen every 50 ms: a busy Xvfb resets new connections when clients
// come and go faster than it reaps them, and the player's own is one of them.
bool wait_for_frame_of(const PlayerRun &run, double timeout_seconds);

// The screen once a running player has come to a frame it holds: two captures
// a moment apart that agree. Empty when the player ends or the screen never
// settles.
Screenshot settled_screen(const PlayerRun &run);

// Sends one key (an X keysym name such as "space" or "Shift_L") with xdotool.
void send_key(const std::string &keysym);

// Asks the first mapped top-level window that takes WM_DELETE_WINDOW to close,
// as a window manager's close button does. False when there is none.
bool send_close_request();

// True when a top-level window other than the root's children left by the
// server is mapped (the player's window is still there).
bool any_window_mapped();

// Number of System V shared-memory segments now present (ipcs -m) that the
// process `creator` made (tests running beside this one make their own).
int shared_memory_segments_of(pid_t creator);

} // namespace kt
