// kestrum-pack --play in a real terminal (tmux): the frames at their holds on
// one timeline, the keys that pause, step and end it, the terminal given back
// as it was, and the tune through the sound card or a note that there is none.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame_stream.h"
#include "test_support.h"

namespace
{

std::string frame(int hold, const std::string &word)
{
    return kt::frame_text(hold, {word});
}

// A frame's heading in the play's screen.
std::string heading(int number, int total)
{
    return "frame " + std::to_string(number) + " of " + std::to_string(total) + ",";
}

// The terminal's line discipline back as it was: lines, echo and signals.
void expect_terminal_restored(const kt::Terminal &terminal)
{
    std::istringstream settings(terminal.settings());
    std::set<std::string> words;
    for (std::string word; settings >> word;)
        words.insert(word);
    for (const char *mode : {"icanon", "echo", "isig", "icrnl", "ixon"})
        EXPECT_EQ(words.count(mode), 1u) << mode << " in " << terminal.settings();
}

// Audio for the tests: none at all, or ALSA's default device writing a WAV
// file (no sound server in either).
std::vector<std::string> no_audio(const kt::TempDir &dir)
{
    kt::write_file(dir.file("no-devices.conf"), "");
    return {"ALSA_CONFIG_PATH=" + dir.file("no-devices.conf"), "PULSE_SERVER=unix:/nonexistent"};
}

std::vector<std::string> audio_to_file(const std::string &wav)
{
    return {"ALSA_CONFIG_PATH=" KESTRUM_SOURCE_DIR "/scripts/alsa-capture.conf",
            "KESTRUM_CAPTURE_WAV=" + wav, "PULSE_SERVER=unix:/nonexistent"};
}

} // namespace

// Each frame comes at its start on the show's timeline, the sum of the holds
// before it, never early; a frame held 0 takes no time; the show ends after
// the last hold, and the terminal is as it was.
TEST(PackPlay, FramesComeAtTheirHoldsAndTheShowEnds)
{
    kt::TempDir dir;
    // Starts at 0, 1000, 1000 and 2000 ms; over at 3000 ms.
    kt::write_file(dir.file("show.txt"), frame(15, "alpha") + frame(0, "bravo") +
                                             frame(15, "charlie") + frame(15, "delta"));
    kt::Terminal terminal({KESTRUM_PACK, "--play", "show.txt"}, dir.path, no_audio(dir));
    const double first = terminal.wait_for_text(heading(1, 4), 30);
    ASSERT_GT(first, 0) << terminal.screen();
    const double third = terminal.wait_for_text(heading(3, 4), 30);
    const double fourth = terminal.wait_for_text(heading(4, 4), 30);
    const double over = terminal.wait_for_text("the show is over at frame 4 of 4", 30);
    ASSERT_GT(over, 0) << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(30), 0);
    // A sighting is known only to a look (a capture, then 20 ms) either way,
    // and a capture can be slow on a busy machine: the bounds allow for that.
    const double look = 0.15;
    EXPECT_GE(third - first, 1.000 - look);
    EXPECT_GE(fourth - first, 2.000 - look);
    EXPECT_GE(over - first, 3.000 - look);
    EXPECT_LE(over - first, 30.0); // generous: only a play that hangs fails here
    expect_terminal_restored(terminal);
}

// Space pauses (the frame stays past its hold) and plays on from there; the
// arrows step one frame either way, paused or playing.
TEST(PackPlay, SpacePausesAndTheArrowsStep)
{
    kt::TempDir dir;
    kt::write_file(dir.file("show.txt"),
                   frame(15, "one") + frame(15, "two") + frame(15, "three") + frame(15, "four"));
    kt::Terminal terminal({KESTRUM_PACK, "--play", "show.txt"}, dir.path, no_audio(dir));
    ASSERT_GT(terminal.wait_for_text(heading(1, 4), 30), 0) << terminal.screen();
    terminal.keys({"Space"});
    ASSERT_GT(terminal.wait_for_text("paused at", 30), 0) << terminal.screen();
    // Held past its 1 s, still the first frame.
    const double paused = kt::now_seconds();
    while (kt::now_seconds() < paused + 1.5)
        ASSERT_NE(terminal.screen().find(heading(1, 4)), std::string::npos) << terminal.screen();

    const std::vector<std::pair<std::string, int>> steps = {
        {"Right", 2}, {"Right", 3}, {"Left", 2}, {"Down", 3}, {"Up", 2}};
    for (const auto &step : steps) {
        terminal.keys({step.first});
        EXPECT_GT(terminal.wait_for_text(heading(step.second, 4), 30), 0)
            << step.first << terminal.screen();
    }
    EXPECT_NE(terminal.screen().find("paused at 1.000 s of 4.000 s"), std::string::npos)
        << terminal.screen();

    // Played on from frame 2's start: frame 3 a hold later, never sooner.
    const double resumed = kt::now_seconds();
    terminal.keys({"Space"});
    const double third = terminal.wait_for_text(heading(3, 4), 30);
    ASSERT_GT(third, 0) << terminal.screen();
    EXPECT_GE(third - resumed, 1.0 - 0.15); // as above, a look either way
    // Playing, Left goes back a frame and the show goes on from there.
    terminal.keys({"Left"});
    EXPECT_GT(terminal.wait_for_text(heading(2, 4), 30), 0) << terminal.screen();
    terminal.keys({"Right", "Right"});
    EXPECT_GT(terminal.wait_for_text(heading(4, 4), 30), 0) << terminal.screen();
    EXPECT_GT(terminal.wait_for_text("the show is over at frame 4 of 4", 30), 0)
        << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(30), 0);
    expect_terminal_restored(terminal);
}

