// The editor's state: the show, where the cursor is, the selection, the
// clipboard, the history and the views, all in one place.
#pragma once

#include <string>
#include <vector>

#include "live_findings.h"
#include "show_file.h"
#include "undo.h"

// A rectangle of cells, copied from a frame: `height` rows of `width` bytes.
struct Block {
    int width = 0, height = 0;
    std::vector<std::string> rows;
};

// A rectangle of the canvas, rows and columns from 0, both ends included.
struct Area {
    int top = 0, left = 0, bottom = 0, right = 0;
};

enum Onion { ONION_OFF, ONION_PREVIOUS, ONION_BOTH };

struct Editor {
    std::string path;      // FRAMES
    std::string tune_path; // TUNE.mid, or ""
    Show show;
    History history;
    Place cursor; // frame, and row and column of the canvas
    bool marking = false;
    int mark_row = 0, mark_column = 0; // the selection's other corner
    Block clipboard;
    Onion onion = ONION_OFF;
    // A block being moved: lifted from `moving_area` of the frame as it was,
    // now at (moving_row, moving_column).
    bool moving = false;
    Block moving_block;
    Area moving_area;
    int moving_row = 0, moving_column = 0;
    LiveFindings findings;
    // The last range a range command was given, as typed.
    std::string last_range;
    std::string message; // one line under the canvas, until the next key
    bool quitting = false;
    // Start times, worked out up to a frame as they are asked for.
    std::vector<long long> start_ms;
};

Place cursor_place(const Editor &editor);

// Replaces `count` frames at `at` with `frames` as one change of the history,
// and moves the cursor to `after`.
void edit_frames(Editor *editor, size_t at, size_t count, std::vector<Frame> frames,
                 const Place &after, const char *what, bool typing = false);

// Replaces the current frame with `frame`, the cursor going to `after`.
void edit_current_frame(Editor *editor, Frame frame, const Place &after, const char *what,
                        bool typing = false);

// The frame the cursor is on.
const Frame &current_frame(const Editor &editor);

// When frame `index` starts, in milliseconds from the show's start, as the
// sum of the hold times before it.
long long frame_start_ms(Editor *editor, size_t index);

// Steps back or forward through the history, telling in the message line.
void undo_change(Editor *editor);
void redo_change(Editor *editor);
