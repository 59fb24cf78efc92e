// kestrum: plays the text animation and tune of the show archive kestrum.dat
// in the current folder, full screen, until the animation ends or a key is
// pressed. It takes no arguments.
#include <allegro.h>

#include <cerrno>
#include <cstdlib>

#include "archive_check.h"
#include "build_settings.h"
#include "music.h"
#include "presentation.h"
#include "show_archive.h"
#include "termination.h"

// Ends start-up on a failure: by the termination signal that came meanwhile,
// if one did, or else with status 1.
static int start_up_failed()
{
    end_by_termination_signal();
    return 1;
}

// Opens the animation in the archive, unless the archive is damaged where the
// library's lookup would trip over it.
static PACKFILE *open_frame_stream()
{
    if (!archive_object_is_safe(SHOW_ARCHIVE_FILE, FRAME_STREAM_OBJECT))
        return nullptr;
    return pack_fopen(FRAME_STREAM_PATH, "rt");
}

int main()
{
    hold_back_termination_signals();
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        // Without a display the library is not usable beyond this message.
        allegro_message("Unable to open the display: is DISPLAY set to a running X server?\n");
        return 1;
    }
    catch_termination_signals();
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);

    PACKFILE *stream = open_frame_stream();
    if (!stream) {
        allegro_message("Unable to open KESTRUM.DAT\n");
        packfile_password(nullptr);
        return start_up_failed();
    }

    install_keyboard();
    install_timer();
    start_music();

    if (set_gfx_mode(GFX_AUTODETECT, VIEW_WIDTH, VIEW_HEIGHT, 0, 0) != 0) {
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        allegro_message("Unable to set a 640x480 graphics mode: %s\n", allegro_error);
        packfile_password(nullptr);
        return start_up_failed();
    }
    watch_close_button();

    BITMAP *buffer = create_bitmap(VIEW_WIDTH, VIEW_HEIGHT);
    if (!buffer) {
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        allegro_message("Unable to create buffer.\n");
        return start_up_failed();
    }
    clear(buffer);

    run_show(stream, buffer);

    pack_fclose(stream);
    destroy_bitmap(buffer);
    stop_music();
    packfile_password(nullptr);
    end_by_termination_signal();
    return 0;
}
