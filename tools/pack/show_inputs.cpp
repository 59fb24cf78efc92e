// kestrum-pack's inputs: see show_inputs.h.
#include "show_inputs.h"

#include <allegro.h>
#include <err.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "archive_check.h"
#include "build_settings.h"
#include "show_archive.h"
#include "tool_report.h"
#include "tune_check.h"

bool read_file_up_to(const std::string &path, size_t limit, std::string *bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        warn("cannot read %s", path.c_str());
        return false;
    }
    char buffer[65536];
    size_t got;
    while (bytes->size() <= limit && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, got);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed)
        warnx("cannot read %s: %s", path.c_str(), std::strerror(error));
    return !failed;
}

bool read_tune(const std::string &path, std::string *tune)
{
    if (!read_file_up_to(path, MAX_TUNE_BYTES, tune))
        return false;
    if (tune->size() > MAX_TUNE_BYTES) {
        error_in_file(path.c_str(),
                      "the tune is larger than %zu bytes, the most the player reads: it is not a "
                      "tune a show can have",
                      MAX_TUNE_BYTES);
        return false;
    }
    return true;
}

namespace
{

// Hands the bytes of an object of the archive, opened as the player opens it
// (with the password in force), to take, a block at a time, while it wants
// more. Returns false when there is no such object the player would open.
bool read_object(const std::string &archive, const char *object, bool *failed,
                 const std::function<bool(const char *, size_t)> &take)
{
    if (!archive_object_is_safe(archive.c_str(), object))
        return false;
    PACKFILE *stream = pack_fopen((archive + "#" + object).c_str(), F_READ);
    if (!stream)
        return false;
    char buffer[65536];
    long got;
    while (!*failed && (got = pack_fread(buffer, sizeof buffer, stream)) > 0)
        *failed = !take(buffer, static_cast<size_t>(got));
    *failed = *failed || pack_ferror(stream);
    pack_fclose(stream);
    return true;
}

bool copy_object(const std::string &archive, const char *object, std::FILE *out, bool *failed)
{
    const bool found = read_object(archive, object, failed, [&](const char *bytes, size_t size) {
        return std::fwrite(bytes, 1, size, out) == size;
    });
    *failed = *failed || std::fflush(out) != 0;
    return found;
}

} // namespace

bool read_show_archive(const std::string &archive, std::FILE *frames_out, std::FILE *tune_out,
                       bool *has_tune)
{
    bool failed = false;
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
    const bool has_frames = copy_object(archive, FRAME_STREAM_OBJECT, frames_out, &failed);
    *has_tune = has_frames && copy_object(archive, TUNE_OBJECT, tune_out, &failed);
    packfile_password(nullptr);
    if (!has_frames) {
        warnx("%s: no frame text (%s) that the player would open: not a show archive of this "
              "build, or damaged",
              archive.c_str(), FRAME_STREAM_OBJECT);
        return false;
    }
    if (failed) {
        warn("cannot read %s", archive.c_str());
        return false;
    }
    return true;
}

bool archive_object_is(const std::string &archive, const char *object, const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bool failed = false;
    std::vector<char> expected(65536);
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
    const bool found = read_object(archive, object, &failed, [&](const char *bytes, size_t size) {
        return std::fread(expected.data(), 1, size, file) == size &&
               std::memcmp(expected.data(), bytes, size) == 0;
    });
    packfile_password(nullptr);
    const bool whole = std::fgetc(file) == EOF && !std::ferror(file);
    std::fclose(file);
    return found && !failed && whole;
}
