// Playing frames: see playback.h. The timing and the tune are the shared
// live playback's (tune_playback.h); this draws the frames as they come.
#include "playback.h"

#include <curses.h>

#include <algorithm>

#include "frame_cells.h"
#include "keys.h"
#include "screen.h"
#include "terminal.h"
#include "tune_playback.h"

namespace
{

std::string playing_note(const Editor &editor, const FrameRange &range, bool loop,
                         const std::string &note)
{
    // Frames are numbered from 1 for the reader; a loop over frames 0 to 4 reads "(loop 1-5)".
    std::string text = "playing frame " + std::to_string(editor.cursor.frame + 1) + "/" +
                       std::to_string(editor.show.frames.size());
    if (loop)
        text += " (loop " + std::to_string(range.first + 1) + "-" + std::to_string(range.last + 1) +
                ")";
    text += "  any key stops";
    if (!note.empty())
        text += "  " + note;
    return text;
}

} // namespace

void play_frames(Editor *editor, const Tune &tune, const FrameRange &range, bool loop)
{
    // Holds of the range only, so starts[k] is when frame range.first + k begins, counted from the
    // range's start.
    std::vector<int> holds;
    for (size_t i = range.first; i <= range.last; i++)
        holds.push_back(frame_hold(editor->show.frames[i]));
    const std::vector<long long> starts = frame_start_times(holds);
    const long long length = show_length_ms(starts, holds);
    loop = loop && length > 0;
    const long long show_from = frame_start_ms(editor, range.first);
    // The tune starts at the show time of the range's first frame, so it matches the frames; a
    // complaint from starting it replaces the note.
    std::string note = tune.refused;
    TunePlayback *music = nullptr;
    if (!tune.midi.empty())
        music = start_tune(tune.midi, show_from, &note);
    editor->marking = false;
    ShowClock clock;
    clock.start(0);
    long long passes = 0; // times the loop has gone round
    // No frame counts as shown yet, so the first pass draws.
    size_t shown = static_cast<size_t>(-1);
    for (;;) {
        const long long now = clock.now_ms();
        if (!loop && now >= length)
            break;
        // A loop of zero length never gets here, as loop was turned off above. With length 2000
        // and now 4100, passes becomes 2 and the tune restarts.
        if (loop && now / length > passes) {
            passes = now / length;
            // The tune starts over with the range, as it would in the show.
            stop_tune(music);
            music = tune.midi.empty() ? nullptr : start_tune(tune.midi, show_from, &note);
        }
        const long long at = loop ? now % length : now;
        const size_t showing = frame_showing_at(starts, at);
        if (showing != shown) {
            shown = showing;
            editor->cursor.frame = range.first + showing;
            const std::string status = playing_note(*editor, range, loop, note);
            draw_screen(editor, status.c_str());
        }
        // Waits until the next frame change, or the range's end, capped at 1000, so read_key
        // returns in time to draw the next frame.
        const long long next_change = showing + 1 < starts.size() ? starts[showing + 1] : length;
        const long long wait = std::max(0LL, next_change - at);
        int key;
        if (read_key(&key, static_cast<int>(std::min(wait, 1000LL)))) {
            // A resize keeps playing; any other key stops.
            if (key != (KEY_FLAG | KEY_RESIZE))
                break;
            shown = static_cast<size_t>(-1); // drawn again at the new size
        }
        if (ending_signal())
            break;
    }
    stop_tune(music);
    // The cursor stays on the frame that was showing.
    editor->message = "Stopped at frame " + std::to_string(editor->cursor.frame + 1) +
                      (note.empty() ? "" : "  (" + note + ")");
}
