// The show archive, written with the library's own datafile tool `dat`.
#include "archive_writer.h"

#include <err.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "build_settings.h"
#include "show_archive.h"

extern char **environ;

namespace
{

const char work_archive[] = SHOW_ARCHIVE_FILE;

bool write_whole_file(const std::string &path, const std::string &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    return close(fd) == 0 && done == bytes.size();
}

// Runs `dat` in folder `work`, found on PATH, without a shell, without
// standard input (it would ask questions) and without its chatter on standard
// output. Returns true when it succeeded.
bool run_dat(const std::string &work, const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("dat"));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    pid_t pid;
    const int failed = posix_spawnp(&pid, "dat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        warnx("cannot run dat, the library's datafile tool (Debian package liballegro4-dev): %s",
              std::strerror(failed));
        return false;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    warnx("dat failed to write the archive");
    return false;
}

// Adds the file `name` of folder `work` to its archive as object `name`. dat
// names an object after its file argument and finds it by that argument again
// to set its properties, which works for a plain file name only.
bool add_object(const std::string &work, const char *name)
{
    return run_dat(work, {"-a", "-k", "-t", "DATA", "-c2", "-s1", "-007", KESTRUM_ARCHIVE_PASSWORD,
                          work_archive, name, std::string("NAME=") + name});
}

bool add_object_bytes(const std::string &work, const char *name, const std::string &bytes)
{
    if (!write_whole_file(work + "/" + name, bytes)) {
        warn("cannot write in %s", work.c_str());
        return false;
    }
    return add_object(work, name);
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool write_show_archive(const std::string &output, const std::string &frames,
                        const std::string *tune)
{
    const std::string folder = folder_of(output);
    std::string work = folder + "/.kestrum-pack.XXXXXX";
    if (!mkdtemp(&work[0])) {
        warn("cannot write %s: cannot make a folder in %s", output.c_str(), folder.c_str());
        return false;
    }
    // The checked bytes themselves go into the archive, not the files again.
    bool made = add_object_bytes(work, FRAME_STREAM_OBJECT, frames);
    if (made && tune)
        made = add_object_bytes(work, TUNE_OBJECT, *tune);
    const std::string archive = work + "/" + work_archive;
    if (made && std::rename(archive.c_str(), output.c_str()) != 0) {
        warn("cannot write %s", output.c_str());
        made = false;
    }
    for (const char *name : {work_archive, FRAME_STREAM_OBJECT, TUNE_OBJECT})
        unlink((work + "/" + name).c_str());
    rmdir(work.c_str());
    return made;
}
