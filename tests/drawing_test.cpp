// What the show puts on the screen, read back from the library's screen
// bitmap (and from the X server) after the player's own loop has run on a
// real archive at 640x480.
#include <gtest/gtest.h>

#include <allegro.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "frame_stream.h"
#include "presentation.h"
#include "show_archive.h"
#include "test_support.h"

namespace
{

const int BOX_X = 12;       // the frame box's left edge at 640x480
const int BOX_Y = 188;      // its top edge
const int PROMPT_Y = 470;   // the prompt's cell line
const int WHITE_INDEX = 15; // white in the default palette of the 8-bit mode

class Drawing : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        install_allegro(SYSTEM_AUTODETECT, &errno, atexit);
        install_keyboard();
        install_timer();
    }

    void SetUp() override
    {
        ASSERT_EQ(set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0), 0) << allegro_error;
        ASSERT_EQ(SCREEN_W, 640);
        ASSERT_EQ(SCREEN_H, 480);
        clear_keybuf();
    }

    // Plays the stream through the player's loop. `after` runs with the stream
    // still open, where the loop left it.
    template <typename After> void play(const std::string &stream_text, After after)
    {
        kt::TempDir dir;
        const std::string archive = dir.file(SHOW_ARCHIVE_FILE);
        ASSERT_TRUE(kt::make_archive(archive, {{FRAME_STREAM_OBJECT, stream_text}}));
        packfile_password(kt::archive_password);
        PACKFILE *stream = pack_fopen((archive + "#" FRAME_STREAM_OBJECT).c_str(), "rt");
        ASSERT_NE(stream, nullptr);
        BITMAP *buffer = create_bitmap(SCREEN_W, SCREEN_H);
        clear(buffer);
        run_show(stream, buffer);
        after(stream);
        destroy_bitmap(buffer);
        pack_fclose(stream);
        packfile_password(nullptr);
    }

    void play(const std::string &stream_text)
    {
        play(stream_text, [](PACKFILE *) {});
    }

    // The expected picture: the rows at their places in the box and the
    // prompt, on a bitmap `width` wide so that nothing is cut at x 640.
    static BITMAP *expected_picture(const std::vector<std::string> &rows, int width = 640)
    {
        BITMAP *picture = create_bitmap(width, 480);
        clear(picture);
        for (size_t r = 0; r < rows.size(); r++)
            textout_ex(picture, font, rows[r].c_str(), BOX_X, BOX_Y + 8 * static_cast<int>(r),
                       WHITE_INDEX, 0);
        textout_ex(picture, font, "Press any key to exit", 1, PROMPT_Y, WHITE_INDEX, 0);
        return picture;
    }

    // Compares the screen with the left 640 columns of the picture.
    static void expect_screen_shows(BITMAP *picture)
    {
        int differences = 0;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                if (getpixel(screen, x, y) != getpixel(picture, x, y)) {
                    if (differences++ == 0)
                        ADD_FAILURE()
                            << "first difference at (" << x << ", " << y << "): screen "
                            << getpixel(screen, x, y) << ", expected " << getpixel(picture, x, y);
                }
        EXPECT_EQ(differences, 0);
    }

    static int lit_on_screen(int x, int y, int w, int h)
    {
        int lit = 0;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++)
                lit += getpixel(screen, i, j) != 0;
        return lit;
    }
};

} // namespace

