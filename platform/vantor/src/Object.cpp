#include "vantor/VantorObject.h"
#include "vantor/vantor.h"

#include <cstdio>
#include <cstdlib>

namespace vantor {

namespace {
[[noreturn]] void Crash(const char* operation, const void* object, const char* what)
{
    std::fprintf(stderr, "libvantor: %s(%p): %s\n", operation, object, what);
    std::abort();
}
} // namespace

Object::~Object()
{
    mCheck.store(kDead, std::memory_order_relaxed);
}

// The handle may be anything a caller passed: its check word is read before
// it is known to be an object, so clang's vptr check is off here.
#if defined(__clang__)
__attribute__((no_sanitize("vptr")))
#endif
Object* Object::FromHandle(void* handle, const char* operation)
{
    auto* object = static_cast<Object*>(handle);
    if (object == nullptr || object->mCheck.load(std::memory_order_relaxed) != kLive)
        Crash(operation, handle, "not a libvantor object");
    return object;
}

void Object::Retain()
{
    if (mRefs.fetch_add(1, std::memory_order_relaxed) <= 0)
        Crash("vantor_retain", this, "object already released");
}

void Object::Release()
{
    int32_t before = mRefs.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0)
        Crash("vantor_release", this, "over-released");
    if (before == 1)
        delete this;
}

} // namespace vantor

void vantor_retain(vantor_object_t object)
{
    vantor::Object::FromHandle(object, "vantor_retain")->Retain();
}

void vantor_release(vantor_object_t object)
{
    vantor::Object::FromHandle(object, "vantor_release")->Release();
}
