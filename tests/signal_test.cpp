// Termination signals: hang-up, interrupt, terminate and quit end the player
// promptly by that same signal, during a long hold and while it draws, at any
// moment of start-up and while a failure message shows, leaving no window and
// no shared-memory segment; a signal the player was started with ignored stays
// ignored and the show goes on. Any other way of dying leaves no
// shared-memory segment either.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "frame_stream.h"
#include "show_archive.h"
#include "test_support.h"

namespace
{

const double HANG_GUARD = 30;

// `count` frames held alike, each row saying which frame and row it is.
std::string frames(int count, int hold)
{
    std::string show;
    for (int f = 0; f < count; f++) {
        std::vector<std::string> rows;
        for (int row = 0; row < ROWS_PER_FRAME; row++)
            rows.push_back("frame " + std::to_string(f) + " row " + std::to_string(row));
        show += kt::frame_text(hold, rows);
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
        ASSERT_TRUE(kt::make_archive(long_hold->file(SHOW_ARCHIVE_FILE),
                                     {{FRAME_STREAM_OBJECT, frames(5, 45)}}));
        ASSERT_TRUE(kt::make_archive(drawing->file(SHOW_ARCHIVE_FILE),
                                     {{FRAME_STREAM_OBJECT, frames(40000, 0)}}, "-c0"));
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
    kt::PlayerRun run = kt::start_player(
        folder, kt::PlayerOptions().with_path_prefix(xmessage_dir).with_ignored_signals(ignored));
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
            drawing->path,
            kt::PlayerOptions().with_path_prefix(xmessage.dir.path).with_ignored_signals({number}));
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

// The X server detaches a segment when it has seen the client go.
bool shared_memory_freed(pid_t creator)
{
    for (int tries = 0; tries < 200; tries++) {
        if (kt::shared_memory_segments_of(creator) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(Signals, AnyOtherWayOfDyingLeavesNoSharedMemory)
{
    for (int number : {SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGKILL}) {
        SCOPED_TRACE(strsignal(number));
        // The show is on the screen: the display works with its segment
        // marked for removal.
        kt::PlayerRun run = start_show(long_hold->path, xmessage.dir.path, {});
        ASSERT_FALSE(kt::player_has_ended(run));
        kill(run.pid, number);
        kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
        EXPECT_EQ(end.signal, number);
        EXPECT_TRUE(shared_memory_freed(run.pid));
    }
}

TEST_F(Signals, EndThePlayerAtEveryMomentOfStartUp)
{
    for (int delay_ms = 0; delay_ms <= 150; delay_ms += 5) {
        const int number = delay_ms % 10 == 0 ? SIGTERM : SIGINT;
        SCOPED_TRACE(std::string(strsignal(number)) + " after " + std::to_string(delay_ms) + " ms");
        kt::PlayerRun run = kt::start_player(
            long_hold->path, kt::PlayerOptions().with_path_prefix(xmessage.dir.path));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(run.pid, number);
        kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, number) << "exited with status " << end.status << "\n" << end.err;
        EXPECT_TRUE(shared_memory_freed(run.pid));
    }
}

// An X server that takes the connection and never answers: the library
// waits for it inside its start-up.
TEST_F(Signals, EndThePlayerWhileTheDisplayDoesNotAnswer)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int number = 900 + getpid() % 90;
    for (;; number++) {
        // An abstract socket, tried first by the X client library: no file.
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const socklen_t length = offsetof(sockaddr_un, sun_path) + 1 + name.size();
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0)
            break;
        ASSERT_LT(number, 1100);
    }
    ASSERT_EQ(listen(listener, 4), 0);
    for (int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        kt::PlayerRun run = kt::start_player(long_hold->path,
                                             kt::PlayerOptions()
                                                 .with_path_prefix(xmessage.dir.path)
                                                 .with_env({"DISPLAY=:" + std::to_string(number)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_FALSE(kt::player_has_ended(run));
        kill(run.pid, signal_number);
        kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, signal_number) << "status " << end.status << "\n" << end.err;
    }
    close(listener);
}

// The real message window, which nobody dismisses.
TEST_F(Signals, CloseAFailureMessageAndEndThePlayer)
{
    kt::TempDir empty;
    for (int number : termination_signals) {
        SCOPED_TRACE(strsignal(number));
        kt::PlayerRun run = kt::start_player(empty.path);
        while (!kt::any_window_mapped() && !kt::player_has_ended(run) &&
               kt::seconds_since_start(run) < HANG_GUARD)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(kt::any_window_mapped()) << "no message window";
        const double sent = kt::seconds_since_start(run);
        kill(run.pid, number);
        kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, number) << "status " << end.status << "\n" << end.out;
        EXPECT_LT(end.seconds - sent, 5.0);
        bool closed = false;
        for (int tries = 0; tries < 200 && !closed; tries++) {
            closed = !kt::any_window_mapped();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(closed) << "the message window stayed";
    }
}

} // namespace
