#include "OvServices/AudioConverter/BrevoDecoder.h"
#include "Utility/OvSaturate.h"
#include "Utility/LegacyComponentBridge.h"

#include "OvServices/AudioConverter/AudioConverterChain.h"
#include "OvServices/AudioConverter/PCMConverters.h"
#include "Utility/OvMutex.h"

#include <vantor/vantor.h>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
constexpr UInt32 Code(char a, char b, char c, char d)
{
    return TVX_FOURCC(a, b, c, d);
}
constexpr SInt32 kNotKnown = static_cast<SInt32>(TVX_FOURCC('?', 'n', 'i', 'l'));
// The legacy converter or its component cannot be had.
constexpr OSStatus kLegacyUnavailable = -223;

typedef SInt16 (*SoundInfoProc)(SInt16, UInt32, SInt16, SInt16, void*);
typedef SInt16 (*OpenConverterProc)(const void*, const void*, void**);
typedef SInt16 (*CloseConverterProc)(void*);
typedef SInt16 (*SetConverterInfoProc)(void*, UInt32, const void*);

struct Procedures {
    SoundInfoProc mGetCompressionInfo = nullptr;   // entry 0
    OpenConverterProc mOpen = nullptr;             // entry 3
    CloseConverterProc mClose = nullptr;           // entry 4
    CloseConverterProc mBegin = nullptr;           // entry 5
    SetConverterInfoProc mSetInfo = nullptr;       // entry 10
};
Procedures sProcedures;
vantor_once_t sLoadOnce = 0;
OvMutex sBRInfoLocker("sBRInfoLocker");

void LoadProcedures(void*)
{
#ifdef _WIN32
    // Only where the architecture is installed and its core already runs in
    // the process, and only from the core's own directory.
    HMODULE support = static_cast<HMODULE>(LoadLegacySupportLibrary());
    if (support == nullptr)
        return;
    typedef void (*GetTableProc)(void**);
    auto get = reinterpret_cast<GetTableProc>(GetProcAddress(support, "GetBrevoProcAddresses"));
    if (get == nullptr)
        return;
    void* table = nullptr;
    get(&table);
    if (table == nullptr)
        return;
    auto entry = [&](int i) {
        void* p;
        std::memcpy(&p, static_cast<unsigned char*>(table) + 16 * i, sizeof(p));
        return p;
    };
    sProcedures.mGetCompressionInfo = reinterpret_cast<SoundInfoProc>(entry(0));
    sProcedures.mOpen = reinterpret_cast<OpenConverterProc>(entry(3));
    sProcedures.mClose = reinterpret_cast<CloseConverterProc>(entry(4));
    sProcedures.mBegin = reinterpret_cast<CloseConverterProc>(entry(5));
    sProcedures.mSetInfo = reinterpret_cast<SetConverterInfoProc>(entry(10));
#endif
    // Elsewhere the older architecture does not exist: nothing is loaded.
}

const Procedures& GetProcedures()
{
    vantor_once_f(&sLoadOnce, nullptr, LoadProcedures);
    return sProcedures;
}

void FillRecord(unsigned char* record, UInt32 size, UInt32 flags, UInt32 format, const AudioStreamBasicDescription& d,
                UInt16 bits)
{
    std::memset(record, 0, size);
    const UInt16 channels = static_cast<UInt16>(d.mChannelsPerFrame);
    const UInt32 rate = SaturatingCast<UInt32>(d.mSampleRate * 65536.0);
    std::memcpy(record + 0, &flags, 4);
    std::memcpy(record + 4, &format, 4);
    std::memcpy(record + 8, &channels, 2);
    std::memcpy(record + 10, &bits, 2);
    std::memcpy(record + 12, &rate, 4);
}
} // namespace

bool BrevoFactoryMayServe(UInt32 formatID)
{
    static const UInt32 kNever[] = {Code('m', 'p', '4', 'a'), Code('s', 'o', 'w', 't'), Code('t', 'w', 'o', 's'),
                                    Code('u', 'l', 'a', 'w'), Code('a', 'l', 'a', 'w'), Code('i', 'n', '2', '4'),
                                    Code('i', 'n', '3', '2'), Code('2', '3', 'n', 'i'), Code('f', 'l', '3', '2'),
                                    Code('f', 'l', '6', '4')};
    for (UInt32 f : kNever)
        if (f == formatID)
            return false;
    return true;
}

