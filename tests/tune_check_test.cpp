// The tune check, and the tune as the player loads it from an archive: only a
// well-formed Standard MIDI File reaches the library's player.
#include <gtest/gtest.h>

#include <allegro.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "music.h"
#include "show_archive.h"
#include "test_support.h"
#include "tune_check.h"

namespace
{

using kt::one_note;
using kt::smf;

// The bytes in a buffer of exactly their size, so that the sanitizer catches
// any read past them.
bool check_exact(const std::string &bytes, TuneInfo *info)
{
    // Copying into a vector gives a buffer of exactly the tune's size; the string's own buffer
    // ends with a terminating NUL, so a one-byte overread of bytes.data() would go unseen.
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    return check_tune(exact.data(), exact.size(), info);
}

// A tune the check must accept, with the track count and length in ticks it must report.
struct ValidTune {
    const char *name;
    std::string bytes;
    int tracks;
    long long ticks;
};

// The expected ticks are the end tick of the longest track: in the format-1 case the voices end at
// 96+96 = 192 and 192+192 = 384 ticks, so 384; the 4-byte delta ffffff7f is 0x0FFFFFFF ticks.
std::vector<ValidTune> valid_tunes()
{
    return {
        {"format 0, one note", smf(0, 96, {one_note}), 1, 96},
        {"format 1, tempo track and two voices",
         smf(1, 96,
             {"00ff510307a120 00ff0304766f6963 00ff2f00",
              "00903c64 60803c00 00903e64 60803e00 00ff2f00",
              "8140 c105 00914364 8140814300 00ff2f00"}),
         3, 384},
        {"running status, note-on of velocity 0 as note-off",
         smf(0, 96, {"00903c64 603c00 00403c 6040 00 00ff2f00"}), 1, 192},
        {"running status kept across a meta event",
         smf(0, 96, {"00903c64 00ff010141 603c00 00ff2f00"}), 1, 96},
        {"system-exclusive events",
         smf(0, 96, {"00f0057e7f0901f7 00903c64 00f70143 60803c00 00ff2f00"}), 1, 96},
        {"every channel message kind",
         smf(0, 480, {"00c000 00b00764 00e00040 00d040 00903c64 00a03c20 8360803c00 00ff2f00"}), 1,
         480},
        {"largest division, 32 tracks", smf(1, 0x7FFF, std::vector<std::string>(32, one_note)), 32,
         96},
        {"end-of-track meta carrying a byte", smf(0, 96, {"00903c64 60803c00 00ff2f0100"}), 1, 96},
        {"longest delta time (4 bytes)", smf(0, 1, {"00903c64 ffffff7f803c00 00ff2f00"}), 1,
         0x0FFFFFFF},
    };
}

TEST(TuneCheck, RefusesEveryMalformedTuneForItsOwnReason)
{
    // Each hostile tune must be refused for the reason listed with it; EXPECT_STREQ compares the
    // message text, not the pointer.
    for (const kt::HostileTune &tune : kt::hostile_tunes()) {
        TuneInfo info;
        EXPECT_FALSE(check_exact(tune.bytes, &info)) << tune.name;
        EXPECT_STREQ(info.problem, tune.problem) << tune.name;
    }
}

TEST(TuneCheck, AcceptsWellFormedTunesAndMeasuresThem)
{
    for (const ValidTune &tune : valid_tunes()) {
        TuneInfo info;
        // On a refusal info.problem holds the reason, so it is printed with the tune's name.
        ASSERT_TRUE(check_exact(tune.bytes, &info)) << tune.name << ": " << info.problem;
        EXPECT_EQ(info.problem, nullptr) << tune.name;
        EXPECT_EQ(info.tracks, tune.tracks) << tune.name;
        EXPECT_EQ(info.ticks, tune.ticks) << tune.name;
        // The check must also work with no TuneInfo to fill and straight on the string's bytes.
        EXPECT_TRUE(check_tune(reinterpret_cast<const unsigned char *>(tune.bytes.data()),
                               tune.bytes.size(), nullptr))
            << tune.name << " without info";
    }
}

// Every cut of a good tune is refused without a read past its end.
TEST(TuneCheck, RefusesEveryTruncationOfAGoodTune)
{
    for (const ValidTune &tune : valid_tunes()) {
        // Every prefix from 0 bytes up to one byte short is tried, so any header field, chunk
        // length, event or delta time cut in the middle must be refused.
        for (size_t size = 0; size < tune.bytes.size(); size++) {
            const std::string cut = tune.bytes.substr(0, size);
            EXPECT_FALSE(check_exact(cut, nullptr)) << tune.name << " cut to " << size << " bytes";
        }
    }
}

// Each case is worked out with tempo in microseconds a beat: at 96 ticks a beat, 07a120 is 0.5 s a
// beat, 030d40 0.2 s and 03d090 0.25 s, so 192 ticks at 0.5 plus 192 at 0.25 make 1.5 s; with no
// tempo event 120 beats a minute is 0.5 s a beat.
TEST(TuneCheck, LengthInSecondsFollowsTempoChanges)
{
    const struct {
        const char *name;
        std::string bytes;
        double seconds;
    } cases[] = {
        {"default tempo of 120 beats a minute", smf(0, 96, {one_note}), 0.5},
        {"half a second a beat, then a quarter from beat 2",
         smf(1, 96, {"00ff510307a120 8140ff510303d090 00ff2f00", "00903c64 8300803c00 00ff2f00"}),
         1.0 + 0.5},
        {"tempo set twice at tick 0, the later one counts",
         smf(0, 96, {"00ff51030f4240 00ff5103030d40 00903c64 60803c00 00ff2f00"}), 0.2},
        {"tempo change at the very end changes nothing",
         smf(1, 96, {"8300ff5103030d40 00ff2f00", "00903c64 60803c00 00ff2f00"}), 2.0},
    };
    for (const auto &c : cases) {
        TuneInfo info;
        ASSERT_TRUE(check_exact(c.bytes, &info)) << c.name << ": " << info.problem;
        EXPECT_NEAR(info.seconds, c.seconds, 1e-9) << c.name;
    }
}

// A delta time of up to 14 bits, in hex.
static std::string delta_hex(int ticks)
{
    char hex[16];
    // Below 0x80 one byte is enough; otherwise the high seven bits go first with the continuation
    // bit set, so 192 becomes 81 40. Ticks of 14 bits or more would need a third byte.
    if (ticks < 0x80)
        std::snprintf(hex, sizeof hex, "%02x", ticks);
    else
        std::snprintf(hex, sizeof hex, "%02x%02x", 0x80 | (ticks >> 7), ticks & 0x7F);
    return hex;
}

// A track of `notes` note-ons at one tick (running status after the first),
// `ticks_before` into the tune, one note-off `ticks` later, and its end.
static std::string burst_track(int notes, int ticks_before = 0, int ticks = 192)
{
    // After the first note-on every further one is 00 3c 64, a zero delta under running status, so
    // all the notes fall on the same tick.
    std::string events = delta_hex(ticks_before) + "903c64";
    for (int i = 1; i < notes; i++)
        events += "003c64";
    return events + delta_hex(ticks) + "803c00 00ff2f00";
}

// At 96 ticks a beat and the default tempo, 192 ticks is one second. Two tracks of 6,000 notes on
// the same tick make 12,000 in that second and are refused, while starting the second track 192
// ticks later puts them a second apart.
TEST(TuneCheck, RefusesTunesTooCrowdedToPlayInTime)
{
    const char *const crowded = "it crowds more events into one second than a synthesizer can "
                                "play in time (10000 at most)";
    const struct {
        const char *name;
        std::string bytes;
        const char *problem; // NULL: accepted
    } cases[] = {
        {"9,000 notes at once in a one-second tune", smf(0, 96, {burst_track(9000)}), nullptr},
        {"10,001 notes at once", smf(0, 96, {burst_track(10001)}), crowded},
        {"200 notes in a tune of one tick that loops", smf(0, 96, {burst_track(200, 0, 1)}),
         nullptr},
        {"6,000 notes at once in each of two tracks",
         smf(1, 96, {burst_track(6000), burst_track(6000)}), crowded},
        {"6,000 notes at once in each of two tracks, a second apart",
         smf(1, 96, {burst_track(6000), burst_track(6000, 192)}), nullptr},
        {"300 notes in a tune of one tick that loops", smf(0, 96, {burst_track(300, 0, 1)}),
         crowded},
        {"a tempo of zero: the tune takes no time",
         smf(0, 96, {"00ff5103000000 00903c64 60803c00 00ff2f00"}),
         "the tune lasts no time at all"},
    };
    for (const auto &c : cases) {
        TuneInfo info;
        // The check must accept exactly the cases with no problem; the reason is compared only on
        // a refusal.
        EXPECT_EQ(check_exact(c.bytes, &info), c.problem == nullptr) << c.name;
        if (c.problem) {
            EXPECT_STREQ(info.problem, c.problem) << c.name;
        }
    }
}

TEST(TuneCheck, DemoTunePasses)
{
    // Skipped rather than failed when the demo tune is absent; the printed figures go to the test
    // log.
    if (!kt::file_exists(KESTRUM_DEMO_TUNE))
        GTEST_SKIP() << "no demo tune at " << KESTRUM_DEMO_TUNE;
    TuneInfo info;
    ASSERT_TRUE(check_exact(kt::read_file(KESTRUM_DEMO_TUNE), &info)) << info.problem;
    EXPECT_GE(info.tracks, 1);
    EXPECT_GT(info.seconds, 1.0);
    std::printf("demo tune: %d tracks, %lld ticks, %.2f s\n", info.tracks, info.ticks,
                info.seconds);
}

// ---- the tune as the player loads it --------------------------------------

class LoadCheckedTune : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The tune loader reads archives through the library, so it is brought up first, and the
        // archive password is set as the default for every test.
        kt::bring_up_library_without_display();
        packfile_password(kt::archive_password);
    }
    void TearDown() override
    {
        // Cleared so the password does not carry over into later tests.
        packfile_password(nullptr);
    }
    kt::TempDir dir;
    // The frame stream stored beside the tune in each archive these tests make.
    const std::string show = kt::frame_text(0);
};

