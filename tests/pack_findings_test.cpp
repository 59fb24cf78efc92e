// kestrum-pack's findings: authoring mistakes and what it says about them,
// line by line, and its preview of a frame as the player lays it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "frame_stream.h"
#include "test_support.h"

namespace
{

// Result of one kestrum-pack run: the exit status from kt::run_command, with standard output and
// standard error kept apart. Tests check findings on err and summaries on out, so the two streams
// must not be merged.
struct PackRun {
    int status;
    std::string out, err;
};

// Runs the program at KESTRUM_PACK with the given arguments inside cwd. Relative file names then
// stay short, both in the arguments and in the program's messages, as in "show.txt:2:".
PackRun run_pack(const std::vector<std::string> &arguments, const std::string &cwd)
{
    // The program path goes first as argv[0], and the caller's arguments follow it in order.
    std::vector<std::string> argv = {KESTRUM_PACK};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PackRun run;
    // The status is whatever kt::run_command reports. The tests read 0 as success and 1 as an
    // input refused or a check failed.
    run.status = kt::run_command(argv, &run.out, cwd, &run.err);
    return run;
}

// A frame: its count line, then the given rows and "row" for the rest.
std::string frame(const std::string &count, std::vector<std::string> rows = {})
{
    rows.resize(ROWS_PER_FRAME, "row");
    return kt::frame_text(count, rows);
}

// This is the shared tail of every spill finding. A row too long for the player's buffer pushes
// every later line down by one.
const std::string shift = "every later line is read one place later than written (a frame's "
                          "last row becomes the next frame's count line)";
// Tail for a count line that is empty or holds no digits: such a frame gets a hold of 0.
const std::string not_held = ": the hold count is 0, so the frame is not held at all";
// The fix hints that end the findings.
const std::string count_fix = "; fix: hold counts go up to 99; split a longer hold over two frames";
// Hint that follows not_held, for a count line the player cannot read a number from.
const std::string number_fix =
    "; fix: write the hold count, 0 to 99 fifteenths of a second, alone on the line";
// Hint for rows that spill past 199 bytes or run wider than the 77-column box.
const std::string row_fix = "; fix: shorten the row: the box shows 77 columns";
const std::string caret_fix = "; fix: keep to characters the font has (32 to 126 and 161 to 255)";
// Hint for any row where a tab is among the characters drawn as carets, whether the tab is alone
// or listed with others.
const std::string tab_fix =
    "; fix: write spaces for tabs, and keep to characters the font has (32 to 126 and 161 to 255)";

// One authoring mistake. `what` labels failures through SCOPED_TRACE, and `text` is the whole file
// written as show.txt. `findings` holds every expected stderr line without its newline; an empty
// list means the file must pass with no warning at all.
struct Mistake {
    const char *what;
    std::string text;
    std::vector<std::string> findings; // standard error, line by line
};

} // namespace

