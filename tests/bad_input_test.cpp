// Damaged and hostile show archives: the archive check on crafted bodies, and
// the real player on a table of bad archives. Every run must end by itself or
// on a key, with "Unable to open KESTRUM.DAT" and status 1 or with a show and
// status 0, and leave no file and no shared-memory segment behind. Also an
// archive cut short while it plays, and hostile configuration files for the
// library.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive_check.h"
#include "frame_stream.h"
#include "show_archive.h"
#include "test_support.h"

namespace
{

const double HANG_GUARD = 30;
const char refusal[] = "-buttons OK:101 -default OK -center Unable to open KESTRUM.DAT\n\n";

// One frame held 66 ms: a show that ends by itself.
std::string short_show()
{
    std::vector<std::string> rows;
    for (int row = 0; row < 13; row++)
        rows.push_back("row " + std::to_string(row));
    return kt::frame_text(1, rows);
}

// A Standard MIDI File of one short note.
std::string small_tune()
{
    return kt::one_note_tune();
}

const std::string long_name_body = kt::long_name_body();
const std::string negative_size_body = kt::negative_size_body();

// ---- the archive check on crafted bodies --------------------------------

class ArchiveCheck : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        kt::bring_up_library_without_display();
    }
    bool safe(const std::string &path, const char *object)
    {
        packfile_password(kt::archive_password);
        const bool is_safe = archive_object_is_safe(path.c_str(), object);
        packfile_password(nullptr);
        return is_safe;
    }
    kt::TempDir dir;
};

// A body of one object: its properties (type, bytes) then a DATA chunk.
std::string object_body(const std::vector<std::pair<std::string, std::string>> &properties,
                        const std::string &data)
{
    auto be32 = [](long v) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; i++)
            bytes[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
        return bytes;
    };
    std::string body;
    for (const auto &p : properties)
        body += "prop" + p.first + be32(static_cast<long>(p.second.size())) + p.second;
    return body + "DATA" + be32(static_cast<long>(data.size())) +
           be32(static_cast<long>(data.size())) + data;
}

TEST_F(ArchiveCheck, RefusesBodiesThatCrashTheLibrarysLookup)
{
    const std::string path = dir.file(SHOW_ARCHIVE_FILE);
    const std::string header = "ALL." + std::string("\0\0\0\1", 4);
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"name longer than the lookup's buffer", long_name_body},
        {"negative property size", negative_size_body},
        {"name of 512 bytes", header + object_body({{"NAME", std::string(512, 'A')}}, "x")},
        {"negative object size", header + object_body({{"NAME", "OTHER"}}, "x").substr(0, 21) +
                                     std::string("\xff\xff\xff\xf0", 4) + std::string(16, '\0')},
        {"object header cut short",
         header + object_body({{"NAME", FRAME_STREAM_OBJECT}}, "").substr(0, 23)},
        {"not a datafile", "XYZW" + std::string(40, '\0')},
        {"empty body", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kt::write_encrypted_body(path, c.body);
        EXPECT_FALSE(safe(path, FRAME_STREAM_OBJECT));
        EXPECT_FALSE(safe(path, TUNE_OBJECT));
    }
}

TEST_F(ArchiveCheck, PassesWhatTheLibraryFinds)
{
    const std::string path = dir.file(SHOW_ARCHIVE_FILE);
    const std::string header = "ALL." + std::string("\0\0\0\2", 4);
    // The longest name the lookup can hold, an object skipped on the way and
    // another property before the wanted name.
    kt::write_encrypted_body(
        path, header + object_body({{"NAME", std::string(511, 'A')}}, "abc") +
                  object_body({{"DATE", "today"}, {"NAME", FRAME_STREAM_OBJECT}}, "1\n"));
    EXPECT_TRUE(safe(path, FRAME_STREAM_OBJECT));
    EXPECT_TRUE(safe(path, "tavik")); // the lookup ignores case
    EXPECT_FALSE(safe(path, TUNE_OBJECT));
    for (const char *compression : {"-c0", "-c1", "-c2"}) {
        SCOPED_TRACE(compression);
        const std::string made = dir.file(std::string("made") + compression + ".dat");
        ASSERT_TRUE(kt::make_archive(
            made, {{FRAME_STREAM_OBJECT, short_show()}, {TUNE_OBJECT, small_tune()}}, compression));
        EXPECT_TRUE(safe(made, FRAME_STREAM_OBJECT));
        EXPECT_TRUE(safe(made, TUNE_OBJECT));
        EXPECT_FALSE(safe(made, "ABSENT"));
    }
}

