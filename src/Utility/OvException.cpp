/*
 * Holds the library's module handle in an atomic, so a reader also sees writes made before it was
 * stored.
 */
#include "Utility/OvException.h"

#include <atomic>

OvException::OvException(OSStatus status) : mStatus(status) {}

namespace {
std::atomic<void*> sLibraryModuleHandle{nullptr};
}

void* GetLibraryModuleHandle()
{
    return sLibraryModuleHandle.load(std::memory_order_acquire);
}

void SetLibraryModuleHandle(void* handle)
{
    sLibraryModuleHandle.store(handle, std::memory_order_release);
}
