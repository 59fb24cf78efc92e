// What the player plays, captured: the ALSA configuration that writes the
// default sound device's output to a WAV file (shared with scripts/record),
// reading such a file back, and a tune whose sound is known.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace kt
{

// A private home folder whose allegro.cfg paces the library's sound for the
// capture (plus any extra [sound] settings), and the environment that sends
// the player's sound to wav().
struct SoundCapture {
    explicit SoundCapture(const std::string &extra_sound_settings = "");
    TempDir home;
    std::string wav() const
    {
        return home.file("capture.wav");
    }
    std::vector<std::string> environment() const;
};

// The environment of a machine without any sound device (and a private home
// folder without a library configuration).
std::vector<std::string> no_sound_device_environment(const TempDir &home);

// 16-bit PCM samples, mixed down to one channel, as fractions of full scale.
struct Sound {
    int rate = 0;
    std::vector<double> samples;
    double seconds() const
    {
        return rate ? static_cast<double>(samples.size()) / rate : 0;
    }
};

// Reads a 16-bit PCM WAV file; an empty Sound when it is missing or not one.
Sound read_wav(const std::string &path);

// Root mean square of the samples between two times (seconds); 0 when none.
double rms(const Sound &sound, double from, double to);

// The frequency (Hz) with the most energy in about 0.75 s from a time.
double dominant_frequency(const Sound &sound, double from);

// A Standard MIDI File: `count` notes of MIDI key `key`, one every half second,
// each held 0.44 s, on the default instrument. It lasts count / 2 seconds.
std::string repeated_note_tune(int key, int count);

// The source folder of the project (scripts, fixtures).
std::string source_dir();

} // namespace kt
