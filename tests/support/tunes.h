// Test helpers: MIDI files built from hex, well-formed ones and the table of
// malformed ones that the player must refuse.
#pragma once

#include <string>
#include <vector>

namespace kt
{

// A header chunk: "MThd", length, format, track count, division.
std::string mthd(int format, int tracks, int division, const std::string &length_hex = "00000006");

// A track chunk around the given events (hex), its length counted.
std::string mtrk(const std::string &events_hex);

// A whole file: header and tracks.
std::string smf(int format, int division, const std::vector<std::string> &tracks_hex);

// One beat of middle C at 96 ticks a beat, then the end of the track.
extern const char *const one_note;

// A format-0 file of one_note.
std::string one_note_tune();

struct HostileTune {
    const char *name;
    std::string bytes;
    const char *problem; // what the tune check says of it
    bool harms_library;  // the library's own loader or player crashes or hangs on it
};

// Files that are not tunes the library's player can play safely.
std::vector<HostileTune> hostile_tunes();

// The bytes of the hostile tune of that name.
std::string hostile_tune(const std::string &name);

} // namespace kt
