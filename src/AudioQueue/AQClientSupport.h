// What the exported queue functions share at the C boundary: the caller
// token every server request carries, the edge that turns whatever the
// work throws into a status, and the hold on the object of a handle.
#pragma once

#include "AudioQueue/AQServer.h"
#include "Utility/OpaqueObject.h"
#include "Utility/OvMutex.h"

#include <cstring>
#include <functional>
#include <new>

namespace aqclient {

inline CallerToken Token()
{
    CallerToken t;
    std::memset(t.mBytes, 0xFF, sizeof(t.mBytes));
    return t;
}

template <typename Fn>
OSStatus Edge(Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return kTvxMemFullErr;
    } catch (...) {
        return -1;
    }
}

// A counted hold on the client object of a handle (a class with a class
// tag, Retain and Release) for as long as a call uses it. The handle is
// resolved and the object retained under the lock under which its disposal
// takes the handle out of the table: a call either holds an object that
// lives until the hold ends, or finds none.
template <typename T>
class HandleHold {
public:
    HandleHold(OvMutex& lock, UInt32 id)
    {
        OvMutexLocker locker(lock);
        mObject = static_cast<T*>(OpaqueObject::ResolveOpaqueRef(&T::sClassTag, id));
        if (mObject != nullptr)
            mObject->Retain();
    }
    ~HandleHold()
    {
        if (mObject != nullptr)
            mObject->Release();
    }
    HandleHold(const HandleHold&) = delete;
    HandleHold& operator=(const HandleHold&) = delete;
    T* Get() const { return mObject; }

private:
    T* mObject = nullptr;
};

// Calls from inside a processing tap's callback that would wait for that
// callback (they stop its audio path) are carried out once it has returned:
// inside AudioQueueOfflineRender of the tap's queue on this thread, when that
// render returns (it ends after the stretch it is rendering); anywhere else
// (a device's renderer worker, a recording queue's chunker) on a global task
// queue.
void DeferFromTapCallback(UInt32 serverQueueID, std::function<void()> work);
// Whether this thread is inside AudioQueueOfflineRender of that queue.
bool InOfflineRenderOf(UInt32 serverQueueID);

} // namespace aqclient
