// The display's shared memory. The library does not say which segment is its
// own, so the segments this process created are compared before and after
// the display is set up.
#include "display_memory.h"

#include <sys/shm.h>
#include <unistd.h>

#include <atomic>

// Segments this process held before the display was set up (sound drivers
// may share segments with other programs: those are left alone).
enum { MAX_NOTED = 64 };
static int noted[MAX_NOTED];
static int noted_count = 0;
static std::atomic<bool> noted_done{false};

// Calls found(id) for each segment that this process created.
template <typename Found> static void for_each_own_segment(Found found)
{
    shm_info info;
    const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds *>(&info));
    const pid_t self = getpid();
    for (int index = 0; index <= highest; index++) {
        shmid_ds segment;
        const int id = shmctl(index, SHM_STAT, &segment);
        if (id >= 0 && segment.shm_cpid == self)
            found(id);
    }
}

void note_shared_memory()
{
    for_each_own_segment([](int id) {
        if (noted_count < MAX_NOTED)
            noted[noted_count++] = id;
    });
    noted_done = true;
}

void release_display_memory()
{
    if (!noted_done)
        return;
    for_each_own_segment([](int id) {
        for (int i = 0; i < noted_count; i++) {
            if (noted[i] == id)
                return;
        }
        shmctl(id, IPC_RMID, nullptr);
    });
}
