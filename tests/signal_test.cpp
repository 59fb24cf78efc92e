// Termination signals: hang-up, interrupt, terminate and quit end the player
// promptly by that same signal, during a long hold and while it draws, leaving
// no window and no shared-memory segment; a signal the player was started
// with ignored stays ignored and the show goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_support.h"

namespace
{

const double HANG_GUARD = 30;

std::string frames(int count, int hold)
{
    std::string show;
    for (int f = 0; f < count; f++) {
        show += std::to_string(hold) + "\n";
        for (int row = 0; row < 13; row++)
            show += "frame " + std::to_string(f) + " row " + std::to_string(row) + "\n";
    }
    return show;
}

struct Show {
    const char *what;
    std::string stream;
};

class Signals : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Frames held 3 s each; frames not held at all, drawn one after the
        // other for many seconds.
        long_hold = new kt::TempDir;
        drawing = new kt::TempDir;
        ASSERT_TRUE(kt::make_archive(long_hold->file("kestrum.dat"), {{"TAVIK", frames(5, 45)}}));
        ASSERT_TRUE(
            kt::make_archive(drawing->file("kestrum.dat"), {{"TAVIK", frames(40000, 0)}}, "-c0"));
    }
    static void TearDownTestSuite()
    {
        delete long_hold;
        delete drawing;
    }
    static kt::TempDir *long_hold;
    static kt::TempDir *drawing;
    kt::StandInXmessage xmessage;
};
kt::TempDir *Signals::long_hold;
kt::TempDir *Signals::drawing;

const int termination_signals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

// Starts the player and waits until its first frame is on the screen and it
// is well into the show.
kt::PlayerRun start_show(const std::string &folder, const std::string &xmessage_dir,
                         std::vector<int> ignored)
{
    kt::PlayerRun run =
        kt::start_player(folder, {.path_prefix = xmessage_dir, .ignored_signals = ignored});
    EXPECT_TRUE(kt::wait_for_frame_of(run, HANG_GUARD));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return run;
}

TEST_F(Signals, EndThePlayerPromptlyByThatSignal)
{
    for (const kt::TempDir *show : {long_hold, drawing}) {
        for (int number : termination_signals) {
            SCOPED_TRACE(std::string(show == long_hold ? "long hold, " : "drawing, ") +
                         strsignal(number));
            kt::PlayerRun run = start_show(show->path, xmessage.dir.path, {});
            ASSERT_FALSE(kt::player_has_ended(run));
            const double sent = kt::seconds_since_start(run);
            kill(run.pid, number);
            kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
            EXPECT_FALSE(end.timed_out);
            EXPECT_EQ(end.signal, number) << "exited with status " << end.status << "\n" << end.err;
            const double to_end = end.seconds - sent;
            std::printf("%-20s %-10s ended %.0f ms after the signal\n",
                        show == long_hold ? "long hold" : "drawing", strsignal(number),
                        to_end * 1000);
            EXPECT_LT(to_end, 1.0);
            EXPECT_FALSE(kt::any_window_mapped());
            EXPECT_EQ(kt::shared_memory_segments_of(run.pid), 0);
            EXPECT_EQ(xmessage.log(), "");
        }
    }
}

TEST_F(Signals, AnInheritedIgnoreIsKept)
{
    for (const kt::TempDir *show : {long_hold, drawing}) {
        for (int number : termination_signals) {
            SCOPED_TRACE(std::string(show == long_hold ? "long hold, " : "drawing, ") +
                         strsignal(number));
            kt::PlayerRun run = start_show(show->path, xmessage.dir.path, {number});
            kill(run.pid, number);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(kt::player_has_ended(run));
            kt::send_key("space");
            kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
            EXPECT_FALSE(end.timed_out);
            EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.err;
            EXPECT_EQ(end.status, 0) << xmessage.log() << end.err << end.out;
            EXPECT_EQ(kt::shared_memory_segments_of(run.pid), 0);
        }
    }
}

bool runs_the_player(pid_t pid)
{
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 && std::string(target, length) == kt::player_path();
}

// The library installs its own handlers while it comes up; a signal that
// arrives then must be held back, not handled by them.
TEST_F(Signals, AnIgnoredSignalDuringStartUpIsIgnored)
{
    for (int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(number));
        kt::PlayerRun run = kt::start_player(
            drawing->path, {.path_prefix = xmessage.dir.path, .ignored_signals = {number}});
        // From the moment the player's program runs (the ignore is set just
        // before it) until well after the library is up.
        while (!runs_the_player(run.pid) && kt::seconds_since_start(run) < HANG_GUARD)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        while (!kt::player_has_ended(run) && kt::seconds_since_start(run) < 0.5) {
            kill(run.pid, number);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(kt::wait_for_frame_of(run, HANG_GUARD));
        kt::send_key("space");
        kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
        EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.err;
        EXPECT_EQ(end.status, 0) << end.out << end.err;
        EXPECT_EQ(kt::shared_memory_segments_of(run.pid), 0);
    }
}

} // namespace
