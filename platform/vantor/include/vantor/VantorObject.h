// The base of every libvantor object, for the library's own object types
// (not for its callers): a reference count and a check word that tells a
// libvantor object from any other pointer.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantor {

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void Retain();
    void Release();

    // The object behind a handle, or the process ends with a message when
    // the handle is not a live libvantor object.
    static Object* FromHandle(void* handle, const char* operation);

    int32_t RetainCountForTesting() const { return mRefs.load(std::memory_order_relaxed); }

protected:
    Object() = default;
    virtual ~Object();

private:
    static constexpr uint32_t kLive = 0x76616E74;  // 'vant'
    static constexpr uint32_t kDead = 0x64656164;  // 'dead'
    std::atomic<uint32_t> mCheck{kLive};
    std::atomic<int32_t> mRefs{1};
};

} // namespace vantor
