// A Standard MIDI File's events as a synthesizer plays them, each with its
// time, and handed to FluidSynth one at a time. Only tunes that the player's
// tune check passed are read here.
#pragma once

#include <fluidsynth.h>

#include <string>
#include <vector>

struct MidiEvent {
    long long tick;
    double seconds; // from the tune's start, through its tempo changes
    int track;
    size_t order;         // its place in its track, to keep ties in file order
    unsigned char status; // channel message status, 0xF0 for system exclusive, 0xFF meta
    unsigned char meta;   // the meta event's type
    std::vector<unsigned char> data;
    bool is_note() const
    {
        return (status >> 4) == 0x8 || (status >> 4) == 0x9;
    }
};

// All events of the tune in the order they sound, each timed (tempo changes
// at 0xFF 0x51 included; the tempo is 120 beats a minute until the first).
std::vector<MidiEvent> read_midi_events(const std::string &midi);

// Sends a channel message or a system exclusive message to the synthesizer;
// meta events are not sent.
void send_midi_event(fluid_synth_t *synth, const MidiEvent &event);

// What the player's music does when the tune loops: every note is released
// and the controllers are reset, on every channel.
void release_all_channels(fluid_synth_t *synth);
