// The tune check: only a well-formed Standard MIDI File reaches the library's
// MIDI player, which trusts every length in the file it plays.
#pragma once

#include <cstddef>

enum { MAX_TUNE_TRACKS = 32 };

// No Standard MIDI File that a show needs comes near this size; a larger
// object is not a tune and is not read into memory.
constexpr size_t MAX_TUNE_BYTES = 16 * 1024 * 1024;

// A synthesizer plays every event that falls due at once; far more than a
// MIDI cable carries (about 1,000 a second) keeps it from keeping time, and
// the show with it. No second of a tune, looped, may hold more events.
#define MAX_TUNE_EVENTS_PER_SECOND 10000

struct TuneInfo {
    int tracks;          // number of tracks
    long long ticks;     // length of the longest track, in ticks
    double seconds;      // length in seconds at the tune's own tempo
    const char *problem; // why the tune was refused, or NULL
};

// Checks the bytes of a MIDI file. Returns true when the library can play the
// tune safely; info (may be NULL) then describes it, or else says what is
// wrong.
bool check_tune(const unsigned char *data, size_t size, TuneInfo *info);
