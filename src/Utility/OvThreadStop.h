// The stop request of the thread a callback runs on. Code that runs
// callbacks on a thread which its owner may ask to stop and then wait for (a
// renderer's worker, a serial task queue being drained) names the flag that
// carries that request for as long as the callbacks run. A call made from
// one of those callbacks that would wait for a lock can then tell that the
// lock's holder may be the one waiting for this thread, and give up instead
// of waiting for ever.
#pragma once

#include <atomic>

namespace OvThreadStop {

namespace detail {
inline thread_local const std::atomic<bool>* tRequest = nullptr;
}

// For its lifetime the current thread's stop request is *request* (the
// previous one comes back at its end).
class Scope {
public:
    explicit Scope(const std::atomic<bool>* request) : mPrevious(detail::tRequest) { detail::tRequest = request; }
    ~Scope() { detail::tRequest = mPrevious; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const std::atomic<bool>* mPrevious;
};

// Whether the thread's owner has asked the current thread to stop.
inline bool RequestedOnThisThread()
{
    const std::atomic<bool>* request = detail::tRequest;
    return request != nullptr && request->load();
}

} // namespace OvThreadStop
