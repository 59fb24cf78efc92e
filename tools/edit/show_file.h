// The file: a frame text held as the file's own 14-line groups, each kept as
// the bytes it was written with, so that what the editor does not touch is
// saved again byte for byte.
#pragma once

#include <string>
#include <vector>

// How a line ends. The file's own style is the first line end it has.
enum LineEnd { END_NONE, END_LF, END_CRLF, END_CR };

const char *line_end_bytes(LineEnd end);

// One frame: its count line and rows as the file holds them, joined by their
// own line ends, and the line end after its last line. Only the last frame of
// a file can have fewer than 14 lines.
struct Frame {
    std::string text;
    LineEnd end = END_NONE;
};

enum { LINES_PER_FRAME = 14 };

struct Show {
    std::vector<Frame> frames;  // never empty
    LineEnd style = END_LF;     // for the lines the editor adds
    bool ends_with_line = true; // the file's last line has its line end
};

// A frame of 13 empty rows held `hold` fifteenths, in the show's style.
Frame empty_frame(const Show &show, int hold);

// The bytes of the whole show as they are saved.
std::string show_bytes(const Show &show);

// The bytes of frame `index` as the saved file holds them, with the line end
// after it: a frame that is not the last has all its 14 lines.
std::string frame_bytes_as_saved(const Show &show, size_t index);

// Reads FRAMES. A missing file is a new show of one empty frame (is_new).
// Returns false with the reason in *problem when it cannot be read, and with
// *mix_up set when it is no frame text at all (a tune, an archive, binary
// data).
bool load_show(const std::string &path, Show *show, bool *is_new, std::string *mix_up,
               std::string *problem);

// Writes the show to a temporary file beside path and renames it over path,
// keeping the old file's permissions. Returns false with the reason.
bool save_show(const std::string &path, const Show &show, std::string *problem);

// For a signal: writes the show to PATH.save, or PATH.save.1, .2, ... when
// that exists, never over anything. Returns the name written, or "" when it
// could not.
std::string save_emergency_copy(const std::string &path, const Show &show);

// The name of an emergency copy of path left from before, or "".
std::string earlier_emergency_copy(const std::string &path);