TEST_F(LoadCheckedTune, LoadsAGoodTuneWhateverTheArchivesPacking)
{
    const std::vector<std::string> tracks = {"00ff510307a120 00ff2f00", one_note,
                                             "8140913e64 60813e00 00ff2f00"};
    const std::string tune = smf(1, 96, tracks);
    // The same tune is packed three ways; the loaded tune must be identical whichever packing the
    // archive maker used.
    for (const char *packing : {"-c0", "-c1", "-c2"}) {
        const std::string archive = dir.file(std::string("show") + packing + ".dat");
        ASSERT_TRUE(
            kt::make_archive(archive, {{FRAME_STREAM_OBJECT, show}, {TUNE_OBJECT, tune}}, packing));
        packfile_password(kt::archive_password);
        MIDI *midi = load_checked_tune(archive.c_str(), TUNE_OBJECT);
        ASSERT_NE(midi, nullptr) << packing;
        EXPECT_EQ(midi->divisions, 96) << packing;
        for (size_t t = 0; t < tracks.size(); t++) {
            const std::string events = kt::from_hex(tracks[t]);
            // Each track's length and bytes must be the chunk's events as written, not changed by
            // the loading.
            ASSERT_EQ(midi->track[t].len, static_cast<int>(events.size())) << packing;
            EXPECT_EQ(std::string(reinterpret_cast<char *>(midi->track[t].data), events.size()),
                      events)
                << packing << " track " << t;
        }
        // The slot after the last track is empty, so the loader made no extra tracks.
        EXPECT_EQ(midi->track[tracks.size()].data, nullptr) << packing;
        destroy_midi(midi);
    }
}

