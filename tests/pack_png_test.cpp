// kestrum-pack --png: the picture of a frame is the player's screen. For each
// case the real player shows the frame on a private X server and its screen is
// read back; the PNG that kestrum-pack writes of the same frame text must
// match it pixel for pixel.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace
{

// This test's own cases, then those every drawing of a frame is held to.
const std::vector<kt::PictureCase> cases = kt::with_common_picture_cases({
    // After a frame of plain text: kestrum-pack takes a text that starts with
    // many control bytes for binary data.
    {"carets and a zero byte",
     "0\n" + kt::rows_text(std::vector<std::string>(13, std::string(60, 'p'))) + "30\n" +
         kt::rows_text(
             {"tab\there", kt::all_bytes(1, 8) + kt::all_bytes(11, 12) + kt::all_bytes(14, 31),
              kt::all_bytes(127, 160), std::string("before\0after", 12), "^ caret itself"}),
     2},
    // A row too long for the player's buffer: its rest is read as the next
    // row, and the frame's last written row, "30", as the next count line.
    {"a spilled Latin-1 line",
     "0\n" +
         kt::rows_text(
             {std::string(120, '\xe9'), "row 2", "", "", "", "", "", "", "", "", "", "", "30"}) +
         kt::rows_text({"second frame, read one line late"}),
     2},
});

// The PNG's pixels as 0xRRGGBB, read with libpng; empty when it is no PNG.
kt::Screenshot read_png(const std::string &path)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    kt::Screenshot picture;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return picture;
    picture.width = image.width;
    picture.height = image.height;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        picture.pixels.push_back(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return picture;
}

} // namespace

TEST(PackPng, EqualsThePlayersScreenPixelForPixel)
{
    kt::TempDir dir;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const std::string show = dir.file("show" + std::to_string(i));
        ASSERT_EQ(mkdir(show.c_str(), 0777), 0);
        kt::write_file(show + "/frames.txt", cases[i].frames);
        ASSERT_TRUE(kt::make_archive(show + "/kestrum.dat", {{"TAVIK", cases[i].frames}}));
        std::string output;
        ASSERT_EQ(kt::run_command({KESTRUM_PACK, "--png", std::to_string(cases[i].frame),
                                   show + "/frame.png", show + "/frames.txt"},
                                  &output),
                  0)
            << output;
        const kt::Screenshot picture = read_png(show + "/frame.png");
        ASSERT_EQ(picture.width, 640);
        ASSERT_EQ(picture.height, 480);

        kt::PlayerRun run = kt::start_player(show);
        ASSERT_TRUE(kt::wait_for_frame_of(run, 30));
        const kt::Screenshot screen = kt::settled_screen(run);
        kt::send_key("space");
        const kt::PlayerEnd end = kt::wait_player(run, 30);
        ASSERT_TRUE(end.exited && end.status == 0) << end.err;
        ASSERT_EQ(screen.width, 640);
        ASSERT_EQ(screen.height, 480);

        int differences = 0;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                if (picture.at(x, y) != screen.at(x, y) && differences++ == 0)
                    ADD_FAILURE() << "first difference at (" << x << ", " << y << "): picture "
                                  << std::hex << picture.at(x, y) << ", screen " << screen.at(x, y);
        EXPECT_EQ(differences, 0);
        EXPECT_GT(picture.lit_count(0, 0, 640, 480), 0);
    }
}

// The picture is made beside its place and moved there whole: a failure
// leaves what was there as it was, and a name that is no regular file is
// refused. "-" is standard output, with the same bytes.
TEST(PackPng, WritesSafelyOrNotAtAll)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"),
                   "15\n" + kt::rows_text({"one"}) + "15\n" + kt::rows_text({"two"}));
    std::string output;
    ASSERT_EQ(
        kt::run_command({KESTRUM_PACK, "--png", "2", "two.png", "frames.txt"}, &output, dir.path),
        0);
    EXPECT_EQ(output, "picture: frame 2 of 2 two.png written\n");
    const std::string png = kt::read_file(dir.file("two.png"));

    std::string errors;
    EXPECT_EQ(kt::run_command({KESTRUM_PACK, "--png", "3", "two.png", "frames.txt"}, &output,
                              dir.path, &errors),
              1);
    EXPECT_NE(errors.find("there is no frame 3: the player shows 2 frames"), std::string::npos)
        << errors;
    EXPECT_EQ(kt::read_file(dir.file("two.png")), png);

    ASSERT_EQ(mkdir(dir.file("folder.png").c_str(), 0777), 0);
    EXPECT_EQ(kt::run_command({KESTRUM_PACK, "--png", "1", "folder.png", "frames.txt"}, &output,
                              dir.path, &errors),
              1);
    EXPECT_NE(errors.find("cannot write folder.png: it is a folder"), std::string::npos) << errors;

    std::string streamed;
    EXPECT_EQ(kt::run_command({KESTRUM_PACK, "--png", "2", "-", "frames.txt"}, &streamed, dir.path,
                              &errors),
              0)
        << errors;
    EXPECT_EQ(streamed, png);
    EXPECT_EQ(kt::list_dir(dir.path),
              (std::vector<std::string>{"folder.png", "frames.txt", "two.png"}));
}
