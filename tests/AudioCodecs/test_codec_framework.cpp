// The codec framework: the entry layer over both ways of reaching a codec,
// the common properties and states of the codec base, the built-in codec
// list and the formatted logging entry.
#include <Tonivex/AudioCodec.h>

#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"
#include "OvServices/AudioComponents/AudioComponentPlugin.h"
#include "Utility/OvException.h"
#include "Utility/OvLogging.h"

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UInt32 kLpcm = TVX_FOURCC('l', 'p', 'c', 'm');
constexpr UInt32 kProbeFormat = TVX_FOURCC('p', 'r', 'b', 'f');

// Builds a description from the few fields the tests vary. For linear PCM it also fills in the
// packed integer layout: 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes per frame and per packet.
// For other formats the byte and frame counts stay zero, and zero channels give zero bytes, which
// is how the probe lists an output with just its sample size fixed.
AudioStreamBasicDescription Format(UInt32 formatID, Float64 rate, UInt32 channels, UInt32 bits = 0)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = formatID;
    d.mSampleRate = rate;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = bits;
    if (formatID == kLpcm) {
        d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        d.mBytesPerFrame = d.mBytesPerPacket = channels * bits / 8;
        d.mFramesPerPacket = 1;
    }
    return d;
}

// What the probe codec throws from its next operation.
enum class Fault { None, Status, OvX, Memory, Int16, Other };
// One-shot: MaybeFault clears it before it throws, so one setting affects one operation.
Fault gFault = Fault::None;
// Carried by the Status, OvX and Int16 faults; Memory and Other ignore it.
OSStatus gFaultStatus = 0;
// Returned by the probe's ProduceOutputPackets until a case changes it. Nothing resets it between
// cases, so a case that depends on the value has to set it in its arrange step.
UInt32 gProduceStatus = kAudioCodecProduceOutputPacketSuccess;
// Makes the ProbeCodec constructor throw. Unlike gFault it stays set until a test clears it, so
// one setting can cover an open through each path.
bool gThrowOnConstruct = false;

// What the probe saw last.
std::string gLastOp;
// The packet count AppendInputData was given, noted before the probe changes it, so a case can see
// what the entry layer passed in.
UInt32 gOfferedPackets = 0;
class ProbeCodec;
// Set by PostConstructor and cleared by the destructor of the same object. It gives the tests the
// C++ object behind an open, which neither path returns directly. It doesn't own the object.
ProbeCodec* gLastOpened = nullptr;

// Each fault uses a different C++ exception type, so the cases exercise the separate conversions
// to a status.
void MaybeFault()
{
    const Fault f = gFault;
    // Cleared before the throw, because nothing after a throw would run and the fault would hit
    // the next operation too.
    gFault = Fault::None;
    switch (f) {
    case Fault::None: return;
    // There is no break here: the switch depends on ACThrow not returning, or control would run on
    // into the OvXException case.
    case Fault::Status: ACThrow(gFaultStatus);
    case Fault::OvX: throw OvXException("probe", gFaultStatus);
    case Fault::Memory: throw std::bad_alloc();
    // Thrown as int16_t on purpose. Handlers match the exact arithmetic type, so a handler for the
    // 32-bit OSStatus would not catch it.
    case Fault::Int16: throw static_cast<int16_t>(gFaultStatus);
    case Fault::Other: throw std::runtime_error("probe");
    }
}

// A codec that notes each operation it reaches, fails on request, and
// otherwise behaves as a simple codec: it accepts its listed formats and a
// cookie that does not start with 0xFF.
class ProbeCodec : public ACBaseCodec {
public:
    explicit ProbeCodec(AudioComponentInstance instance) : ACBaseCodec(instance)
    {
        // Thrown before any format is listed. As the constructor doesn't finish, neither
        // PostConstructor nor ~ProbeCodec runs for this object.
        if (gThrowOnConstruct)
            ACThrow(kAudioCodecUnsupportedFormatError);
        // Added as 48000, 22050, 44100, deliberately out of order.
        // FormatListsKeepOrderWithoutEquivalentEntries expects to read them back as 22050, 44100,
        // 48000.
        AddInputFormat(Format(kProbeFormat, 48000, 2));
        AddInputFormat(Format(kProbeFormat, 22050, 1));
        AddInputFormat(Format(kProbeFormat, 44100, 2));
        AddOutputFormat(Format(kLpcm, 0, 0, 16));
        // The members are assigned directly, without the checks in SetCurrentInputFormat. The pair
        // matches the listed 44100 Hz stereo input, so Initialize with null formats has something
        // valid to keep.
        mInputFormat = Format(kProbeFormat, 44100, 2);
        mOutputFormat = Format(kLpcm, 44100, 2, 16);
    }
    ~ProbeCodec() override
    {
        // The comparison matters when several probes are alive: destroying an older one must not
        // wipe the pointer to a newer one.
        if (gLastOpened == this)
            gLastOpened = nullptr;
    }

    // Noted here and not in the constructor, so gLastOpened stays as it was when construction
    // throws. Probes that a test builds on the stack don't set it through their constructor
    // either.
    void PostConstructor() override { gLastOpened = this; }
    // The number the "version" case expects back through the entry function.
    OSStatus Version() override { return 0x10203; }

