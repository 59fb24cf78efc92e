// The guard over the frame stream's archive. A packfile opened by name reads
// its file through the descriptor of the packfile at the root of its chain of
// parents; that descriptor's offset shows how far the reading has come. When the file is
// now shorter than it was and the reading stands at or beyond its end, the
// library is waiting for bytes that will never come: the descriptor is then
// replaced by one on a folder, on which every read fails.
#include "stream_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

static std::mutex guard_lock;
static std::condition_variable guard_wakeup;
static std::thread guard_thread;
static bool guarding = false;
static int archive_descriptor = -1;
static off_t size_when_opened = 0;

static int file_descriptor_of(PACKFILE *stream)
{
    PACKFILE *file = stream;
    if (!file->is_normal_packfile)
        return -1;
    while (file->normal.parent)
        file = file->normal.parent;
    return file->normal.hndl;
}

// Called with the lock held.
static void check_for_cut()
{
    struct stat now;
    if (archive_descriptor < 0 || fstat(archive_descriptor, &now) != 0)
        return;
    const off_t reached = lseek(archive_descriptor, 0, SEEK_CUR);
    if (now.st_size >= size_when_opened || reached < now.st_size)
        return;
    const int failing = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (failing < 0)
        return;
    dup2(failing, archive_descriptor);
    close(failing);
    archive_descriptor = -1; // the stream now ends; nothing more to watch
}

static void watch()
{
    // Signals are for the program's own thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // A tenth of a second between looks keeps the reaction well within a
    // second at no cost worth measuring.
    const auto period = std::chrono::milliseconds(100);
    std::unique_lock<std::mutex> lock(guard_lock);
    while (guarding) {
        guard_wakeup.wait_for(lock, period);
        check_for_cut();
    }
}

void guard_stream(PACKFILE *stream)
{
    const int descriptor = file_descriptor_of(stream);
    struct stat opened;
    if (descriptor < 0 || fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode))
        return;
    archive_descriptor = descriptor;
    size_when_opened = opened.st_size;
    guarding = true;
    guard_thread = std::thread(watch);
}

void stop_guarding_stream()
{
    if (!guard_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(guard_lock);
        guarding = false;
        archive_descriptor = -1;
    }
    guard_wakeup.notify_one();
    guard_thread.join();
}
