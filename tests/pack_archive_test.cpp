// kestrum-pack's archives: what the player reads from them is the source
// text, dat gives back the source bytes, and nothing is written, not even in
// part, when the tune is refused or the archive cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "build_settings.h"
#include "frame_stream.h"
#include "music.h"
#include "show_archive.h"
#include "test_support.h"
#include "tune_check.h"

namespace
{

// What one kestrum-pack run ended with: its exit status and all it wrote to standard output and
// standard error.
struct PackRun {
    int status;
    std::string out, err;
};

// Runs kestrum-pack in cwd through kt::run_command and returns how it ended; given {"PATH=/x"},
// the command is env PATH=/x, then the program and its arguments.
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

// The 13 rows of a frame, taken from the first few given: ({"3", ""}) gives "3", an empty row and
// 11 more empty rows.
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
    // Splits at line ends. A last line with no line end is kept, and a final line end adds no
    // empty line, so "a\nb" and "a\nb\n" both give a and b.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::vector<kt::Frame> frames;
    // Each whole group of 14 lines is a frame, and its hold is the leading number of its first
    // line. Lines left over at the end make no frame, and the flag is set only on a group that
    // ends the text exactly.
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
    // dat writes the object into a fresh folder under the archive's password, in a file named
    // after the object. A failing dat is recorded, but the file is still read.
    kt::TempDir out;
    std::string output;
    const int status = kt::run_command(
        {"dat", "-x", "-o", out.path + "/", "-007", kt::archive_password, archive, object},
        &output);
    EXPECT_EQ(status, 0) << "dat -x " << object;
    return kt::read_file(out.file(object));
}

// A frame with every row written: "row 1" to "row 13".
std::string sound_frame(int hold)
{
    std::vector<std::string> rows;
    for (int r = 1; r <= ROWS_PER_FRAME; r++)
        rows.push_back("row " + std::to_string(r));
    return kt::frame_text(hold, rows);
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
    // The count line "100" is read as 10, and its "0" becomes row 1, so r13 is left over. The next
    // frame reads "r1" as its count (0), "3" as its first row and the extra line end as its second
    // row.
    const std::vector<kt::Frame> shifted_frames = {
        {10,
         {"0", "r1", "r2", "r3", "r4", "caf\xc3\xa9\tx", "r6", "r7", "r8", "r9", "r10", "r11",
          "r12"},
         false},
        {0, rows({"3", ""}), true},
    };
    // Each line end of two sound frames becomes CR LF. The expected frames are those of the LF
    // text, so the player must read both alike.
    std::string crlf;
    for (char c : sound_frame(5) + sound_frame(15))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    // Each show has its frame text, its tune and the frames the player must read from the archive
    // made of them.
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
    // Each show is packed in a fresh folder. It is then read as the player reads it, extracted
    // with dat, unpacked and listed, and the folder is checked for leftovers.
    for (const auto &show : shows) {
        SCOPED_TRACE(show.what);
        kt::TempDir dir;
        kt::write_file(dir.file("frames.txt"), show.frames);
        std::vector<std::string> arguments = {"frames.txt"};
        // The tune goes in as a second file argument only when the show has one.
        if (!show.tune.empty()) {
            kt::write_file(dir.file("tune.mid"), show.tune);
            arguments.push_back("tune.mid");
        }
        // Without -o the archive is kestrum.dat.
        const PackRun run = run_pack(arguments, dir.path);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string archive = dir.file(SHOW_ARCHIVE_FILE);
        EXPECT_TRUE(contains(run.out, "archive: " SHOW_ARCHIVE_FILE " written\n")) << run.out;
        // The silence notice appears exactly when no tune was given.
        EXPECT_EQ(contains(run.out, "no tune: the show will be silent\n"), show.tune.empty());

        // read_show gives the frames as the player reads them from the archive; their number,
        // holds and rows must all match.
        const std::vector<kt::Frame> read = kt::read_show(archive);
        ASSERT_EQ(read.size(), show.expected.size());
        for (size_t i = 0; i < read.size(); i++) {
            EXPECT_EQ(read[i].hold, show.expected[i].hold) << "frame " << i + 1;
            EXPECT_EQ(read[i].rows, show.expected[i].rows) << "frame " << i + 1;
        }
        // The summary counts the frames the player shows.
        EXPECT_TRUE(contains(run.out, "frames: " + std::to_string(read.size()) + "\n")) << run.out;

        // The archive keeps the source bytes, not what the player makes of them: the Latin-1 byte
        // and the CR LF line ends come back unchanged.
        EXPECT_TRUE(extracted(archive, FRAME_STREAM_OBJECT) == show.frames);
        if (!show.tune.empty()) {
            EXPECT_TRUE(extracted(archive, TUNE_OBJECT) == show.tune);
        }
        // --unpack gives back the bytes that went in; --list tells what it holds.
        const PackRun unpacked = run_pack({"--unpack", SHOW_ARCHIVE_FILE, "out"}, dir.path);
        // --unpack into out must give back each file byte for byte, and it writes tune.mid only
        // when the archive has a tune.
        EXPECT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_TRUE(kt::read_file(dir.file("out/frames.txt")) == show.frames);
        EXPECT_EQ(kt::file_exists(dir.file("out/tune.mid")), !show.tune.empty());
        if (!show.tune.empty()) {
            EXPECT_TRUE(kt::read_file(dir.file("out/tune.mid")) == show.tune);
        }
        const PackRun listed = run_pack({"--list", SHOW_ARCHIVE_FILE}, dir.path);
        EXPECT_EQ(listed.status, 0) << listed.err;
        // The size listed is that of the source text as stored.
        EXPECT_TRUE(contains(listed.out, FRAME_STREAM_OBJECT ": " +
                                             std::to_string(show.frames.size()) +
                                             " bytes, the frame text\n"))
            << listed.out;
        EXPECT_TRUE(contains(listed.out, "frames: " + std::to_string(read.size()) + "\n"));
        // With no tune the listing says none; otherwise it gives the tune's size in bytes.
        EXPECT_TRUE(contains(listed.out, show.tune.empty()
                                             ? TUNE_OBJECT ": none"
                                             : TUNE_OBJECT ": " + std::to_string(show.tune.size()) +
                                                   " bytes, the tune\n"))
            << listed.out;
        EXPECT_EQ(contains(listed.out, "\ntune: "), !show.tune.empty());
        // out is removed so that the listing below sees only what packing left.
        kt::run_command({"rm", "-r", dir.file("out")});

        std::vector<std::string> expected_files = {"frames.txt", SHOW_ARCHIVE_FILE};
        if (!show.tune.empty())
            expected_files.push_back("tune.mid");
        // Packing leaves only the inputs and the archive: no work folder and no half-written file
        // beside them.
        EXPECT_EQ(kt::list_dir(dir.path), expected_files);
    }
}

