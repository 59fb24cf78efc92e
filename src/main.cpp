// kestrum: plays the show in the archive kestrum.dat in the current folder,
// full screen: its frames, each for its hold time, with its tune looped, until
// the frame stream ends or a key is pressed. It takes no arguments.
#include <allegro.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_check.h"
#include "build_settings.h"
#include "config_check.h"
#include "display_memory.h"
#include "music.h"
#include "presentation.h"
#include "show_archive.h"
#include "sound_driver.h"
#include "stream_guard.h"
#include "termination.h"

enum Mode { NO_GRAPHICS, GRAPHICS };
enum Password { PASSWORD_STAYS, CLEAR_PASSWORD };

// Ends start-up on a failure with the message and status 1. When graphics
// were asked for, the display goes back to text mode first, so that the
// message window can be dismissed. Only the failure to open the frame stream
// clears the archive password (after the message); the later failures leave
// everything to the library's exit routine. Before the library is up the
// message goes to standard output; after, to a window on the display.
static int fail(Mode mode, Password password, const char *format, ...)
{
    if (mode == GRAPHICS)
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    allegro_message("%s", message);
    if (password == CLEAR_PASSWORD)
        packfile_password(nullptr);
    return 1;
}

// Opens the frame stream in the archive, unless the archive is something the
// library's reading could wait on forever, or damaged where its lookup would
// trip over it.
static PACKFILE *open_frame_stream()
{
    if (!archive_is_regular_file(SHOW_ARCHIVE_FILE) ||
        !archive_object_is_safe(SHOW_ARCHIVE_FILE, FRAME_STREAM_OBJECT))
        return nullptr;
    return pack_fopen(FRAME_STREAM_PATH, "rt");
}

int main()
{
    hold_back_termination_signals();
    const std::string configuration_fault = library_configuration_fault();
    if (!configuration_fault.empty())
        return fail(NO_GRAPHICS, PASSWORD_STAYS, "%s\n", configuration_fault.c_str());
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        // Without a display the library is not usable beyond this message.
        return fail(NO_GRAPHICS, PASSWORD_STAYS,
                    "Unable to open the display: is DISPLAY set to a running X server?\n");
    }

    // The password stays in force for every archive access until shutdown.
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
    PACKFILE *stream = open_frame_stream();
    if (!stream)
        return fail(NO_GRAPHICS, CLEAR_PASSWORD, "Unable to open KESTRUM.DAT\n");

    install_keyboard();
    install_timer();
#if KESTRUM_SOFTWARE_SYNTH
    // The synthesizer's patch set is a plain archive, which the library
    // cannot read while the show's password is in force.
    packfile_password(nullptr);
    install_sound_driver();
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
#else
    install_sound_driver();
#endif
    start_music();

    note_shared_memory();
    if (set_gfx_mode(GFX_AUTODETECT, VIEW_WIDTH, VIEW_HEIGHT, 0, 0) != 0)
        return fail(GRAPHICS, PASSWORD_STAYS, "Unable to set a 640x480 graphics mode: %s\n",
                    allegro_error);
    release_display_memory();
    watch_close_button();

    BITMAP *buffer = create_bitmap(VIEW_WIDTH, VIEW_HEIGHT);
    if (!buffer)
        return fail(GRAPHICS, PASSWORD_STAYS, "Unable to create buffer.\n");
    clear(buffer);

    catch_termination_signals();
    guard_stream(stream);
    run_show(stream, buffer);
    stop_guarding_stream();

    pack_fclose(stream);
    destroy_bitmap(buffer);
    stop_music();
    packfile_password(nullptr);
    end_by_termination_signal();
    return 0;
}
