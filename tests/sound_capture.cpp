// What the player plays, captured through ALSA into a WAV file.
#include "sound_capture.h"

#include <cmath>
#include <complex>
#include <cstdint>

namespace kt
{

std::string source_dir()
{
    return KESTRUM_SOURCE_DIR;
}

SoundCapture::SoundCapture(const std::string &extra_sound_settings)
{
    // The capture settings are read from the source tree's script and the extra settings appended
    // after them, so they come last in the allegro.cfg written into this object's own home folder.
    write_file(home.file("allegro.cfg"), read_file(source_dir() + "/scripts/capture-allegro.cfg") +
                                             extra_sound_settings + "\n");
}

std::vector<std::string> SoundCapture::environment() const
{
    // HOME points the library at that allegro.cfg, ALSA_CONFIG_PATH swaps in the capture
    // configuration from the source tree, and the last variable carries the WAV path.
    return {"HOME=" + home.path, "ALSA_CONFIG_PATH=" + source_dir() + "/scripts/alsa-capture.conf",
            "KESTRUM_CAPTURE_WAV=" + wav()};
}

std::vector<std::string> no_sound_device_environment(const TempDir &home)
{
    return {"HOME=" + home.path,
            "ALSA_CONFIG_PATH=" + source_dir() + "/tests/fixtures/alsa/no-device.conf"};
}

// Assembles `size` bytes starting at `at`, least significant first, walking from the last byte
// down; the bytes 0x44 0xAC 0x00 0x00 give 44100.
static uint32_t little_endian(const std::string &bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

Sound read_wav(const std::string &path)
{
    Sound sound;
    const std::string bytes = read_file(path);
    // Anything shorter than the 12-byte RIFF header, or without its RIFF and WAVE marks, gives an
    // empty Sound with rate 0.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return sound;
    int channels = 0, bits = 0, rate = 0;
    size_t at = 12;
    // Each chunk is a 4-byte id, a 4-byte little-endian size, then its body; the loop stops when
    // fewer than 8 bytes remain for a chunk header.
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = little_endian(bytes, at + 4, 4);
        const size_t body = at + 8;
        // Channels sit at offset 2 of the fmt body, the rate at 4 and bits per sample at 14; a fmt
        // chunk shorter than 16 bytes is skipped and leaves them 0.
        if (id == "fmt " && body + 16 <= bytes.size()) {
            channels = little_endian(bytes, body + 2, 2);
            rate = little_endian(bytes, body + 4, 4);
            bits = little_endian(bytes, body + 14, 2);
        } else if (id == "data") {
            // A data chunk met before a usable fmt chunk, or one with samples other than 16-bit,
            // ends the read with an empty Sound.
            if (bits != 16 || channels < 1)
                return sound;
            // A file whose writer was cut short keeps a stale size: read what is there.
            const size_t end = std::min(bytes.size(), body + size);
            const size_t frame = 2 * static_cast<size_t>(channels);
            sound.rate = rate;
            // Channels are averaged into one sample: stereo 16384 and -16384 give 0.0, 16384 on
            // both gives 0.5; trailing bytes shorter than a frame are dropped.
            for (size_t f = body; f + frame <= end; f += frame) {
                double sum = 0;
                for (int c = 0; c < channels; c++)
                    sum += static_cast<int16_t>(little_endian(bytes, f + 2 * c, 2)) / 32768.0;
                sound.samples.push_back(sum / channels);
            }
            return sound;
        }
        // Odd-sized chunks carry a pad byte, so a 3-byte chunk advances 8 + 3 + 1 = 12 bytes.
        at = body + size + (size & 1);
    }
    return sound;
}

double rms(const Sound &sound, double from, double to)
{
    // Times become sample indices by multiplying by the rate and truncating: at 44100 Hz, 0.5 to
    // 1.0 s covers samples 22050 to 44099; a negative start clamps to 0, an end past the samples
    // to their count.
    const size_t first = static_cast<size_t>(std::max(0.0, from) * sound.rate);
    const size_t last = std::min(sound.samples.size(), static_cast<size_t>(to * sound.rate));
    if (first >= last)
        return 0;
    double sum = 0;
    for (size_t i = first; i < last; i++)
        sum += sound.samples[i] * sound.samples[i];
    return std::sqrt(sum / static_cast<double>(last - first));
}

// In-place radix-2 FFT; the size is a power of two.
static void fft(std::vector<std::complex<double>> &a)
{
    const size_t n = a.size();
    // j is i with its bits reversed, incremented from the top bit down; for n = 8, i = 1 pairs
    // with 4 and i = 3 with 6, and swapping only when i < j exchanges each pair once.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Butterfly passes of length 2, 4, ... n combine each block's halves, the twiddle w turning by
    // e^(-2πi/length) per step.
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / static_cast<double>(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < length / 2; k++) {
                const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

double dominant_frequency(const Sound &sound, double from)
{
    // 32768 samples is about 0.74 s at 44100 Hz; a rate of 0 or a start too late for a full window
    // gives 0.
    const size_t n = 32768;
    const size_t first = static_cast<size_t>(from * sound.rate);
    if (sound.rate == 0 || first + n > sound.samples.size())
        return 0;
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < n; i++) {
        // The Hann window tapers both ends to zero so the cut edges do not smear energy into
        // neighbouring bins.
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1));
        spectrum[i] = sound.samples[first + i] * hann;
    }
    fft(spectrum);
    // The search skips bin 0, the constant part, and stops below n/2 - 1, so peak - 1 and peak + 1
    // are always valid bins.
    size_t peak = 1;
    for (size_t k = 1; k < n / 2 - 1; k++)
        if (std::abs(spectrum[k]) > std::abs(spectrum[peak]))
            peak = k;
    // Between bins: the top of a parabola through the peak and its neighbours.
    const double left = std::abs(spectrum[peak - 1]), top = std::abs(spectrum[peak]),
                 right = std::abs(spectrum[peak + 1]);
    const double denominator = left - 2 * top + right;
    const double offset = denominator != 0 ? 0.5 * (left - right) / denominator : 0;
    // Bin 326 with no offset at 44100 Hz gives 326 × 44100 / 32768 ≈ 438.7 Hz.
    return (static_cast<double>(peak) + offset) * sound.rate / static_cast<double>(n);
}