TEST(PackArchive, NothingIsWrittenWhenItCannotBeWrittenWhole)
{
    // One folder of fixtures serves every case, and each case must leave it exactly as it was
    // made.
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), sound_frame(5));
    kt::write_file(dir.file("hostile.mid"),
                   kt::hostile_tune("tempo meta whose length runs past its track"));
    kt::write_file(dir.file("empty.txt"), "");
    // taken is a folder holding one file, old, which must survive an attempt to write over the
    // folder.
    mkdir(dir.file("taken").c_str(), 0700);
    kt::write_file(dir.file("taken/old"), "kept");
    symlink("frames.txt", dir.file("link.txt").c_str());
    mkfifo(dir.file("fifo").c_str(), 0600);
    // null is a character device with the same numbers as /dev/null, made in the test's folder,
    // and null-link is a link to it.
    mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    symlink("null", dir.file("null-link").c_str());
    // A SoundFont's header, saying it holds a megabyte, and no more.
    kt::write_file(dir.file("cut.sf2"), std::string("RIFF\x00\x00\x10\x00sfbkLIST", 16));
    kt::TempDir empty_path;

    // The cases cover outputs that are also inputs, by name or through a link, outputs that are
    // not regular files, refused or unreadable inputs, bad SoundFonts and a dat that cannot be
    // found.
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string error; // a part of standard error, or all of it when it ends a line
    } failures[] = {
        {"the output is the frame text",
         {"frames.txt", "-o", "frames.txt"},
         {},
         "kestrum-pack: cannot write frames.txt: it is the input frames.txt; give another name for "
         "the output\n"},
        {"the output is a link to the frame text",
         {"frames.txt", "-o", "link.txt"},
         {},
         "kestrum-pack: cannot write link.txt: it is the input frames.txt; give another name for "
         "the output\n"},
        {"the output is the tune",
         {"frames.txt", "hostile.mid", "-o", "hostile.mid"},
         {},
         "kestrum-pack: cannot write hostile.mid: it is the input hostile.mid; give another name "
         "for the output\n"},
        {"the output is a FIFO",
         {"frames.txt", "-o", "fifo"},
         {},
         "kestrum-pack: cannot write fifo: it is a FIFO; give the name of a regular file\n"},
        {"the output is a device",
         {"frames.txt", "-o", "null"},
         {},
         "kestrum-pack: cannot write null: it is a character device; give the name of a regular "
         "file\n"},
        {"the output is a link to a device",
         {"frames.txt", "-o", "null-link"},
         {},
         "kestrum-pack: cannot write null-link: it is a character device; give the name of a "
         "regular file\n"},
        {"the web page is the SoundFont",
         {"--html", "hostile.mid", "frames.txt", "--soundfont", "hostile.mid"},
         {},
         "kestrum-pack: cannot write hostile.mid: it is the input hostile.mid; give another name "
         "for the output\n"},
        {"the web page is the frame text",
         {"--html", "link.txt", "frames.txt"},
         {},
         "kestrum-pack: cannot write link.txt: it is the input frames.txt; give another name for "
         "the output\n"},
        {"unpacking over the archive itself",
         {"--unpack", "frames.txt", "."},
         {},
         "kestrum-pack: cannot write ./frames.txt: it is the input frames.txt; give another name "
         "for the output\n"},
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
        {"--list of a FIFO",
         {"--list", "fifo"},
         {},
         "kestrum-pack: cannot read fifo: it is a FIFO; give a show archive, a regular file\n"},
        {"--unpack of a FIFO",
         {"--unpack", "fifo", "out"},
         {},
         "kestrum-pack: cannot read fifo: it is a FIFO; give a show archive, a regular file\n"},
        {"a FIFO as the SoundFont",
         {"--html", "page.html", "frames.txt", "--soundfont", "fifo"},
         {},
         "kestrum-pack: cannot read fifo: it is a FIFO; give a SoundFont, a regular file\n"},
        {"a folder as the SoundFont",
         {"--html", "page.html", "frames.txt", "--soundfont", "taken"},
         {},
         "kestrum-pack: cannot read taken: it is a folder; give a SoundFont, a regular file\n"},
        {"a text as the SoundFont",
         {"--html", "page.html", "frames.txt", "--soundfont", "frames.txt"},
         {},
         "kestrum-pack: cannot use the SoundFont frames.txt: it is not one (a SoundFont begins "
         "with RIFF and sfbk)\n"},
        {"a SoundFont cut short",
         {"--html", "page.html", "frames.txt", "--soundfont", "cut.sf2"},
         {},
         "kestrum-pack: cannot use the SoundFont cut.sf2: it is cut short: it should have 1048584 "
         "bytes, it has 16\n"},
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.what);
        // Within a time: a FIFO that nobody writes must not hold it up.
        std::vector<std::string> argv = {"timeout", "60", "env"};
        argv.insert(argv.end(), failure.environment.begin(), failure.environment.end());
        argv.push_back(KESTRUM_PACK);
        argv.insert(argv.end(), failure.arguments.begin(), failure.arguments.end());
        PackRun run;
        run.status = kt::run_command(argv, &run.out, dir.path, &run.err);
        // Every refusal exits with 1, never with the usage status 2.
        EXPECT_EQ(run.status, 1);
        // An expected error that ends in a line end must be all of standard error. One without a
        // line end is only looked for within it, for messages that go on past the part given.
        if (failure.error.back() == '\n') {
            EXPECT_EQ(run.err, failure.error);
        } else {
            EXPECT_TRUE(contains(run.err, failure.error)) << run.err;
        }
        // The folder holds the fixtures and nothing else: no archive, page, work folder or partial
        // file, whatever the failure.
        EXPECT_EQ(
            kt::list_dir(dir.path),
            (std::vector<std::string>{"cut.sf2", "empty.txt", "fifo", "frames.txt", "hostile.mid",
                                      "link.txt", "null", "null-link", "taken"}));
        EXPECT_EQ(kt::list_dir(dir.file("taken")), std::vector<std::string>{"old"});
        // Inputs named as outputs keep their bytes.
        EXPECT_EQ(kt::read_file(dir.file("frames.txt")), sound_frame(5));
        EXPECT_EQ(kt::read_file(dir.file("hostile.mid")),
                  kt::hostile_tune("tempo meta whose length runs past its track"));
        struct stat fifo, device;
        // lstat is used so that the FIFO and the device must still be those very kinds, not files
        // put in their place.
        EXPECT_TRUE(lstat(dir.file("fifo").c_str(), &fifo) == 0 && S_ISFIFO(fifo.st_mode));
        EXPECT_TRUE(lstat(dir.file("null").c_str(), &device) == 0 && S_ISCHR(device.st_mode));
    }
}

