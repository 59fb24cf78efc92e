// The tune as sound for the web page: rendered with FluidSynth, as much of it
// as the show plays, brought to one loudness and encoded as Ogg Opus.
#pragma once

#include <string>

enum { TUNE_SAMPLE_RATE = 48000 };

// What a page is made to sound like: integrated loudness (LUFS) and the
// highest true peak (dBTP), as EBU R 128 / ITU-R BS.1770 measure them.
const double PAGE_LOUDNESS = -16.0;
const double PAGE_MAX_TRUE_PEAK = -1.0;

// The most sound a page holds: the browser keeps the whole tune decoded in
// memory (384 KB a second), and the page carries it in base64 (5.3 KB a
// second).
const double PAGE_MAX_SOUND_SECONDS = 30 * 60;

struct TuneAudio {
    std::string ogg;        // Ogg Opus, stereo
    long long samples;      // its length at TUNE_SAMPLE_RATE
    long long loop_samples; // the tune's whole loop: the sound is that loop when equal
    double gain_db;         // the gain that brought it to the page's loudness
    double loudness;        // LUFS, and
    double true_peak;       // dBTP of the sound as a browser decodes it
};

// Seconds of sound a page needs for a tune of tune_seconds under a show of
// show_ms: the show's length when the tune is longer, else one whole loop.
double page_sound_seconds(double tune_seconds, long long show_ms);

// Why a page cannot carry that tune, with the figures and the way out, or ""
// when it can.
std::string page_sound_problem(double tune_seconds, long long show_ms);

// Renders the tune (already passed by check_tune) with the SoundFont at
// soundfont_path, as much of it as a show of show_ms plays. When that is the
// whole loop, the synthesizer's release tail after the loop's end is folded
// back onto its start, so that the loop plays on without a gap or a click.
// Returns false with the reason in problem on failure.
bool render_tune_audio(const std::string &midi, const std::string &soundfont_path,
                       long long show_ms, TuneAudio *audio, std::string *problem);
