// kestrum-pack's modes, one file each: kestrum_pack.cpp reads the command
// line into Options and hands them to the mode's function, which returns the
// exit status.
#pragma once

#include <string>
#include <vector>

enum Mode { PACK, CHECK, PREVIEW, PLAY, PNG, HTML, LIST, UNPACK, WATCH };

struct Options {
    Mode mode = PACK;
    bool strict = false;
    bool utf8 = false;
    bool force = false;                   // --unpack replaces files that are there
    long first_frame = 0, last_frame = 0; // --preview's range; last 0: to the end
                                          // --png's frame is the first
    std::string png;                      // the picture --png writes
    std::string output;
    std::string html;         // the web page to write instead of (--watch: beside) an archive
    std::string soundfont;    // for the web page's tune
    std::string title;        // the web page's title (--title), and
    bool title_given = false; // whether it was given
    bool box_view = false;    // the page opens in its box view (--view box)
    long poster = 1;          // the frame the page shows before play (from 1)
    bool loop = false;        // the page plays again from the start after the end
    bool no_tune = false;     // a silent page, whatever the tune
    const char *page_option = nullptr; // the first option given that is for --html only
    std::vector<std::string> inputs;   // FRAMES [TUNE], ARCHIVE [DIR]
    int stream = -1;                   // where an output on standard output goes
};

// build_and_check.cpp: checks the show, then writes its archive (PACK) or
// nothing (CHECK).
int build_or_check(const Options &options);

// web_page.cpp: checks the show, from its inputs or an archive, then writes
// it as one web page (HTML).
int write_web_page(const Options &options);

// preview_and_play.cpp: frames as the player lays them out, printed
// (PREVIEW), played with the tune at their hold times (PLAY), or one of them
// as a picture of the player's screen (PNG).
int preview_frames(const Options &options);
int play_frames(const Options &options);
int write_frame_picture(const Options &options);

// watch.cpp: builds the archive (PACK), and the page when html is given, at
// once and again whenever an input is saved, until a termination signal.
int watch_inputs(const Options &options);

// list_and_unpack.cpp: what a show archive holds (LIST), and its frame text
// and tune back as files (UNPACK).
int list_archive(const Options &options);
int unpack_archive(const Options &options);
