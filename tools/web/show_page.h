// The show as one self-contained web page.
#pragma once

#include <string>

// Writes the page `output`: the frame text, played as the player plays it,
// and the tune (none when tune is NULL: a silent page), rendered with the
// SoundFont `soundfont` (empty: the default one). Written atomically: on a
// failure no file is left. Says what went wrong in one line on standard error
// and returns false on failure.
bool write_show_page(const std::string &output, const std::string &frames, const std::string *tune,
                     const std::string &soundfont);
