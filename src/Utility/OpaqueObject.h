// Objects handed to callers are named by 32-bit opaque IDs, never by their
// addresses. One process-wide table maps IDs to objects: an object joins it
// when it is constructed and leaves it when it is destroyed (or earlier,
// through DestroyOpaqueRef). The table owns no object.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <atomic>
#include <cstdio>

// The base of everything that can describe itself.
class OvPrint {
public:
    virtual ~OvPrint();
    virtual void Print(FILE* stream) const = 0;
};

// The base of every object handed out. Each class that callers can name has
// a class tag, the address of a static byte of its own; IsKindOf answers
// true for the tags of the object's class and of its bases:
//
//     static const char sClassTag;
//     bool IsKindOf(const void* tag) const override
//     { return tag == &sClassTag || Base::IsKindOf(tag); }
class OpaqueObject : public OvPrint {
public:
    static const char sClassTag;

    // Registers the object; its ID is 0 when no slot took it.
    OpaqueObject();
    ~OpaqueObject() override;
    OpaqueObject(const OpaqueObject&) = delete;
    OpaqueObject& operator=(const OpaqueObject&) = delete;

    virtual bool IsKindOf(const void* classTag) const;

    // The ID to hand out (0 when the object is not in the table).
    UInt32 GetOpaqueID() const { return mOpaqueID.load(std::memory_order_acquire); }
    SInt32 GetUseCount() const { return mUseCount.load(std::memory_order_relaxed); }

    // Takes the object out of the table so that no caller reaches it any
    // more; the object itself lives on until it is deleted.
    void DestroyOpaqueRef();

    // The object of an ID when it is in the table and of the class of the
    // tag (or of a class derived from it), else null. Takes no lock.
    static OpaqueObject* ResolveOpaqueRef(const void* classTag, UInt32 id);

protected:
    // Raised by objects that hand out counted references; the plain lookup
    // reports its use on such an object.
    std::atomic<SInt32> mUseCount{0};

private:
    friend class OpaqueObjectMgr;
    std::atomic<UInt32> mOpaqueID{0};
};
