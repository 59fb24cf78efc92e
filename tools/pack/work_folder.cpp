// The private work folder: see work_folder.h. What a signal handler needs is
// prepared beforehand in fixed buffers, so that the handler itself makes only
// calls that are safe there (kill, waitpid, unlink, rmdir, signal, raise).
#include "work_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "show_archive.h"

extern char **environ;

namespace
{

// Every name a file in the folder can have: the objects, dat's archive and
// the backup dat makes of it when it adds to it, the unpacked files, a web
// page and a picture.
const char *const file_names[] = {WORK_FRAMES_FILE, WORK_TUNE_FILE,   SHOW_ARCHIVE_FILE,
                                  "kestrum.bak",    "frames.txt",     "tune.mid",
                                  WORK_PAGE_FILE,   WORK_PICTURE_FILE};
enum { FILE_COUNT = sizeof file_names / sizeof file_names[0] };

char folder_path[PATH_MAX];
char output_folder_path[PATH_MAX]; // "" unless made here and not yet kept
// Each entry is the folder path, a slash and one of file_names; make_work_folder fills them all
// before folder_made is set.
char file_paths[FILE_COUNT][PATH_MAX + 16];
// Set only after folder_path and file_paths are complete, so the handler never removes paths that
// are half written.
volatile sig_atomic_t folder_made = 0;
// Nonzero only between a successful spawn and its wait; the handler reads it to know which child
// to kill.
volatile pid_t running_child = 0;

const int termination_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t termination_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : termination_signals)
        sigaddset(&set, signal_number);
    return set;
}

// Holds the termination signals back while the folder's state changes.
struct SignalsHeld {
    sigset_t before;
    // Saves the previous mask and restores it on destruction, so nested holds return to the outer
    // state rather than unblocking everything.
    SignalsHeld()
    {
        const sigset_t set = termination_set();
        sigprocmask(SIG_BLOCK, &set, &before);
    }
    ~SignalsHeld()
    {
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
};

// Unlinks every possible name whether or not it exists and ignores failures; rmdir then succeeds
// only if nothing else was left inside. Clearing folder_made makes a second call do nothing.
void remove_folder_now()
{
    if (!folder_made)
        return;
    for (const char *path : file_paths)
        unlink(path);
    rmdir(folder_path);
    folder_made = 0;
}

// Kills and reaps any running child, removes both folders, then restores the default action and
// raises the signal again. Because the signal is blocked while the handler runs, it takes effect
// when the handler returns, ending the process as that signal would.
void on_termination_signal(int signal_number)
{
    const int saved_errno = errno;
    const pid_t child = running_child;
    if (child > 0) {
        kill(child, SIGKILL);
        // Retried on EINTR so the child is reaped before its folder is removed.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    remove_folder_now();
    if (output_folder_path[0])
        rmdir(output_folder_path);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    errno = saved_errno;
}

} // namespace

std::string make_work_folder(const std::string &folder)
{
    const std::string pattern = folder + "/.kestrum-pack.XXXXXX";
    // The 16 spare bytes leave room in each file_paths entry for a slash and a file name; with a
    // PATH_MAX of 4096, a pattern of 4080 characters is already refused.
    if (pattern.size() + 16 >= sizeof folder_path) {
        errno = ENAMETOOLONG;
        return "";
    }
    SignalsHeld held;
    std::strcpy(folder_path, pattern.c_str());
    // mkdtemp rewrites the X's in place; on failure folder_made stays 0, so no cleanup is
    // attempted.
    if (!mkdtemp(folder_path))
        return "";
    for (int i = 0; i < FILE_COUNT; i++)
        std::snprintf(file_paths[i], sizeof file_paths[i], "%s/%s", folder_path, file_names[i]);
    folder_made = 1;
    return folder_path;
}

void remove_work_folder()
{
    SignalsHeld held;
    remove_folder_now();
}

bool make_output_folder(const std::string &folder)
{
    if (folder.size() >= sizeof output_folder_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    SignalsHeld held;
    if (mkdir(folder.c_str(), 0777) == 0) {
        std::strcpy(output_folder_path, folder.c_str());
        return true;
    }
    struct stat status;
    // An existing path counts only if it is a directory. errno is preset to ENOTDIR for the case
    // where the path is not one.
    if (errno != EEXIST || stat(folder.c_str(), &status) != 0)
        return false;
    errno = ENOTDIR;
    return S_ISDIR(status.st_mode);
}

void keep_output_folder()
{
    SignalsHeld held;
    output_folder_path[0] = '\0';
}

void remove_output_folder()
{
    SignalsHeld held;
    if (output_folder_path[0])
        rmdir(output_folder_path);
    output_folder_path[0] = '\0';
}

void clean_up_on_termination_signals()
{
    struct sigaction action;
    // Every termination signal is blocked inside the handler, so a second signal cannot interrupt
    // a cleanup already under way.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : termination_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : termination_signals)
        sigaction(signal_number, &action, nullptr);
}

int run_in_work_folder(const std::string &work, const char *program,
                       const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error (descriptor 2) is left as it is, so the program's messages still reach the
    // user.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    // The child starts with no signal held back, whatever is held here.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int failed;
    {
        // Spawning and recording the pid under one hold means a signal sees either no child or
        // this one, never an untracked child.
        SignalsHeld held;
        failed = posix_spawnp(&pid, program, &actions, &attributes, argv.data(), environ);
        if (!failed)
            running_child = pid;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        errno = failed;
        return -1;
    }
    int status = 0;
    // Retried on EINTR; a termination signal here ends the process through the handler, which
    // reaps the child itself.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SignalsHeld held;
    running_child = 0;
    return status;
}
