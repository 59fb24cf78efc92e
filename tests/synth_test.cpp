// The sound the player makes, captured through ALSA: the software-synthesizer
// build plays the tune through the sound device at its pitch and loops it;
// the default build leaves the sound device alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "build_settings.h"
#include "show_archive.h"
#include "sound_capture.h"

namespace
{

const int A4 = 69;

// A show of thirty one-second frames (the player takes a key between frames)
// and a tune of four A4 notes (2 s).
struct ShowWithTune {
    ShowWithTune()
    {
        std::string frames;
        for (int f = 0; f < 30; f++) {
            frames += "15\n";
            for (int r = 0; r < 13; r++)
                frames += r == 6 ? "frame " + std::to_string(f) + "\n" : "\n";
        }
        EXPECT_TRUE(kt::make_archive(
            folder.file(SHOW_ARCHIVE_FILE),
            {{FRAME_STREAM_OBJECT, frames}, {TUNE_OBJECT, kt::repeated_note_tune(A4, 4)}}));
    }
    kt::TempDir folder;
};

// Runs the player on the show with the environment, lets it play for
// `seconds` from its first picture, then presses a key.
kt::PlayerEnd play_for(const ShowWithTune &show, const std::vector<std::string> &environment,
                       double seconds, const std::string &path_prefix = "")
{
    kt::PlayerRun run = kt::start_player(
        show.folder.path, kt::PlayerOptions().with_path_prefix(path_prefix).with_env(environment));
    if (kt::wait_for_picture(20)) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        kt::send_key("space");
    } else {
        ADD_FAILURE() << "the show never appeared";
    }
    return kt::wait_player(run, 30);
}

double loudness_of_capture(const std::string &wav)
{
    kt::Sound sound = kt::read_wav(wav);
    return kt::rms(sound, 0, sound.seconds());
}

} // namespace

#if KESTRUM_SOFTWARE_SYNTH

TEST(SoftwareSynthesizer, PlaysTheTuneAtItsPitchAndStartsItAgainAtItsEnd)
{
    ShowWithTune show;
    kt::SoundCapture capture;
    kt::PlayerEnd end = play_for(show, capture.environment(), 6.5);
    ASSERT_TRUE(end.exited) << end.err;
    EXPECT_EQ(end.status, 0);

    kt::Sound sound = kt::read_wav(capture.wav());
    ASSERT_EQ(sound.rate, 44100);
    EXPECT_GE(sound.seconds(), 5.0);
    // The tune lasts 2 s: the second span is heard only when it starts again.
    EXPECT_GT(kt::rms(sound, 0.3, 1.8), 0.01);
    EXPECT_GT(kt::rms(sound, 3.0, 4.5), 0.01);
    EXPECT_NEAR(kt::dominant_frequency(sound, 0.5), 440.0, 440.0 * 0.02);
}

TEST(SoftwareSynthesizer, TheUsersOwnSoundSettingsWin)
{
    const struct {
        const char *settings;
        const char *what;
    } cases[] = {
        {"patches = /nonexistent/patches.dat", "a patch set that is not there"},
        {"midi_card = 0", "no MIDI device"},
    };
    for (const auto &c : cases) {
        ShowWithTune show;
        kt::SoundCapture capture(c.settings);
        kt::StandInXmessage messages;
        kt::PlayerEnd end = play_for(show, capture.environment(), 2.0, messages.dir.path);
        EXPECT_TRUE(end.exited && end.status == 0) << c.what << ": " << end.err;
        EXPECT_LT(loudness_of_capture(capture.wav()), 0.001) << c.what;
        EXPECT_EQ(messages.log(), "") << c.what;
    }
}

TEST(SoftwareSynthesizer, WithoutASoundDeviceTheShowGoesOnSilently)
{
    ShowWithTune show;
    kt::TempDir home;
    kt::StandInXmessage messages;
    kt::PlayerEnd end =
        play_for(show, kt::no_sound_device_environment(home), 1.5, messages.dir.path);
    ASSERT_TRUE(end.exited) << end.err;
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(messages.log(), "");
    // Not even the sound library's own messages.
    EXPECT_EQ(end.err, "");
}

#else

TEST(DefaultSoundSetUp, LeavesTheSoundDeviceSilentUnderTheSameCapture)
{
    ShowWithTune show;
    kt::SoundCapture capture;
    kt::PlayerEnd end = play_for(show, capture.environment(), 2.5);
    ASSERT_TRUE(end.exited) << end.err;
    EXPECT_EQ(end.status, 0);
    EXPECT_LT(loudness_of_capture(capture.wav()), 0.001);
}

#endif
