/*
 * Keeps the process-wide list of converter factories, grows it on demand and reports which format
 * IDs can be decoded to or encoded from linear PCM. A lookup scans the list for the exact ID pair;
 * on a miss it has a factory added, a built-in one for A-law and mu-law or one from the codec
 * provider for other IDs, and scans again. The format queries instead add all decoder or encoder
 * factories once and then collect their IDs. One guard covers the making of the list, another its
 * searches and growth. Nothing here removes a factory, which is why a pointer can be returned
 * after the guard is released.
 */
#include "OvServices/AudioConverter/ConverterFactory.h"

#include "OvServices/AudioConverter/CodecConverterFactory.h"
#include "OvServices/AudioConverter/NonlinearPCMConverter.h"
#include "OvServices/AudioConverter/PCMConverters.h"
#include "Utility/OvMutex.h"

#include <atomic>
#include <cstring>
#include <set>

namespace {
constexpr UInt32 kALaw = TVX_FOURCC('a', 'l', 'a', 'w');
constexpr UInt32 kULaw = TVX_FOURCC('u', 'l', 'a', 'w');
constexpr UInt32 kTypeNonlinearDecoder = TVX_FOURCC('n', 'l', 'd', 'e');
constexpr UInt32 kTypeNonlinearEncoder = TVX_FOURCC('n', 'l', 'e', 'n');
constexpr UInt32 kTypeDecoder = TVX_FOURCC('a', 'd', 'e', 'c');
constexpr UInt32 kTypeEncoder = TVX_FOURCC('a', 'e', 'n', 'c');
constexpr UInt32 kTypeLegacyDecoder = TVX_FOURCC('s', 'd', 'e', 'c');

OvGuard sConverterRegistryGuard("ConverterRegistryGuard");
// Guards searches and growth of the list; distinct from the guard of the
// same name that serialises the creation of converters.
OvGuard sFactorySearchGuard("AudioConverterFactoryGuard");
// Null means that AddCodecFactories falls back to the component registry walk. It is atomic
// because SetCodecFactoryProvider stores it without taking the search guard.
std::atomic<CodecFactoryProvider> sCodecFactoryProvider{nullptr};

// Compares type and subtype but not the manufacturer, so a single factory for a format is enough
// to stop the Ensure functions from asking the provider again. Encoders have only two types to
// test, so their callers pass the second one twice. The caller must hold the search guard, since
// growth of the vector by another thread would invalidate the loop.
bool HasFactory(const ConverterFactoryList& list, UInt32 type0, UInt32 type1, UInt32 type2, UInt32 subtype)
{
    for (const ConverterFactory* f : list.mFactories) {
        const AudioClassDescription& d = f->ClassDescription();
        if ((d.mType == type0 || d.mType == type1 || d.mType == type2) && d.mSubType == subtype)
            return true;
    }
    return false;
}
} // namespace

// ---- ConverterFactory base answers ---------------------------------------------------

ConverterFactory::ConverterFactory(UInt32 inputFormatID, UInt32 outputFormatID,
                                   const AudioClassDescription& description)
    : mInputFormatID(inputFormatID), mOutputFormatID(outputFormatID), mClassDescription(description)
{
}

ConverterFactory::~ConverterFactory() = default;

OSStatus ConverterFactory::GetBitRatesInfo(UInt32&)
{
    return kConverterPropertyErr;
}

// Reports room for one range; GetSampleRates below accepts exactly this size and no other.
OSStatus ConverterFactory::GetSampleRatesInfo(UInt32& size)
{
    size = sizeof(AudioValueRange);
    return 0;
}

OSStatus ConverterFactory::GetChannelLayoutsInfo(const AudioStreamBasicDescription&, UInt32&)
{
    return kConverterPropertyErr;
}

OSStatus ConverterFactory::GetChannelCountsInfo(const AudioStreamBasicDescription&, UInt32& size)
{
    size = 4;
    return 0;
}

OSStatus ConverterFactory::GetBitRates(UInt32&, void*)
{
    return kConverterPropertyErr;
}

OSStatus ConverterFactory::GetSampleRates(UInt32& size, void* values)
{
    if (size != sizeof(AudioValueRange))
        return kConverterPropertySizeErr;
    // The range 0 to 0 stands for "any rate"; it is not a real limit.
    const AudioValueRange any{0.0, 0.0};
    std::memcpy(values, &any, sizeof(any));
    return 0;
}

OSStatus ConverterFactory::GetChannelLayouts(const AudioStreamBasicDescription&, UInt32&, void*)
{
    return kConverterPropertyErr;
}

