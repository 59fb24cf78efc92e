// The show as one self-contained web page.
#pragma once

#include <string>

// Makes the page: the frame text, played as the player plays it, and the tune
// (none when tune is NULL: a silent page), rendered with the SoundFont
// `soundfont` (empty: the default one). Returns false, with problem set to
// what went wrong, when the tune cannot be rendered.
bool make_show_page(const std::string &frames, const std::string *tune,
                    const std::string &soundfont, std::string *page, std::string *problem);
