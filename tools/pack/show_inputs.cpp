// kestrum-pack's inputs: see show_inputs.h.
#include "show_inputs.h"

#include <allegro.h>
#include <err.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "archive_check.h"
#include "build_settings.h"
#include "output_file.h"
#include "show_archive.h"
#include "tool_report.h"
#include "tune_check.h"

// Appends to *bytes without clearing it first. The limit is tested before each block, so the
// result can pass it by up to one block: with limit 11, a longer file stops after its first read,
// which can hold up to 65536 bytes. A file shorter than the limit is read whole, and that is not a
// failure.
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
    // errno is saved before fclose, which may change it, so the message names the read's own
    // error.
    const int error = errno;
    std::fclose(file);
    if (failed)
        warnx("cannot read %s: %s", path.c_str(), std::strerror(error));
    return !failed;
}

bool read_tune(const std::string &path, std::string *tune)
{
    return read_file_up_to(path, MAX_TUNE_BYTES, tune);
}

bool soundfont_is_usable(const std::string &path)
{
    if (!input_is_regular_file(path, "a SoundFont"))
        return false;
    std::string header;
    // A limit of 11 stops the reading once at least 12 bytes are in. That is enough for the RIFF
    // tag, the size field and the sfbk form type, so fewer than 12 means the file itself is
    // shorter than that.
    if (!read_file_up_to(path, 11, &header))
        return false;
    if (header.size() < 12 || header.compare(0, 4, "RIFF") != 0 ||
        header.compare(8, 4, "sfbk") != 0) {
        warnx("cannot use the SoundFont %s: it is not one (a SoundFont begins with RIFF and sfbk)",
              path.c_str());
        return false;
    }
    // The RIFF header gives the size of the rest, little-endian.
    long long promised = 8;
    // The RIFF size leaves out the tag and the size field themselves, hence the starting 8: size
    // bytes 10 00 00 00 promise 16 + 8 = 24 bytes.
    for (int i = 0; i < 4; i++)
        promised += static_cast<long long>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
    struct stat status;
    // When stat fails, the length check is skipped. A file longer than promised passes.
    if (stat(path.c_str(), &status) == 0 && promised > status.st_size) {
        warnx("cannot use the SoundFont %s: it is cut short: it should have %lld bytes, it has "
              "%lld",
              path.c_str(), promised, static_cast<long long>(status.st_size));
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
    // An object that the archive check turns down counts as absent.
    if (!archive_object_is_safe(archive.c_str(), object))
        return false;
    // The path archive#object asks Allegro's packfile layer for that object inside the archive
    // file.
    PACKFILE *stream = pack_fopen((archive + "#" + object).c_str(), F_READ);
    if (!stream)
        return false;
    char buffer[65536];
    long got;
    // No more blocks are read once take returns false, or when *failed is already true on entry.
    // The object still counts as found.
    while (!*failed && (got = pack_fread(buffer, sizeof buffer, stream)) > 0)
        *failed = !take(buffer, static_cast<size_t>(got));
    *failed = *failed || pack_ferror(stream);
    pack_fclose(stream);
    return true;
}

// Copies an object to out; *error gets errno when a write fails.
bool copy_object(const std::string &archive, const char *object, std::FILE *out, bool *failed,
                 int *write_error)
{
    bool read_failed = false;
    const bool found =
        read_object(archive, object, &read_failed, [&](const char *bytes, size_t size) {
            if (std::fwrite(bytes, 1, size, out) == size)
                return true;
            *write_error = errno;
            return false;
        });
    // The flush makes a write error held in stdio's buffer show up now. It is skipped when a write
    // has already failed.
    if (!*write_error && std::fflush(out) != 0)
        *write_error = errno;
    *failed = *failed || read_failed || *write_error;
    return found;
}

} // namespace

bool read_show_archive(const std::string &archive, const ArchiveCopies &copies, bool *has_tune)
{
    if (!input_is_regular_file(archive, "a show archive"))
        return false;
    bool failed = false;
    int frames_error = 0, tune_error = 0;
    // The password is in force only around the two copies and is cleared before any of the returns
    // below.
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
    const bool has_frames =
        copy_object(archive, FRAME_STREAM_OBJECT, copies.frames, &failed, &frames_error);
    *has_tune = has_frames && copy_object(archive, TUNE_OBJECT, copies.tune, &failed, &tune_error);
    packfile_password(nullptr);
    // Errors are told in this order: no frame text, then a failed write (the frame copy's first),
    // then a damaged read. A failed write also sets failed, so the last message is left for read
    // failures only.
    if (!has_frames) {
        warnx("%s: no frame text (%s) that the player would open: not a show archive of this "
              "build, or damaged",
              archive.c_str(), FRAME_STREAM_OBJECT);
        return false;
    }
    if (frames_error || tune_error) {
        warnx("cannot write %s: %s", (frames_error ? copies.frames_name : copies.tune_name).c_str(),
              std::strerror(frames_error ? frames_error : tune_error));
        return false;
    }
    if (failed) {
        warnx("cannot read %s: it is damaged", archive.c_str());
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
    // One buffer the size of read_object's blocks holds each slice of the file to compare.
    std::vector<char> expected(65536);
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
    const bool found = read_object(archive, object, &failed, [&](const char *bytes, size_t size) {
        // A file shorter than the object fails the fread, which stops the reading with failed set.
        return std::fread(expected.data(), 1, size, file) == size &&
               std::memcmp(expected.data(), bytes, size) == 0;
    });
    packfile_password(nullptr);
    // No further byte may follow: a file longer than the object does not match.
    const bool whole = std::fgetc(file) == EOF && !std::ferror(file);
    std::fclose(file);
    return found && !failed && whole;
}
