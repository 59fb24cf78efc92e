// Test helpers: MIDI files.
#include "tunes.h"

#include <cstdio>
#include <stdexcept>

#include "files.h"

namespace kt
{

std::string mthd(int format, int tracks, int division, const std::string &length_hex)
{
    // Each field is four hex digits masked to 16 bits, so format 0, 1 track and division 96 give
    // "000000010060". The buffer holds 12 digits and the terminating NUL.
    char fields[13];
    std::snprintf(fields, sizeof fields, "%04x%04x%04x", format & 0xFFFF, tracks & 0xFFFF,
                  division & 0xFFFF);
    // The length comes from the caller as hex, so a test can state a wrong header length such as
    // "00000007".
    return from_hex("4d546864" + length_hex + fields);
}

std::string mtrk(const std::string &events_hex)
{
    const std::string events = from_hex(events_hex);
    char length[9];
    // The length is the byte count of the decoded events, so it always matches them. one_note's 12
    // bytes give "0000000c".
    std::snprintf(length, sizeof length, "%08x", static_cast<unsigned>(events.size()));
    return from_hex(std::string("4d54726b") + length) + events;
}

std::string smf(int format, int division, const std::vector<std::string> &tracks_hex)
{
    // The header's track count is the number of tracks given.
    std::string file = mthd(format, static_cast<int>(tracks_hex.size()), division);
    for (const std::string &track : tracks_hex)
        file += mtrk(track);
    return file;
}

// 12 bytes of events, used as the track of most cases below.
const char *const one_note = "00903c64 60803c00 00ff2f00";

std::string one_note_tune()
{
    return smf(0, 96, {one_note});
}

// Most cases change one thing through mthd, mtrk or smf. A few are written fully in hex where the
// helpers would write a matching length. In "track cut short", the substr keeps the 8-byte chunk
// header and 7 of its 12 event bytes while the length still says 12. "header length of 7" adds one
// byte so that seven follow the length.
std::vector<HostileTune> hostile_tunes()
{
    // Messages shared by several cases.
    const char *const not_smf = "it is not a Standard MIDI File (no \"MThd\" header)";
    const char *const past_track = "an event runs past the end of its track";
    const char *const meta_past = "a meta event runs past the end of its track";
    return {
        {"division of zero ticks a beat", smf(0, 0, {one_note}),
         "its division is not 1 to 32767 ticks per beat", true},
        {"no events but the end of the track", smf(0, 96, {"00ff2f00"}),
         "the tune lasts no time at all", true},
        {"notes that all sound at tick zero", smf(0, 96, {"00903c64 00803c00 00ff2f00"}),
         "the tune lasts no time at all", false},
        {"track without an end-of-track event", smf(0, 96, {"00903c64 60803c00"}),
         "a track does not end with an end-of-track event", true},
        {"tempo meta whose length runs past its track",
         from_hex("4d546864000000060000000100604d54726b0000001b "
                  "00ff51ca00a12000903c6460803c00009040646080400000ff2f00"),
         meta_past, true},
        {"RIFF wrapper with a negative chunk size",
         from_hex("52494646 00000000 41424344 000000c0") + std::string(32, '\0'), not_smf, true},
        {"RIFF wrapper with a chunk size of minus eight",
         from_hex("52494646 00000000 41424344 f8ffffff") + std::string(32, '\0'), not_smf, true},
        {"SMPTE division (25 frames of 40 ticks)", smf(0, 0xE728, {one_note}),
         "its division is not 1 to 32767 ticks per beat", true},
        {"header length of 7", mthd(0, 1, 96, "00000007") + from_hex("00") + mtrk(one_note),
         "its header is not 6 bytes long", false},
        {"format 2", smf(2, 96, {one_note}), "it is neither format 0 nor format 1", false},
        {"no tracks", mthd(0, 0, 96), "it does not have 1 to 32 tracks", false},
        {"33 tracks", smf(1, 96, std::vector<std::string>(33, one_note)),
         "it does not have 1 to 32 tracks", false},
        {"fewer tracks than the header says", mthd(1, 2, 96) + mtrk(one_note), "a track is missing",
         false},
        {"track cut short", mthd(0, 1, 96) + mtrk(one_note).substr(0, 8 + 7),
         "a track runs past the end of the file", false},
        {"chunk that is not a track",
         from_hex("4d546864000000060000000100604d54726c0000000c") + from_hex(one_note),
         "a track is missing", false},
        {"system-exclusive length past the track", smf(0, 96, {"00f07f7e7f0901f7 60ff2f00"}),
         "a system-exclusive event runs past the end of its track", false},
        {"meta length past the track", smf(0, 96, {"00903c64 60ff017f41 00ff2f00"}), meta_past,
         false},
        {"data byte before any status byte", smf(0, 96, {"003c64 60803c00 00ff2f00"}),
         "a data byte comes before any status byte", false},
        {"data byte above 127", smf(0, 96, {"00903cc0 60803c00 00ff2f00"}),
         "a channel message has a data byte above 127", false},
        {"bytes after the end-of-track event", smf(0, 96, {"00903c64 60803c00 00ff2f00 00"}),
         "a track has bytes after its end-of-track event", false},
        {"tempo meta of 2 bytes", smf(0, 96, {"00ff51020000 00903c64 60803c00 00ff2f00"}),
         "a tempo event is not 3 bytes long", false},
        {"delta time of 5 bytes", smf(0, 96, {"00903c64 8080808000803c00 00ff2f00"}), past_track,
         false},
        {"system message that has no place in a file",
         smf(0, 96, {"00903c64 00f1 60803c00 00ff2f00"}),
         "a track holds a system message that has no place in a file", false},
        {"garbage", std::string("this is not a tune at all, just text\n"), not_smf, true},
        {"empty", std::string(), not_smf, false},
    };
}

std::string hostile_tune(const std::string &name)
{
    // Each call rebuilds the whole list and searches it by name. An unknown name throws.
    for (const HostileTune &tune : hostile_tunes())
        if (name == tune.name)
            return tune.bytes;
    throw std::invalid_argument("no hostile tune called " + name);
}

} // namespace kt