// Each case runs --check on one file. It demands the exact stderr, exit status 0 despite any
// warnings, and a warning count on stdout equal to the number of findings. It also demands that no
// file other than show.txt appears.
TEST(PackFindings, EachAuthoringMistakeIsReportedOnceAtItsLine)
{
    // 250 bytes is more than the player's 199-byte line. The first 199 bytes form the row and the
    // other 51 become a row of their own, which is why its findings speak of 199 columns and a
    // shift.
    const std::string long_row(250, 'x');
    const Mistake mistakes[] = {
        {"a sound show", frame("5") + frame("10"), {}},
        {"CR LF line ends", kt::with_line_ends(frame("5") + frame("10"), "\r\n"), {}},
        {"lone CR line ends", kt::with_line_ends(frame("5") + frame("10"), "\r"), {}},
        {"no line end after the last row", frame("5").substr(0, 4 * 13 + 1), {}},
        {"a row of 199 bytes fits; spaces after the box are drawn black on black",
         frame("5", {std::string(77, 'x') + std::string(199 - 77, ' ')}),
         {}},
        {"a row of 200 bytes spills",
         frame("5", {std::string(77, 'x') + std::string(200 - 77, ' ')}),
         {"show.txt:2: warning: row needs 200 bytes, more than the player's 199: the rest is "
          "read as the next row, and " +
          shift + row_fix}},
        {"count line of 3 characters, in the middle of a show: one shift, no cascade",
         frame("5") + frame("100") + frame("5"),
         {"show.txt:15: warning: count line \"100\" is longer than 2 characters: \"10\" is the "
          "hold count, the rest is read as the frame's first row, and " +
              shift + count_fix,
          "show.txt:29: warning: count line \"5\" is read as row 2 of the player's frame 3, and a "
          "row as its hold count: the spill at line 15 shifted every later line; fix: fix line "
          "15, and this line falls in place"}},
        {"count line with a character above 127",
         frame("\xe9"
               "5"),
         {"show.txt:1: warning: count line \"\\xE95\" is longer than 2 characters (a character "
          "above 127 counts as 2): \"\\xE9\" is the hold count, the rest is read as the frame's "
          "first row, and " +
              shift + count_fix,
          "show.txt:1: warning: count line \"\\xE95\" holds no number" + not_held + number_fix}},
        {"count line without digits",
         frame("5") + frame("x"),
         {"show.txt:15: warning: count line \"x\" holds no number" + not_held + number_fix}},
        {"empty count line",
         frame(""),
         {"show.txt:1: warning: count line is empty" + not_held + number_fix}},
        {"negative hold",
         frame("-3"),
         {"show.txt:1: warning: hold count -3 is negative: the frame is not held at all; fix: hold "
          "counts go from 0 to 99 fifteenths of a second"}},
        {"row of 78 columns",
         frame("5", {"", std::string(78, 'x')}),
         {"show.txt:3: warning: row is 78 columns wide, wider than the 77-column box: column 78 "
          "lies outside it" +
          row_fix}},
        {"row of 79 columns",
         frame("5", {std::string(79, 'x')}),
         {"show.txt:2: warning: row is 79 columns wide, wider than the 77-column box: columns 78 "
          "to 79 lie outside it, and the screen's edge cuts column 79 in half" +
          row_fix}},
        {"row of 100 columns",
         frame("5", {std::string(100, 'x')}),
         {"show.txt:2: warning: row is 100 columns wide, wider than the 77-column box: columns "
          "78 to 100 lie outside it, and the screen's edge cuts column 79 in half and hides "
          "columns 80 to 100" +
          row_fix}},
        {"row of 250 bytes: spill and shift, reported at the row, later lines in their place",
         frame("5", {long_row}) + frame("-1", {"", "a\tb"}),
         {"show.txt:2: warning: row needs 250 bytes, more than the player's 199: the rest is "
          "read as the next row, and " +
              shift + row_fix,
          "show.txt:2: warning: row is 199 columns wide, wider than the 77-column box: columns "
          "78 to 199 lie outside it, and the screen's edge cuts column 79 in half and hides "
          "columns 80 to 199" +
              row_fix,
          "show.txt:15: warning: count line \"-1\" is read as row 2 of the player's frame 2, and "
          "a row as its hold count: the spill at line 2 shifted every later line; fix: fix line "
          "2, and this line falls in place",
          "show.txt:15: warning: hold count -1 is negative: the frame is not held at all; fix: "
          "hold counts go from 0 to 99 fifteenths of a second",
          "show.txt:17: warning: tab at column 2 is drawn as a caret (^)" + tab_fix}},
        {"row of 100 Latin-1 letters needs 200 bytes",
         frame("5", {std::string(100, '\xe9')}),
         {"show.txt:2: warning: row needs 200 bytes, more than the player's 199 (a character "
          "above 127 takes 2): the rest is read as the next row, and " +
              shift + row_fix,
          "show.txt:2: warning: row is 99 columns wide, wider than the 77-column box: columns 78 "
          "to 99 lie outside it, and the screen's edge cuts column 79 in half and hides columns "
          "80 to 99" +
              row_fix}},
        {"control characters and codes 128 to 160",
         frame("5", {"a\tb\x01"
                     "c\x85"
                     "d\xa0"
                     "e"}),
         {"show.txt:2: warning: 4 characters are drawn as carets (^): tab at column 2, control "
          "character 0x01 at column 4, character 0x85 at column 6 and 1 more" +
          tab_fix}},
        {"a tab beyond the screen's edge is not drawn at all",
         frame("5", {std::string(79, 'x') + "\t"}),
         {"show.txt:2: warning: row is 80 columns wide, wider than the 77-column box: columns 78 "
          "to 80 lie outside it, and the screen's edge cuts column 79 in half and hides column "
          "80" +
          row_fix}},
        {"zero byte",
         frame("5", {"", std::string("ab\0cd", 5)}),
         {"show.txt:3: warning: zero byte at column 3: nothing after it on this row is drawn; fix: "
          "remove the zero byte"}},
        {"one extra line end after the last frame",
         frame("5") + frame("5") + "\n",
         {"show.txt:29: warning: the lines from here on, after the last complete frame, make one "
          "more frame, empty and held 0 ms (one extra line end at the end of the file is "
          "enough); fix: end the file with the last frame's 13th row"}},
        {"the file ends inside a frame",
         frame("5") + "5\nrow\nrow\n",
         {"show.txt:15: warning: the file ends inside this frame: it has 2 of its 13 rows, and "
          "the player shows the other 11 empty; fix: add the missing rows (empty lines will "
          "do)"}},
        {"a spill in the middle leaves the show's last frame held 0 ms",
         frame("5") + frame("5", {std::string(250, 'x')}) + frame("5") + frame("5"),
         {"show.txt:16: warning: row needs 250 bytes, more than the player's 199: the rest is "
          "read as the next row, and " +
              shift + row_fix,
          "show.txt:16: warning: row is 199 columns wide, wider than the 77-column box: columns "
          "78 to 199 lie outside it, and the screen's edge cuts column 79 in half and hides "
          "columns 80 to 199" +
              row_fix,
          "show.txt:29: warning: count line \"5\" is read as row 2 of the player's frame 3, and a "
          "row as its hold count: the spill at line 16 shifted every later line; fix: fix line "
          "16, and this line falls in place",
          "show.txt:43: warning: the show's last frame is held 0 ms: the player reads this count "
          "line as a row, and takes the frame's hold count from a row before it: the spill at "
          "line 16 shifted it; fix: fix line 16, and the last frame is held again"}},
        {"UTF-8 text: one warning, at its first line above 127",
         frame("5", {"plain", "caf\xc3\xa9", "na\xc3\xafve"}),
         {"show.txt:3: warning: the text is UTF-8, but the player shows every byte as one Latin-1 "
          "character, so a letter such as \xc3\xa9 shows as two (\xc3\x83\xc2\xa9); fix: convert "
          "it with --utf8, or save it as Latin-1 (ISO-8859-1)"}},
        {"empty",
         "",
         {"show.txt:1: warning: the frame stream is empty: the player shows one empty frame, "
          "held 0 ms; fix: write at least one frame: a hold count, then 13 rows"}},
    };
    // One temporary folder serves all cases. show.txt is overwritten each time, so the folder
    // check at the end sees whatever any case left behind.
    kt::TempDir dir;
    for (const Mistake &mistake : mistakes) {
        // Names the case in every failure message from this iteration.
        SCOPED_TRACE(mistake.what);
        kt::write_file(dir.file("show.txt"), mistake.text);
        const PackRun run = run_pack({"--check", "show.txt"}, dir.path);
        std::string expected;
        // Each finding gets its newline back. For a case with no findings, expected stays empty,
        // so any stderr output fails that case.
        for (const std::string &finding : mistake.findings)
            expected += finding + "\n";
        EXPECT_EQ(run.err, expected);
        // Without --strict, warnings alone leave the exit status at 0.
        EXPECT_EQ(run.status, 0);
        // The summary must carry the number of findings, e.g. "warnings: 5" for the 250-byte row
        // followed by the -1 frame. Stdout is printed on failure.
        EXPECT_NE(run.out.find("warnings: " + std::to_string(mistake.findings.size()) + "\n"),
                  std::string::npos)
            << run.out;
        // --check only reports; it writes no archive.
        EXPECT_NE(run.out.find("check: passed, nothing written\n"), std::string::npos);
    }
    // Once every case has run, the folder still holds only show.txt, so no --check run wrote a
    // file.
    EXPECT_EQ(kt::list_dir(dir.path), std::vector<std::string>{"show.txt"});
}

