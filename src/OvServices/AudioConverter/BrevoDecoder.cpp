/*
 * Decodes legacy compressed audio to 16-bit big-endian PCM by driving an external converter
 * through procedures looked up once per process. The factory builds a decoder stage, hands it to
 * the chain and lets the PCM factory add the stages from that PCM to the requested output. The
 * stage opens its converter in Setup and begins it at the first render after a Setup or Reset.
 * Each render then calls the fill procedure, which calls back for input, and the callback points a
 * shared source record at packets pulled from upstream. Callback and render talk only through
 * members: packets still wanted, the input status, filler and leftover packets.
 */
#include "OvServices/AudioConverter/BrevoDecoder.h"
#include "Utility/OvSaturate.h"
#include "Utility/LegacyComponentBridge.h"

#include "OvServices/AudioConverter/AudioConverterChain.h"
#include "OvServices/AudioConverter/PCMConverters.h"
#include "Utility/OvMutex.h"

#include <vantor/vantor.h>

#include <cstring>

#include <windows.h>

#include <algorithm>

namespace {
constexpr UInt32 Code(char a, char b, char c, char d)
{
    return TVX_FOURCC(a, b, c, d);
}
// Marks a factory's cached answer as not yet asked for; it differs from the 0 and 1 the cache
// holds afterwards.
constexpr SInt32 kNotKnown = static_cast<SInt32>(TVX_FOURCC('?', 'n', 'i', 'l'));
// The legacy converter or its component cannot be had.
constexpr OSStatus kLegacyUnavailable = -223;
// The input callback's note that the caller's input has ended; never
// returned.
constexpr OSStatus kInputEnded = -9999;
// A variable-size read whose packets came without descriptions.
constexpr OSStatus kNeedsPacketDescriptions = static_cast<OSStatus>(TVX_FOURCC('!', 'p', 'k', 'd'));
constexpr UInt32 kSourceFlags = 0x4000;
// Besides sizing the buffer, this value is written into the record itself at offset 32.
constexpr UInt32 kSourceRecordSize = 80;
constexpr UInt32 kSourceExtendedFlags = 2;
constexpr SInt16 kVariableCompression = -2;

// Puts the address of a source record in record and returns 1 or 0; InputCallback is the
// implementation passed to the fill procedure.
typedef UInt8 (*InputCallbackProc)(void* context, void** record);
typedef SInt16 (*CompressionInfoProc)(SInt16, UInt32, SInt16, SInt16, void*);
typedef SInt16 (*ComponentInfoProc)(void*, SInt16, UInt32, void*);
typedef SInt16 (*OpenConverterProc)(const void*, const void*, void**);
typedef SInt16 (*ConverterProc)(void*);
// In order: converter, input callback, callback context, output memory, its size in bytes, then
// the bytes, frames and flags that come back.
typedef SInt16 (*FillBufferProc)(void*, InputCallbackProc, void*, void*, UInt32, UInt32*, UInt32*, UInt32*);
typedef SInt16 (*SetConverterInfoProc)(void*, UInt32, const void*);
typedef void (*GetTableProc)(void**);

// The highest entry used is 10, so eleven entries are copied out of the table.
enum { kProcedureCount = 11 };

// A pointer stays null when the library or its table could not be had, so users test the one they
// need before calling it.
struct Procedures {
    CompressionInfoProc mGetCompressionInfo = nullptr; // entry 0
    ComponentInfoProc mGetComponentInfo = nullptr;     // entry 1
    ComponentInfoProc mSetComponentInfo = nullptr;     // entry 2
    OpenConverterProc mOpen = nullptr;                 // entry 3
    ConverterProc mClose = nullptr;                    // entry 4
    ConverterProc mBegin = nullptr;                    // entry 5
    FillBufferProc mFill = nullptr;                    // entry 8
    SetConverterInfoProc mSetInfo = nullptr;           // entry 10
};
// Written only by LoadProcedures under the once token and read without a lock afterwards, so
// nothing else may modify it.
Procedures sProcedures;
vantor_once_t sLoadOnce = 0;
// Guards the mCachedVariable of every decoder factory, not just one.
OvMutex sBRInfoLocker("sBRInfoLocker");

// Procedure addresses come untyped; each is called with its own type.
template <typename T>
T FunctionCast(void* proc)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(proc));
}

