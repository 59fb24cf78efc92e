// The tune check: "MThd" of length 6, format 0 or 1, 1 to 32 tracks, a
// division of 1 to 0x7FFF ticks per beat, then the tracks, each an "MTrk"
// chunk whose events all lie inside it and whose last event is its
// end-of-track, and a tune longer than zero ticks. Running status is followed
// as the library's player follows it: meta and system-exclusive events leave
// it alone.
#include "tune_check.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace
{

#define TEXT_OF(x) #x
#define NUMBER_TEXT(x) TEXT_OF(x)

const double DEFAULT_TEMPO_US = 500000.0; // 120 beats a minute
const double MIDI_PLAYER_RUNS_PER_SECOND = 40;

struct TempoChange {
    long long tick;
    long microseconds_per_beat;
};

struct Track {
    const unsigned char *position;
    const unsigned char *end;
};

unsigned long read_be(const unsigned char *p, int bytes)
{
    unsigned long value = 0;
    for (int i = 0; i < bytes; i++)
        value = (value << 8) | p[i];
    return value;
}

// A variable-length number: at most 4 bytes, all inside the track.
bool read_number(Track *track, unsigned long *value)
{
    *value = 0;
    for (int i = 0; i < 4; i++) {
        if (track->position >= track->end)
            return false;
        unsigned char byte = *track->position++;
        *value = (*value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

int data_bytes_of(unsigned char status)
{
    const int kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

// A track's events, read one at a time.
struct TrackReader {
    Track track;
    unsigned char running_status = 0;
    long long tick = 0; // of the event read last
    bool ended = false; // its end-of-track event has been read
};

// The tick of the reader's next event, which must have been checked.
long long next_tick(const TrackReader &reader)
{
    Track rest = reader.track;
    unsigned long delta = 0;
    read_number(&rest, &delta);
    return reader.tick + static_cast<long long>(delta);
}

// Reads one event and the delta time before it. Returns NULL when it is
// sound, otherwise what is wrong with it. Tempo changes go to tempos, when
// given.
const char *read_event(TrackReader *reader, std::vector<TempoChange> *tempos)
{
    Track &track = reader->track;
    unsigned long delta;
    if (track.position >= track.end)
        return "a track does not end with an end-of-track event";
    if (!read_number(&track, &delta) || track.position >= track.end)
        return "an event runs past the end of its track";
    reader->tick += static_cast<long long>(delta);

    unsigned char status = *track.position;
    if (status & 0x80) {
        track.position++;
        if (status < 0xF0)
            reader->running_status = status;
    } else {
        if (reader->running_status == 0)
            return "a data byte comes before any status byte";
        status = reader->running_status;
    }

    if (status < 0xF0) {
        const int count = data_bytes_of(status);
        if (track.end - track.position < count)
            return "an event runs past the end of its track";
        for (int i = 0; i < count; i++)
            if (track.position[i] & 0x80)
                return "a channel message has a data byte above 127";
        track.position += count;
    } else if (status == 0xF0 || status == 0xF7) {
        unsigned long size;
        if (!read_number(&track, &size) ||
            size > static_cast<unsigned long>(track.end - track.position))
            return "a system-exclusive event runs past the end of its track";
        track.position += size;
    } else if (status == 0xFF) {
        unsigned long size;
        if (track.position >= track.end)
            return "a meta event runs past the end of its track";
        const unsigned char type = *track.position++;
        if (!read_number(&track, &size) ||
            size > static_cast<unsigned long>(track.end - track.position))
            return "a meta event runs past the end of its track";
        if (type == 0x51) {
            if (size != 3)
                return "a tempo event is not 3 bytes long";
            if (tempos)
                tempos->push_back({reader->tick, static_cast<long>(read_be(track.position, 3))});
        }
        track.position += size;
        if (type == 0x2F) {
            if (track.position != track.end)
                return "a track has bytes after its end-of-track event";
            reader->ended = true;
        }
    } else {
        return "a track holds a system message that has no place in a file";
    }
    return nullptr;
}

// Walks one track's events. Returns NULL when the track is sound, otherwise
// what is wrong with it.
const char *check_track(Track track, long long *length, std::vector<TempoChange> *tempos)
{
    TrackReader reader;
    reader.track = track;
    while (!reader.ended) {
        if (const char *problem = read_event(&reader, tempos))
            return problem;
    }
    *length = reader.tick;
    return nullptr;
}

// Turns ticks into seconds along the tempo map, for ticks that never go back.
struct Clock {
    const std::vector<TempoChange> &tempos; // sorted by tick
    unsigned division;
    size_t next_change = 0;
    long long tick = 0;
    double seconds = 0.0;
    double tempo = DEFAULT_TEMPO_US;

    double seconds_at(long long at)
    {
        while (next_change < tempos.size() && tempos[next_change].tick <= at) {
            advance_to(tempos[next_change].tick);
            tempo = tempos[next_change++].microseconds_per_beat;
        }
        advance_to(at);
        return seconds;
    }

    void advance_to(long long at)
    {
        seconds += (at - tick) * tempo / division / 1e6;
        tick = at;
    }
};

// Plays the checked tracks through in time order, all at once as the
// library's player does, and counts the events that fall within one second.
// True when no second of the tune, nor of its loop when it is shorter than a
// second, holds more than MAX_TUNE_EVENTS_PER_SECOND.
bool playable_in_time(const std::vector<Track> &tracks, unsigned division,
                      const std::vector<TempoChange> &tempos, double loop_seconds)
{
    std::vector<TrackReader> readers(tracks.size());
    for (size_t t = 0; t < tracks.size(); t++)
        readers[t].track = tracks[t];
    Clock clock{tempos, division};
    std::deque<double> last_second; // the times of the events within the last second
    long long events = 0;
    for (;;) {
        TrackReader *earliest = nullptr;
        long long earliest_tick = 0;
        for (TrackReader &reader : readers) {
            if (reader.ended)
                continue;
            const long long tick = next_tick(reader);
            if (!earliest || tick < earliest_tick) {
                earliest = &reader;
                earliest_tick = tick;
            }
        }
        if (!earliest)
            break;
        read_event(earliest, nullptr);
        events++;
        const double now = clock.seconds_at(earliest_tick);
        while (!last_second.empty() && last_second.front() <= now - 1.0)
            last_second.pop_front();
        if (last_second.size() >= MAX_TUNE_EVENTS_PER_SECOND)
            return false;
        last_second.push_back(now);
    }
    // A tune shorter than a second loops within it, as often as the
    // library's player runs: at most MIDI_PLAYER_RUNS_PER_SECOND times.
    const double loops = std::min(1.0 / loop_seconds, MIDI_PLAYER_RUNS_PER_SECOND);
    return loop_seconds >= 1.0 || events * loops <= MAX_TUNE_EVENTS_PER_SECOND;
}

// The length of the tune in seconds; tempos sorted by tick.
double seconds_of(long long ticks, unsigned division, const std::vector<TempoChange> &tempos)
{
    double seconds = 0.0;
    double tempo = DEFAULT_TEMPO_US;
    long long tick = 0;
    for (const TempoChange &change : tempos) {
        if (change.tick >= ticks)
            break;
        seconds += (change.tick - tick) * tempo / division / 1e6;
        tick = change.tick;
        tempo = change.microseconds_per_beat;
    }
    return seconds + (ticks - tick) * tempo / division / 1e6;
}

bool refuse(TuneInfo *info, const char *problem)
{
    if (info)
        info->problem = problem;
    return false;
}

} // namespace

bool check_tune(const unsigned char *data, size_t size, TuneInfo *info)
{
    if (info)
        *info = TuneInfo{0, 0, 0.0, nullptr};
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return refuse(info, "it is not a Standard MIDI File (no \"MThd\" header)");
    if (read_be(data + 4, 4) != 6)
        return refuse(info, "its header is not 6 bytes long");
    const unsigned long format = read_be(data + 8, 2);
    const unsigned long tracks = read_be(data + 10, 2);
    const unsigned long division = read_be(data + 12, 2);
    if (format != 0 && format != 1)
        return refuse(info, "it is neither format 0 nor format 1");
    if (tracks < 1 || tracks > MAX_TUNE_TRACKS)
        return refuse(info, "it does not have 1 to 32 tracks");
    if (division == 0 || division > 0x7FFF)
        return refuse(info, "its division is not 1 to 32767 ticks per beat");

    const unsigned char *position = data + 14;
    const unsigned char *end = data + size;
    std::vector<TempoChange> tempos;
    std::vector<Track> checked;
    long long longest = 0;
    for (unsigned long t = 0; t < tracks; t++) {
        if (end - position < 8 || std::memcmp(position, "MTrk", 4) != 0)
            return refuse(info, "a track is missing");
        const unsigned long length = read_be(position + 4, 4);
        position += 8;
        if (length > static_cast<unsigned long>(end - position))
            return refuse(info, "a track runs past the end of the file");
        long long track_length = 0;
        const char *problem = check_track({position, position + length}, &track_length, &tempos);
        if (problem)
            return refuse(info, problem);
        longest = std::max(longest, track_length);
        checked.push_back({position, position + length});
        position += length;
    }
    if (longest <= 0)
        return refuse(info, "the tune lasts no time at all");
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange &a, const TempoChange &b) { return a.tick < b.tick; });
    const double seconds = seconds_of(longest, division, tempos);
    if (seconds <= 0.0)
        return refuse(info, "the tune lasts no time at all");
    if (!playable_in_time(checked, division, tempos, seconds))
        return refuse(info, "it crowds more events into one second than a synthesizer can play "
                            "in time (" NUMBER_TEXT(MAX_TUNE_EVENTS_PER_SECOND) " at most)");

    if (info) {
        info->tracks = static_cast<int>(tracks);
        info->ticks = longest;
        info->seconds = seconds;
    }
    return true;
}