// --strict turns warnings into failure. A sound file still exits 0, while one with a negative hold
// exits 1.
TEST(PackFindings, StrictLetsWarningsStopIt)
{
    kt::TempDir dir;
    kt::write_file(dir.file("sound.txt"), frame("5"));
    kt::write_file(dir.file("faulty.txt"), frame("-3"));
    EXPECT_EQ(run_pack({"--check", "--strict", "sound.txt"}, dir.path).status, 0);
    // frame("-3") draws the same negative-hold warning as in the table above. Under --strict it
    // comes with exit 1 and "check: failed" on stdout.
    const PackRun faulty = run_pack({"--check", "--strict", "faulty.txt"}, dir.path);
    EXPECT_EQ(faulty.status, 1);
    EXPECT_NE(faulty.err.find("faulty.txt:1: warning: hold count -3"), std::string::npos);
    EXPECT_NE(faulty.out.find("check: failed\n"), std::string::npos);
}

// --preview N prints frame N as a boxed grid with the file's line numbers. It marks what falls
// outside the 77-column box and draws carets where the player does.
TEST(PackPreview, ShowsTheFrameAsThePlayerLaysItOut)
{
    // Frame 2: a row of 100 characters, a tab, a Latin-1 letter and the
    // caret-drawn 0x85; the last rows are missing (the file ends there).
    std::string digits;
    // These are 100 digits. The '7' and '8' just past the box border in the expected output are
    // columns 78 and 79, and the note after them covers the rest.
    for (int i = 0; i < 10; i++)
        digits += "0123456789";
    kt::TempDir dir;
    kt::write_file(dir.file("show.txt"),
                   frame("5") + "7\n" + digits + "\na\tb\ncaf\xe9 \x85!\n\n  \x7f\n");
    const PackRun run = run_pack({"--preview", "2", "show.txt"}, dir.path);
    EXPECT_EQ(run.status, 0);
    // Nothing reaches stderr even though the file ends inside frame 2. That is a --check finding,
    // as the table above shows, not a preview error.
    EXPECT_EQ(run.err, "");
    // A hold of 7 fifteenths is 7 × 1000 / 15 = 466.67 ms, shown cut down to 466. The heading
    // reads "of 2" because the file has two frames.
    EXPECT_EQ(run.out, R"(frame 2 of 2, from line 15: hold count 7, held 466 ms
   +-----------------------------------------------------------------------------+
16 |01234567890123456789012345678901234567890123456789012345678901234567890123456|78  < columns 78 to 100 outside the box, column 79 cut in half, columns 80 to 100 not drawn
17 |a^b                                                                          |
18 |café ^!                                                                      |
19 |                                                                             |
20 |  ⌂                                                                          |
   |                                                                             |
   |                                                                             |
   |                                                                             |
   |                                                                             |
   |                                                                             |
   |                                                                             |
   |                                                                             |
   |                                                                             |
   +-----------------------------------------------------------------------------+
)");
}

