// kestrum-bench-floor MILLISECONDS [rest|slices] [TIMES]: the library brought
// up as the player brings it up (keyboard, timer, sound, 640x480 mode), the
// prompt shown once so that a watcher sees it start, then nothing but waiting,
// TIMES times (default once): one rest each, or with "slices" the player's own
// hold_frame. What it costs while it waits is the floor under any program
// built on the library; how late it ends is the machine's own lateness.
#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "presentation.h"
#include "sound_driver.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const int milliseconds = std::atoi(argv[1]);
    const bool slices = argc > 2 && std::strcmp(argv[2], "slices") == 0;
    const int times = argc > 3 ? std::atoi(argv[3]) : 1;

    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0)
        return 1;
    install_keyboard();
    install_timer();
    install_sound_driver();
    if (set_gfx_mode(GFX_AUTODETECT, VIEW_WIDTH, VIEW_HEIGHT, 0, 0) != 0)
        return 1;
    BITMAP *buffer = create_bitmap(SCREEN_W, SCREEN_H);
    if (!buffer)
        return 1;
    clear(buffer);
    draw_prompt(buffer);
    show_buffer(buffer);

    for (int i = 0; i < times; i++) {
        if (slices)
            hold_frame(milliseconds);
        else
            rest(static_cast<unsigned>(milliseconds));
    }

    destroy_bitmap(buffer);
    return 0;
}
