// The screen: the canvas in its box, the title, the status line, the current
// frame's findings, the message and key hints; and the full-screen views of
// the help and the findings list, and the one-line prompts.
#pragma once

#include <string>

#include "editor.h"

// The smallest terminal the editor draws in.
enum { SMALLEST_COLUMNS = 80, SMALLEST_LINES = 24 };

// Where the canvas lies on the terminal: its top-left cell.
struct CanvasPlace {
    int top = 0, left = 0;
    bool fits = false; // the terminal is large enough
};
CanvasPlace canvas_place();

// Draws everything. While playing, `playing` is the status line's note.
void draw_screen(Editor *editor, const char *playing = nullptr);

// Asks for a line of text on the message line, with `text` as typed so far.
// Returns false when given up (Esc, ^C, ^Q) or when a signal arrives.
bool ask_line(Editor *editor, const std::string &question, std::string *text);

// Asks a question answered with one of the letters in `answers` (lower
// case); returns the letter, or 0 when given up.
char ask_letter(Editor *editor, const std::string &question, const char *answers);

// The help: every key. Any key other than the scrolling ones ends it.
void show_help(Editor *editor);

// The show's findings, one to pick: Enter jumps to its frame and row.
void show_findings_list(Editor *editor);