// Covers the '+' mark on a line whose tail became the next row, and the error for a frame number
// past the end.
TEST(PackPreview, MarksTheRestOfALineCutShortAndRefusesAMissingFrame)
{
    kt::TempDir dir;
    kt::write_file(dir.file("show.txt"), frame("15 "));
    const PackRun run = run_pack({"--preview", "1", "show.txt"}, dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("frame 1 of 2, from line 1: hold count 15, held 1000 ms\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n 1+| "), std::string::npos) << run.out;
    // The legend under the grid explains the '+' mark.
    EXPECT_NE(run.out.find("\n+: the rest of a line too long for the player's line buffer\n"),
              std::string::npos)
        << run.out;

    // Frame 3 lies past the 2 frames there are. The run exits 1 with a one-line error naming the
    // file and the real frame count.
    const PackRun missing = run_pack({"--preview", "3", "show.txt"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "kestrum-pack: show.txt: there is no frame 3: the player shows 2 frames\n");
}

// Each wrong file given in the place of another must be refused. The run must exit 1, put exactly
// one line on stderr, and leave the folder as it was.
TEST(PackFindings, AFileGivenInThePlaceOfAnotherGetsOneLine)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), frame("5"));
    // The demo tune is copied in so it can be named relative to the folder.
    kt::write_file(dir.file("tune.mid"), kt::read_file(KESTRUM_DEMO_DIR "/tune.mid"));
    // Builds a real show archive, show.dat, which serves below as a wrong frame text. It is an
    // ASSERT because that case needs the archive to exist.
    ASSERT_EQ(run_pack({"frames.txt", "tune.mid", "-o", "show.dat"}, dir.path).status, 0);
    std::string binary;
    // A fixed byte pattern, the same on every run, so the count of control characters among the
    // first 4096 bytes is a fixed number in the expected message.
    for (int i = 0; i < 5000; i++)
        binary += static_cast<char>((i * 7919) % 256);
    kt::write_file(dir.file("data.bin"), binary);
    // Music in other forms than MIDI.
    kt::write_file(dir.file("tune.abc"),
                   "% a scale\nX:1\nT:Scale\nM:4/4\nL:1/4\nK:C\nCDEF|GABc|\n");
    // A minimal MusicXML score with one part, one measure and one note.
    kt::write_file(dir.file("tune.musicxml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<score-partwise version=\"3.1\"><part-list><score-part id=\"P1\">"
                   "<part-name>Voice</part-name></score-part></part-list><part id=\"P1\"><measure "
                   "number=\"1\"><note><pitch><step>C</step><octave>4</octave></pitch>"
                   "<duration>4</duration></note></measure></part></score-partwise>\n");
    // ffmpeg's lavfi sine source writes 0.2 s of a 440 Hz tone, and ffmpeg picks each container
    // from the file's extension. nullptr drops its output, and both files must be made.
    for (const char *recording : {"tune.wav", "tune.ogg"})
        ASSERT_EQ(kt::run_command({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=0.2", recording},
                                  nullptr, dir.path),
                  0);
    // A snapshot of the folder once setup is done. Every mix-up must leave it unchanged, so x.dat
    // is never created.
    const std::vector<std::string> files = kt::list_dir(dir.path);

    // Usage hint that ends the two messages about argument order.
    const std::string swapped = "(kestrum-pack FRAMES [TUNE.mid])\n";
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::string error; // all of standard error
    } mix_ups[] = {
        {"the tune and the frame text swapped",
         {"tune.mid", "frames.txt", "-o", "x.dat"},
         "tune.mid: error: this is a MIDI file, not a frame text: give the frame text first, then "
         "the tune " +
             swapped},
        {"the frame text as the tune",
         {"frames.txt", "frames.txt", "-o", "x.dat"},
         "frames.txt: error: this looks like a frame text, not a MIDI tune: give the frame text "
         "first, then the tune " +
             swapped},
        {"an archive as the frame text",
         {"--check", "show.dat"},
         "show.dat: error: this is a show archive, not a frame text: see what it holds with "
         "'kestrum-pack --list show.dat', or take it apart with --unpack\n"},
        {"ABC notation as the tune",
         {"--check", "frames.txt", "tune.abc"},
         "tune.abc: error: this is ABC notation, not a MIDI tune: convert it with abc2midi (Debian "
         "package abcmidi), then give the .mid file it makes\n"},
        {"MusicXML as the tune",
         {"--check", "frames.txt", "tune.musicxml"},
         "tune.musicxml: error: this is MusicXML, not a MIDI tune: export it as MIDI from a score "
         "editor (for example MuseScore: mscore3 -o tune.mid FILE), then give the .mid file\n"},
        {"a WAV recording as the tune",
         {"--check", "frames.txt", "tune.wav"},
         "tune.wav: error: this is a WAV recording, not a MIDI tune: a show's tune is MIDI, notes "
         "that the player's synthesizer plays, and recorded sound cannot be made into it; give a "
         "MIDI file\n"},
        {"an Ogg recording as the tune",
         {"--check", "frames.txt", "tune.ogg"},
         "tune.ogg: error: this is an Ogg recording, not a MIDI tune: a show's tune is MIDI, notes "
         "that the player's synthesizer plays, and recorded sound cannot be made into it; give a "
         "MIDI file\n"},
        {"binary data as the frame text",
         {"--check", "data.bin"},
         "data.bin: error: this looks like binary data, not a frame text: 944 of its first 4096 "
         "bytes are control characters; the frame text is plain text\n"},
    };
    // Every mix-up must fail the same way, whether or not --check is given.
    for (const auto &mix_up : mix_ups) {
        SCOPED_TRACE(mix_up.what);
        const PackRun run = run_pack(mix_up.arguments, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, mix_up.error);
        // The same listing as the snapshot shows that no output file was created.
        EXPECT_EQ(kt::list_dir(dir.path), files);
    }
}

