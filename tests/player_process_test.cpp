// The real player as a child process on a private X server: how a show ends,
// keys and the close button, its failures and their messages, and that it
// leaves its folder as it found it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "show_archive.h"
#include "test_support.h"

namespace
{

// The text of a frame whose rows say nothing in particular.
const std::vector<std::string> SOME_ROWS = {"a frame"};

// A show far longer than any test waits for: 600 frames of 1/15 s (40 s).
std::string long_show()
{
    // Each frame's hold of 1 is 1/15 s, so 600 frames come to 600 / 15 = 40 s, far past every wait
    // and margin the tests use.
    std::string text;
    for (int i = 0; i < 600; i++)
        text += kt::frame_text(1, {"frame " + std::to_string(i)});
    return text;
}

void pause_seconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The limit passed to every run_player and wait_player call and to each polling loop, so a player
// that never ends fails the test instead of blocking the run.
const double HANG_GUARD = 60; // seconds: only a hung player comes near it

class PlayerProcess : public ::testing::Test
{
  protected:
    kt::TempDir show_dir;
    kt::StandInXmessage xmessage;

    // The archive holds one object, the frame stream; the password defaults to the one the player
    // expects, and the cannot-open test builds archives with other passwords itself.
    void make_show(const std::string &stream, const char *password = kt::archive_password)
    {
        ASSERT_TRUE(kt::make_archive(show_dir.file(SHOW_ARCHIVE_FILE),
                                     {{FRAME_STREAM_OBJECT, stream}}, "-c2", password));
    }

    // A home folder whose allegro.cfg asks the library for this graphics driver.
    static std::string home_choosing_driver(const kt::TempDir &home, const std::string &driver)
    {
        // The file is written into the given folder, and the returned entry makes that folder the
        // player's home, where the library looks for allegro.cfg.
        kt::write_file(home.file("allegro.cfg"), "[graphics]\ngfx_card = " + driver + "\n");
        return "HOME=" + home.path;
    }

    kt::PlayerRun start(const std::vector<std::string> &extra_env = {})
    {
        return kt::start_player(
            show_dir.path,
            kt::PlayerOptions().with_path_prefix(xmessage.dir.path).with_env(extra_env));
    }

    // Starts the show and waits until its first frame is on the screen.
    kt::PlayerRun start_and_wait_for_first_frame(const std::vector<std::string> &extra_env = {})
    {
        // EXPECT rather than ASSERT, because the helper returns a run: a caller whose frame never
        // appeared still gets the process back to wait for and end.
        kt::PlayerRun run = start(extra_env);
        EXPECT_TRUE(kt::wait_for_frame(20)) << "no frame appeared";
        return run;
    }

    void expect_normal_end(const kt::PlayerEnd &end)
    {
        EXPECT_FALSE(end.timed_out);
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.status, 0) << end.out << end.err;
        // An empty log means the player raised no pop-up at all.
        EXPECT_EQ(xmessage.log(), "");
        // Nothing on standard error, not even the sound library's own
        // messages on a machine without sound.
        EXPECT_EQ(end.err, "");
    }

    void expect_folder_untouched()
    {
        // The archive must be the only name left: the player neither adds nor removes files in its
        // folder.
        EXPECT_EQ(kt::list_dir(show_dir.path), std::vector<std::string>{SHOW_ARCHIVE_FILE});
    }
};

} // namespace

