// kestrum-convert as a real process, on sources made here: pictures and GIFs
// written byte by byte, clips made with the ffmpeg program. And the round
// trip: a conversion packed with kestrum-pack and played by the real player
// on a private X server shows exactly the conversion's own rendering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cell_matcher.h"
#include "glyph_table.h"
#include "show_archive.h"
#include "test_support.h"

namespace
{

const int WIDTH = AREA_WIDTH, HEIGHT = AREA_HEIGHT; // the box: 616 x 104
const double HANG_GUARD = 60;

struct Frame {
    int hold;
    std::vector<std::string> rows;
};

struct Conversion {
    int status;
    std::string out, err;
};

Conversion convert(std::vector<std::string> arguments, const std::string &cwd = "")
{
    arguments.insert(arguments.begin(), KESTRUM_CONVERT);
    Conversion run;
    run.status = kt::run_command(arguments, &run.out, cwd, &run.err);
    return run;
}

// The same within an address space of ADDRESS_SPACE bytes (prlimit --as),
// where the build allows one: the sanitizer reserves terabytes. The C
// library's per-thread memory pools, each of which reserves 64 MB, are kept
// few, so that the bound means the same on a machine of many cores.
const char ADDRESS_SPACE[] = "2147483648"; // 2 GB

Conversion convert_in_bounded_memory(std::vector<std::string> arguments)
{
#if !defined(__SANITIZE_ADDRESS__)
    arguments.insert(arguments.begin(), {"prlimit", std::string("--as=") + ADDRESS_SPACE, "--",
                                         "env", "MALLOC_ARENA_MAX=2", KESTRUM_CONVERT});
    Conversion run;
    run.status = kt::run_command(arguments, &run.out, "", &run.err);
    return run;
#else
    return convert(arguments);
#endif
}

// What kind of file a path is, without following a link: "file", "link ->
// TARGET", "character device 1,3", "fifo", "folder", or "missing".
std::string kind_of(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        const ssize_t size = readlink(path.c_str(), target, sizeof target);
        return "link -> " + std::string(target, size > 0 ? size : 0);
    }
    if (S_ISCHR(status.st_mode))
        return "character device " + std::to_string(major(status.st_rdev)) + "," +
               std::to_string(minor(status.st_rdev));
    return S_ISFIFO(status.st_mode) ? "fifo" : S_ISDIR(status.st_mode) ? "folder" : "file";
}

std::string fingerprint(const std::string &bytes)
{
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>()(bytes));
}

// Every entry of a folder with its kind, and the size and hash of its files.
std::vector<std::string> folder_snapshot(const std::string &folder)
{
    std::vector<std::string> entries;
    for (const std::string &name : kt::list_dir(folder)) {
        const std::string kind = kind_of(folder + "/" + name);
        entries.push_back(
            name + ": " + kind +
            (kind == "file" ? " " + fingerprint(kt::read_file(folder + "/" + name)) : ""));
    }
    return entries;
}

// The frame text as frames of a hold and 13 rows (rows keep no line end).
std::vector<Frame> parse_frames(const std::string &text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    EXPECT_EQ(begin, text.size()) << "the text does not end with a line end";
    EXPECT_EQ(lines.size() % 14, 0u) << "not whole frames of 14 lines";
    std::vector<Frame> frames;
    for (size_t i = 0; i + 14 <= lines.size(); i += 14) {
        Frame frame;
        frame.hold = std::stoi(lines[i]);
        frame.rows.assign(lines.begin() + i + 1, lines.begin() + i + 14);
        frames.push_back(frame);
    }
    return frames;
}

std::vector<Frame> convert_to_frames(const std::vector<std::string> &arguments)
{
    const Conversion run = convert(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return parse_frames(run.out);
}

std::vector<int> holds_of(const std::vector<Frame> &frames)
{
    std::vector<int> holds;
    for (const Frame &frame : frames)
        holds.push_back(frame.hold);
    return holds;
}

// Cells other than spaces, as (row, column).
std::set<std::pair<int, int>> lit_cells(const Frame &frame)
{
    std::set<std::pair<int, int>> cells;
    for (int row = 0; row < static_cast<int>(frame.rows.size()); row++)
        for (int column = 0; column < static_cast<int>(frame.rows[row].size()); column++)
            if (frame.rows[row][column] != ' ')
                cells.insert({row, column});
    return cells;
}

void make_clip(const std::vector<std::string> &ffmpeg_arguments)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), ffmpeg_arguments.begin(), ffmpeg_arguments.end());
    std::string output;
    ASSERT_EQ(kt::run_command(argv, &output), 0) << output;
}

// ---- sources written byte by byte --------------------------------------------

using Bitmap = std::vector<uint8_t>; // WIDTH x HEIGHT, grey

