// A read-only packfile over bytes in memory.
#include "memory_packfile.h"

#include <cstring>

namespace
{

// Borrows the caller's bytes without copying them; position stays between 0 and size, and each
// reader keeps that true.
struct MemoryFile {
    const unsigned char *data;
    size_t size;
    size_t position;
};

MemoryFile *as_memory(void *userdata)
{
    return static_cast<MemoryFile *>(userdata);
}

int memory_fclose(void *userdata)
{
    delete as_memory(userdata);
    return 0;
}

int memory_getc(void *userdata)
{
    MemoryFile *file = as_memory(userdata);
    if (file->position >= file->size)
        return EOF;
    // The byte is read as unsigned, so 0 to 255 comes back and a byte of 0xFF is never taken for
    // EOF.
    return file->data[file->position++];
}

int memory_ungetc(int c, void *userdata)
{
    // Only the byte just taken is ever pushed back.
    MemoryFile *file = as_memory(userdata);
    if (file->position == 0)
        return EOF;
    // Only steps the position back; c is not stored, since the byte there is already c.
    file->position--;
    return c;
}

long memory_fread(void *buffer, long count, void *userdata)
{
    MemoryFile *file = as_memory(userdata);
    if (count <= 0)
        return 0;
    // Cannot wrap around, because position never passes size.
    size_t left = file->size - file->position;
    size_t taken = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    std::memcpy(buffer, file->data + file->position, taken);
    file->position += taken;
    return static_cast<long>(taken);
}

int memory_putc(int, void *)
{
    return EOF;
}

long memory_fwrite(const void *, long, void *)
{
    return 0;
}

int memory_fseek(void *userdata, int offset)
{
    MemoryFile *file = as_memory(userdata);
    size_t left = file->size - file->position;
    // Seeks only forward. With size 10 and position 4, offset 7 exceeds the 6 left, so position
    // becomes 10 and -1 is returned.
    if (offset < 0 || static_cast<size_t>(offset) > left) {
        file->position = file->size;
        return -1;
    }
    file->position += static_cast<size_t>(offset);
    return 0;
}

int memory_feof(void *userdata)
{
    MemoryFile *file = as_memory(userdata);
    return file->position >= file->size;
}

int memory_ferror(void *)
{
    return 0;
}

const PACKFILE_VTABLE memory_vtable = {
    memory_fclose, memory_getc,  memory_ungetc, memory_fread,  memory_putc,
    memory_fwrite, memory_fseek, memory_feof,   memory_ferror,
};

} // namespace

PACKFILE *open_memory_packfile(const void *data, size_t size)
{
    MemoryFile *file = new MemoryFile{static_cast<const unsigned char *>(data), size, 0};
    // On success the packfile owns file, and memory_fclose deletes it when the packfile is closed.
    PACKFILE *packfile = pack_fopen_vtable(&memory_vtable, file);
    if (!packfile)
        delete file;
    return packfile;
}
