// Termination signals: hang-up, interrupt, quit and terminate end the show
// cleanly, and a signal the program was started with ignored stays ignored.
#pragma once

// Notes which termination signals the program inherited as ignored, and holds
// them all back. Call before the library is brought up: the library replaces
// their handlers.
void hold_back_termination_signals();

// Catches the termination signals that were not inherited as ignored, ignores
// the others again, and lets them through. Call after the library is up.
void catch_termination_signals();

// True once a termination signal has arrived.
bool termination_requested();

// After a termination signal: takes the library down and ends the process by
// that same signal. Returns when no signal arrived.
void end_by_termination_signal();
