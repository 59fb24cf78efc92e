// scripts/record: a show played on a private X server and recorded, without a
// display of our own. The video is checked frame by frame against the
// program's own drawing of each frame, and the recorder must leave nothing
// behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <allegro.h>

#include "build_settings.h"
#include "presentation.h"
#include "sound_capture.h"

extern char **environ;

namespace
{

using Clock = std::chrono::steady_clock;

struct ShowFrame {
    int hold;
    int row;
    std::string text;
};

// Makes SHOW/kestrum.dat from frames that each have one line of text, with a
// tune of A4 notes.
void make_show(const kt::TempDir &show, const std::vector<ShowFrame> &frames)
{
    std::string stream;
    for (const ShowFrame &frame : frames) {
        stream += std::to_string(frame.hold) + "\n";
        for (int r = 0; r < 13; r++)
            stream += (r == frame.row ? frame.text : "") + "\n";
    }
    ASSERT_TRUE(kt::make_archive(show.file("kestrum.dat"),
                                 {{"TAVIK", stream}, {"BGMUSIC", kt::repeated_note_tune(69, 4)}}));
}

struct Recording {
    int status = -1;
    double seconds = 0;
    std::string out, err;
    bool left_processes = false;
    std::vector<std::string> left_files; // in the recorder's TMPDIR
};

// Runs scripts/record with the arguments, in a process group of its own,
// without DISPLAY, with this build's player and a private TMPDIR.
Recording record(const std::vector<std::string> &arguments)
{
    kt::TempDir tmp, output;
    std::vector<std::string> argv = {kt::source_dir() + "/scripts/record"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0 &&
            entry.rfind("KESTRUM=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("KESTRUM=" + kt::player_path());
    env.push_back("TMPDIR=" + tmp.path);

    std::vector<char *> cargv = kt::c_strings(argv), cenv = kt::c_strings(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, output.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    Recording recording;
    const Clock::time_point started = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, cargv[0], &actions, &attributes, cargv.data(), cenv.data()) != 0) {
        ADD_FAILURE() << "cannot run " << argv[0];
        return recording;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (Clock::now() - started > std::chrono::seconds(120)) {
            ADD_FAILURE() << "the recorder hangs";
            kill(-pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    recording.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    recording.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    recording.out = kt::read_file(output.file("out"));
    recording.err = kt::read_file(output.file("err"));
    // Whatever the recorder started stays in its process group unless it
    // was stopped; a process on its way out may take a moment to go.
    recording.left_processes = true;
    for (int i = 0; i < 100 && recording.left_processes; i++) {
        recording.left_processes = !(kill(-pid, 0) != 0 && errno == ESRCH);
        if (recording.left_processes)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (recording.left_processes)
        kill(-pid, SIGKILL);
    recording.left_files = kt::list_dir(tmp.path);
    return recording;
}

// One line of `ffprobe` about the first stream of a kind ("v" or "a"):
// "key=value" fields, empty when there is no such stream.
std::string probe(const std::string &file, const std::string &kind, const std::string &fields)
{
    std::string output;
    kt::run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", kind + ":0",
                     "-show_entries", "stream=" + fields, "-of", "default=noprint_wrappers=1",
                     file},
                    &output);
    return output;
}

double probe_number(const std::string &probed, const std::string &key)
{
    const size_t at = probed.find(key + "=");
    return at == std::string::npos ? -1 : std::atof(probed.c_str() + at + key.size() + 1);
}

// The picture of the video at a time, as lit (bright) or dark pixels.
std::vector<bool> lit_pixels_at(const std::string &video, double seconds, const kt::TempDir &work)
{
    const std::string picture = work.file("picture.gray");
    kt::run_command({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(seconds), "-i", video,
                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", picture});
    const std::string bytes = kt::read_file(picture);
    std::vector<bool> lit;
    for (unsigned char level : bytes)
        lit.push_back(level > 128);
    return lit;
}

// The frame as the player draws it, with the program's own drawing calls.
std::vector<bool> drawn_frame(const ShowFrame &frame)
{
    kt::bring_up_library_without_display();
    set_color_depth(32);
    BITMAP *picture = create_bitmap(VIEW_WIDTH, VIEW_HEIGHT);
    clear_to_color(picture, 0);
    const int left = (VIEW_WIDTH - BOX_WIDTH) / 2, top = (VIEW_HEIGHT - BOX_HEIGHT) / 2;
    draw_row(picture, frame.text.c_str(), left, top + frame.row * CELL_HEIGHT);
    // At the bottom left, where the player puts it on its 640 x 480 screen.
    textout_ex(picture, font, exit_prompt, 1, VIEW_HEIGHT - 10, makecol(255, 255, 255), 0);
    std::vector<bool> lit;
    for (int y = 0; y < VIEW_HEIGHT; y++)
        for (int x = 0; x < VIEW_WIDTH; x++)
            lit.push_back(getpixel(picture, x, y) != 0);
    destroy_bitmap(picture);
    return lit;
}

int differing_pixels(const std::vector<bool> &a, const std::vector<bool> &b)
{
    if (a.size() != b.size())
        return static_cast<int>(std::max(a.size(), b.size()));
    int count = 0;
    for (size_t i = 0; i < a.size(); i++)
        count += a[i] != b[i];
    return count;
}

int lit_count(const std::vector<bool> &pixels)
{
    int count = 0;
    for (bool lit : pixels)
        count += lit;
    return count;
}

} // namespace

TEST(Recorder, RecordsEachFrameForItsHoldWithTheMusic)
{
    const std::vector<ShowFrame> frames = {
        {15, 2, "FIRST FRAME, ONE SECOND"},
        {30, 6, "SECOND FRAME ##### TWO SECONDS #####"},
        {15, 10, "THIRD ONE"},
    };
    kt::TempDir show, work;
    make_show(show, frames);

    Recording recording = record({show.path});
    ASSERT_EQ(recording.status, 0) << recording.err;
    const std::string video = show.file("kestrum.mp4");
    EXPECT_EQ(recording.out, video + "\n") << "the default place, and its path printed";
    EXPECT_FALSE(recording.left_processes);
    EXPECT_TRUE(recording.left_files.empty());

    const std::string pictures = probe(video, "v", "codec_name,width,height,nb_read_frames");
    EXPECT_NE(pictures.find("codec_name=h264"), std::string::npos) << pictures;
    EXPECT_EQ(probe_number(pictures, "width"), 640);
    EXPECT_EQ(probe_number(pictures, "height"), 480);
    EXPECT_NEAR(probe_number(pictures, "nb_read_frames"), 15 + 30 + 15, 3)
        << "frames at 15 a second";

    double start = 0;
    for (const ShowFrame &frame : frames) {
        const std::vector<bool> expected = drawn_frame(frame);
        const std::vector<bool> seen = lit_pixels_at(video, start + frame.hold / 30.0, work);
        // The video is compressed: a few pixels at the glyphs' edges may differ,
        // while another frame's text differs in hundreds.
        EXPECT_LT(differing_pixels(seen, expected), lit_count(expected) / 20)
            << "\"" << frame.text << "\" in the middle of its hold";
        start += frame.hold / 15.0;
    }

    const std::string sound = probe(video, "a", "codec_name");
#if KESTRUM_SOFTWARE_SYNTH
    EXPECT_NE(sound.find("codec_name=aac"), std::string::npos) << sound;
    kt::run_command({"ffmpeg", "-v", "error", "-y", "-i", video, "-vn", "-c:a", "pcm_s16le",
                     work.file("sound.wav")});
    kt::Sound heard = kt::read_wav(work.file("sound.wav"));
    EXPECT_GT(kt::rms(heard, 0, heard.seconds()), 0.01);
#else
    // Only the software-synthesizer build plays through the sound device.
    EXPECT_EQ(sound, "");
    EXPECT_NE(recording.err.find("no sound was captured"), std::string::npos) << recording.err;
#endif
}

TEST(Recorder, StopsALongShowAfterTheGivenSecondsWithAKey)
{
    kt::TempDir show, output;
    // The player takes a key between frames: one-second frames, 20 s of them.
    std::vector<ShowFrame> frames;
    for (int f = 0; f < 20; f++)
        frames.push_back({15, f % 13, "FRAME " + std::to_string(f)});
    make_show(show, frames);

    const std::string video = output.file("short.mp4"), picture = output.file("short.gif");
    Recording recording = record({"--seconds", "2", "-o", video, "--gif", picture, show.path});
    EXPECT_EQ(recording.status, 0) << recording.err;
    EXPECT_EQ(recording.out, video + "\n" + picture + "\n");
    EXPECT_FALSE(recording.left_processes);
    EXPECT_TRUE(recording.left_files.empty());
    EXPECT_FALSE(kt::file_exists(show.file("kestrum.mp4")));

    const double seconds = probe_number(probe(video, "v", "nb_read_frames"), "nb_read_frames") / 15;
    EXPECT_NEAR(seconds, 2.0, 0.2);
    EXPECT_LT(recording.seconds, 15) << "the show lasts 20 s";

    const std::string small = probe(picture, "v", "codec_name,width,height");
    EXPECT_NE(small.find("codec_name=gif"), std::string::npos) << small;
    EXPECT_EQ(probe_number(small, "width"), 640);
}
