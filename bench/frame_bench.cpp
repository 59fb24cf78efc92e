// kestrum-bench-frame: what one frame's work costs, through the player's own
// compose_frame (read, draw, key polls, prompt) and show_buffer, in the
// player's screen mode on the display of DISPLAY.
// Google Benchmark flags are passed through.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "frame_stream.h"
#include "memory_packfile.h"
#include "presentation.h"

namespace
{

BITMAP *buffer = nullptr;

// A stream of frames of 13 full rows of 77 printable characters, different
// from row to row, read through a memory packfile as the player reads its own.
const int FRAMES_PER_STREAM = 1000;
std::string stream_text;
PACKFILE *stream = nullptr;

void make_stream()
{
    for (int f = 0; f < FRAMES_PER_STREAM; f++) {
        stream_text += "1\n";
        for (int r = 0; r < ROWS_PER_FRAME; r++) {
            for (int c = 0; c < 77; c++)
                stream_text += static_cast<char>(33 + (f * 11 + r * 7 + c * 3) % 94);
            stream_text += '\n';
        }
    }
}

// The player's own compose_frame on the next frame of the stream, which
// starts again at its end (once in a thousand frames).
void compose()
{
    if (!stream || stream_ended(stream)) {
        if (stream)
            pack_fclose(stream);
        stream = open_memory_packfile(stream_text.data(), stream_text.size());
    }
    int hold_count;
    benchmark::DoNotOptimize(compose_frame(stream, buffer, &hold_count));
}

double now_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

void BM_ClearBuffer(benchmark::State &state)
{
    for (auto _ : state)
        clear(buffer);
}
BENCHMARK(BM_ClearBuffer)->Unit(benchmark::kMicrosecond);

void BM_ComposeFrame(benchmark::State &state)
{
    for (auto _ : state)
        compose();
}
BENCHMARK(BM_ComposeFrame)->Unit(benchmark::kMicrosecond);

void BM_ShowBuffer(benchmark::State &state)
{
    compose();
    for (auto _ : state)
        show_buffer(buffer);
}
BENCHMARK(BM_ShowBuffer)->Unit(benchmark::kMicrosecond);

// Compose, copy to the screen, clear: the drawing part of a frame's period.
void BM_FrameWork(benchmark::State &state)
{
    for (auto _ : state) {
        compose();
        show_buffer(buffer);
        clear(buffer);
    }
}
BENCHMARK(BM_FrameWork)->Unit(benchmark::kMicrosecond);

// The same after a hold of one fifteenth of a second, as in a show: the
// caches have gone cold meanwhile. Only the frame work is timed.
void BM_FrameWorkAfterHold(benchmark::State &state)
{
    for (auto _ : state) {
        rest(hold_time_ms(1));
        const double start = now_seconds();
        compose();
        show_buffer(buffer);
        clear(buffer);
        state.SetIterationTime(now_seconds() - start);
    }
}
BENCHMARK(BM_FrameWorkAfterHold)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        std::fprintf(stderr, "kestrum-bench-frame: no display\n");
        return 1;
    }
    install_keyboard();
    install_timer();
    if (set_gfx_mode(GFX_AUTODETECT, VIEW_WIDTH, VIEW_HEIGHT, 0, 0) != 0) {
        std::fprintf(stderr, "kestrum-bench-frame: no 640x480 mode: %s\n", allegro_error);
        return 1;
    }
    buffer = create_bitmap(SCREEN_W, SCREEN_H);
    if (!buffer)
        return 1;
    clear(buffer);
    make_stream();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (stream)
        pack_fclose(stream);
    destroy_bitmap(buffer);
    return 0;
}