    void GetPropertyInfo(AudioCodecPropertyID id, UInt32& size, bool& writable) override
    {
        // Noting first means a requested fault is thrown before the base class does anything, so a
        // faulted operation is recorded in gLastOp but changes no codec state. The other overrides
        // follow the same order.
        Note("GetPropertyInfo");
        ACBaseCodec::GetPropertyInfo(id, size, writable);
    }
    void GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* data) override
    {
        Note("GetProperty");
        ACBaseCodec::GetProperty(id, ioSize, data);
    }
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override
    {
        Note("SetProperty");
        ACBaseCodec::SetProperty(id, size, data);
    }
    void Initialize(const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                    const void* cookie, UInt32 cookieSize) override
    {
        Note("Initialize");
        // Passes all arguments to the base helper, which may call back into the
        // SetCurrentInputFormat and SetMagicCookie overrides below.
        // FailedInitializeLeavesTheCodecUninitialized relies on their refusals coming out of this
        // call.
        InitializeWithFormats(in, out, cookie, cookieSize);
    }
    void Uninitialize() override
    {
        Note("Uninitialize");
        ACBaseCodec::Uninitialize();
    }
    void Reset() override { Note("Reset"); }
    void AppendInputData(const void*, UInt32& ioByteSize, UInt32& ioPackets,
                         const AudioStreamPacketDescription*) override
    {
        Note("AppendInputData");
        gOfferedPackets = ioPackets;
        // Halving both counts makes a write-back visible: 10 bytes and 6 packets offered come back
        // as 5 and 3. If the entry layer dropped the results, the caller would still see 10 and 6.
        ioByteSize /= 2;
        ioPackets /= 2;
    }
    UInt32 ProduceOutputPackets(void*, UInt32& ioByteSize, UInt32& ioPackets,
                                AudioStreamPacketDescription*) override
    {
        Note("ProduceOutputPackets");
        // Fixed results that differ from the 64 bytes the cases offer, so the caller's size
        // changing to 4 proves the value was written back. The output buffer itself isn't touched.
        ioByteSize = 4;
        ioPackets = 1;
        return gProduceStatus;
    }
    void AppendInputBufferList(const AudioBufferList* list, UInt32& ioPackets,
                               const AudioStreamPacketDescription* descriptions, UInt32* consumed) override
    {
        // The cases for selector 9 expect no operation to be reached on either path, so this note
        // would show up in gLastOp if a dispatch ever arrived here.
        Note("AppendInputBufferList");
        ACBaseCodec::AppendInputBufferList(list, ioPackets, descriptions, consumed);
    }

    // This and the used size below are arbitrary distinct numbers that the 'tbuf' and 'ubuf' rows
    // of the property table expect.
    UInt32 GetInputBufferByteSize() const override { return 4096; }
    UInt32 GetUsedInputBufferByteSize() const override { return 17; }
    void ReallocateInputBuffer(UInt32) override {}

    void SetCurrentInputFormat(const AudioStreamBasicDescription& format) override
    {
        // The state is checked before the format, so an initialized codec answers
        // kAudioCodecStateError even for a format it lists.
        RequireUninitialized();
        bool listed = false;
        // The base class's list decides what is accepted, so formats added later through
        // AddInputFormat are accepted too. A 96000 Hz, 6-channel request matches no entry and is
        // refused.
        for (const AudioStreamBasicDescription& f : InputFormats())
            listed = listed || OvStreamDescriptionEquivalent(f, format);
        if (!listed)
            ACThrow(kAudioCodecUnsupportedFormatError);
        // Storing is left to the base class and happens after the check, so a refused format
        // leaves the current one in place.
        ACBaseCodec::SetCurrentInputFormat(format);
    }
    UInt32 GetMagicCookieByteSize() const override { return static_cast<UInt32>(mCookie.size()); }
    // Copies the whole cookie without looking at the incoming ioSize, so the caller must already
    // have made sure that GetMagicCookieByteSize() bytes fit. On return ioSize holds the real
    // length, for example 11 when 20 bytes were offered.
    void GetMagicCookie(void* data, UInt32& ioSize) const override
    {
        // An empty vector may give a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (!mCookie.empty())
            std::memcpy(data, mCookie.data(), mCookie.size());
        ioSize = static_cast<UInt32>(mCookie.size());
    }
    void SetMagicCookie(const void* data, UInt32 size) override
    {
        RequireUninitialized();
        const auto* bytes = static_cast<const UInt8*>(data);
        // The size test comes first so that an empty cookie, possibly with a null pointer, is
        // accepted without reading bytes[0].
        if (size > 0 && bytes[0] == 0xFF)
            ACThrow(kAudioCodecUnsupportedFormatError);
        // Reached after both checks, so a refused cookie leaves the previous one intact. The bytes
        // are copied, and the caller's buffer may go away afterwards.
        mCookie.assign(bytes, bytes + size);
    }

private:
    static bool OvStreamDescriptionEquivalent(const AudioStreamBasicDescription& a,
                                              const AudioStreamBasicDescription& b)
    {
        // Compares exactly, with no wildcard: a zero rate or channel count matches just another
        // zero. Flags and bit depth are ignored.
        return a.mFormatID == b.mFormatID && a.mSampleRate == b.mSampleRate &&
               a.mChannelsPerFrame == b.mChannelsPerFrame;
    }
    // Records the name before the fault fires, so cases that expect an exception can still check
    // which operation threw it.
    void Note(const char* op)
    {
        gLastOp = op;
        MaybeFault();
    }

    std::vector<UInt8> mCookie;
};

// Gives the template a plain function that the tests can call directly. An open passes null
// storage; later calls pass the object as a ComponentBase pointer.
OSStatus ProbeEntry(void* params, void* storage)
{
    return ACCodecEntry<ProbeCodec>(params, storage);
}

// Lets tests that call the codec's C++ methods directly compare statuses. A normal return gives 0,
// and what fn throws is turned into a status by OvComponentStatusLadder.
OSStatus StatusOf(const std::function<void()>& fn)
{
    return OvComponentStatusLadder([&]() -> OSStatus {
        fn();
        return 0;
    });
}

// Copies the string and leaves ownership with the caller, who still has to release it. The buffer
// starts zeroed, so it reads as an empty string if the conversion writes nothing.
std::string Text(PlStringRef s)
{
    char buffer[256] = {};
    PlStringGetCString(s, buffer, sizeof(buffer), kPlStringEncodingUTF8);
    return buffer;
}

// One way of reaching an open probe codec: through the registry's
// AudioCodec calls, or through the entry function's parameter blocks.
class CodecPath {
public:
    virtual ~CodecPath() = default;
    virtual const char* Name() const = 0;
    // Calls one selector with its arguments in call order; a selector that
    // the path has no call for answers through Unknown.
    virtual OSStatus Call(SInt16 selector, std::vector<uintptr_t> args) = 0;
};

template <typename T>
T Arg(const std::vector<uintptr_t>& a, size_t i)
{
    // A pointer needs reinterpret_cast and an integer needs static_cast; neither cast compiles for
    // the other kind, hence if constexpr. The integer cast narrows: 0xFFFC read as SInt16 gives
    // -4, which the "can do -4" case uses. at() throws if a case supplies too few arguments.
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(a.at(i));
    else
        return static_cast<T>(a.at(i));
}

class RegistryPath : public CodecPath {
public:
    explicit RegistryPath(AudioCodec codec) : mCodec(codec) {}
    const char* Name() const override { return "registry"; }
    OSStatus Call(SInt16 selector, std::vector<uintptr_t> a) override
    {
        // The numbers are the codec selectors themselves, so one case table can drive both paths.
        // The argument positions here must match the order in which the cases build their vectors
        // and EntryPath fills its block.
        switch (selector) {
        case 1: return AudioCodecGetPropertyInfo(mCodec, Arg<UInt32>(a, 0), Arg<UInt32*>(a, 1), Arg<Boolean*>(a, 2));
        case 2: return AudioCodecGetProperty(mCodec, Arg<UInt32>(a, 0), Arg<UInt32*>(a, 1), Arg<void*>(a, 2));
        case 3: return AudioCodecSetProperty(mCodec, Arg<UInt32>(a, 0), Arg<UInt32>(a, 1), Arg<const void*>(a, 2));
        case 4:
            return AudioCodecInitialize(mCodec, Arg<const AudioStreamBasicDescription*>(a, 0),
                                        Arg<const AudioStreamBasicDescription*>(a, 1), Arg<const void*>(a, 2),
                                        Arg<UInt32>(a, 3));
        case 5: return AudioCodecUninitialize(mCodec);
        case 6:
            return AudioCodecAppendInputData(mCodec, Arg<const void*>(a, 0), Arg<UInt32*>(a, 1), Arg<UInt32*>(a, 2),
                                             Arg<const AudioStreamPacketDescription*>(a, 3));
        case 7:
            return AudioCodecProduceOutputPackets(mCodec, Arg<void*>(a, 0), Arg<UInt32*>(a, 1), Arg<UInt32*>(a, 2),
                                                  Arg<AudioStreamPacketDescription*>(a, 3), Arg<UInt32*>(a, 4));
        case 8: return AudioCodecReset(mCodec);
        case 9:
            return AudioCodecAppendInputBufferList(mCodec, Arg<const AudioBufferList*>(a, 0), Arg<UInt32*>(a, 1),
                                                   Arg<const AudioStreamPacketDescription*>(a, 2),
                                                   Arg<UInt32*>(a, 3));
        case 10:
            return AudioCodecProduceOutputBufferList(mCodec, Arg<AudioBufferList*>(a, 0), Arg<UInt32*>(a, 1),
                                                     Arg<AudioStreamPacketDescription*>(a, 2), Arg<UInt32*>(a, 3));
        // Reduced to 1 or 0 so that the answer can be compared as a status with what the entry
        // function returns for the same question.
        case kLegacyCanDoSelect: return AudioComponentInstanceCanDo(mCodec, Arg<SInt16>(a, 0)) ? 1 : 0;
        default:
            // The registry has no call for other selectors; its lookup gives
            // no method for them.
            return LookupCodecSelector(selector) == nullptr ? kTvxMethodNotFoundErr : 0;
        }
    }

private:
    AudioCodec mCodec;
};

