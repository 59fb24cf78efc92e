// The presentation loop: compose a frame, show it, hold it, clear, repeat.
#include "presentation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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
    // slices towards one deadline, kept in microseconds: a termination signal
    // is noticed within a slice. A slice is the whole milliseconds left, never
    // more, so no slice passes the deadline by more than rest's own lateness;
    // the last fraction of a millisecond goes in rest(0), the library's
    // shortest wait (a select of about 50 us).
    const long long slice_us = 20000;
    if (milliseconds <= 0)
        return;
    const long long deadline = monotonic_microseconds() + milliseconds * 1000LL;
    while (!termination_requested()) {
        const long long remaining_us = deadline - monotonic_microseconds();
        if (remaining_us <= 0)
            break;
        const long long slice = remaining_us < slice_us ? remaining_us : slice_us;
        rest(static_cast<unsigned>(slice / 1000));
    }
}

// The descriptor named by KESTRUM_TIMELINE_FD, 3 or more, when it is an open
// regular file, or -1. The player never opens a file for it; a pipe, which
// could block the show or end it by SIGPIPE, is not taken. One that is not
// open for writing fails at the first write, and the timeline stops there.
static int timeline_descriptor()
{
    const char *text = std::getenv("KESTRUM_TIMELINE_FD");
    if (!text || !*text)
        return -1;
    char *end;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || number < 3 || number > INT_MAX)
        return -1;
    struct stat file;
    if (fstat(static_cast<int>(number), &file) != 0 || !S_ISREG(file.st_mode))
        return -1;
    return static_cast<int>(number);
}

// Adds one frame to the timeline: when it was shown and when its hold ended.
// Returns the descriptor to use next time: -1 once a write has failed.
static int note_frame_times(int timeline, long long shown_us, long long held_us)
{
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%lld %lld\n", shown_us, held_us);
    if (write(timeline, line, length) != length)
        return -1;
    return timeline;
}

bool compose_frame(PACKFILE *stream, BITMAP *buffer, int *hold_count)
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
    int timeline = timeline_descriptor();
    for (;;) {
        int hold_count;
        if (!compose_frame(stream, buffer, &hold_count))
            return;
        show_buffer(buffer);
        if (timeline < 0) {
            hold_frame(hold_time_ms(hold_count));
        } else {
            const long long shown = monotonic_microseconds();
            hold_frame(hold_time_ms(hold_count));
            timeline = note_frame_times(timeline, shown, monotonic_microseconds());
        }
        clear(buffer);
        if (stream_ended(stream) || termination_requested())
            return;
    }
}
