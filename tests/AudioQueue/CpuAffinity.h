// Runs a test's threads on one CPU or on all of them (Linux).
#pragma once

#include <sched.h>

namespace queuetest {

// Pins the process's threads made from now on (and the caller) to the
// caller's current CPU, or leaves them free; restores the mask on exit.
class Affinity {
public:
    explicit Affinity(bool pin)
    {
        mSaved = sched_getaffinity(0, sizeof(mMask), &mMask) == 0;
        if (pin && mSaved) {
            cpu_set_t one;
            CPU_ZERO(&one);
            const int cpu = sched_getcpu();
            CPU_SET(cpu >= 0 ? cpu : 0, &one);
            sched_setaffinity(0, sizeof(one), &one);
        }
    }
    ~Affinity()
    {
        if (mSaved)
            sched_setaffinity(0, sizeof(mMask), &mMask);
    }
    Affinity(const Affinity&) = delete;
    Affinity& operator=(const Affinity&) = delete;

private:
    cpu_set_t mMask;
    bool mSaved = false;
};

} // namespace queuetest
