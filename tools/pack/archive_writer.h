// The show archive, written with the library's own datafile tool.
#pragma once

#include <sys/types.h>

#include <string>

#include "output_file.h"

// Writes the archive to `output` from the work folder `work` (see work_folder.h):
// its file TAVIK becomes the object TAVIK and, when has_tune, its file BGMUSIC
// the object BGMUSIC; both of type DATA, packed, without dates, protected with
// this build's archive password. The archive is made in the work folder and
// moved into place at the end, so a failure never leaves part of one behind
// and an archive already at `output` stays as it was; on standard output it
// is written to the descriptor `stream` once it is complete. Says what went
// wrong on standard error and returns false on failure.
bool write_show_archive(const std::string &work, const OutputTarget &output, int stream,
                        bool has_tune);

// Writes bytes to a new file at path (which must not exist), made with the
// permissions `mode` less the umask. False, with errno set, on failure.
bool write_new_file(const std::string &path, const std::string &bytes, mode_t mode = 0600);
