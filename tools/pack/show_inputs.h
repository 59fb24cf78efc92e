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

// Reads the tune at path whole, if it is no larger than the player reads.
// Says why not on standard error and returns false otherwise.
bool read_tune(const std::string &path, std::string *tune);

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
