// kestrum-pack --watch as a real process over real saves: it builds the
// archive and the page at once and again on every save of an input, by
// rename or in place; a change with errors keeps the last good ones byte for
// byte; each change prints its findings once and one line; a termination
// signal ends it and leaves no work folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace
{

// kestrum-pack --watch running in a folder, its output in files.
struct Watcher {
    kt::PlayerRun run;
    explicit Watcher(const std::string &folder, const std::vector<std::string> &arguments)
    {
        std::vector<std::string> args = {"--watch"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        run = kt::start_player(folder,
                               kt::PlayerOptions().with_program(KESTRUM_PACK).with_args(args));
    }
    std::string out() const
    {
        return kt::read_file(run.out_path);
    }
    std::string err() const
    {
        return kt::read_file(run.err_path);
    }
    // Waits until its standard output has `lines` lines; the last of them.
    std::string wait_lines(size_t lines, double timeout_seconds = 60) const
    {
        const double limit = kt::now_seconds() + timeout_seconds;
        for (;;) {
            const std::string text = out();
            size_t count = 0, last_start = 0;
            for (size_t i = 0; i < text.size(); i++)
                if (text[i] == '\n' && ++count < lines)
                    last_start = i + 1;
            if (count >= lines)
                return text.substr(last_start, text.find('\n', last_start) - last_start);
            if (kt::now_seconds() > limit || kt::player_has_ended(run))
                return "(no line " + std::to_string(lines) + " in: " + text + err() + ")";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

// A save by rename, as vim and Emacs make it: a new file moved over the name.
void save_by_rename(const std::string &path, const std::string &bytes)
{
    kt::write_file(path + ".new", bytes);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

// What the archive holds, unpacked by kestrum-pack into a new folder.
std::string unpacked(const kt::TempDir &dir, const std::string &archive, const char *file)
{
    static int count = 0;
    const std::string folder = dir.file("unpacked" + std::to_string(++count));
    std::string output;
    EXPECT_EQ(kt::run_command({KESTRUM_PACK, "--unpack", archive, folder}, &output), 0) << output;
    return kt::read_file(folder + "/" + file);
}

std::string frames(const std::string &word, int count = 2)
{
    return kt::frames_text(count, 3, {word});
}

size_t occurrences(const std::string &text, const std::string &piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        count++;
    return count;
}

// Nothing in the folder but what is named: no work folder left behind.
void expect_only(const std::string &folder, const std::vector<std::string> &names)
{
    EXPECT_EQ(kt::list_dir(folder), names);
}

const std::string tab_warning = "frames.txt:2: warning: tab at column 1 is drawn as a caret";

} // namespace

TEST(PackWatch, BuildsOnEverySaveAndKeepsTheLastGoodShow)
{
    kt::TempDir outputs, work;
    kt::TempDir show;
    const std::string frames_path = show.file("frames.txt"), tune_path = show.file("tune.mid");
    kt::write_file(frames_path, frames("first"));
    kt::write_file(tune_path, kt::one_note_tune());
    const std::string archive = outputs.file("show.dat"), page = outputs.file("show.html");
    Watcher watcher(show.path, {"frames.txt", "tune.mid", "-o", archive, "--html", page});

    EXPECT_EQ(watcher.wait_lines(1), "watching frames.txt and tune.mid (Ctrl-C ends it)");
    std::string line = watcher.wait_lines(2);
    EXPECT_NE(line.find(archive + " written: 2 frames, 0.400 s, 0 warnings; " + page + " written"),
              std::string::npos)
        << line;
    EXPECT_EQ(unpacked(outputs, archive, "frames.txt"), frames("first"));

    // A save by rename, with a finding: printed once, though the archive and
    // the page are both checked.
    save_by_rename(frames_path, frames("\tsecond", 3));
    line = watcher.wait_lines(3);
    EXPECT_NE(line.find(archive + " written: 3 frames, 0.600 s, 3 warnings"), std::string::npos)
        << line;
    EXPECT_EQ(unpacked(outputs, archive, "frames.txt"), frames("\tsecond", 3));
    EXPECT_EQ(occurrences(watcher.err(), tab_warning), 1u) << watcher.err();

    // A save in place, of the frame text, then of the tune.
    kt::write_file(frames_path, frames("third"));
    line = watcher.wait_lines(4);
    EXPECT_NE(line.find(archive + " written: 2 frames"), std::string::npos) << line;
    EXPECT_EQ(unpacked(outputs, archive, "frames.txt"), frames("third"));
    const std::string other_tune = kt::smf(0, 96, {"00 90 40 40 60 80 40 00 00 FF 2F 00"});
    kt::write_file(tune_path, other_tune);
    line = watcher.wait_lines(5);
    EXPECT_NE(line.find(archive + " written"), std::string::npos) << line;
    EXPECT_EQ(unpacked(outputs, archive, "tune.mid"), other_tune);

    // A change with errors: the tune saved as the frame text. The archive and
    // the page stay as they were, byte for byte.
    const std::string good_archive = kt::read_file(archive), good_page = kt::read_file(page);
    save_by_rename(frames_path, other_tune);
    line = watcher.wait_lines(6);
    EXPECT_NE(
        line.find("errors: " + archive + " kept as it was; errors: " + page + " kept as it was"),
        std::string::npos)
        << line;
    EXPECT_NE(watcher.err().find("frames.txt: error: this is a MIDI file, not a frame text"),
              std::string::npos)
        << watcher.err();
    EXPECT_EQ(kt::read_file(archive), good_archive);
    EXPECT_EQ(kt::read_file(page), good_page);
    // Put right, it builds again.
    save_by_rename(frames_path, frames("fourth"));
    line = watcher.wait_lines(7);
    EXPECT_NE(line.find(archive + " written"), std::string::npos) << line;

    // Ctrl-C ends it, and nothing is left behind.
    kill(watcher.run.pid, SIGINT);
    const kt::PlayerEnd end = kt::wait_player(watcher.run, 30);
    EXPECT_EQ(end.signal, SIGINT);
    EXPECT_NE(end.out.find("stopped watching"), std::string::npos) << end.out;
    expect_only(show.path, {"frames.txt", "tune.mid"});
}

// A termination signal in the middle of a build (as Ctrl-C reaches every
// process of the terminal's group) leaves no work folder, and no output but
// the last good one.
TEST(PackWatch, SignalsInTheMiddleOfABuildLeaveNothing)
{
    kt::TempDir show;
    kt::write_file(show.file("frames.txt"), frames("first"));
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        Watcher watcher(show.path, {"frames.txt", "-o", "show.dat"});
        ASSERT_NE(watcher.wait_lines(2).find("show.dat written"), std::string::npos)
            << watcher.out();
        const std::string good = kt::read_file(show.file("show.dat"));
        // A large frame text: its build takes a while.
        save_by_rename(show.file("frames.txt"), kt::frames_text(20000, 1, {"big"}));
        for (int look = 0; look < 200 && kt::list_dir(show.path).size() < 3; look++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (pid_t build : kt::child_processes(watcher.run.pid))
            kill(build, signal_number);
        kill(watcher.run.pid, signal_number);
        const kt::PlayerEnd end = kt::wait_player(watcher.run, 30);
        EXPECT_EQ(end.signal, signal_number);
        expect_only(show.path, {"frames.txt", "show.dat"});
        const std::string now = kt::read_file(show.file("show.dat"));
        // Either the build finished first or the archive is the last good one.
        EXPECT_TRUE(now == good || now.size() > good.size());
        kt::write_file(show.file("frames.txt"), frames("first"));
    }
}

// The command lines of --watch, --png and --play that make no sense: status
// 2, one line saying why, nothing written.
TEST(PackModes, CommandLineMistakes)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), frames("x"));
    const struct {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"--watch", "frames.txt", "-o", "-"}, "--watch writes files again and again"},
        {{"--watch", "frames.txt", "--html", "-"}, "--watch writes files again and again"},
        {{"--watch", "--check", "frames.txt"}, "--check and --watch do not go together"},
        {{"--watch", "a", "b", "c"}, "too many files: 'c'"},
        {{"--soundfont", "x.sf2", "--watch", "frames.txt"}, "--soundfont is for --html"},
        {{"--png", "0", "x.png", "frames.txt"}, "--png needs a frame number from 1, not '0'"},
        {{"--png", "2"}, "--png needs a frame number and a picture's name"},
        {{"--png", "1", "x.png", "frames.txt", "more.txt"}, "--png takes a frame number"},
        {{"--png", "1", "x.png", "-o", "y.dat", "frames.txt"}, "--png takes a frame number"},
        {{"--play", "frames.txt", "tune.mid", "more"}, "too many files: 'more'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv = {KESTRUM_PACK};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string output, errors;
        EXPECT_EQ(kt::run_command(argv, &output, dir.path, &errors), 2);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        EXPECT_EQ(output, "");
    }
    expect_only(dir.path, {"frames.txt"});
}
