// A tune's events, read and timed as the player's tune check reads them: see
// midi_events.h.
#include "midi_events.h"

#include <algorithm>

namespace
{

const double DEFAULT_TEMPO_US = 500000; // microseconds a beat until a tempo event
const int CHANNELS = 16;

// Big-endian value of the `bytes` bytes at p, which must all be there; for example, 0x01 0xE0
// gives 480.
unsigned long read_be(const unsigned char *p, int bytes)
{
    unsigned long value = 0;
    for (int i = 0; i < bytes; i++)
        value = (value << 8) | p[i];
    return value;
}

// Reads a variable-length number of 7 bits a byte, where each byte but the last has its high bit
// set, so 0x81 0x00 gives 128. It returns false when the input ends first or when the fourth byte
// still asks for more.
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

// The events of one track (running status followed for channel messages
// only). Stops at the end-of-track event.
void read_track(const unsigned char *p, const unsigned char *end, int track,
                std::vector<MidiEvent> *events)
{
    // Only channel statuses set it, so a data byte after a meta or system exclusive event reuses
    // the last channel status.
    unsigned char running_status = 0;
    // Ticks count from the track's start, as the running sum of the deltas.
    long long tick = 0;
    size_t order = 0;
    while (p < end) {
        unsigned long delta;
        // A delta that cannot be read, or one with nothing after it, ends the track without a
        // partial event.
        if (!read_number(&p, end, &delta) || p >= end)
            return;
        tick += static_cast<long long>(delta);
        MidiEvent event{tick, 0, track, order++, *p, 0, {}};
        // A status byte is consumed; a data byte is left in place, to be read as the first byte of
        // data.
        if (event.status & 0x80) {
            p++;
            if (event.status < 0xF0)
                running_status = event.status;
        } else {
            event.status = running_status;
        }
        unsigned long size;
        if (event.status < 0xF0) {
            // Program change and channel pressure carry one data byte; the other channel messages
            // carry two.
            size = (event.status >> 4) == 0xC || (event.status >> 4) == 0xD ? 1 : 2;
        } else if (event.status == 0xF0 || event.status == 0xF7) {
            // Both sysex forms are stored as 0xF0 with the bytes after their length.
            event.status = 0xF0;
            if (!read_number(&p, end, &size))
                return;
        } else {
            // Any other system status, 0xFF meta among them, is read as a type byte, then a
            // length.
            if (p >= end)
                return;
            event.meta = *p++;
            if (!read_number(&p, end, &size))
                return;
        }
        // A length that reaches past the track's end drops the event and stops the track.
        if (size > static_cast<unsigned long>(end - p))
            return;
        event.data.assign(p, p + size);
        p += size;
        events->push_back(event);
        // The end-of-track event itself is kept.
        if (event.status == 0xFF && event.meta == 0x2F)
            return;
    }
}

} // namespace

std::vector<MidiEvent> read_midi_events(const std::string &midi)
{
    std::vector<MidiEvent> events;
    // The header chunk needs 14 bytes: an 8-byte chunk header, then format, track count and
    // division.
    if (midi.size() < 14)
        return events;
    const unsigned char *data = reinterpret_cast<const unsigned char *>(midi.data());
    const unsigned char *end = data + midi.size();
    const unsigned long tracks = read_be(data + 10, 2);
    const unsigned division = static_cast<unsigned>(read_be(data + 12, 2));
    const unsigned char *p = data + 14;
    // Each track chunk has an 8-byte header with its length in the last 4 bytes; reading stops
    // when fewer than 8 bytes are left.
    for (unsigned long t = 0; t < tracks && end - p >= 8; t++) {
        // Clamping the length lets a cut-off last chunk be read as far as it goes.
        const unsigned long length = std::min<unsigned long>(read_be(p + 4, 4), end - p - 8);
        read_track(p + 8, p + 8 + length, static_cast<int>(t), &events);
        p += 8 + length;
    }
    // A stable sort keeps each track's file order among events of the same tick.
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent &a, const MidiEvent &b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    double seconds = 0, tempo = DEFAULT_TEMPO_US;
    long long tempo_tick = 0;
    for (MidiEvent &event : events) {
        // With division 480 and the starting tempo, tick 960 comes to 960 × 500000 / 480 / 1e6 =
        // 1.0 second.
        event.seconds = seconds + (event.tick - tempo_tick) * tempo / division / 1e6;
        // A tempo event becomes the new base, so later events count their time from its tick and
        // its seconds.
        if (event.status == 0xFF && event.meta == 0x51 && event.data.size() == 3) {
            seconds = event.seconds;
            tempo_tick = event.tick;
            tempo = read_be(event.data.data(), 3);
        }
    }
    return events;
}

void send_midi_event(fluid_synth_t *synth, const MidiEvent &event)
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
        // Pitch bend joins two 7-bit bytes, low byte first, so 0x00 0x40 gives 8192.
        fluid_synth_pitch_bend(synth, channel, d[0] | (d[1] << 7));
        break;
    case 0xF:
        // Meta events also land here and are not sent.
        if (event.status == 0xF0 && !d.empty()) {
            // The synthesizer takes the message without its closing F7.
            const int size = static_cast<int>(d.size()) - (d.back() == 0xF7 ? 1 : 0);
            fluid_synth_sysex(synth, reinterpret_cast<const char *>(d.data()), size, nullptr,
                              nullptr, nullptr, 0);
        }
        break;
    }
}

void release_all_channels(fluid_synth_t *synth)
{
    for (int channel = 0; channel < CHANNELS; channel++) {
        fluid_synth_cc(synth, channel, 123, 0); // all notes off
        fluid_synth_cc(synth, channel, 121, 0); // reset all controllers
    }
}
