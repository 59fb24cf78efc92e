// kestrum-edit, the real editor in a real terminal: tmux runs it in a pane
// of its own server, the keys go in with send-keys, the screen comes back
// with capture-pane, and the files it writes are read back byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace
{

// How long anything on the screen may take to appear: far more than it takes.
const double PATIENCE_SECONDS = 20;

std::string quoted_for_shell(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A shell command in a tmux pane, run by sh, which says "[exit STATUS]" when
// the command ends.
struct EditorPane {
    kt::TempDir dir;
    std::string socket;

    // Runs the command in a new pane of a tmux server of its own, on a UTF-8
    // terminal of the given size.
    explicit EditorPane(const std::string &command, int columns = 80, int lines = 24)
    {
        socket = dir.file("tmux.socket");
        kt::write_file(dir.file("tmux.conf"), "set -g remain-on-exit on\n"
                                              "set -g status off\n"
                                              "set -g default-terminal tmux-256color\n");
        const int status =
            tmux({"-f", dir.file("tmux.conf"), "new-session", "-d", "-s", "edit", "-x",
                  std::to_string(columns), "-y", std::to_string(lines), "-c", dir.path, "-e",
                  "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8", command + "; echo \"[exit $?]\""});
        EXPECT_EQ(status, 0) << "tmux did not start";
    }

    ~EditorPane()
    {
        tmux({"kill-server"});
    }

    int tmux(std::vector<std::string> arguments, std::string *output = nullptr)
    {
        arguments.insert(arguments.begin(), {"tmux", "-S", socket});
        std::string errors;
        return kt::run_command(arguments, output, "", &errors);
    }

    void keys(const std::vector<std::string> &names)
    {
        std::vector<std::string> arguments = {"send-keys", "-t", "edit"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        tmux(arguments);
    }

    void type(const std::string &text)
    {
        tmux({"send-keys", "-t", "edit", "-l", text});
    }

    std::string screen(bool with_attributes = false)
    {
        std::string text;
        if (with_attributes)
            tmux({"capture-pane", "-p", "-e", "-t", "edit"}, &text);
        else
            tmux({"capture-pane", "-p", "-t", "edit"}, &text);
        return text;
    }

    std::string format(const std::string &what)
    {
        std::string text;
        tmux({"display", "-p", "-t", "edit", what}, &text);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    // Waits until the screen passes the test; false when it never does.
    bool wait_for(const std::function<bool(const std::string &)> &test)
    {
        const double until = kt::now_seconds() + PATIENCE_SECONDS;
        while (kt::now_seconds() < until) {
            if (test(screen()))
                return true;
            usleep(20000);
        }
        return false;
    }

    bool wait_for(const std::string &text)
    {
        return wait_for(
            [&](const std::string &shown) { return shown.find(text) != std::string::npos; });
    }

    bool wait_until_gone(const std::string &text)
    {
        return wait_for(
            [&](const std::string &shown) { return shown.find(text) == std::string::npos; });
    }

    // Line `number` of the screen, from 0.
    std::string line(int number)
    {
        std::istringstream lines(screen());
        std::string text;
        for (int i = 0; i <= number && std::getline(lines, text); i++) {
        }
        return text;
    }

    // Saves and waits until the editor says it has.
    void save()
    {
        keys({"C-l"}); // a key that says nothing, so that "Saved" is new
        ASSERT_TRUE(wait_until_gone("Saved "));
        keys({"C-s"});
        ASSERT_TRUE(wait_for("Saved ")) << screen();
    }

    // The screen and the lines scrolled off it.
    std::string screen_and_history()
    {
        std::string text;
        tmux({"capture-pane", "-p", "-S", "-", "-t", "edit"}, &text);
        return text;
    }

    bool ended()
    {
        return screen_and_history().find("[exit ") != std::string::npos;
    }

    bool wait_for_end()
    {
        const double until = kt::now_seconds() + PATIENCE_SECONDS;
        while (kt::now_seconds() < until) {
            if (ended())
                return true;
            usleep(20000);
        }
        return false;
    }

    // How the command ended: its exit status, or 128 + its signal.
    std::string exit_status()
    {
        const std::string shown = screen_and_history();
        const size_t at = shown.find("[exit ");
        return at == std::string::npos ? "" : shown.substr(at + 6, shown.find(']', at) - at - 6);
    }

    // The command's process: the child of sh.
    pid_t pid()
    {
        return child_of(static_cast<pid_t>(std::stol(format("#{pane_pid}"))));
    }

    static pid_t child_of(pid_t parent)
    {
        const std::string id = std::to_string(parent);
        return static_cast<pid_t>(
            std::stol(kt::read_file("/proc/" + id + "/task/" + id + "/children")));
    }
};

// The editor with these arguments, as a shell command.
std::string editor_command(const std::vector<std::string> &arguments)
{
    std::string command = quoted_for_shell(KESTRUM_EDIT);
    for (const std::string &argument : arguments)
        command += " " + quoted_for_shell(argument);
    return command;
}

// Starts the editor and waits for its first screen.
std::unique_ptr<EditorPane> start_editor(const std::vector<std::string> &arguments)
{
    auto pane = std::make_unique<EditorPane>(editor_command(arguments));
    EXPECT_TRUE(pane->wait_for(" frame 1/")) << pane->screen();
    return pane;
}

// The same on a new file holding bytes, named in *path.
std::unique_ptr<EditorPane> open_editor(const std::string &bytes, std::string *path,
                                        const std::vector<std::string> &more = {})
{
    static kt::TempDir files;
    static int counter = 0;
    *path = files.file("frames" + std::to_string(++counter) + ".txt");
    kt::write_file(*path, bytes);
    std::vector<std::string> arguments = {*path};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return start_editor(arguments);
}

// A frame: its hold, then rows (the rest empty), lines ended by LF.
std::string frame(int hold, const std::vector<std::string> &rows = {})
{
    return kt::frame_text(hold, rows);
}

// ---- typing, moving, saving -------------------------------------------------

TEST(EditTyping, KeysGiveTheBytesOfTheFile)
{
    kt::TempDir folder;
    const std::string path = folder.file("new.txt");
    auto pane = start_editor({path});
    EXPECT_NE(pane->screen().find("New show"), std::string::npos) << pane->screen();
    // Type, go down, type; Enter starts the next row; Backspace clears the
    // cell before; Del the cell under the cursor; End goes after the row.
    pane->type("Hi!");
    pane->keys({"Down", "Down", "Left"});
    pane->type("ab");
    pane->keys({"Enter"});
    pane->type("xyz");
    pane->keys({"BSpace", "Home", "DC", "End"});
    pane->type("Q");
    // The cursor keeps its cell on a new frame.
    pane->keys({"M-n"});
    pane->type("\xC3\xA9"); // é on a UTF-8 terminal: one Latin-1 byte
    pane->keys({"PgUp", "Right"});
    pane->type("2");
    pane->save();
    EXPECT_EQ(kt::read_file(path),
              frame(15, {"Hi!", "", "  ab", " yQ  2"}) + frame(15, {"", "", "", "   \xE9"}));
    // Quitting with nothing unsaved asks nothing.
    pane->keys({"C-q"});
    EXPECT_TRUE(pane->wait_for_end());
    EXPECT_EQ(pane->exit_status(), "0");
}

TEST(EditTyping, QuitAsksFirstWhenThereAreUnsavedChanges)
{
    std::string path;
    const std::string original = frame(5, {"one"});
    auto pane = open_editor(original, &path);
    pane->type("X");
    ASSERT_TRUE(pane->wait_for("modified"));
    pane->keys({"C-q"});
    ASSERT_TRUE(pane->wait_for("Save the changes before quitting?")) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_until_gone("Save the changes"));
    EXPECT_FALSE(pane->ended());
    pane->keys({"C-q"});
    ASSERT_TRUE(pane->wait_for("Save the changes before quitting?"));
    pane->keys({"n"});
    ASSERT_TRUE(pane->wait_for_end());
    EXPECT_EQ(kt::read_file(path), original);
    // With y, it saves and quits.
    auto again = start_editor({path});
    again->type("Y");
    again->keys({"C-q"});
    ASSERT_TRUE(again->wait_for("Save the changes before quitting?"));
    again->keys({"y"});
    ASSERT_TRUE(again->wait_for_end());
    EXPECT_EQ(kt::read_file(path), frame(5, {"Yne"}));
}

// A mouse event as a terminal reports it in X10 form: the button (0 pressed,
// 3 released, 32 added while it moves) and the cell, from 0.
std::string mouse_event(int button, int x, int y)
{
    return std::string("\033[M") + static_cast<char>(32 + button) + static_cast<char>(33 + x) +
           static_cast<char>(33 + y);
}

TEST(EditTyping, TheMouseMovesTheCursorAndDragsASelection)
{
    std::string path;
    auto pane = open_editor(frame(5, {"x"}), &path);
    // The canvas's top-left cell is at (1, 2) of the 80x24 screen.
    pane->type(mouse_event(0, 10, 5));
    ASSERT_TRUE(pane->wait_for("row 4 col 10 ")) << pane->screen();
    pane->type(mouse_event(32, 14, 7));
    ASSERT_TRUE(pane->wait_for("row 6 col 14 ")) << pane->screen();
    pane->type(mouse_event(3, 14, 7));
    pane->keys({"M-f"});
    ASSERT_TRUE(pane->wait_for("Fill"));
    pane->type("#");
    pane->keys({"Enter"});
    pane->save();
    EXPECT_EQ(kt::read_file(path),
              frame(5, {"x", "", "", "         #####", "         #####", "         #####"}));
}

// ---- open and save without a change: byte for byte ----------------------------

TEST(EditFiles, OpenAndSaveKeepEveryByte)
{
    const struct {
        const char *what;
        std::string bytes;
    } files[] = {
        {"CR LF", kt::with_line_ends(frame(5, {"a"}) + frame(6, {"b"}), "\r\n")},
        {"lone CR", kt::with_line_ends(frame(5, {"a"}) + frame(6, {"b"}), "\r")},
        {"Latin-1", frame(4, {"caf\xE9 \xA9 \xFF", "\xA0\x80\x9F"})},
        {"tabs and control bytes",
         frame(3, {"tab\there", std::string("nul\0after", 9), "\x01\x1b\x7f"})},
        {"no line end at the end", frame(2, {"x"}).substr(0, frame(2, {"x"}).size() - 1)},
        {"an extra line end", frame(2, {"x"}) + "\n"},
        {"a short last frame", frame(2, {"x"}) + "7\nhalf\n"},
        {"mixed line ends", "5\r\nrow\n" + std::string(12, '\r')},
        {"rows wider than the box", frame(1, {std::string(90, '#'), std::string(250, '=')})},
        {"an empty file", ""},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.what);
        std::string path;
        auto pane = open_editor(file.bytes, &path);
        pane->save();
        EXPECT_EQ(kt::read_file(path), file.bytes);
    }
}

TEST(EditFiles, AnEditChangesOnlyItsCell)
{
    // CR LF kept, and the other frames' bytes, in a file of mixed content.
    const std::string frames = kt::with_line_ends(
        frame(5, {"a\tb"}) + frame(6, {"keep"}) + frame(7, {"\xE9t\xE9"}), "\r\n");
    std::string path;
    auto pane = open_editor(frames, &path);
    pane->keys({"PgDn", "Right"});
    pane->type("E");
    pane->save();
    std::string expected = frames;
    expected.replace(expected.find("keep"), 4, "kEep");
    EXPECT_EQ(kt::read_file(path), expected);
    // A row added to the short last frame of a CR file ends with CR.
    auto short_frame = open_editor("3\rrow", &path);
    short_frame->keys({"Down", "Down"});
    short_frame->type("z");
    short_frame->save();
    EXPECT_EQ(kt::read_file(path), "3\rrow\r\rz");
}

TEST(EditFiles, NoFrameTextIsRefusedWithKestrumPacksLine)
{
    kt::TempDir folder;
    const struct {
        const char *what;
        std::string bytes;
    } files[] = {
        {"MIDI", kt::from_hex("4d546864000000060000000100604d54726b0000000400ff2f00")},
        {"binary", std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0",
                               20) +
                       std::string(200, '\x01')},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.what);
        const std::string path = folder.file(std::string(file.what) + ".txt");
        kt::write_file(path, file.bytes);
        std::string pack_errors;
        kt::run_command({KESTRUM_PACK, "--check", path}, nullptr, "", &pack_errors);
        const std::string line = pack_errors.substr(0, pack_errors.find('\n'));
        ASSERT_NE(line.find("not a frame text"), std::string::npos) << pack_errors;
        std::string output, errors;
        const int status = kt::run_command({KESTRUM_EDIT, path}, &output, "", &errors);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors, line + "\n");
        EXPECT_EQ(kt::read_file(path), file.bytes);
    }
}