TEST_F(LoadCheckedTune, NothingToPlayGivesNoTune)
{
    struct Case {
        const char *name;
        std::vector<kt::ArchiveObject> objects;
        const char *password;
    };
    std::vector<Case> cases = {
        {"no BGMUSIC object", {{FRAME_STREAM_OBJECT, show}}, kt::archive_password},
        {"another password",
         {{FRAME_STREAM_OBJECT, show}, {TUNE_OBJECT, smf(0, 96, {one_note})}},
         "other_secret"},
    };
    // Empty hostile tunes are left out of this table; an empty tune object is built separately
    // below.
    for (const kt::HostileTune &tune : kt::hostile_tunes())
        if (!tune.bytes.empty())
            cases.push_back({tune.name,
                             {{FRAME_STREAM_OBJECT, show}, {TUNE_OBJECT, tune.bytes}},
                             kt::archive_password});
    // Numbers the archive files so that each case gets a file of its own.
    int n = 0;
    for (const Case &c : cases) {
        const std::string archive = dir.file("case" + std::to_string(n++) + ".dat");
        ASSERT_TRUE(kt::make_archive(archive, c.objects, "-c2", c.password)) << c.name;
        // Loading always uses the test password, so the archive made with another password must
        // give no tune.
        packfile_password(kt::archive_password);
        EXPECT_EQ(load_checked_tune(archive.c_str(), TUNE_OBJECT), nullptr) << c.name;
    }

    const std::string empty = dir.file("empty.dat");
    // This archive is written through the library itself and holds a tune object of zero bytes.
    kt::write_archive_with_library(empty, {{FRAME_STREAM_OBJECT, show}, {TUNE_OBJECT, ""}});
    packfile_password(kt::archive_password);
    EXPECT_EQ(load_checked_tune(empty.c_str(), TUNE_OBJECT), nullptr) << "empty BGMUSIC";
    // An archive that does not exist must give no tune rather than fail in another way.
    EXPECT_EQ(load_checked_tune(dir.file("missing.dat").c_str(), TUNE_OBJECT), nullptr)
        << "no archive";
}

} // namespace
