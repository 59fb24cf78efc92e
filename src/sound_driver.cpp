// The sound set-up: no digital sound, the MIDI device that the library's
// configuration names or else finds by itself.
#include "sound_driver.h"

#include <allegro.h>

void install_music_driver()
{
    install_sound(DIGI_NONE, MIDI_AUTODETECT, nullptr);
}