// A size that a damaged archive claims: the library's reader goes on
// unpacking made-up bytes after the end of a packed file, for seconds.
const long TWO_GIGABYTES = 2000000000;

// Far more than the check needs to refuse such an archive (a few
// milliseconds): a slow machine stays well inside, while reading the claimed
// size takes seconds.
const double REFUSAL_TIME_BOX = 3;

TEST_F(ArchiveCheck, RefusesAnObjectLargerThanItsFileCanHold)
{
    const std::string path = dir.file(SHOW_ARCHIVE_FILE);
    const struct {
        const char *what;
        const char *claiming;
        long claimed;
        bool packed;
        bool frames_safe, tune_safe;
    } cases[] = {
        {"packed, the tune skipped on the way", TUNE_OBJECT, TWO_GIGABYTES, true, false, false},
        {"packed, the frames", FRAME_STREAM_OBJECT, TWO_GIGABYTES, true, false, true},
        {"unpacked, the frames", FRAME_STREAM_OBJECT, TWO_GIGABYTES, false, false, true},
        {"unpacked, one byte more than the file holds", FRAME_STREAM_OBJECT, 1501, false, false,
         true},
        {"unpacked, every byte the file holds", FRAME_STREAM_OBJECT, 1500, false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kt::write_encrypted_body(path, kt::body_claiming(c.claiming, c.claimed),
                                 kt::archive_password, c.packed);
        const double start = kt::now_seconds();
        EXPECT_EQ(safe(path, FRAME_STREAM_OBJECT), c.frames_safe);
        EXPECT_EQ(safe(path, TUNE_OBJECT), c.tune_safe);
        EXPECT_LT(kt::now_seconds() - start, REFUSAL_TIME_BOX);
    }
}

// ---- the real player on bad archives ------------------------------------

enum Outcome { REFUSED, SHOWN, EITHER };

struct Run {
    kt::PlayerEnd end;
    std::string messages;
    int segments_left = 0;
};

// Runs the player in `folder`; a show is ended with a key once its first
// frame is on the screen.
Run play(const std::string &folder)
{
    kt::StandInXmessage xmessage;
    kt::PlayerRun player =
        kt::start_player(folder, kt::PlayerOptions().with_path_prefix(xmessage.dir.path));
    if (kt::wait_for_frame_of(player, HANG_GUARD))
        kt::send_key("space");
    Run run;
    run.end = kt::wait_player(player, HANG_GUARD);
    run.messages = xmessage.log();
    run.segments_left = kt::shared_memory_segments_of(player.pid);
    return run;
}

// Runs the player in `folder` and checks how it ended; peak_rss_kb, when
// given, gets the player's peak memory.
void expect_clean_end(const std::string &folder, Outcome expected, long *peak_rss_kb = nullptr)
{
    const std::vector<std::string> before = kt::list_dir(folder);
    const Run run = play(folder);
    EXPECT_FALSE(run.end.timed_out);
    ASSERT_TRUE(run.end.exited) << "ended by signal " << run.end.signal << "\n" << run.end.err;
    const bool refused = run.end.status == 1 && run.messages == refusal;
    const bool shown = run.end.status == 0 && run.messages.empty();
    if (expected == REFUSED)
        EXPECT_TRUE(refused) << "status " << run.end.status << ", messages: " << run.messages;
    else if (expected == SHOWN)
        EXPECT_TRUE(shown) << "status " << run.end.status << ", messages: " << run.messages;
    else
        EXPECT_TRUE(refused || shown) << "status " << run.end.status
                                      << ", messages: " << run.messages << ", out: " << run.end.out;
    EXPECT_EQ(kt::list_dir(folder), before);
    EXPECT_EQ(run.segments_left, 0);
    const std::string said = run.end.out + run.end.err + run.messages;
    EXPECT_EQ(said.find(kt::archive_password), std::string::npos);
    if (peak_rss_kb)
        *peak_rss_kb = run.end.peak_rss_kb;
}

class BadArchive : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        kt::bring_up_library_without_display();
    }
    kt::TempDir dir;
    std::string archive() const
    {
        return dir.file(SHOW_ARCHIVE_FILE);
    }
};

