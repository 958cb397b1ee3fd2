// libvantor's counting semaphores.
#include "vantor/VantorObject.h"
#include "vantor/vantor.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vantor {

class Semaphore final : public Object {
public:
    explicit Semaphore(long value) : mCount(value) {}

    long Signal()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCount;
        bool woke = mWaiters > 0;
        mWake.notify_one();
        return woke ? 1 : 0;
    }

    long Wait(vantor_time_t timeout)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        auto ready = [this] { return mCount > 0; };
        ++mWaiters;
        bool got = true;
        if (timeout == VANTOR_TIME_FOREVER) {
            mWake.wait(lock, ready);
        } else {
            // The time left by libvantor's clock, counted on the monotonic
            // clock from here.
            vantor_time_t now = vantor_time(VANTOR_TIME_NOW, 0);
            uint64_t left = timeout > now ? timeout - now : 0;
            if (timeout == VANTOR_TIME_NOW)
                left = 0;
            got = mWake.wait_for(lock, std::chrono::nanoseconds(left), ready);
        }
        --mWaiters;
        if (!got)
            return 1;
        --mCount;
        return 0;
    }

private:
    std::mutex mMutex;
    std::condition_variable mWake;
    long mCount;
    int mWaiters = 0;
};

namespace {
Semaphore* SemaphoreFromHandle(vantor_semaphore_t handle, const char* operation)
{
    auto* semaphore = dynamic_cast<Semaphore*>(Object::FromHandle(handle, operation));
    if (semaphore == nullptr) {
        std::fprintf(stderr, "libvantor: %s(%p): not a semaphore\n", operation, static_cast<void*>(handle));
        std::abort();
    }
    return semaphore;
}
} // namespace

} // namespace vantor

vantor_semaphore_t vantor_semaphore_create(long value)
{
    if (value < 0)
        return nullptr;
    return reinterpret_cast<vantor_semaphore_t>(static_cast<vantor::Object*>(new vantor::Semaphore(value)));
}

long vantor_semaphore_signal(vantor_semaphore_t semaphore)
{
    return vantor::SemaphoreFromHandle(semaphore, "vantor_semaphore_signal")->Signal();
}

long vantor_semaphore_wait(vantor_semaphore_t semaphore, vantor_time_t timeout)
{
    return vantor::SemaphoreFromHandle(semaphore, "vantor_semaphore_wait")->Wait(timeout);
}
