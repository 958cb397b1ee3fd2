// Failure carriers of the library and the status ladder that component edges
// apply to them.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstdint>
#include <cstring>
#include <new>

// A failure with an operation text (at most 255 characters, always
// terminated) and a status. Thrown by value.
class OvXException {
public:
    OvXException(const char* operation, OSStatus status) : mStatus(status)
    {
        if (operation == nullptr) {
            mOperation[0] = '\0';
            return;
        }
        size_t n = std::strlen(operation);
        if (n > sizeof(mOperation) - 1)
            n = sizeof(mOperation) - 1;
        std::memcpy(mOperation, operation, n);
        mOperation[n] = '\0';
    }

    const char* Operation() const { return mOperation; }
    OSStatus Status() const { return mStatus; }

private:
    char mOperation[256];
    OSStatus mStatus;
};

// A failure with a status only.
class OvException {
public:
    explicit OvException(OSStatus status);
    OSStatus Status() const { return mStatus; }

private:
    OSStatus mStatus;
};

// Throws unless the status is 0.
inline void OvThrowIfError(OSStatus status, const char* operation)
{
    if (status != 0)
        throw OvXException(operation, status);
}

// The component status ladder: runs fn and turns whatever it throws into a
// status, in this order: OvXException (its status), the memory exception
// (-108), a 32-bit integer (its value), a 16-bit integer (sign-extended),
// anything else (-1).
template <typename Fn>
OSStatus OvComponentStatusLadder(Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (const OvXException& e) {
        return e.Status();
    } catch (const std::bad_alloc&) {
        return kTvxMemFullErr;
    } catch (int32_t status) {
        return status;
    } catch (int16_t status) {
        return static_cast<OSStatus>(status);
    } catch (...) {
        return kTvxGenericErr;
    }
}

// Module handle of the library, stored by DllMain.
void* GetLibraryModuleHandle();
void SetLibraryModuleHandle(void* handle);
