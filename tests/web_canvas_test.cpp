// The page's picture is the player's picture: for each case, the real player
// shows a frame on a private X server and its screen is read back; the page
// kestrum-pack --html makes of the same text is opened at that frame in a
// real browser, and its canvas must match the screen pixel for pixel. In the
// box view, shown in a 1280 x 800 window, every pixel of the rows and their
// margin must be the screen's, twice as large.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screen_layout.h"
#include "show_archive.h"
#include "test_support.h"

namespace
{

// A first frame held 0 with one row too long for the player's buffer: its
// rest is read as the next row, and every later line one place on. The
// frame's last written row, "30", becomes the next frame's count line.
std::string spilled(const std::string &long_row)
{
    std::vector<std::string> first = {long_row, "row 2", "row 3"};
    first.resize(12);
    first.push_back("30");
    return "0\n" + kt::rows_text(first) +
           kt::rows_text({"second frame, read one line late", "x", "y"});
}

// This test's own cases, then those every drawing of a frame is held to.
const std::vector<kt::PictureCase> cases = kt::with_common_picture_cases({
    // After a frame of plain text: kestrum-pack takes a text that starts with
    // many control bytes for binary data.
    {"carets and a zero byte",
     "0\n" + kt::rows_text(std::vector<std::string>(13, std::string(60, 'p'))) + "30\n" +
         kt::rows_text({"tab\there", kt::all_bytes(1, 31), kt::all_bytes(127, 160),
                        std::string("before\0after", 12), "^ caret itself", "\x1b[0m escape"}),
     2},
    {"CR LF line ends",
     "0\r\n" + kt::rows_text({"first"}, "\r\n") + "30\r\n" +
         kt::rows_text({"second", "crlf"}, "\r\n"),
     2},
    {"a spilled ASCII line", spilled(std::string(150, 'a') + std::string(100, 'b')), 2},
    {"a spilled Latin-1 line", spilled(std::string(120, '\xe9')), 2},
});

} // namespace

TEST(WebCanvas, EqualsThePlayersScreenPixelForPixel)
{
    kt::TempDir dir;
    std::vector<kt::Screenshot> screens;
    std::vector<std::string> dump_arguments = {"node", KESTRUM_WEB_TESTS "/canvas_pixels.mjs"};
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const std::string show = dir.file("show" + std::to_string(i));
        ASSERT_EQ(kt::run_command({"mkdir", show}), 0);
        kt::write_file(show + "/frames.txt", cases[i].frames);
        ASSERT_TRUE(kt::make_archive(show + "/" SHOW_ARCHIVE_FILE,
                                     {{FRAME_STREAM_OBJECT, cases[i].frames}}));
        std::string output;
        ASSERT_EQ(kt::run_command(
                      {KESTRUM_PACK, "--html", show + "/page.html", show + "/frames.txt"}, &output),
                  0)
            << output;
        dump_arguments.push_back(show + "/page.html#frame=" + std::to_string(cases[i].frame));
        dump_arguments.push_back(show + "/canvas.rgb");
        dump_arguments.push_back(show + "/page.html#frame=" + std::to_string(cases[i].frame) +
                                 "&view=box");
        dump_arguments.push_back(show + "/box.rgb");

        kt::PlayerRun run = kt::start_player(show);
        ASSERT_TRUE(kt::wait_for_frame_of(run, 30));
        screens.push_back(kt::settled_screen(run));
        kt::send_key("space");
        const kt::PlayerEnd end = kt::wait_player(run, 30);
        ASSERT_TRUE(end.exited && end.status == 0) << end.err;
        ASSERT_EQ(screens.back().width, 640);
        ASSERT_EQ(screens.back().height, 480);
    }

    std::string output;
    ASSERT_EQ(kt::run_command(dump_arguments, &output), 0) << output;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const std::string canvas =
            kt::read_file(dir.file("show" + std::to_string(i)) + "/canvas.rgb");
        ASSERT_EQ(canvas.size(), 640u * 480u * 3u);
        int differences = 0, lit = 0;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) {
                const size_t at = 3 * (static_cast<size_t>(y) * 640 + x);
                const uint32_t drawn = static_cast<unsigned char>(canvas[at]) << 16 |
                                       static_cast<unsigned char>(canvas[at + 1]) << 8 |
                                       static_cast<unsigned char>(canvas[at + 2]);
                lit += drawn != 0;
                if (drawn != screens[i].at(x, y) && differences++ == 0)
                    ADD_FAILURE() << "first difference at (" << x << ", " << y << "): canvas "
                                  << std::hex << drawn << ", screen " << screens[i].at(x, y);
            }
        EXPECT_EQ(differences, 0);
        EXPECT_GT(lit, 0);

        const int scale = 2, width = box_view_width() * scale, height = box_view_height() * scale;
        const std::string box = kt::read_file(dir.file("show" + std::to_string(i)) + "/box.rgb");
        ASSERT_EQ(box.size(), 3u * width * height);
        int box_differences = 0, box_lit = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const size_t at = 3 * (static_cast<size_t>(y) * width + x);
                const uint32_t shown = static_cast<unsigned char>(box[at]) << 16 |
                                       static_cast<unsigned char>(box[at + 1]) << 8 |
                                       static_cast<unsigned char>(box[at + 2]);
                const uint32_t expected =
                    screens[i].at(box_view_left() + x / scale, box_view_top() + y / scale);
                box_lit += shown != 0;
                if (shown != expected && box_differences++ == 0)
                    ADD_FAILURE() << "box view: first difference at (" << x << ", " << y
                                  << "): page " << std::hex << shown << ", screen " << expected;
            }
        EXPECT_EQ(box_differences, 0);
        EXPECT_GT(box_lit, 0);
    }
}
