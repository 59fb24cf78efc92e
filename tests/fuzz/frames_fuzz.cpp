// Fuzzes the frame reading and drawing path: any bytes as the frame stream,
// read through a real packfile and composed by the player's own compose_frame
// onto a 640x480 memory bitmap, frame after frame until the stream ends.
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
    // Every line takes at least one byte, so the stream ends; the bound is a
    // guard only.
    for (size_t frame = 0; frame <= size; frame++) {
        int hold_count;
        // No keyboard and no signal here: only they end a show early.
        if (!compose_frame(stream, buffer, &hold_count))
            abort();
        (void)hold_time_ms(hold_count);
        clear(buffer);
        if (stream_ended(stream))
            break;
    }
    pack_fclose(stream);
    return 0;
}