void write_pgm(const std::string &path, const Bitmap &pixels)
{
    kt::write_file(path, "P5 " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + " 255\n" +
                             std::string(pixels.begin(), pixels.end()));
}

// A white square of `cells` x `cells` cells with its top left at a cell.
Bitmap square_at(int row, int column, int cells = 1)
{
    Bitmap pixels(WIDTH * HEIGHT, 0);
    for (int y = row * 8; y < (row + cells) * 8; y++)
        for (int x = column * 8; x < (column + cells) * 8; x++)
            pixels[y * WIDTH + x] = 255;
    return pixels;
}

// A GIF of black and white frames, each with its own delay in hundredths of
// a second, and with a loop count (0: forever) unless `loops` is -1. Its LZW
// data is uncompressed: 8-bit codes, the table cleared before it would grow.
std::string make_gif(const std::vector<Bitmap> &frames, const std::vector<int> &delays,
                     int loops = -1)
{
    auto little = [](int value) { return std::string{char(value & 255), char(value >> 8)}; };
    std::string gif = "GIF89a" + little(WIDTH) + little(HEIGHT) + std::string("\x80\x00\x00", 3) +
                      std::string("\x00\x00\x00\xff\xff\xff", 6);
    if (loops >= 0)
        gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16) + little(loops) + '\x00';
    for (size_t f = 0; f < frames.size(); f++) {
        gif += std::string("\x21\xf9\x04\x04", 4) + little(delays[f]) + std::string("\x00\x00", 2);
        gif += "\x2c" + little(0) + little(0) + little(WIDTH) + little(HEIGHT) + '\x00';
        std::string codes;
        for (size_t i = 0; i < frames[f].size(); i++) {
            if (i % 100 == 0)
                codes += '\x80'; // clear
            codes += frames[f][i] ? '\x01' : '\x00';
        }
        codes += '\x81'; // end of information
        gif += '\x07';   // minimum code size: codes of 8 bits
        for (size_t i = 0; i < codes.size(); i += 255) {
            const std::string block = codes.substr(i, 255);
            gif += char(block.size()) + block;
        }
        gif += '\x00';
    }
    return gif + "\x3b";
}

} // namespace

// Every cell drawn in a character's own pixels comes back as that character,
// in both character sets; characters whose glyphs look alike stand for each
// other, so only those with a glyph of their own are asked for.
TEST(Convert, AGlyphsOwnPixelsComeBackAsThatCharacter)
{
    for (bool latin1 : {false, true}) {
        SCOPED_TRACE(latin1 ? "--latin1" : "ASCII");
        std::vector<unsigned char> codes;
        for (unsigned char code : usable_characters(latin1)) {
            bool repeated = false;
            for (unsigned char other : codes)
                repeated = repeated || std::memcmp(glyph_rows[other], glyph_rows[code], 8) == 0;
            if (!repeated)
                codes.push_back(code);
        }
        ASSERT_GE(codes.size(), latin1 ? 180u : 95u);
        std::vector<std::string> rows(AREA_ROWS);
        for (size_t i = 0; i < codes.size(); i++)
            rows[i / AREA_COLUMNS] += char(codes[i]);
        kt::TempDir dir;
        write_pgm(dir.file("glyphs.pgm"), render_rows(rows));
        std::vector<std::string> arguments = {dir.file("glyphs.pgm")};
        if (latin1)
            arguments.push_back("--latin1");
        const std::vector<Frame> frames = convert_to_frames(arguments);
        ASSERT_EQ(frames.size(), 1u);
        for (std::string &row : rows)
            row.erase(row.find_last_not_of(' ') + 1);
        EXPECT_EQ(frames[0].rows, rows);
        EXPECT_EQ(frames[0].hold, 99) << "a lone picture is held 6.6 s";
    }
}

// Whatever the picture, only printable ASCII comes out, or Latin-1 letters
// and signs with --latin1: never a control character or a byte the player
// draws as a caret.
TEST(Convert, OnlyCharactersThePlayerDrawsWellComeOut)
{
    kt::TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    make_clip({"-f", "lavfi", "-t", "1", "-i", "mandelbrot=s=616x104:r=15,noise=alls=60:allf=t",
               "-c:v", "ffv1", clip});
    for (bool latin1 : {false, true}) {
        std::vector<std::string> arguments = {clip};
        if (latin1)
            arguments.push_back("--latin1");
        std::set<unsigned char> used;
        for (const Frame &frame : convert_to_frames(arguments))
            for (const std::string &row : frame.rows)
                used.insert(row.begin(), row.end());
        EXPECT_GT(used.size(), 40u);
        for (unsigned char code : used) {
            EXPECT_TRUE((code >= 32 && code <= 126) || (latin1 && code >= 161))
                << "byte " << int(code) << (latin1 ? " with --latin1" : "");
        }
        EXPECT_EQ(*used.rbegin() > 126, latin1);
    }
}

