// The show played live: see tune_playback.h. The tune is sequenced here,
// inside the audio driver's own callback, sample by sample: so the tune's
// time is the sound card's, its loop falls exactly where the player's music
// loops, and it can start at any moment of the show.
#include "tune_playback.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <algorithm>
#include <ctime>

#include "build_settings.h"
#include "frame_stream.h"
#include "midi_events.h"
#include "tune_check.h"

const char no_audio_note[] = "no audio output: playing in silence";

namespace
{

// Tried in this order: ALSA's default device (which on a desktop leads to
// its sound server), then PulseAudio's server itself.
const char *const audio_drivers[] = {"alsa", "pulseaudio"};

long long monotonic_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// ALSA's library prints its complaints (no sound card, say) on standard
// error, over a terminal program's screen.
void ignore_alsa_error(const char *, int, const char *, int, const char *, ...)
{
}

void silence_the_libraries()
{
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
    snd_lib_error_set_handler(ignore_alsa_error);
}

} // namespace

std::vector<long long> frame_start_times(const std::vector<int> &hold_counts)
{
    std::vector<long long> starts;
    starts.reserve(hold_counts.size());
    long long at = 0;
    for (int hold : hold_counts) {
        starts.push_back(at);
        at += std::max(0, hold_time_ms(hold));
    }
    return starts;
}

long long show_length_ms(const std::vector<long long> &starts, const std::vector<int> &hold_counts)
{
    if (starts.empty())
        return 0;
    return starts.back() + std::max(0, hold_time_ms(hold_counts.back()));
}

size_t frame_showing_at(const std::vector<long long> &starts, long long ms)
{
    const auto after = std::upper_bound(starts.begin(), starts.end(), ms);
    return after == starts.begin() ? 0 : static_cast<size_t>(after - starts.begin()) - 1;
}

void ShowClock::start(long long from_ms)
{
    origin_us = monotonic_us() - from_ms * 1000;
    is_paused = false;
}

long long ShowClock::now_ms() const
{
    return is_paused ? paused_ms : (monotonic_us() - origin_us) / 1000;
}

void ShowClock::pause()
{
    if (!is_paused)
        paused_ms = now_ms();
    is_paused = true;
}

void ShowClock::resume()
{
    if (is_paused)
        start(paused_ms);
}

void ShowClock::seek(long long ms)
{
    if (is_paused)
        paused_ms = ms;
    else
        start(ms);
}

struct TunePlayback {
    fluid_settings_t *settings = nullptr;
    fluid_synth_t *synth = nullptr;
    fluid_audio_driver_t *driver = nullptr;
    // The sequence, touched only by the audio driver's thread once it runs.
    std::vector<MidiEvent> events;
    std::vector<long long> event_samples; // when each event sounds, in the loop
    long long loop_samples = 1;
    long long position = 0; // samples into the loop
    size_t next = 0;        // the next event to send
};

namespace
{

// Renders `count` samples into the driver's buffers from `offset` on.
void render(TunePlayback *tune, int offset, int count, int nfx, float *fx[], int nout, float *out[])
{
    enum { MOST_BUFFERS = 64 };
    float *dry[MOST_BUFFERS], *effects[MOST_BUFFERS];
    nout = std::min(nout, static_cast<int>(MOST_BUFFERS));
    for (int i = 0; i < nout; i++)
        dry[i] = out[i] + offset;
    // Drivers without effect buffers get the effects mixed into the dry ones.
    const bool own_effects = nfx > 0;
    nfx = own_effects ? std::min(nfx, static_cast<int>(MOST_BUFFERS)) : std::min(nout, 2) * 2;
    for (int i = 0; i < nfx; i++)
        effects[i] = own_effects ? fx[i] + offset : dry[i % std::min(nout, 2)];
    fluid_synth_process(tune->synth, count, nfx, effects, nout, dry);
}

int play_on(void *data, int len, int nfx, float *fx[], int nout, float *out[])
{
    TunePlayback *tune = static_cast<TunePlayback *>(data);
    int done = 0;
    while (done < len) {
        while (tune->next < tune->events.size() &&
               tune->event_samples[tune->next] <= tune->position)
            send_midi_event(tune->synth, tune->events[tune->next++]);
        if (tune->position >= tune->loop_samples) {
            release_all_channels(tune->synth);
            tune->position = 0;
            tune->next = 0;
            continue;
        }
        long long until = tune->loop_samples;
        if (tune->next < tune->events.size())
            until = std::min(until, tune->event_samples[tune->next]);
        const int count = static_cast<int>(std::min<long long>(len - done, until - tune->position));
        if (nout > 0)
            render(tune, done, count, nfx, fx, nout, out);
        done += count;
        tune->position += count;
    }
    return FLUID_OK;
}

// Lays the tune's events out in samples and sets the synthesizer as the
// tune has it at `from_ms`: its controllers and instruments, no notes.
void seek(TunePlayback *tune, double seconds, long long from_ms, double rate)
{
    tune->loop_samples = std::max(1LL, static_cast<long long>(seconds * rate + 0.5));
    for (const MidiEvent &event : tune->events)
        tune->event_samples.push_back(
            std::min(tune->loop_samples, static_cast<long long>(event.seconds * rate + 0.5)));
    tune->position = static_cast<long long>(from_ms * rate / 1000) % tune->loop_samples;
    for (; tune->next < tune->events.size() && tune->event_samples[tune->next] < tune->position;
         tune->next++) {
        if (!tune->events[tune->next].is_note())
            send_midi_event(tune->synth, tune->events[tune->next]);
    }
}

} // namespace

TunePlayback *start_tune(const std::string &midi, long long from_ms, std::string *note)
{
    note->clear();
    TuneInfo info;
    if (!check_tune(reinterpret_cast<const unsigned char *>(midi.data()), midi.size(), &info)) {
        *note = "the player refuses the tune: playing in silence";
        return nullptr;
    }
    silence_the_libraries();
    TunePlayback *tune = new TunePlayback;
    tune->settings = new_fluid_settings();
    if (tune->settings)
        tune->synth = new_fluid_synth(tune->settings);
    if (!tune->synth) {
        *note = "cannot start the synthesizer: playing in silence";
        stop_tune(tune);
        return nullptr;
    }
    if (fluid_synth_sfload(tune->synth, KESTRUM_SOUNDFONT, 1) == FLUID_FAILED) {
        *note = "cannot load the SoundFont " KESTRUM_SOUNDFONT ": playing in silence";
        stop_tune(tune);
        return nullptr;
    }
    double rate = 44100;
    fluid_settings_getnum(tune->settings, "synth.sample-rate", &rate);
    tune->events = read_midi_events(midi);
    seek(tune, info.seconds, std::max(0LL, from_ms), rate);
    for (const char *driver : audio_drivers) {
        fluid_settings_setstr(tune->settings, "audio.driver", driver);
        tune->driver = new_fluid_audio_driver2(tune->settings, play_on, tune);
        if (tune->driver)
            return tune;
    }
    *note = no_audio_note;
    stop_tune(tune);
    return nullptr;
}

void stop_tune(TunePlayback *tune)
{
    if (!tune)
        return;
    if (tune->driver)
        delete_fluid_audio_driver(tune->driver);
    if (tune->synth)
        delete_fluid_synth(tune->synth);
    if (tune->settings)
        delete_fluid_settings(tune->settings);
    delete tune;
}
