// A read-only packfile over bytes in memory, so that bytes already read and
// checked can be handed to the library's own readers.
#pragma once

#include <allegro.h>

#include <cstddef>

// The bytes must outlive the packfile. Returns NULL when out of memory.
PACKFILE *open_memory_packfile(const void *data, size_t size);
