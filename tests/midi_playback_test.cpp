// The tune as the library plays it: a recording MIDI driver registered with
// the library takes every byte the player sends, with the time it was sent.
// Each case runs start_music in a child process with a time limit, because a
// broken player hangs or crashes the process it runs in.
#include <gtest/gtest.h>

#include <allegro.h>
#include <allegro/platform/aintunix.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "music.h"
#include "show_archive.h"
#include "sound_driver.h"
#include "test_support.h"

namespace
{

// ---- the recording driver (lives in the child) ----------------------------

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct SentByte {
    int byte;
    double at; // monotonic seconds
};

std::mutex recording_lock;
std::vector<SentByte> recording;

int recorder_detect(int)
{
    return TRUE;
}
int recorder_init(int, int)
{
    return 0;
}
void recorder_exit(int)
{
}
void recorder_raw_midi(int data)
{
    std::lock_guard<std::mutex> hold(recording_lock);
    recording.push_back({data, now_seconds()});
}
int recorder_load_patches(const char *, const char *)
{
    return 0;
}
void recorder_adjust_patches(const char *, const char *)
{
}
void recorder_key_on(int, int, int, int, int)
{
}
void recorder_voice(int)
{
}
void recorder_voice_value(int, int)
{
}
void recorder_voice_pitch(int, int, int)
{
}

const int RECORDER_ID = AL_ID('R', 'E', 'C', 'D');

MIDI_DRIVER recording_driver = {
    RECORDER_ID,
    "",
    "",
    "Recorder",
    0,
    0,
    0xFFFF,
    0,
    -1,
    -1,
    recorder_detect,
    recorder_init,
    recorder_exit,
    nullptr,
    nullptr,
    recorder_raw_midi,
    recorder_load_patches,
    recorder_adjust_patches,
    recorder_key_on,
    recorder_voice,
    recorder_voice_value,
    recorder_voice_pitch,
    recorder_voice_value,
    recorder_voice_value,
};

// Brings the library up on the X display with the recorder as the MIDI
// device the library finds first, as the player brings it up.
void bring_up_library_with_recorder()
{
    install_allegro(SYSTEM_AUTODETECT, &errno, atexit);
    _unix_register_midi_driver(RECORDER_ID, &recording_driver, TRUE, TRUE);
    recording.reserve(1 << 16);
    install_keyboard();
    install_timer();
    install_sound_driver();
}

// ---- child processes ------------------------------------------------------

struct ChildEnd {
    bool timed_out = false;
    bool exited = false;
    int status = -1;
    int signal = 0;
};

// Runs body in a child process, killed after limit_seconds. The child's
// exit status is body's result.
ChildEnd run_in_child(const std::function<int()> &body, double limit_seconds)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    ChildEnd end;
    const double deadline = now_seconds() + limit_seconds;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now_seconds() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            end.timed_out = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

// ---- what the player sent -------------------------------------------------

struct Message {
    std::vector<int> bytes; // status byte first
    double at;              // when the status byte went out
    bool is_note() const
    {
        return (bytes[0] & 0xE0) == 0x80;
    }
    bool is_note_on() const
    {
        return (bytes[0] & 0xF0) == 0x90 && bytes.size() > 2 && bytes[2] > 0;
    }
};

std::vector<Message> messages_of(const std::vector<SentByte> &sent)
{
    std::vector<Message> messages;
    for (const SentByte &s : sent) {
        if (s.byte & 0x80 || messages.empty())
            messages.push_back({{s.byte}, s.at});
        else
            messages.back().bytes.push_back(s.byte);
    }
    return messages;
}

// One run of start_music as the child saw it.
struct Playback {
    bool tune_loaded = false;
    double started = 0;     // start_music called
    double stop_called = 0; // stop_music called
    double stopped = 0;     // stop_music returned
    std::vector<SentByte> sent;
};

void save_playback(const std::string &path, const Playback &p)
{
    std::ofstream out(path);
    out.precision(17);
    out << p.tune_loaded << ' ' << p.started << ' ' << p.stop_called << ' ' << p.stopped << '\n';
    for (const SentByte &s : p.sent)
        out << s.byte << ' ' << s.at << '\n';
}

Playback load_playback(const std::string &path)
{
    Playback p;
    std::istringstream in(kt::read_file(path));
    in >> p.tune_loaded >> p.started >> p.stop_called >> p.stopped;
    SentByte s;
    while (in >> s.byte >> s.at)
        p.sent.push_back(s);
    return p;
}

// In a child: runs the player's own music start-up in the folder `show_dir`
// (which holds kestrum.dat), lets it play for play_seconds, stops it, waits
// quiet_seconds more, and leaves what was sent in result_path.
int play_in_child(const std::string &show_dir, double play_seconds, double quiet_seconds,
                  const std::string &result_path)
{
    if (chdir(show_dir.c_str()) != 0)
        return 10;
    bring_up_library_with_recorder();
    packfile_password(kt::archive_password);
    Playback p;
    p.started = now_seconds();
    start_music();
    p.tune_loaded = background_tune != nullptr;
    std::this_thread::sleep_for(std::chrono::duration<double>(play_seconds));
    p.stop_called = now_seconds();
    stop_music();
    p.stopped = now_seconds();
    packfile_password(nullptr);
    std::this_thread::sleep_for(std::chrono::duration<double>(quiet_seconds));
    {
        std::lock_guard<std::mutex> hold(recording_lock);
        p.sent = recording;
    }
    save_playback(result_path, p);
    return 0;
}

const std::string blank_frame = kt::frame_text(1);

// A tune of one second at 96 ticks a beat and half a second a beat: C for a
// quarter second, E for a quarter, G for half a second.
const std::string short_tune = kt::smf(
    0, 96, {"00ff510307a120 00903c64 30803c00 00904064 30804000 00904364 60804300 00ff2f00"});

struct Note {
    int status, key;
    double ms; // after the tune's start
};

// The notes, twice through and into the third time, of short_tune played
// for play_seconds.
std::vector<Note> notes_of_short_tune(double play_seconds)
{
    const Note once[] = {{0x90, 60, 0},   {0x80, 60, 250}, {0x90, 64, 250},
                         {0x80, 64, 500}, {0x90, 67, 500}, {0x80, 67, 1000}};
    std::vector<Note> notes;
    for (int pass = 0; pass * 1000 < play_seconds * 1000; pass++)
        for (const Note &n : once)
            if (pass * 1000 + n.ms < play_seconds * 1000 - 100)
                notes.push_back({n.status, n.key, pass * 1000 + n.ms});
    return notes;
}

// The notes must be within the player's granularity (it runs at most 40 times
// a second) of their places: +-30 ms. A busy machine can wake the library's
// timer thread late now and then, so a run whose notes are right but one of
// them late is tried again, up to three runs in all.
TEST(MidiPlayback, TuneFromTheArchiveLoopsInTimeAndStopsCleanly)
{
    kt::TempDir show;
    ASSERT_TRUE(kt::make_archive(show.file(SHOW_ARCHIVE_FILE),
                                 {{FRAME_STREAM_OBJECT, blank_frame}, {TUNE_OBJECT, short_tune}}));
    const std::string result = show.file("sent.txt");
    const double play_seconds = 2.4, quiet_seconds = 0.3;
    const std::vector<Note> expected = notes_of_short_tune(play_seconds);
    ASSERT_EQ(expected.size(), 15u);

    const int runs = 3;
    for (int run = 1; run <= runs; run++) {
        const ChildEnd end = run_in_child(
            [&] { return play_in_child(show.path, play_seconds, quiet_seconds, result); }, 30);
        ASSERT_FALSE(end.timed_out) << "the player hung";
        ASSERT_TRUE(end.exited) << "signal " << end.signal;
        ASSERT_EQ(end.status, 0);
        const Playback p = load_playback(result);
        ASSERT_TRUE(p.tune_loaded);

        std::vector<Message> played, after_stop;
        for (const Message &m : messages_of(p.sent)) {
            if (m.at >= p.stop_called)
                after_stop.push_back(m);
            else if (m.is_note())
                played.push_back(m);
        }

        // The same notes in the same order on every pass: the tune loops.
        ASSERT_EQ(played.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            ASSERT_EQ(played[i].bytes.size(), 3u) << "note " << i;
            EXPECT_EQ(played[i].bytes[0], expected[i].status) << "note " << i;
            EXPECT_EQ(played[i].bytes[1], expected[i].key) << "note " << i;
        }

        // Stopping: all notes off and all sound off on every channel, sent
        // while stop_music runs, and nothing after it.
        ASSERT_EQ(after_stop.size(), 32u);
        for (int channel = 0; channel < 16; channel++) {
            EXPECT_EQ(after_stop[2 * channel].bytes, (std::vector<int>{0xB0 + channel, 123, 0}));
            EXPECT_EQ(after_stop[2 * channel + 1].bytes,
                      (std::vector<int>{0xB0 + channel, 120, 0}));
        }
        for (const SentByte &s : p.sent)
            EXPECT_LE(s.at, p.stopped) << "byte " << s.byte << " after stop_music returned";

        // The player's clock starts at its first run, which the timer may
        // fire a little late: the notes are measured from the start that fits
        // them best (the median), so that each note's own error shows.
        std::vector<double> starts;
        for (size_t i = 0; i < expected.size(); i++)
            starts.push_back(played[i].at - expected[i].ms / 1000);
        std::sort(starts.begin(), starts.end());
        const double start = starts[starts.size() / 2];
        EXPECT_LT(start - p.started, 0.1) << "the tune starts at once";
        double worst_ms = 0;
        for (size_t i = 0; i < expected.size(); i++)
            worst_ms =
                std::max(worst_ms, std::fabs((played[i].at - start) * 1000 - expected[i].ms));
        std::printf(
            "run %d: tune started %.1f ms after start_music, worst note %.1f ms off its place\n",
            run, (start - p.started) * 1000, worst_ms);
        if (worst_ms <= 30 || run == runs) {
            for (size_t i = 0; i < expected.size(); i++)
                EXPECT_NEAR((played[i].at - start) * 1000, expected[i].ms, 30) << "note " << i;
            break;
        }
    }
}

// Music that cannot be played leaves the show silent: no tune, not one note,
// and the process lives on. All cases in one child: each start_music after
// the first keeps the driver installed by the first.
TEST(MidiPlayback, NoTuneOrABadTuneSendsNoNote)
{
    kt::TempDir root;
    std::vector<std::string> names;
    std::vector<std::string> folders;
    auto add_show = [&](const std::string &name, const std::vector<kt::ArchiveObject> &objects) {
        const std::string folder = root.file("show" + std::to_string(folders.size()));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(kt::make_archive(folder + "/" SHOW_ARCHIVE_FILE, objects)) << name;
        names.push_back(name);
        folders.push_back(folder);
    };
    add_show("no BGMUSIC", {{FRAME_STREAM_OBJECT, blank_frame}});
    for (const kt::HostileTune &tune : kt::hostile_tunes())
        if (!tune.bytes.empty())
            add_show(tune.name, {{FRAME_STREAM_OBJECT, blank_frame}, {TUNE_OBJECT, tune.bytes}});

    const std::string result = root.file("silent.txt");
    const ChildEnd end = run_in_child(
        [&] {
            std::ofstream out(result);
            bring_up_library_with_recorder();
            for (const std::string &folder : folders) {
                if (chdir(folder.c_str()) != 0)
                    return 10;
                packfile_password(kt::archive_password);
                size_t before;
                {
                    std::lock_guard<std::mutex> hold(recording_lock);
                    before = recording.size();
                }
                start_music();
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                int notes = 0;
                {
                    std::lock_guard<std::mutex> hold(recording_lock);
                    std::vector<SentByte> sent(recording.begin() + before, recording.end());
                    for (const Message &m : messages_of(sent))
                        notes += m.is_note_on();
                }
                out << (background_tune != nullptr) << ' ' << notes << '\n';
                stop_music();
                packfile_password(nullptr);
            }
            out.close();
            return 0;
        },
        60);
    ASSERT_FALSE(end.timed_out) << "the player hung";
    ASSERT_TRUE(end.exited) << "signal " << end.signal;
    ASSERT_EQ(end.status, 0);
    std::istringstream lines(kt::read_file(result));
    for (const std::string &name : names) {
        int loaded = -1, notes = -1;
        ASSERT_TRUE(lines >> loaded >> notes) << name;
        EXPECT_EQ(loaded, 0) << name;
        EXPECT_EQ(notes, 0) << name;
    }
}

} // namespace