TEST_F(BadArchive, UnopenableArchivesAreRefusedWithTheMessage)
{
    const std::string bad_tune_show = short_show();
    const struct {
        const char *what;
        const char *password;
        std::vector<kt::ArchiveObject> objects; // empty: raw bytes below
        std::string raw;
        bool encrypted_body;
    } cases[] = {
        {"another password", "wrong_passwd", {{FRAME_STREAM_OBJECT, short_show()}}, "", false},
        {"no password", nullptr, {{FRAME_STREAM_OBJECT, short_show()}}, "", false},
        {"not a datafile", nullptr, {}, "just some text, not an archive\n", false},
        {"not a datafile inside the packfile", nullptr, {}, "a body that is no datafile", true},
        {"no TAVIK", kt::archive_password, {{TUNE_OBJECT, small_tune()}}, "", false},
        {"name longer than the lookup's buffer", nullptr, {}, long_name_body, true},
        {"negative property size", nullptr, {}, negative_size_body, true},
    };
    {
        SCOPED_TRACE("no archive");
        expect_clean_end(dir.path, REFUSED);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(archive().c_str());
        if (!c.objects.empty())
            ASSERT_TRUE(kt::make_archive(archive(), c.objects, "-c2", c.password));
        else if (c.encrypted_body)
            kt::write_encrypted_body(archive(), c.raw);
        else
            kt::write_file(archive(), c.raw);
        expect_clean_end(dir.path, REFUSED);
    }
}

// A damaged size is refused before anything is read, not after seconds of
// made-up bytes.
TEST_F(BadArchive, AnObjectLargerThanItsFileIsRefusedAtOnce)
{
    for (const char *claiming : {TUNE_OBJECT, FRAME_STREAM_OBJECT}) {
        SCOPED_TRACE(claiming);
        kt::write_encrypted_body(archive(), kt::body_claiming(claiming, TWO_GIGABYTES),
                                 kt::archive_password, true);
        const ::Run run = play(dir.path);
        std::printf("%s claiming 2 GB: the player ended after %.0f ms\n", claiming,
                    run.end.seconds * 1000);
        ASSERT_TRUE(run.end.exited) << "ended by signal " << run.end.signal;
        EXPECT_EQ(run.end.status, 1);
        EXPECT_EQ(run.messages, refusal);
        EXPECT_LT(run.end.seconds, REFUSAL_TIME_BOX);
        EXPECT_EQ(run.segments_left, 0);
    }
}