// Lines of text art made by a program, for --utf8.
std::vector<std::string> art_rows(const std::vector<std::string> &command)
{
    // Runs the command and splits its stdout into rows without their line ends. A trailing newline
    // yields no empty last row, and text after the last newline still becomes a row. A failing
    // command is recorded without stopping, and its output is still split.
    std::string art;
    EXPECT_EQ(kt::run_command(command, &art), 0) << command[0];
    std::vector<std::string> rows;
    for (size_t start = 0; start < art.size();) {
        // When no newline is left, find returns npos, and end - start then makes substr take the
        // rest of the text.
        const size_t end = art.find('\n', start);
        rows.push_back(art.substr(start, end - start));
        // Jumping start to the end after the last piece ends the loop.
        start = end == std::string::npos ? art.size() : end + 1;
    }
    return rows;
}

// Hint for rows where ASCII look-alikes replaced characters that have no Latin-1 form.
const std::string look_alikes_fix = "; fix: see that the shapes still read (--preview), or write "
                                    "them with Latin-1 characters";

// --utf8 converts UTF-8 rows to Latin-1, using Latin-1 forms, ASCII look-alikes or '?'. Each case
// is packed and then unpacked, to see the bytes actually written.
TEST(PackFindings, Utf8IsConvertedToLatin1)
{
    kt::TempDir dir;
    std::string letters;
    // toilet draws "Hi" in its "future" font. The art is saved so that boxes can wrap it in its
    // "stone" design, which puts box-drawing letters inside an ASCII frame.
    ASSERT_EQ(kt::run_command({"toilet", "-f", "future", "Hi"}, &letters), 0);
    kt::write_file(dir.file("hi.txt"), letters);
    const std::vector<std::string> boxed = art_rows({"boxes", "-d", "stone", dir.file("hi.txt")});
    const struct {
        const char *what;
        std::vector<std::string> rows;     // UTF-8
        std::vector<std::string> expected; // Latin-1
        // The whole expected stderr. Empty means only the count of warning lines is checked.
        std::string findings;
    } texts[] = {
        // é and ï have Latin-1 forms; nothing in ASCII looks like the euro
        // sign or the snowman.
        {"Latin-1 letters and two characters without a look-alike",
         {"caf\xc3\xa9 na\xc3\xafve",
          "\xe2\x82\xac"
          "5",
          "", "\xe2\x98\x83"},
         {"caf\xe9 na\xefve", "?5", "", "?"},
         "show.txt:3: warning: 1 character with no Latin-1 form at column 1: written as '?' "
         "(nothing in ASCII looks like U+20AC); fix: write it with Latin-1 characters\n"
         "show.txt:5: warning: 1 character with no Latin-1 form at column 1: written as '?' "
         "(nothing in ASCII looks like U+2603); fix: write it with Latin-1 characters\n"},
        {"toilet's box-drawing letters framed by boxes",
         boxed,
         {"+------+", "| | || |", "| +-+| |", "| | || |", "+------+"},
         "show.txt:3: warning: 3 characters with no Latin-1 form at columns 3 and 5-6: written as "
         "the ASCII characters that look most like them" +
             look_alikes_fix +
             "\n"
             "show.txt:4: warning: 4 characters with no Latin-1 form at columns 3-6: written as "
             "the "
             "ASCII characters that look most like them" +
             look_alikes_fix +
             "\n"
             "show.txt:5: warning: 3 characters with no Latin-1 form at columns 3 and 5-6: written "
             "as "
             "the ASCII characters that look most like them" +
             look_alikes_fix + "\n"},
        {"toilet's block letters",
         art_rows({"toilet", "-f", "smblock", "Hi"}),
         {": :. ", "#::: ", ": :: ", ". .:."},
         ""},
        {"dashes, quotes and shades beside what has no look-alike",
         {"\xe2\x80\x9cso\xe2\x80\x9d \xe2\x80\x94 it\xe2\x80\x99s "
          "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93 \xe2\x98\x83"},
         {"\"so\" - it's .:# ?"},
         "show.txt:2: warning: 8 characters with no Latin-1 form at columns 1, 4, 6, 10, 13-15 and "
         "17: 7 written as ASCII look-alikes, 1 as '?' (nothing in ASCII looks like U+2603); fix: "
         "write it with Latin-1 characters\n"},
    };
    for (const auto &text : texts) {
        SCOPED_TRACE(text.what);
        kt::write_file(dir.file("show.txt"), frame("5", text.rows));
        // The conversion and the packing into show.dat happen in one run, which exits 0 whatever
        // the findings.
        const PackRun run = run_pack({"--utf8", "show.txt", "-o", "show.dat"}, dir.path);
        EXPECT_EQ(run.status, 0);
        // Output from the smblock font is not spelled out here, so that case only counts lines:
        // one warning per row.
        if (!text.findings.empty()) {
            EXPECT_EQ(run.err, text.findings);
        } else {
            // One warning a line.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
                      static_cast<long>(text.rows.size()))
                << run.err;
        }
        // --force lets each case unpack over the out folder the previous case left.
        ASSERT_EQ(run_pack({"--unpack", "--force", "show.dat", "out"}, dir.path).status, 0);
        // The unpacked frames.txt must equal the frame built from the expected Latin-1 rows, which
        // shows exactly what --utf8 wrote.
        EXPECT_EQ(kt::read_file(dir.file("out/frames.txt")), frame("5", text.expected));
    }

    // Latin-1 already: --utf8 says so and stops.
    kt::write_file(dir.file("latin1.txt"), frame("5", {"caf\xe9"}));
    const PackRun latin1 = run_pack({"--utf8", "--check", "latin1.txt"}, dir.path);
    EXPECT_EQ(latin1.status, 1);
    EXPECT_EQ(latin1.err, "kestrum-pack: latin1.txt:2: not UTF-8 (byte 0xE9), so --utf8 cannot "
                          "convert it: is it Latin-1 already?\n");
}