// ---- frame and block operations, undone and redone ----------------------------

struct Operation {
    const char *what;
    // Key names; or one "text:..." to type, or one "wait:..." to wait for.
    std::vector<std::vector<std::string>> steps;
    std::string after;
    int changes = 1; // steps of the history it takes
};

std::string frame_a()
{
    return frame(5, {"/ab(", "cd"});
}

std::string frame_b()
{
    return frame(6, {"", "b"});
}

std::string frame_c()
{
    return frame(7, {"", "", "c"});
}

void run_steps(EditorPane *pane, const std::vector<std::vector<std::string>> &steps)
{
    for (const std::vector<std::string> &step : steps) {
        if (step.size() == 1 && step[0].rfind("text:", 0) == 0)
            pane->type(step[0].substr(5));
        else if (step.size() == 1 && step[0].rfind("wait:", 0) == 0)
            ASSERT_TRUE(pane->wait_for(step[0].substr(5))) << pane->screen();
        else
            pane->keys(step);
    }
}

TEST(EditOperations, EachOperationUndoneAndRedone)
{
    const std::string show = frame_a() + frame_b() + frame_c();
    // A range is asked for with one offered ("1-3"): Backspace clears it.
    const std::vector<std::string> clear_range = {"BSpace", "BSpace", "BSpace", "BSpace"};
    const Operation operations[] = {
        {"new frame", {{"M-n"}}, frame_a() + frame(5) + frame_b() + frame_c()},
        {"duplicate", {{"M-d"}}, frame_a() + frame_a() + frame_b() + frame_c()},
        {"delete", {{"PgDn"}, {"M-k"}}, frame_a() + frame_c()},
        {"move later", {{"M-."}}, frame_b() + frame_a() + frame_c()},
        {"move earlier", {{"PgDn", "PgDn"}, {"M-,"}}, frame_a() + frame_c() + frame_b()},
        {"hold typed",
         {{"C-t"}, {"wait:Hold"}, {"text:42"}, {"Enter"}},
         frame(42, {"/ab(", "cd"}) + frame_b() + frame_c()},
        {"hold stepped",
         {{"M-="}, {"M-="}, {"M--"}},
         frame(6, {"/ab(", "cd"}) + frame_b() + frame_c(),
         3},
        {"reverse",
         {{"M-r"}, {"wait:Reverse"}, clear_range, {"text:1-3"}, {"Enter"}},
         frame_c() + frame_b() + frame_a()},
        {"ping-pong",
         {{"M-p"}, {"wait:Ping-pong"}, clear_range, {"text:1-3"}, {"Enter"}},
         frame_a() + frame_b() + frame_c() + frame_b()},
        {"block on frames",
         {{"M-a", "Right"},
          {"M-6"},
          {"Down", "Home"},
          {"M-b"},
          {"wait:Paste the block"},
          clear_range,
          {"text:2-3"},
          {"Enter"}},
         frame_a() + frame(6, {"", "/a"}) + frame(7, {"", "/a", "c"})},
        {"block on frames, transparent",
         {{"PgDn"},
          {"M-a", "Right", "Right", "Down"},
          {"M-6"},
          {"Down", "Down"},
          {"M-B"},
          {"wait:Paste the block"},
          clear_range,
          {"text:3"},
          {"Enter"}},
         frame_a() + frame_b() + frame(7, {"", "", "c", "", "  b"})},
        {"copy and paste",
         {{"M-a", "Right", "Down"}, {"M-6"}, {"Down", "Down"}, {"C-u"}},
         frame(5, {"/ab(", "cd", "", " /a", " cd"}) + frame_b() + frame_c()},
        {"copy to another frame",
         {{"M-a", "Right", "Right", "Right"}, {"M-c"}, {"PgDn"}, {"C-u"}},
         frame_a() + frame(6, {"   /ab(", "b"}) + frame_c()},
        {"cut a row",
         {{"C-k"}, {"Down"}, {"Down"}, {"C-u"}},
         frame(5, {"", "cd", "/ab("}) + frame_b() + frame_c(),
         2},
        {"transparent paste",
         {{"Right"}, {"M-a", "Right", "Right", "Down"}, {"M-6"}, {"Left", "Left"}, {"M-t"}},
         frame(5, {"/ab(", "cab(", " d"}) + frame_b() + frame_c()},
        {"fill",
         {{"M-a", "Right", "Down"}, {"M-f"}, {"wait:Fill"}, {"text:#"}, {"Enter"}},
         frame(5, {"##b(", "##"}) + frame_b() + frame_c()},
        {"move block",
         {{"M-a", "Right"}, {"M-m"}, {"Down", "Down", "Right"}, {"Enter"}},
         frame(5, {"  b(", "cd", " /a"}) + frame_b() + frame_c()},
        {"flip left to right",
         {{"M-a", "Right", "Right", "Right", "Down"}, {"M-h"}},
         frame(5, {")ba\\", "  dc"}) + frame_b() + frame_c()},
        {"flip top to bottom",
         {{"M-a", "Right", "Right", "Right", "Down"}, {"M-v"}},
         frame(5, {"cd", "\\ab("}) + frame_b() + frame_c()},
        {"typing", {{"text:xy"}, {"BSpace"}}, frame(5, {"x b(", "cd"}) + frame_b() + frame_c()},
    };
    for (const Operation &operation : operations) {
        SCOPED_TRACE(operation.what);
        std::string path;
        auto pane = open_editor(show, &path);
        run_steps(pane.get(), operation.steps);
        ASSERT_TRUE(pane->wait_for("modified")) << pane->screen();
        pane->save();
        EXPECT_EQ(kt::read_file(path), operation.after);
        for (int i = 0; i < operation.changes; i++)
            pane->keys({"M-u"});
        ASSERT_TRUE(pane->wait_for("Undone")) << pane->screen();
        pane->save();
        EXPECT_EQ(kt::read_file(path), show);
        for (int i = 0; i < operation.changes; i++)
            pane->keys({"M-e"});
        ASSERT_TRUE(pane->wait_for("Redone")) << pane->screen();
        pane->save();
        EXPECT_EQ(kt::read_file(path), operation.after);
    }
}

