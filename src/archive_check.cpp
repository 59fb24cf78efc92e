// The archive check walks the archive as the library's lookup walks it: after
// the archive's header, properties ("prop", type, size, bytes) and objects
// (type, size, unpacked size, bytes), until a NAME property names the object
// wanted and the object after it begins. Where the lookup would read a name
// into its 512-byte buffer, skip a negative size or overflow a size, the
// archive is refused instead.
//
// Every size is also held against the bytes the file can still hold. The
// library's reader does not stop at the end of a packed file: it goes on
// unpacking made-up bytes, so a damaged size of two gigabytes in a file of a
// few kilobytes would cost seconds to skip or to read.
#include "archive_check.h"

#include <allegro.h>

#include <sys/stat.h>

#include <climits>

namespace
{

const int NAME_BUFFER_SIZE = 512; // the lookup's buffer, terminator included

// The library's packer stores at best 18 bytes in 2 bytes and a flag bit: a
// packed file never unpacks to more than 9 times its size.
const long long MOST_UNPACKED_PER_BYTE = 9;

// The archive as it is walked, with what it can still hold.
struct Walk {
    PACKFILE *archive;
    long long left; // the most bytes that can still be read

    // Accounts for reading `size` bytes: false, and nothing more to read,
    // when the file cannot hold them.
    bool take(long long size)
    {
        if (size < 0 || size > left) {
            left = 0;
            return false;
        }
        left -= size;
        return true;
    }
};

// The library reads these as 32-bit signed values.
int read_int(Walk *walk)
{
    walk->take(4);
    return static_cast<int>(pack_mgetl(walk->archive));
}

bool is_wanted_name(Walk *walk, int size, const char *object_name)
{
    char name[NAME_BUFFER_SIZE];
    if (!walk->take(size) || pack_fread(name, size, walk->archive) != size)
        return false;
    name[size] = '\0';
    return ustricmp(name, object_name) == 0;
}

// The object's chunk header as the library's chunk reader takes it: its size
// on disk and its unpacked size, negative when packed. A header cut short
// reads as -1. The object must fit in what the file still holds.
bool chunk_header_is_sound(Walk *walk)
{
    const int stored_size = read_int(walk);
    const int unpacked_size = read_int(walk);
    if (stored_size < 0 || unpacked_size == INT_MIN || stored_size > walk->left)
        return false;
    if (unpacked_size >= 0)
        return unpacked_size <= walk->left;
    return -static_cast<long long>(unpacked_size) <= stored_size * MOST_UNPACKED_PER_BYTE;
}

bool walk_to_object(Walk *walk, const char *object_name)
{
    if (read_int(walk) != static_cast<int>(DAT_MAGIC))
        return false;
    read_int(walk); // the object count, which the lookup does not use

    bool wanted_is_next = false;
    while (!pack_feof(walk->archive) && walk->left > 0) {
        const int type = read_int(walk);
        if (type == static_cast<int>(DAT_PROPERTY)) {
            const int property = read_int(walk);
            const int size = read_int(walk);
            if (size < 0)
                return false;
            if (property == static_cast<int>(DAT_NAME)) {
                if (size >= NAME_BUFFER_SIZE)
                    return false;
                if (is_wanted_name(walk, size, object_name))
                    wanted_is_next = true;
            } else {
                if (!walk->take(size))
                    return false;
                pack_fseek(walk->archive, size);
            }
        } else if (wanted_is_next) {
            return chunk_header_is_sound(walk);
        } else {
            const int size = read_int(walk);
            if (size < 0 || size > INT_MAX - 4 || !walk->take(size + 4LL))
                return false;
            pack_fseek(walk->archive, size + 4);
        }
    }
    return false;
}

// The most bytes the open archive can give: its size after the packfile's
// 4-byte signature, or up to 9 times that when it is packed.
long long readable_bytes(const char *archive_path, PACKFILE *archive)
{
    struct stat status;
    if (stat(archive_path, &status) != 0)
        return 0;
    const long long after_signature = static_cast<long long>(status.st_size) - 4;
    const bool packed = archive->normal.flags & PACKFILE_FLAG_PACK;
    return packed ? after_signature * MOST_UNPACKED_PER_BYTE : after_signature;
}

} // namespace

bool archive_is_regular_file(const char *archive_path)
{
    struct stat status;
    return stat(archive_path, &status) == 0 && S_ISREG(status.st_mode);
}

bool archive_object_is_safe(const char *archive_path, const char *object_name)
{
    if (!archive_is_regular_file(archive_path))
        return false;
    Walk walk = {pack_fopen(archive_path, F_READ_PACKED), 0};
    if (!walk.archive)
        return false;
    walk.left = readable_bytes(archive_path, walk.archive);
    const bool sound = walk_to_object(&walk, object_name);
    pack_fclose(walk.archive);
    return sound;
}
