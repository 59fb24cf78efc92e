// kestrum-bench-archive LABEL=ARCHIVE...: how long the player takes to open
// the frame stream of each archive and to find and load its tune, through
// the player's own archive check and tune loader. Google Benchmark flags are
// passed through.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive_check.h"
#include "build_settings.h"
#include "music.h"
#include "show_archive.h"

namespace
{

// The player's way to the frame stream: the archive check, then the lookup.
void open_frame_stream(benchmark::State &state, const std::string &archive)
{
    const std::string stream_path = archive + "#" FRAME_STREAM_OBJECT;
    for (auto _ : state) {
        PACKFILE *stream = nullptr;
        if (archive_object_is_safe(archive.c_str(), FRAME_STREAM_OBJECT))
            stream = pack_fopen(stream_path.c_str(), "rt");
        if (!stream) {
            state.SkipWithError("cannot open the frame stream");
            return;
        }
        pack_fclose(stream);
    }
}

void find_tune(benchmark::State &state, const std::string &archive)
{
    for (auto _ : state) {
        MIDI *tune = load_checked_tune(archive.c_str(), TUNE_OBJECT);
        if (!tune) {
            state.SkipWithError("no tune");
            return;
        }
        destroy_midi(tune);
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        return 1;
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
    for (int i = 1; i < argc; i++) {
        const char *equals = std::strchr(argv[i], '=');
        if (!equals) {
            std::fprintf(stderr, "usage: kestrum-bench-archive LABEL=ARCHIVE...\n");
            return 2;
        }
        const std::string label(argv[i], static_cast<size_t>(equals - argv[i]));
        const std::string archive(equals + 1);
        benchmark::RegisterBenchmark(("BM_OpenFrameStream/" + label).c_str(), open_frame_stream,
                                     archive)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_FindTune/" + label).c_str(), find_tune, archive)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    packfile_password(nullptr);
    return 0;
}
