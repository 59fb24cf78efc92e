// The history of changes: see undo.h.
#include "undo.h"

#include <utility>

namespace
{

// The saved mark once the saved state's changes are dropped. done can never equal it, so the show
// counts as unsaved until the next save.
const size_t NEVER = static_cast<size_t>(-1);

// Puts change.frames in place of the change.count frames at change.at, and
// keeps the frames taken out in change.frames instead.
void swap_in(Show *show, Change *change)
{
    std::vector<Frame> &all = show->frames;
    // For example, with count 3 and one frame in change->frames: one frame is swapped, and the
    // other two move out after it. change->frames then holds 3 frames and count becomes 1.
    const size_t common = std::min(change->count, change->frames.size());
    for (size_t i = 0; i < common; i++)
        std::swap(all[change->at + i], change->frames[i]);
    const size_t new_count = change->frames.size();
    if (change->count > common) {
        // Fewer frames go in than come out: the extra ones come out whole.
        auto first = all.begin() + static_cast<long>(change->at + common);
        auto last = all.begin() + static_cast<long>(change->at + change->count);
        change->frames.insert(change->frames.end(), std::make_move_iterator(first),
                              std::make_move_iterator(last));
        all.erase(first, last);
    } else if (new_count > common) {
        auto from = change->frames.begin() + static_cast<long>(common);
        all.insert(all.begin() + static_cast<long>(change->at + common),
                   std::make_move_iterator(from), std::make_move_iterator(change->frames.end()));
        change->frames.erase(from, change->frames.end());
    }
    // count now tells how many frames went in, so calling swap_in again on the same change exactly
    // reverses it.
    change->count = new_count;
}

} // namespace

void make_change(Show *show, History *history, size_t at, size_t count, std::vector<Frame> frames,
                 const Place &before, const Place &after, const char *what, bool typing)
{
    // Joining needs nothing to redo, no undo, redo or stop_joining since the last change, and no
    // save at this point, so that the save point stays a step of its own.
    if (typing && history->joinable && history->done == history->changes.size() &&
        history->done > 0 && history->saved != history->done) {
        Change &last = history->changes[history->done - 1];
        if (last.typing && last.at == at && last.count == 1 && count == 1 && frames.size() == 1) {
            // Nothing new is recorded. last.frames still holds the frame from before the first
            // keystroke, so one undo takes back the whole run while last.before stays.
            show->frames[at] = std::move(frames[0]);
            last.after = after;
            return;
        }
    }
    // A new change drops every change that could have been redone.
    history->changes.resize(history->done);
    // The saved point was among the dropped changes and can never be reached again.
    if (history->saved != NEVER && history->saved > history->done)
        history->saved = NEVER;
    Change change;
    change.at = at;
    change.count = count;
    change.frames = std::move(frames);
    change.before = before;
    change.after = after;
    change.typing = typing;
    change.what = what;
    swap_in(show, &change);
    history->changes.push_back(std::move(change));
    history->done++;
    history->joinable = typing;
}

void change_frame(Show *show, History *history, size_t index, Frame frame, const Place &before,
                  const Place &after, const char *what, bool typing)
{
    std::vector<Frame> frames;
    frames.push_back(std::move(frame));
    make_change(show, history, index, 1, std::move(frames), before, after, what, typing);
}

const Change *undo(Show *show, History *history)
{
    history->joinable = false;
    if (history->done == 0)
        return nullptr;
    // The change at done-1 is swapped back out. It then holds the frames a redo puts in again.
    Change &change = history->changes[--history->done];
    swap_in(show, &change);
    return &change;
}

const Change *redo(Show *show, History *history)
{
    history->joinable = false;
    if (history->done == history->changes.size())
        return nullptr;
    Change &change = history->changes[history->done++];
    swap_in(show, &change);
    return &change;
}

void stop_joining(History *history)
{
    history->joinable = false;
}

bool has_unsaved_changes(const History &history)
{
    // Undoing or redoing back to the point of the save counts as saved.
    return history.saved != history.done;
}

void mark_saved(History *history)
{
    history->saved = history->done;
    history->joinable = false;
}