// Calls the entry function as a legacy caller would, with a parameter block and the storage
// pointer from the open. It doesn't own the storage, and the object behind it must stay open while
// the path is in use.
class EntryPath : public CodecPath {
public:
    explicit EntryPath(void* storage) : mStorage(storage) {}
    const char* Name() const override { return "entry"; }
    OSStatus Call(SInt16 selector, std::vector<uintptr_t> a) override
    {
        LegacyParamBlock block;
        block.mWhat = selector;
        // Counts four bytes per argument, so the five arguments of ProduceOutputPackets give 20.
        block.mParamSize = static_cast<UInt8>(4 * a.size());
        for (size_t i = 0; i < a.size(); ++i)
            block.mParams[i] = a[i];
        return ProbeEntry(&block, mStorage);
    }

private:
    void* mStorage;
};

// Shortens the case table: arguments of different pointer types go into one vector of integers,
// and Arg turns them back.
template <typename T>
uintptr_t P(T* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Locals that a case's arguments point at, fresh for every case.
struct Scratch {
    // The zeros matter: a case that doesn't set an input passes zero, and a check for a nonzero
    // result can't pass on a value left by an earlier case.
    UInt32 size = 0;
    Boolean writable = 0;
    UInt32 packets = 0;
    UInt32 status = 0;
    UInt32 value = 0;
    AudioStreamBasicDescription format{};
    UInt8 data[64] = {};
    // Gives cases without arguments an empty vector to return, so that their lambdas have the
    // right return type.
    std::vector<uintptr_t> noArgs;
};

// Statuses that differ by path: the registry finds no method (-4) where
// the entry answers an unknown selector.
constexpr OSStatus kBoth = 0x7FFF0000;

// One call and its expected outcome, run once on each path. The loop runs arrange first, then
// args, then the call, then check. args must fill the scratch fields it points at, because the
// codec reads them during the call.
struct EntryCase {
    const char* name;
    SInt16 selector;
    std::function<std::vector<uintptr_t>(Scratch&)> args;
    std::function<void()> arrange;
    OSStatus registryStatus;
    // kBoth must stay a value that no case expects as a real status, or that case would silently
    // be compared with registryStatus.
    OSStatus entryStatus; // kBoth: same as the registry's
    const char* op;       // operation reached, "" for none
    std::function<void(const Scratch&)> check;
};

} // namespace

