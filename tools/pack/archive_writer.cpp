// The show archive, written with the library's own datafile tool `dat`.
#include "archive_writer.h"

#include <err.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "build_settings.h"
#include "output_file.h"
#include "show_archive.h"
#include "show_inputs.h"
#include "work_folder.h"

namespace
{

// Adds the file `name` of folder `work` to its archive as object `name`, with
// dat found on PATH. dat names an object after its file argument and finds it
// by that argument again to set its properties, which works for a plain file
// name only.
bool add_object(const std::string &work, const char *name)
{
    const int status = run_in_work_folder(work, "dat",
                                          {"-a", "-k", "-t", "DATA", "-c2", "-s1", "-007",
                                           KESTRUM_ARCHIVE_PASSWORD, SHOW_ARCHIVE_FILE, name,
                                           std::string("NAME=") + name});
    if (status < 0) {
        warn("cannot run dat, the library's datafile tool (Debian package liballegro4-dev)");
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    warnx("dat failed to write the archive");
    return false;
}

// Copies the file at path to the descriptor stream. False with errno set.
bool copy_to_stream(const std::string &path, int stream)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t got;
    bool written = true;
    while (written && ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        written = got < 0 || write_whole(stream, buffer, static_cast<size_t>(got));
    const int error = errno;
    close(fd);
    errno = error;
    return written && got == 0;
}

} // namespace

bool write_new_file(const std::string &path, const std::string &bytes, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool written = write_whole(fd, bytes.data(), bytes.size());
    const int error = errno;
    const bool closed = close(fd) == 0;
    if (!written)
        errno = error;
    return closed && written;
}

bool write_show_archive(const std::string &work, const OutputTarget &output, int stream,
                        bool has_tune)
{
    if (!add_object(work, WORK_FRAMES_FILE) || (has_tune && !add_object(work, WORK_TUNE_FILE)))
        return false;
    // dat does not notice a full disk: it can leave an archive cut short and
    // report success. So the archive is read back as the player reads it
    // before it replaces anything.
    const std::string archive = work + "/" SHOW_ARCHIVE_FILE;
    if (!archive_object_is(archive, FRAME_STREAM_OBJECT, work + "/" WORK_FRAMES_FILE) ||
        (has_tune && !archive_object_is(archive, TUNE_OBJECT, work + "/" WORK_TUNE_FILE))) {
        warnx("cannot write %s: dat wrote a damaged archive (is the disk full?)",
              output.name.c_str());
        return false;
    }
    if (output.is_standard_output()) {
        if (!copy_to_stream(archive, stream)) {
            warn("cannot write the archive to standard output");
            return false;
        }
        return true;
    }
    if (std::rename(archive.c_str(), output.path.c_str()) != 0) {
        warn("cannot write %s", output.name.c_str());
        return false;
    }
    return true;
}