// An output named through symbolic links replaces the file they lead to and
// the links stay; "-" writes the output to standard output as a stream.
TEST(PackArchive, TheOutputIsTheFileItsNameLeadsTo)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), sound_frame(5));
    // reference is the archive of the same frame text written under a plain name. Every archive
    // written through a link must equal it byte for byte.
    ASSERT_EQ(run_pack({"frames.txt", "-o", "reference.dat"}, dir.path).status, 0);
    const std::string reference = kt::read_file(dir.file("reference.dat"));
    mkdir(dir.file("old").c_str(), 0700);
    mkdir(dir.file("new").c_str(), 0700);
    kt::write_file(dir.file("old/show.dat"), "an older archive");
    kt::write_file(dir.file("old/page.html"), "an older page");
    symlink("old/show.dat", dir.file("link.dat").c_str());
    // chain.dat leads to new/link, which leads to show.dat inside new, a file not there yet; the
    // run must create new/show.dat.
    symlink("new/link", dir.file("chain.dat").c_str());
    symlink("show.dat", dir.file("new/link").c_str()); // relative to new/
    // This link is absolute, unlike the relative ones above.
    symlink(dir.file("old/page.html").c_str(), dir.file("page-link.html").c_str());

    const struct {
        const char *what;
        std::vector<std::string> arguments;
        const char *link;    // stays a link
        const char *written; // the file that gets the output
    } cases[] = {
        {"a link to an archive", {"frames.txt", "-o", "link.dat"}, "link.dat", "old/show.dat"},
        {"links to a name not there yet",
         {"frames.txt", "-o", "chain.dat"},
         "chain.dat",
         "new/show.dat"},
        {"a link to a page",
         {"--html", "page-link.html", "frames.txt"},
         "page-link.html",
         "old/page.html"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PackRun run = run_pack(c.arguments, dir.path);
        EXPECT_EQ(run.status, 0) << run.err;
        struct stat link;
        // lstat shows whether the name is still a link after the run, rather than being replaced
        // by the file written.
        EXPECT_TRUE(lstat(dir.file(c.link).c_str(), &link) == 0 && S_ISLNK(link.st_mode));
        const std::string written = kt::read_file(dir.file(c.written));
        // Pages are checked only for their start; archives are checked byte for byte.
        if (c.arguments[0] == "--html") {
            EXPECT_EQ(written.compare(0, 15, "<!DOCTYPE html>"), 0);
        } else {
            EXPECT_TRUE(written == reference);
        }
    }
    // Beside each target only the target itself is left, with no work file from writing through
    // the link.
    EXPECT_EQ(kt::list_dir(dir.file("old")), (std::vector<std::string>{"page.html", "show.dat"}));
    EXPECT_EQ(kt::list_dir(dir.file("new")), (std::vector<std::string>{"link", "show.dat"}));

    // With "-" as the output nothing at all may appear in the folder, so its listing is taken
    // first.
    const std::vector<std::string> before = kt::list_dir(dir.path);
    const struct {
        std::vector<std::string> arguments;
        std::string begins;  // standard output
        std::string summary; // on standard error instead
    } streams[] = {
        {{"frames.txt", "-o", "-"}, reference, "archive: written to standard output\n"},
        {{"--html", "-", "frames.txt"}, "<!DOCTYPE html>", "page: written to standard output\n"},
    };
    for (const auto &stream : streams) {
        SCOPED_TRACE(stream.summary);
        const PackRun run = run_pack(stream.arguments, dir.path);
        EXPECT_EQ(run.status, 0) << run.err;
        // Standard output begins with the output itself. The summary goes to standard error, so
        // the stream holds nothing else.
        EXPECT_TRUE(run.out.compare(0, stream.begins.size(), stream.begins) == 0);
        EXPECT_TRUE(contains(run.err, "frames: 1\n")) << run.err;
        EXPECT_TRUE(contains(run.err, stream.summary)) << run.err;
        EXPECT_FALSE(contains(run.out, "frames: 1\n"));
        EXPECT_EQ(kt::list_dir(dir.path), before);
    }
    // The archive streamed to standard output is the whole reference archive, not just its start.
    EXPECT_TRUE(run_pack({"frames.txt", "-o", "-"}, dir.path).out == reference);
}

