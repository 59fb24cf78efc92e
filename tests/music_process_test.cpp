// The player process with good and bad tunes: music that cannot be played
// leaves a silent show that ends normally, and a playing tune never keeps the
// process from ending.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "show_archive.h"
#include "test_support.h"

namespace
{

// Frames with a word in the middle row.
std::string show_of(int frames, int hold)
{
    return kt::frames_text(frames, hold, {"", "", "", "", "", "", "kestrel"});
}

// Middle C held for a minute at 96 ticks a beat, half a second a beat.
const std::string minute_long_tune = kt::smf(0, 96, {"00903c64 da00803c00 00ff2f00"});

TEST(MusicProcess, MusicThatCannotBePlayedLeavesASilentShowThatEndsNormally)
{
    const std::string show = show_of(2, 3); // 0.4 s
    struct Case {
        std::string name;
        std::vector<kt::ArchiveObject> objects;
    };
    std::vector<Case> cases = {{"no BGMUSIC", {{FRAME_STREAM_OBJECT, show}}}};
    // Those that crash or hang the library when it is handed them.
    for (const kt::HostileTune &tune : kt::hostile_tunes())
        if (tune.harms_library)
            cases.push_back({tune.name, {{FRAME_STREAM_OBJECT, show}, {TUNE_OBJECT, tune.bytes}}});

    for (const Case &c : cases) {
        kt::TempDir dir;
        ASSERT_TRUE(kt::make_archive(dir.file(SHOW_ARCHIVE_FILE), c.objects)) << c.name;
        kt::StandInXmessage xmessage;
        const kt::PlayerEnd end =
            kt::run_player(dir.path, 20, kt::PlayerOptions().with_path_prefix(xmessage.dir.path));
        EXPECT_FALSE(end.timed_out) << c.name;
        EXPECT_TRUE(end.exited) << c.name << ": signal " << end.signal << "\n" << end.err;
        EXPECT_EQ(end.status, 0) << c.name << "\n" << end.err;
        EXPECT_EQ(xmessage.log(), "") << c.name;
        EXPECT_EQ(end.out, "") << c.name;
    }
}

TEST(MusicProcess, ShowEndsOnTimeWhileALongTunePlays)
{
    kt::TempDir dir;
    ASSERT_TRUE(kt::make_archive(dir.file(SHOW_ARCHIVE_FILE), {{FRAME_STREAM_OBJECT, show_of(3, 5)},
                                                               {TUNE_OBJECT, minute_long_tune}}));
    kt::StandInXmessage xmessage;
    const kt::PlayerEnd end =
        kt::run_player(dir.path, 30, kt::PlayerOptions().with_path_prefix(xmessage.dir.path));
    ASSERT_FALSE(end.timed_out);
    EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.err;
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(xmessage.log(), "");
    // A 1-second show; the process must not wait for the minute-long tune.
    EXPECT_GE(end.seconds, 1.0);
    EXPECT_LT(end.seconds, 10.0);
}

TEST(MusicProcess, KeyEndsTheShowPromptlyWhileATunePlays)
{
    kt::TempDir dir;
    ASSERT_TRUE(
        kt::make_archive(dir.file(SHOW_ARCHIVE_FILE), {{FRAME_STREAM_OBJECT, show_of(150, 3)},
                                                       {TUNE_OBJECT, minute_long_tune}}));
    kt::StandInXmessage xmessage;
    kt::PlayerRun run =
        kt::start_player(dir.path, kt::PlayerOptions().with_path_prefix(xmessage.dir.path));
    const bool shown = kt::wait_for_picture(20);
    double key_at = 0;
    if (shown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        key_at = kt::seconds_since_start(run);
        kt::send_key("space");
    }
    const kt::PlayerEnd end = kt::wait_player(run, shown ? 30 : 1);
    ASSERT_TRUE(shown) << "no frame on the screen; the player " << (end.exited ? "exited " : "")
                       << end.status << " signal " << end.signal << "\n"
                       << end.err;
    ASSERT_FALSE(end.timed_out) << "the player did not end on a key";
    EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.err;
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(xmessage.log(), "");
    // Generous: a frame is held 0.2 s, the show lasts 30 s and the tune a
    // minute.
    EXPECT_LT(end.seconds - key_at, 3.0);
}

} // namespace