TEST_F(PlayerProcess, AShowEndsAfterItsHoldTimesWhateverTheArguments)
{
    // Holds of 6 and 9 give 6/15 + 9/15 = 1.0 s; the zero and negative holds add nothing, hence
    // the 1.0 s lower bound below.
    make_show(kt::frame_text(6, SOME_ROWS) + kt::frame_text(9, SOME_ROWS) +
              kt::frame_text(0, SOME_ROWS) + kt::frame_text(-3, SOME_ROWS)); // 400 + 600 + 0 + 0 ms
    // The same show is played with no arguments, a help flag, and a mix of a flag, other archive
    // names and an empty string; each list must end the same normal way.
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {"--help"}, {"-v", "other.dat", "/nonexistent/" SHOW_ARCHIVE_FILE, ""}};
    for (const auto &args : argument_lists) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        kt::PlayerEnd end =
            kt::run_player(show_dir.path, HANG_GUARD,
                           kt::PlayerOptions().with_args(args).with_path_prefix(xmessage.dir.path));
        expect_normal_end(end);
        EXPECT_GE(end.seconds, 1.0);
        expect_folder_untouched();
    }
}

TEST_F(PlayerProcess, AKeyEndsTheShowAtOnce)
{
    make_show(long_show());
    // Sent through the X server as a key press, so "ctrl+c" is a key here, not a signal to the
    // process.
    for (const char *key : {"space", "a", "Escape", "ctrl+c"}) {
        SCOPED_TRACE(key);
        kt::PlayerRun run = start_and_wait_for_first_frame();
        const double sent = kt::seconds_since_start(run);
        kt::send_key(key);
        kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
        expect_normal_end(end);
        // Ten seconds is well under the 40 s show, so passing means the key ended it, not the
        // show's own end.
        EXPECT_LT(end.seconds - sent, 10.0) << "the show went on after the key";
    }
    expect_folder_untouched();
}

