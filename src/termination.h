// Termination signals: hang-up, interrupt, quit and terminate end the program
// by that same signal at every moment, and a signal the program was started
// with ignored stays ignored.
#pragma once

// Start-up: notes which termination signals the program inherited as ignored,
// and holds them all back from the library, whose handlers would take it down
// half-built. A watcher thread takes them instead and ends the process at once
// by the signal, with the display's shared memory marked for removal and a
// message window that is showing closed with it. Call before the library is
// brought up.
void hold_back_termination_signals();

// The presentation: stops the watcher and catches the termination signals
// that were not inherited as ignored, so that the show ends at its next poll
// and shuts down normally; the others are ignored again. Call when the show
// begins.
void catch_termination_signals();

// True once a termination signal has arrived during the presentation.
bool termination_requested();

// After a termination signal: takes the library down and ends the process by
// that same signal. Returns when no signal arrived.
void end_by_termination_signal();
