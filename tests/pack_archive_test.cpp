// kestrum-pack's archives: what the player reads from them is the source
// text, dat gives back the source bytes, and nothing is written, not even in
// part, when the tune is refused or the archive cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "build_settings.h"
#include "test_support.h"

namespace
{

struct PackRun {
    int status;
    std::string out, err;
};

PackRun run_pack(const std::vector<std::string> &arguments, const std::string &cwd,
                 const std::vector<std::string> &environment = {})
{
    // Through env when the environment changes: PATH for one.
    std::vector<std::string> argv;
    if (!environment.empty()) {
        argv.push_back("env");
        argv.insert(argv.end(), environment.begin(), environment.end());
    }
    argv.push_back(KESTRUM_PACK);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PackRun run;
    run.status = kt::run_command(argv, &run.out, cwd, &run.err);
    return run;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> rows(const std::vector<std::string> &given)
{
    std::vector<std::string> all = given;
    all.resize(13);
    return all;
}

// The frames of a text whose lines all fit the player's buffers: every 14
// lines a frame.
std::vector<kt::Frame> frames_of_sound_text(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::vector<kt::Frame> frames;
    for (size_t first = 0; first + 14 <= lines.size(); first += 14)
        frames.push_back(
            {std::atoi(lines[first].c_str()),
             std::vector<std::string>(lines.begin() + first + 1, lines.begin() + first + 14),
             first + 14 == lines.size()});
    return frames;
}

// What dat gives back for an object of the archive.
std::string extracted(const std::string &archive, const std::string &object)
{
    kt::TempDir out;
    std::string output;
    const int status = kt::run_command(
        {"dat", "-x", "-o", out.path + "/", "-007", kt::archive_password, archive, object},
        &output);
    EXPECT_EQ(status, 0) << "dat -x " << object;
    return kt::read_file(out.file(object));
}

std::string sound_frame(int hold)
{
    std::string text = std::to_string(hold) + "\n";
    for (int r = 1; r <= 13; r++)
        text += "row " + std::to_string(r) + "\n";
    return text;
}

} // namespace

TEST(PackArchive, ThePlayerReadsTheSourceFramesAndDatGivesBackTheSourceBytes)
{
    kt::bring_up_library_without_display();
    const std::string demo_frames = kt::read_file(KESTRUM_DEMO_DIR "/frames.txt");
    const std::string demo_tune = kt::read_file(KESTRUM_DEMO_DIR "/tune.mid");

    // A count line of 3 characters shifts the lines after it; a Latin-1
    // letter is read as its two UTF-8 bytes, a tab as it is; the extra line
    // end at the end makes the second frame.
    std::string shifted = "100\n";
    for (int r = 1; r <= 13; r++)
        shifted += (r == 5 ? std::string("caf\xe9\tx") : "r" + std::to_string(r)) + "\n";
    shifted += "\n";
    const std::vector<kt::Frame> shifted_frames = {
        {10,
         {"0", "r1", "r2", "r3", "r4", "caf\xc3\xa9\tx", "r6", "r7", "r8", "r9", "r10", "r11",
          "r12"},
         false},
        {0, rows({"3", ""}), true},
    };
    std::string crlf;
    for (char c : sound_frame(5) + sound_frame(15))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const struct {
        const char *what;
        std::string frames;
        std::string tune; // none when empty
        std::vector<kt::Frame> expected;
    } shows[] = {
        {"the demo", demo_frames, demo_tune, frames_of_sound_text(demo_frames)},
        {"a silent show", sound_frame(3) + sound_frame(0) + sound_frame(-2), "",
         frames_of_sound_text(sound_frame(3) + sound_frame(0) + sound_frame(-2))},
        {"CR LF line ends", crlf, demo_tune,
         frames_of_sound_text(sound_frame(5) + sound_frame(15))},
        {"a shift, Latin-1, a tab and an extra line end", shifted, "", shifted_frames},
    };
    for (const auto &show : shows) {
        SCOPED_TRACE(show.what);
        kt::TempDir dir;
        kt::write_file(dir.file("frames.txt"), show.frames);
        std::vector<std::string> arguments = {"frames.txt"};
        if (!show.tune.empty()) {
            kt::write_file(dir.file("tune.mid"), show.tune);
            arguments.push_back("tune.mid");
        }
        // Without -o the archive is kestrum.dat.
        const PackRun run = run_pack(arguments, dir.path);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string archive = dir.file("kestrum.dat");
        EXPECT_TRUE(contains(run.out, "archive: kestrum.dat written\n")) << run.out;
        EXPECT_EQ(contains(run.out, "no tune: the show will be silent\n"), show.tune.empty());

        const std::vector<kt::Frame> read = kt::read_show(archive);
        ASSERT_EQ(read.size(), show.expected.size());
        for (size_t i = 0; i < read.size(); i++) {
            EXPECT_EQ(read[i].hold, show.expected[i].hold) << "frame " << i + 1;
            EXPECT_EQ(read[i].rows, show.expected[i].rows) << "frame " << i + 1;
        }
        // The summary counts the frames the player shows.
        EXPECT_TRUE(contains(run.out, "frames: " + std::to_string(read.size()) + "\n")) << run.out;

        EXPECT_TRUE(extracted(archive, "TAVIK") == show.frames);
        if (!show.tune.empty()) {
            EXPECT_TRUE(extracted(archive, "BGMUSIC") == show.tune);
        }
        std::vector<std::string> expected_files = {"frames.txt", "kestrum.dat"};
        if (!show.tune.empty())
            expected_files.push_back("tune.mid");
        EXPECT_EQ(kt::list_dir(dir.path), expected_files);
    }
}

TEST(PackArchive, NothingIsWrittenWhenItCannotBeWrittenWhole)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), sound_frame(5));
    kt::write_file(dir.file("hostile.mid"),
                   kt::hostile_tune("tempo meta whose length runs past its track"));
    kt::write_file(dir.file("empty.txt"), "");
    mkdir(dir.file("taken").c_str(), 0700);
    kt::write_file(dir.file("taken/old"), "kept");
    kt::TempDir empty_path;

    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string error; // a part of standard error
    } failures[] = {
        {"a hostile tune",
         {"frames.txt", "hostile.mid", "-o", "show.dat"},
         {},
         "hostile.mid: error: the player refuses this tune: "},
        {"the output is a folder",
         {"frames.txt", "-o", "taken"},
         {},
         "kestrum-pack: cannot write taken: "},
        {"the output's folder is missing",
         {"frames.txt", "-o", "missing/show.dat"},
         {},
         "kestrum-pack: cannot write missing/show.dat: cannot make a folder in missing: No such "
         "file or directory\n"},
        {"an empty frame text",
         {"empty.txt", "-o", "show.dat"},
         {},
         "empty.txt: error: an empty frame text cannot be stored"},
        {"dat is not on PATH",
         {"frames.txt", "-o", "show.dat"},
         {"PATH=" + empty_path.path},
         "kestrum-pack: cannot run dat, the library's datafile tool (Debian package "
         "liballegro4-dev): No such file or directory\n"},
        {"an input that cannot be read",
         {"absent.txt", "-o", "show.dat"},
         {},
         "kestrum-pack: cannot read absent.txt: No such file or directory\n"},
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.what);
        const PackRun run = run_pack(failure.arguments, dir.path, failure.environment);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, failure.error)) << run.err;
        EXPECT_EQ(kt::list_dir(dir.path),
                  (std::vector<std::string>{"empty.txt", "frames.txt", "hostile.mid", "taken"}));
        EXPECT_EQ(kt::list_dir(dir.file("taken")), std::vector<std::string>{"old"});
    }
}