// A GIF's own delays become the holds, on a timeline of fifteenths rounded at
// every frame's start: 0, 0.10, 0.35, 0.40, 0.42, 1.02, end 1.52 s fall on
// 0, 2, 5, 6, 6, 15, 23. The frame of 0.40 s falls on the same fifteenth as
// the next and is left out, without shifting anything after it.
TEST(Convert, AGifsUnevenDelaysBecomeHoldsWithoutDrift)
{
    const std::vector<int> delays = {10, 25, 5, 2, 60, 50};
    std::vector<Bitmap> frames;
    for (size_t i = 0; i < delays.size(); i++)
        frames.push_back(square_at(5, 2 * static_cast<int>(i)));
    kt::TempDir dir;
    kt::write_file(dir.file("uneven.gif"), make_gif(frames, delays));
    const std::vector<Frame> converted = convert_to_frames({dir.file("uneven.gif")});
    EXPECT_EQ(holds_of(converted), (std::vector<int>{2, 3, 1, 9, 8}));
    const int shown[] = {0, 1, 2, 4, 5}; // the source frames left after the drop
    for (size_t i = 0; i < converted.size() && i < 5; i++)
        EXPECT_EQ(lit_cells(converted[i]), (std::set<std::pair<int, int>>{{5, 2 * shown[i]}}))
            << "frame " << i;
}

// A white square moving on black: every frame shows the square in the cells
// it covers and nothing else, one fifteenth each.
TEST(Convert, AWhiteSquareMovingOnBlackIsFollowedCellByCell)
{
    kt::TempDir dir;
    const std::string clip = dir.file("square.mkv");
    make_clip({"-f", "lavfi", "-i", "color=black:s=616x104:r=15:d=1", "-f", "lavfi", "-i",
               "color=white:s=16x16:r=15:d=1", "-filter_complex",
               "[0][1]overlay=x=16*round(t*15):y=40", "-c:v", "ffv1", clip});
    const std::vector<Frame> frames = convert_to_frames({clip});
    ASSERT_EQ(frames.size(), 15u);
    for (int n = 0; n < 15; n++) {
        EXPECT_EQ(frames[n].hold, 1);
        const std::set<std::pair<int, int>> expected = {
            {5, 2 * n}, {5, 2 * n + 1}, {6, 2 * n}, {6, 2 * n + 1}};
        EXPECT_EQ(lit_cells(frames[n]), expected) << "frame " << n;
    }
}

// Clips whose frames carry their own number in binary (cell n of the top row
// lit for bit n), at rates that fit the timeline badly: wherever a frame
// starts on the output, the source frame it shows started within a fifteenth
// of that time, the holds add up to the clip's length, and with --fps-limit
// frames are at least 1/FPS apart.
TEST(Convert, FramesStayWithinAFifteenthOfTheSourceAtAnyRate)
{
    const struct {
        const char *rate;
        double fps;
        double seconds;
        const char *fps_limit;
    } cases[] = {
        {"25", 25, 4, nullptr},
        {"24000/1001", 24000.0 / 1001, 6, nullptr},
        {"30", 30, 3, nullptr},
        {"7", 7, 3, nullptr},
        {"12", 12, 3, nullptr},
        {"25", 25, 4, "5"},
        {"24000/1001", 24000.0 / 1001, 4, "10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("rate ") + c.rate + (c.fps_limit ? " limit " : "") +
                     (c.fps_limit ? c.fps_limit : ""));
        kt::TempDir dir;
        const std::string clip = dir.file("numbered.mkv");
        make_clip({"-f", "lavfi", "-t", std::to_string(c.seconds), "-i",
                   std::string("nullsrc=s=616x104:r=") + c.rate +
                       ",format=gray,geq=lum='255*lt(Y,8)*mod(floor(N/pow(2,floor(X/8))),2)'",
                   "-c:v", "ffv1", clip});
        std::vector<std::string> arguments = {clip};
        if (c.fps_limit)
            arguments.insert(arguments.end(), {"--fps-limit", c.fps_limit});
        const std::vector<Frame> frames = convert_to_frames(arguments);
        ASSERT_FALSE(frames.empty());
        const double limit = c.fps_limit ? std::atof(c.fps_limit) : 15;
        const int frames_in_clip = static_cast<int>(std::lround(c.seconds * c.fps));
        int tick = 0, last_number = -1;
        for (const Frame &frame : frames) {
            int number = 0;
            for (int bit = 0; bit < 12 && bit < static_cast<int>(frame.rows[0].size()); bit++)
                number |= (frame.rows[0][bit] != ' ') << bit;
            EXPECT_GT(number, last_number) << "at tick " << tick;
            EXPECT_LE(std::fabs(tick / 15.0 - number / c.fps), 1.0 / limit + 1e-9)
                << "frame " << number << " at tick " << tick;
            EXPECT_GE(frame.hold, 15.0 / limit - 1) << "frame " << number;
            last_number = number;
            tick += frame.hold;
        }
        EXPECT_EQ(tick, std::lround(frames_in_clip / c.fps * 15));
    }
}

