// kestrum-convert as a real process, on sources made here: pictures and GIFs
// written byte by byte, clips made with the ffmpeg program. And the round
// trip: a conversion packed with kestrum-pack and played by the real player
// on a private X server shows exactly the conversion's own rendering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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
// a second. Its LZW data is uncompressed: 8-bit codes, the table cleared
// before it would grow.
std::string make_gif(const std::vector<Bitmap> &frames, const std::vector<int> &delays)
{
    auto little = [](int value) { return std::string{char(value & 255), char(value >> 8)}; };
    std::string gif = "GIF89a" + little(WIDTH) + little(HEIGHT) + std::string("\x80\x00\x00", 3) +
                      std::string("\x00\x00\x00\xff\xff\xff", 6);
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
// rows); --fill covers the box; --stretch too; --width narrows the box.
TEST(Convert, FitFillStretchAndWidthPlaceThePicture)
{
    kt::TempDir dir;
    const std::string picture = dir.file("white.png");
    make_clip({"-f", "lavfi", "-i", "color=white:s=640x480", "-frames:v", "1", picture});
    const struct {
        std::vector<std::string> options;
        int first_column, columns, rows;
    } cases[] = {
        {{}, 30, 17, 13},
        {{"--fit"}, 30, 17, 13},
        {{"--fill"}, 0, 77, 13},
        {{"--stretch"}, 0, 77, 13},
        {{"--stretch", "--width", "40"}, 18, 40, 13},
        {{"--fit", "--width", "10"}, 33, 10, 8}, // 80 x 60 pixels: 7.5 rows
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = {picture};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const std::vector<Frame> frames = convert_to_frames(arguments);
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
    const std::vector<Frame> inverted = convert_to_frames({picture, "--invert"});
    ASSERT_EQ(inverted.size(), 1u);
    EXPECT_TRUE(lit_cells(inverted[0]).empty());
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
// line that says so, exit status 1, nothing on standard output, and no file
// left behind.
TEST(Convert, BadInputsAndOutputsFailWithOneLineAndLeaveNoFile)
{
    kt::TempDir dir;
    kt::write_file(dir.file("garbage.gif"), "this is not a picture\n");
    kt::write_file(dir.file("no-frames.y4m"), "YUV4MPEG2 W64 H64 F25:1 Ip A1:1 C420jpeg\n");
    make_clip({"-f", "lavfi", "-i", "sine=d=1", dir.file("sound.wav")});
    write_pgm(dir.file("good.pgm"), square_at(3, 3));
    mkdir(dir.file("folder").c_str(), 0755);
    const struct {
        std::vector<std::string> arguments;
        const char *says;
    } cases[] = {
        {{dir.file("missing.mp4"), "-o", dir.file("out.txt")}, "cannot read it"},
        {{dir.file("garbage.gif"), "-o", dir.file("out.txt")}, "not a picture or video"},
        {{dir.file("sound.wav"), "-o", dir.file("out.txt")}, "no video stream"},
        {{dir.file("no-frames.y4m"), "-o", dir.file("out.txt")}, "no frames"},
        {{dir.file("good.pgm"), "--from", "10", "-o", dir.file("out.txt")}, "no frames after 10"},
        {{dir.file("good.pgm"), "-o", dir.file("missing/out.txt")}, "cannot write"},
        {{dir.file("good.pgm"), "-o", dir.file("folder")}, "cannot write"},
        {{dir.file("good.pgm"), "-o", dir.file("good.pgm")}, "would replace the input"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        const std::vector<std::string> before = kt::list_dir(dir.path);
        const Conversion run = convert(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("kestrum-convert: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(kt::list_dir(dir.path), before);
    }
    // The same picture to a good place works, and says nothing.
    const Conversion good = convert({dir.file("good.pgm"), "-o", dir.file("out.txt")});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.out, "");
    EXPECT_TRUE(kt::file_exists(dir.file("out.txt")));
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
    };
    for (const auto &arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const Conversion run = convert(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("Try 'kestrum-convert --help'"), std::string::npos) << run.err;
    }
    const Conversion help = convert({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--fit", "--fill", "--stretch", "--width", "--invert", "--ramp",
                               "--latin1", "--from", "--to", "--fps-limit", "-o"})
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

// Progress goes to standard error only when it is a terminal.
TEST(Convert, ProgressIsShownOnATerminalOnly)
{
    kt::TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    make_clip({"-f", "lavfi", "-t", "2", "-i", "testsrc2=s=320x240:r=25", "-c:v", "ffv1", clip});
    const Conversion piped = convert({clip, "-o", dir.file("piped.txt")});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    int terminal;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard output stays off the terminal, as it is with -o.
        execl(KESTRUM_CONVERT, KESTRUM_CONVERT, clip.c_str(), "-o", dir.file("shown.txt").c_str(),
              static_cast<char *>(nullptr));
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
    EXPECT_NE(shown.find("frames"), std::string::npos) << shown;
    EXPECT_NE(shown.find("s of the source"), std::string::npos) << shown;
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
