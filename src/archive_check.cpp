// The archive check walks the archive as the library's lookup walks it: after
// the archive's header, properties ("prop", type, size, bytes) and objects
// (type, size, unpacked size, bytes), until a NAME property names the object
// wanted and the object after it begins. Where the lookup would read a name
// into its 512-byte buffer, skip a negative size or overflow a size, the
// archive is refused instead.
#include "archive_check.h"

#include <allegro.h>

#include <sys/stat.h>

#include <climits>

namespace
{

const int NAME_BUFFER_SIZE = 512; // the lookup's buffer, terminator included

// The library reads these as 32-bit signed values.
int read_int(PACKFILE *archive)
{
    return static_cast<int>(pack_mgetl(archive));
}

bool is_wanted_name(PACKFILE *archive, int size, const char *object_name)
{
    char name[NAME_BUFFER_SIZE];
    if (pack_fread(name, size, archive) != size)
        return false;
    name[size] = '\0';
    return ustricmp(name, object_name) == 0;
}

// The object's chunk header as the library's chunk reader takes it: its size
// on disk and its unpacked size, negative when packed. A header cut short
// reads as -1.
bool chunk_header_is_sound(PACKFILE *archive)
{
    const int stored_size = read_int(archive);
    const int unpacked_size = read_int(archive);
    return stored_size >= 0 && unpacked_size != INT_MIN;
}

bool walk_to_object(PACKFILE *archive, const char *object_name)
{
    if (read_int(archive) != static_cast<int>(DAT_MAGIC))
        return false;
    read_int(archive); // the object count, which the lookup does not use

    bool wanted_is_next = false;
    while (!pack_feof(archive)) {
        const int type = read_int(archive);
        if (type == static_cast<int>(DAT_PROPERTY)) {
            const int property = read_int(archive);
            const int size = read_int(archive);
            if (size < 0)
                return false;
            if (property == static_cast<int>(DAT_NAME)) {
                if (size >= NAME_BUFFER_SIZE)
                    return false;
                if (is_wanted_name(archive, size, object_name))
                    wanted_is_next = true;
            } else {
                pack_fseek(archive, size);
            }
        } else if (wanted_is_next) {
            return chunk_header_is_sound(archive);
        } else {
            const int size = read_int(archive);
            if (size < 0 || size > INT_MAX - 4)
                return false;
            pack_fseek(archive, size + 4);
        }
    }
    return false;
}

} // namespace

bool archive_is_regular_file(const char *archive_path)
{
    struct stat status;
    return stat(archive_path, &status) == 0 && S_ISREG(status.st_mode);
}

bool archive_object_is_safe(const char *archive_path, const char *object_name)
{
    PACKFILE *archive = pack_fopen(archive_path, F_READ_PACKED);
    if (!archive)
        return false;
    const bool sound = walk_to_object(archive, object_name);
    pack_fclose(archive);
    return sound;
}