// ---- onion skin, findings --------------------------------------------------------

// The canvas row `row` (from 1) as the screen shows it, edge to edge.
std::string canvas_row(const std::string &screen, int row)
{
    std::istringstream lines(screen);
    std::string text;
    for (int i = 0; i <= 1 + row && std::getline(lines, text); i++) {
    }
    return text;
}

TEST(EditView, OnionSkinShowsTheFramesAroundInBlankCells)
{
    std::string path;
    auto pane =
        open_editor(frame(5, {"before"}) + frame(5, {"   now"}) + frame(5, {"", "after"}), &path);
    pane->keys({"PgDn"});
    ASSERT_TRUE(pane->wait_for(" frame 2/3"));
    EXPECT_EQ(canvas_row(pane->screen(), 1).find("\xE2\x94\x82   now "), 0u) << pane->screen();
    pane->keys({"M-o"});
    ASSERT_TRUE(pane->wait_for("Onion skin: the previous frame"));
    // The previous frame shows where this one is blank, dim.
    EXPECT_NE(canvas_row(pane->screen(), 1).find("befnow"), std::string::npos) << pane->screen();
    EXPECT_EQ(canvas_row(pane->screen(), 2).find("after"), std::string::npos);
    const std::string dim_row = canvas_row(pane->screen(true), 1);
    EXPECT_NE(dim_row.find("\033[2"), std::string::npos) << "the onion skin is dim: " << dim_row;
    pane->keys({"M-o"});
    ASSERT_TRUE(pane->wait_for("previous and next"));
    EXPECT_NE(canvas_row(pane->screen(), 2).find("after"), std::string::npos) << pane->screen();
    pane->keys({"M-o"});
    ASSERT_TRUE(pane->wait_for("Onion skin off"));
    EXPECT_EQ(canvas_row(pane->screen(), 1).find("bef"), std::string::npos);
    // It is a view: nothing changed.
    EXPECT_EQ(pane->screen().find("modified"), std::string::npos);
}