TEST(CodecEntryLayer, SelectorsReachOperationsAndStatusesMapOnBothPaths)
{
    // Open through the factory's plug-in record.
    const AudioComponentDescription desc = {kAudioDecoderComponentType, TVX_FOURCC('t', 'p', 'r', 'b'),
                                            TVX_FOURCC('t', 'e', 's', 't'), 0, 0};
    // The registry gets the factory, while the second half of the setup calls ProbeEntry itself.
    // Both create the same ProbeCodec class, so differences in the results come from the route
    // taken.
    AudioComponent component = AudioComponentRegister(&desc, PLSTR("probe"), 1, ACCodecFactory<ProbeCodec>);
    ASSERT_NE(component, nullptr);
    AudioCodec instance = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(component, &instance), 0);
    // Must be read before the next open, which replaces gLastOpened.
    ProbeCodec* throughRegistry = gLastOpened;
    ASSERT_NE(throughRegistry, nullptr);
    // OpenMode tells the two routes apart: 1 for the plug-in record here, 0 for the entry function
    // below.
    EXPECT_EQ(throughRegistry->OpenMode(), 1u);
    EXPECT_EQ(throughRegistry->GetComponentSubType(), desc.componentSubType);

    // Open through the entry function (the instance is the legacy
    // services' handle; without them no description can be read).
    LegacyParamBlock open;
    open.mWhat = kLegacyOpenSelect;
    // An arbitrary number, not a real handle. The codec has to store it unchanged, as the
    // GetComponentInstance check below shows.
    open.mParams[0] = 0x1234;
    // Cleared so that the pointer found afterwards must come from this open and not from the
    // registry's.
    gLastOpened = nullptr;
    ASSERT_EQ(ProbeEntry(&open, nullptr), 0);
    ProbeCodec* throughEntry = gLastOpened;
    ASSERT_NE(throughEntry, nullptr);
    EXPECT_EQ(throughEntry->OpenMode(), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(throughEntry->GetComponentInstance()), 0x1234u);
    EXPECT_EQ(throughEntry->GetComponentSubType(), 0u);

    // One of the formats the probe's constructor lists, but not its current one, so setting it is
    // accepted and is a real change.
    const AudioStreamBasicDescription good = Format(kProbeFormat, 22050, 1);
    // The cases of one path share one codec and run in this order. The successful SetProperty case
    // has to come before Initialize, because an initialized codec refuses changes, and
    // Uninitialize comes after the append and produce cases.
    const std::vector<EntryCase> cases = {
        {"GetPropertyInfo", 1, [](Scratch& s) { return std::vector<uintptr_t>{'ifmt', P(&s.size), P(&s.writable)}; },
         nullptr, 0, kBoth, "GetPropertyInfo",
         [](const Scratch& s) {
             EXPECT_EQ(s.size, 40u);
             EXPECT_EQ(s.writable, 1);
         }},
        {"GetPropertyInfo without out locations", 1,
         [](Scratch&) { return std::vector<uintptr_t>{'ifmt', 0, 0}; }, nullptr, 0, kBoth, "GetPropertyInfo", nullptr},
        {"GetProperty", 2,
         [](Scratch& s) {
             s.size = 4;
             return std::vector<uintptr_t>{'mnip', P(&s.size), P(&s.value)};
         },
         nullptr, 0, kBoth, "GetProperty", [](const Scratch& s) { EXPECT_EQ(s.value, 1u); }},
        {"GetProperty without size", 2, [](Scratch& s) { return std::vector<uintptr_t>{'mnip', 0, P(&s.value)}; },
         nullptr, kTvxParamErr, kBoth, "", nullptr},
        {"SetProperty", 3,
         [good](Scratch& s) {
             s.format = good;
             return std::vector<uintptr_t>{'ifmt', 40, P(&s.format)};
         },
         nullptr, 0, kBoth, "SetProperty", nullptr},
        {"SetProperty without data", 3, [](Scratch&) { return std::vector<uintptr_t>{'ifmt', 40, 0}; }, nullptr,
         kTvxParamErr, kBoth, "", nullptr},
        {"a thrown codec status", 3,
         [](Scratch& s) { return std::vector<uintptr_t>{'ifmt', 40, P(&s.format)}; },
         [] {
             // The fault is thrown before the base class looks at the data, so the all-zero format
             // passed by this case is never judged.
             gFault = Fault::Status;
             gFaultStatus = kAudioCodecStateError;
         },
         0x21737474, kBoth, "SetProperty", nullptr},
        {"a thrown status exception", 2,
         [](Scratch& s) {
             s.size = 4;
             return std::vector<uintptr_t>{'mnip', P(&s.size), P(&s.value)};
         },
         [] {
             gFault = Fault::OvX;
             gFaultStatus = TVX_FOURCC('a', 'b', 'c', 'd');
         },
         static_cast<OSStatus>(TVX_FOURCC('a', 'b', 'c', 'd')), kBoth, "GetProperty", nullptr},
        {"a thrown 16-bit status", 2,
         [](Scratch& s) {
             s.size = 4;
             return std::vector<uintptr_t>{'mnip', P(&s.size), P(&s.value)};
         },
         [] {
             // The value has to fit in 16 bits, or the cast in MaybeFault would change it before
             // it is thrown.
             gFault = Fault::Int16;
             gFaultStatus = -10875;
         },
         -10875, kBoth, "GetProperty", nullptr},
        {"an allocation failure", 1, [](Scratch& s) { return std::vector<uintptr_t>{'ifmt', P(&s.size), 0}; },
         [] { gFault = Fault::Memory; }, kTvxMemFullErr, kBoth, "GetPropertyInfo", nullptr},
        {"a thrown non-status", 1, [](Scratch& s) { return std::vector<uintptr_t>{'ifmt', P(&s.size), 0}; },
         [] { gFault = Fault::Other; }, kTvxGenericErr, kBoth, "GetPropertyInfo", nullptr},
        {"Initialize", 4, [](Scratch&) { return std::vector<uintptr_t>{0, 0, 0, 0}; }, nullptr, 0, kBoth,
         "Initialize", nullptr},
        {"Reset", 8, [](Scratch& s) { return s.noArgs; }, nullptr, 0, kBoth, "Reset", nullptr},
        {"AppendInputData", 6,
         [](Scratch& s) {
             s.size = 10;
             s.packets = 6;
             return std::vector<uintptr_t>{P(s.data), P(&s.size), P(&s.packets), 0};
         },
         nullptr, 0, kBoth, "AppendInputData",
         [](const Scratch& s) {
             // All 6 packets reached the codec, and the halved counts came back to the caller's
             // variables.
             EXPECT_EQ(gOfferedPackets, 6u);
             EXPECT_EQ(s.size, 5u);
             EXPECT_EQ(s.packets, 3u);
         }},
        {"AppendInputData without packet count", 6,
         [](Scratch& s) {
             // With a null packet count the codec still gets a valid reference, holding 0. The
             // loop presets gOfferedPackets to 99, so a leftover value would not pass.
             s.size = 10;
             return std::vector<uintptr_t>{P(s.data), P(&s.size), 0, 0};
         },
         nullptr, 0, kBoth, "AppendInputData", [](const Scratch&) { EXPECT_EQ(gOfferedPackets, 0u); }},
        {"AppendInputData without data", 6,
         [](Scratch& s) { return std::vector<uintptr_t>{0, P(&s.size), P(&s.packets), 0}; }, nullptr, kTvxParamErr,
         kBoth, "", nullptr},
        {"ProduceOutputPackets produced", 7,
         [](Scratch& s) {
             s.size = 64;
             s.packets = 1;
             return std::vector<uintptr_t>{P(s.data), P(&s.size), P(&s.packets), 0, P(&s.status)};
         },
         [] { gProduceStatus = kAudioCodecProduceOutputPacketSuccess; }, 0, kBoth, "ProduceOutputPackets",
         [](const Scratch& s) {
             // The codec's return value arrives through the separate status location, while the
             // call itself returns 0.
             EXPECT_EQ(s.status, 2u);
             EXPECT_EQ(s.size, 4u);
         }},
        {"ProduceOutputPackets needs input", 7,
         [](Scratch& s) {
             s.size = 64;
             return std::vector<uintptr_t>{P(s.data), P(&s.size), P(&s.packets), 0, P(&s.status)};
         },
         [] { gProduceStatus = kAudioCodecProduceOutputPacketNeedsMoreInputData; }, 0, kBoth,
         "ProduceOutputPackets", [](const Scratch& s) { EXPECT_EQ(s.status, 4u); }},
        {"ProduceOutputPackets failure status", 7,
         [](Scratch& s) {
             // A failure shows up twice: the call returns kTvxParamErr, and the status location is
             // still written with 1.
             s.size = 64;
             return std::vector<uintptr_t>{P(s.data), P(&s.size), P(&s.packets), 0, P(&s.status)};
         },
         [] { gProduceStatus = kAudioCodecProduceOutputPacketFailure; }, kTvxParamErr, kBoth,
         "ProduceOutputPackets", [](const Scratch& s) { EXPECT_EQ(s.status, 1u); }},
        {"ProduceOutputPackets without status location", 7,
         [](Scratch& s) { return std::vector<uintptr_t>{P(s.data), P(&s.size), P(&s.packets), 0, 0}; }, nullptr,
         kTvxParamErr, kBoth, "", nullptr},
        {"Uninitialize", 5, [](Scratch& s) { return s.noArgs; }, nullptr, 0, kBoth, "Uninitialize", nullptr},
        {"AppendInputBufferList", 9, [](Scratch& s) { return std::vector<uintptr_t>{P(s.data), P(&s.packets), 0, 0}; },
         nullptr, kTvxMethodNotFoundErr, kACUnknownSelectorStatus, "", nullptr},
        {"ProduceOutputBufferList", 10,
         [](Scratch& s) { return std::vector<uintptr_t>{P(s.data), P(&s.packets), 0, P(&s.status)}; }, nullptr,
         kTvxMethodNotFoundErr, kACUnknownSelectorStatus, "", nullptr},
        {"unknown selector 0", 0, [](Scratch& s) { return s.noArgs; }, nullptr, kTvxMethodNotFoundErr,
         kACUnknownSelectorStatus, "", nullptr},
        {"unknown selector 11", 11, [](Scratch& s) { return s.noArgs; }, nullptr, kTvxMethodNotFoundErr,
         kACUnknownSelectorStatus, "", nullptr},
        {"unknown selector -5", -5, [](Scratch& s) { return s.noArgs; }, nullptr, kTvxMethodNotFoundErr,
         kACUnknownSelectorStatus, "", nullptr},
        {"can do 7", kLegacyCanDoSelect, [](Scratch&) { return std::vector<uintptr_t>{7}; }, nullptr, 1, kBoth, "",
         nullptr},
        {"can do 9", kLegacyCanDoSelect, [](Scratch&) { return std::vector<uintptr_t>{9}; }, nullptr, 0, kBoth, "",
         nullptr},
        {"can do -4", kLegacyCanDoSelect, [](Scratch&) { return std::vector<uintptr_t>{0xFFFC}; }, nullptr, 0, 1, "",
         nullptr},
        {"version", kLegacyVersionSelect, [](Scratch& s) { return s.noArgs; }, nullptr, kTvxMethodNotFoundErr,
         0x10203, "", nullptr},
    };

    RegistryPath registry(instance);
    // Storage travels as void*, which drops the type, so the pointer must be converted to
    // ComponentBase first. A ProbeCodec pointer passed as it is could have a different address if
    // the base isn't at offset zero.
    EntryPath entry(static_cast<ComponentBase*>(throughEntry));
    CodecPath* paths[] = {&registry, &entry};
    for (CodecPath* path : paths) {
        for (const EntryCase& c : cases) {
            SCOPED_TRACE(std::string(path->Name()) + ": " + c.name);
            Scratch scratch;
            // Cleared so that an empty gLastOp afterwards means the call was answered without
            // reaching the codec.
            gLastOp.clear();
            // Differs from the 6 and the 0 that the append cases expect.
            gOfferedPackets = 99;
            if (c.arrange)
                c.arrange();
            // Picks the entry's own status just for cases that name one. "can do -4", for example,
            // expects 0 from the registry and 1 from the entry.
            const OSStatus expected = (path == &entry && c.entryStatus != kBoth) ? c.entryStatus : c.registryStatus;
            EXPECT_EQ(path->Call(c.selector, c.args(scratch)), expected);
            EXPECT_EQ(gLastOp, c.op);
            if (c.check)
                c.check(scratch);
            // A call refused before it reaches an operation leaves its fault pending, which would
            // otherwise strike the next case.
            gFault = Fault::None;
        }
    }

    // Close on both paths; the entry's close destroys its object.
    LegacyParamBlock close;
    close.mWhat = kLegacyCloseSelect;
    // throughEntry and the EntryPath built on it dangle after this call; the registry's instance
    // is a separate object and is disposed on its own.
    EXPECT_EQ(ProbeEntry(&close, static_cast<ComponentBase*>(throughEntry)), 0);
    EXPECT_EQ(AudioComponentInstanceDispose(instance), 0);
}

