// The tune as sound for the web page: rendered with FluidSynth, one loop of
// it exactly as long as the player's music takes to loop, as Ogg Opus.
#pragma once

#include <string>

enum { TUNE_SAMPLE_RATE = 48000 };

struct TuneAudio {
    std::string ogg;        // Ogg Opus, stereo, one loop
    long long loop_samples; // the loop's length at TUNE_SAMPLE_RATE
};

// Renders the tune (already passed by check_tune) with the SoundFont at
// soundfont_path. The synthesizer's release tail after the loop's end is
// folded back onto its start, so that the loop plays on without a gap or a
// click. Returns false with the reason in problem on failure.
bool render_tune_audio(const std::string &midi, const std::string &soundfont_path, TuneAudio *audio,
                       std::string *problem);