TEST_F(PlayerProcess, ModifierKeysAloneDoNotEndTheShow)
{
    make_show(long_show());
    kt::PlayerRun run = start_and_wait_for_first_frame();
    for (const char *key : {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L"})
        kt::send_key(key);
    // Half a second gives the player time to react to the modifiers before the check that it is
    // still running.
    pause_seconds(0.5);
    EXPECT_FALSE(kt::player_has_ended(run));
    kt::send_key("space");
    expect_normal_end(kt::wait_player(run, HANG_GUARD));
}

TEST_F(PlayerProcess, AKeyDuringAHoldEndsTheShowBeforeTheNextFrame)
{
    // The second frame is the only one with text in the box's last row.
    const std::string last_row(77, '#');
    // The first hold is 45 / 15 = 3 s; the second frame's thirteenth row is the only text in the
    // box's last row, so any light in that strip means the second frame was drawn.
    make_show(kt::frame_text(45, {"first"}) +
              kt::frame_text(30, {"second", "", "", "", "", "", "", "", "", "", "", "", last_row}) +
              kt::frame_text(30, SOME_ROWS));
    kt::PlayerRun run = start_and_wait_for_first_frame();
    kt::send_key("space");
    int captures = 0, second_frame_seen = 0;
    // Screens are captured back to back for as long as the player runs, so even a briefly shown
    // second frame would be caught.
    while (!kt::player_has_ended(run) && kt::seconds_since_start(run) < HANG_GUARD) {
        kt::Screenshot shot = kt::capture_screen();
        captures++;
        // A failed capture has width 0 and is not counted; the strip at y 284, 8 pixels high, is
        // where the last row is drawn.
        second_frame_seen += shot.width > 0 && shot.lit_count(12, 284, 616, 8) > 0;
    }
    kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
    expect_normal_end(end);
    // The key comes during the first hold, yet that 3 s hold still runs to its end before the show
    // stops.
    EXPECT_GE(end.seconds, 3.0) << "the first frame's hold was cut short";
    EXPECT_GT(captures, 0);
    EXPECT_EQ(second_frame_seen, 0);
}

TEST_F(PlayerProcess, TheCloseButtonOfAWindowEndsTheShowAsAKeyDoes)
{
    make_show(long_show());
    kt::TempDir home;
    // The close request needs a real window, so the home folder asks the library for the windowed
    // driver.
    kt::PlayerRun run = start_and_wait_for_first_frame({home_choosing_driver(home, "XWIN")});
    const double sent = kt::seconds_since_start(run);
    EXPECT_TRUE(kt::send_close_request()) << "the show is not in a window";
    kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
    expect_normal_end(end);
    EXPECT_LT(end.seconds - sent, 10.0) << "the show went on after the close button";
}

TEST_F(PlayerProcess, AShowThatCannotBeOpenedSaysSoAndNeverOpensAWindow)
{
    const struct {
        const char *what;
        bool archive;
        const char *password;
    } cases[] = {
        {"no archive", false, nullptr},
        {"another password", true, "other_secret"},
        {"no password", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kt::StandInXmessage messages;
        kt::TempDir dir;
        if (c.archive) {
            ASSERT_TRUE(kt::make_archive(dir.file(SHOW_ARCHIVE_FILE),
                                         {{FRAME_STREAM_OBJECT, kt::frame_text(1, SOME_ROWS)}},
                                         "-c2", c.password));
        }
        const std::vector<std::string> before = kt::list_dir(dir.path);
        kt::PlayerRun run =
            kt::start_player(dir.path, kt::PlayerOptions().with_path_prefix(messages.dir.path));
        bool window_seen = false;
        // The mapped-window check repeats until the player exits, so a window opened even for a
        // moment is noticed.
        while (!kt::player_has_ended(run) && kt::seconds_since_start(run) < HANG_GUARD)
            window_seen = window_seen || kt::any_window_mapped();
        kt::PlayerEnd end = kt::wait_player(run, HANG_GUARD);
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.status, 1);
        EXPECT_FALSE(window_seen);
        // The pop-up's text is its last argument.
        EXPECT_EQ(messages.log(),
                  "-buttons OK:101 -default OK -center Unable to open KESTRUM.DAT\n\n");
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(end.err, ""); // the window's own complaints included
        EXPECT_EQ(kt::list_dir(dir.path), before);
    }
}

TEST_F(PlayerProcess, WithoutADisplayItSaysSoInOneLine)
{
    make_show(kt::frame_text(1, SOME_ROWS));
    kt::PlayerEnd end =
        kt::run_player(show_dir.path, HANG_GUARD,
                       kt::PlayerOptions().with_path_prefix(xmessage.dir.path).with_display(false));
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 1);
    ASSERT_FALSE(end.out.empty());
    // Exactly one line: the only newline is the last character.
    EXPECT_EQ(end.out.find('\n'), end.out.size() - 1) << end.out;
    EXPECT_NE(end.out.find("display"), std::string::npos) << end.out;
    EXPECT_EQ(xmessage.log(), "");
    expect_folder_untouched();
}

TEST_F(PlayerProcess, AGraphicsModeThatCannotBeSetIsReportedInTextMode)
{
    // Full screen needs the keyboard grab; with the grab held elsewhere and
    // the configuration allowing nothing but full screen, the mode fails.
    make_show(kt::frame_text(1, SOME_ROWS));
    // A separate connection takes the keyboard grab; XSync makes sure the grab is in place before
    // the player starts and tries to take it.
    Display *holder = XOpenDisplay(nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(XGrabKeyboard(holder, DefaultRootWindow(holder), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(holder, False);
    kt::TempDir home;
    kt::PlayerEnd end = kt::run_player(show_dir.path, HANG_GUARD,
                                       kt::PlayerOptions()
                                           .with_path_prefix(xmessage.dir.path)
                                           .with_env({home_choosing_driver(home, "XWFS")}));
    // Closing the connection releases the grab, so later tests can use the keyboard.
    XCloseDisplay(holder);
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 1);
    // The pop-up's last argument carries the library's own reason after the mode it tried to set.
    EXPECT_EQ(xmessage.log(), "-buttons OK:101 -default OK -center Unable to set a 640x480 "
                              "graphics mode: Can not grab keyboard\n\n");
    EXPECT_EQ(end.err, "");
    expect_folder_untouched();
}