bool BrevoAcceptsProperty(BufferedAudioConverter* stage, UInt32 id)
{
    BrevoConverter* brevo = stage != nullptr ? stage->AsBrevoConverter() : nullptr;
    return brevo != nullptr && brevo->ConverterHandle() != nullptr && id == Code('d', 'c', 'f', 'g');
}

bool BrevoProceduresAvailable()
{
    return GetProcedures().mOpen != nullptr;
}

// ---- Factories ------------------------------------------------------------------------

BrevoConverterFactory::BrevoConverterFactory(AudioComponent component, const AudioComponentDescription& description,
                                             PlStringRef name)
    : ConverterFactory(description.componentSubType, kOvFormatLinearPCM,
                       AudioClassDescription{description.componentType, description.componentSubType,
                                             description.componentManufacturer}),
      mComponentDescription(description), mComponent(component), mName(name), mCachedVariable(kNotKnown)
{
}

BrevoConverterFactory::~BrevoConverterFactory()
{
    if (mName != nullptr)
        PlRelease(mName);
}

OSStatus BrevoDecoderFactory::HasVariablePacketSizes(bool& variable)
{
    OvMutexLocker locker(sBRInfoLocker);
    OSStatus status = 0;
    if (mCachedVariable == kNotKnown) {
        unsigned char info[20] = {};
        const Procedures& p = GetProcedures();
        if (p.mGetCompressionInfo != nullptr)
            status = p.mGetCompressionInfo(-2, mComponentDescription.componentSubType, 1, 16, info);
        SInt16 compression;
        std::memcpy(&compression, info + 8, 2);
        mCachedVariable = compression == -2 ? 1 : 0;
    }
    variable = mCachedVariable == 1;
    return status;
}

OSStatus BrevoDecoderFactory::CreateConverter(const AudioStreamBasicDescription& input,
                                              const AudioStreamBasicDescription& output, ConverterSettings& settings,
                                              AudioConverterChain& chain, PCMConverterFactory& pcmFactory)
{
    if (input.mSampleRate == 0 && output.mSampleRate == 0)
        return kConverterFormatErr;
    if (input.mSampleRate > 65535 || input.mChannelsPerFrame >= 3)
        return kConverterFormatErr;
    AudioStreamBasicDescription coded = input;
    if (coded.mSampleRate == 0)
        coded.mSampleRate = output.mSampleRate;
    AudioStreamBasicDescription pcm{};
    pcm.mFormatID = kOvFormatLinearPCM;
    pcm.mFormatFlags = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    pcm.mBitsPerChannel = 16;
    pcm.mFramesPerPacket = 1;
    pcm.mChannelsPerFrame = coded.mChannelsPerFrame;
    pcm.mBytesPerFrame = pcm.mBytesPerPacket = 2 * pcm.mChannelsPerFrame;
    pcm.mSampleRate = coded.mSampleRate;

    auto* stage = new BrevoDecoder(coded, pcm);
    const OSStatus status = stage->Setup();
    if (status != 0) {
        delete stage;
        return status;
    }
    chain.AddCodecStage(stage);
    return pcmFactory.CreateConverter(pcm, output, settings, chain, pcmFactory);
}

// ---- Stages ---------------------------------------------------------------------------

BrevoConverter::~BrevoConverter()
{
    const Procedures& p = GetProcedures();
    if (mConverter != nullptr && p.mClose != nullptr)
        p.mClose(mConverter);
}

OSStatus BrevoConverter::SetProperty(UInt32 id, UInt32 size, const void* value)
{
    return BufferedAudioConverter::SetProperty(id, size, value);
}

BrevoDecoder::BrevoDecoder(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output)
    : BrevoConverter(input, output)
{
}

OSStatus BrevoDecoder::Setup()
{
    const Procedures& p = GetProcedures();
    // Without the open procedure there is no converter to drive: refuse now,
    // so that no later call divides by unknown packet sizes or repeats a
    // fill that cannot run.
    if (p.mOpen == nullptr)
        return kLegacyUnavailable;
    unsigned char source[80];
    unsigned char destination[32];
    const UInt16 bits = static_cast<UInt16>(mInputFormat.mBitsPerChannel != 0 ? mInputFormat.mBitsPerChannel : 16);
    FillRecord(source, sizeof(source), 0x4000, mInputFormat.mFormatID, mInputFormat, bits);
    const UInt32 recordSize = 80, extended = 2;
    std::memcpy(source + 32, &recordSize, 4);
    std::memcpy(source + 36, &extended, 4);
    FillRecord(destination, sizeof(destination), 0, Code('t', 'w', 'o', 's'), mInputFormat, 16);
    if (mConverter != nullptr && p.mClose != nullptr)
        p.mClose(mConverter);
    mConverter = nullptr;
    OSStatus status = p.mOpen(source, destination, &mConverter);
    if (status != 0 || mConverter == nullptr)
        return status != 0 ? status : kLegacyUnavailable;
    if (p.mSetInfo != nullptr) {
        const UInt32 channels = mOutputFormat.mChannelsPerFrame;
        p.mSetInfo(mConverter, Code('c', 'p', 'c', 't'), &channels);
        if (!mCookie.empty())
            status = p.mSetInfo(mConverter, Code('w', 'a', 'v', 'e'), mCookie.data());
    }
    mNeedsBegin = true;
    mEndOfStream = false;
    return status;
}