TEST(PackArchive, CommandLine)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), sound_frame(5));
    // Usage mistakes end with status 2 and the usage line on standard error; --version and --help
    // end with 0.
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
        {{"-x", "frames.txt"}, 2, "unknown option '-x'"},
        {{"--check=yes", "frames.txt"}, 2, "--check takes no value"},
        {{"frames.txt", "--html"}, 2, "--html needs a value"},
        {{"--preview", "3-2", "frames.txt"}, 2, "--preview needs a frame number from 1, a range"},
        {{"--preview", "2-", "frames.txt"}, 2, "not '2-'"},
        {{"--check", "--play", "frames.txt"}, 2, "--play and --check do not go together"},
        {{"--list"}, 2, "no archive given"},
        {{"--unpack", "show.dat"}, 2, "--unpack needs an archive and a folder"},
        {{"--list", "a.dat", "b.dat"}, 2, "too many files: 'b.dat'"},
        {{"--soundfont", "x.sf2", "frames.txt"}, 2, "--soundfont is for --html"},
    };
    for (const auto &c : cases) {
        const PackRun run = run_pack(c.arguments, dir.path);
        SCOPED_TRACE(c.output);
        EXPECT_EQ(run.status, c.status);
        // The message may be on either stream, so both are searched together.
        EXPECT_TRUE(contains(run.out + run.err, c.output)) << run.out << run.err;
        if (c.status == 2) {
            EXPECT_TRUE(contains(run.err, "usage: kestrum-pack")) << run.err;
        }
    }
    // No case, good or bad, writes a file.
    EXPECT_EQ(kt::list_dir(dir.path), std::vector<std::string>{"frames.txt"});
}

// The test's own environment, which start_pack copies into each child it makes.
extern char **environ;

