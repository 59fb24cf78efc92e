// What an input file is, found from its bytes before anything else reads it:
// a frame text surveyed in one pass (its size, its lines, whether it is
// UTF-8), and the mix-ups of a frame text with a tune or an archive, which
// every tool refuses with the same one line.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// What a frame text is, found in one pass over it.
struct TextSurvey {
    long long size = 0;
    int lines = 1;           // source lines, as the line numbers of the findings count them
    bool utf8 = true;        // valid UTF-8 throughout
    int first_utf8_line = 0; // the first line with a character above 127 in UTF-8, or 0
    std::string mix_up;      // why this is not a frame text at all, or ""
    bool not_latin1 = false; // --utf8 met characters without a Latin-1 form
};

// The most an archive object can hold: the datafile format's sizes are 32-bit.
constexpr long long MAX_OBJECT_BYTES = 0x7fffffff;

// Reads the frame text `in` (named `name` in messages) through once: says what
// it is, and copies it to `copy` unless it is NULL. With to_latin1 the copy is
// converted from UTF-8 to Latin-1: a character without a Latin-1 form is
// written as its ASCII look-alike, or as '?' when it has none, and each line
// with such characters is handed to report once, with their columns.
// Returns false, after saying why, when it cannot be read or copied whole,
// when it is too big for an archive, or when to_latin1 and it is not UTF-8; a
// mix-up is no failure here: survey->mix_up says it.
bool survey_frame_text(std::FILE *in, const std::string &name, std::FILE *copy, bool to_latin1,
                       TextSurvey *survey,
                       const std::function<void(int, const std::string &)> &report);

// The one line that refuses a file given as the frame text that is something
// else (survey.mix_up), or as the tune (tune_mix_up): "FILE: error: MIX-UP".
void report_mix_up(const std::string &name, const std::string &mix_up);

// Says what the bytes of a tune the player refuses look like instead, when
// that explains it (a frame text, an archive), or "".
std::string tune_mix_up(const std::string &tune);

// True when the file at path begins as a datafile does.
bool looks_like_archive(const std::string &path);
