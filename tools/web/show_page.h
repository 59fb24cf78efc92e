// The show as one self-contained web page.
#pragma once

#include <cstdio>
#include <string>

#include "tune_audio.h"

// How the page shows the show.
struct PageSettings {
    std::string title;     // in the page's title, its control bar and its link previews
    std::string soundfont; // for the tune; empty: the default one
    bool box_view = false; // the rows and their margin, scaled up, rather than the screen
    int poster = 1;        // the frame (from 1) shown before play
    bool loop = false;     // play from the start again after the end
};

// What went into the page.
struct PageReport {
    long long frames = 0;
    long long show_ms = 0;
    bool has_audio = false;
    TuneAudio audio;
};

// Writes the page to out: the frame text read from `frames`, played as the
// player plays it, and the tune (none when tune is NULL: a silent page). The
// frames are written as they are read, so memory does not grow with the
// text. Returns false, with problem set to what went wrong, when the frames
// cannot be read or the tune cannot be rendered; out then holds part of a
// page.
bool write_show_page(std::FILE *out, std::FILE *frames, const std::string *tune,
                     const PageSettings &settings, PageReport *report, std::string *problem);