// A still scene, encoded lossily with noise that changes every frame, is one
// frame: its 8 seconds (120 fifteenths) split at the count line's 99.
TEST(Convert, AStillVideoIsOneFrameHeldAsLongAsItLasts)
{
    kt::TempDir dir;
    make_clip({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", dir.file("still.png")});
    const std::string clip = dir.file("still.mp4");
    make_clip({"-loop", "1", "-t", "8", "-i", dir.file("still.png"), "-vf", "noise=alls=6:allf=t",
               "-r", "25", "-c:v", "libx264", "-crf", "30", "-pix_fmt", "yuv420p", clip});
    for (const char *mode : {"--fit", "--fill", "--ramp"}) {
        SCOPED_TRACE(mode);
        const std::vector<Frame> frames = convert_to_frames({clip, mode});
        ASSERT_EQ(holds_of(frames), (std::vector<int>{99, 21}));
        EXPECT_EQ(frames[0].rows, frames[1].rows);
        EXPECT_GT(lit_cells(frames[0]).size(), 100u);
    }
}

// --fit keeps a 4:3 picture's shape and centres it (17 of 77 columns, all 13
// rows); --fill covers the box; --stretch too; --width narrows the box. A
// picture that leaves more than half of its area empty gets one note that
// names --fill.
TEST(Convert, FitFillStretchAndWidthPlaceThePicture)
{
    kt::TempDir dir;
    const std::string picture = dir.file("white.png");
    make_clip({"-f", "lavfi", "-i", "color=white:s=640x480", "-frames:v", "1", picture});
    const std::string note_17 = "kestrum-convert: note: the picture uses 17x13 of the 77x13 "
                                "cells; --fill fills them, cropping the picture\n";
    std::string note_17_of_40 = note_17;
    note_17_of_40.replace(note_17.find("77x13"), 5, "40x13");
    const struct {
        std::vector<std::string> options;
        int first_column, columns, rows;
        std::string note;
    } cases[] = {
        {{}, 30, 17, 13, note_17},
        {{"--fit"}, 30, 17, 13, note_17},
        {{"--fill"}, 0, 77, 13, ""},
        {{"--stretch"}, 0, 77, 13, ""},
        {{"--stretch", "--width", "40"}, 18, 40, 13, ""},
        {{"--fit", "--width", "40"}, 30, 17, 13, note_17_of_40},
        {{"--fit", "--width", "20"}, 30, 17, 13, ""}, // more than half of 20 x 13
        {{"--fit", "--width", "10"}, 33, 10, 8, ""},  // 80 x 60 pixels: 7.5 rows
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = {picture};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const Conversion run = convert(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.note);
        const std::vector<Frame> frames = parse_frames(run.out);
        ASSERT_EQ(frames.size(), 1u);
        int rows = 0;
        for (const std::string &row : frames[0].rows) {
            if (row.empty())
                continue;
            rows++;
            const size_t first = row.find_first_not_of(' ');
            EXPECT_EQ(static_cast<int>(first), c.first_column) << row;
            EXPECT_EQ(static_cast<int>(row.size() - first), c.columns) << row;
        }
        EXPECT_EQ(rows, c.rows);
    }
    // --invert: a white picture is black, all spaces.
    const std::vector<Frame> inverted = convert_to_frames({picture, "--fill", "--invert"});
    ASSERT_EQ(inverted.size(), 1u);
    EXPECT_TRUE(lit_cells(inverted[0]).empty());
}

// A picture's levels are stretched between its own darkest and brightest
// parts: a bright sky and a dark room each spread over many characters,
// where without the stretch (--levels off) one character fills nearly every
// cell. A picture of pure black and white stays as it is.
TEST(Convert, LevelsAreStretchedSoThatNoPictureFillsWithOneCharacter)
{
    kt::TempDir dir;
    const struct {
        const char *name, *luma; // a 616 x 104 picture, its brightness at X, Y
    } pictures[] = {
        {"bright sky", "200+40*X/W-10*lt(abs(Y-40),8)*lt(abs(X-300),60)"},
        {"dark room", "2+8*Y/H+4*lt(abs(X-200),30)"},
    };
    for (const auto &picture : pictures) {
        SCOPED_TRACE(picture.name);
        const std::string path = dir.file("picture.png");
        make_clip({"-f", "lavfi", "-i",
                   std::string("nullsrc=s=616x104,format=gray,geq=lum='") + picture.luma + "'",
                   "-frames:v", "1", path});
        for (bool stretched : {true, false}) {
            SCOPED_TRACE(stretched ? "levels on" : "levels off");
            std::vector<std::string> arguments = {path};
            if (!stretched)
                arguments.insert(arguments.end(), {"--levels", "off"});
            const std::vector<Frame> frames = convert_to_frames(arguments);
            ASSERT_EQ(frames.size(), 1u);
            std::map<char, int> uses;
            for (const std::string &row : frames[0].rows)
                for (int column = 0; column < AREA_COLUMNS; column++)
                    uses[column < static_cast<int>(row.size()) ? row[column] : ' ']++;
            int most = 0;
            for (const auto &use : uses)
                most = std::max(most, use.second);
            const int cells = AREA_COLUMNS * AREA_ROWS;
            if (stretched) {
                EXPECT_GE(uses.size(), 8u);
                EXPECT_LT(most, cells / 2);
            } else {
                EXPECT_GT(most, cells * 9 / 10);
            }
        }
    }
    // Black and white only: every glyph's own pixels still come back as it.
    const std::vector<std::string> rows = {"", "", "", "", "   kestrum  :-)  #@!"};
    write_pgm(dir.file("text.pgm"), render_rows(rows));
    const std::vector<Frame> text = convert_to_frames({dir.file("text.pgm")});
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].rows[4], rows[4]);
}

