// One retained Pellan object, released when replaced or destroyed.
#pragma once

#include <Pellan/Pellan.h>

class AQRetainedRef {
public:
    AQRetainedRef() = default;
    ~AQRetainedRef() { Set(nullptr); }
    AQRetainedRef(const AQRetainedRef&) = delete;
    AQRetainedRef& operator=(const AQRetainedRef&) = delete;

    // Retains the new object (none allowed), then releases the old one.
    void Set(PlTypeRef object)
    {
        if (object != nullptr)
            PlRetain(object);
        if (mObject != nullptr)
            PlRelease(mObject);
        mObject = object;
    }
    PlTypeRef Get() const { return mObject; }

private:
    PlTypeRef mObject = nullptr;
};
