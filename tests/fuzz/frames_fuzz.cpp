// Fuzzes the frame reading and drawing path: any bytes as the frame stream,
// read through a real packfile with the player's reader and drawn with the
// player's drawing calls onto a 640x480 memory bitmap, until the stream ends.
#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "frame_stream.h"
#include "memory_packfile.h"
#include "presentation.h"

static BITMAP *buffer;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    set_color_depth(8);
    buffer = create_bitmap(VIEW_WIDTH, VIEW_HEIGHT);
    if (!buffer)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PACKFILE *stream = open_memory_packfile(data, size);
    if (!stream)
        abort();
    const int x0 = (VIEW_WIDTH - BOX_WIDTH) / 2;
    // Every line takes at least one byte, so the stream ends; the bound is a
    // guard only.
    for (size_t frame = 0; frame <= size; frame++) {
        int y = (VIEW_HEIGHT - BOX_HEIGHT) / 2;
        char row[ROW_LINE_SIZE];
        const int hold = hold_time_ms(read_hold_count(stream));
        (void)hold;
        for (int r = 0; r < ROWS_PER_FRAME; r++) {
            read_text_row(stream, row);
            draw_row(buffer, row, x0, y);
            y += CELL_HEIGHT;
        }
        draw_prompt(buffer);
        clear(buffer);
        if (stream_ended(stream))
            break;
    }
    pack_fclose(stream);
    return 0;
}