TEST(PackArchive, CommandLine)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), sound_frame(5));
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output; // a part of standard output and error
    } cases[] = {
        {{"--version"}, 0, std::string("kestrum-pack ") + KESTRUM_VERSION + "\n"},
        {{"--help"}, 0, "Exit status: 0"},
        {{}, 2, "no frame text given"},
        {{"--bogus", "frames.txt"}, 2, "unknown option '--bogus'"},
        {{"frames.txt", "-o"}, 2, "-o needs a value"},
        {{"--preview", "0", "frames.txt"}, 2, "--preview needs a frame number from 1"},
        {{"--preview", "1", "frames.txt", "tune.mid"}, 2, "--preview takes"},
        {{"frames.txt", "a.mid", "b.mid"}, 2, "too many files"},
        {{"--check", "frames.txt", "-o", "x.dat"}, 2, "-o makes no sense"},
    };
    for (const auto &c : cases) {
        const PackRun run = run_pack(c.arguments, dir.path);
        SCOPED_TRACE(c.output);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(contains(run.out + run.err, c.output)) << run.out << run.err;
        if (c.status == 2) {
            EXPECT_TRUE(contains(run.err, "usage: kestrum-pack")) << run.err;
        }
    }
    EXPECT_EQ(kt::list_dir(dir.path), std::vector<std::string>{"frames.txt"});
}