TEST_F(Drawing, RowsStandInTheCentredBoxAndThePromptAtTheBottomLeft)
{
    std::vector<std::string> rows;
    for (int r = 0; r < 13; r++)
        rows.push_back(std::string(77, static_cast<char>('A' + r)));
    play(kt::frame_text(0, rows));

    BITMAP *picture = expected_picture(rows);
    expect_screen_shows(picture);
    destroy_bitmap(picture);
    // The box covers lines 188 to 291 and columns 12 to 627, the prompt's
    // cells lines 470 to 477 from column 1.
    EXPECT_EQ(lit_on_screen(0, 0, 640, 188), 0);
    EXPECT_EQ(lit_on_screen(0, 292, 640, 470 - 292), 0);
    EXPECT_EQ(lit_on_screen(0, 188, 12, 104), 0);
    EXPECT_EQ(lit_on_screen(628, 188, 12, 104), 0);
    EXPECT_GT(lit_on_screen(12, 188, 8, 8), 0);
    EXPECT_GT(lit_on_screen(620, 284, 8, 8), 0);
    EXPECT_GT(lit_on_screen(1, 470, 8, 8), 0); // the P of the prompt
    EXPECT_EQ(lit_on_screen(0, 470, 1, 10), 0);
}

TEST_F(Drawing, TextIsWhiteOnTheScreenAndOnTheXDisplay)
{
    play(kt::frame_text(0, {"#"}));
    EXPECT_EQ(makecol(255, 255, 255), WHITE_INDEX);
    int lit = 0;
    for (int y = BOX_Y; y < BOX_Y + 8; y++)
        for (int x = BOX_X; x < BOX_X + 8; x++)
            if (getpixel(screen, x, y) != 0) {
                EXPECT_EQ(getpixel(screen, x, y), WHITE_INDEX);
                lit++;
            }
    ASSERT_GT(lit, 0);

    // The X server gets the picture at the library's next background flush.
    kt::Screenshot shot;
    for (int attempt = 0; attempt < 200; attempt++) {
        shot = kt::capture_screen();
        if (shot.width == 640 && shot.lit_count(BOX_X, BOX_Y, 8, 8) == lit)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(shot.width, 640);
    for (int y = BOX_Y; y < BOX_Y + 8; y++)
        for (int x = BOX_X; x < BOX_X + 8; x++)
            EXPECT_EQ(shot.at(x, y), getpixel(screen, x, y) ? 0xFFFFFFu : 0u)
                << "at (" << x << ", " << y << ")";
}

TEST_F(Drawing, ALongRowIsCutAtTheScreenEdge)
{
    std::string row;
    for (int i = 0; i < 100; i++)
        row += "HM"[i % 2]; // glyphs lit in their left columns
    play(kt::frame_text(0, {row}));

    BITMAP *wide = expected_picture({row}, 12 + 100 * 8);
    expect_screen_shows(wide);
    destroy_bitmap(wide);
    // Character 78 whole at x 628..635, character 79 in x 636..639 only.
    EXPECT_GT(lit_on_screen(628, BOX_Y, 8, 8), 0);
    EXPECT_GT(lit_on_screen(636, BOX_Y, 4, 8), 0);
}

TEST_F(Drawing, ATabIsACaretAndTheTextGoesOnInTheNextCell)
{
    play(kt::frame_text(0, {"a\tb", "x\x01y"}));
    BITMAP *picture = expected_picture({"a^b", "x^y"});
    expect_screen_shows(picture);
    destroy_bitmap(picture);
}

TEST_F(Drawing, EachFrameIsDrawnOnAClearedBuffer)
{
    // A long first frame, then a short one: nothing of the first remains.
    play(kt::frame_text(0, {std::string(77, 'X'), std::string(77, 'X')}) +
         kt::frame_text(0, {"ab"}));
    BITMAP *picture = expected_picture({"ab"});
    expect_screen_shows(picture);
    destroy_bitmap(picture);
}

TEST_F(Drawing, AKeyWhileTheFirstFrameIsComposedLeavesTheScreenBlack)
{
    simulate_keypress(' ');
    play(kt::frame_text(0, {"row 0", "row 1", "row 2"}), [](PACKFILE *stream) {
        // The key was taken after the first row: the stream stands at row 1.
        char row[ROW_LINE_SIZE];
        read_text_row(stream, row);
        EXPECT_STREQ(row, "row 1");
    });
    EXPECT_EQ(lit_on_screen(0, 0, 640, 480), 0);
    EXPECT_FALSE(keypressed());
}