OSStatus ConverterFactory::GetChannelCounts(const AudioStreamBasicDescription&, UInt32& size, void* value)
{
    if (size != 4)
        return kConverterPropertySizeErr;
    // As with the rates, -1 is a marker for "any channel count", not a count.
    const SInt32 any = -1;
    std::memcpy(value, &any, 4);
    return 0;
}

// ---- The list ------------------------------------------------------------------------

ConverterFactoryList& GetConverterFactoryList()
{
    static ConverterFactoryList* sList = nullptr;
    static std::atomic<bool> sMade{false};
    // Double-checked creation: once the flag is seen set, callers skip the guard. The second test,
    // under the guard, stops a thread that waited there from making a second list.
    if (!sMade.load(std::memory_order_acquire)) {
        OvMutexLocker locker(sConverterRegistryGuard);
        if (!sMade.load(std::memory_order_relaxed)) {
            auto* list = new ConverterFactoryList;
            list->mPCMFactory = new PCMConverterFactory;
            list->mFactories.push_back(list->mPCMFactory);
            sList = list;
            // Stored last and with release order, so a thread that reads true with acquire also
            // sees sList and the filled list behind it.
            sMade.store(true, std::memory_order_release);
        }
    }
    return *sList;
}

void SetCodecFactoryProvider(CodecFactoryProvider provider)
{
    sCodecFactoryProvider.store(provider);
}

bool AddCodecFactories(ConverterFactoryList& list, const AudioClassDescription& pattern)
{
    // Loaded once into a local, so the pointer tested for null is the same one that is called even
    // if the provider is replaced meanwhile.
    CodecFactoryProvider provider = sCodecFactoryProvider.load();
    if (provider == nullptr)
        provider = AddCodecComponentFactories;
    return provider(list, pattern);
}

OvGuard& ConverterFactorySearchGuard()
{
    return sFactorySearchGuard;
}

// Returns true only when the list has grown; false covers both "already there" and "no component
// found". FindConverterFactories uses this to decide whether a second scan is worthwhile.
bool EnsureDecoderFactory(ConverterFactoryList& list, UInt32 formatID)
{
    OvMutexLocker locker(sFactorySearchGuard);
    if (HasFactory(list, kTypeNonlinearDecoder, kTypeLegacyDecoder, kTypeDecoder, formatID))
        return false;
    if (formatID == kALaw || formatID == kULaw) {
        list.mFactories.push_back(new NonlinearPCMConverterFactory(formatID, kOvFormatLinearPCM));
        return true;
    }
    // Both calls are made before the results are combined. Written as one || expression, a codec
    // hit would skip the legacy type and its factories would stay out of the list.
    const bool codec = AddCodecFactories(list, AudioClassDescription{kTypeDecoder, formatID, 0});
    const bool legacy = AddCodecFactories(list, AudioClassDescription{kTypeLegacyDecoder, formatID, 0});
    return codec || legacy;
}

bool EnsureEncoderFactory(ConverterFactoryList& list, UInt32 formatID)
{
    OvMutexLocker locker(sFactorySearchGuard);
    if (HasFactory(list, kTypeNonlinearEncoder, kTypeEncoder, kTypeEncoder, formatID))
        return false;
    if (formatID == kALaw || formatID == kULaw) {
        list.mFactories.push_back(new NonlinearPCMConverterFactory(kOvFormatLinearPCM, formatID));
        return true;
    }
    return AddCodecFactories(list, AudioClassDescription{kTypeEncoder, formatID, 0});
}

void AddAllDecoderFactories(ConverterFactoryList& list)
{
    OvMutexLocker locker(sFactorySearchGuard);
    if (list.mAllDecodersAdded)
        return;
    // Set before the walk and never cleared here, so the full walk runs once. A decoder component
    // that appears later can still enter through EnsureDecoderFactory, when its own format is
    // asked for.
    list.mAllDecodersAdded = true;
    for (UInt32 f : {kALaw, kULaw}) {
        if (!HasFactory(list, kTypeNonlinearDecoder, kTypeLegacyDecoder, kTypeDecoder, f))
            list.mFactories.push_back(new NonlinearPCMConverterFactory(f, kOvFormatLinearPCM));
    }
    // A subtype of 0 is the wildcard of the provider's pattern, so this one call covers every
    // format ID of the type.
    AddCodecFactories(list, AudioClassDescription{kTypeDecoder, 0, 0});
    AddCodecFactories(list, AudioClassDescription{kTypeLegacyDecoder, 0, 0});
}

void AddAllEncoderFactories(ConverterFactoryList& list)
{
    OvMutexLocker locker(sFactorySearchGuard);
    if (list.mAllEncodersAdded)
        return;
    list.mAllEncodersAdded = true;
    for (UInt32 f : {kALaw, kULaw}) {
        if (!HasFactory(list, kTypeNonlinearEncoder, kTypeEncoder, kTypeEncoder, f))
            list.mFactories.push_back(new NonlinearPCMConverterFactory(kOvFormatLinearPCM, f));
    }
    AddCodecFactories(list, AudioClassDescription{kTypeEncoder, 0, 0});
}