namespace
{

// kestrum-pack as a child that the test watches: started with resource
// limits, its output in files.
struct PackChild {
    // pid stays -1 until start_pack forks. output is the folder that receives the child's out and
    // err files.
    pid_t pid = -1;
    kt::TempDir output;
};

// A resource for setrlimit, and the value used as both its soft and its hard limit.
struct Limit {
    int resource;
    rlim_t bytes;
};

// Forks and execs kestrum-pack directly, not through run_command, so that the test has its pid to
// signal and can set limits in the child before the exec.
void start_pack(PackChild *child, const std::vector<std::string> &arguments, const std::string &cwd,
                const std::vector<Limit> &limits = {},
                const std::vector<std::string> &environment = {})
{
    std::vector<std::string> argv = {KESTRUM_PACK};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The argument and environment arrays are built before the fork; the child then makes only
    // system calls up to execve.
    std::vector<char *> args = kt::c_strings(argv);
    const std::string out = child->output.file("out"), err = child->output.file("err");
    // The environment, with the given entries ("NAME=value") in place of
    // those of the same names.
    std::vector<std::string> variables = environment;
    // Each inherited entry is kept unless a given entry has the same name. The name keeps its '=',
    // so a given "PATH=/x" replaces PATH=/usr/bin but keeps PATHX=1.
    for (char **variable = environ; *variable; variable++) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string &given) { return given.rfind(name, 0) == 0; }))
            variables.push_back(entry);
    }
    std::vector<char *> envp = kt::c_strings(variables);
    child->pid = fork();
    // If the fork fails, this returns from start_pack with a test failure and leaves pid negative.
    ASSERT_GE(child->pid, 0);
    if (child->pid == 0) {
        // Limits set here, after the fork, hold for kestrum-pack and for every process it starts,
        // dat among them, and not for the test.
        for (const Limit &limit : limits) {
            const struct rlimit value = {limit.bytes, limit.bytes};
            setrlimit(limit.resource, &value);
        }
        // A full disk, not the signal that a file size limit sends.
        signal(SIGXFSZ, SIG_IGN);
        // Ignored signals and the signal mask both survive execve, so both are reset, and
        // kestrum-pack starts with none of the test's own dispositions for these signals.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
            signal(signal_number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Standard input is /dev/null, so nothing waits on a terminal; standard output and error
        // go to the files that wait_pack reads.
        const int in = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit status 126 means the child could not set itself up, and 127 means execve failed.
        if (in < 0 || out_fd < 0 || err_fd < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // execve runs the path as given, with no PATH search, and passes the merged environment.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
}

struct PackEnd {
    int status = -1; // exit status, or -1
    int signal = 0;  // the signal that ended it, or 0
    // ru_maxrss from wait4: the peak resident memory, in kilobytes on Linux.
    long peak_kilobytes = 0;
    std::string out, err;
};

// Waits for the child, retrying if a signal interrupts the wait, and returns its exit status or
// signal, its peak memory and both output files.
PackEnd wait_pack(PackChild *child)
{
    int status = 0;
    struct rusage usage;
    while (wait4(child->pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    PackEnd end;
    // status stays -1 when a signal ended the child, and signal stays 0 when it exited.
    if (WIFEXITED(status))
        end.status = WEXITSTATUS(status);
    else
        end.signal = WTERMSIG(status);
    end.peak_kilobytes = usage.ru_maxrss;
    end.out = kt::read_file(child->output.file("out"));
    end.err = kt::read_file(child->output.file("err"));
    return end;
}

// Counts line ends, so a last line with no line end is not counted.
size_t line_count(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The `dat` that kestrum-pack runs, once it runs, or -1.
pid_t dat_child_of(pid_t parent)
{
    // The kernel's list of the task's children. atoi takes the first pid, and gives 0 when there
    // is none yet.
    const std::string children = kt::read_file("/proc/" + std::to_string(parent) + "/task/" +
                                               std::to_string(parent) + "/children");
    const pid_t child = std::atoi(children.c_str());
    if (child <= 0)
        return -1;
    const std::string name = kt::read_file("/proc/" + std::to_string(child) + "/comm");
    // comm ends in a line end. A first child not named dat counts as none, so callers keep
    // polling.
    return name == "dat\n" ? child : -1;
}

// A frame text of about `bytes` bytes that no compression shrinks: rows of
// printable characters drawn at random.
std::string incompressible_frames(size_t bytes)
{
    std::string text;
    // A fixed seed gives the same text on every run. The update is a linear congruential
    // generator, and its high bits mod 94, plus 33, give characters from '!' to '~'.
    unsigned seed = 1;
    // Whole frames are added until the size is reached, so the text can exceed it by up to one
    // frame of 13 rows of 70 characters.
    while (text.size() < bytes) {
        std::vector<std::string> rows(ROWS_PER_FRAME);
        for (std::string &row : rows) {
            for (int c = 0; c < 70; c++) {
                seed = seed * 1103515245u + 12345u;
                row += static_cast<char>(33 + (seed >> 16) % 94);
            }
        }
        text += kt::frame_text(5, rows);
    }
    return text;
}

bool has_work_folder(const std::string &folder)
{
    // Any entry whose name begins with ".kestrum-pack." counts, but only in the given folder.
    for (const std::string &name : kt::list_dir(folder))
        if (name.compare(0, 14, ".kestrum-pack.") == 0)
            return true;
    return false;
}

} // namespace

TEST(PackArchive, EndlessAndHugeInputsTakeLittleMemory)
{
    // A frame text of 12 MB with a count line of 3 characters in every frame:
    // read whole, it took hundreds of megabytes, and every frame gave a
    // warning.
    const std::string one_frame =
        kt::frame_text("100", std::vector<std::string>(ROWS_PER_FRAME, "row"));
    std::string frames;
    // The text ends on a whole frame, so frame_count below is exact.
    while (frames.size() < 12 * 1024 * 1024)
        frames += one_frame;
    kt::TempDir dir;
    kt::write_file(dir.file("huge.txt"), frames);
    kt::write_file(dir.file("frames.txt"), sound_frame(5));
    // The number of frames in the text, each with a 3-character count line.
    const long frame_count = static_cast<long>(frames.size() / one_frame.size());

    // error is the first line of standard error and error_lines its line count. For the huge text
    // that is 100 warnings shown, plus one line giving how many more were hidden.
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        int status;
        std::string error; // the first line of standard error
        size_t error_lines;
    } cases[] = {
        {"an endless frame text",
         {"--check", "/dev/zero"},
         1,
         "/dev/zero: error: this looks like binary data, not a frame text: 4096 of its first 4096 "
         "bytes are control characters; the frame text is plain text\n",
         1},
        {"an endless tune",
         {"--check", "frames.txt", "/dev/zero"},
         1,
         "/dev/zero: error: the tune is larger than 16777216 bytes, the most the player reads: it "
         "is not a tune a show can have\n",
         1},
        {"a huge frame text with a warning in every frame",
         {"--check", "huge.txt"},
         0,
         "huge.txt:1: warning: count line \"100\" is longer than 2 characters",
         101},
        {"a huge frame text made into a web page, written as it is read",
         {"--html", "huge.html", "huge.txt"},
         0,
         "huge.txt:1: warning: count line \"100\" is longer than 2 characters",
         101},
    };
    // Each case runs with memory bounded. The /dev/zero cases can finish only because kestrum-pack
    // judges a frame text by its first 4096 bytes and refuses a tune past 16777216 bytes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PackChild child;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reserves terabytes of address space, and keeps freed
        // memory aside for a while: only the peak of the memory in use is
        // measured, with little kept aside.
        const char *options = std::getenv("ASAN_OPTIONS");
        start_pack(
            &child, c.arguments, dir.path, {},
            {std::string("ASAN_OPTIONS=") + (options ? options : "") + ":quarantine_size_mb=16"});
#else
        // Without the sanitizer the address space is capped at 96 MiB too, so growing past it
        // makes an allocation fail instead of only missing the peak check below.
        start_pack(&child, c.arguments, dir.path, {{RLIMIT_AS, 96u << 20}});
#endif
        const PackEnd end = wait_pack(&child);
        EXPECT_EQ(end.signal, 0);
        EXPECT_EQ(end.status, c.status) << end.err.substr(0, 2000);
        EXPECT_EQ(end.err.substr(0, c.error.size()), c.error);
        EXPECT_EQ(line_count(end.err), c.error_lines) << end.err.substr(0, 2000);
        // Both builds also check the peak resident memory against the same 96 MiB.
        EXPECT_LT(end.peak_kilobytes, 96 * 1024);
        if (c.status == 0) {
            // Every frame's count line, and the knock-on of the shifts.
            const size_t at = end.out.find("warnings: ");
            ASSERT_NE(at, std::string::npos) << end.out;
            // The number follows "warnings: ", which is ten characters.
            const long warnings = std::atol(end.out.c_str() + at + 10);
            EXPECT_GT(warnings, frame_count);
            // The hidden count is the total less the 100 shown.
            EXPECT_TRUE(contains(end.err, "\nkestrum-pack: " + std::to_string(warnings - 100) +
                                              " more warnings not shown"))
                << end.err.substr(end.err.size() - 300);
        }
    }
}

TEST(PackArchive, EveryWayOutRemovesTheWorkFolderAndKeepsTheOldArchive)
{
    kt::TempDir dir;
    kt::write_file(dir.file("small.txt"), sound_frame(5));
    // old_archive is what show.dat holds before the cases run; every ended or failed run must
    // leave it byte for byte.
    ASSERT_EQ(run_pack({"small.txt", "-o", "show.dat"}, dir.path).status, 0);
    const std::string old_archive = kt::read_file(dir.file("show.dat"));
    // Big enough that dat takes a while; random, so that the archive is no
    // smaller than the text.
    kt::write_file(dir.file("big.txt"), incompressible_frames(4 * 1024 * 1024));
    kt::write_file(dir.file("tune.mid"), kt::read_file(KESTRUM_DEMO_DIR "/tune.mid"));
    kt::write_file(dir.file("mid.txt"), incompressible_frames(1024 * 1024));
    // The sizes of mid.txt's archives, without and with the tune, for a disk
    // that fills while dat adds the tune.
    ASSERT_EQ(run_pack({"mid.txt", "-o", "frames-only.dat"}, dir.path).status, 0);
    ASSERT_EQ(run_pack({"mid.txt", "tune.mid", "-o", "both.dat"}, dir.path).status, 0);
    // The second full-disk case limits file size to midway between these sizes: room for the
    // frames, but not for the tune as well. With sizes of 1100000 and 1110000 bytes, the limit is
    // 1105000.
    const rlim_t frames_only = kt::read_file(dir.file("frames-only.dat")).size();
    const rlim_t both = kt::read_file(dir.file("both.dat")).size();
    ASSERT_LT(frames_only, both);
    ASSERT_GT(frames_only, kt::read_file(dir.file("mid.txt")).size());
    unlink(dir.file("frames-only.dat").c_str());
    unlink(dir.file("both.dat").c_str());

    // When a signal is sent: as soon as a work folder appears in dir, or as soon as kestrum-pack
    // has a dat child.
    enum When { ONCE_THE_FOLDER_IS_THERE, ONCE_DAT_RUNS };
    const struct {
        const char *what;
        const char *frames;
        int signal;        // or 0
        When when;         // the signal is sent
        rlim_t disk;       // a file size limit, or 0
        std::string error; // a part of standard error
    } ways[] = {
        {"SIGTERM as soon as the work folder is there", "big.txt", SIGTERM,
         ONCE_THE_FOLDER_IS_THERE, 0, ""},
        {"SIGINT while dat runs", "big.txt", SIGINT, ONCE_DAT_RUNS, 0, ""},
        {"SIGTERM while dat runs", "big.txt", SIGTERM, ONCE_DAT_RUNS, 0, ""},
        {"SIGHUP while dat runs", "big.txt", SIGHUP, ONCE_DAT_RUNS, 0, ""},
        {"a full disk while copying the frame text", "mid.txt", 0, ONCE_DAT_RUNS, 4096,
         "kestrum-pack: cannot copy mid.txt: File too large\n"},
        {"a full disk while dat adds the tune", "mid.txt", 0, ONCE_DAT_RUNS,
         (frames_only + both) / 2,
         "kestrum-pack: cannot write show.dat: dat wrote a damaged archive (is the disk full?)\n"},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        PackChild child;
        std::vector<Limit> limits;
        // The file size limit stands for a full disk. SIGXFSZ is ignored in the child, so a write
        // past the limit fails with File too large.
        if (way.disk)
            limits.push_back({RLIMIT_FSIZE, way.disk});
        // Every way runs the same command, so show.dat would be replaced if the run finished.
        start_pack(&child, {way.frames, "tune.mid", "-o", "show.dat"}, dir.path, limits);
        pid_t dat = -1;
        // True until the child is a zombie. The state after ") " in /proc/PID/stat is Z once the
        // child has ended but not yet been waited for, so the polls below stop if it ends early.
        const auto running = [&] {
            return kt::read_file("/proc/" + std::to_string(child.pid) + "/stat").find(") Z ") ==
                   std::string::npos;
        };
        if (way.signal && way.when == ONCE_THE_FOLDER_IS_THERE) {
            while (!has_work_folder(dir.path) && running())
                usleep(1000);
            // Sent as soon as polling every millisecond finds the work folder, or finds that the
            // child has ended.
            kill(child.pid, way.signal);
        } else if (way.signal) {
            // Waits for dat, as long as kestrum-pack runs.
            while ((dat = dat_child_of(child.pid)) < 0 && running())
                usleep(1000);
            // Fails the case if kestrum-pack ended before dat ever started.
            ASSERT_GT(dat, 0) << "dat never ran";
            kill(child.pid, way.signal);
        }
        const PackEnd end = wait_pack(&child);
        if (way.signal) {
            // kestrum-pack must end by the signal itself, and must not leave dat running behind
            // it.
            EXPECT_EQ(end.signal, way.signal) << end.err;
            if (dat > 0) {
                EXPECT_NE(kill(dat, 0), 0) << "dat still runs";
            }
        } else {
            // A full disk is an error with status 1, and the message names what could not be
            // written.
            EXPECT_EQ(end.status, 1);
            EXPECT_TRUE(contains(end.err, way.error)) << end.err;
        }
        // Whatever the way out, the work folder is gone and the archive that was there is
        // untouched.
        EXPECT_FALSE(has_work_folder(dir.path));
        EXPECT_TRUE(kt::read_file(dir.file("show.dat")) == old_archive);
    }
}

// A page is made in the work folder beside it too: a signal while the tune is
// rendered leaves neither the folder nor part of a page, and an older page
// stays as it was.
TEST(PackArchive, ASignalWhileAPageIsMadeLeavesNothingBehind)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), sound_frame(5));
    kt::write_file(dir.file("tune.mid"), kt::read_file(KESTRUM_DEMO_DIR "/tune.mid"));
    kt::write_file(dir.file("show.html"), "an older page");
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        PackChild child;
        // Each run is signalled as soon as its work folder appears, or as soon as the child is
        // found to have ended.
        start_pack(&child, {"--html", "show.html", "frames.txt", "tune.mid"}, dir.path, {});
        while (!has_work_folder(dir.path) &&
               kt::read_file("/proc/" + std::to_string(child.pid) + "/stat").find(") Z ") ==
                   std::string::npos)
            usleep(1000);
        kill(child.pid, signal_number);
        const PackEnd end = wait_pack(&child);
        EXPECT_EQ(end.signal, signal_number) << end.err;
        EXPECT_FALSE(has_work_folder(dir.path));
        EXPECT_EQ(kt::read_file(dir.file("show.html")), "an older page");
        // Only the three files from before remain: no work folder, and no page under another name.
        EXPECT_EQ(kt::list_dir(dir.path),
                  (std::vector<std::string>{"frames.txt", "show.html", "tune.mid"}));
    }
}