TEST(CodecEntryLayer, FailedOpensLeaveNothingAndReleaseTheGuard)
{
    const AudioComponentDescription desc = {kAudioDecoderComponentType, TVX_FOURCC('t', 'f', 'a', 'l'),
                                            TVX_FOURCC('t', 'e', 's', 't'), 0, 0};
    AudioComponent component = AudioComponentRegister(&desc, PLSTR("failing"), 1, ACCodecFactory<ProbeCodec>);
    ASSERT_NE(component, nullptr);
    LegacyParamBlock open;
    open.mWhat = kLegacyOpenSelect;

    // Stays set for both opens below, so each path meets a constructor that throws.
    gThrowOnConstruct = true;
    AudioCodec instance = nullptr;
    // The status thrown by the constructor has to reach the caller unchanged, with the instance
    // left null.
    EXPECT_EQ(AudioComponentInstanceNew(component, &instance), kAudioCodecUnsupportedFormatError);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(ProbeEntry(&open, nullptr), kAudioCodecUnsupportedFormatError);
    // Has to be cleared before the thread starts, as its open is expected to succeed.
    gThrowOnConstruct = false;

    // Another thread can open at once: neither failure kept the guard.
    OSStatus other = -1;
    ProbeCodec* opened = nullptr;
    // Uses a different thread because the one that failed might be let through a guard it still
    // held. The lambda writes the locals by reference, and join() makes those writes visible
    // before they are read.
    std::thread t([&] {
        other = ProbeEntry(&open, nullptr);
        opened = gLastOpened;
    });
    t.join();
    EXPECT_EQ(other, 0);
    ASSERT_NE(opened, nullptr);
    LegacyParamBlock close;
    close.mWhat = kLegacyCloseSelect;
    EXPECT_EQ(ProbeEntry(&close, static_cast<ComponentBase*>(opened)), 0);

    // The encoder entry without an encoder refuses everything.
    EXPECT_EQ(ACAMREncoderEntry(&open, nullptr), -4);
    close.mWhat = kLegacyVersionSelect;
    EXPECT_EQ(ACAMREncoderEntry(&close, nullptr), -4);
}

