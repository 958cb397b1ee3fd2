// What the exported queue functions share at the C boundary: the caller
// token every server request carries, and the edge that turns whatever the
// work throws into a status.
#pragma once

#include "AudioQueue/AQServer.h"

#include <cstring>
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

} // namespace aqclient