namespace
{

// A playable tune of exactly `size` bytes: one note, and a text event that
// fills the rest.
std::string tune_of_size(size_t size)
{
    const std::string header = kt::from_hex("4d546864000000060000000100604d54726b");
    const std::string note_and_end = kt::from_hex("00903c4060803c0000ff2f00");
    // The overhead is every byte except the text, so the text length is what makes the total
    // exactly size.
    const size_t overhead = header.size() + 4 /* track length */ + 3 /* delta, FF 01 */ +
                            4 /* the text's length */ + note_and_end.size();
    const size_t text = size - overhead;
    std::string track = std::string("\x00\xff\x01", 3);
    // The text's length is written as four 7-bit groups, with the high bit set on all but the
    // last. That is always four bytes, as the overhead counts: 200 gives 0x80 0x80 0x81 0x48.
    for (int shift = 21; shift >= 0; shift -= 7)
        track += static_cast<char>(((text >> shift) & 0x7f) | (shift ? 0x80 : 0));
    track += std::string(text, 't');
    track += note_and_end;
    std::string tune = header;
    // The track's length as four bytes, most significant first.
    for (int shift = 24; shift >= 0; shift -= 8)
        tune += static_cast<char>((track.size() >> shift) & 0xff);
    return tune + track;
}

} // namespace