// The status line's count of findings is `count`, and final.
std::function<bool(const std::string &)> findings_count(int count)
{
    return [count](const std::string &screen) {
        const std::string text = "findings " + std::to_string(count);
        const size_t at = screen.find(text);
        return at != std::string::npos &&
               (screen[at + text.size()] == ' ' || screen[at + text.size()] == '\n');
    };
}

TEST(EditView, FindingsAsYouTypeAreKestrumPacks)
{
    std::string path;
    auto pane = open_editor(frame(5, {"fine"}) + frame(5, {"fine"}), &path);
    ASSERT_TRUE(pane->wait_for(findings_count(0))) << pane->screen();
    // A tab written in frame 2, row 3, column 2: line 14 + 1 + 3.
    pane->keys({"PgDn", "Down", "Down", "Right"});
    pane->keys({"C-v"});
    ASSERT_TRUE(pane->wait_for("Byte to write"));
    pane->type("9");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(findings_count(1))) << pane->screen();
    pane->save();
    std::string pack_errors;
    kt::run_command({KESTRUM_PACK, "--check", path}, nullptr, "", &pack_errors);
    const std::string finding = pack_errors.substr(0, pack_errors.find('\n'));
    EXPECT_NE(finding.find(":18: warning: tab at column 2"), std::string::npos) << pack_errors;
    // The finding under the canvas is the same, wrapped to the screen's width.
    std::string shown;
    std::istringstream lines(pane->screen());
    std::string line;
    for (int i = 0; std::getline(lines, line); i++)
        if (i >= 17 && i < 22)
            shown += line;
    // (The screen's lines lose their trailing spaces.)
    const auto without_spaces = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    EXPECT_NE(without_spaces(shown).find(without_spaces(finding)), std::string::npos) << shown;
    // The list shows it and jumps to it.
    pane->keys({"PgUp", "Up", "Up"});
    ASSERT_TRUE(pane->wait_for(" frame 1/2"));
    pane->keys({"F2"});
    ASSERT_TRUE(pane->wait_for("1 findings"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(" frame 2/2")) << pane->screen();
    EXPECT_NE(pane->screen().find("row 3 "), std::string::npos) << pane->screen();
    // Cleared again, it is gone.
    pane->keys({"BSpace"});
    ASSERT_TRUE(pane->wait_for(findings_count(0))) << pane->screen();
}