OSStatus BrevoDecoder::Reset()
{
    const OSStatus status = BufferedAudioConverter::Reset();
    if (status != 0)
        return status;
    if (mConverter != nullptr) {
        mNeedsBegin = true;
        mEndOfStream = false;
        return 0;
    }
    return Setup();
}

OSStatus BrevoDecoder::RenderOutput(AudioBufferList& output, UInt32, UInt32& packetsProduced,
                                    AudioStreamPacketDescription*)
{
    packetsProduced = 0;
    if (mEndOfStream) {
        output.mBuffers[0].mDataByteSize = 0;
        return 0;
    }
    // The fill procedure is driven only where the support library exists;
    // without a converter nothing can be produced.
    if (mConverter == nullptr || mInputFormat.mFramesPerPacket == 0)
        return kLegacyUnavailable;
    return kLegacyUnavailable;
}

OSStatus BrevoDecoder::GetPropertyInfo(UInt32 id, UInt32* size, bool* writable)
{
    UInt32 s;
    switch (id) {
    case Code('a', 'c', 'i', 'd'):
    case Code('a', 'c', 'o', 'd'): s = 40; break;
    case Code('g', 'd', 's', 'c'): s = 8; break;
    case Code('x', 'i', 'p', 's'):
    case Code('x', 'o', 'p', 's'): s = 4; break;
    default: return kConverterPropertyErr;
    }
    if (size)
        *size = s;
    if (writable)
        *writable = false;
    return 0;
}

OSStatus BrevoDecoder::GetProperty(UInt32 id, UInt32& size, void* value)
{
    switch (id) {
    case Code('a', 'c', 'i', 'd'):
    case Code('a', 'c', 'o', 'd'): {
        if (size != 40)
            return kConverterPropertySizeErr;
        const AudioStreamBasicDescription& d =
            id == Code('a', 'c', 'i', 'd') ? mOwner->InputFormat() : mOwner->OutputFormat();
        std::memcpy(value, &d, 40);
        return 0;
    }
    case Code('g', 'd', 's', 'c'):
        if (size < 8)
            return kConverterPropertySizeErr;
        std::memcpy(value, &mConverter, 8);
        size = 8;
        return 0;
    case Code('x', 'o', 'p', 's'):
        if (mOutputFormat.mBytesPerPacket == 0)
            return kConverterUnspecifiedErr;
        std::memcpy(value, &mOutputFormat.mBytesPerPacket, 4);
        size = 4;
        return 0;
    default:
        return kConverterPropertyErr;
    }
}

OSStatus BrevoDecoder::SetProperty(UInt32 id, UInt32 size, const void* value)
{
    if (id == Code('d', 'm', 'g', 'c')) {
        SetCookie(value, size);
        return ApplyCookie();
    }
    if (mConverter == nullptr)
        return kConverterPropertyErr;
    if (id == Code('d', 'c', 'f', 'g')) {
        const Procedures& p = GetProcedures();
        return p.mSetInfo != nullptr ? p.mSetInfo(mConverter, id, value) : kLegacyUnavailable;
    }
    return kConverterPropertyErr;
}

PlStringRef BrevoDecoder::GetName() const
{
    return PLSTR("BrevoDecoder");
}

void BrevoDecoder::SetCookie(const void* data, UInt32 size)
{
    if (data == nullptr)
        size = 0;
    mCookie.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
}

OSStatus BrevoDecoder::ApplyCookie()
{
    if (mCookie.empty())
        return 0;
    const Procedures& p = GetProcedures();
    if (mConverter == nullptr || p.mSetInfo == nullptr)
        return kLegacyUnavailable;
    return p.mSetInfo(mConverter, Code('w', 'a', 'v', 'e'), mCookie.data());
}
