// The sound set-up: which of the library's drivers play the tune.
#pragma once

// Installs the library's sound drivers for the tune and loads every
// instrument up front. Failures are silent: the library then plays to its
// silent driver or not at all. The software-synthesizer build must be called
// with no archive password in force: its patch set is a plain archive.
void install_sound_driver();