// ---- play --------------------------------------------------------------------------

TEST(EditPlay, FramesFollowTheirHoldsOnTheScreen)
{
    // Holds of 6, 9, 6 and 6 fifteenths: frames start at 0, 400, 1000 and
    // 1400 ms.
    const int holds[] = {6, 9, 6, 6};
    const double starts[] = {0, 0.4, 1.0, 1.4};
    std::string show;
    for (int i = 0; i < 4; i++)
        show += frame(holds[i], {"frame " + std::to_string(i + 1)});
    std::string path;
    auto pane = open_editor(show, &path);
    const double sent = kt::now_seconds();
    pane->keys({"C-p"});
    double seen[4] = {-1, -1, -1, -1};
    const double until = kt::now_seconds() + PATIENCE_SECONDS;
    while (kt::now_seconds() < until && seen[3] < 0) {
        const std::string screen = pane->screen();
        const double now = kt::now_seconds();
        for (int i = 0; i < 4; i++)
            if (seen[i] < 0 &&
                screen.find("playing frame " + std::to_string(i + 1) + "/4") != std::string::npos)
                seen[i] = now;
        usleep(10000);
    }
    for (int i = 0; i < 4; i++)
        ASSERT_GE(seen[i], 0) << "frame " << i + 1 << " never showed";
    for (int i = 1; i < 4; i++) {
        // Never early: frame 1 shows after the key, and a look at the screen
        // sees a change late, never soon. Late only within reason for a busy
        // machine.
        EXPECT_GE(seen[i] - sent, starts[i]) << "frame " << i + 1;
        EXPECT_LE(seen[i] - sent, starts[i] + 3.0) << "frame " << i + 1;
    }
    ASSERT_TRUE(pane->wait_for("Stopped at frame 4"));
    EXPECT_NE(pane->screen().find(" frame 4/4"), std::string::npos);
}

