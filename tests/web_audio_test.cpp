// The sound of the pages kestrum-pack --html makes: the tune as a browser
// decodes it, measured with FFmpeg's EBU R 128 meter, at one loudness whether
// the tune is loud or quiet by nature; only as much of a long tune as the
// show plays; and a tune no page can carry refused with its figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace
{

const std::string demo = KESTRUM_DEMO_DIR;

// A variable-length quantity of a MIDI file, in hex.
std::string vlq(unsigned long value)
{
    std::string bytes;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02lx", value & 0x7F);
    bytes = hex;
    while (value >>= 7) {
        std::snprintf(hex, sizeof hex, "%02lx", (value & 0x7F) | 0x80);
        bytes = hex + bytes;
    }
    return bytes + " ";
}

// One instrument (General MIDI program) playing a scale at one velocity for
// `seconds`, a note every half second (96 ticks a beat, half a second a beat,
// each note 90 ticks), then silent until `length` seconds.
std::string solo_tune(int program, int velocity, int seconds, int length)
{
    char event[16];
    std::snprintf(event, sizeof event, "00c0%02x ", program);
    std::string events = event;
    const int notes[] = {60, 62, 64, 65, 67, 69, 71, 72};
    const int beats = seconds * 2;
    for (int beat = 0; beat < beats; beat++) {
        std::snprintf(event, sizeof event, "90%02x%02x ", notes[beat % 8], velocity);
        events += vlq(beat == 0 ? 0 : 6) + event;
        std::snprintf(event, sizeof event, "80%02x00 ", notes[beat % 8]);
        events += vlq(90) + event;
    }
    const unsigned long last_tick = static_cast<unsigned long>(beats) * 96 - 6;
    events += vlq(static_cast<unsigned long>(length) * 192 - last_tick) + "ff2f00";
    return kt::smf(0, 96, {events});
}

// Frames that add up to `seconds` of show: 15 fifteenths (1000 ms) each.
std::string frames_lasting(int seconds)
{
    return kt::frames_text(seconds, 15, {"a show with a tune"});
}

struct PageRun {
    int status;
    std::string out, err;
};

PageRun make_page(const kt::TempDir &dir, const std::vector<std::string> &arguments)
{
    std::vector<std::string> command = {KESTRUM_PACK};
    command.insert(command.end(), arguments.begin(), arguments.end());
    PageRun run;
    run.status = kt::run_command(command, &run.out, dir.path, &run.err);
    return run;
}

// The value of a field of the page's data: the text after "NAME": up to the
// next comma, quote or brace.
std::string json_field(const std::string &page, const std::string &name)
{
    const std::string key = "\"" + name + "\":";
    size_t at = page.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    if (page[at] == '"')
        at++;
    return page.substr(at, page.find_first_of(",\"}", at) - at);
}

std::string from_base64(const std::string &text)
{
    std::string bytes;
    unsigned long group = 0;
    int bits = 0;
    for (char c : text) {
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = c ? std::strchr(digits, c) : nullptr;
        if (!at)
            continue;
        group = (group << 6) | static_cast<unsigned long>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

// The page's tune as an Ogg Opus file beside it.
std::string tune_of(const kt::TempDir &dir, const std::string &page_name)
{
    const std::string page = kt::read_file(dir.file(page_name));
    const std::string ogg = dir.file(page_name + ".ogg");
    kt::write_file(ogg, from_base64(json_field(page, "ogg")));
    return ogg;
}

struct Loudness {
    double integrated = NAN; // LUFS
    double true_peak = NAN;  // dBTP
};

// FFmpeg decodes the Opus as a browser does (with the head's output gain)
// and measures it.
Loudness measure(const std::string &ogg)
{
    std::string output, errors;
    kt::run_command({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", ogg, "-af",
                     "ebur128=peak=true", "-f", "null", "-"},
                    &output, "", &errors);
    const std::string all = output + errors;
    Loudness loudness;
    const size_t summary = all.find("Summary:");
    if (summary == std::string::npos)
        return loudness;
    const std::string tail = all.substr(summary);
    std::smatch match;
    if (std::regex_search(tail, match, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")))
        loudness.integrated = std::atof(match[1].str().c_str());
    if (std::regex_search(tail, match, std::regex(R"(True peak:\s+Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
        loudness.true_peak = std::atof(match[1].str().c_str());
    return loudness;
}

// The samples a decoder gives of the stream (the encoder's delay and padding
// trimmed as the stream says), per channel.
long long decoded_samples(const std::string &ogg)
{
    std::string pcm;
    kt::run_command(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", ogg, "-f", "s16le", "-ac", "2", "-"}, &pcm);
    return static_cast<long long>(pcm.size() / 4);
}

} // namespace

TEST(WebAudio, EveryTuneComesOutAtTheSameLoudnessWithoutClipping)
{
    kt::TempDir dir;
    kt::write_file(dir.file("quiet.txt"), frames_lasting(12));
    // A piano alone at velocity 20: 20 dB and more under the demo's tune.
    kt::write_file(dir.file("quiet.mid"), solo_tune(0, 20, 10, 10));
    const struct {
        const char *what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"the demo", {"--html", "demo.html", demo + "/frames.txt", demo + "/tune.mid"}},
        {"a quiet solo", {"--html", "quiet.html", "quiet.txt", "quiet.mid"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PageRun run = make_page(dir, c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const Loudness loudness = measure(tune_of(dir, c.arguments[1]));
        EXPECT_NEAR(loudness.integrated, -16.0, 0.3);
        EXPECT_LE(loudness.true_peak, -1.0);
        // What kestrum-pack says of it agrees.
        EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(gain [+-][0-9.]+ dB: -16\.0 LUFS)")))
            << run.out;
    }
}

TEST(WebAudio, ALongTuneUnderAShortShowTakesOnlyTheShowsLength)
{
    kt::TempDir dir;
    kt::write_file(dir.file("frames.txt"), frames_lasting(20));
    kt::write_file(dir.file("short.mid"), solo_tune(73, 90, 20, 20));
    kt::write_file(dir.file("long.mid"), solo_tune(73, 90, 20, 20 * 60));
    ASSERT_EQ(make_page(dir, {"--html", "short.html", "frames.txt", "short.mid"}).status, 0);
    const PageRun run = make_page(dir, {"--html", "long.html", "frames.txt", "long.mid"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("tune: 1200.0 s"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("page tune: 20.0 s, as much as the show plays"), std::string::npos)
        << run.out;

    const std::string page = kt::read_file(dir.file("long.html"));
    EXPECT_EQ(json_field(page, "samples"), "960000");
    EXPECT_EQ(json_field(page, "loopSamples"), "57600000");
    EXPECT_EQ(decoded_samples(tune_of(dir, "long.html")), 960000);
    const long short_size = static_cast<long>(kt::read_file(dir.file("short.html")).size());
    EXPECT_LE(static_cast<long>(page.size()), short_size + 4096)
        << "the 20-minute tune's page against the 20-second tune's";
}

TEST(WebAudio, ATuneNoPageCanCarryIsRefusedWithItsFiguresAndAWayOut)
{
    kt::TempDir dir;
    // 31 minutes of show under a 40-minute tune: 31 minutes of sound.
    kt::write_file(dir.file("frames.txt"), kt::frames_text(31 * 60 / 6, 90, {"long"}));
    kt::write_file(dir.file("tune.mid"), solo_tune(0, 90, 2, 40 * 60));

    PageRun run = make_page(dir, {"--html", "page.html", "frames.txt", "tune.mid"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kestrum-pack: cannot write page.html: the page would carry 31 min of sound (the "
              "show lasts 31 min, the tune 40 min), more than the 30 min a page holds; fix: "
              "--no-tune for a silent page, or a shorter tune\n");
    EXPECT_FALSE(kt::file_exists(dir.file("page.html")));

    run = make_page(dir, {"--check", "frames.txt", "tune.mid"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("tune.mid: warning: a web page (--html) could not take this tune: the "
                           "page would carry 31 min of sound"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("warnings: 1"), std::string::npos) << run.out;

    run = make_page(dir, {"--html", "page.html", "frames.txt", "tune.mid", "--no-tune"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(silent: --no-tune)"), std::string::npos) << run.out;
    EXPECT_NE(kt::read_file(dir.file("page.html")).find("\"tune\":null"), std::string::npos);
}