// A tune the player refuses, for its bytes or its size, is named by its
// object: --list says so, and --html makes the page silent.
TEST(PackArchive, AnArchiveWhoseTuneThePlayerRefusesIsListedAndMadeASilentPage)
{
    kt::bring_up_library_without_display();
    const struct {
        const char *what;
        std::string tune;
        std::string error;
    } tunes[] = {
        {"a hostile tune", kt::hostile_tune("tempo meta whose length runs past its track"),
         "show.dat#" TUNE_OBJECT ": error: the player refuses this tune: "},
        {"a tune larger than the player reads", tune_of_size(MAX_TUNE_BYTES + 1),
         "show.dat#" TUNE_OBJECT ": error: the tune is larger than 16777216 bytes, the most the "
         "player reads: it is not a tune a show can have\n"},
    };
    for (const auto &tune : tunes) {
        SCOPED_TRACE(tune.what);
        kt::TempDir dir;
        // kestrum-pack refuses to store these tunes: the library stores them.
        kt::write_archive_with_library(
            dir.file("show.dat"),
            {{TUNE_OBJECT, tune.tune}, {FRAME_STREAM_OBJECT, sound_frame(5) + sound_frame(-1)}});
        // Listing still succeeds. The refusal goes to standard error under the archive's name and
        // object, and the tune is still listed with its size.
        const PackRun listed = run_pack({"--list", "show.dat"}, dir.path);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_TRUE(contains(listed.err, tune.error)) << listed.err;
        EXPECT_TRUE(contains(listed.out, TUNE_OBJECT ": " + std::to_string(tune.tune.size()) +
                                             " bytes, the tune\n"))
            << listed.out;
        EXPECT_TRUE(contains(listed.out, "tune: refused\n")) << listed.out;

        const PackRun run = run_pack({"--html", "page.html", "show.dat"}, dir.path);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "show.dat#" FRAME_STREAM_OBJECT
                                      ":15: warning: hold count -1 is negative"))
            << run.err;
        EXPECT_TRUE(contains(run.err, tune.error)) << run.err;
        // Messages name the archive and object, never the files in the work folder.
        EXPECT_FALSE(contains(run.err, ".kestrum-pack.")) << run.err;
        EXPECT_TRUE(contains(run.out, "frames: 2\n")) << run.out;
        EXPECT_TRUE(contains(run.out, "tune: refused\n")) << run.out;
        // The page run writes no archive.
        EXPECT_FALSE(contains(run.out, "archive")) << run.out;
        // The refused tune does not stop the page: it is written, silent.
        EXPECT_TRUE(contains(run.out, "page: page.html written (silent: the player refuses the "
                                      "tune)\n"))
            << run.out;
        EXPECT_EQ(kt::list_dir(dir.path), (std::vector<std::string>{"page.html", "show.dat"}));
    }
}

