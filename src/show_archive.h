// The show archive's layout: one file, in the current folder when played,
// that holds the frame stream and the tune as named objects. Everything that
// reads or writes an archive takes these names from here.
#pragma once

#define SHOW_ARCHIVE_FILE "kestrum.dat"
#define FRAME_STREAM_OBJECT "TAVIK"
#define TUNE_OBJECT "BGMUSIC"

// The objects as the library's packfile calls address them.
#define FRAME_STREAM_PATH SHOW_ARCHIVE_FILE "#" FRAME_STREAM_OBJECT
#define TUNE_PATH SHOW_ARCHIVE_FILE "#" TUNE_OBJECT
