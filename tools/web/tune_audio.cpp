// The tune rendered with FluidSynth, as much of it as the show plays, brought
// to the page's loudness and encoded as Ogg Opus.
#include "tune_audio.h"

#include <fluidsynth.h>
#include <opus/opus.h>
#include <opus/opusenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "midi_events.h"
#include "tune_check.h"

namespace
{

const int OPUS_BITRATE = 32000;     // bits a second: music at a size a page can carry
const double MAX_TAIL_SECONDS = 10; // the release tail is cut here at the latest
const float SILENCE = 1e-4f;        // a tail block quieter than this ends the tail
const int TAIL_BLOCK = 4800;        // samples a block while the tail dies away

const int CHUNK = 4800; // samples rendered, measured and encoded at a time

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

// Stereo samples, one vector a channel.
struct Sound {
    std::vector<float> left, right;
    explicit Sound(size_t length = 0) : left(length), right(length)
    {
    }
    size_t size() const
    {
        return left.size();
    }
};

using SoundSink = std::function<void(const float *left, const float *right, int count)>;

// The tune as the synthesizer plays it: its events in the order they sound.
struct Tune {
    std::vector<MidiEvent> events;
    std::string soundfont;
};

bool start_synth(const Tune &tune, Synth *s, std::string *problem)
{
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
    s->settings = new_fluid_settings();
    if (s->settings) {
        fluid_settings_setnum(s->settings, "synth.sample-rate", TUNE_SAMPLE_RATE);
        fluid_settings_setint(s->settings, "synth.cpu-cores", 1);
        s->synth = new_fluid_synth(s->settings);
    }
    if (!s->synth) {
        *problem = "cannot start the synthesizer (FluidSynth)";
        return false;
    }
    if (fluid_synth_sfload(s->synth, tune.soundfont.c_str(), 1) == FLUID_FAILED) {
        *problem = "cannot load the SoundFont " + tune.soundfont;
        return false;
    }
    return true;
}

// Hands the synthesizer's next count samples to sink, a chunk at a time.
void render_into(fluid_synth_t *synth, long long count, const SoundSink &sink)
{
    Sound chunk(CHUNK);
    while (count > 0) {
        const int block = static_cast<int>(std::min<long long>(count, CHUNK));
        fluid_synth_write_float(synth, block, chunk.left.data(), 0, 1, chunk.right.data(), 0, 1);
        sink(chunk.left.data(), chunk.right.data(), block);
        count -= block;
    }
}

// Plays the first `length` samples of the tune into sink. With tail, the
// notes are then released as the player's music does at its loop, and what
// still sounds is rendered into tail until it dies away.
bool render_tune(const Tune &tune, long long length, const SoundSink &sink, Sound *tail,
                 std::string *problem)
{
    Synth s;
    if (!start_synth(tune, &s, problem))
        return false;
    long long rendered = 0;
    for (const MidiEvent &event : tune.events) {
        const long long sample = std::min(length, std::llround(event.seconds * TUNE_SAMPLE_RATE));
        if (sample > rendered) {
            render_into(s.synth, sample - rendered, sink);
            rendered = sample;
        }
        if (rendered == length && !tail)
            break; // the rest of the tune is not heard
        send_midi_event(s.synth, event);
    }
    render_into(s.synth, length - rendered, sink);
    if (!tail)
        return true;

    release_all_channels(s.synth);
    const size_t tail_limit = static_cast<size_t>(MAX_TAIL_SECONDS * TUNE_SAMPLE_RATE);
    for (bool sounding = true; sounding && tail->size() < tail_limit;) {
        float peak = 0;
        render_into(s.synth, TAIL_BLOCK, [&](const float *left, const float *right, int count) {
            for (int i = 0; i < count; i++) {
                tail->left.push_back(left[i]);
                tail->right.push_back(right[i]);
                peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
            }
        });
        sounding = peak >= SILENCE;
    }
    return true;
}

// ---- loudness, as ITU-R BS.1770 measures it ---------------------------------

// A second-order filter section, transposed direct form II.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double run(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The K-weighting at 48 kHz: a high shelf for the head, then a high pass.
Biquad head_shelf()
{
    return {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
            0.73248077421585};
}
Biquad high_pass()
{
    return {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
}

// Interpolates 4 samples per sample (a windowed sinc, 12 taps a phase) to
// find the peaks between the samples.
struct TruePeak {
    enum { PHASES = 4, TAPS = 12 };
    double taps[PHASES][TAPS];
    double history[2][TAPS] = {};
    int at = 0;
    double peak = 0;
    TruePeak()
    {
        const int length = PHASES * TAPS;
        for (int p = 0; p < PHASES; p++) {
            double sum = 0;
            for (int t = 0; t < TAPS; t++) {
                const int k = PHASES * t + p;
                const double x = (k - (length - 1) / 2.0) / PHASES;
                const double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
                const double window = 0.5 - 0.5 * std::cos(2 * M_PI * (k + 0.5) / length);
                taps[p][t] = sinc * window;
                sum += taps[p][t];
            }
            for (int t = 0; t < TAPS; t++)
                taps[p][t] /= sum;
        }
    }
    void add(double left, double right)
    {
        history[0][at] = left;
        history[1][at] = right;
        peak = std::max({peak, std::fabs(left), std::fabs(right)});
        for (int c = 0; c < 2; c++)
            for (int p = 0; p < PHASES; p++) {
                double y = 0;
                for (int t = 0; t < TAPS; t++)
                    y += taps[p][t] * history[c][(at - t + TAPS) % TAPS];
                peak = std::max(peak, std::fabs(y));
            }
        at = (at + 1) % TAPS;
    }
};

double decibels(double ratio)
{
    return 20 * std::log10(ratio);
}

// Integrated loudness over gated 400 ms blocks that overlap by 75 %, and,
// when asked, the true peak.
struct LoudnessMeter {
    enum { STEP = TUNE_SAMPLE_RATE / 10 }; // 100 ms: a quarter of a block
    Biquad filters[2][2] = {{head_shelf(), high_pass()}, {head_shelf(), high_pass()}};
    std::vector<double> steps; // the weighted energy of each whole step
    double energy = 0;
    int in_step = 0;
    bool with_true_peak;
    TruePeak true_peak;

    explicit LoudnessMeter(bool with_true_peak) : with_true_peak(with_true_peak)
    {
    }

    void add(const float *left, const float *right, int count)
    {
        for (int i = 0; i < count; i++) {
            const double l = filters[0][1].run(filters[0][0].run(left[i]));
            const double r = filters[1][1].run(filters[1][0].run(right[i]));
            energy += l * l + r * r;
            if (++in_step == STEP) {
                steps.push_back(energy);
                energy = 0;
                in_step = 0;
            }
            if (with_true_peak)
                true_peak.add(left[i], right[i]);
        }
    }

    // LUFS; -HUGE_VAL when no block passes the gates.
    double integrated() const
    {
        std::vector<double> blocks;
        for (size_t j = 0; j + 4 <= steps.size(); j++)
            blocks.push_back((steps[j] + steps[j + 1] + steps[j + 2] + steps[j + 3]) / (4 * STEP));
        const auto loudness = [](double power) { return -0.691 + 10 * std::log10(power); };
        const auto gated_mean = [&](double gate) {
            double sum = 0;
            int count = 0;
            for (double power : blocks)
                if (power > 0 && loudness(power) > gate) {
                    sum += power;
                    count++;
                }
            return count ? sum / count : 0.0;
        };
        const double absolute = gated_mean(-70);
        if (absolute == 0)
            return -HUGE_VAL;
        const double relative = gated_mean(std::max(-70.0, loudness(absolute) - 10));
        return loudness(relative);
    }

    double true_peak_db() const
    {
        return true_peak.peak > 0 ? decibels(true_peak.peak) : -HUGE_VAL;
    }
};

// Keeps the sample peaks at or under a ceiling: the gain falls over one block
// before a peak (a block of lookahead) and rises back slowly after it.
class PeakLimiter
{
  public:
    PeakLimiter(double gain, double ceiling, SoundSink out)
        : gain_(static_cast<float>(gain)), ceiling_(ceiling), out_(std::move(out))
    {
    }

    void add(const float *left, const float *right, int count)
    {
        for (int i = 0; i < count; i++) {
            next_.left.push_back(left[i] * gain_);
            next_.right.push_back(right[i] * gain_);
            if (next_.size() == BLOCK)
                push_block();
        }
    }

    void finish()
    {
        if (next_.size())
            push_block();
        if (held_.size())
            emit(std::min(limit_of(held_), released()));
    }

  private:
    enum { BLOCK = TUNE_SAMPLE_RATE / 400 }; // 2.5 ms
    const double RELEASE = 1 - std::exp(-static_cast<double>(BLOCK) / (0.2 * TUNE_SAMPLE_RATE));

    double limit_of(const Sound &block) const
    {
        float peak = 0;
        for (size_t i = 0; i < block.size(); i++)
            peak = std::max({peak, std::fabs(block.left[i]), std::fabs(block.right[i])});
        return peak > ceiling_ ? ceiling_ / peak : 1.0;
    }
    double released() const
    {
        return level_ + (1 - level_) * RELEASE;
    }

    void push_block()
    {
        if (held_.size())
            emit(std::min({limit_of(held_), limit_of(next_), released()}));
        else
            level_ = limit_of(next_);
        held_ = std::move(next_);
        next_ = Sound();
    }

    // Plays the held block with the level moving from where it stands to end.
    void emit(double end)
    {
        const size_t count = held_.size();
        for (size_t i = 0; i < count; i++) {
            const float level = static_cast<float>(level_ + (end - level_) * (i + 1) / count);
            held_.left[i] *= level;
            held_.right[i] *= level;
        }
        out_(held_.left.data(), held_.right.data(), static_cast<int>(count));
        level_ = end;
        held_ = Sound();
    }

    float gain_;
    double ceiling_;
    SoundSink out_;
    Sound held_, next_;
    double level_ = 1;
};

// ---- Ogg Opus ------------------------------------------------------------------

struct OpusOutput {
    std::string ogg;
    std::vector<std::string> packets;
};

int append_page(void *user_data, const unsigned char *bytes, opus_int32 size)
{
    static_cast<OpusOutput *>(user_data)->ogg.append(reinterpret_cast<const char *>(bytes), size);
    return 0;
}

void keep_packet(void *user_data, const unsigned char *packet, opus_int32 size, opus_uint32)
{
    static_cast<OpusOutput *>(user_data)->packets.emplace_back(
        reinterpret_cast<const char *>(packet), size);
}

int close_nothing(void *)
{
    return 0;
}

class OpusWriter
{
  public:
    OpusWriter()
    {
        OpusEncCallbacks callbacks = {append_page, close_nothing};
        comments_ = ope_comments_create();
        int error = 0;
        if (comments_)
            encoder_ = ope_encoder_create_callbacks(&callbacks, &output_, comments_,
                                                    TUNE_SAMPLE_RATE, 2, 0, &error);
        ok_ = encoder_ && ope_encoder_ctl(encoder_, OPUS_SET_BITRATE(OPUS_BITRATE)) == OPE_OK &&
              ope_encoder_ctl(encoder_, OPE_SET_PACKET_CALLBACK(keep_packet, &output_)) == OPE_OK;
    }
    ~OpusWriter()
    {
        if (encoder_)
            ope_encoder_destroy(encoder_);
        if (comments_)
            ope_comments_destroy(comments_);
    }
    void add(const float *left, const float *right, int count)
    {
        interleaved_.resize(2 * static_cast<size_t>(count));
        for (int i = 0; i < count; i++) {
            interleaved_[2 * i] = left[i];
            interleaved_[2 * i + 1] = right[i];
        }
        ok_ = ok_ && ope_encoder_write_float(encoder_, interleaved_.data(), count) == OPE_OK;
    }
    bool finish(OpusOutput *output)
    {
        ok_ = ok_ && ope_encoder_drain(encoder_) == OPE_OK;
        *output = std::move(output_);
        return ok_;
    }

  private:
    OggOpusComments *comments_ = nullptr;
    OggOpusEnc *encoder_ = nullptr;
    OpusOutput output_;
    std::vector<float> interleaved_;
    bool ok_ = false;
};

// The stream's first page holds its head (RFC 7845): where it starts, or
// npos when the page is not what an encoder writes.
const size_t OPUS_HEAD_AT = 28; // a 27-byte page header and a one-entry segment table

bool has_opus_head(const std::string &ogg)
{
    return ogg.size() > OPUS_HEAD_AT + 19 && ogg.compare(0, 4, "OggS") == 0 &&
           static_cast<unsigned char>(ogg[26]) == 1 &&
           ogg.compare(OPUS_HEAD_AT, 8, "OpusHead") == 0;
}

// Decodes the packets as a player does, skipping the encoder's delay, and
// measures what comes out over `length` samples.
bool measure_decoded(const OpusOutput &output, long long length, LoudnessMeter *meter)
{
    if (!has_opus_head(output.ogg))
        return false;
    long long skip = static_cast<unsigned char>(output.ogg[OPUS_HEAD_AT + 10]) |
                     static_cast<unsigned char>(output.ogg[OPUS_HEAD_AT + 11]) << 8;
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(TUNE_SAMPLE_RATE, 2, &error);
    if (!decoder)
        return false;
    std::vector<float> pcm(2 * 5760);
    Sound frame(5760);
    bool ok = true;
    for (const std::string &packet : output.packets) {
        if (packet.compare(0, 8, "OpusHead") == 0 || packet.compare(0, 8, "OpusTags") == 0)
            continue;
        const int count =
            opus_decode_float(decoder, reinterpret_cast<const unsigned char *>(packet.data()),
                              static_cast<opus_int32>(packet.size()), pcm.data(), 5760, 0);
        if (count < 0) {
            ok = false;
            break;
        }
        int used = 0;
        for (int i = 0; i < count; i++) {
            if (skip > 0) {
                skip--;
                continue;
            }
            if (length <= 0)
                break;
            frame.left[used] = pcm[2 * i];
            frame.right[used++] = pcm[2 * i + 1];
            length--;
        }
        meter->add(frame.left.data(), frame.right.data(), used);
    }
    opus_decoder_destroy(decoder);
    return ok;
}

// CRC-32 of an Ogg page: polynomial 0x04c11db7, not reflected, from 0.
unsigned long ogg_crc(const unsigned char *bytes, size_t size)
{
    unsigned long crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= static_cast<unsigned long>(bytes[i]) << 24;
        for (int bit = 0; bit < 8; bit++)
            crc = crc & 0x80000000UL ? ((crc << 1) ^ 0x04c11db7UL) & 0xffffffffUL
                                     : (crc << 1) & 0xffffffffUL;
    }
    return crc;
}

// Sets the gain every player applies on decoding (the head's output gain, in
// 1/256 dB), and the first page's checksum again.
void set_output_gain(std::string *ogg, double gain_db)
{
    const int q78 = static_cast<int>(std::lround(gain_db * 256));
    unsigned char *page = reinterpret_cast<unsigned char *>(&(*ogg)[0]);
    page[OPUS_HEAD_AT + 16] = static_cast<unsigned char>(q78 & 0xFF);
    page[OPUS_HEAD_AT + 17] = static_cast<unsigned char>((q78 >> 8) & 0xFF);
    const size_t size = OPUS_HEAD_AT + page[27];
    for (int i = 22; i < 26; i++)
        page[i] = 0;
    const unsigned long crc = ogg_crc(page, size);
    for (int i = 0; i < 4; i++)
        page[22 + i] = static_cast<unsigned char>((crc >> (8 * i)) & 0xFF);
}

std::string minutes_and_seconds(double seconds)
{
    const long long whole = std::llround(seconds);
    char text[48];
    if (whole < 60)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (whole % 60 == 0)
        std::snprintf(text, sizeof text, "%lld min", whole / 60);
    else
        std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
    return text;
}

} // namespace