TEST(CodecBase, CommonPropertiesAnswerWithTheirSizesAndStatuses)
{
    // Built on the stack with a null instance, so there is no component behind it and the calls go
    // straight to the C++ methods, past the entry layer.
    ProbeCodec codec(nullptr);
    constexpr OSStatus kSiz = kAudioCodecBadPropertySizeError;
    constexpr OSStatus kWho = kAudioCodecUnknownPropertyError;
    constexpr OSStatus kNope = kAudioCodecIllegalOperationError;
    // One property as seen on an uninitialized codec: what GetPropertyInfo reports, then the
    // statuses of a read and a write.
    struct Row {
        UInt32 id;
        UInt32 size;
        bool writable;
        OSStatus get;     // GetProperty with exactly the reported size
        OSStatus setUninitialized;
        std::vector<UInt32> words; // first words read, when checked
    };
    // The list sizes follow from the probe's constructor: three inputs of 40 bytes give 120, and
    // one output gives 40. The properties read as PlStringRef hold a pointer, hence 8. A change to
    // the probe's lists must be matched here.
    const Row rows[] = {
        {'cmnc', 8, false, 0, kNope, {1, 2}},
        {'ifm#', 120, false, 0, kNope, {}},
        {'if4o', 120, false, 0, kNope, {}},
        {'ofm#', 40, false, 0, kNope, {}},
        {'of4i', 40, false, 0, kNope, {}},
        {'ifmt', 40, true, 0, 0, {}},
        {'ofmt', 40, true, 0, 0, {}},
        {'init', 4, false, 0, kNope, {0}},
        {'kuki', 0, true, 0, 0, {}},
        {'lfor', 8, false, kWho, kNope, {}},
        {'lmak', 8, false, 0, kNope, {}},
        {'lnam', 8, false, 0, kNope, {}},
        {'lmrc', 4, false, 0, kNope, {0}},
        {'mnip', 4, false, 0, kNope, {1}},
        {'mnop', 4, false, 0, kNope, {1}},
        {'pakd', 4, false, 0, kNope, {0}},
        {'prim', 8, false, 0, kNope, {0, 0}},
        {'prmm', 4, false, 0, kNope, {2}},
        {'tbuf', 4, false, 0, kNope, {4096}},
        {'ubuf', 4, false, 0, kNope, {17}},
        {'zzzz', 0, false, kWho, kWho, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&r.id), 4));
        // Both outputs start with wrong values, the writable flag as the opposite of the expected
        // one, so a property that leaves them unset fails the row.
        UInt32 size = 0xDEAD;
        bool writable = !r.writable;
        const OSStatus info = StatusOf([&] { codec.GetPropertyInfo(r.id, size, writable); });
        // An unknown property is checked by status alone, since nothing is promised about the two
        // outputs after an error.
        if (r.id == 'zzzz') {
            EXPECT_EQ(info, kWho);
        } else {
            EXPECT_EQ(info, 0);
            EXPECT_EQ(size, r.size);
            EXPECT_EQ(writable, r.writable);
        }
        alignas(8) UInt8 data[160] = {};
        UInt32 io = r.size;
        EXPECT_EQ(StatusOf([&] { codec.GetProperty(r.id, io, data); }), r.get);
        for (size_t i = 0; i < r.words.size(); ++i) {
            UInt32 w;
            // Copied out because data is a byte array; reading it through a UInt32 pointer would
            // break the aliasing rules.
            std::memcpy(&w, data + 4 * i, 4);
            EXPECT_EQ(w, r.words[i]);
        }
        // These reads hand over a string reference that the test must release, after Text has
        // copied it.
        if (r.get == 0 && r.size == 8 && (r.id == 'lmak' || r.id == 'lnam')) {
            PlStringRef s;
            std::memcpy(&s, data, sizeof(s));
            EXPECT_EQ(Text(s), r.id == 'lmak' ? "Norlo, Inc." : "unknown codec");
            PlRelease(s);
        }
        // Writable properties get a valid value of their size.
        AudioStreamBasicDescription value = Format(kProbeFormat, 48000, 2);
        // The value is a listed probe input, so 'ifmt' accepts it. 'kuki' reports size 0 and is
        // set to an empty cookie. Read-only rows pass size 0 and expect the refusal in the table.
        EXPECT_EQ(StatusOf([&] { codec.SetProperty(r.id, r.writable && r.size ? r.size : 0, &value); }),
                  r.setUninitialized);
    }

    // Sizes that do not fit.
    alignas(8) UInt8 data[200] = {};
    struct SizeRow {
        UInt32 id;
        UInt32 room;
        OSStatus status;
        UInt32 sizeAfter;
    };
    // Format lists give as many whole 40-byte entries as fit: 39 bytes hold none, 100 hold two
    // (80), and 200 get all three (120). The other properties here want their exact size, and a
    // refused read leaves the size as the caller passed it.
    const SizeRow sizes[] = {
        {'ifm#', 39, 0, 0}, {'ifm#', 100, 0, 80}, {'ifm#', 200, 0, 120}, {'ifmt', 39, kSiz, 39},
        {'ifmt', 41, kSiz, 41}, {'init', 8, kSiz, 8}, {'cmnc', 4, kSiz, 4}, {'lmak', 4, kSiz, 4},
    };
    for (const SizeRow& s : sizes) {
        UInt32 io = s.room;
        EXPECT_EQ(StatusOf([&] { codec.GetProperty(s.id, io, data); }), s.status) << s.room;
        EXPECT_EQ(io, s.sizeAfter);
    }
    UInt32 io = 100;
    codec.GetProperty('ifm#', io, data);
    AudioStreamBasicDescription first, second;
    std::memcpy(&first, data, 40);
    std::memcpy(&second, data + 40, 40);
    // A shortened list starts from the front of the sorted order, so 48000 is the entry left out.
    EXPECT_EQ(first.mSampleRate, 22050);
    EXPECT_EQ(second.mSampleRate, 44100);

    // The cookie must fit whole.
    const UInt8 cookie[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    codec.SetProperty('kuki', sizeof(cookie), cookie);
    // One byte short of the 11-byte cookie: it is refused, not cut, because part of a cookie would
    // be useless to a decoder.
    io = 10;
    EXPECT_EQ(StatusOf([&] { codec.GetProperty('kuki', io, data); }), kSiz);
    io = 20;
    EXPECT_EQ(StatusOf([&] { codec.GetProperty('kuki', io, data); }), 0);
    EXPECT_EQ(io, 11u);
    EXPECT_EQ(std::memcmp(data, cookie, 11), 0);
    // The codec is uninitialized here, so the size is what gets refused. The same call is repeated
    // below once the codec is initialized and must then give the state error.
    EXPECT_EQ(StatusOf([&] { codec.SetProperty('ofmt', 0, data); }), kSiz);

    // While initialized every change is refused, even of unknown properties,
    // and the state is checked before the size.
    codec.Initialize(nullptr, nullptr, nullptr, 0);
    const AudioStreamBasicDescription before = codec.CurrentInputFormat();
    // Size 0 would be wrong for the formats, 'init' is read-only and 'zzzz' is unknown, yet they
    // must all give kAudioCodecStateError. That shows the state is tested ahead of the other
    // reasons.
    for (UInt32 id : {'ofmt', 'ifmt', 'kuki', 'init', 'zzzz'})
        EXPECT_EQ(StatusOf([&] { codec.SetProperty(id, 0, data); }), kAudioCodecStateError);
    // The format is one the probe lists, so the state is the sole reason for refusal. The output
    // format and the cookie below are acceptable in the same way.
    EXPECT_EQ(StatusOf([&] { codec.SetCurrentInputFormat(Format(kProbeFormat, 48000, 2)); }), kAudioCodecStateError);
    EXPECT_EQ(StatusOf([&] { codec.SetCurrentOutputFormat(Format(kLpcm, 8000, 1, 16)); }), kAudioCodecStateError);
    EXPECT_EQ(StatusOf([&] { codec.SetMagicCookie(cookie, 1); }), kAudioCodecStateError);
    // Compares all 40 bytes, so a refused setter that changed even one field would be noticed.
    EXPECT_EQ(std::memcmp(&before, &codec.CurrentInputFormat(), 40), 0);
    io = 4;
    codec.GetProperty('init', io, data);
    // Looks at the lowest byte of the UInt32, which comes first on a little-endian machine.
    EXPECT_EQ(data[0], 1);
    codec.Uninitialize();
    // A second call has to do nothing. It isn't wrapped in StatusOf, so an exception would fail
    // the test.
    codec.Uninitialize();
    EXPECT_EQ(StatusOf([&] { codec.SetProperty('ifmt', 40, &before); }), 0);
}

TEST(CodecBase, FailedInitializeLeavesTheCodecUninitialized)
{
    ProbeCodec codec(nullptr);
    const AudioStreamBasicDescription unsupported = Format(kProbeFormat, 96000, 6);
    const AudioStreamBasicDescription supported = Format(kProbeFormat, 22050, 1);
    const AudioStreamBasicDescription output = Format(kLpcm, 22050, 1, 16);
    const UInt8 badCookie[2] = {0xFF, 0};
    const UInt8 goodCookie[3] = {1, 2, 3};

    // The input is refused before the output is taken, so the output rate is still 44100 and not
    // the 22050 asked for here.
    EXPECT_EQ(StatusOf([&] { codec.Initialize(&unsupported, &output, nullptr, 0); }),
              kAudioCodecUnsupportedFormatError);
    EXPECT_FALSE(codec.IsInitialized());
    EXPECT_NE(codec.CurrentOutputFormat().mSampleRate, 22050);

    // A bad cookie fails after the formats were taken; they stay.
    EXPECT_EQ(StatusOf([&] { codec.Initialize(&supported, &output, badCookie, sizeof(badCookie)); }),
              kAudioCodecUnsupportedFormatError);
    EXPECT_FALSE(codec.IsInitialized());
    EXPECT_EQ(codec.CurrentInputFormat().mSampleRate, 22050);
    EXPECT_EQ(codec.CurrentOutputFormat().mSampleRate, 22050);

    // Starts from the formats the failed call left behind and adds a cookie the probe accepts, so
    // a failure must not block a later attempt.
    EXPECT_EQ(StatusOf([&] { codec.Initialize(nullptr, nullptr, goodCookie, sizeof(goodCookie)); }), 0);
    EXPECT_TRUE(codec.IsInitialized());
    EXPECT_EQ(codec.GetMagicCookieByteSize(), 3u);
}