TEST(EditPlay, AnyKeyStopsALoopOnTheFrameShowing)
{
    std::string show;
    for (int i = 0; i < 3; i++)
        show += frame(4, {"frame " + std::to_string(i + 1)});
    std::string path;
    auto pane = open_editor(show, &path);
    pane->keys({"M-l"});
    ASSERT_TRUE(pane->wait_for("Play in a loop"));
    pane->keys({"BSpace", "BSpace", "BSpace"});
    pane->type("2-3");
    pane->keys({"Enter"});
    // Round the loop: 3, then 2 again.
    ASSERT_TRUE(pane->wait_for("playing frame 3/3 (loop 2-3)"));
    ASSERT_TRUE(pane->wait_for("playing frame 2/3 (loop 2-3)"));
    pane->type("x");
    ASSERT_TRUE(pane->wait_for("Stopped at frame ")) << pane->screen();
    const std::string stopped = pane->screen();
    const size_t at = stopped.find("Stopped at frame ") + 17;
    const std::string number = stopped.substr(at, 1);
    EXPECT_TRUE(number == "2" || number == "3") << stopped;
    EXPECT_NE(stopped.find(" frame " + number + "/3"), std::string::npos) << stopped;
    // The key that stopped it wrote nothing.
    EXPECT_EQ(stopped.find("modified"), std::string::npos);
}

