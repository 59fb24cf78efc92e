// Undo and redo for the whole session. Every change to the show is one
// splice: a run of frames replaced by another. The history keeps, for each
// change, the frames that the splice took out; undoing swaps them back in, and
// keeps the ones it took out for redo.
#pragma once

#include <cstddef>
#include <vector>

#include "show_file.h"

// Where the editor stood, put back with a change.
struct Place {
    size_t frame = 0;
    int row = 0, column = 0;
};

struct Change {
    size_t at = 0;             // the first frame spliced
    size_t count = 0;          // frames now in the show in its place
    std::vector<Frame> frames; // the frames to swap back in
    Place before, after;
    bool typing = false; // typed in one frame: later typing there joins it
    const char *what = "";
};

struct History {
    std::vector<Change> changes;
    size_t done = 0;       // changes[0, done) are in the show
    size_t saved = 0;      // the point of the last save, or -1 when gone
    bool joinable = false; // the last change may take the next typing
};

// Replaces `count` frames at `at` with `frames`, and remembers how to go
// back. A typing change in the same frame as the last one, with nothing
// between, joins it.
void make_change(Show *show, History *history, size_t at, size_t count, std::vector<Frame> frames,
                 const Place &before, const Place &after, const char *what, bool typing = false);

// Replaces one frame.
void change_frame(Show *show, History *history, size_t index, Frame frame, const Place &before,
                  const Place &after, const char *what, bool typing = false);

// Steps back or forward through the history. Returns the change undone or
// redone (now `count` frames at `at` in the show, where `frames.size()` were
// before), or NULL when there is nothing to undo or redo.
const Change *undo(Show *show, History *history);
const Change *redo(Show *show, History *history);

// Ends a run of typing, so that the next typing is a change of its own.
void stop_joining(History *history);

bool has_unsaved_changes(const History &history);
void mark_saved(History *history);
