// kestrum-bench-frame: what one frame's work costs, through the player's own
// drawing calls, in the player's screen mode on the display of DISPLAY.
// Google Benchmark flags are passed through.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "frame_stream.h"
#include "presentation.h"

namespace
{

BITMAP *buffer = nullptr;
char rows[ROWS_PER_FRAME][ROW_LINE_SIZE];

// 13 full rows of 77 printable characters, different from row to row.
void make_rows()
{
    for (int r = 0; r < ROWS_PER_FRAME; r++) {
        for (int c = 0; c < 77; c++)
            rows[r][c] = static_cast<char>(33 + (r * 7 + c * 3) % 94);
        rows[r][77] = '\0';
    }
}

// The frame's rows and the prompt on the buffer, with the key poll after
// every row, as the presentation loop composes a frame.
void compose()
{
    const int x0 = (SCREEN_W - BOX_WIDTH) / 2;
    int y = (SCREEN_H - BOX_HEIGHT) / 2;
    for (int r = 0; r < ROWS_PER_FRAME; r++) {
        draw_row(buffer, rows[r], x0, y);
        y += CELL_HEIGHT;
        benchmark::DoNotOptimize(keypressed());
    }
    draw_prompt(buffer);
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
    make_rows();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    destroy_bitmap(buffer);
    return 0;
}
