// Fuzzes the tune check and the library's MIDI loader behind it: whatever the
// check accepts is loaded with load_midi_pf from memory, as the player loads
// it. (Playing needs the X11 system driver; the playback cases are tested
// under Xvfb.)
#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "memory_packfile.h"
#include "tune_check.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!check_tune(data, size, nullptr))
        return 0;
    PACKFILE *tune_file = open_memory_packfile(data, size);
    if (!tune_file)
        abort();
    MIDI *tune = load_midi_pf(tune_file);
    pack_fclose(tune_file);
    if (!tune)
        abort(); // the check passed a tune the library cannot load
    destroy_midi(tune);
    return 0;
}
