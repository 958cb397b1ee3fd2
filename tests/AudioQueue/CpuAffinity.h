// Runs a test's threads on one CPU or on all of them.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// <windows.h> defines GetCurrentTime as a macro for GetTickCount, which
// would rename the mix engine's method of that name in what follows.
#undef GetCurrentTime
#else
#include <sched.h>
#endif

namespace queuetest {

// Pins the process's threads made from now on (and the caller) to the
// caller's current CPU, or leaves them free; restores the mask on exit.
// Windows threads take the process's mask, not their maker's, so there the
// whole process is pinned.
class Affinity {
public:
    explicit Affinity(bool pin)
    {
#if defined(_WIN32)
        DWORD_PTR system = 0;
        mSaved = GetProcessAffinityMask(GetCurrentProcess(), &mMask, &system) != 0;
        if (pin && mSaved)
            SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR(1) << (GetCurrentProcessorNumber() % 64));
#else
        mSaved = sched_getaffinity(0, sizeof(mMask), &mMask) == 0;
        if (pin && mSaved) {
            cpu_set_t one;
            CPU_ZERO(&one);
            const int cpu = sched_getcpu();
            CPU_SET(cpu >= 0 ? cpu : 0, &one);
            sched_setaffinity(0, sizeof(one), &one);
        }
#endif
    }
    ~Affinity()
    {
        if (!mSaved)
            return;
#if defined(_WIN32)
        SetProcessAffinityMask(GetCurrentProcess(), mMask);
#else
        sched_setaffinity(0, sizeof(mMask), &mMask);
#endif
    }
    Affinity(const Affinity&) = delete;
    Affinity& operator=(const Affinity&) = delete;

private:
#if defined(_WIN32)
    DWORD_PTR mMask = 0;
#else
    cpu_set_t mMask;
#endif
    bool mSaved = false;
};

} // namespace queuetest