TEST(EditPlay, WithoutAnAudioOutputItPlaysInSilenceAndSaysSo)
{
    std::string path;
    auto pane =
        open_editor(frame(3, {"one"}) + frame(3, {"two"}), &path, {KESTRUM_DEMO_DIR "/tune.mid"});
    pane->keys({"C-p"});
    ASSERT_TRUE(pane->wait_for("playing frame ")) << pane->screen();
    const bool silent =
        pane->screen().find("no audio output: playing in silence") != std::string::npos;
    ASSERT_TRUE(pane->wait_for("Stopped at frame 2")) << pane->screen();
    if (!silent)
        GTEST_SKIP() << "this machine has an audio output";
    // The note stays after the show has stopped.
    EXPECT_NE(pane->screen().find("(no audio output: playing in silence)"), std::string::npos)
        << pane->screen();
}

// ---- signals and the terminal -------------------------------------------------------

TEST(EditSignals, HangUpWithUnsavedChangesLeavesFramesSave)
{
    std::string path;
    const std::string original = frame(5, {"one"});
    auto pane = open_editor(original, &path);
    pane->type("X");
    ASSERT_TRUE(pane->wait_for("modified"));
    kill(pane->pid(), SIGHUP);
    ASSERT_TRUE(pane->wait_for_end());
    EXPECT_EQ(pane->exit_status(), std::to_string(128 + SIGHUP));
    EXPECT_EQ(kt::read_file(path), original);
    EXPECT_EQ(kt::read_file(path + ".save"), frame(5, {"Xne"}));
    // The next start says so, and the next signal takes the next name.
    auto again = start_editor({path});
    ASSERT_TRUE(again->wait_for(".save exists")) << again->screen();
    again->type("Y");
    ASSERT_TRUE(again->wait_for("modified"));
    kill(again->pid(), SIGTERM);
    ASSERT_TRUE(again->wait_for_end());
    EXPECT_EQ(kt::read_file(path + ".save"), frame(5, {"Xne"}));
    EXPECT_EQ(kt::read_file(path + ".save.1"), frame(5, {"Yne"}));
    EXPECT_EQ(kt::read_file(path), original);
    // Without unsaved changes, nothing is written.
    auto unchanged = start_editor({path});
    kill(unchanged->pid(), SIGTERM);
    ASSERT_TRUE(unchanged->wait_for_end());
    EXPECT_FALSE(kt::file_exists(path + ".save.2"));
}