// --unpack writes both files or neither, never over files that are there
// unless --force, and leaves no folder of its own behind when it fails or is
// ended.
TEST(PackArchive, UnpackingWritesBothFilesOrNothing)
{
    kt::bring_up_library_without_display();
    kt::TempDir dir;
    const std::string demo_frames = kt::read_file(KESTRUM_DEMO_DIR "/frames.txt");
    kt::write_file(dir.file("frames.txt"), demo_frames);
    kt::write_file(dir.file("tune.mid"), kt::read_file(KESTRUM_DEMO_DIR "/tune.mid"));
    // show.dat holds the demo frames and tune; --force must unpack exactly these frames.
    ASSERT_EQ(run_pack({"frames.txt", "tune.mid", "-o", "show.dat"}, dir.path).status, 0);
    // Big enough that copying it takes a while.
    std::string block;
    while (block.size() < (1 << 20))
        block += sound_frame(1);
    // big.dat holds over a mebibyte of frames written by the library, so its copy is slow enough
    // to be signalled while it runs.
    kt::write_archive_with_library(dir.file("big.dat"), {{FRAME_STREAM_OBJECT, block, 96}});
    mkdir(dir.file("older").c_str(), 0700);
    kt::write_file(dir.file("older/frames.txt"), "an author's newer frames");
    mkdir(dir.file("half").c_str(), 0700);
    kt::write_file(dir.file("half/tune.mid"), "another tune");

    // An empty left means the folder must be gone afterwards, and an empty frames means its
    // frames.txt is not checked.
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        int signal;  // sent once the work folder is there, or 0
        rlim_t disk; // a file size limit, or 0
        int status;  // or the signal
        std::string error;
        const char *folder;            // written into
        std::vector<std::string> left; // what it holds after
        std::string frames;            // its frames.txt after, if any
    } cases[] = {
        {"files there already",
         {"--unpack", "show.dat", "older"},
         0,
         0,
         1,
         "kestrum-pack: cannot unpack into older: older/frames.txt is there already; give another "
         "folder, or --force to replace it\n",
         "older",
         {"frames.txt"},
         "an author's newer frames"},
        {"one of the two files there already",
         {"--unpack", "show.dat", "half"},
         0,
         0,
         1,
         "kestrum-pack: cannot unpack into half: half/tune.mid is there already; give another "
         "folder, or --force to replace it\n",
         "half",
         {"tune.mid"},
         ""},
        {"--force",
         {"--unpack", "--force", "show.dat", "older"},
         0,
         0,
         0,
         "",
         "older",
         {"frames.txt", "tune.mid"},
         demo_frames},
        {"a full disk",
         {"--unpack", "show.dat", "full"},
         0,
         4096,
         1,
         "kestrum-pack: cannot write full/frames.txt: File too large\n",
         "full",
         {},
         ""},
        {"a damaged archive", {"--unpack", "frames.txt", "new"}, 0, 0, 1, "", "new", {}, ""},
        {"SIGTERM while it copies",
         {"--unpack", "big.dat", "ended"},
         SIGTERM,
         0,
         SIGTERM,
         "",
         "ended",
         {},
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PackChild child;
        std::vector<Limit> limits;
        if (c.disk)
            limits.push_back({RLIMIT_FSIZE, c.disk});
        start_pack(&child, c.arguments, dir.path, limits);
        if (c.signal) {
            const std::string status_file = "/proc/" + std::to_string(child.pid) + "/stat";
            // The signal waits until the target folder exists and holds a work folder, or until
            // the child has ended.
            while (!(kt::file_exists(dir.file(c.folder)) && has_work_folder(dir.file(c.folder))) &&
                   kt::read_file(status_file).find(") Z ") == std::string::npos)
                usleep(1000);
            kill(child.pid, c.signal);
        }
        const PackEnd end = wait_pack(&child);
        // A signalled case must end by that signal; the others must end with that exit status.
        EXPECT_EQ(c.signal ? end.signal : end.status, c.status) << end.err;
        // An empty error is not checked, as for the damaged archive.
        if (!c.error.empty()) {
            EXPECT_EQ(end.err, c.error);
        }
        // A folder made for the run goes when the run fails.
        EXPECT_EQ(kt::file_exists(dir.file(c.folder)), !c.left.empty());
        if (!c.left.empty()) {
            EXPECT_EQ(kt::list_dir(dir.file(c.folder)), c.left);
        }
        if (!c.frames.empty()) {
            EXPECT_TRUE(kt::read_file(dir.file(std::string(c.folder) + "/frames.txt")) == c.frames);
        }
    }
}

TEST(PackArchive, KestrumPackAndThePlayerRefuseTheSameTunesForTheirSize)
{
    kt::bring_up_library_without_display();
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), sound_frame(5));
    // MAX_TUNE_BYTES is accepted and one byte more is refused, both by --check and by the player's
    // own loader.
    const struct {
        size_t size;
        bool refused;
    } tunes[] = {{MAX_TUNE_BYTES, false}, {MAX_TUNE_BYTES + 1, true}};
    for (const auto &tune : tunes) {
        SCOPED_TRACE(tune.size);
        const std::string bytes = tune_of_size(tune.size);
        // tune_of_size hits the size exactly, so this case tests the exact boundary.
        ASSERT_EQ(bytes.size(), tune.size);
        kt::write_file(dir.file("tune.mid"), bytes);
        const PackRun run = run_pack({"--check", "frames.txt", "tune.mid"}, dir.path);
        // --check exits with 1 only for the refused size.
        EXPECT_EQ(run.status, tune.refused ? 1 : 0) << run.err;
        EXPECT_EQ(contains(run.err, "tune.mid: error: the tune is larger than 16777216 bytes, the "
                                    "most the player reads"),
                  tune.refused)
            << run.err;

        const std::string archive = dir.file("show.dat");
        // kt::make_archive stores even the refused tune, so the player's side is tested on its
        // own.
        ASSERT_TRUE(kt::make_archive(
            archive, {{FRAME_STREAM_OBJECT, sound_frame(5)}, {TUNE_OBJECT, bytes}}));
        // The player's loader reads the archive under its password, which is reset afterwards. It
        // must return nullptr exactly for the refused size.
        packfile_password(kt::archive_password);
        MIDI *midi = load_checked_tune(archive.c_str(), TUNE_OBJECT);
        packfile_password(nullptr);
        EXPECT_EQ(midi == nullptr, tune.refused);
        destroy_midi(midi);
        // Removed so that the next size starts with no archive.
        unlink(archive.c_str());
    }
}