// --repeat plays the source (here a GIF of 12 frames of one fifteenth) so
// many times in all, and --until until the show lasts that long on the
// player's clock, where a hold of n shows trunc(n * 1000 / 15) ms: 8 s is
// 121 frames of 66 ms (7.986 s), not 120. A GIF's own loop count plays it
// that many more times; one that loops forever plays once.
TEST(Convert, RepeatUntilAndTheGifsLoopCountMakeALongerShow)
{
    // Delays of 7, 7 and 6 hundredths put every frame on a fifteenth of its own.
    std::vector<Bitmap> frames;
    std::vector<int> delays;
    for (int i = 0; i < 12; i++) {
        frames.push_back(square_at(i % 13, i));
        delays.push_back(i % 3 == 2 ? 6 : 7);
    }
    kt::TempDir dir;
    const struct {
        int loops; // the GIF's loop count; -1: none
        std::vector<std::string> options;
        size_t frames;
        int milliseconds;
    } cases[] = {
        {-1, {}, 12, 12 * 66},
        {0, {}, 12, 12 * 66},
        {2, {}, 36, 36 * 66},
        {2, {"--repeat", "1"}, 12, 12 * 66},
        {-1, {"--repeat", "3"}, 36, 36 * 66},
        {-1, {"--until", "8"}, 121, 121 * 66},
        {0, {"--until", "0:02.5"}, 38, 38 * 66}, // 2.508 s is nearer than 2.442 s
        {2, {"--until", "0.5"}, 8, 8 * 66},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("loops " + std::to_string(c.loops) + " " +
                     ::testing::PrintToString(c.options));
        const std::string gif = dir.file("loop.gif");
        kt::write_file(gif, make_gif(frames, delays, c.loops));
        std::vector<std::string> arguments = {gif};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const std::vector<Frame> converted = convert_to_frames(arguments);
        ASSERT_EQ(converted.size(), c.frames);
        int milliseconds = 0;
        for (size_t i = 0; i < converted.size(); i++) {
            EXPECT_EQ(converted[i].hold, 1) << "frame " << i;
            milliseconds += converted[i].hold * 1000 / 15;
            EXPECT_EQ(lit_cells(converted[i]),
                      (std::set<std::pair<int, int>>{{int(i % 12) % 13, int(i % 12)}}))
                << "frame " << i;
        }
        EXPECT_EQ(milliseconds, c.milliseconds);
    }
}

// --from and --to take a part: the frame that shows at --from comes first,
// and the part lasts exactly to - from.
TEST(Convert, FromAndToTakeAPartOfTheSource)
{
    const std::vector<int> delays = {100, 100, 100, 100};
    std::vector<Bitmap> frames;
    for (int i = 0; i < 4; i++)
        frames.push_back(square_at(0, i));
    kt::TempDir dir;
    kt::write_file(dir.file("seconds.gif"), make_gif(frames, delays));
    const std::vector<Frame> part =
        convert_to_frames({dir.file("seconds.gif"), "--from", "1.5", "--to", "0:03.2"});
    ASSERT_EQ(holds_of(part), (std::vector<int>{8, 15, 3}));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(lit_cells(part[i]), (std::set<std::pair<int, int>>{{0, i + 1}}));
    // A lone picture is held until --to: 10 s, split at 99 fifteenths.
    write_pgm(dir.file("picture.pgm"), square_at(2, 2));
    EXPECT_EQ(holds_of(convert_to_frames({dir.file("picture.pgm"), "--to", "10"})),
              (std::vector<int>{99, 51}));
}