TEST(EditTerminal, ResizeAndATerminalTooSmall)
{
    std::string path;
    auto pane = open_editor(frame(5, {"corner"}), &path);
    pane->tmux({"resize-window", "-t", "edit", "-x", "60", "-y", "20"});
    ASSERT_TRUE(pane->wait_for("needs a terminal of 80x24; this one is 60x20")) << pane->screen();
    // One line, in the middle.
    const std::string message = pane->line(10);
    ASSERT_NE(message.find("needs a terminal"), std::string::npos) << pane->screen();
    const size_t lead = message.find_first_not_of(' ');
    EXPECT_EQ(lead, (60 - (message.size() - lead)) / 2);
    pane->tmux({"resize-window", "-t", "edit", "-x", "100", "-y", "30"});
    ASSERT_TRUE(pane->wait_for(" frame 1/1")) << pane->screen();
    // The box centred in the wider terminal: 79 columns in 100.
    EXPECT_EQ(pane->line(2).find("\xE2\x94\x82"
                                 "corner"),
              10u)
        << pane->screen();
    pane->type("!");
    pane->save();
    EXPECT_EQ(kt::read_file(path), frame(5, {"!orner"}));
}

TEST(EditTerminal, CtrlZSuspendsAndFgComesBack)
{
    kt::TempDir folder;
    const std::string path = folder.file("frames.txt");
    kt::write_file(path, frame(5, {"still here"}));
    EditorPane shell("sh");
    shell.type("PS1='ready$ '\n");
    ASSERT_TRUE(shell.wait_for("ready$"));
    shell.type(editor_command({path}) + "\n");
    ASSERT_TRUE(shell.wait_for(" frame 1/1")) << shell.screen();
    shell.keys({"C-z"});
    ASSERT_TRUE(shell.wait_until_gone(" frame 1/1")) << shell.screen();
    ASSERT_TRUE(shell.wait_for("ready$"));
    shell.type("fg\n");
    ASSERT_TRUE(shell.wait_for("still here")) << shell.screen();
    shell.keys({"C-q"});
    ASSERT_TRUE(shell.wait_until_gone("still here")) << shell.screen();
}

TEST(EditTerminal, ACrashGivesTheTerminalBack)
{
    kt::TempDir folder;
    const std::string path = folder.file("frames.txt");
    kt::write_file(path, frame(5, {"crash"}));
    EditorPane shell("sh");
    shell.type("PS1='ready$ '\n");
    ASSERT_TRUE(shell.wait_for("ready$"));
    shell.type(editor_command({path}) + "\n");
    ASSERT_TRUE(shell.wait_for(" frame 1/1")) << shell.screen();
    // The pane's sh runs the shell, which runs the editor.
    kill(EditorPane::child_of(shell.pid()), SIGSEGV);
    ASSERT_TRUE(shell.wait_for("the terminal is given back")) << shell.screen();
    // The shell's terminal reads lines and echoes them again.
    shell.type("stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e echo | tr '\\n' +; echo\n");
    ASSERT_TRUE(shell.wait_for("icanon+echo+")) << shell.screen();
}

TEST(EditView, HelpListsTheKeys)
{
    std::string path;
    auto pane = open_editor(frame(5), &path);
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("kestrum-edit help")) << pane->screen();
    std::string pages = pane->screen();
    for (int page = 0; page < 4; page++) {
        pane->keys({"PgDn"});
        usleep(200000);
        pages += pane->screen();
    }
    for (const char *key :
         {"PgDn", "Backspace", "^S",  "^Q",  "F1",  "M-N", "M-D", "M-K",  "M-R", "M-P",
          "M-B",  "M-A",       "M-6", "^K",  "^U",  "M-T", "M-F", "M-M",  "M-H", "M-V",
          "M-O",  "F2",        "^P",  "M-L", "M-U", "M-E", "^T",  "Mouse"})
        EXPECT_NE(pages.find(std::string(" ") + key + " "), std::string::npos) << key;
    pane->keys({"q"});
    ASSERT_TRUE(pane->wait_for(" frame 1/1"));
    // The key that ended the help wrote nothing.
    EXPECT_EQ(pane->screen().find("modified"), std::string::npos);
}

} // namespace
