// Run by the sanitizer build's suite: threads that own a per-thread record of
// the stand-in (made by GetCurrentThreadId, with a mutex in its owned list)
// are still running when the process exits, after the process has made more
// threads than the system has thread IDs. LeakSanitizer's check at exit must
// find every record reachable. (Past the wrap of thread IDs it no longer
// scans a live thread's own storage, so a record held only there was
// reported as leaked.)
//
// Exits 0 when done (the checker then runs), 77 when the system's thread ID
// range is too large to wrap in a few seconds.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Never destroyed: the workers wait on them through the process's exit.
std::mutex& sLock = *new std::mutex;
std::condition_variable& sChanged = *new std::condition_variable;
int sReady = 0;

void* RecordThreadId(void* out)
{
    *static_cast<long*>(out) = long(syscall(SYS_gettid));
    return nullptr;
}

long NextThreadId()
{
    long tid = 0;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RecordThreadId, &tid) != 0)
        return -1;
    pthread_join(thread, nullptr);
    return tid;
}

} // namespace

int main()
{
    long maxId = 0;
    if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
        if (std::fscanf(f, "%ld", &maxId) != 1)
            maxId = 0;
        std::fclose(f);
    }
    if (maxId <= 0 || maxId > 65536) {
        std::printf("thread IDs up to %ld: not wrapped here\n", maxId);
        return 77;
    }
    // Threads one after the other until the IDs have wrapped and come back
    // to the first one's: the next threads get IDs that ended threads had.
    const long first = NextThreadId();
    long previous = first;
    bool wrapped = false;
    for (long made = 0; made < 3 * maxId; ++made) {
        const long tid = NextThreadId();
        if (tid < 0)
            return 1;
        wrapped = wrapped || tid < previous;
        previous = tid;
        if (wrapped && tid > first)
            break;
    }
    if (!wrapped)
        return 1;
    const int workers = 8;
    for (int i = 0; i < workers; ++i) {
        std::thread([] {
            volatile DWORD id = GetCurrentThreadId();
            (void)id;
            HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr); // held: in the record's owned list
            (void)mutex;
            std::unique_lock<std::mutex> lock(sLock);
            ++sReady;
            sChanged.notify_all();
            for (;;)
                sChanged.wait(lock);
        }).detach();
    }
    std::unique_lock<std::mutex> lock(sLock);
    sChanged.wait(lock, [] { return sReady == workers; });
    std::printf("%d workers alive at exit after the thread IDs wrapped\n", workers);
    return 0;
}
