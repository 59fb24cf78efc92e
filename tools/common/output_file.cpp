// The guard on what a tool writes: see output_file.h.
#include "output_file.h"

#include <err.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace
{

// The most links followed, as the kernel follows them.
const int MAX_LINK_HOPS = 40;

const char *kind_of(mode_t mode)
{
    return S_ISDIR(mode)    ? "a folder"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
                            : "not a regular file";
}

// The file a chain of symbolic links ends at (itself when path is no link),
// whether it exists or not. False with errno set when a link cannot be read
// or the chain is too long.
bool follow_links(const std::string &path, std::string *end)
{
    *end = path;
    for (int hops = 0;; hops++) {
        struct stat status;
        if (lstat(end->c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true; // not there yet, or not reachable: writing it says so
        if (hops == MAX_LINK_HOPS) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t size = readlink(end->c_str(), link, sizeof link - 1);
        if (size < 0)
            return false;
        link[size] = '\0';
        *end = link[0] == '/' ? std::string(link) : folder_of(*end) + "/" + link;
    }
}

} // namespace

bool names_standard_output(const std::string &name)
{
    return name == "-" || name == "/dev/stdout";
}

bool input_is_regular_file(const std::string &path, const char *wanted)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        warn("cannot read %s", path.c_str());
        return false;
    }
    if (S_ISREG(status.st_mode))
        return true;
    warnx("cannot read %s: it is %s; give %s, a regular file", path.c_str(),
          kind_of(status.st_mode), wanted);
    return false;
}

bool write_whole(int fd, const char *bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool resolve_output(const std::string &name, const std::vector<std::string> &inputs,
                    OutputTarget *target)
{
    target->name = name;
    target->path.clear();
    if (names_standard_output(name))
        return true;
    if (!follow_links(name, &target->path)) {
        warn("cannot write %s", name.c_str());
        return false;
    }
    struct stat file;
    if (stat(target->path.c_str(), &file) != 0)
        return true; // a new file
    if (!S_ISREG(file.st_mode)) {
        warnx("cannot write %s: it is %s; give the name of a regular file", name.c_str(),
              kind_of(file.st_mode));
        return false;
    }
    for (const std::string &input : inputs) {
        struct stat source;
        if (stat(input.c_str(), &source) == 0 && source.st_dev == file.st_dev &&
            source.st_ino == file.st_ino) {
            warnx("cannot write %s: it is the input %s; give another name for the output",
                  name.c_str(), input.c_str());
            return false;
        }
    }
    return true;
}
