// Fuzzes the archive check, and the library's lookup behind it: the input is
// an archive's body (what follows the packfile magic), written encrypted with
// the build's password as the library writes any archive. Whenever the check
// passes an object, the library is asked for it exactly as the player asks,
// and the object is read; a crash there means the check said yes wrongly.
#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive_check.h"
#include "build_settings.h"
#include "frame_stream.h"
#include "music.h"
#include "show_archive.h"

static std::string archive_path;

static void remove_archive()
{
    unlink(archive_path.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    const char *base = std::getenv("TMPDIR");
    archive_path = std::string(base && *base ? base : "/tmp") + "/archive-fuzz-" +
                   std::to_string(getpid()) + ".dat";
    atexit(remove_archive);
    return 0;
}

static void write_archive(const uint8_t *body, size_t size)
{
    PACKFILE *file = pack_fopen(archive_path.c_str(), F_WRITE_NOPACK);
    if (!file)
        abort();
    pack_fwrite(body, static_cast<long>(size), file);
    pack_fclose(file);
}

// Reads the frame stream as the player does, a bounded number of lines.
static void read_frame_stream()
{
    const std::string path = archive_path + "#" FRAME_STREAM_OBJECT;
    PACKFILE *stream = pack_fopen(path.c_str(), "rt");
    if (!stream)
        abort(); // the check found the object, so the lookup must too
    char row[ROW_LINE_SIZE];
    for (int line = 0; line < 4096 && !stream_ended(stream); line++)
        read_text_row(stream, row);
    pack_fclose(stream);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
    write_archive(data, size);
    if (archive_object_is_safe(archive_path.c_str(), FRAME_STREAM_OBJECT))
        read_frame_stream();
    MIDI *tune = load_checked_tune(archive_path.c_str(), TUNE_OBJECT);
    destroy_midi(tune);
    packfile_password(nullptr);
    return 0;
}