// Most significant byte first: 480 in 2 bytes gives 0x01 0xE0.
static std::string big_endian(uint32_t value, int size)
{
    std::string bytes;
    for (int i = size - 1; i >= 0; i--)
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
}

std::string repeated_note_tune(int key, int count)
{
    // 480 ticks a quarter note at the default 120 beats a minute: 960 a second.
    std::string track;
    for (int i = 0; i < count; i++) {
        // The first note-on waits 0 ticks and each later one 60 ticks after the previous note-off;
        // 0x90 is note-on on channel 1 at velocity 100.
        track += std::string(1, i == 0 ? 0x00 : 0x3C) + '\x90' + static_cast<char>(key) + '\x64';
        // 0x83 0x24 is the variable-length delta 3 × 128 + 36 = 420 ticks, about 0.44 s at 960 a
        // second, then note-off; 420 + 60 spaces notes 480 ticks, half a second, apart.
        track += std::string("\x83\x24", 2) + '\x80' + static_cast<char>(key) + '\x00';
    }
    // The end-of-track meta event, 60 ticks after the last note-off.
    track += std::string("\x3C\xFF\x2F\x00", 4);
    // Header chunk of length 6: format 0, one track, 480 ticks a quarter note; then the track
    // chunk with its byte count.
    return "MThd" + big_endian(6, 4) + big_endian(0, 2) + big_endian(1, 2) + big_endian(480, 2) +
           "MTrk" + big_endian(static_cast<uint32_t>(track.size()), 4) + track;
}

} // namespace kt
