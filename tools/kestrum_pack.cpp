// kestrum-pack: makes a show archive from a frame text and a MIDI tune.
//
//   kestrum-pack FRAMES [TUNE.mid] [-o OUT]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build_settings.h"

extern char **environ;

static const char *program_name = "kestrum-pack";

// Runs the library's datafile tool in folder `work`, without a shell and
// without standard input or its chatter on standard output. Returns true when
// it succeeded.
static bool run_dat(const std::string &work, const std::vector<std::string> &arguments)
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
        std::fprintf(stderr, "%s: cannot run dat: %s\n", program_name, std::strerror(failed));
        return false;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Adds a file to the archive kestrum.dat in folder `work` as object `name`.
// dat names an object after the file argument it was given, and finds it by
// that argument again to set its properties, which only works for a plain
// file name: so the file is linked into the folder under the object's name.
static bool add_object(const std::string &work, const std::string &file, const char *name)
{
    char *absolute = realpath(file.c_str(), nullptr);
    if (!absolute) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, file.c_str(),
                     std::strerror(errno));
        return false;
    }
    const std::string link = work + "/" + name;
    const bool linked = symlink(absolute, link.c_str()) == 0;
    std::free(absolute);
    const bool added = linked && run_dat(work, {"-a", "-k", "-t", "DATA", "-c2", "-s1", "-007",
                                                KESTRUM_ARCHIVE_PASSWORD, "kestrum.dat", name,
                                                std::string("NAME=") + name});
    unlink(link.c_str());
    return added;
}

int main(int argc, char **argv)
{
    std::string frames, tune, output = "kestrum.dat";
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (frames.empty())
            frames = argv[i];
        else if (tune.empty())
            tune = argv[i];
    }
    if (frames.empty()) {
        std::fprintf(stderr, "usage: %s FRAMES [TUNE.mid] [-o OUT]\n", program_name);
        return 2;
    }

    // Written in a private folder beside the output and moved into place, so
    // that a failure never leaves half an archive behind.
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash);
    std::string work = folder + "/.kestrum-pack.XXXXXX";
    if (!mkdtemp(&work[0])) {
        std::fprintf(stderr, "%s: cannot write in %s: %s\n", program_name, folder.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::string temporary = work + "/kestrum.dat";
    bool made = add_object(work, frames, "TAVIK");
    if (made && !tune.empty())
        made = add_object(work, tune, "BGMUSIC");
    if (made && std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", program_name, output.c_str(),
                     std::strerror(errno));
        made = false;
    }
    std::remove(temporary.c_str());
    rmdir(work.c_str());
    if (!made)
        return 1;
    return 0;
}
