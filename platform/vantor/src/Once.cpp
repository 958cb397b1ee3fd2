// The once-only call. The predicate moves from 0 (not run) to kRunning while
// the first caller runs the function and then to kDone; late callers wait on
// one process-wide condition variable, which only the rare first calls use.
#include "vantor/vantor.h"

#include <condition_variable>
#include <mutex>

namespace {

constexpr intptr_t kRunning = 1;
constexpr intptr_t kDone = ~intptr_t{0};

struct OnceWaitState {
    std::mutex lock;
    std::condition_variable changed;
};

OnceWaitState& WaitState()
{
    static OnceWaitState* state = new OnceWaitState; // never destroyed
    return *state;
}

void Publish(vantor_once_t* predicate, intptr_t value)
{
    OnceWaitState& s = WaitState();
    {
        std::lock_guard<std::mutex> lock(s.lock);
        __atomic_store_n(predicate, value, __ATOMIC_RELEASE);
    }
    s.changed.notify_all();
}

} // namespace

void vantor_once_f(vantor_once_t* predicate, void* context, vantor_function_t function)
{
    for (;;) {
        intptr_t state = __atomic_load_n(predicate, __ATOMIC_ACQUIRE);
        if (state == kDone)
            return;
        if (state == 0) {
            intptr_t expected = 0;
            if (__atomic_compare_exchange_n(predicate, &expected, kRunning, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_ACQUIRE)) {
                try {
                    function(context);
                } catch (...) {
                    Publish(predicate, 0);
                    throw;
                }
                Publish(predicate, kDone);
                return;
            }
            continue;
        }
        OnceWaitState& s = WaitState();
        std::unique_lock<std::mutex> lock(s.lock);
        s.changed.wait(lock, [predicate] { return __atomic_load_n(predicate, __ATOMIC_ACQUIRE) != kRunning; });
    }
}