// The preview and the findings give the same file line numbers, even after a count line pushes
// everything down.
TEST(PackPreview, RangesAndLineNumbersThatAgreeWithTheFindings)
{
    // Frame 2's count line is 3 characters long: its "0" is frame 2's first
    // row, and the row of 84 columns (with a tab) lands in frame 2 as well.
    kt::TempDir dir;
    kt::write_file(
        dir.file("show.txt"),
        frame("5") + frame("150", {"", "", "", "", "", "", "", "\tHello" + std::string(78, 'x')}) +
            frame("7"));
    // The findings use the same numbers: 15 for the long count line and 23 for the wide row.
    const PackRun check = run_pack({"--check", "show.txt"}, dir.path);
    EXPECT_NE(check.err.find("show.txt:15: warning: count line \"150\""), std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("show.txt:23: warning: row is 84 columns wide"), std::string::npos)
        << check.err;

    // "all" previews every frame in order, with frame 1 at the very start of the output.
    const PackRun all = run_pack({"--preview", "all", "show.txt"}, dir.path);
    EXPECT_EQ(all.status, 0);
    const size_t first = all.out.find("frame 1 of 4, from line 1:");
    const size_t second = all.out.find("frame 2 of 4, from line 15:");
    const size_t third = all.out.find("frame 3 of 4, from line 28:");
    const size_t fourth = all.out.find("frame 4 of 4, from line 42:");
    EXPECT_TRUE(first == 0 && first < second && second < third && third < fourth) << all.out;
    // The same lines in the preview as in the findings.
    EXPECT_NE(all.out.find("\n15+|0 "), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("\n23 |^Hello"), std::string::npos) << all.out;

    // The range 2-3 includes both ends, and its output starts at frame 2.
    const PackRun range = run_pack({"--preview", "2-3", "show.txt"}, dir.path);
    EXPECT_EQ(range.status, 0);
    EXPECT_EQ(range.out.find("frame 2 of 4"), 0u) << range.out;
    EXPECT_NE(range.out.find("frame 3 of 4"), std::string::npos);
    EXPECT_EQ(range.out.find("frame 1 of 4"), std::string::npos);
    EXPECT_EQ(range.out.find("frame 4 of 4"), std::string::npos);

    // Beyond the end: the frames there are, then why no more.
    const PackRun beyond = run_pack({"--preview", "4-6", "show.txt"}, dir.path);
    // A range past the end prints the frames that exist, here frame 4, then fails at the first
    // missing one, frame 5, with exit 1.
    EXPECT_EQ(beyond.status, 1);
    EXPECT_EQ(beyond.err,
              "kestrum-pack: show.txt: there is no frame 5: the player shows 4 frames\n");
}

