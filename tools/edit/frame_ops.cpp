// Frame operations: see frame_ops.h.
#include "frame_ops.h"

#include <algorithm>
#include <cstdlib>

#include "blocks.h"
#include "frame_cells.h"

namespace
{

Place at_frame(const Editor &editor, size_t frame)
{
    // Row and column are kept, and only the frame changes.
    Place place = editor.cursor;
    place.frame = frame;
    return place;
}

std::vector<Frame> frames_of(const Editor &editor, const FrameRange &range)
{
    const auto &all = editor.show.frames;
    // `range` is inclusive, so last + 1 is the end.
    return std::vector<Frame>(all.begin() + static_cast<long>(range.first),
                              all.begin() + static_cast<long>(range.last + 1));
}

bool parse_number(const std::string &text, size_t *number)
{
    // Only digits are accepted: no sign and no spaces. Capping the text at 12 digits keeps
    // strtoull far below overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 12)
        return false;
    *number = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

// Typed numbers start at 1 and come back starting at 0. With 10 frames, "7" gives 6 to 6, "3-"
// gives 2 to 9, "-5" gives 0 to 4, "-" gives the whole show, and "4-12", "0" or "5-3" are refused.
// Empty text fails as not a frame range.
bool parse_frame_range(const std::string &typed, size_t count, FrameRange *range,
                       std::string *problem)
{
    const std::string text = trimmed(typed);
    const size_t dash = text.find('-');
    size_t first = 1, last = count;
    bool good;
    if (dash == std::string::npos) {
        good = parse_number(text, &first);
        last = first;
    } else {
        const std::string from = trimmed(text.substr(0, dash)), to = trimmed(text.substr(dash + 1));
        good =
            (from.empty() || parse_number(from, &first)) && (to.empty() || parse_number(to, &last));
    }
    if (!good) {
        *problem = "Not a frame range: write N, or FIRST-LAST";
        return false;
    }
    if (first < 1 || last > count || first > last) {
        *problem = "No such frames: the show has frames 1 to " + std::to_string(count);
        return false;
    }
    range->first = first - 1;
    range->last = last - 1;
    return true;
}

void insert_empty_frame(Editor *editor)
{
    const size_t at = editor->cursor.frame + 1;
    // The new frame goes after the cursor's frame, takes its hold, and the cursor follows it.
    std::vector<Frame> frames{empty_frame(editor->show, frame_hold(current_frame(*editor)))};
    edit_frames(editor, at, 0, std::move(frames), at_frame(*editor, at), "new frame");
    editor->message = "New empty frame " + std::to_string(at + 1);
}

void duplicate_frame(Editor *editor)
{
    const size_t at = editor->cursor.frame + 1;
    std::vector<Frame> frames{current_frame(*editor)};
    edit_frames(editor, at, 0, std::move(frames), at_frame(*editor, at), "duplicated frame");
    editor->message = "Frame " + std::to_string(at) + " copied as frame " + std::to_string(at + 1);
}

void delete_frame(Editor *editor)
{
    const size_t at = editor->cursor.frame;
    const size_t count = editor->show.frames.size();
    std::vector<Frame> frames;
    // The only frame is replaced by an empty one with a hold of 15 instead of being removed.
    if (count == 1)
        frames.push_back(empty_frame(editor->show, 15)); // a show keeps one frame
    // The cursor keeps its index unless the last frame went, when it steps back one: with 5
    // frames, deleting index 4 leaves the cursor on 3.
    const size_t stays = at + 1 < count || count == 1 ? at : at - 1;
    edit_frames(editor, at, 1, std::move(frames), at_frame(*editor, stays), "deleted frame");
    editor->message = "Frame " + std::to_string(at + 1) + " deleted";
}

void move_frame(Editor *editor, int step)
{
    const size_t at = editor->cursor.frame;
    const size_t count = editor->show.frames.size();
    if ((step < 0 && at == 0) || (step > 0 && at + 1 >= count)) {
        editor->message =
            step < 0 ? "The first frame cannot go earlier" : "The last frame cannot go later";
        return;
    }
    // A move is one replacement of two frames by the same two swapped. From index 3 moving
    // earlier, frames 2 and 3 become [3, 2] and the cursor goes to 2.
    const size_t first = step < 0 ? at - 1 : at;
    std::vector<Frame> frames{editor->show.frames[first + 1], editor->show.frames[first]};
    const size_t to = step < 0 ? at - 1 : at + 1;
    edit_frames(editor, first, 2, std::move(frames), at_frame(*editor, to),
                step < 0 ? "frame moved earlier" : "frame moved later");
    editor->message = "Frame moved to " + std::to_string(to + 1);
}

void go_to_frame(Editor *editor, size_t index)
{
    // Past the end is clamped to the last frame. Leaving the frame ends the selection and calls
    // stop_joining on the history.
    editor->cursor.frame = std::min(index, editor->show.frames.size() - 1);
    editor->marking = false;
    stop_joining(&editor->history);
}

void set_hold(Editor *editor, int hold)
{
    hold = std::max(0, std::min(static_cast<int>(HOLD_MAX), hold));
    Frame frame = current_frame(*editor);
    // The frame is rewritten even when its hold already matches, unless the count line is exactly
    // that number's digits, so "07" is rewritten as "7".
    if (frame_hold(frame) == hold && frame_line(frame, 0) == std::to_string(hold))
        return;
    set_frame_hold(&frame, hold, editor->show.style);
    edit_current_frame(editor, std::move(frame), editor->cursor, "hold");
}

void step_hold(Editor *editor, int step)
{
    set_hold(editor, frame_hold(current_frame(*editor)) + step);
}

void reverse_frames(Editor *editor, const FrameRange &range)
{
    std::vector<Frame> frames = frames_of(*editor, range);
    std::reverse(frames.begin(), frames.end());
    const size_t count = frames.size();
    edit_frames(editor, range.first, count, std::move(frames), editor->cursor, "reversed frames");
    editor->message = "Frames " + std::to_string(range.first + 1) + " to " +
                      std::to_string(range.last + 1) + " reversed";
}

void ping_pong_frames(Editor *editor, const FrameRange &range)
{
    std::vector<Frame> frames = frames_of(*editor, range);
    // Frames last - 1 down to first + 1 are appended, leaving out the two ends so they are not
    // shown twice. For the range 2 to 5 this gives 2, 3, 4, 5, 4, 3. A range of one or two frames
    // adds nothing.
    for (size_t i = range.last; i > range.first + 1; i--)
        frames.push_back(editor->show.frames[i - 1]);
    const size_t added = frames.size() - (range.last - range.first + 1);
    edit_frames(editor, range.first, range.last - range.first + 1, std::move(frames),
                editor->cursor, "ping-pong");
    editor->message = std::to_string(added) + " frames added after frame " +
                      std::to_string(range.last + 1) + " to play the range back";
}

void apply_block_to_frames(Editor *editor, const FrameRange &range, bool transparent)
{
    if (editor->clipboard.height == 0) {
        editor->message = "Nothing copied yet: select a block and copy it first";
        return;
    }
    std::vector<Frame> frames = frames_of(*editor, range);
    // The block lands at the cursor's cell in each frame of the range, and the whole range is one
    // change of the history.
    for (Frame &frame : frames)
        frame = pasted(frame, editor->clipboard, editor->cursor.row, editor->cursor.column,
                       transparent, editor->show.style);
    const size_t count = frames.size();
    edit_frames(editor, range.first, count, std::move(frames), editor->cursor, "block on frames");
    editor->message = std::string("Block ") + (transparent ? "laid over" : "pasted on") +
                      " frames " + std::to_string(range.first + 1) + " to " +
                      std::to_string(range.last + 1);
}
