// The display's shared memory: the library's X11 driver keeps the screen's image in
// a System V shared-memory segment that it removes only when it shuts down
// normally. Marked for removal once the X server has attached it, the segment
// is freed by the kernel however the process ends.
#pragma once

// Notes the segments that the process already holds. Call before the display
// is set up.
void note_shared_memory();

// Marks for removal every segment this process has created since
// note_shared_memory. Call once the display is set up; safe to call from a
// thread other than the one setting it up, at any moment.
void release_display_memory();
