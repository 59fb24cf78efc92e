// kestrum-pack's inputs: files read whole, the tune up to the player's
// limit; a show archive, read as the player opens it. What a frame text is
// lies in input_survey.h.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Reads the file at path, whole or until it holds more than limit bytes. Says
// why it cannot on standard error and returns false then.
bool read_file_up_to(const std::string &path, size_t limit, std::string *bytes);

// Reads the tune at path whole, or up to one byte more than the player reads
// (check_and_describe_tune refuses it then). Says why not on standard error
// and returns false when it cannot be read.
bool read_tune(const std::string &path, std::string *tune);

// True when the file at path can be the web page's SoundFont: a regular file
// that begins as a SoundFont does and is as long as it says. Says why not in
// one line on standard error, before the synthesizer's loader sees it.
bool soundfont_is_usable(const std::string &path);

// Where read_show_archive copies the objects, and how messages name the
// copies.
struct ArchiveCopies {
    std::FILE *frames, *tune;
    std::string frames_name, tune_name;
};

// Reads the show archive `archive` as the player opens it: a regular file
// only, the archive check, then the library's packfile calls with this
// build's password. Copies its frame text and its tune, if it has one, byte
// for byte; has_tune says whether it had one. Says why on standard error
// (the write that failed and why, for one) and returns false when it holds no
// frame text the player would open or cannot be copied.
bool read_show_archive(const std::string &archive, const ArchiveCopies &copies, bool *has_tune);

// True when the object of the archive, read as the player reads it, holds
// exactly the bytes of the file at path.
bool archive_object_is(const std::string &archive, const char *object, const std::string &path);
