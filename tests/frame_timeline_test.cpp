// The frame timeline that benchmarks read from the real player: a frame's hold
// never ends early, and the timeline is written only to a regular file that
// the player inherited open for writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "frame_stream.h"
#include "show_archive.h"
#include "test_support.h"

namespace
{

struct Held {
    long long shown_us, held_us;
};

std::vector<Held> read_timeline(const std::string &path)
{
    std::vector<Held> frames;
    std::istringstream lines(kt::read_file(path));
    Held held;
    while (lines >> held.shown_us >> held.held_us)
        frames.push_back(held);
    return frames;
}

// A descriptor of this process on a file, inherited by the player.
struct InheritedFile {
    InheritedFile(const std::string &path, int flags)
        : fd(open(path.c_str(), flags | O_CREAT, 0644))
    {
    }
    ~InheritedFile()
    {
        close(fd);
    }
    int fd;
};

const double HANG_GUARD = 120; // seconds: only a hung player comes near it

} // namespace

TEST(FrameTimeline, NoFrameEndsBeforeItsHoldTime)
{
    // Short and long holds, and holds that wait nothing.
    const std::vector<int> counts = {1, 2, 0, 1, -3, 3, 1, 15, 1, 4, 0, 1};
    kt::TempDir show;
    std::string stream;
    for (int count : counts)
        stream += kt::frame_text(count);
    ASSERT_TRUE(kt::make_archive(show.file(SHOW_ARCHIVE_FILE), {{FRAME_STREAM_OBJECT, stream}}));
    const std::string timeline_path = show.file("timeline");
    InheritedFile timeline(timeline_path, O_WRONLY);
    ASSERT_GE(timeline.fd, 3);

    const kt::PlayerEnd end = kt::run_player(
        show.path, HANG_GUARD,
        kt::PlayerOptions().with_env({"KESTRUM_TIMELINE_FD=" + std::to_string(timeline.fd)}));
    ASSERT_TRUE(end.exited) << end.err;
    EXPECT_EQ(end.status, 0) << end.err;

    const std::vector<Held> frames = read_timeline(timeline_path);
    ASSERT_EQ(frames.size(), counts.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const long long hold_us = hold_time_ms(counts[i]) * 1000LL;
        EXPECT_GE(frames[i].held_us - frames[i].shown_us, hold_us) << "frame " << i + 1;
        if (i > 0) {
            EXPECT_GE(frames[i].shown_us, frames[i - 1].held_us) << "frame " << i + 1;
        }
    }
}

TEST(FrameTimeline, IsWrittenOnlyToAnInheritedFileOpenForWriting)
{
    kt::TempDir show;
    ASSERT_TRUE(kt::make_archive(show.file(SHOW_ARCHIVE_FILE),
                                 {{FRAME_STREAM_OBJECT, kt::frames_text(2, 0)}}));
    InheritedFile writable(show.file("writable"), O_WRONLY);
    InheritedFile read_only(show.file("read-only"), O_RDONLY);
    // A pipe that nobody reads: a write to it would end the player by SIGPIPE.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);
    const std::string w = std::to_string(writable.fd), r = std::to_string(read_only.fd);
    const std::string p = std::to_string(pipe_ends[1]);
    const struct {
        std::string value;
        size_t frames_written; // to the writable file
    } cases[] = {
        {w, 2},
        {r, 0},
        {p, 0},
        {"1", 0},
        {"2", 0},
        {"", 0},
        {w + "x", 0},
        {" " + w, 2},
        {"-" + w, 0},
        {"4000", 0},
        {"99999999999999999999", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(ftruncate(writable.fd, 0), 0);
        ASSERT_EQ(lseek(writable.fd, 0, SEEK_SET), 0);
        const kt::PlayerEnd end =
            kt::run_player(show.path, HANG_GUARD,
                           kt::PlayerOptions().with_env({"KESTRUM_TIMELINE_FD=" + c.value}));
        ASSERT_TRUE(end.exited) << c.value << ": signal " << end.signal;
        EXPECT_EQ(end.status, 0) << c.value << ": " << end.err;
        EXPECT_EQ(end.out, "") << c.value;
        EXPECT_EQ(read_timeline(show.file("writable")).size(), c.frames_written) << c.value;
        EXPECT_EQ(kt::read_file(show.file("read-only")), "") << c.value;
    }
    close(pipe_ends[1]);
}
