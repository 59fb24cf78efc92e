// The player's calls into the library, in order: start-up, the show and
// shutdown, and each failure path. The real player runs on a private X server
// with an interposer that writes down every call it makes into the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "show_archive.h"
#include "test_support.h"

namespace
{

using Calls = std::vector<std::string>;

// The sound set-up of this build. The software synthesizer's patch set is a
// plain archive, read with no password in force; where the synthesizer
// cannot start, the plain set-up follows it, so install_sound may be called
// twice in a row.
Calls sound_set_up()
{
#if KESTRUM_SOFTWARE_SYNTH
    return {"packfile_password(NULL)", "install_sound", "packfile_password(password)"};
#else
    return {"install_sound"};
#endif
}

// The start-up that every run which opens the frame stream shares, up to the
// switch to 640x480: the stream opened after the archive check, then the
// keyboard and timer (which the log leaves out), sound, and the tune read
// whole, checked, and handed to the library from memory.
Calls start_up_to_graphics()
{
    Calls calls = {"install_allegro", "packfile_password(password)",
                   "pack_fopen(" SHOW_ARCHIVE_FILE ")", // the archive check
                   "pack_fclose", "pack_fopen(" FRAME_STREAM_PATH ")"};
    for (const std::string &call : sound_set_up())
        calls.push_back(call);
    for (const char *call : {"pack_fopen(" SHOW_ARCHIVE_FILE ")", "pack_fclose",
                             "pack_fopen(" TUNE_PATH ")", "pack_fclose", "load_midi_pf",
                             "pack_fclose", "play_midi", "set_gfx_mode(640x480)", "create_bitmap"})
        calls.push_back(call);
    return calls;
}

Calls followed_by(Calls calls, const Calls &more)
{
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

Calls lines_of(const std::string &text)
{
    Calls lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "install_sound" && !lines.empty() && lines.back() == line)
            continue; // the synthesizer's fallback: see sound_set_up
        lines.push_back(line);
    }
    return lines;
}

struct Case {
    const char *name;
    bool make_archive;
    bool fail_buffer;
    int status;
    Calls calls;
};

class CallOrder : public ::testing::Test
{
  protected:
    kt::TempDir show_dir;
    kt::StandInXmessage xmessage;

    Calls run_logged(const Case &c, kt::PlayerEnd *end)
    {
        std::vector<std::string> env = {"LD_PRELOAD=" KESTRUM_CALL_LOG_LIBRARY,
                                        "KESTRUM_CALL_LOG=" + show_dir.file("calls.log"),
                                        // The interposer is no sanitized object.
                                        "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
        if (c.fail_buffer)
            env.push_back("KESTRUM_FAIL_CREATE_BITMAP=1");
        *end =
            kt::run_player(show_dir.path, 60,
                           kt::PlayerOptions().with_path_prefix(xmessage.dir.path).with_env(env));
        return lines_of(kt::read_file(show_dir.file("calls.log")));
    }
};

} // namespace

TEST_F(CallOrder, EachRunMakesItsCallsInOrder)
{
    const Case cases[] = {
        {"a two-frame show", true, false, 0,
         followed_by(start_up_to_graphics(),
                     {"pack_fclose", "destroy_bitmap", "destroy_midi", "packfile_password(NULL)"})},
        {"no archive",
         false,
         false,
         1,
         {"install_allegro", "packfile_password(password)",
          "allegro_message(Unable to open KESTRUM.DAT)", "packfile_password(NULL)"}},
        {"no buffer", true, true, 1,
         followed_by(start_up_to_graphics(),
                     {"set_gfx_mode(GFX_TEXT)", "allegro_message(Unable to create buffer.)"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(show_dir.file("calls.log").c_str());
        std::remove(show_dir.file(SHOW_ARCHIVE_FILE).c_str());
        if (c.make_archive) {
            ASSERT_TRUE(kt::make_archive(
                show_dir.file(SHOW_ARCHIVE_FILE),
                {{FRAME_STREAM_OBJECT, kt::frame_text(2, {"one"}) + kt::frame_text(2, {"two"})},
                 {TUNE_OBJECT, kt::one_note_tune()}}));
        }
        kt::PlayerEnd end;
        const Calls calls = run_logged(c, &end);
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.status, c.status) << end.out << end.err;
        EXPECT_EQ(calls, c.calls);
    }
}
