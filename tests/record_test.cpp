// kestrum-record: a show played on a private X server and recorded, without a
// display of our own. The video is checked frame by frame against the
// program's own drawing of each frame, and the recorder must leave nothing
// behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <allegro.h>

#include "build_settings.h"
#include "frame_stream.h"
#include "presentation.h"
#include "screen_layout.h"
#include "show_archive.h"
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

// Makes FOLDER/kestrum.dat from frames that each have one line of text, with
// a tune of A4 notes.
void make_show(const std::string &folder, const std::vector<ShowFrame> &frames)
{
    std::string stream;
    for (const ShowFrame &frame : frames) {
        std::vector<std::string> rows(ROWS_PER_FRAME);
        rows[frame.row] = frame.text;
        stream += kt::frame_text(frame.hold, rows);
    }
    ASSERT_TRUE(kt::make_archive(
        folder + "/" SHOW_ARCHIVE_FILE,
        {{FRAME_STREAM_OBJECT, stream}, {TUNE_OBJECT, kt::repeated_note_tune(69, 4)}}));
}

// Processes whose environment holds the entry: whatever a recorder started
// inherits the mark, in whatever process group or session it runs.
std::vector<pid_t> processes_marked(const std::string &mark)
{
    std::vector<pid_t> marked;
    for (const std::string &name : kt::list_dir("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string environment = kt::read_file("/proc/" + name + "/environ");
        if (environment.find(std::string(1, '\0') + mark + '\0') != std::string::npos ||
            environment.rfind(mark + '\0', 0) == 0)
            marked.push_back(std::stoi(name));
    }
    return marked;
}

struct Recording {
    int status = -1;
    double seconds = 0;
    std::string out, err;
    bool left_processes = false;
    std::vector<std::string> left_files; // in the recorder's TMPDIR
};

// kestrum-record with the arguments, run in folder `cwd` (or here), in
// a process group of its own as from a shell, without DISPLAY, with this
// build's player and a private TMPDIR (or the one given).
class Recorder
{
  public:
    explicit Recorder(const std::vector<std::string> &arguments, const std::string &cwd = "",
                      const std::string &tmpdir = "")
        : work_space(tmpdir.empty() ? tmp.path : tmpdir)
    {
        std::vector<std::string> argv = {KESTRUM_RECORDER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env;
        for (char **e = environ; *e; e++) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0 &&
                entry.rfind("KESTRUM=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("KESTRUM=" + kt::player_path());
        env.push_back("TMPDIR=" + work_space);
        mark = "KESTRUM_RECORD_TEST_RUN=" + tmp.path;
        env.push_back(mark);
        std::vector<char *> cargv = kt::c_strings(argv), cenv = kt::c_strings(env);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.file("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, output.file("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            sigaddset(&defaults, number);
        sigemptyset(&none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        started = Clock::now();
        if (posix_spawn(&pid, cargv[0], &actions, &attributes, cargv.data(), cenv.data()) != 0) {
            ADD_FAILURE() << "cannot run " << argv[0];
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    // The recorder's work folder in its TMPDIR, "" while there is none.
    std::string work_folder() const
    {
        const std::vector<std::string> names = kt::list_dir(work_space);
        return names.empty() ? "" : work_space + "/" + names[0];
    }

    // Waits for the recorder to end and for whatever it started to go.
    Recording finish()
    {
        Recording recording;
        if (pid < 0)
            return recording;
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            if (Clock::now() - started > std::chrono::seconds(120)) {
                ADD_FAILURE() << "the recorder hangs";
                for (pid_t left : processes_marked(mark))
                    kill(left, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        recording.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        recording.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        recording.out = kt::read_file(output.file("out"));
        recording.err = kt::read_file(output.file("err"));
        // A process on its way out may take a moment to go (seconds on a busy
        // machine).
        recording.left_processes = true;
        for (int i = 0; i < 500 && recording.left_processes; i++) {
            recording.left_processes = !processes_marked(mark).empty();
            if (recording.left_processes)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (pid_t left : processes_marked(mark))
            kill(left, SIGKILL);
        recording.left_files = kt::list_dir(work_space);
        pid = -1;
        return recording;
    }

    // True while a process of the recorder has a file in folder open.
    bool writing_into(const std::string &folder) const
    {
        for (pid_t process : processes_marked(mark)) {
            const std::string fds = "/proc/" + std::to_string(process) + "/fd";
            for (const std::string &fd : kt::list_dir(fds)) {
                char target[4096];
                const ssize_t length = readlink((fds + "/" + fd).c_str(), target, sizeof target);
                if (length > 0 && std::string(target, length).rfind(folder + "/", 0) == 0)
                    return true;
            }
        }
        return false;
    }

    ~Recorder()
    {
        if (pid > 0)
            finish();
    }

    // The processes the recorder has started so far, itself included.
    std::vector<pid_t> processes() const
    {
        return processes_marked(mark);
    }

    pid_t pid = -1;

  private:
    kt::TempDir tmp, output;
    std::string work_space, mark;
    Clock::time_point started;
};

Recording record(const std::vector<std::string> &arguments, const std::string &cwd = "",
                 const std::string &tmpdir = "")
{
    Recorder recorder(arguments, cwd, tmpdir);
    return recorder.finish();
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

struct View {
    int left, top, width, height, scale;
};
const View whole_screen = {0, 0, VIEW_WIDTH, VIEW_HEIGHT, 1};

// The frame as the player draws it, with the program's own drawing calls:
// the part of the screen in view, each pixel enlarged to a square of
// view.scale.
std::vector<bool> drawn_frame(const ShowFrame &frame, const View &view = whole_screen)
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
    for (int y = 0; y < view.height * view.scale; y++)
        for (int x = 0; x < view.width * view.scale; x++)
            lit.push_back(
                getpixel(picture, view.left + x / view.scale, view.top + y / view.scale) != 0);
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
    make_show(show.path, frames);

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
    make_show(show.path, frames);

    const std::string video = output.file("short.webm"), picture = output.file("short.gif");
    Recording recording = record({"--seconds", "2", "-o", video, "--gif", picture, show.path});
    EXPECT_EQ(recording.status, 0) << recording.err;
    EXPECT_EQ(recording.out, video + "\n" + picture + "\n");
    EXPECT_FALSE(recording.left_processes);
    EXPECT_TRUE(recording.left_files.empty());
    EXPECT_EQ(kt::list_dir(output.path), (std::vector<std::string>{"short.gif", "short.webm"}));
    EXPECT_FALSE(kt::file_exists(show.file("kestrum.mp4")));

    const std::string pictures = probe(video, "v", "codec_name,profile,pix_fmt,nb_read_frames");
    EXPECT_NEAR(probe_number(pictures, "nb_read_frames") / 15, 2.0, 0.2);
    EXPECT_LT(recording.seconds, 15) << "the show lasts 20 s";
    // What browsers play: profile 1 (4:4:4 or RGB) plays almost nowhere.
    EXPECT_NE(pictures.find("codec_name=vp9"), std::string::npos) << pictures;
    EXPECT_NE(pictures.find("profile=Profile 0"), std::string::npos) << pictures;
    EXPECT_NE(pictures.find("pix_fmt=yuv420p"), std::string::npos) << pictures;
#if KESTRUM_SOFTWARE_SYNTH
    const std::string sound = probe(video, "a", "codec_name");
    EXPECT_NE(sound.find("codec_name=opus"), std::string::npos) << sound;
#endif

    const std::string small = probe(picture, "v", "codec_name,width,height");
    EXPECT_NE(small.find("codec_name=gif"), std::string::npos) << small;
    EXPECT_EQ(probe_number(small, "width"), 640);
}

TEST(Recorder, TakesPathsWithSpacesQuotesAndLeadingDashes)
{
    kt::TempDir here;
    const std::string show = "-show 'one' \"two\" $HOME", video = "-the video's \"name\" *.mp4";
    ASSERT_EQ(mkdir(here.file(show).c_str(), 0755), 0);
    make_show(here.file(show), {{8, 6, "ODD PATHS"}});

    // A show folder that starts with a dash comes after "--"; an output
    // file's name is the value of its option whatever it starts with.
    Recording recording = record({"-o", video, "--", show}, here.path);
    EXPECT_EQ(recording.status, 0) << recording.err;
    EXPECT_EQ(recording.out, here.file(video) + "\n");
    EXPECT_NE(probe(here.file(video), "v", "codec_name").find("codec_name=h264"),
              std::string::npos);
    EXPECT_EQ(kt::list_dir(here.path), (std::vector<std::string>{show, video}));
    EXPECT_TRUE(recording.left_files.empty());

    // Without "--" it is an unknown option.
    recording = record({show}, here.path);
    EXPECT_EQ(recording.status, 2);
    EXPECT_NE(recording.err.find("unknown option " + show), std::string::npos) << recording.err;
}

TEST(Recorder, AnswersHelpOnStandardOutputAndMistakesOnStandardError)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool usage_on_standard_output;
    };
    const Case cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{}, 2, false},
        {{"--bogus", "show"}, 2, false},
        {{"-o"}, 2, false},
        {{"one", "two"}, 2, false},
        {{"--", "one", "two"}, 2, false},
        {{"--view", "round", "show"}, 2, false},
        {{"--scale", "0", "show"}, 2, false},
        {{"--scale", "1.5", "show"}, 2, false},
        {{"--scale", "9", "show"}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Recording recording = record(c.arguments);
        EXPECT_EQ(recording.status, c.status);
        const std::string &usage_stream =
            c.usage_on_standard_output ? recording.out : recording.err;
        const std::string &other_stream =
            c.usage_on_standard_output ? recording.err : recording.out;
        EXPECT_NE(usage_stream.find("usage: kestrum-record "), std::string::npos) << usage_stream;
        EXPECT_EQ(other_stream, "");
        EXPECT_TRUE(recording.left_files.empty());
    }

    // Like every other tool.
    const Recording recording = record({"--version"});
    EXPECT_EQ(recording.status, 0);
    EXPECT_TRUE(
        std::regex_match(recording.out, std::regex("kestrum-record [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << recording.out;
    EXPECT_EQ(recording.err, "");
}

TEST(Recorder, PrintsThePlayersFailureOnceAndWritesNothing)
{
    kt::TempDir show;
    kt::write_file(show.file("kestrum.dat"), "not an archive\n");
    kt::write_file(show.file("kestrum.mp4"), "an earlier video");

    const Recording recording = record({show.path});
    EXPECT_EQ(recording.status, 1);
    EXPECT_EQ(recording.out, "");
    EXPECT_EQ(recording.err, "kestrum: Unable to open KESTRUM.DAT\n"
                             "kestrum-record: the player ended with status 1; no video written\n");
    EXPECT_EQ(kt::read_file(show.file("kestrum.mp4")), "an earlier video");
    EXPECT_EQ(kt::list_dir(show.path), (std::vector<std::string>{"kestrum.dat", "kestrum.mp4"}));
    EXPECT_FALSE(recording.left_processes);
    EXPECT_TRUE(recording.left_files.empty());
}

// Ctrl+C reaches every process of the terminal's foreground group; kill
// reaches the recorder alone. Either way an earlier video stays as it was, and
// no X server, work folder or partial file is left.
TEST(Recorder, InterruptedLeavesNothingBehind)
{
    enum Moment { RECORDING, ENCODING };
    struct Case {
        const char *what;
        Moment moment;
        int signal;
        bool whole_group;
        int status;
    };
    const Case cases[] = {
        {"Ctrl+C while recording", RECORDING, SIGINT, true, 130},
        {"Ctrl+C while encoding", ENCODING, SIGINT, true, 130},
        {"SIGTERM to the recorder while recording", RECORDING, SIGTERM, false, 143},
        {"SIGTERM to the recorder while encoding", ENCODING, SIGTERM, false, 143},
        {"SIGHUP to the recorder while encoding", ENCODING, SIGHUP, false, 129},
    };
    kt::TempDir show;
    // Long enough that encoding it takes a while.
    std::vector<ShowFrame> frames;
    for (int f = 0; f < 6; f++)
        frames.push_back({15, f * 2, "FRAME " + std::to_string(f) + " OF A SHOW CUT SHORT"});
    make_show(show.path, frames);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kt::TempDir output;
        const std::string video = output.file("show.webm");
        kt::write_file(video, "an earlier video");
        Recorder recorder({"-o", video, show.path});

        // The moment: the player is running, or the video is being written.
        bool reached = false;
        for (int i = 0; i < 12000 && !reached; i++) {
            const std::string work = recorder.work_folder();
            if (c.moment == RECORDING)
                reached = !work.empty() && kt::file_exists(work + "/player.log");
            else
                reached = recorder.writing_into(output.path);
            if (!reached)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(reached);
        if (c.moment == RECORDING)
            std::this_thread::sleep_for(std::chrono::seconds(1)); // well into the show
        kill(c.whole_group ? -recorder.pid : recorder.pid, c.signal);

        const Recording recording = recorder.finish();
        EXPECT_EQ(recording.status, c.status) << recording.err;
        EXPECT_EQ(recording.out, "");
        EXPECT_EQ(kt::read_file(video), "an earlier video");
        EXPECT_EQ(kt::list_dir(output.path), std::vector<std::string>{"show.webm"});
        EXPECT_FALSE(recording.left_processes);
        EXPECT_TRUE(recording.left_files.empty());
    }
}

// The box view: the rows and their margin, as the web page's box view shows
// them (the same geometry, from the screen layout), enlarged with each pixel
// a square. The video is written through a link into the file it names.
TEST(Recorder, BoxViewKeepsTheRowsAndTheirMarginScaledSharply)
{
    const std::vector<ShowFrame> frames = {
        {15, 0, "THE FIRST ROW, AT THE TOP OF THE BOX"},
        // 79 columns: the row runs out of the box to the screen's edge.
        {15, 12, "THE LAST ROW " + std::string(66, '#')},
    };
    kt::TempDir show, output, work;
    make_show(show.path, frames);
    ASSERT_EQ(symlink("real.mp4", output.file("link.mp4").c_str()), 0);
    kt::write_file(output.file("real.mp4"), "an earlier video");

    const std::string picture = output.file("rows.gif");
    const Recording recording = record({"--view", "box", "--scale", "2", "-o",
                                        output.file("link.mp4"), "--gif", picture, show.path});
    ASSERT_EQ(recording.status, 0) << recording.err;
    EXPECT_EQ(recording.out, output.file("link.mp4") + "\n" + picture + "\n");
    EXPECT_FALSE(recording.left_processes);
    EXPECT_TRUE(recording.left_files.empty());
    char target[64] = {};
    EXPECT_GT(readlink(output.file("link.mp4").c_str(), target, sizeof target - 1), 0)
        << "the link stays";
    EXPECT_STREQ(target, "real.mp4");
    EXPECT_EQ(kt::list_dir(output.path),
              (std::vector<std::string>{"link.mp4", "real.mp4", "rows.gif"}));

    const View box = {box_view_left(), box_view_top(), box_view_width(), box_view_height(), 2};
    for (const std::string &file : {output.file("real.mp4"), picture}) {
        SCOPED_TRACE(file);
        const std::string pictures = probe(file, "v", "width,height");
        EXPECT_EQ(probe_number(pictures, "width"), box.width * 2) << pictures;
        EXPECT_EQ(probe_number(pictures, "height"), box.height * 2) << pictures;
    }
    double start = 0;
    for (const ShowFrame &frame : frames) {
        const std::vector<bool> expected = drawn_frame(frame, box);
        const std::vector<bool> seen =
            lit_pixels_at(output.file("real.mp4"), start + frame.hold / 30.0, work);
        EXPECT_LT(differing_pixels(seen, expected), lit_count(expected) / 20)
            << "\"" << frame.text << "\" in the middle of its hold";
        start += frame.hold / 15.0;
    }
}

// Outputs that must not be written are refused before anything is recorded,
// with one line, and nothing in their folder changes.
TEST(Recorder, RefusesOutputsItMustNotWrite)
{
    struct Case {
        const char *what;
        std::vector<std::string> arguments; // "@" stands for the output folder, "%" the show's
        const char *message;
    };
    const Case cases[] = {
        {"the video and the picture the same file",
         {"-o", "@/v.mp4", "--gif", "@/v.mp4"},
         "cannot write @/v.mp4: it is also the video"},
        {"the same file by another path",
         {"-o", "@/v.mp4", "--gif", "@/./sub/../v.mp4"},
         "it is also the video"},
        {"the picture a link to the video",
         {"-o", "@/v.mp4", "--gif", "@/link.gif"},
         "it is also the video"},
        {"the picture a hard link to the video",
         {"-o", "@/old.mp4", "--gif", "@/hard.gif"},
         "it is also the video"},
        {"the show's archive", {"-o", "%/kestrum.dat"}, "it is the show's archive"},
        {"a FIFO", {"-o", "@/fifo"}, "cannot write @/fifo: it is a FIFO"},
        {"a folder", {"-o", "@/sub"}, "cannot write @/sub: it is a folder"},
        {"a device node", {"-o", "@/null"}, "cannot write @/null: it is a character device"},
    };
    kt::TempDir show;
    make_show(show.path, {{8, 6, "NOT RECORDED"}});
    const std::string archive = kt::read_file(show.file("kestrum.dat"));
    const auto fill = [&](std::string text, const std::string &folder) {
        for (size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, folder);
        for (size_t at; (at = text.find('%')) != std::string::npos;)
            text.replace(at, 1, show.path);
        return text;
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kt::TempDir output;
        ASSERT_EQ(mkdir(output.file("sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink("v.mp4", output.file("link.gif").c_str()), 0);
        kt::write_file(output.file("old.mp4"), "an earlier video");
        ASSERT_EQ(link(output.file("old.mp4").c_str(), output.file("hard.gif").c_str()), 0);
        ASSERT_EQ(mkfifo(output.file("fifo").c_str(), 0644), 0);
        // The null device's numbers, in this folder: as root, replacing it
        // would make a regular file of it.
        const bool device = mknod(output.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        if (std::string(c.what) == "a device node" && !device) {
            std::cout << "not root: no device node made\n";
            continue;
        }
        const std::vector<std::string> before = kt::list_dir(output.path);

        std::vector<std::string> arguments;
        for (const std::string &argument : c.arguments)
            arguments.push_back(fill(argument, output.path));
        arguments.push_back(show.path);
        const Recording recording = record(arguments);
        EXPECT_EQ(recording.status, 1);
        EXPECT_EQ(recording.out, "");
        EXPECT_EQ(recording.err.rfind("kestrum-record: ", 0), 0u) << recording.err;
        EXPECT_NE(recording.err.find(fill(c.message, output.path)), std::string::npos)
            << recording.err;
        EXPECT_EQ(std::count(recording.err.begin(), recording.err.end(), '\n'), 1) << recording.err;
        EXPECT_EQ(kt::list_dir(output.path), before);
        EXPECT_EQ(kt::read_file(output.file("old.mp4")), "an earlier video");
        struct stat node;
        EXPECT_TRUE(lstat(output.file("fifo").c_str(), &node) == 0 && S_ISFIFO(node.st_mode));
        if (device) {
            EXPECT_TRUE(lstat(output.file("null").c_str(), &node) == 0 && S_ISCHR(node.st_mode));
        }
        EXPECT_EQ(kt::read_file(show.file("kestrum.dat")), archive);
        EXPECT_FALSE(recording.left_processes);
        EXPECT_TRUE(recording.left_files.empty());
    }
}

// A full work folder (TMPDIR) is named as such, as soon as the screen's
// recording cannot go on, and nothing is left in it. The work folder is a
// small tmpfs of its own (root only).
TEST(Recorder, SaysWhenItsWorkFolderIsFull)
{
    kt::TempDir show, place, output;
    // A minute of one-second frames: far longer than the room lasts.
    std::vector<ShowFrame> frames;
    for (int f = 0; f < 60; f++)
        frames.push_back({15, f % 13, "FRAME " + std::to_string(f) + " " + std::string(f, '#')});
    make_show(show.path, frames);
    if (kt::run_command({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", place.path}) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs (not root)";

    const Recording recording = record({"-o", output.file("v.mp4"), show.path}, "", place.path);
    EXPECT_EQ(recording.status, 1);
    EXPECT_NE(recording.err.find("the work folder"), std::string::npos) << recording.err;
    EXPECT_NE(recording.err.find("is full"), std::string::npos) << recording.err;
    EXPECT_EQ(recording.err.find("showed nothing"), std::string::npos) << recording.err;
    EXPECT_LT(recording.seconds, 50) << "stopped when the room ran out, not after the show";
    EXPECT_EQ(recording.out, "");
    EXPECT_TRUE(kt::list_dir(output.path).empty());
    EXPECT_FALSE(recording.left_processes);
    EXPECT_TRUE(recording.left_files.empty()) << recording.left_files[0];
    kt::run_command({"umount", place.path});
}

// The System V shared-memory segments that processes made.
std::vector<std::string> segments_made_by(const std::vector<pid_t> &processes)
{
    std::vector<std::string> segments;
    std::istringstream table(kt::read_file("/proc/sysvipc/shm"));
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string key, id, perms, size;
        pid_t creator = 0;
        fields >> key >> id >> perms >> size >> creator;
        if (std::find(processes.begin(), processes.end(), creator) != processes.end())
            segments.push_back(id);
    }
    return segments;
}

// SIGKILL cannot be caught: what the recorder started must end by itself
// (the X server, the screen's recording, the player, the encoder), with their
// shared memory, and the next recording removes the work folder that is left
// and the partial file being written. The work folder of a run still going is
// left alone.
TEST(Recorder, KilledOutrightLeavesNoProcessAndItsFilesGoNextTime)
{
    enum Moment { RECORDING, ENCODING };
    kt::TempDir show;
    std::vector<ShowFrame> frames;
    for (int f = 0; f < 6; f++)
        frames.push_back({15, f * 2, "FRAME " + std::to_string(f) + " OF A SHOW CUT SHORT"});
    make_show(show.path, frames);
    // A folder of a run that is still going: this test's own process.
    std::string stat = kt::read_file("/proc/self/stat");
    std::istringstream after_name(stat.substr(stat.rfind(')') + 2));
    std::string start_time;
    for (int i = 0; i < 20; i++)
        after_name >> start_time;

    for (Moment moment : {RECORDING, ENCODING}) {
        SCOPED_TRACE(moment == RECORDING ? "while recording" : "while encoding");
        kt::TempDir output, space;
        const std::string live = space.path + "/kestrum-record.live00";
        ASSERT_EQ(mkdir(live.c_str(), 0700), 0);
        kt::write_file(live + "/owner", std::to_string(getpid()) + " " + start_time + "\n");

        Recorder recorder({"-o", output.file("v.webm"), show.path}, "", space.path);
        bool reached = false;
        for (int i = 0; i < 12000 && !reached; i++) {
            if (moment == ENCODING)
                reached = recorder.writing_into(output.path);
            else
                for (const std::string &name : kt::list_dir(space.path))
                    reached = reached || kt::file_exists(space.path + "/" + name + "/player.log");
            if (!reached)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(reached);
        if (moment == RECORDING)
            std::this_thread::sleep_for(std::chrono::seconds(1)); // well into the show
        const std::vector<pid_t> started = recorder.processes();
        EXPECT_GE(started.size(), moment == RECORDING ? 4u : 2u)
            << "the recorder, Xvfb, ffmpeg and the player; or the recorder and the encoder";
        kill(recorder.pid, SIGKILL);

        const Recording killed = recorder.finish();
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        EXPECT_FALSE(killed.left_processes);
        EXPECT_EQ(segments_made_by(started), std::vector<std::string>{});
        EXPECT_EQ(killed.left_files.size(), 2u) << "the killed run's work folder, and the live one";

        // The next recording, even one that fails at once, clears it away.
        kt::TempDir other;
        kt::write_file(other.file("kestrum.dat"), "not an archive\n");
        const Recording next = record({other.path}, "", space.path);
        EXPECT_EQ(next.status, 1);
        EXPECT_EQ(next.left_files, std::vector<std::string>{"kestrum-record.live00"});
        EXPECT_EQ(kt::list_dir(output.path), std::vector<std::string>{});
    }
}
