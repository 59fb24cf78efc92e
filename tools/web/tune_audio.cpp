// The tune rendered with FluidSynth and encoded as Ogg Opus, one loop long.
#include "tune_audio.h"

#include <fluidsynth.h>
#include <opus/opusenc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tune_check.h"

namespace
{

const int OPUS_BITRATE = 32000;      // bits a second: music at a size a page can carry
const double MAX_LOOP_SECONDS = 600; // longer, and the page grows to megabytes
const double MAX_TAIL_SECONDS = 10;  // the release tail is cut here at the latest
const float SILENCE = 1e-4f;         // a tail block quieter than this ends the tail
const int TAIL_BLOCK = 4800;         // samples a block while the tail dies away
const int CHANNELS = 16;

struct MidiEvent {
    long long tick;
    int track;
    size_t order;         // its place in its track, to keep ties in file order
    unsigned char status; // channel message status, 0xF0 for system exclusive, 0xFF meta
    unsigned char meta;   // the meta event's type
    std::vector<unsigned char> data;
};

unsigned long read_be(const unsigned char *p, int bytes)
{
    unsigned long value = 0;
    for (int i = 0; i < bytes; i++)
        value = (value << 8) | p[i];
    return value;
}

bool read_number(const unsigned char **p, const unsigned char *end, unsigned long *value)
{
    *value = 0;
    for (int i = 0; i < 4 && *p < end; i++) {
        const unsigned char byte = *(*p)++;
        *value = (*value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// The events of one track, read as the tune check reads them (running status
// followed for channel messages only). Stops at the end-of-track event.
void read_track(const unsigned char *p, const unsigned char *end, int track,
                std::vector<MidiEvent> *events)
{
    unsigned char running_status = 0;
    long long tick = 0;
    size_t order = 0;
    while (p < end) {
        unsigned long delta;
        if (!read_number(&p, end, &delta) || p >= end)
            return;
        tick += static_cast<long long>(delta);
        MidiEvent event{tick, track, order++, *p, 0, {}};
        if (event.status & 0x80) {
            p++;
            if (event.status < 0xF0)
                running_status = event.status;
        } else {
            event.status = running_status;
        }
        unsigned long size;
        if (event.status < 0xF0) {
            size = (event.status >> 4) == 0xC || (event.status >> 4) == 0xD ? 1 : 2;
        } else if (event.status == 0xF0 || event.status == 0xF7) {
            event.status = 0xF0;
            if (!read_number(&p, end, &size))
                return;
        } else {
            if (p >= end)
                return;
            event.meta = *p++;
            if (!read_number(&p, end, &size))
                return;
        }
        if (size > static_cast<unsigned long>(end - p))
            return;
        event.data.assign(p, p + size);
        p += size;
        events->push_back(event);
        if (event.status == 0xFF && event.meta == 0x2F)
            return;
    }
}

// All events of the tune in the order they sound.
std::vector<MidiEvent> read_events(const std::string &midi, unsigned *division)
{
    const unsigned char *data = reinterpret_cast<const unsigned char *>(midi.data());
    const unsigned char *end = data + midi.size();
    const unsigned long tracks = read_be(data + 10, 2);
    *division = static_cast<unsigned>(read_be(data + 12, 2));
    std::vector<MidiEvent> events;
    const unsigned char *p = data + 14;
    for (unsigned long t = 0; t < tracks && end - p >= 8; t++) {
        const unsigned long length = std::min<unsigned long>(read_be(p + 4, 4), end - p - 8);
        read_track(p + 8, p + 8 + length, static_cast<int>(t), &events);
        p += 8 + length;
    }
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent &a, const MidiEvent &b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    return events;
}

void send_event(fluid_synth_t *synth, const MidiEvent &event)
{
    const int channel = event.status & 0x0F;
    const std::vector<unsigned char> &d = event.data;
    switch (event.status >> 4) {
    case 0x8:
        fluid_synth_noteoff(synth, channel, d[0]);
        break;
    case 0x9:
        fluid_synth_noteon(synth, channel, d[0], d[1]);
        break;
    case 0xA:
        fluid_synth_key_pressure(synth, channel, d[0], d[1]);
        break;
    case 0xB:
        fluid_synth_cc(synth, channel, d[0], d[1]);
        break;
    case 0xC:
        fluid_synth_program_change(synth, channel, d[0]);
        break;
    case 0xD:
        fluid_synth_channel_pressure(synth, channel, d[0]);
        break;
    case 0xE:
        fluid_synth_pitch_bend(synth, channel, d[0] | (d[1] << 7));
        break;
    case 0xF:
        if (event.status == 0xF0 && !d.empty()) {
            // The synthesizer takes the message without its closing F7.
            const int size = static_cast<int>(d.size()) - (d.back() == 0xF7 ? 1 : 0);
            fluid_synth_sysex(synth, reinterpret_cast<const char *>(d.data()), size, nullptr,
                              nullptr, nullptr, 0);
        }
        break;
    }
}

struct Synth {
    fluid_settings_t *settings = nullptr;
    fluid_synth_t *synth = nullptr;
    ~Synth()
    {
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }
};

// Renders samples [from, to) of both channels.
void render(fluid_synth_t *synth, std::vector<float> *left, std::vector<float> *right,
            long long from, long long to)
{
    while (from < to) {
        const int block = static_cast<int>(std::min<long long>(to - from, 4096));
        fluid_synth_write_float(synth, block, left->data() + from, 0, 1, right->data() + from, 0,
                                1);
        from += block;
    }
}

int append_to_string(void *user_data, const unsigned char *bytes, opus_int32 size)
{
    static_cast<std::string *>(user_data)->append(reinterpret_cast<const char *>(bytes), size);
    return 0;
}

int close_nothing(void *)
{
    return 0;
}

bool encode_opus(const std::vector<float> &left, const std::vector<float> &right, long long length,
                 std::string *ogg)
{
    OpusEncCallbacks callbacks = {append_to_string, close_nothing};
    OggOpusComments *comments = ope_comments_create();
    int error = 0;
    OggOpusEnc *encoder = comments ? ope_encoder_create_callbacks(&callbacks, ogg, comments,
                                                                  TUNE_SAMPLE_RATE, 2, 0, &error)
                                   : nullptr;
    bool written = encoder != nullptr;
    if (encoder) {
        ope_encoder_ctl(encoder, OPUS_SET_BITRATE(OPUS_BITRATE));
        std::vector<float> interleaved(2 * 4800);
        for (long long at = 0; written && at < length; at += 4800) {
            const int count = static_cast<int>(std::min<long long>(length - at, 4800));
            for (int i = 0; i < count; i++) {
                interleaved[2 * i] = left[at + i];
                interleaved[2 * i + 1] = right[at + i];
            }
            written = ope_encoder_write_float(encoder, interleaved.data(), count) == OPE_OK;
        }
        written = written && ope_encoder_drain(encoder) == OPE_OK;
        ope_encoder_destroy(encoder);
    }
    if (comments)
        ope_comments_destroy(comments);
    return written;
}

} // namespace

bool render_tune_audio(const std::string &midi, const std::string &soundfont_path, TuneAudio *audio,
                       std::string *problem)
{
    TuneInfo info;
    if (!check_tune(reinterpret_cast<const unsigned char *>(midi.data()), midi.size(), &info)) {
        *problem = info.problem ? info.problem : "not a playable MIDI file";
        return false;
    }
    if (info.seconds > MAX_LOOP_SECONDS) {
        *problem = "the tune lasts " + std::to_string(std::lround(info.seconds)) +
                   " s, longer than the " + std::to_string(std::lround(MAX_LOOP_SECONDS)) +
                   " s a page holds";
        return false;
    }
    // The loop ends where the player's music loops: at the end of the tune's
    // last event.
    const long long length = std::max(1LL, std::llround(info.seconds * TUNE_SAMPLE_RATE));
    audio->loop_samples = length;

    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
    Synth s;
    s.settings = new_fluid_settings();
    if (s.settings) {
        fluid_settings_setnum(s.settings, "synth.sample-rate", TUNE_SAMPLE_RATE);
        fluid_settings_setint(s.settings, "synth.cpu-cores", 1);
        s.synth = new_fluid_synth(s.settings);
    }
    if (!s.synth) {
        *problem = "cannot start the synthesizer (FluidSynth)";
        return false;
    }
    if (fluid_synth_sfload(s.synth, soundfont_path.c_str(), 1) == FLUID_FAILED) {
        *problem = "cannot load the SoundFont " + soundfont_path;
        return false;
    }

    unsigned division;
    const std::vector<MidiEvent> events = read_events(midi, &division);
    const long long tail_limit = std::llround(MAX_TAIL_SECONDS * TUNE_SAMPLE_RATE);
    std::vector<float> left(length + tail_limit), right(length + tail_limit);
    double seconds = 0, tempo = 500000; // microseconds a beat until a tempo event
    long long tempo_tick = 0, rendered = 0;
    for (const MidiEvent &event : events) {
        const double at = seconds + (event.tick - tempo_tick) * tempo / division / 1e6;
        const long long sample = std::min(length, std::llround(at * TUNE_SAMPLE_RATE));
        render(s.synth, &left, &right, rendered, sample);
        rendered = std::max(rendered, sample);
        if (event.status == 0xFF && event.meta == 0x51 && event.data.size() == 3) {
            seconds = at;
            tempo_tick = event.tick;
            tempo = read_be(event.data.data(), 3);
        } else if (event.status != 0xFF) {
            send_event(s.synth, event);
        }
    }
    render(s.synth, &left, &right, rendered, length);

    // At its loop the player's music releases every note; what still sounds
    // then rings on over the tune's start.
    for (int channel = 0; channel < CHANNELS; channel++) {
        fluid_synth_cc(s.synth, channel, 123, 0); // all notes off
        fluid_synth_cc(s.synth, channel, 121, 0); // reset all controllers
    }
    long long end = length;
    for (bool sounding = true; sounding && end < length + tail_limit; end += TAIL_BLOCK) {
        const long long block_end = std::min(end + TAIL_BLOCK, length + tail_limit);
        render(s.synth, &left, &right, end, block_end);
        float peak = 0;
        for (long long i = end; i < block_end; i++)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        sounding = peak >= SILENCE;
    }
    for (long long i = length; i < end && i < length + tail_limit; i++) {
        left[i % length] += left[i];
        right[i % length] += right[i];
    }

    audio->ogg.clear();
    if (!encode_opus(left, right, length, &audio->ogg)) {
        *problem = "cannot encode the tune as Opus";
        return false;
    }
    return true;
}