// Inputs that cannot be converted, and outputs that cannot be written: one
// line that says so, exit status 1, nothing on standard output, and nothing
// in the folder made, replaced or changed, within a bounded address space.
// Device nodes and FIFOs are made here, never the system's.
TEST(Convert, BadInputsAndOutputsFailWithOneLineAndLeaveNoFile)
{
    kt::TempDir dir;
    kt::write_file(dir.file("garbage.gif"), "this is not a picture\n");
    kt::write_file(dir.file("no-frames.y4m"), "YUV4MPEG2 W64 H64 F25:1 Ip A1:1 C420jpeg\n");
    make_clip({"-f", "lavfi", "-i", "sine=d=1", dir.file("sound.wav")});
    write_pgm(dir.file("good.pgm"), square_at(3, 3));
    mkdir(dir.file("folder").c_str(), 0755);
    ASSERT_EQ(mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("null", dir.file("link-to-null").c_str()), 0);
    ASSERT_EQ(symlink("fifo", dir.file("link-to-fifo").c_str()), 0);
    ASSERT_EQ(symlink("good.pgm", dir.file("link-to-input").c_str()), 0);
    // A GIF of 702 bytes whose header claims 16000 x 16000 pixels: decoded,
    // it would take gigabytes.
    std::string giant = make_gif({square_at(0, 0)}, {10});
    giant.replace(6, 4, "\x80\x3e\x80\x3e", 4);
    giant.replace(giant.find('\x2c') + 5, 4, "\x80\x3e\x80\x3e", 4);
    giant.resize(700);
    giant += "\x00\x3b";
    kt::write_file(dir.file("giant.gif"), giant);
    // Playlists and lists of files, naming a file outside its folder.
    make_clip({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-f", "mpegts", dir.file("secret.ts")});
    kt::write_file(dir.file("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                              dir.file("secret.ts") + "\n#EXT-X-ENDLIST\n");
    kt::write_file(dir.file("list.ffconcat"), "ffconcat version 1.0\nfile secret.ts\n");
    const struct {
        std::vector<std::string> arguments;
        const char *says;
    } cases[] = {
        {{dir.file("missing.mp4"), "-o", dir.file("out.txt")}, "cannot read it"},
        {{dir.file("garbage.gif"), "-o", dir.file("out.txt")}, "not a picture or video"},
        {{dir.file("sound.wav"), "-o", dir.file("out.txt")}, "no video stream"},
        {{dir.file("no-frames.y4m"), "-o", dir.file("out.txt")}, "no frames"},
        {{dir.file("giant.gif"), "-o", dir.file("out.txt")},
         "giant.gif: its pictures are 16000 x 16000 pixels: more than the 8192 x 8192"},
        {{dir.file("list.m3u8"), "-o", dir.file("out.txt")}, "names further files to read"},
        {{dir.file("list.ffconcat"), "-o", dir.file("out.txt")}, "names further files to read"},
        {{dir.file("good.pgm"), "--from", "10", "-o", dir.file("out.txt")}, "no frames after 10"},
        {{dir.file("good.pgm"), "-o", dir.file("missing/out.txt")}, "cannot write"},
        {{dir.file("good.pgm"), "-o", dir.file("folder")}, "it is a folder"},
        {{dir.file("good.pgm"), "-o", dir.file("null")}, "it is a character device"},
        {{dir.file("good.pgm"), "-o", dir.file("fifo")}, "it is a FIFO"},
        {{dir.file("good.pgm"), "-o", dir.file("link-to-null")}, "it is a character device"},
        {{dir.file("good.pgm"), "-o", dir.file("link-to-fifo")}, "it is a FIFO"},
        {{dir.file("good.pgm"), "-o", dir.file("good.pgm")}, "it is the input"},
        {{dir.file("good.pgm"), "-o", dir.file("link-to-input")}, "it is the input"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const std::vector<std::string> before = folder_snapshot(dir.path);
        const Conversion run = convert_in_bounded_memory(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("kestrum-convert: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(folder_snapshot(dir.path), before);
    }
    // The same picture to a good place works, and says nothing.
    const Conversion good = convert({dir.file("good.pgm"), "-o", dir.file("out.txt")});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.out, "");
    EXPECT_TRUE(kt::file_exists(dir.file("out.txt")));
}

// An output that is a symbolic link replaces the file it names, through a
// chain of links and across folders; the links stay, and no temporary file
// is left in either folder. "-" is standard output, written as a stream: no
// file of that name, and nothing else, appears where it runs.
TEST(Convert, OutputsThroughLinksReplaceTheirTargetAndDashIsStandardOutput)
{
    kt::TempDir dir;
    write_pgm(dir.file("picture.pgm"), square_at(3, 3));
    const Conversion plain = convert({dir.file("picture.pgm")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(parse_frames(plain.out).size(), 1u);

    mkdir(dir.file("links").c_str(), 0755);
    mkdir(dir.file("frames").c_str(), 0755);
    kt::write_file(dir.file("frames/real.txt"), "an older text\n");
    ASSERT_EQ(symlink("../frames/real.txt", dir.file("links/first").c_str()), 0);
    ASSERT_EQ(symlink("first", dir.file("links/second").c_str()), 0);
    const Conversion linked = convert({dir.file("picture.pgm"), "-o", dir.file("links/second")});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.out, "");
    EXPECT_EQ(kt::read_file(dir.file("frames/real.txt")), plain.out);
    EXPECT_EQ(
        folder_snapshot(dir.file("links")),
        (std::vector<std::string>{"first: link -> ../frames/real.txt", "second: link -> first"}));
    EXPECT_EQ(kt::list_dir(dir.file("frames")), std::vector<std::string>{"real.txt"});

    mkdir(dir.file("here").c_str(), 0755);
    const Conversion dashed = convert({dir.file("picture.pgm"), "-o", "-"}, dir.file("here"));
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(dashed.out, plain.out);
    EXPECT_EQ(kt::list_dir(dir.file("here")), std::vector<std::string>{});
}

// A playlist names files anywhere: none is opened, not even the playlist
// again to reload it (a live one, without its end), and a segment that is a
// FIFO, which would block its open, is never reached. Watched with strace.
TEST(Convert, APlaylistOpensNoOtherFile)
{
    kt::TempDir dir;
    mkdir(dir.file("lists").c_str(), 0755);
    mkdir(dir.file("elsewhere").c_str(), 0755);
    make_clip({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-f", "mpegts",
               dir.file("elsewhere/secret.ts")});
    ASSERT_EQ(mkfifo(dir.file("elsewhere/fifo.ts").c_str(), 0600), 0);
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    const struct {
        const char *name;
        std::string text;
    } lists[] = {
        {"absolute.m3u8",
         head + "#EXTINF:1.0,\n" + dir.file("elsewhere/secret.ts") + "\n#EXT-X-ENDLIST\n"},
        {"relative.m3u8", head + "#EXTINF:1.0,\n../elsewhere/secret.ts\n#EXT-X-ENDLIST\n"},
        {"live.m3u8", head + "#EXTINF:1.0,\n../elsewhere/secret.ts\n"},
        {"fifo.m3u8", head + "#EXTINF:1.0,\n../elsewhere/fifo.ts\n"},
    };
    for (const auto &list : lists) {
        SCOPED_TRACE(list.name);
        const std::string path = dir.file("lists/") + list.name;
        kt::write_file(path, list.text);
        const std::string trace = dir.file("trace.txt");
        std::string output, errors;
        const int status =
            kt::run_command({"timeout", std::to_string(int(HANG_GUARD)), "strace", "-f", "-qq",
                             "-e", "trace=open,openat,openat2", "-o", trace, KESTRUM_CONVERT, path},
                            &output, "", &errors);
        EXPECT_EQ(status, 1) << errors;
        EXPECT_EQ(output, "");
        EXPECT_NE(errors.find("names further files to read"), std::string::npos) << errors;
        // Every file opened in the test's folder: only the playlist.
        std::set<std::string> opened;
        const std::string traced = kt::read_file(trace);
        for (size_t at = 0; (at = traced.find("\"" + dir.path, at)) != std::string::npos; at++)
            opened.insert(traced.substr(at + 1, traced.find('"', at + 1) - at - 1));
        EXPECT_EQ(opened, std::set<std::string>{path}) << traced;
    }
}

TEST(Convert, UsageErrorsEndWithStatusTwoAndHelpWithZero)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.gif", "b.gif"},
        {"--bogus", "a.gif"},
        {"--width", "0", "a.gif"},
        {"--width", "78", "a.gif"},
        {"--fps-limit", "16", "a.gif"},
        {"--fps-limit", "0", "a.gif"},
        {"--from", "1:2:3:4", "a.gif"},
        {"--from", "5", "--to", "4", "a.gif"},
        {"a.gif", "-o"},
        {"--levels", "maybe", "a.gif"},
        {"--repeat", "0", "a.gif"},
        {"--repeat", "1.5", "a.gif"},
        {"--until", "0", "a.gif"},
        {"--until", "soon", "a.gif"},
        {"--repeat", "2", "--until", "10", "a.gif"},
    };
    for (const auto &arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const Conversion run = convert(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("Try 'kestrum-convert --help'"), std::string::npos) << run.err;
    }
    const Conversion help = convert({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *option :
         {"--fit", "--fill", "--stretch", "--width", "--invert", "--ramp", "--latin1", "--from",
          "--to", "--fps-limit", "--levels", "--repeat", "--until", "-o"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A conversion stopped by a signal leaves no part of its output behind. The
// input is a pipe that stops half way, so the conversion waits in the middle.
TEST(Convert, ASignalInTheMiddleLeavesNoPartialOutput)
{
    // A grey video as YUV4MPEG, a format read as it streams.
    std::string video = "YUV4MPEG2 W616 H104 F15:1 Ip A1:1 Cmono\n";
    for (int i = 0; i < 400; i++) {
        const Bitmap frame = square_at(i % 13, (i / 13) % 77);
        video += "FRAME\n" + std::string(frame.begin(), frame.end());
    }
    kt::TempDir dir;
    const std::string fifo = dir.file("input.y4m");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir(dir.file("out").c_str(), 0755);
    const pid_t child = fork();
    if (child == 0) {
        execl(KESTRUM_CONVERT, KESTRUM_CONVERT, fifo.c_str(), "-o",
              dir.file("out/frames.txt").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const int feed = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    const size_t half = video.size() / 2;
    ASSERT_EQ(write(feed, video.data(), half), static_cast<ssize_t>(half));
    bool temporary_seen = false;
    for (int i = 0; i < HANG_GUARD * 100 && !temporary_seen; i++) {
        temporary_seen = !kt::list_dir(dir.file("out")).empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(temporary_seen);
    kill(child, SIGTERM);
    int status;
    waitpid(child, &status, 0);
    close(feed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(kt::list_dir(dir.file("out")), std::vector<std::string>{});
}

// Progress goes to standard error only when it is a terminal, and so does
// the closing line of frames, length on the player's clock and cells used.
TEST(Convert, ProgressAndTheClosingLineAreShownOnATerminalOnly)
{
    kt::TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    make_clip({"-f", "lavfi", "-t", "2", "-i", "testsrc2=s=320x240:r=25", "-c:v", "ffv1", clip});
    const Conversion piped =
        convert({clip, "--stretch", "--width", "61", "-o", dir.file("piped.txt")});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    const std::vector<Frame> frames = parse_frames(kt::read_file(dir.file("piped.txt")));
    int milliseconds = 0;
    for (const Frame &frame : frames)
        milliseconds += frame.hold * 1000 / 15;
    char closing[100];
    std::snprintf(closing, sizeof closing, "%zu frames, %.1f s, 61x13 of 77x13\r\n", frames.size(),
                  milliseconds / 1000.0);

    int terminal;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard output stays off the terminal, as it is with -o.
        execl(KESTRUM_CONVERT, KESTRUM_CONVERT, clip.c_str(), "--stretch", "--width", "61", "-o",
              dir.file("shown.txt").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    ssize_t got;
    while ((got = read(terminal, buffer, sizeof buffer)) > 0)
        shown.append(buffer, got);
    int status;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(shown.find("s of the source"), std::string::npos) << shown;
    // The progress line is cleared, and the closing line ends it all.
    const size_t cleared = shown.rfind("\r\033[K");
    ASSERT_NE(cleared, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(cleared + 4), closing) << shown;
    EXPECT_EQ(kt::read_file(dir.file("shown.txt")), kt::read_file(dir.file("piped.txt")));
}

// The round trip: a picture converted, packed with kestrum-pack and played by
// the real player shows, pixel for pixel, the conversion's own rendering in
// the box.
TEST(Convert, ThePlayerShowsExactlyTheConversionsOwnRendering)
{
    kt::TempDir dir;
    const std::string picture = dir.file("mandelbrot.png");
    make_clip({"-f", "lavfi", "-i", "mandelbrot=s=640x240", "-frames:v", "1", picture});
    const Conversion converted =
        convert({picture, "--fill", "--latin1", "-o", dir.file("frames.txt")});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::vector<Frame> frames = parse_frames(kt::read_file(dir.file("frames.txt")));
    ASSERT_EQ(frames.size(), 1u);
    std::string pack_output;
    ASSERT_EQ(kt::run_command({KESTRUM_PACK, "--strict", "frames.txt", "-o", SHOW_ARCHIVE_FILE},
                              &pack_output, dir.path),
              0)
        << pack_output;
    const std::vector<uint8_t> expected = render_rows(frames[0].rows);

    kt::StandInXmessage xmessage;
    kt::PlayerRun player =
        kt::start_player(dir.path, kt::PlayerOptions().with_path_prefix(xmessage.dir.path));
    ASSERT_TRUE(kt::wait_for_frame_of(player, HANG_GUARD));
    int differences = -1;
    for (int attempt = 0; attempt < 50 && differences != 0; attempt++) {
        const kt::Screenshot shot = kt::capture_screen();
        differences = 0;
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++)
                differences += shot.lit(12 + x, 188 + y) != (expected[y * WIDTH + x] != 0);
        if (differences)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(differences, 0);
    kt::send_key("space");
    const kt::PlayerEnd end = kt::wait_player(player, HANG_GUARD);
    EXPECT_TRUE(end.exited && end.status == 0);
}