// What the library would wait on forever to open or to read.
TEST_F(BadArchive, AnythingButARegularFileIsRefusedAtOnce)
{
    const struct {
        const char *what;
        void (*make)(const std::string &path);
    } cases[] = {
        {"a FIFO that nobody writes", [](const std::string &path) { mkfifo(path.c_str(), 0644); }},
        {"a socket",
         [](const std::string &path) {
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
             const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
             bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
             listen(listener, 1);
         }},
        {"a device", [](const std::string &path) { symlink("/dev/zero", path.c_str()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(archive().c_str());
        c.make(archive());
        expect_clean_end(dir.path, REFUSED);
    }
}

// Frames held 1/15 s each, of random text that packs badly: a show of minutes
// whose archive is read a few kilobytes at a time as it plays.
std::string long_random_show()
{
    std::mt19937 random(12);
    std::string frames;
    for (int f = 0; f < 2000; f++) {
        std::vector<std::string> rows(ROWS_PER_FRAME, std::string(60, ' '));
        for (std::string &row : rows)
            for (char &c : row)
                c = static_cast<char>('!' + random() % 90);
        frames += kt::frame_text(1, rows);
    }
    return frames;
}

TEST_F(BadArchive, AnArchiveCutShortWhileItPlaysEndsTheShow)
{
    kt::TempDir sources;
    const std::string small = sources.file("small.dat");
    ASSERT_TRUE(kt::make_archive(small, {{FRAME_STREAM_OBJECT, short_show()}}, "-c2"));
    const struct {
        const char *what;
        void (*cut)(const std::string &archive, const std::string &small);
    } cases[] = {
        {"a smaller show copied over it",
         [](const std::string &archive, const std::string &small) {
             kt::write_file(archive, kt::read_file(small));
         }},
        {"cut a little beyond what was read",
         [](const std::string &archive, const std::string &) {
             ASSERT_EQ(truncate(archive.c_str(), 16 * 1024), 0);
         }},
    };
    // Packed, the stream is read through the library's unpacker; unpacked,
    // straight from the file.
    for (const char *compression : {"-c2", "-c0"}) {
        const std::string whole = sources.file(std::string("whole") + compression + ".dat");
        ASSERT_TRUE(kt::make_archive(
            whole, {{FRAME_STREAM_OBJECT, long_random_show()}, {TUNE_OBJECT, small_tune()}},
            compression));
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + compression);
            kt::write_file(archive(), kt::read_file(whole));
            kt::StandInXmessage xmessage;
            kt::PlayerRun player =
                kt::start_player(dir.path, kt::PlayerOptions().with_path_prefix(xmessage.dir.path));
            ASSERT_TRUE(kt::wait_for_frame_of(player, HANG_GUARD));
            const double cut = kt::seconds_since_start(player);
            c.cut(archive(), small);
            const kt::PlayerEnd end = kt::wait_player(player, HANG_GUARD);
            std::printf("%s, %s: the player ended %.0f ms after the cut\n", c.what, compression,
                        (end.seconds - cut) * 1000);
            EXPECT_FALSE(end.timed_out);
            ASSERT_TRUE(end.exited) << "ended by signal " << end.signal << "\n" << end.err;
            // The show ends as at the end of its stream.
            EXPECT_EQ(end.status, 0) << xmessage.log() << end.out << end.err;
            EXPECT_EQ(xmessage.log(), "");
            EXPECT_EQ(kt::shared_memory_segments_of(player.pid), 0);
        }
    }
}

TEST_F(BadArchive, WithoutAPlayableTuneTheShowIsSilent)
{
    const struct {
        const char *what;
        std::vector<kt::ArchiveObject> objects;
    } cases[] = {
        {"no BGMUSIC", {{FRAME_STREAM_OBJECT, short_show()}}},
        {"garbage BGMUSIC",
         {{FRAME_STREAM_OBJECT, short_show()}, {TUNE_OBJECT, std::string(300, '\x9c')}}},
        // An event running past its track: crashed the library's player.
        {"hostile tune",
         {{FRAME_STREAM_OBJECT, short_show()},
          {TUNE_OBJECT, kt::hostile_tune("tempo meta whose length runs past its track")}}},
        // A RIFF wrapper with a negative chunk size: crashed the library's loader.
        {"hostile RIFF tune",
         {{FRAME_STREAM_OBJECT, short_show()},
          {TUNE_OBJECT, kt::hostile_tune("RIFF wrapper with a negative chunk size")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(archive().c_str());
        ASSERT_TRUE(kt::make_archive(archive(), c.objects, "-c2"));
        expect_clean_end(dir.path, SHOWN);
    }
}

TEST_F(BadArchive, DamagedArchivesEndCleanly)
{
    kt::TempDir sources;
    const std::string packed = sources.file("packed.dat");
    ASSERT_TRUE(kt::make_archive(
        packed, {{FRAME_STREAM_OBJECT, short_show()}, {TUNE_OBJECT, small_tune()}}, "-c2"));
    const std::string whole = kt::read_file(packed);
    for (int cut = 0; cut < 16; cut++) {
        const size_t length = whole.size() * cut / 16;
        SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(whole.size()));
        kt::write_file(archive(), whole.substr(0, length));
        expect_clean_end(dir.path, cut == 0 ? REFUSED : EITHER);
    }

    // Every 7th byte of a small unpacked archive, flipped: sizes, names, types
    // and content all get hit.
    const std::string plain = sources.file("plain.dat");
    ASSERT_TRUE(kt::make_archive(
        plain, {{FRAME_STREAM_OBJECT, short_show()}, {TUNE_OBJECT, small_tune()}}, "-c0"));
    const std::string original = kt::read_file(plain);
    for (size_t at = 3; at < original.size(); at += 7) {
        SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(original.size()));
        std::string damaged = original;
        damaged[at] = static_cast<char>(~damaged[at]);
        kt::write_file(archive(), damaged);
        expect_clean_end(dir.path, EITHER);
    }
}

TEST_F(BadArchive, ARandomBinaryStreamIsShown)
{
    std::mt19937 random(4);
    std::string noise(64 * 1024, '\0');
    for (char &c : noise)
        c = static_cast<char>(random());
    ASSERT_TRUE(kt::make_archive(
        archive(), {{FRAME_STREAM_OBJECT, noise}, {TUNE_OBJECT, small_tune()}}, "-c2"));
    expect_clean_end(dir.path, SHOWN);
}

// A gigabyte of frames, one repeated frame as TAVIK after a small BGMUSIC (as
// dat orders them), written unpacked with the password.
void write_gigabyte_show(const std::string &path)
{
    const std::string frame = short_show();
    std::string block;
    while (block.size() + frame.size() <= 1 << 20)
        block += frame;
    block.resize(1 << 20, '\n');
    kt::write_archive_with_library(
        path, {{TUNE_OBJECT, small_tune()}, {FRAME_STREAM_OBJECT, block, 1024}});
}

// The player's peak memory with a gigabyte stream is its peak memory with a
// stream of one frame: the stream is read as it is shown, never loaded.
TEST_F(BadArchive, AGigabyteStreamIsStreamed)
{
    kt::write_archive_with_library(
        archive(), {{TUNE_OBJECT, small_tune()}, {FRAME_STREAM_OBJECT, short_show()}});
    long one_frame_kb = -1;
    expect_clean_end(dir.path, SHOWN, &one_frame_kb);

    const auto start = std::chrono::steady_clock::now();
    write_gigabyte_show(archive());
    std::printf("writing the 1 GB show took %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    long gigabyte_kb = -1;
    expect_clean_end(dir.path, SHOWN, &gigabyte_kb);
    std::printf("peak memory: %ld kB with one frame, %ld kB with a gigabyte\n", one_frame_kb,
                gigabyte_kb);
    ASSERT_GT(one_frame_kb, 0);
    // Flat: a few megabytes at most. The sanitizer build's allocator keeps
    // freed memory for a while, so its margin is wider; a gigabyte loaded even
    // in part goes far beyond either.
#ifdef __SANITIZE_ADDRESS__
    const long margin_kb = 64 * 1024;
#else
    const long margin_kb = 8 * 1024;
#endif
    EXPECT_LT(gigabyte_kb - one_frame_kb, margin_kb);
}

// ---- hostile configuration files for the library ------------------------

// The library's decoder makes a value of 2^30 or more from these bytes, and
// its width count never ends on it.
const std::string endless_character = "\xfd\xba\x97\xbb\x9e\x94";

TEST(LibraryConfiguration, AFileThatWouldHangTheLibraryIsRefusedInOneLine)
{
    kt::TempDir show, home, folder;
    ASSERT_TRUE(kt::make_archive(show.file(SHOW_ARCHIVE_FILE),
                                 {{FRAME_STREAM_OBJECT, short_show()}}, "-c2"));
    const std::string comment = "# settings " + endless_character + "\n[system]\n";
    const struct {
        const char *what;
        std::string file; // written with the content below
        std::string content;
        bool display;
    } cases[] = {
        {"~/allegro.cfg, in a comment", home.file("allegro.cfg"), comment, true},
        {"~/.allegrorc, in a value", home.file(".allegrorc"),
         "[sound]\nmidi_card = " + endless_character + "\n", true},
        {"$ALLEGRO/allegro.cfg", folder.file("allegro.cfg"), comment, true},
        {"~/allegro.cfg without a display", home.file("allegro.cfg"), comment, false},
        {"~/allegro.cfg of one 10 MB line", home.file("allegro.cfg"),
         "# " + std::string(10 << 20, 'x') + "\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &path :
             {home.file("allegro.cfg"), home.file(".allegrorc"), folder.file("allegro.cfg")})
            unlink(path.c_str());
        kt::write_file(c.file, c.content);
        kt::StandInXmessage xmessage;
        const kt::PlayerEnd end =
            kt::run_player(show.path, HANG_GUARD,
                           kt::PlayerOptions()
                               .with_path_prefix(xmessage.dir.path)
                               .with_env({"HOME=" + home.path, "ALLEGRO=" + folder.path})
                               .with_display(c.display));
        EXPECT_FALSE(end.timed_out);
        ASSERT_TRUE(end.exited) << "ended by signal " << end.signal;
        EXPECT_EQ(end.status, 1);
        // One line on standard output, as before the library is up, that
        // names the file.
        EXPECT_EQ(end.out.find('\n'), end.out.size() - 1) << end.out;
        EXPECT_NE(end.out.find(c.file + ":"), std::string::npos) << end.out;
        EXPECT_EQ(xmessage.log(), "");
    }
}

TEST(LibraryConfiguration, AnOrdinaryFileIsUsed)
{
    // Latin-1 bytes that are no UTF-8, which the library reads as carets.
    kt::TempDir show, home;
    ASSERT_TRUE(kt::make_archive(show.file(SHOW_ARCHIVE_FILE),
                                 {{FRAME_STREAM_OBJECT, short_show()}}, "-c2"));
    kt::write_file(home.file("allegro.cfg"),
                   "# r\xe9glages \xfd\xfe\xff\n[graphics]\ngfx_card = XWIN\n");
    kt::StandInXmessage xmessage;
    const kt::PlayerEnd end = kt::run_player(
        show.path, HANG_GUARD,
        kt::PlayerOptions().with_path_prefix(xmessage.dir.path).with_env({"HOME=" + home.path}));
    EXPECT_TRUE(end.exited) << "ended by signal " << end.signal;
    EXPECT_EQ(end.status, 0) << end.out << xmessage.log();
    EXPECT_EQ(xmessage.log(), "");
}

} // namespace
