// The frame stream as the player reads it from a real archive: line ends,
// over-long lines, bytes above 127, zero bytes and where the show ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show_archive.h"
#include "test_support.h"

namespace
{

// The 13 rows of a frame: the given ones, then empty rows.
std::vector<std::string> rows(std::vector<std::string> given)
{
    // resize pads with empty strings up to 13 and drops anything past the 13th, so rows({"A",
    // "B"}) is A, B and 11 empty rows, equal to the frame read from "5\nA\nB".
    given.resize(13);
    return given;
}

// 13 rows "r0" to "r12", each ended by `end`.
std::string numbered_rows(const std::string &end)
{
    // Only the rows, without the count line: callers prepend it with the line end under test, as
    // in "15\r\n" + numbered_rows("\r\n").
    std::string text;
    for (int r = 0; r < 13; r++)
        text += "r" + std::to_string(r) + end;
    return text;
}

// The rows that numbered_rows writes, without line ends: what a frame read from any of the three
// line-end cases must hold.
std::vector<std::string> numbered()
{
    std::vector<std::string> r;
    for (int i = 0; i < 13; i++)
        r.push_back("r" + std::to_string(i));
    return r;
}

// Zero or negative times gives an empty string.
std::string repeated(const std::string &piece, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += piece;
    return s;
}

// One input and its expected read: what names the case in failure messages, stream is the object's
// bytes, and frames are the frames read from it, in order.
struct StreamCase {
    const char *what;
    std::string stream;
    std::vector<kt::Frame> frames;
};

std::vector<StreamCase> stream_cases()
{
    const std::string e_acute = "\xE9";          // one Latin-1 byte in the stream
    const std::string e_acute_utf8 = "\xC3\xA9"; // the same character in the row buffer
    const std::string r250 = repeated("0123456789", 25);
    // Worked numbers for the cases below: 250 = 199 + 51, so the long row splits there; each
    // Latin-1 byte becomes two bytes in a row, so 99 of them take 198 of a row's 199 bytes, and
    // 199 such bytes make 99 + 99 + 1 characters over three rows. Only the last frame of each
    // stream has ended_after true.
    std::vector<StreamCase> cases = {
        {"LF line ends", kt::frame_text(15, numbered()), {{15, numbered(), true}}},
        {"CR LF line ends", "15\r\n" + numbered_rows("\r\n"), {{15, numbered(), true}}},
        {"lone CR line ends", "15\r" + numbered_rows("\r"), {{15, numbered(), true}}},
        {"count line 100: its last 0 is the first row, the 13th row the next count",
         "100\nr0\nr1\nr2\nr3\nr4\nr5\nr6\nr7\nr8\nr9\nr10\nr11\n25\n",
         {{10,
           rows({"0", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11"}),
           false},
          {25, rows({}), true}}},
        {"a 250-character row fills 199 bytes and spills 51 into the next row",
         "3\n" + r250 + "\nnext\n",
         {{3, rows({r250.substr(0, 199), r250.substr(199), "next"}), true}}},
        {"a byte above 127 is one character of two bytes in the row",
         "4\ncaf" + e_acute + "\n",
         {{4, rows({"caf" + e_acute_utf8}), true}}},
        {"199 bytes above 127: 99 fit in a row, the rest spills over two more rows",
         "4\n" + repeated(e_acute, 199) + "\n",
         {{4, rows({repeated(e_acute_utf8, 99), repeated(e_acute_utf8, 99), e_acute_utf8}), true}}},
        {"a zero byte ends the visible row; the rest of its line is consumed",
         std::string("2\nab\0cd\nnext\n", 13),
         {{2, rows({"ab", "next"}), true}}},
        {"three frames and one extra LF make four frames, the last empty",
         kt::frame_text(1, numbered()) + kt::frame_text(2, numbered()) +
             kt::frame_text(3, numbered()) + "\n",
         {{1, numbered(), false},
          {2, numbered(), false},
          {3, numbered(), false},
          {0, rows({}), true}}},
        {"a stream ending inside a frame: the missing rows are empty",
         "5\nA\nB",
         {{5, rows({"A", "B"}), true}}},
    };
    return cases;
}

// Sizes are asserted first so that got[f] stays in range; a failed ASSERT returns from this helper
// only, so the calling loop goes on to its next case. Each field is checked on its own so that a
// failure names the field and the frame index.
void expect_frames(const std::vector<kt::Frame> &got, const std::vector<kt::Frame> &want,
                   const std::string &context)
{
    ASSERT_EQ(got.size(), want.size()) << context;
    for (size_t f = 0; f < want.size(); f++) {
        EXPECT_EQ(got[f].hold, want[f].hold) << context << ", frame " << f;
        EXPECT_EQ(got[f].rows, want[f].rows) << context << ", frame " << f;
        EXPECT_EQ(got[f].ended_after, want[f].ended_after) << context << ", frame " << f;
    }
}

} // namespace

// Every case is written twice, once per compression flag, each time into a fresh TempDir so that
// no archive from an earlier case is read.
TEST(Reader, StreamsReadAsTheirFramesFromArchivesMadeWithDat)
{
    kt::bring_up_library_without_display();
    for (const char *compression : {"-c0", "-c2"}) {
        for (const StreamCase &c : stream_cases()) {
            kt::TempDir dir;
            const std::string archive = dir.file(SHOW_ARCHIVE_FILE);
            ASSERT_TRUE(kt::make_archive(archive, {{FRAME_STREAM_OBJECT, c.stream}}, compression));
            expect_frames(kt::read_show(archive), c.frames,
                          std::string(c.what) + " (" + compression + ")");
        }
    }
}

// An empty stream still reads as one frame: hold 0, 13 empty rows, and the end reached after it.
TEST(Reader, AnEmptyObjectIsOneEmptyFrameHeldZero)
{
    kt::bring_up_library_without_display();
    kt::TempDir dir;
    const std::string archive = dir.file(SHOW_ARCHIVE_FILE);
    kt::write_archive_with_library(archive, {{FRAME_STREAM_OBJECT, ""}});
    expect_frames(kt::read_show(archive), {{0, rows({}), true}}, "empty object");
}

// Per-object compression (-c1) makes the library report the end of an object
// late: a show of three frames reads as four. The demo archive is therefore
// made with global compression.
TEST(Reader, PerObjectCompressionShowsOneExtraEmptyFrame)
{
    kt::bring_up_library_without_display();
    // As the LF line-ends case shows, this reads back as hold 15 with rows r0 to r12.
    const std::string frame = kt::frame_text(15, numbered());
    kt::TempDir dir;
    const std::string archive = dir.file(SHOW_ARCHIVE_FILE);
    ASSERT_TRUE(kt::make_archive(archive, {{FRAME_STREAM_OBJECT, frame + frame + frame}}, "-c1"));
    expect_frames(kt::read_show(archive),
                  {{15, numbered(), false},
                   {15, numbered(), false},
                   {15, numbered(), false},
                   {0, rows({}), true}},
                  "three frames, -c1");
}
