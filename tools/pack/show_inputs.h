// kestrum-pack's inputs: the frame text, read once and copied where the
// checks and dat take it from; the tune, read up to the player's limit; a
// show archive, read as the player opens it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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
// converted from UTF-8 to Latin-1, and every character without a Latin-1 form
// (written as '?') is handed to report with its line. Returns false, after
// saying why, when it cannot be read or copied whole, when it is too big for
// an archive, or when to_latin1 and it is not UTF-8; a mix-up is no failure
// here: survey->mix_up says it.
bool survey_frame_text(std::FILE *in, const std::string &name, std::FILE *copy, bool to_latin1,
                       TextSurvey *survey,
                       const std::function<void(int, const std::string &)> &report);

// Reads the file at path, whole or until it holds more than limit bytes. Says
// why it cannot on standard error and returns false then.
bool read_file_up_to(const std::string &path, size_t limit, std::string *bytes);

// Reads the tune at path whole, if it is no larger than the player reads.
// Says why not on standard error and returns false otherwise.
bool read_tune(const std::string &path, std::string *tune);

// Says what the bytes of a tune the player refuses look like instead, when
// that explains it (a frame text, an archive), or "".
std::string tune_mix_up(const std::string &tune);

// Reads the show archive `archive` as the player opens it: the archive check,
// then the library's packfile calls with this build's password. Copies its
// frame text to frames_out and its tune, if it has one, to tune_out, byte for
// byte; has_tune says whether it had one. Says why on standard error and
// returns false when it holds no frame text the player would open.
bool read_show_archive(const std::string &archive, std::FILE *frames_out, std::FILE *tune_out,
                       bool *has_tune);

// True when the object of the archive, read as the player reads it, holds
// exactly the bytes of the file at path.
bool archive_object_is(const std::string &archive, const char *object, const std::string &path);

// True when the file at path begins as a datafile does.
bool looks_like_archive(const std::string &path);