double page_sound_seconds(double tune_seconds, long long show_ms)
{
    return std::min(tune_seconds, show_ms / 1000.0);
}

std::string page_sound_problem(double tune_seconds, long long show_ms)
{
    const double needed = page_sound_seconds(tune_seconds, show_ms);
    if (needed <= PAGE_MAX_SOUND_SECONDS)
        return "";
    return "the page would carry " + minutes_and_seconds(needed) + " of sound (the show lasts " +
           minutes_and_seconds(show_ms / 1000.0) + ", the tune " +
           minutes_and_seconds(tune_seconds) + "), more than the " +
           minutes_and_seconds(PAGE_MAX_SOUND_SECONDS) +
           " a page holds; fix: --no-tune for a silent page, or a shorter tune";
}

bool render_tune_audio(const std::string &midi, const std::string &soundfont_path,
                       long long show_ms, TuneAudio *audio, std::string *problem)
{
    TuneInfo info;
    if (!check_tune(reinterpret_cast<const unsigned char *>(midi.data()), midi.size(), &info)) {
        *problem = info.problem ? info.problem : "not a playable MIDI file";
        return false;
    }
    *problem = page_sound_problem(info.seconds, show_ms);
    if (!problem->empty())
        return false;
    // The loop ends where the player's music loops: at the end of the tune's
    // last event. A show shorter than that hears only its own length.
    audio->loop_samples = std::max(1LL, std::llround(info.seconds * TUNE_SAMPLE_RATE));
    const long long show_samples = show_ms * (TUNE_SAMPLE_RATE / 1000);
    const bool whole_loop = show_samples >= audio->loop_samples;
    const long long length = whole_loop ? audio->loop_samples : std::max(1LL, show_samples);
    audio->samples = length;

    Tune tune;
    tune.events = read_midi_events(midi);
    tune.soundfont = soundfont_path;

    // First pass: how loud the tune is, and what rings on after the loop.
    LoudnessMeter rendered(false);
    Sound tail;
    if (!render_tune(
            tune, length, [&](const float *l, const float *r, int n) { rendered.add(l, r, n); },
            whole_loop ? &tail : nullptr, problem))
        return false;
    const double loudness = rendered.integrated();
    const double most_gain = 60; // a tune of near silence stays near silent
    const double gain = std::isfinite(loudness) ? std::min(most_gain, PAGE_LOUDNESS - loudness) : 0;

    // At its loop the player's music releases every note; what still sounds
    // then rings on over the tune's start.
    Sound start(std::min<size_t>(tail.size(), static_cast<size_t>(length)));
    for (size_t i = 0; i < tail.size(); i++) {
        start.left[i % length] += tail.left[i];
        start.right[i % length] += tail.right[i];
    }

    // Second pass: the same again, louder, its peaks held under the ceiling
    // with room left for what the encoder adds.
    const double ceiling = std::pow(10, (PAGE_MAX_TRUE_PEAK - 2) / 20);
    OpusWriter writer;
    PeakLimiter limiter(std::pow(10, gain / 20), ceiling,
                        [&](const float *l, const float *r, int n) { writer.add(l, r, n); });
    size_t at = 0;
    Sound chunk(CHUNK);
    const bool rendered_again = render_tune(
        tune, length,
        [&](const float *l, const float *r, int n) {
            for (int i = 0; i < n; i++, at++) {
                chunk.left[i] = l[i] + (at < start.size() ? start.left[at] : 0);
                chunk.right[i] = r[i] + (at < start.size() ? start.right[at] : 0);
            }
            limiter.add(chunk.left.data(), chunk.right.data(), n);
        },
        nullptr, problem);
    if (!rendered_again)
        return false;
    limiter.finish();
    OpusOutput output;
    LoudnessMeter decoded(true);
    if (!writer.finish(&output) || !measure_decoded(output, length, &decoded)) {
        *problem = "cannot encode the tune as Opus";
        return false;
    }

    // The last step, measured on what a browser decodes: the head's output
    // gain, so that the loudness is met exactly unless the peaks forbid it.
    double trim = 0;
    audio->loudness = decoded.integrated();
    audio->true_peak = decoded.true_peak_db();
    if (std::isfinite(audio->loudness)) {
        const double peak_room = PAGE_MAX_TRUE_PEAK - 0.2 - audio->true_peak;
        trim = std::min(PAGE_LOUDNESS - audio->loudness, peak_room);
        trim = std::floor(trim * 256) / 256; // in the head's steps, never over
        set_output_gain(&output.ogg, trim);
        audio->loudness += trim;
        audio->true_peak += trim;
    }
    audio->gain_db = gain + trim;
    audio->ogg = std::move(output.ogg);
    return true;
}