// Each early return leaves all procedures null, which the rest of the code treats as the legacy
// converter being absent.
void LoadProcedures(void*)
{
    // Only where the architecture is installed and its core already runs in
    // the process, and only from the core's own directory.
    HMODULE support = static_cast<HMODULE>(LoadLegacySupportLibrary());
    if (support == nullptr)
        return;
    auto get = reinterpret_cast<GetTableProc>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(support, "GetBrevoProcAddresses")));
    if (get == nullptr)
        return;
    void* table = nullptr;
    get(&table);
    if (table == nullptr)
        return;
    // Entries are 16 bytes apart; the first pointer of each is the
    // procedure.
    void* entries[kProcedureCount];
    // Entry 8, for example, is read from byte 128 of the table. memcpy reads the pointers without
    // assuming anything about the table's type or alignment.
    for (int i = 0; i < kProcedureCount; ++i)
        std::memcpy(&entries[i], static_cast<unsigned char*>(table) + 16 * i, sizeof(void*));
    sProcedures.mGetCompressionInfo = FunctionCast<CompressionInfoProc>(entries[0]);
    sProcedures.mGetComponentInfo = FunctionCast<ComponentInfoProc>(entries[1]);
    sProcedures.mSetComponentInfo = FunctionCast<ComponentInfoProc>(entries[2]);
    sProcedures.mOpen = FunctionCast<OpenConverterProc>(entries[3]);
    sProcedures.mClose = FunctionCast<ConverterProc>(entries[4]);
    sProcedures.mBegin = FunctionCast<ConverterProc>(entries[5]);
    sProcedures.mFill = FunctionCast<FillBufferProc>(entries[8]);
    sProcedures.mSetInfo = FunctionCast<SetConverterInfoProc>(entries[10]);
}

const Procedures& GetProcedures()
{
    vantor_once_f(&sLoadOnce, nullptr, LoadProcedures);
    return sProcedures;
}

// Turns a rate into 16.16 fixed point: 44100 becomes 44100 * 65536 = 2890137600. A result too
// large for 32 bits is held at the maximum instead of wrapping.
UInt32 FixedRate(Float64 rate)
{
    return SaturatingCast<UInt32>(rate * 65536.0);
}

// Writes the 16 leading bytes that source and destination records share: flags at 0, format at 4,
// channels at 8, bits at 10, fixed-point rate at 12. The rest is zeroed, so size must be at least
// 16.
void FillRecord(unsigned char* record, UInt32 size, UInt32 flags, UInt32 format, const AudioStreamBasicDescription& d,
                UInt16 bits)
{
    std::memset(record, 0, size);
    const UInt16 channels = static_cast<UInt16>(d.mChannelsPerFrame);
    const UInt32 rate = FixedRate(d.mSampleRate);
    std::memcpy(record + 0, &flags, 4);
    std::memcpy(record + 4, &format, 4);
    std::memcpy(record + 8, &channels, 2);
    std::memcpy(record + 10, &bits, 2);
    std::memcpy(record + 12, &rate, 4);
}

// Adds the extended part that only a source record has. Offsets 16, 20 and 40 stay zero here and
// are filled for each delivery by SetSourceData.
void FillSourceRecord(unsigned char* record, const AudioStreamBasicDescription& d)
{
    // Compressed formats commonly give no bit depth, so 0 is recorded as 16.
    const UInt16 bits = static_cast<UInt16>(d.mBitsPerChannel != 0 ? d.mBitsPerChannel : 16);
    FillRecord(record, kSourceRecordSize, kSourceFlags, d.mFormatID, d, bits);
    std::memcpy(record + 32, &kSourceRecordSize, 4);
    std::memcpy(record + 36, &kSourceExtendedFlags, 4);
}
} // namespace

// Says only whether the format is outside a fixed list of refused codes; it does not look at
// whether the procedures were loaded or a component exists.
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

