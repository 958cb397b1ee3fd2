#include "Utility/LegacyComponentBridge.h"

#include "Utility/OvException.h"
#include "Utility/OvMutex.h"

#include <Pellan/Pellan.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>

namespace {

// Positions of the audio-support library's procedure table.
enum {
    kCallComponent = 0,
    kSetInstanceStorage = 1,
    kGetInstanceStorage = 2,
    kGetComponentInfo = 3,
    kOpenDefaultComponent = 4,
    kCloseComponent = 5,
    kGetHandleSize = 6,
    kDisposeHandle = 9,
    kFindNextComponent = 10,
    kOpenAComponent = 12,
    kFunctionImplemented = 13,
    kNewHandle = 14,
    kLockHandle = 15,
    kCurResFile = 16,
    kOpenComponentResFile = 17,
    kCount1Resources = 18,
    kResError = 19,
    kGet1IndResource = 20,
    kReleaseResource = 21,
    kCloseComponentResFile = 22,
    kUseResFile = 23,
    kProcCount = 24
};

typedef OSStatus (*CallComponentProc)(void*, LegacyParamBlock*);
typedef void (*SetStorageProc)(void*, void*);
typedef void* (*GetStorageProc)(void*);
typedef SInt16 (*GetInfoProc)(void*, AudioComponentDescription*, void*, void*, void*);
typedef void* (*OpenDefaultProc)(OSType, OSType);
typedef SInt16 (*CloseProc)(void*);
typedef SInt32 (*HandleSizeProc)(void*);
typedef void (*HandleProc)(void*);
typedef void* (*FindNextProc)(void*, const AudioComponentDescription*);
typedef SInt16 (*OpenProc)(void*, void**);
typedef SInt32 (*ImplementedProc)(void*, SInt16);
typedef void* (*NewHandleProc)(SInt32);
typedef SInt16 (*CurResFileProc)();
typedef SInt16 (*OpenResFileProc)(void*, SInt16*);
typedef SInt16 (*CountResourcesProc)(OSType);
typedef SInt16 (*ResErrorProc)();
typedef void* (*GetIndResourceProc)(OSType, SInt16);
typedef SInt16 (*CloseResFileProc)(SInt16);
typedef void (*UseResFileProc)(SInt16);
typedef SInt32 (*LocalizedStringProc)(UInt32, UInt16*, SInt32);
typedef void (*GetProcTableProc)(void** outTable);

std::atomic<void*> sProcs[kProcCount];
std::atomic<LocalizedStringProc> sLocalizedString{nullptr};
std::atomic<bool> sRetry{true};
std::atomic<bool> sLoaded{false};

// Procedure addresses come untyped; each is called with its own type.
template <typename T, typename U>
T FunctionCast(U proc)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(proc));
}

template <typename T>
T Proc(int position)
{
    return reinterpret_cast<T>(sProcs[position].load(std::memory_order_acquire));
}

// "AudioComponentMgrMutex", made on first use under a spin flag.
constexpr UInt32 kOnceBefore = 0x30B1BCBA;
constexpr UInt32 kOnceAfter = 0x4F4E4345; // 'ONCE'
std::atomic_flag sMutexSpin = ATOMIC_FLAG_INIT;
std::atomic<UInt32> sMutexMarker{kOnceBefore};
OvMutex* sComponentMgrMutex = nullptr;

OvMutex& ComponentMgrMutex()
{
    if (sMutexMarker.load(std::memory_order_acquire) != kOnceAfter) {
        while (sMutexSpin.test_and_set(std::memory_order_acquire))
            Sleep(1);
        if (sMutexMarker.load(std::memory_order_relaxed) == kOnceBefore) {
            sComponentMgrMutex = new (std::nothrow) OvMutex("AudioComponentMgrMutex");
            if (sComponentMgrMutex != nullptr)
                sMutexMarker.store(kOnceAfter, std::memory_order_release);
        }
        sMutexSpin.clear(std::memory_order_release);
        if (sComponentMgrMutex == nullptr)
            throw OvXException("AudioComponentMgr Mutex is NULL", kTvxMemFullErr);
    }
    return *sComponentMgrMutex;
}

} // namespace