TEST(CodecBase, FormatListsKeepOrderWithoutEquivalentEntries)
{
    ProbeCodec codec(nullptr);
    // The constructor listed 22050/1, 44100/2, 48000/2 (added out of order).
    const auto& inputs = codec.InputFormats();
    // inputs refers to the codec's own list and is not a copy, so the additions below show up
    // through it.
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].mSampleRate, 22050);
    EXPECT_EQ(inputs[1].mSampleRate, 44100);
    EXPECT_EQ(inputs[2].mSampleRate, 48000);

    // An exact duplicate; the next one differs in its channel count. Neither may lengthen the
    // list.
    codec.AddInputFormat(Format(kProbeFormat, 44100, 2));
    codec.AddInputFormat(Format(kProbeFormat, 44100, 0)); // equivalent: 0 matches anything
    EXPECT_EQ(codec.GetNumberOfInputFormats(), 3u);
    codec.AddInputFormat(Format(kLpcm, 8000, 1, 16));
    codec.AddInputFormat(Format(kProbeFormat, 44100, 1));
    // The expected order is now PCM 8000, then probe formats 22050/1, 44100/1, 44100/2 and
    // 48000/2: format first, then rate, then channels.
    ASSERT_EQ(codec.GetNumberOfInputFormats(), 5u);
    EXPECT_EQ(inputs[0].mFormatID, kLpcm);
    EXPECT_EQ(inputs[2].mSampleRate, 44100);
    EXPECT_EQ(inputs[2].mChannelsPerFrame, 1u);
    EXPECT_EQ(inputs[3].mChannelsPerFrame, 2u);

    const UInt32 values[3] = {7, 8, 9};
    UInt32 words[3] = {};
    // Three words need 12 bytes. Unlike the format lists, this helper refuses a room of 8 instead
    // of copying the two words that fit.
    UInt32 room = 8;
    EXPECT_EQ(StatusOf([&] { ACBaseCodec::CopyUInt32ArrayProperty(room, words, values, 3); }),
              kAudioCodecBadPropertySizeError);
    // Extra room is accepted, and the size is reduced to the 12 bytes actually copied.
    room = 16;
    ACBaseCodec::CopyUInt32ArrayProperty(room, words, values, 3);
    EXPECT_EQ(room, 12u);
    EXPECT_EQ(words[2], 9u);
}

namespace {

constexpr OSType kDec = kAudioDecoderComponentType;
constexpr OSType kEnc = kAudioEncoderComponentType;
constexpr OSType kAcdc = kAudioUnityCodecComponentType;

// What the registry should hold for one built-in codec. The factory is compared by address, so a
// row wired to the wrong decoder fails even if its name is right.
struct ExpectedRow {
    OSType type;
    OSType subtype;
    const char* name;
    UInt32 version;
    AudioComponentFactoryFunction factory;
};

// The order is part of the expectation, because the first test compares the handles along it.
// Several factories serve more than one row, such as ACNorloIMA4DecoderFactory for 'ima4', 'dvi8'
// and 0x6D730011; the open test then checks that the right variant comes up.
const ExpectedRow kExpectedRows[25] = {
    {kDec, 'aac ', "MPEG-4 AAC Decoder", 0x10701, ACMP4AACLowComplexityDecoderFactory},
    {kDec, 'aach', "MPEG-4 HE AAC Decoder", 0x10200, ACMP4AACHighEfficiencyDecoderFactory},
    {kDec, 'aacp', "MPEG-4 HE AAC V2 Decoder", 0x10000, ACMP4AACHighEfficiencyV2DecoderFactory},
    {kDec, 'ima4', "Norlo IMA4 Decoder", 0x10101, ACNorloIMA4DecoderFactory},
    {kDec, 'ilbc', "ACILBCDecoder", 0x10101, ACILBCDecoderFactory},
    {kDec, '.mp3', "MPEG Layer III Decoder", 0x10101, ACMP3DecoderFactory},
    {kDec, 'nlls', "ACNorloLosslessDecoder", 0x10101, ACNorloLosslessDecoderFactory},
    {kDec, 'samr', "ACAMRDecoder", 0x10101, ACAMRDecoderFactory},
    {kDec, 0x6D730031, "ACGSMDecoder", 0x10100, ACGSMDecoderFactory},
    {kDec, '.mp1', "MPEG Layer I Decoder", 0x10101, ACMP3DecoderFactory},
    {kDec, '.mp2', "MPEG Layer II Decoder", 0x10101, ACMP3DecoderFactory},
    {kDec, 'Qclp', "ACPureVoiceDecoder", 0x10100, ACPureVoiceDecoderFactory},
    {kDec, 'Qclq', "ACPureVoiceDecoder", 0x10100, ACPureVoiceDecoderFactory},
    {kDec, 'QDMC', "QDesign Music Decoder", 0x10101, ACQDesignDecoderFactory},
    {kDec, 'QDM2', "QDesign Music 2 Decoder", 0x10101, ACQDesignDecoderFactory},
    {kDec, 0x6D730002, "MS ADPCM Decoder", 0x10100, ACMSADPCMDecoderFactory},
    {kDec, 'dvi8', "DVI Decoder", 0x10101, ACNorloIMA4DecoderFactory},
    {kDec, 0x6D730011, "MS DVI Decoder", 0x10101, ACNorloIMA4DecoderFactory},
    {kEnc, 'aac ', "MPEG-4 AAC Encoder", 0x10701, ACMP4AACLowComplexityEncoderFactory},
    {kEnc, 'aach', "MPEG-4 HE AAC Encoder", 0x10200, ACMP4AACHighEfficiencyEncoderFactory},
    {kEnc, 'Qclp', "ACPureVoiceEncoder", 0x10100, ACPureVoiceEncoderFactory},
    {kEnc, 'ima4', "ACNorloIMA4Encoder", 0x10101, ACNorloIMA4EncoderFactory},
    {kEnc, 'ilbc', "ACILBCEncoder", 0x10101, ACILBCEncoderFactory},
    {kEnc, 'nlls', "ACNorloLosslessEncoder", 0x10101, ACNorloLosslessEncoderFactory},
    {kAcdc, 'ac-3', "ACAC3Decoder", 0x10100, ACAC3DecoderFactory},
};

// Passing null starts the search at the beginning, so this gives the first match or null. Type,
// subtype and manufacturer are all fixed, which keeps codecs registered by other makers out of the
// result.
AudioComponent FindBuiltIn(OSType type, OSType subtype)
{
    const AudioComponentDescription desc = {type, subtype, TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    return AudioComponentFindNext(nullptr, &desc);
}

// An error and a missing name both give an empty string, which matches no expected row. The copied
// name is owned here and is released after Text has taken its characters.
std::string NameOf(AudioComponent c)
{
    PlStringRef name = nullptr;
    if (AudioComponentCopyName(c, &name) != 0 || name == nullptr)
        return "";
    std::string text = Text(name);
    PlRelease(name);
    return text;
}

} // namespace

TEST(BuiltInCodecs, RegisteredInTheirOrderOnTheFirstCodecSearch)
{
    std::vector<uintptr_t> handles;
    for (const ExpectedRow& row : kExpectedRows) {
        SCOPED_TRACE(row.name);
        // Nothing in this test registers the codecs, so this search itself has to bring them in.
        // The assertion stops at the first missing row, as the lines below need a valid component.
        AudioComponent c = FindBuiltIn(row.type, row.subtype);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(NameOf(c), row.name);
        UInt32 version = 0;
        EXPECT_EQ(AudioComponentGetVersion(c, &version), 0);
        EXPECT_EQ(version, row.version);
        APComponentOrInstance* object = APComponentOrInstance::Resolve(c);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetComponent()->mFactory, row.factory);
        handles.push_back(reinterpret_cast<uintptr_t>(c));
    }
    // Components get increasing IDs: the handles follow the call order.
    for (size_t i = 1; i < handles.size(); ++i)
        EXPECT_LT(handles[i - 1], handles[i]) << "row " << i + 1;

