// The background music: the archive's tune, looped from start-up to shutdown.
#pragma once

#include <allegro.h>

// The show's tune, or NULL when there is none to play.
extern MIDI *background_tune;

// Starts the tune, if the archive holds one that can be played, on the sound
// driver that install_sound_driver installed. Every failure is silent.
void start_music();

// Stops and frees the tune.
void stop_music();

// Loads the tune stored as the named object of the archive, after checking
// both. Returns NULL when there is none or it cannot be played safely.
MIDI *load_checked_tune(const char *archive_path, const char *object_name);