void* LoadLegacySupportLibrary()
{
    static const char kSupportName[] = "VidmoraAudioSupport.vmx";
    HMODULE core = GetModuleHandleA("Vidmora.vms");
    if (core == nullptr)
        return nullptr;
    HMODULE support = GetModuleHandleA(kSupportName);
    if (support != nullptr)
        return support;
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(core, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    char* separator = nullptr;
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            separator = p;
    }
    if (separator == nullptr)
        return nullptr;
    const size_t directoryLength = static_cast<size_t>(separator + 1 - path);
    if (directoryLength + sizeof(kSupportName) > sizeof(path))
        return nullptr;
    std::memcpy(separator + 1, kSupportName, sizeof(kSupportName));
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void LoadTavixProcAddresses()
{
    if (!sRetry.load(std::memory_order_acquire))
        return;
    HMODULE support = static_cast<HMODULE>(LoadLegacySupportLibrary());
    if (support == nullptr)
        return;
    sRetry.store(false, std::memory_order_release);
    if (auto getTable = FunctionCast<GetProcTableProc>(GetProcAddress(support, "GetTavixProcAddresses"))) {
        void* table = nullptr;
        getTable(&table);
        if (table != nullptr) {
            // Entries are 16 bytes apart; the first pointer of each is the
            // procedure.
            auto* entries = static_cast<unsigned char*>(table);
            for (int i = 0; i < kProcCount; ++i) {
                void* proc = nullptr;
                std::memcpy(&proc, entries + 16 * i, sizeof(proc));
                sProcs[i].store(proc, std::memory_order_release);
            }
            sLoaded.store(true, std::memory_order_release);
        }
    }
    sLocalizedString.store(
        FunctionCast<LocalizedStringProc>(GetProcAddress(support, "GetLocalizedStringFromBundle")),
        std::memory_order_release);
}

bool LegacyServicesAvailable()
{
    return sLoaded.load(std::memory_order_acquire);
}

OSStatus CallLegacyComponent(void* instance, LegacyParamBlock* block)
{
    LoadTavixProcAddresses();
    auto proc = Proc<CallComponentProc>(kCallComponent);
    return proc != nullptr ? proc(instance, block) : 0;
}

void LegacySetComponentInstanceStorage(void* instance, void* object)
{
    LoadTavixProcAddresses();
    if (auto proc = Proc<SetStorageProc>(kSetInstanceStorage))
        proc(instance, object);
}

void* LegacyGetComponentInstanceStorage(void* instance)
{
    LoadTavixProcAddresses();
    auto proc = Proc<GetStorageProc>(kGetInstanceStorage);
    return proc != nullptr ? proc(instance) : nullptr;
}

OSStatus LegacyGetComponentInfo(void* component, AudioComponentDescription* outDesc, void* nameHandle, void* info,
                                void* icon)
{
    auto proc = Proc<GetInfoProc>(kGetComponentInfo);
    return proc != nullptr ? proc(component, outDesc, nameHandle, info, icon) : 0;
}

void* LegacyOpenDefaultComponent(OSType type, OSType subtype)
{
    auto proc = Proc<OpenDefaultProc>(kOpenDefaultComponent);
    return proc != nullptr ? proc(type, subtype) : nullptr;
}

OSStatus LegacyCloseComponentInstance(void* instance)
{
    auto proc = Proc<CloseProc>(kCloseComponent);
    return proc != nullptr ? proc(instance) : 0;
}

SInt32 LegacyGetHandleSize(void* handle)
{
    auto proc = Proc<HandleSizeProc>(kGetHandleSize);
    return proc != nullptr ? proc(handle) : 0;
}

void LegacyDisposeHandle(void* handle)
{
    if (auto proc = Proc<HandleProc>(kDisposeHandle))
        proc(handle);
}

void* LegacyFindNextComponentRaw(void* after, const AudioComponentDescription* desc)
{
    auto proc = Proc<FindNextProc>(kFindNextComponent);
    return proc != nullptr ? proc(after, desc) : nullptr;
}

OSStatus LegacyOpenComponentRaw(void* component, void** outInstance)
{
    *outInstance = nullptr;
    auto proc = Proc<OpenProc>(kOpenAComponent);
    return proc != nullptr ? proc(component, outInstance) : 0;
}

SInt32 LegacyComponentFunctionImplemented(void* instance, SInt16 selector)
{
    LoadTavixProcAddresses();
    auto proc = Proc<ImplementedProc>(kFunctionImplemented);
    return proc != nullptr ? proc(instance, selector) : 0;
}

void* LegacyNewHandle(SInt32 size)
{
    auto proc = Proc<NewHandleProc>(kNewHandle);
    return proc != nullptr ? proc(size) : nullptr;
}

void LegacyLockHandle(void* handle)
{
    if (auto proc = Proc<HandleProc>(kLockHandle))
        proc(handle);
}

SInt16 LegacyCurResFile()
{
    auto proc = Proc<CurResFileProc>(kCurResFile);
    return proc != nullptr ? proc() : 0;
}

OSStatus LegacyOpenComponentResFile(void* component, SInt16* outRef)
{
    auto proc = Proc<OpenResFileProc>(kOpenComponentResFile);
    return proc != nullptr ? proc(component, outRef) : 0;
}

SInt16 LegacyCount1Resources(OSType type)
{
    auto proc = Proc<CountResourcesProc>(kCount1Resources);
    return proc != nullptr ? proc(type) : 0;
}

OSStatus LegacyResError()
{
    auto proc = Proc<ResErrorProc>(kResError);
    return proc != nullptr ? proc() : 0;
}

void* LegacyGet1IndResource(OSType type, SInt16 index)
{
    auto proc = Proc<GetIndResourceProc>(kGet1IndResource);
    return proc != nullptr ? proc(type, index) : nullptr;
}

void LegacyReleaseResource(void* handle)
{
    if (auto proc = Proc<HandleProc>(kReleaseResource))
        proc(handle);
}

OSStatus LegacyCloseComponentResFile(SInt16 ref)
{
    auto proc = Proc<CloseResFileProc>(kCloseComponentResFile);
    return proc != nullptr ? proc(ref) : 0;
}

void LegacyUseResFile(SInt16 ref)
{
    if (auto proc = Proc<UseResFileProc>(kUseResFile))
        proc(ref);
}

SInt32 LegacyGetLocalizedString(UInt32 resourceID, UInt16* buffer, SInt32 capacity)
{
    auto proc = sLocalizedString.load(std::memory_order_acquire);
    return proc != nullptr ? proc(resourceID, buffer, capacity) : -1;
}

void* LegacyFindNextComponent(void* after, const AudioComponentDescription* desc)
{
    try {
        OvMutexLocker lock(ComponentMgrMutex());
        return LegacyFindNextComponentRaw(after, desc);
    } catch (...) {
        return nullptr;
    }
}

OSStatus LegacyComponentInfo(void* component, AudioComponentDescription* outDesc, PlStringRef* outName)
{
    return OvComponentStatusLadder([&]() -> OSStatus {
        OvMutexLocker lock(ComponentMgrMutex());
        void* nameHandle = outName != nullptr ? LegacyNewHandle(1) : nullptr;
        AudioComponentDescription desc{};
        const OSStatus status = LegacyGetComponentInfo(component, &desc, nameHandle, nullptr, nullptr);
        if (status != 0) {
            if (nameHandle != nullptr)
                LegacyDisposeHandle(nameHandle);
            return status;
        }
        if (outDesc != nullptr)
            *outDesc = desc;
        if (outName != nullptr) {
            PlStringRef name = nullptr;
            if (nameHandle != nullptr) {
                LegacyLockHandle(nameHandle);
                const SInt32 size = LegacyGetHandleSize(nameHandle);
                // A memory handle is a pointer to the block's address.
                const auto* text = *static_cast<const unsigned char* const*>(nameHandle);
                if (size > 1 && text != nullptr && text[0] == size - 1)
                    name = PlStringCreateWithBytes(nullptr, text + 1, text[0], kPlStringEncodingWindowsLatin1, false);
                LegacyDisposeHandle(nameHandle);
            }
            *outName = name != nullptr ? name : PlStringCreateWithCString(nullptr, "", kPlStringEncodingASCII);
        }
        return 0;
    });
}

OSStatus LegacyComponentVersion(void* component, UInt32* outVersion)
{
    return OvComponentStatusLadder([&]() -> OSStatus {
        OvMutexLocker lock(ComponentMgrMutex());
        const SInt16 saved = LegacyCurResFile();
        SInt16 ref = -1; // 65535: not opened
        OSStatus status = LegacyOpenComponentResFile(component, &ref);
        if (status != 0)
            return status;
        if (ref > 0) {
            LegacyUseResFile(ref);
            const SInt16 count = LegacyCount1Resources('thng');
            status = LegacyResError();
            if (status == 0 && count > 0) {
                AudioComponentDescription desc{};
                status = LegacyGetComponentInfo(component, &desc, nullptr, nullptr, nullptr);
                if (status == 0) {
                    status = -192;
                    for (SInt16 i = 1; i <= count; ++i) {
                        void* resource = LegacyGet1IndResource('thng', i);
                        if (resource == nullptr)
                            continue;
                        const auto* bytes = *static_cast<const unsigned char* const*>(resource);
                        if (bytes != nullptr && LegacyGetHandleSize(resource) >= 84) {
                            UInt32 words[3];
                            std::memcpy(words, bytes, sizeof(words));
                            if (words[0] == desc.componentType && words[1] == desc.componentSubType &&
                                words[2] == desc.componentManufacturer) {
                                std::memcpy(outVersion, bytes + 52, sizeof(UInt32));
                                status = 0;
                            }
                        }
                        LegacyReleaseResource(resource);
                        if (status == 0)
                            break;
                    }
                }
            }
        }
        LegacyUseResFile(saved);
        if (static_cast<UInt16>(ref) < 65535)
            LegacyCloseComponentResFile(ref);
        return status;
    });
}

OSStatus LegacyOpenComponent(void* component, void** outInstance)
{
    *outInstance = nullptr;
    return OvComponentStatusLadder([&]() -> OSStatus {
        OvMutexLocker lock(ComponentMgrMutex());
        void* instance = nullptr;
        const OSStatus status = LegacyOpenComponentRaw(component, &instance);
        *outInstance = status == 0 ? instance : nullptr;
        return status;
    });
}

OSStatus LegacyCloseComponent(void* instance)
{
    return OvComponentStatusLadder([&]() -> OSStatus {
        OvMutexLocker lock(ComponentMgrMutex());
        return LegacyCloseComponentInstance(instance);
    });
}

bool LegacyComponentCanDo(void* instance, SInt16 selector)
{
    try {
        OvMutexLocker lock(ComponentMgrMutex());
        return LegacyComponentFunctionImplemented(instance, selector) != 0;
    } catch (...) {
        return false;
    }
}
