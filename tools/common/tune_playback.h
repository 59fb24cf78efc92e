// Playing a show live, outside the player: its frames on one timeline, as the
// player holds them, and its tune through the sound card with FluidSynth,
// looping as the player loops it. kestrum-pack --play and kestrum-edit play
// with this.
//
// A typical run, from frame `first` (counted from 0):
//
//     const std::vector<long long> starts = frame_start_times(holds);
//     std::string note;
//     TunePlayback *tune = midi.empty() ? nullptr : start_tune(midi, starts[first], &note);
//     ShowClock clock;
//     clock.start(starts[first]);
//     ... show frame_showing_at(starts, clock.now_ms()) until a key, or until
//     clock.now_ms() reaches show_length_ms(starts, holds) ...
//     stop_tune(tune);
//
// When note is not empty, the caller shows it (one short line, such as "no
// audio output: playing in silence"); the show then plays without sound.
#pragma once

#include <string>
#include <vector>

// ---- the timeline ----------------------------------------------------------

// When each frame starts, in milliseconds from the show's start: the sum of
// the hold times (hold_time_ms) of the frames before it. A hold of 0 or less
// takes no time, so its frame starts with the next. Hold counts are in
// fifteenths of a second, as the frame text gives them.
std::vector<long long> frame_start_times(const std::vector<int> &hold_counts);

// When the show is over: the start of its last frame plus that frame's hold.
long long show_length_ms(const std::vector<long long> &starts, const std::vector<int> &hold_counts);

// The frame on the screen at `ms` of the show: the last frame that starts at
// or before it (of frames that start together, the last one shows). 0 for a
// time before the first frame; the last frame for a time after the show.
size_t frame_showing_at(const std::vector<long long> &starts, long long ms);

// The show's time as it plays: `from_ms` at the moment of start(), then on
// with the monotonic clock; it stands still while paused.
struct ShowClock {
    void start(long long from_ms);
    long long now_ms() const;
    void pause();
    void resume();           // on from where it was paused
    void seek(long long ms); // to that moment, paused or running as before
    bool paused() const
    {
        return is_paused;
    }

  private:
    long long origin_us = 0; // the monotonic time at which the show's time was 0
    long long paused_ms = 0;
    bool is_paused = false;
};

// ---- the tune --------------------------------------------------------------

struct TunePlayback;

// Starts the tune `midi` (a Standard MIDI File that the player's tune check
// passes) on the sound card, at the moment `from_ms` of the show: as the
// player starts the tune with the show and loops it at its end, that is
// from_ms modulo the tune's length, with the instruments and controllers its
// events before that moment set. It loops on until stop_tune; at every loop
// every note is released, as the player's music does. The SoundFont is the
// build's (KESTRUM_SOUNDFONT).
//
// Returns NULL when it cannot play, with one short line in *note saying so
// for the caller to show: "no audio output: playing in silence" when no
// audio output can be opened (ALSA's default device, then PulseAudio),
// another line when the SoundFont or the tune cannot be used. Prints nothing
// itself: the libraries' own messages are silenced.
TunePlayback *start_tune(const std::string &midi, long long from_ms, std::string *note);

// Stops the tune and frees it; NULL is harmless.
void stop_tune(TunePlayback *tune);

// The note for a show that has sound but no audio output.
extern const char no_audio_note[];
