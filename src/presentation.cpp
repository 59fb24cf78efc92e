// The presentation loop: compose a frame, show it, hold it, clear, repeat.
#include "presentation.h"

#include <atomic>
#include <ctime>

#include "frame_stream.h"
#include "termination.h"

const char exit_prompt[] = "Press any key to exit";

// Set by the library's background thread when the window's close button is
// pressed; read where keys are read.
static std::atomic<bool> close_button_pressed{false};

static void on_close_button()
{
    close_button_pressed = true;
}

void watch_close_button()
{
    set_close_button_callback(on_close_button);
}

static int text_colour()
{
    return makecol(255, 255, 255);
}

void draw_row(BITMAP *buffer, const char *row, int x, int y)
{
    // Each cell is filled with colour 0 behind its glyph.
    textout_ex(buffer, font, row, x, y, text_colour(), 0);
}

void draw_prompt(BITMAP *buffer)
{
    textout_ex(buffer, font, exit_prompt, 1, VIEW_HEIGHT - 10, text_colour(), 0);
}

void show_buffer(BITMAP *buffer)
{
    blit(buffer, screen, 0, 0, 0, 0, VIEW_WIDTH, VIEW_HEIGHT);
}

// A key in the library's buffer or the close button ends the show; the key
// itself is taken and forgotten.
static bool user_wants_to_end()
{
    if (keypressed()) {
        readkey();
        return true;
    }
    return close_button_pressed;
}

static long long monotonic_microseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

void hold_frame(int milliseconds)
{
    // The library's rest cannot be interrupted, so a long hold is waited in
    // short slices towards one deadline: a termination signal is noticed
    // within a slice, and the hold is never cut short otherwise.
    const int slice_ms = 20;
    if (milliseconds <= 0)
        return;
    const long long deadline = monotonic_microseconds() + milliseconds * 1000LL;
    while (!termination_requested()) {
        long long remaining_us = deadline - monotonic_microseconds();
        if (remaining_us <= 0)
            break;
        long long remaining_ms = (remaining_us + 999) / 1000;
        rest(static_cast<unsigned>(remaining_ms < slice_ms ? remaining_ms : slice_ms));
    }
}

// Reads one frame and composes it on the buffer, polling the keyboard after
// every row. Returns false when the show must end before the frame is shown.
static bool compose_frame(PACKFILE *stream, BITMAP *buffer, int *hold_count)
{
    const int x0 = (VIEW_WIDTH - BOX_WIDTH) / 2;
    int y = (VIEW_HEIGHT - BOX_HEIGHT) / 2;
    char row[ROW_LINE_SIZE];

    *hold_count = read_hold_count(stream);
    for (int r = 0; r < ROWS_PER_FRAME; r++) {
        read_text_row(stream, row);
        draw_row(buffer, row, x0, y);
        y += CELL_HEIGHT;
        if (user_wants_to_end() || termination_requested())
            return false;
    }
    draw_prompt(buffer);
    return true;
}

void run_show(PACKFILE *stream, BITMAP *buffer)
{
    for (;;) {
        int hold_count;
        if (!compose_frame(stream, buffer, &hold_count))
            return;
        show_buffer(buffer);
        hold_frame(hold_time_ms(hold_count));
        clear(buffer);
        if (stream_ended(stream) || termination_requested())
            return;
    }
}
