// The background music. The tune's bytes are read from the archive and
// checked before the library's MIDI player sees them: the player trusts every
// length in a file, and a bad one crashes or hangs it.
#include "music.h"

#include <string>
#include <vector>

#include "archive_check.h"
#include "memory_packfile.h"
#include "show_archive.h"
#include "tune_check.h"

MIDI *background_tune = nullptr;

static bool read_object(const char *path, std::vector<unsigned char> *bytes)
{
    PACKFILE *object = pack_fopen(path, F_READ);
    if (!object)
        return false;
    const long chunk = 64 * 1024;
    bool fits = true;
    for (;;) {
        const size_t used = bytes->size();
        if (used > MAX_TUNE_BYTES) {
            fits = false;
            break;
        }
        bytes->resize(used + chunk);
        const long got = pack_fread(bytes->data() + used, chunk, object);
        bytes->resize(used + (got > 0 ? got : 0));
        if (got < chunk)
            break;
    }
    pack_fclose(object);
    return fits && bytes->size() <= MAX_TUNE_BYTES;
}

MIDI *load_checked_tune(const char *archive_path, const char *object_name)
{
    if (!archive_object_is_safe(archive_path, object_name))
        return nullptr;
    std::vector<unsigned char> bytes;
    const std::string path = std::string(archive_path) + "#" + object_name;
    if (!read_object(path.c_str(), &bytes) || !check_tune(bytes.data(), bytes.size(), nullptr))
        return nullptr;
    PACKFILE *checked = open_memory_packfile(bytes.data(), bytes.size());
    if (!checked)
        return nullptr;
    MIDI *tune = load_midi_pf(checked);
    pack_fclose(checked);
    return tune;
}

void start_music()
{
    background_tune = load_checked_tune(SHOW_ARCHIVE_FILE, TUNE_OBJECT);
    if (background_tune)
        play_midi(background_tune, -1);
}

void stop_music()
{
    destroy_midi(background_tune);
    background_tune = nullptr;
}