    // AMR exists as a decoder alone: the table has a 'samr' decoder row and no encoder row.
    EXPECT_EQ(FindBuiltIn(kEnc, 'samr'), nullptr);

    // The codecs the library carries open as the variant of their subtype;
    // codecs it does not carry yet refuse to open cleanly.
    for (const ExpectedRow& row : kExpectedRows) {
        // Starts as a non-null dummy so that the check for null below proves a failed open writes
        // to it.
        AudioComponentInstance instance = reinterpret_cast<AudioComponentInstance>(1);
        const OSStatus status = AudioComponentInstanceNew(FindBuiltIn(row.type, row.subtype), &instance);
        // A build without the system codec libraries carries no AMR, GSM
        // or QDesign decoder: those rows refuse like the rows not built.
#if defined(TVX_NO_SYSTEM_CODECS)
        const bool systemCodec = row.factory == ACAMRDecoderFactory || row.factory == ACGSMDecoderFactory ||
                                 row.factory == ACQDesignDecoderFactory;
#else
        const bool systemCodec = false;
#endif
        // The factories named here cover all rows of the table, so carried is false just for the
        // system codecs in a build without them. A new factory has to be added here too, or its
        // row will be expected to refuse.
        const bool carried = !systemCodec && (row.factory == ACMP3DecoderFactory || row.factory == ACNorloIMA4DecoderFactory ||
                             row.factory == ACNorloIMA4EncoderFactory || row.factory == ACMSADPCMDecoderFactory ||
                             row.factory == ACMP4AACLowComplexityDecoderFactory ||
                             row.factory == ACMP4AACHighEfficiencyDecoderFactory ||
                             row.factory == ACMP4AACHighEfficiencyV2DecoderFactory ||
                             row.factory == ACNorloLosslessDecoderFactory ||
                             row.factory == ACNorloLosslessEncoderFactory ||
                             row.factory == ACAMRDecoderFactory || row.factory == ACGSMDecoderFactory ||
                             row.factory == ACQDesignDecoderFactory || row.factory == ACAC3DecoderFactory ||
                             row.factory == ACILBCDecoderFactory || row.factory == ACILBCEncoderFactory ||
                             row.factory == ACPureVoiceDecoderFactory || row.factory == ACPureVoiceEncoderFactory ||
                             row.factory == ACMP4AACLowComplexityEncoderFactory ||
                             row.factory == ACMP4AACHighEfficiencyEncoderFactory);
        if (!carried) {
            EXPECT_EQ(status, -4) << row.name;
            EXPECT_EQ(instance, nullptr);
            continue;
        }
        ASSERT_EQ(status, 0) << row.name;
        // Room for a single description: the list property returns the entries that fit, so this
        // reads the first one without needing the length of the list.
        AudioStreamBasicDescription first{};
        UInt32 size = sizeof(first);
        // A decoder lists its subtype first among its inputs, an encoder
        // among its outputs.
        EXPECT_EQ(AudioCodecGetProperty(instance, row.type == kEnc ? 'ofm#' : 'ifm#', &size, &first), 0);
        // Shows that a factory shared by several rows picked its variant from the component's
        // subtype, and not one fixed format.
        EXPECT_EQ(first.mFormatID, row.subtype);
        EXPECT_EQ(AudioComponentInstanceDispose(instance), 0);
    }
}

TEST(BuiltInCodecs, ARefusedRowDoesNotStopTheLaterRows)
{
    // Only rows registered by hand exist with this set, so the list can be
    // run after a duplicate of row 5 is in place.
    setenv("OvNoAudioComponentPlugIns", "1", 1);
    // This search may itself trigger the registration, so the environment variable has to be set
    // before it. The registry lasts as long as the process, and if another test has already filled
    // it, a decoy can no longer come first.
    if (FindBuiltIn(kDec, 'ima4') != nullptr)
        GTEST_SKIP() << "the built-in codecs were registered earlier in this process";
    const AudioComponentDescription row5 = {kDec, 'ilbc', TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    // Same type, subtype, manufacturer and version as the real row, but another name and factory,
    // so the lookup below shows which of the two is in the registry.
    ASSERT_NE(AudioComponentRegister(&row5, PLSTR("decoy"), 0x10101, ACAMRDecoderFactory), nullptr);
    // Called directly, since the environment variable keeps the automatic registration out of this
    // test. The decoder row for 'ilbc' meets the decoy, and the rows after it must still be added.
    RegisterBuiltInCodecs();
    size_t found = 0;
    for (const ExpectedRow& row : kExpectedRows) {
        AudioComponent c = FindBuiltIn(row.type, row.subtype);
        ASSERT_NE(c, nullptr) << row.name;
        ++found;
        // The decoy keeps its place for the decoder. The type is tested as well because the 'ilbc'
        // encoder is a separate row and must carry its own name.
        EXPECT_EQ(NameOf(c), row.subtype == 'ilbc' && row.type == kDec ? "decoy" : row.name);
    }
    EXPECT_EQ(found, 25u);
    size_t count = 0;
    // Asks the library's own table for its length, so a codec added there without a row in
    // kExpectedRows is noticed.
    BuiltInCodecRows(count);
    EXPECT_EQ(count, 25u);
}

TEST(CodecLogging, LinesAreWrittenWithoutALevelTest)
{
    // The level must be off for the test to mean anything: with it on, the line would appear even
    // if LogFormatted did check the level.
    ASSERT_FALSE(LogLevelEnabled(kLogLevelSpew, 'acss'));
    testing::internal::CaptureStdout();
    // The path has Windows separators and a directory. The check looks for the text from the file
    // name onwards, so whatever precedes it on the line is not compared.
    LogFormatted(kLogLevelSpew, 'acss', 0, "C:\\src\\Amr\\ACAMRDecoder.cpp", 412, "ProduceOutputPackets",
                 "decoding error");
    // A null function name drops that part with its colon, giving "x.cpp:9: frame 3 of ten". The
    // remaining arguments are formatted in printf style.
    LogFormatted(kLogLevelError, 0, 0, "x.cpp", 9, nullptr, "frame %d of %s", 3, "ten");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ACAMRDecoder.cpp:412: ProduceOutputPackets: decoding error\n"), std::string::npos) << out;
    EXPECT_NE(out.find("x.cpp:9: frame 3 of ten\n"), std::string::npos) << out;
}