// True just for 'dcfg' on a Brevo stage whose converter is open, the same condition under which
// BrevoDecoder::SetProperty passes that property on. A null stage gives false.
bool BrevoAcceptsProperty(BufferedAudioConverter* stage, UInt32 id)
{
    BrevoConverter* brevo = stage != nullptr ? stage->AsBrevoConverter() : nullptr;
    return brevo != nullptr && brevo->ConverterHandle() != nullptr && id == Code('d', 'c', 'f', 'g');
}

// The open procedure stands for the whole set here; Setup additionally insists on the fill
// procedure.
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

// The constructor stores the name without retaining it, so the factory takes over one reference
// and gives it up here.
BrevoConverterFactory::~BrevoConverterFactory()
{
    if (mName != nullptr)
        PlRelease(mName);
}

// Asks the legacy library once and then answers from mCachedVariable. The lock is held across the
// query, so two threads cannot both find the cache empty and write it.
OSStatus BrevoDecoderFactory::HasVariablePacketSizes(bool& variable)
{
    OvMutexLocker locker(sBRInfoLocker);
    OSStatus status = 0;
    if (mCachedVariable == kNotKnown) {
        unsigned char info[20] = {};
        const Procedures& p = GetProcedures();
        if (p.mGetCompressionInfo != nullptr)
            status = p.mGetCompressionInfo(-2, mComponentDescription.componentSubType, 1, 16, info);
        // The compression value sits at bytes 8 and 9 of the info record, and -2 there means
        // packets of varying size. The record starts zeroed, so without the procedure the value
        // reads 0 and the answer is constant size.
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
    // One of the two rates is enough, since a missing input rate is taken from the output below;
    // with neither there is nothing to tell the converter.
    if (input.mSampleRate == 0 && output.mSampleRate == 0)
        return kConverterFormatErr;
    // The record holds the rate as 16.16 fixed point, whose whole part ends at 65535. More than
    // two channels are refused as well.
    if (input.mSampleRate > 65535 || input.mChannelsPerFrame >= 3)
        return kConverterFormatErr;
    AudioStreamBasicDescription coded = input;
    if (coded.mSampleRate == 0)
        coded.mSampleRate = output.mSampleRate;
    // The decoder always delivers this one PCM layout, at the coded rate and channel count, so
    // stereo has 4 bytes per frame. It must agree with the 'twos' destination that Setup opens the
    // converter with; any other rate, depth or byte order is left to the stages added after it.
    AudioStreamBasicDescription pcm{};
    pcm.mFormatID = kOvFormatLinearPCM;
    pcm.mFormatFlags = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    pcm.mBitsPerChannel = 16;
    pcm.mFramesPerPacket = 1;
    pcm.mChannelsPerFrame = coded.mChannelsPerFrame;
    pcm.mBytesPerFrame = pcm.mBytesPerPacket = 2 * pcm.mChannelsPerFrame;
    pcm.mSampleRate = coded.mSampleRate;

    // Until AddCodecStage takes the stage it belongs to this method, which is why a failed Setup
    // deletes it. After that it must not be deleted here, even if the PCM factory fails.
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

// Opens a converter for the current input format and puts the stage in its starting state. It may
// run again on a stage that already has a converter, as the old one is closed first.
OSStatus BrevoDecoder::Setup()
{
    const Procedures& p = GetProcedures();
    // Without the open procedure there is no converter to drive: refuse now,
    // so that no later call divides by unknown packet sizes or repeats a
    // fill that cannot run.
    if (p.mOpen == nullptr || p.mFill == nullptr)
        return kLegacyUnavailable;
    unsigned char source[kSourceRecordSize];
    unsigned char destination[32];
    FillSourceRecord(source, mInputFormat);
    // The destination takes the input's rate and channels, so the converter only decodes and never
    // resamples or mixes.
    FillRecord(destination, sizeof(destination), 0, Code('t', 'w', 'o', 's'), mInputFormat, 16);
    if (mConverter != nullptr && p.mClose != nullptr)
        p.mClose(mConverter);
    // Cleared before opening, so that a failed open leaves no closed handle for the destructor to
    // close a second time.
    mConverter = nullptr;
    OSStatus status = p.mOpen(source, destination, &mConverter);
    if (status != 0 || mConverter == nullptr)
        return status != 0 ? status : kLegacyUnavailable;
    if (p.mSetInfo != nullptr) {
        const UInt32 channels = mOutputFormat.mChannelsPerFrame;
        p.mSetInfo(mConverter, Code('c', 'p', 'c', 't'), &channels);
    }
    // The begin procedure is not called here but by the next RenderOutput, which also reads the
    // packet sizes at that point.
    mNeedsBegin = true;
    if (!mCookie.empty() && p.mSetInfo != nullptr)
        status = p.mSetInfo(mConverter, Code('w', 'a', 'v', 'e'), mCookie.data());
    // The member copy is what InputCallback hands to the converter; its data fields are rewritten
    // for every delivery while the format fields stay as set here.
    std::memcpy(mSourceRecord, source, sizeof(mSourceRecord));
    DropPendingInput();
    mStreamEnded = false;
    return status;
}

// Forgets filler and leftover packets together with their counts. A count left behind would make
// the next render drop good frames or hand out packets from before the reset.
void BrevoDecoder::DropPendingInput()
{
    mFillerBuffer.clear();
    mFillerBuffer.shrink_to_fit();
    mFillerCount = 0;
    mPendingCount = 0;
    mPendingNext = 0;
    mPendingDescriptions.clear();
    mPendingData.clear();
}

// An open converter is kept and merely begun again at the next render, which also keeps the cookie
// it was given. Without one, Setup is tried afresh.
OSStatus BrevoDecoder::Reset()
{
    const OSStatus status = BufferedAudioConverter::Reset();
    if (status != 0)
        return status;
    if (mConverter != nullptr) {
        DropPendingInput();
        mStreamEnded = false;
        mNeedsBegin = true;
        return 0;
    }
    return Setup();
}

// Learns the packet sizes from a decoder component opened just for this question, after giving it
// the rate, channels and cookie they may depend on. The result also picks the input path: a
// bytes-per-packet of 0 makes SupplyInput read packets by their descriptions.
OSStatus BrevoDecoder::RefreshInputDescription()
{
    const Procedures& p = GetProcedures();
    void* component = LegacyOpenDefaultComponent(Code('s', 'd', 'e', 'c'), mInputFormat.mFormatID);
    if (component == nullptr)
        return kLegacyUnavailable;
    const UInt32 rate = FixedRate(mInputFormat.mSampleRate);
    const UInt32 channels = mInputFormat.mChannelsPerFrame;
    if (p.mSetComponentInfo != nullptr) {
        p.mSetComponentInfo(component, 0, Code('c', 'p', 'r', 't'), const_cast<UInt32*>(&rate));
        p.mSetComponentInfo(component, 0, Code('c', 'p', 'c', 't'), const_cast<UInt32*>(&channels));
        if (!mCookie.empty())
            p.mSetComponentInfo(component, 0, Code('w', 'a', 'v', 'e'), mCookie.data());
    }
    // Zeroed so that, without the info procedure, both sizes read as 0; RenderOutput then stops at
    // its check for zero frames per packet.
    unsigned char info[20] = {};
    const SInt16 status =
        p.mGetComponentInfo != nullptr ? p.mGetComponentInfo(component, 0, Code('c', 'm', 'f', 'a'), info) : 0;
    // Closed before the status is looked at, so the failure path does not leak the instance.
    LegacyCloseComponentInstance(component);
    if (status != 0)
        return kLegacyUnavailable;
    // Frames per packet are at offset 10 and bytes per packet for one channel at offset 12. With
    // 34 bytes per channel, a stereo packet is 68 bytes.
    UInt16 framesPerPacket, bytesPerPacketPerChannel;
    std::memcpy(&framesPerPacket, info + 10, 2);
    std::memcpy(&bytesPerPacketPerChannel, info + 12, 2);
    mInputFormat.mBytesPerPacket = static_cast<UInt32>(bytesPerPacketPerChannel) * channels;
    mInputFormat.mFramesPerPacket = framesPerPacket;
    mInputFormat.mBytesPerFrame = 0;
    return 0;
}

// Keeps the chain's input format equal to the refreshed one, since GetProperty reports the chain's
// format when the stage has an owner.
void BrevoDecoder::CopyInputDescriptionToChain()
{
    if (mOwner != nullptr)
        mOwner->SetInputFormat(mInputFormat);
}

// Points the source record at one delivery: frame count at 16, data address at 20, byte count at
// 40. The data is not copied, so it has to stay in place while the converter reads it; that is why
// deliveries assembled here live in members. Offset 20 is not 8-byte aligned, hence memcpy.
void BrevoDecoder::SetSourceData(UInt32 frames, const void* data, UInt32 bytes)
{
    std::memcpy(mSourceRecord + 16, &frames, 4);
    const UInt64 pointer = reinterpret_cast<uintptr_t>(data);
    std::memcpy(mSourceRecord + 20, &pointer, 8);
    std::memcpy(mSourceRecord + 40, &bytes, 4);
}

// Returns 1 when the whole request has now been met and 0 otherwise; a partial delivery is still
// described in the record when 0 is returned.
UInt8 BrevoDecoder::InputCallback(void* context, void** record)
{
    auto* self = static_cast<BrevoDecoder*>(context);
    *record = self->mSourceRecord;
    // Nothing may unwind through the legacy converter.
    try {
        return self->SupplyInput() ? 1 : 0;
    } catch (const OSStatus& status) {
        // An error cannot pass through the fill procedure, so it is parked here and RenderOutput
        // picks it up once the fill returns.
        self->mInputStatus = status;
    } catch (...) {
        self->mInputStatus = kTvxMemFullErr;
    }
    // The failure may have come after part of the work, so the record is emptied to keep the
    // converter from reading stale data.
    self->SetSourceData(0, nullptr, 0);
    return 0;
}

// Empties the record first, so each path that returns without data leaves zero frames and a null
// pointer. Once the request is met, further callbacks in the same fill get nothing.
bool BrevoDecoder::SupplyInput()
{
    SetSourceData(0, nullptr, 0);
    if (mPacketsWanted == 0)
        return false;
    return mInputFormat.mBytesPerPacket != 0 ? SupplyConstantSizeInput() : SupplyVariableSizeInput();
}

// Takes packets of one fixed size from upstream. The three outcomes are a full or failed read, an
// input that ends partway, and an input with nothing left.
bool BrevoDecoder::SupplyConstantSizeInput()
{
    const UInt32 bytesPerPacket = mInputFormat.mBytesPerPacket;
    const UInt32 framesPerPacket = mInputFormat.mFramesPerPacket;
    const UInt32 wanted = mPacketsWanted * bytesPerPacket; // bounded when the request is set
    UInt32 delivered = 0;
    AudioBufferList* input = nullptr;
    const OSStatus status = GetInputBytes(wanted, delivered, input);
    mInputStatus = status;
    const void* data = input != nullptr && input->mNumberBuffers > 0 ? input->mBuffers[0].mData : nullptr;
    if (data == nullptr)
        delivered = 0;
    // The count is held to the request and to the first buffer's own size, so the copy below
    // cannot read beyond either.
    delivered = std::min({delivered, wanted, input != nullptr ? input->mBuffers[0].mDataByteSize : 0u});
    // With an error, the whole packets that did arrive are still passed on, while mInputStatus
    // carries the error to RenderOutput.
    if (delivered == wanted || status != 0) {
        const UInt32 packets = delivered / bytesPerPacket;
        SetSourceData(packets * framesPerPacket, data, delivered);
        mPacketsWanted -= packets;
        return mPacketsWanted == 0;
    }
    if (delivered != 0) {
        // The input ended inside the request: complete it with copies of
        // the first packet, whose frames are taken back after the fill. The
        // copies are made from the completed buffer, so a delivery shorter
        // than one packet is never read past its end.
        mFillerBuffer.assign(wanted, 0);
        std::memcpy(mFillerBuffer.data(), data, delivered);
        const UInt32 whole = delivered / bytesPerPacket;
        // Starts at packet 1 at the earliest, because packet 0 is the source of the copies. If
        // less than one packet arrived, packet 0 is that fragment padded with zeros.
        for (UInt32 i = std::max<UInt32>(whole, 1); i < mPacketsWanted; ++i)
            std::memcpy(mFillerBuffer.data() + static_cast<size_t>(i) * bytesPerPacket, mFillerBuffer.data(),
                        bytesPerPacket);
        // Everything beyond the whole packets counts as filler, including a padded fragment. With
        // 15 packets wanted at 34 bytes and 340 bytes delivered, whole is 10 and the filler count
        // is 5.
        mFillerCount = mPacketsWanted - whole;
        SetSourceData(mPacketsWanted * framesPerPacket, mFillerBuffer.data(), wanted);
        mPacketsWanted = 0;
        return true;
    }
    // Running dry is noted separately from a failure: it ends the fill loop in RenderOutput but is
    // not returned as an error.
    mInputStatus = kInputEnded;
    return false;
}

// Hands over packets of varying size, first those left from an earlier pull and only then new
// ones, which keeps the stream in order.
bool BrevoDecoder::SupplyVariableSizeInput()
{
    const UInt32 framesPerPacket = mInputFormat.mFramesPerPacket;
    if (mPendingNext < mPendingCount) {
        // With 5 packets kept and 3 wanted, this call gives 3 and the next one the other 2. The
        // kept packets lie back to back in mPendingData, so one start address and a summed size
        // describe the run.
        const UInt32 n = std::min(mPendingCount - mPendingNext, mPacketsWanted);
        const AudioStreamPacketDescription& first = mPendingDescriptions[mPendingNext];
        UInt32 bytes = 0;
        for (UInt32 i = 0; i < n; ++i)
            bytes += mPendingDescriptions[mPendingNext + i].mDataByteSize;
        SetSourceData(n * framesPerPacket, mPendingData.data() + first.mStartOffset, bytes);
        mPendingNext += n;
        if (mPendingNext == mPendingCount) {
            mPendingCount = mPendingNext = 0;
            // The kept data stays allocated for the next read's leftovers.
        }
        mPacketsWanted -= n;
        return mPacketsWanted == 0;
    }

    AudioBufferList& view = mInputView->List();
    UInt32 bytes = 0;
    // Goes in as the number wanted and comes back as the number delivered, which may be larger;
    // the surplus is kept below.
    UInt32 packets = mPacketsWanted;
    AudioStreamPacketDescription* descriptions = nullptr;
    // InputCallback catches this and turns it into mInputStatus.
    if (mOwner == nullptr)
        throw static_cast<OSStatus>(kConverterOperationErr);
    const OSStatus status = mOwner->PullInputPackets(bytes, packets, view, &descriptions);
    mInputStatus = status;
    if (status != 0 || packets == 0) {
        if (status == 0)
            mInputStatus = kInputEnded;
        return false;
    }
    if (descriptions == nullptr) {
        mInputStatus = kNeedsPacketDescriptions;
        return false;
    }
    // Each packet is copied by its own description (the chain has checked
    // that every one lies inside the delivered bytes), so packets that are
    // not stored one after another still reach the converter whole.
    const auto* data = static_cast<const unsigned char*>(view.mBuffers[0].mData);
    const UInt32 supplied = std::min(packets, mPacketsWanted);
    // A member rather than a local, because the source record points into it after this method
    // returns.
    mSuppliedData.clear();
    for (UInt32 i = 0; i < supplied; ++i) {
        const unsigned char* from = data + descriptions[i].mStartOffset;
        mSuppliedData.insert(mSuppliedData.end(), from, from + descriptions[i].mDataByteSize);
    }
    // Reached only when no kept packets remain, so replacing the old descriptions and data loses
    // nothing.
    if (packets > supplied) {
        mPendingDescriptions.resize(packets - supplied);
        mPendingData.clear();
        for (UInt32 i = supplied; i < packets; ++i) {
            AudioStreamPacketDescription& kept = mPendingDescriptions[i - supplied];
            kept = descriptions[i];
            // Offsets are rewritten to count from the start of mPendingData: surplus packets of
            // 100 and 120 bytes get offsets 0 and 100, wherever they lay in the caller's buffer.
            kept.mStartOffset = static_cast<SInt64>(mPendingData.size());
            const unsigned char* from = data + descriptions[i].mStartOffset;
            mPendingData.insert(mPendingData.end(), from, from + descriptions[i].mDataByteSize);
        }
        mPendingCount = packets - supplied;
        mPendingNext = 0;
    }
    SetSourceData(supplied * framesPerPacket, mSuppliedData.data(), static_cast<UInt32>(mSuppliedData.size()));
    mPacketsWanted -= supplied;
    return mPacketsWanted == 0;
}

// Runs one successful fill into the first output buffer, then trims the result and advances the
// buffers. The converter must have been opened by Setup.
OSStatus BrevoDecoder::RenderOutput(AudioBufferList& output, UInt32 packetsWanted, UInt32& packetsProduced,
                                    AudioStreamPacketDescription* descriptions)
{
    packetsProduced = 0;
    // Set once filler has been used; from then on each render yields nothing until Reset or Setup
    // clears it, so the converter is not fed again past the end.
    if (mStreamEnded) {
        output.mBuffers[0].mDataByteSize = 0;
        return 0;
    }
    const Procedures& p = GetProcedures();
    if (mConverter == nullptr || p.mFill == nullptr)
        return kLegacyUnavailable;
    OSStatus status = 0;
    if (mNeedsBegin) {
        if (p.mBegin != nullptr) {
            const OSStatus begun = p.mBegin(mConverter);
            if (begun != 0)
                return begun;
        }
        mNeedsBegin = false;
        // Must precede the packet arithmetic below, which divides by the frames per packet found
        // here. A failure is held in status and is cleared if the fill still yields frames.
        status = RefreshInputDescription();
        if (status == 0)
            CopyInputDescriptionToChain();
    }

    const UInt32 outputBytesPerPacket = mOutputFormat.mBytesPerPacket;
    // Multiplied in 64 bits so that a large request cannot wrap and slip past the size check.
    const UInt64 bytesWanted = static_cast<UInt64>(packetsWanted) * outputBytesPerPacket;
    if (bytesWanted > output.mBuffers[0].mDataByteSize)
        return kConverterOutputSizeErr;
    const UInt32 inputFramesPerPacket = mInputFormat.mFramesPerPacket;
    const UInt32 inputBytesPerPacket = mInputFormat.mBytesPerPacket;
    // Packet sizes the component did not give leave nothing to ask for.
    if (inputFramesPerPacket == 0 || outputBytesPerPacket == 0)
        return status != 0 ? status : kLegacyUnavailable;
    // Converts output packets to input packets, rounding down: 1000 one-frame packets at 64 frames
    // per input packet ask for 15.
    UInt64 ask = static_cast<UInt64>(mOutputFormat.mFramesPerPacket) * packetsWanted / inputFramesPerPacket;
    // One read's bytes and frames must stay countable in 32 bits.
    ask = std::min<UInt64>(ask, 0xFFFFFFFFu / inputFramesPerPacket);
    if (inputBytesPerPacket != 0)
        ask = std::min<UInt64>(ask, 0x7FFFFFF0u / inputBytesPerPacket);
    // A request smaller than one input packet, such as 50 frames out of 64, rounds to 0 and would
    // never read any input, so at least one packet is asked for.
    ask = std::max<UInt64>(ask, 1);

    UInt32 bytes = 0, frames = 0, flags = 0;
    mInputStatus = 0;
    // Fills again, with the request renewed, while the converter gives no bytes, sets its flag to
    // 1 and the input has reported neither an error nor its end. Without the input status test, an
    // exhausted input could keep this looping.
    do {
        mPacketsWanted = mPacketsAsked = static_cast<UInt32>(ask);
        bytes = frames = flags = 0;
        const OSStatus filled = p.mFill(mConverter, InputCallback, this, output.mBuffers[0].mData,
                                        static_cast<UInt32>(bytesWanted), &bytes, &frames, &flags);
        if (filled != 0)
            return filled;
    } while (bytes == 0 && flags == 1 && mInputStatus == 0);
    // The converter's counts are taken no further than the buffer it was
    // given and than each other.
    bytes = std::min<UInt32>(bytes, static_cast<UInt32>(bytesWanted));
    frames = std::min<UInt32>(frames, bytes / outputBytesPerPacket * mOutputFormat.mFramesPerPacket);
    // A real input error is returned even when frames were produced, whereas the end of input is
    // not an error.
    if (mInputStatus != 0 && mInputStatus != kInputEnded)
        status = mInputStatus;
    else if (frames != 0)
        status = 0;

    if (mFillerCount != 0) {
        // The filler packets' frames are the last ones written; their bytes
        // are output bytes, so they are taken back by the output frame size.
        const UInt64 fillerFrames = static_cast<UInt64>(mFillerCount) * inputFramesPerPacket;
        // Five filler packets of 64 frames take back 320, so 960 decoded frames become 640. The
        // minimum keeps the unsigned subtraction from wrapping when fewer frames came out than
        // filler went in.
        const UInt32 dropped = static_cast<UInt32>(std::min<UInt64>(fillerFrames, frames));
        frames -= dropped;
        bytes = frames / mOutputFormat.mFramesPerPacket * outputBytesPerPacket;
        mFillerBuffer.clear();
        mFillerBuffer.shrink_to_fit();
        mFillerCount = 0;
        mStreamEnded = true;
    }

    if (bytes == 0)
        return status;
    const UInt32 packets = frames / mOutputFormat.mFramesPerPacket;
    if (descriptions != nullptr) {
        for (UInt32 i = 0; i < packets; ++i)
            descriptions[i] = AudioStreamPacketDescription{static_cast<SInt64>(i) * outputBytesPerPacket, 0,
                                                           outputBytesPerPacket};
    }
    packetsProduced += packets;
    // Leaves each buffer describing its unwritten rest: after 2560 bytes into 4096 of room, mData
    // has moved on by 2560 and the size is 1536.
    for (UInt32 i = 0; i < output.mNumberBuffers; ++i) {
        AudioBuffer& b = output.mBuffers[i];
        const UInt32 n = std::min(bytes, b.mDataByteSize);
        b.mData = static_cast<unsigned char*>(b.mData) + n;
        b.mDataByteSize -= n;
    }
    return status;
}

// The sizes are 40 for a stream description, 8 for the converter handle and 4 for a packet size.
// None of these properties is reported as writable.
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
        // The input description is refreshed before it is reported; if that fails, the last known
        // one is given instead.
        if (id == Code('a', 'c', 'i', 'd') && RefreshInputDescription() == 0)
            CopyInputDescriptionToChain();
        // With an owner, the formats are the whole chain's, so 'acod' describes what the caller
        // receives and not this stage's 16-bit PCM.
        const AudioConverter& holder = mOwner != nullptr ? static_cast<const AudioConverter&>(*mOwner) : *this;
        const AudioStreamBasicDescription& d =
            id == Code('a', 'c', 'i', 'd') ? holder.InputFormat() : holder.OutputFormat();
        std::memcpy(value, &d, 40);
        return 0;
    }
    case Code('g', 'd', 's', 'c'):
        if (size < 8)
            return kConverterPropertySizeErr;
        // Copies the handle itself; the stage still owns the converter and closes it in its
        // destructor or at the next Setup.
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
    // Handled before the check for an open converter, because the cookie is stored in any case and
    // a later Setup applies it.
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

// Keeps its own copy, which Setup and RefreshInputDescription use again later. Null data clears
// the cookie whatever size says.
void BrevoDecoder::SetCookie(const void* data, UInt32 size)
{
    if (data == nullptr)
        size = 0;
    mCookie.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
}

// Gives the stored cookie to the open converter; an empty one counts as success with nothing sent.
OSStatus BrevoDecoder::ApplyCookie()
{
    if (mCookie.empty())
        return 0;
    const Procedures& p = GetProcedures();
    if (mConverter == nullptr || p.mSetInfo == nullptr)
        return kLegacyUnavailable;
    const OSStatus status = p.mSetInfo(mConverter, Code('w', 'a', 'v', 'e'), mCookie.data());
    if (status != 0)
        return status;
    // The cookie is among the things the component derives packet sizes from, so they are read
    // again and passed to the chain.
    const OSStatus refreshed = RefreshInputDescription();
    if (refreshed == 0)
        CopyInputDescriptionToChain();
    return refreshed;
}
