// The editor's state and the one way its show changes: see editor.h.
#include "editor.h"

#include <algorithm>

#include "frame_cells.h"

namespace
{

void forget_start_times_from(Editor *editor, size_t index)
{
    // A cached start depends only on the frames before it, so the starts from `index` on are
    // dropped and frame_start_ms works them out again when they are asked for.
    if (editor->start_ms.size() > index)
        editor->start_ms.resize(index);
}

void keep_cursor_in_show(Editor *editor)
{
    const size_t count = editor->show.frames.size();
    // After frames are removed, the cursor may point past the end. This relies on the show keeping
    // at least one frame, as delete_frame does.
    if (editor->cursor.frame >= count)
        editor->cursor.frame = count - 1;
}

void after_history_step(Editor *editor, const Change *change, const Place &place)
{
    // undo and redo change the show without going through edit_frames, so the same follow-up is
    // repeated here: cached starts are dropped, findings are spliced, the cursor is placed and the
    // selection is ended.
    forget_start_times_from(editor, change->at);
    findings_after_splice(&editor->findings, editor->show, change->at, change->frames.size(),
                          change->count);
    editor->cursor = place;
    keep_cursor_in_show(editor);
    editor->marking = false;
}

} // namespace

Place cursor_place(const Editor &editor)
{
    return editor.cursor;
}

void edit_frames(Editor *editor, size_t at, size_t count, std::vector<Frame> frames,
                 const Place &after, const char *what, bool typing)
{
    // The count is taken before `frames` is moved into make_change, where it can no longer be
    // read.
    const size_t inserted = frames.size();
    make_change(&editor->show, &editor->history, at, count, std::move(frames), editor->cursor,
                after, what, typing);
    forget_start_times_from(editor, at);
    findings_after_splice(&editor->findings, editor->show, at, count, inserted);
    editor->cursor = after;
    keep_cursor_in_show(editor);
}

void edit_current_frame(Editor *editor, Frame frame, const Place &after, const char *what,
                        bool typing)
{
    std::vector<Frame> frames;
    frames.push_back(std::move(frame));
    edit_frames(editor, editor->cursor.frame, 1, std::move(frames), after, what, typing);
}

const Frame &current_frame(const Editor &editor)
{
    return editor.show.frames[editor.cursor.frame];
}

long long frame_start_ms(Editor *editor, size_t index)
{
    std::vector<long long> &starts = editor->start_ms;
    // The cache always begins with frame 0 at 0 ms. Each missing start is the one before plus that
    // frame's hold_ms, so with holds of 15 and 30 the third frame starts at hold_ms(15) +
    // hold_ms(30).
    if (starts.empty())
        starts.push_back(0);
    while (starts.size() <= index) {
        const size_t previous = starts.size() - 1;
        const int hold = frame_hold(editor->show.frames[previous]);
        starts.push_back(starts[previous] + hold_ms(hold));
    }
    return starts[index];
}

void undo_change(Editor *editor)
{
    const Change *change = undo(&editor->show, &editor->history);
    if (!change) {
        editor->message = "Nothing to undo";
        return;
    }
    after_history_step(editor, change, change->before);
    editor->message = std::string("Undone: ") + change->what;
}

void redo_change(Editor *editor)
{
    const Change *change = redo(&editor->show, &editor->history);
    if (!change) {
        editor->message = "Nothing to redo";
        return;
    }
    after_history_step(editor, change, change->after);
    editor->message = std::string("Redone: ") + change->what;
}