// Any other key ends it at once, Ctrl-C and a lone Escape too, with status 0
// and the terminal as it was. At 80 x 24 the frame and its status line fit
// on the screen together, rows cut at its edge.
TEST(PackPlay, AnyOtherKeyEndsIt)
{
    kt::TempDir dir;
    kt::write_file(dir.file("show.txt"),
                   frame(99, std::string(77, 'w') + "|right") + frame(99, "longer"));
    for (const char *key : {"x", "C-c", "Escape", "Enter"}) {
        SCOPED_TRACE(key);
        kt::Terminal terminal({KESTRUM_PACK, "--play", "show.txt"}, dir.path, no_audio(dir), 80,
                              24);
        ASSERT_GT(terminal.wait_for_text("any other key: end", 30), 0) << terminal.screen();
        EXPECT_NE(terminal.screen().find(heading(1, 2)), std::string::npos) << terminal.screen();
        EXPECT_EQ(terminal.screen().find("right"), std::string::npos) << terminal.screen();
        terminal.keys({key});
        EXPECT_GT(terminal.wait_for_text("stopped at frame 1 of 2", 30), 0) << terminal.screen();
        EXPECT_EQ(terminal.wait_exit(30), 0);
        expect_terminal_restored(terminal);
    }
}

// A termination signal ends it as the signal does, with the terminal given
// back and the work folder (made here for --utf8) gone.
TEST(PackPlay, TerminationSignalsLeaveNothingBehind)
{
    kt::TempDir dir, work;
    kt::write_file(dir.file("show.txt"), frame(99, "caf\xc3\xa9"));
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal_number);
        std::vector<std::string> env = no_audio(dir);
        env.push_back("TMPDIR=" + work.path);
        kt::Terminal terminal({KESTRUM_PACK, "--play", "--utf8", "show.txt"}, dir.path, env);
        ASSERT_GT(terminal.wait_for_text(heading(1, 1), 30), 0) << terminal.screen();
        ASSERT_EQ(kt::list_dir(work.path).size(), 1u); // the converted text's folder
        const pid_t program = terminal.program_pid();
        ASSERT_GT(program, 0);
        ASSERT_EQ(kill(program, signal_number), 0);
        const int status = terminal.wait_exit(30);
        EXPECT_GT(status, 128);
        expect_terminal_restored(terminal);
        EXPECT_EQ(kt::list_dir(work.path), std::vector<std::string>{});
    }
}

// The tune plays through the sound card; where there is none, the show plays
// in silence and says so in one line.
TEST(PackPlay, TheTunePlaysOrANoteSaysThereIsNoSound)
{
    kt::TempDir dir;
    kt::write_file(dir.file("show.txt"), frame(12, "music"));
    const std::string tune = KESTRUM_DEMO_DIR "/tune.mid";
    {
        kt::Terminal terminal({KESTRUM_PACK, "--play", "show.txt", tune}, dir.path, no_audio(dir));
        EXPECT_GT(terminal.wait_for_text("no audio output: playing in silence", 30), 0)
            << terminal.screen();
        EXPECT_EQ(terminal.wait_exit(30), 0);
    }
    const std::string wav = dir.file("heard.wav");
    kt::Terminal terminal({KESTRUM_PACK, "--play", "show.txt", tune}, dir.path, audio_to_file(wav));
    ASSERT_GT(terminal.wait_for_text(heading(1, 1), 30), 0) << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(30), 0);
    EXPECT_EQ(terminal.screen().find("audio"), std::string::npos) << terminal.screen();
    // 16-bit samples after the WAV header: some of them sound.
    const std::string heard = kt::read_file(wav);
    ASSERT_GT(heard.size(), 44u + 44100u);
    int loud = 0;
    for (size_t i = 44; i + 1 < heard.size(); i += 2) {
        const int sample = static_cast<int16_t>(static_cast<unsigned char>(heard[i]) |
                                                static_cast<unsigned char>(heard[i + 1]) << 8);
        loud += sample > 1000 || sample < -1000;
    }
    EXPECT_GT(loud, 1000);
}
