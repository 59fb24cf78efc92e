// The guard over the frame stream's archive. The library reads a file on the
// assumption that it keeps the size it had when opened: when the file is cut
// short meanwhile (a smaller show copied over it while it plays), its read
// loop retries a read that returns nothing, forever, at full speed. The guard watches the file from
// a thread of its own and, once the reading has reached the cut, makes the
// library's next read fail, so that the stream reports an error and ends.
#pragma once

#include <allegro.h>

// Starts watching the file under the stream, which must have been opened by
// name with pack_fopen.
void guard_stream(PACKFILE *stream);

// Stops watching. Call before the stream is closed.
void stop_guarding_stream();