namespace {
void Collect(const ConverterFactoryList& list, UInt32 in, UInt32 out, std::vector<ConverterFactory*>& matches)
{
    matches.clear();
    for (ConverterFactory* f : list.mFactories) {
        if (f->InputFormatID() == in && f->OutputFormatID() == out)
            matches.push_back(f);
    }
}
} // namespace

ConverterFactory* FindConverterFactories(ConverterFactoryList& list, UInt32 inputFormatID, UInt32 outputFormatID,
                                         UInt32 preferenceCount, const AudioClassDescription* preferences)
{
    // The guard is held across both scans and the growth between them. The Ensure functions lock
    // it again on the same thread, so it has to be a guard that its holder can re-enter.
    OvMutexLocker locker(sFactorySearchGuard);
    std::vector<ConverterFactory*> matches;
    Collect(list, inputFormatID, outputFormatID, matches);
    if (matches.empty()) {
        // Stays false when neither side is linear PCM: no direct factory is sought for such a
        // pair, and the result is null.
        bool added = false;
        if (outputFormatID == kOvFormatLinearPCM)
            added = EnsureDecoderFactory(list, inputFormatID);
        else if (inputFormatID == kOvFormatLinearPCM)
            added = EnsureEncoderFactory(list, outputFormatID);
        if (!added)
            return nullptr;
        Collect(list, inputFormatID, outputFormatID, matches);
        if (matches.empty())
            return nullptr;
    }
    if (matches.size() == 1 || preferenceCount == 0 || preferences == nullptr)
        return matches.front();
    ConverterFactory* best = matches.front();
    // Starts one past the last valid rank, so the first preference hit replaces the default. Later
    // factories are compared only with ranks below bestRank: with three preferences, a match at
    // rank 2 lowers it to 2, and a later factory at rank 0 still wins. On equal rank the earlier
    // list entry stays.
    UInt32 bestRank = preferenceCount;
    for (ConverterFactory* f : matches) {
        const AudioClassDescription& d = f->ClassDescription();
        for (UInt32 r = 0; r < bestRank; ++r) {
            const AudioClassDescription& p = preferences[r];
            // All three fields must be equal here; a 0 in a preference is no wildcard, unlike in
            // the provider's pattern.
            if (p.mType == d.mType && p.mSubType == d.mSubType && p.mManufacturer == d.mManufacturer) {
                best = f;
                bestRank = r;
                break;
            }
        }
    }
    return best;
}

// ---- Format queries ------------------------------------------------------------------

namespace {
std::set<UInt32> FormatSet(bool decodable)
{
    ConverterFactoryList& list = GetConverterFactoryList();
    if (decodable)
        AddAllDecoderFactories(list);
    else
        AddAllEncoderFactories(list);
    OvMutexLocker locker(sFactorySearchGuard);
    // The set removes duplicates when several factories serve one format, and it yields the IDs in
    // ascending order. The three seeded IDs are reported whatever the list holds.
    std::set<UInt32> ids{kOvFormatLinearPCM, kALaw, kULaw};
    for (const ConverterFactory* f : list.mFactories) {
        if (decodable && f->OutputFormatID() == kOvFormatLinearPCM)
            ids.insert(f->InputFormatID());
        if (!decodable && f->InputFormatID() == kOvFormatLinearPCM)
            ids.insert(f->OutputFormatID());
    }
    return ids;
}

OSStatus ListFormats(bool decodable, UInt32& size, UInt32* formatIDs)
{
    const std::set<UInt32> ids = FormatSet(decodable);
    // The size has to match exactly, so five IDs need 20 bytes, neither more nor less. Callers get
    // it from the matching Info function first.
    if (size != 4 * ids.size() || formatIDs == nullptr)
        return kConverterPropertySizeErr;
    UInt32 i = 0;
    for (UInt32 id : ids)
        formatIDs[i++] = id;
    return 0;
}
} // namespace

OSStatus DecodableFormats(UInt32& size, UInt32* formatIDs)
{
    return ListFormats(true, size, formatIDs);
}

OSStatus DecodableFormatsInfo(UInt32& size)
{
    size = static_cast<UInt32>(4 * FormatSet(true).size());
    return 0;
}

OSStatus EncodableFormats(UInt32& size, UInt32* formatIDs)
{
    return ListFormats(false, size, formatIDs);
}

OSStatus EncodableFormatsInfo(UInt32& size)
{
    size = static_cast<UInt32>(4 * FormatSet(false).size());
    return 0;
}