// With its output captured, --play prints each frame's heading and rows in order and waits out the
// holds.
TEST(PackPreview, PlayShowsEveryFrameAtItsHold)
{
    kt::TempDir dir;
    // The holds add up to 3 + 0 + 2 = 5 fifteenths, i.e. 0.333 s.
    kt::write_file(dir.file("show.txt"),
                   frame("3", {"first"}) + frame("0", {"second"}) + frame("2", {"third"}));
    struct timespec start, end;
    // The monotonic clock is unaffected by changes to the wall-clock time.
    clock_gettime(CLOCK_MONOTONIC, &start);
    const PackRun run = run_pack({"--play", "show.txt"}, dir.path);
    clock_gettime(CLOCK_MONOTONIC, &end);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const size_t first = run.out.find("frame 1 of 3"), second = run.out.find("frame 2 of 3"),
                 third = run.out.find("frame 3 of 3");
    EXPECT_TRUE(first == 0 && first < second && second < third) << run.out;
    EXPECT_NE(run.out.find(" 2 |first "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("|third "), std::string::npos) << run.out;
    // Never early: 5 fifteenths of a second in all.
    const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    // Only a lower bound is checked. A busy machine may take longer, but the frames must never
    // come early.
    EXPECT_GE(seconds, 0.333);
}
