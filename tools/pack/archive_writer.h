// The show archive, written with the library's own datafile tool.
#pragma once

#include <string>

// Writes the archive `output`: object TAVIK holds the frame text and, when
// tune is not NULL, object BGMUSIC the tune; both of type DATA, packed,
// without dates, protected with this build's archive password. The archive is
// made in a private folder beside `output` and moved into place, so a failure
// never leaves part of one behind. Says what went wrong on standard error and
// returns false on failure.
bool write_show_archive(const std::string &output, const std::string &frames,
                        const std::string *tune);
