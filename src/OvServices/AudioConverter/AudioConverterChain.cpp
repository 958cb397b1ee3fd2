/*
 * Joins conversion stages into one converter and feeds them from the caller's input procedure. A
 * factory fills the doubly linked stage list through the Add methods. Setting a format, layout or
 * channel map on the chain gathers the current settings and has the factory build a new list in
 * Rebuild. Input sits either in the source view, which points at the caller's memory, or in the
 * span buffer, where pieces are joined and leftovers kept between fills. A property goes first to
 * the stage RouteProperty picks, and the chain's own switch answers only when that returns null.
 */
#include "OvServices/AudioConverter/AudioConverterChain.h"

#include "OvServices/AudioConverter/BrevoDecoder.h"
#include "OvServices/AudioConverter/ChannelLayoutServices.h"
#include "OvServices/AudioConverter/CodecConverter.h"
#include "OvServices/AudioConverter/ConverterFactory.h"
#include "OvServices/AudioConverter/NonlinearPCMConverter.h"
#include "OvServices/AudioConverter/PCMConverters.h"
#include "OvServices/AudioConverter/Reinterleaver.h"
#include "Utility/OvHostTime.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr UInt32 kPropACID = TVX_FOURCC('a', 'c', 'i', 'd');
constexpr UInt32 kPropACOD = TVX_FOURCC('a', 'c', 'o', 'd');
constexpr UInt32 kPropICL = TVX_FOURCC('i', 'c', 'l', ' ');
constexpr UInt32 kPropOCL = TVX_FOURCC('o', 'c', 'l', ' ');
constexpr UInt32 kPropPRIM = TVX_FOURCC('p', 'r', 'i', 'm');
constexpr UInt32 kPropCHMP = TVX_FOURCC('c', 'h', 'm', 'p');
constexpr UInt32 kPropCIBS = TVX_FOURCC('c', 'i', 'b', 's');
constexpr UInt32 kPropCOBS = TVX_FOURCC('c', 'o', 'b', 's');
constexpr UInt32 kPropACPS = TVX_FOURCC('a', 'c', 'p', 's');
constexpr UInt32 kPropACBD = TVX_FOURCC('a', 'c', 'b', 'd');
constexpr UInt32 kPropStatsOn = TVX_FOURCC('$', 'i', 'n', 's');
constexpr UInt32 kPropStats = TVX_FOURCC('$', 'i', 'n', 'd');
constexpr UInt32 kPropSRCA = TVX_FOURCC('s', 'r', 'c', 'a');
constexpr UInt32 kPropSRCI = TVX_FOURCC('s', 'r', 'c', 'i');
constexpr UInt32 kPropSRCP = TVX_FOURCC('s', 'r', 'c', 'p');
constexpr UInt32 kPropSRCQ = TVX_FOURCC('s', 'r', 'c', 'q');
constexpr UInt32 kPropMINP = TVX_FOURCC('m', 'i', 'n', 'p');
constexpr UInt32 kPropPRMM = TVX_FOURCC('p', 'r', 'm', 'm');

// These ids go to the first rate stage. Without one, RouteProperty returns null and the chain's
// own switches refuse them as unknown.
bool IsRateProperty(UInt32 id)
{
    return id == kPropSRCA || id == kPropSRCI || id == kPropSRCP || id == kPropSRCQ || id == kPropMINP ||
           id == kPropPRMM;
}

// Both format ids are in this list, so a codec stage answers them whenever there is one. The
// chain's own cases for them are reached only in a chain without a codec stage.
bool IsCodecProperty(UInt32 id)
{
    static const UInt32 kIDs[] = {
        kPropACID,
        kPropACOD,
        TVX_FOURCC('a', 'e', 'b', 'r'),
        TVX_FOURCC('a', 'e', 'c', 'l'),
        TVX_FOURCC('a', 'e', 's', 'r'),
        TVX_FOURCC('a', 'j', 's', 'r'),
        TVX_FOURCC('b', 'r', 'a', 't'),
        TVX_FOURCC('c', 'd', 'q', 'u'),
        TVX_FOURCC('c', 'm', 'g', 'c'),
        TVX_FOURCC('d', 'm', 'g', 'c'),
        TVX_FOURCC('f', 'l', 's', 't'),
        TVX_FOURCC('g', 'c', 's', 'c'),
        TVX_FOURCC('g', 'd', 's', 'c'),
        TVX_FOURCC('o', 'f', 'm', 't'),
        TVX_FOURCC('s', 'c', 'd', 'c'),
        TVX_FOURCC('v', 'e', 'b', 'r'),
        TVX_FOURCC('v', 'e', 's', 'r'),
    };
    return std::find(std::begin(kIDs), std::end(kIDs), id) != std::end(kIDs);
}

// The caller owns the returned number; in this file AppendEntry takes it over and releases it.
PlNumberRef NewNumber(UInt64 value)
{
    const SInt64 v = static_cast<SInt64>(value);
    return PlNumberCreate(kPlAllocatorDefault, kPlNumberSInt64Type, &v);
}

// Appends {key: value} and releases the value.
void AppendEntry(PlMutableArrayRef array, PlStringRef key, PlTypeRef value)
{
    const void* keys[] = {key};
    const void* values[] = {value};
    PlDictionaryRef entry = PlDictionaryCreate(kPlAllocatorDefault, keys, values, 1, &kPlTypeDictionaryKeyCallBacks,
                                               &kPlTypeDictionaryValueCallBacks);
    // The array keeps the entry after the local reference is dropped, so the order is append
    // first, release second.
    PlArrayAppendValue(array, entry);
    PlRelease(entry);
    PlRelease(value);
}

UInt64 TicksToMicros(UInt64 ticks)
{
    return static_cast<UInt64>(static_cast<Float64>(ticks) / HostTimeBase::GetFrequency() * 1000000.0 + 0.5);
}
} // namespace

// The opaque ID is kept because the caller's input procedures receive it as their converter
// argument, in place of a pointer to this object.
AudioConverterChain::AudioConverterChain(const AudioStreamBasicDescription& input,
                                         const AudioStreamBasicDescription& output, ConverterFactory* factory)
    : BufferedInputAudioConverter(input, output), mFactory(factory), mHandleID(GetOpaqueID())
{
}

AudioConverterChain::~AudioConverterChain()
{
    DestroyStages(mFirstStage);
}

// Deletes from the given stage to the end of the list; null does nothing. The chain's own pointers
// are left as they are, so a caller that goes on using the chain must reset them, as Rebuild does.
void AudioConverterChain::DestroyStages(BufferedAudioConverter* first)
{
    while (first != nullptr) {
        // The link lies inside the stage, so it has to be read before the stage is deleted.
        BufferedAudioConverter* next = first->mNext;
        delete first;
        first = next;
    }
}

size_t AudioConverterChain::StageCount() const
{
    size_t n = 0;
    for (BufferedAudioConverter* s = mFirstStage; s != nullptr; s = s->mNext)
        ++n;
    return n;
}

// Appends the stage and takes ownership of it. The order of the calls is the order in which data
// passes through the stages. The stage is not entered in the rate or reinterleaver lists;
// AddStages does that.
void AudioConverterChain::AddStage(BufferedAudioConverter* stage)
{
    stage->mPrevious = mLastStage;
    stage->mNext = nullptr;
    stage->mOwner = this;
    if (mLastStage != nullptr)
        mLastStage->mNext = stage;
    else
        mFirstStage = stage;
    mLastStage = stage;
}

// Records the stage as the codec stage without testing its kind, so the caller vouches for it.
void AudioConverterChain::AddCodecStage(BufferedAudioConverter* stage)
{
    AddStage(stage);
    mCodecStage = stage;
}

// Appends the stages in order and files them by kind, so that GetSettings and RouteProperty can
// find them without walking the list. The kinds are tested one after another, so a stage lands in
// one group at most, and if several are codecs the last one is kept as mCodecStage.
void AudioConverterChain::AddStages(std::vector<BufferedAudioConverter*>& stages)
{
    for (BufferedAudioConverter* stage : stages) {
        if (stage->AsSampleRateConverter() != nullptr)
            mRateStages.push_back(stage);
        else if (stage->AsReinterleaver() != nullptr)
            mReinterleavers.push_back(stage);
        else if (stage->AsCodecConverter() != nullptr || stage->AsBrevoConverter() != nullptr)
            mCodecStage = stage;
        AddStage(stage);
    }
    // The chain owns the stages from here on, so the caller's list must no longer hold them.
    stages.clear();
}

// The shape of these lists depends on the formats, with one buffer per channel for non-interleaved
// data. They have to be made again after mInputFormat or mOutputFormat changes.
void AudioConverterChain::RemakeBufferLists()
{
    MakeBufferLists();
    MakeInputBufferLists();
}

// ---- Layouts ---------------------------------------------------------------------------

namespace {
// A layout that describes no channels counts as no layout at all.
bool HasChannels(const OvAudioChannelLayout& layout)
{
    return OvAudioChannelLayout::NumberChannels(layout.Layout()) != 0;
}
} // namespace

// Gives the codec stage only if it works in the direction asked for. The result is null when there
// is no codec stage, when that stage is not a CodecConverter (a BrevoConverter, for example), or
// when it works the other way.
CodecConverter* AudioConverterChain::CodecStageThat(bool decodes) const
{
    CodecConverter* codec = mCodecStage != nullptr ? mCodecStage->AsCodecConverter() : nullptr;
    if (codec == nullptr)
        return nullptr;
    return (decodes ? codec->IsDecoder() : codec->IsEncoder()) ? codec : nullptr;
}

// Tries three sources in turn: the codec on this side, the layout stored for this side, then the
// layout of the other side. With 2 channels in and out and a layout set only for the output, the
// input reports the output's layout. With 6 in and 2 out it gets kConverterFormatErr, because the
// counts differ.
OSStatus AudioConverterChain::FindChannelLayout(bool input, OvAudioChannelLayout& layout)
{
    // The own side: the codec that takes layouts on it (a decoder's input,
    // an encoder's output), else the stored layout.
    OvAudioChannelLayout own;
    if (CodecConverter* codec = CodecStageThat(input)) {
        if ((input ? codec->GetCodecInputLayout(own) : codec->GetCodecOutputLayout(own)) == 0 && HasChannels(own)) {
            layout = own;
            return 0;
        }
    }
    // A codec that fails or reports no channels is no error here; the stored layout is simply
    // tried next.
    const std::unique_ptr<OvAudioChannelLayout>& stored = input ? mInputLayout : mOutputLayout;
    if (stored && HasChannels(*stored)) {
        layout = *stored;
        return 0;
    }
    // The other side stands in when it has as many channels as this one.
    OvAudioChannelLayout other;
    // When a codec sits on the other side, only its answer counts: its error is returned, and the
    // layout stored for that side is not consulted.
    if (CodecConverter* codec = CodecStageThat(!input)) {
        const OSStatus status = input ? codec->GetCodecOutputLayout(other) : codec->GetCodecInputLayout(other);
        if (status != 0)
            return status;
    } else {
        const std::unique_ptr<OvAudioChannelLayout>& stored = input ? mOutputLayout : mInputLayout;
        if (!stored)
            return kConverterFormatErr;
        other = *stored;
    }
    // A borrowed layout must describe exactly this side's channels, or its speakers would be
    // assigned to channels that do not exist.
    const UInt32 channels = input ? mInputFormat.mChannelsPerFrame : mOutputFormat.mChannelsPerFrame;
    if (!HasChannels(other) || OvAudioChannelLayout::NumberChannels(other.Layout()) != channels)
        return kConverterFormatErr;
    layout = other;
    return 0;
}

OSStatus AudioConverterChain::GetInputChannelLayout(OvAudioChannelLayout& layout)
{
    return FindChannelLayout(true, layout);
}

OSStatus AudioConverterChain::GetOutputChannelLayout(OvAudioChannelLayout& layout)
{
    return FindChannelLayout(false, layout);
}

OSStatus AudioConverterChain::PCMStartLayout(OvAudioChannelLayout& layout)
{
    // The PCM stages begin at the decoder's output where there is one; a
    // decoder that cannot tell leaves the stored layout.
    if (CodecConverter* codec = CodecStageThat(true)) {
        OvAudioChannelLayout decoded;
        if (codec->GetCodecOutputLayout(decoded) == 0 && HasChannels(decoded)) {
            layout = decoded;
            return 0;
        }
    }
    // The status is 0 even when nothing is known. Callers recognise that case by the layout's
    // channel count, as SpeakersPlaced does.
    if (mInputLayout)
        layout = *mInputLayout;
    else
        layout = OvAudioChannelLayout();
    return 0;
}

// The counterpart of PCMStartLayout for the output side. An encoder that fails or reports no
// channels leaves the stored output layout, and without one the result is an empty layout.
OSStatus AudioConverterChain::PCMEndLayout(OvAudioChannelLayout& layout)
{
    // They end at the encoder's input where there is one.
    if (CodecConverter* codec = CodecStageThat(false)) {
        OvAudioChannelLayout encoded;
        if (codec->GetCodecInputLayout(encoded) == 0 && HasChannels(encoded)) {
            layout = encoded;
            return 0;
        }
    }
    if (mOutputLayout)
        layout = *mOutputLayout;
    else
        layout = OvAudioChannelLayout();
    return 0;
}

// ---- Settings and rebuilding --------------------------------------------------------------

void AudioConverterChain::GetSettings(ConverterSettings& settings)
{
    // Starting from the defaults leaves zero in fields no stage supplies, which asks the factory
    // for its own default. The codec instance stays null here, and that is what makes Rebuild ask
    // the open codec for its part.
    settings = ConverterSettings();
    if (!mRateStages.empty()) {
        // The first rate stage speaks for all of them, just as RouteProperty sends rate properties
        // to the first one.
        BufferedAudioConverter* rate = mRateStages.front();
        UInt32 size = 4;
        rate->GetProperty(kPropSRCA, size, &settings.mRateAlgorithm);
        // The size is an in-out argument that a stage may change, so it is set again before each
        // call.
        size = 4;
        rate->GetProperty(kPropSRCQ, size, &settings.mRateQuality);
        size = 4;
        // The third setting is the prime method, which a rebuilt rate stage
        // must keep (its flush at the end of the input depends on it).
        rate->GetProperty(kPropPRMM, size, &settings.mRateThirdSetting);
        size = 8;
        rate->GetProperty(kPropSRCP, size, &settings.mRateParameter);
        // The property is read as four bytes but the setting is a single byte. Reading it through
        // a local keeps the call from writing over the neighbouring fields.
        UInt32 minimumPhase = 0;
        size = 4;
        if (rate->GetProperty(kPropMINP, size, &minimumPhase) == 0)
            settings.mMinimumPhase = static_cast<UInt8>(minimumPhase != 0);
    }
    // The flag is carried over separately from the map, because SetChannelMap can ask for a
    // rebuild with the flag set and the map empty.
    settings.mChannelMapSet = mChannelMapSet;
    if (mChannelMapSet && !mReinterleavers.empty()) {
        Reinterleaver* last = mReinterleavers.back()->AsReinterleaver();
        settings.mChannelMap = last->ChannelMap();
    }
    settings.mEncoderBitDepth = mEncoderBitDepth;
}

// Detaches the old stages, has the factory fill this chain with new ones, then deletes the old
// ones. They are deleted whether the factory succeeds, returns an error or throws, so pointers to
// earlier stages are invalid after this call. Formats and layouts must be in place beforehand,
// since the factory is given the formats and the chain itself.
OSStatus AudioConverterChain::Rebuild(ConverterSettings& settings)
{
    PCMConverterFactory& pcm = *GetConverterFactoryList().mPCMFactory;
    const AudioStreamBasicDescription input = mInputFormat;
    const AudioStreamBasicDescription output = mOutputFormat;

    // The open codec goes on to the new stages with its cookie and state.
    if (mCodecStage != nullptr && settings.mCodecInstance == nullptr) {
        if (CodecConverter* codec = mCodecStage->AsCodecConverter())
            codec->AddSettingsPart(settings);
    }
    // AddStage appends behind mLastStage, so the list must be empty before the factory runs or the
    // new stages would be linked behind the old. The rate, reinterleaver and codec records are
    // cleared too, as they point at stages about to be deleted.
    BufferedAudioConverter* old = mFirstStage;
    mFirstStage = nullptr;
    mLastStage = nullptr;
    mRateStages.clear();
    mReinterleavers.clear();
    mCodecStage = nullptr;

    OSStatus status;
    try {
        status = mFactory->CreateConverter(input, output, settings, *this, pcm);
    } catch (...) {
        // This handler deletes the detached stages before passing the exception on, because by now
        // only this local variable still reaches them.
        DestroyStages(old);
        throw;
    }
    DestroyStages(old);
    if (status != 0)
        return status;
    // The factory may succeed without adding a stage. A plain copy stage then fills the gap,
    // because RenderOutput refuses an empty chain and pulls from mLastStage.
    if (mFirstStage == nullptr)
        AddStage(new BlockCopyConverter(mInputFormat, mOutputFormat));
    return mCodecStage != nullptr ? mCodecStage->PrepareStage() : 0;
}

// Entry o of the map names the input channel that feeds output channel o. The caller must have
// checked the entries, as SetProperty does; here they are only compared with the identity and
// copied.
OSStatus AudioConverterChain::SetChannelMap(const SInt32* map, UInt32 count)
{
    const UInt32 outChannels = mOutputFormat.mChannelsPerFrame;
    bool same = count == outChannels;
    bool identity = true;
    for (UInt32 o = 0; o < count; ++o) {
        identity = identity && map[o] == static_cast<SInt32>(o);
        same = same && map[o] == static_cast<SInt32>(o);
    }
    // An identity map over exactly the output channels returns without a rebuild and leaves
    // mChannelMapSet as it was. For two output channels, {0, 1} stops here, while {1, 0} goes on
    // to rebuild the stages.
    if (same)
        return 0;
    mChannelMapSet = true;
    ConverterSettings settings;
    GetSettings(settings);
    // An identity map of another length is passed on as an empty map with the flag set.
    if (identity)
        settings.mChannelMap.clear();
    else
        settings.mChannelMap.assign(map, map + count);
    return Rebuild(settings);
}

// ---- Input -----------------------------------------------------------------------------------

void AudioConverterChain::SetInputProc(AudioConverterInputDataProc simple, AudioConverterComplexInputDataProc complex,
                                       void* userData)
{
    // With both procedures null the chain has no source: FetchInput then returns
    // kConverterInputSizeErr and PullInputPackets returns kTvxParamErr. If both are set,
    // FetchInput uses the simple one and PullInputPackets the complex one.
    mSimpleProc = simple;
    mComplexProc = complex;
    mUserData = userData;
}

// Calls the caller's procedure once and leaves the result in the source view, which then points at
// the caller's memory. Nothing is copied. The amount delivered may be more or less than wanted,
// and GetChainInput deals with the difference.
OSStatus AudioConverterChain::FetchInput(UInt32 bytesWanted)
{
    AudioBufferList& source = mSourceView->List();
    const UInt32 bytesPerPacket = mInputFormat.mBytesPerPacket;
    // While RenderOutput's packet count is still running, the whole remaining need replaces the
    // amount the stage asked for. With 512 packets left and 4-byte frames the request is 2048
    // bytes, whatever block size the stage works in.
    if (mRemainingInputPackets != 0)
        bytesWanted = mRemainingInputPackets * mInputFormat.mBytesPerFrame;

    if (mSimpleProc != nullptr) {
        if (source.mNumberBuffers != 1)
            return kTvxParamErr;
        UInt32 size = bytesWanted;
        void* data = nullptr;
        // While this flag is set, Reset returns without doing anything, so a procedure that resets
        // its own converter cannot clear the state this fill is using.
        mInInputProc = true;
        const OSStatus status = mSimpleProc(mHandleID, &size, &data, mUserData);
        mInInputProc = false;
        if (status != 0) {
            source.mBuffers[0].mDataByteSize = 0;
            source.mBuffers[0].mData = nullptr;
            return status;
        }
        // A size without data cannot be read, so it is treated like an empty delivery, which marks
        // the end of the input.
        if (size != 0 && data == nullptr)
            size = 0;
        if (size == 0)
            mInputEnded = true;
        // The minimum keeps the unsigned counter from wrapping when more arrives than was left:
        // with 100 remaining and 128 delivered it goes to 0, not to 4294967268.
        if (bytesPerPacket != 0)
            mRemainingInputPackets -= std::min(mRemainingInputPackets, size / bytesPerPacket);
        source.mBuffers[0].mDataByteSize = size;
        source.mBuffers[0].mData = data;
        return 0;
    }

    if (mComplexProc != nullptr) {
        // Packets of varying size have no byte count to divide by, so one packet is requested. A
        // request smaller than a packet is also raised to one: 3 bytes of 4-byte packets gives 0,
        // then 1.
        UInt32 packets = bytesPerPacket != 0 ? bytesWanted / bytesPerPacket : 1;
        if (packets == 0)
            packets = 1;
        // The procedure receives the real list and may change its buffer count, so the count is
        // kept here for clear to restore.
        const UInt32 buffers = source.mNumberBuffers;
        for (UInt32 i = 0; i < buffers; ++i) {
            source.mBuffers[i].mData = nullptr;
            source.mBuffers[i].mDataByteSize = 0;
        }
        mInInputProc = true;
        const OSStatus status = mComplexProc(mHandleID, &packets, &source, nullptr, mUserData);
        if (mStatisticsOn)
            mPacketsIn += packets;
        mInInputProc = false;
        auto clear = [&] {
            source.mNumberBuffers = buffers;
            for (UInt32 i = 0; i < buffers; ++i) {
                source.mBuffers[i].mDataByteSize = 0;
                source.mBuffers[i].mData = nullptr;
            }
        };
        // Whatever the procedure put in the list before failing is dropped, so BytesHeld finds
        // nothing to read.
        if (status != 0) {
            clear();
            return status;
        }
        if (source.mNumberBuffers != InputBufferCount()) {
            clear();
            return kTvxParamErr;
        }
        mRemainingInputPackets -= std::min(mRemainingInputPackets, packets);
        if (packets == 0)
            mInputEnded = true;
        // Every buffer must hold the packets supplied: a buffer of another
        // size would be read past its end or left behind the others.
        const UInt64 expected = static_cast<UInt64>(packets) * bytesPerPacket;
        // With 4-byte packets and 256 packets supplied, each buffer must report 1024 bytes.
        // GetChainInput relies on this, because it measures buffer 0 and copies the same amount
        // from all of them. The product is formed in 64 bits so that a large packet count cannot
        // wrap round to a matching size.
        for (UInt32 i = 0; i < buffers; ++i) {
            const AudioBuffer& b = source.mBuffers[i];
            if (packets != 0 && b.mData == nullptr) {
                clear();
                return kTvxParamErr;
            }
            if (bytesPerPacket != 0 && b.mDataByteSize != expected) {
                clear();
                return kConverterInputSizeErr;
            }
        }
        return 0;
    }
    return kConverterInputSizeErr;
}

// Hands out input for the first stage: directly from the source view if that holds enough,
// otherwise joined in the span buffer. bytesWanted returns the amount given, which may be less
// than asked. Bytes can come together with an error status when a fetch fails partway through a
// join.
OSStatus AudioConverterChain::GetChainInput(UInt32& bytesWanted, AudioBufferList& list)
{
    const UInt32 wanted = bytesWanted;
    OSStatus status = 0;
    NamedBufferList* current = mCurrentInput;

    if (BytesHeld(current->List()) < wanted) {
        bool join = false;
        while (BytesHeld(current->List()) == 0) {
            // Bytes in the span are older than those in the source, so the source takes over only
            // once the span is empty.
            if (current == mSpanView.get()) {
                current = mSourceView.get();
                mCurrentInput = current;
            }
            // Enough bytes left from an earlier delivery are used where they lie, with no call to
            // the procedure and no copy.
            const UInt32 held = BytesHeld(current->List());
            if (held >= wanted)
                break;
            if (held == 0) {
                status = FetchInput(wanted);
                const UInt32 got = BytesHeld(current->List());
                // One delivery that covers the request needs no joining. An error or an empty
                // delivery leaves nothing to join.
                if (status != 0 || got >= wanted || got == 0)
                    break;
                join = true;
                break;
            }
            join = true;
            break;
        }
        // This covers the case where the loop was not entered because the current list already
        // held some bytes, but too few.
        if (!join && status == 0 && BytesHeld(current->List()) != 0 && BytesHeld(current->List()) < wanted)
            join = true;

        if (join) {
            AudioBufferList& span = mSpanView->List();
            AudioBufferList& source = mSourceView->List();
            // Makes room for the full request and puts the bytes already held at the front, so
            // that the loop below can append behind them.
            mSpanBuffer->CopyFrom(wanted, current->List(), span);
            current = mSpanView.get();
            mCurrentInput = current;
            while (BytesHeld(span) < wanted) {
                if (BytesHeld(source) == 0) {
                    // If the span holds 400 of 1024 bytes, this asks for 624. Should 1000 arrive,
                    // 624 are appended and 376 stay in the source for the next call.
                    status = FetchInput(wanted - BytesHeld(span));
                    // At an error or the end of the input, the join stops and the part collected
                    // so far is still handed out below.
                    if (status != 0 || BytesHeld(source) == 0)
                        break;
                }
                const UInt32 n = std::min(wanted - BytesHeld(span), BytesHeld(source));
                // Each channel buffer grows by the same amount, which keeps buffer 0 a valid
                // measure for the whole list.
                for (UInt32 i = 0; i < span.mNumberBuffers; ++i) {
                    std::memcpy(static_cast<unsigned char*>(span.mBuffers[i].mData) + span.mBuffers[i].mDataByteSize,
                                source.mBuffers[i].mData, n);
                    span.mBuffers[i].mDataByteSize += n;
                }
                Advance(source, n);
            }
        }
    }

    AudioBufferList& from = current->List();
    UInt32 n = std::min(BytesHeld(from), wanted);
    // Whole packets only, so that a partial packet stays for the next
    // delivery to complete.
    const UInt32 bytesPerPacket = mInputFormat.mBytesPerPacket;
    // With 4-byte packets and 10 bytes held, 8 are given out and 2 stay. Less than one packet is
    // passed on as it is.
    if (bytesPerPacket != 0 && n >= bytesPerPacket)
        n -= n % bytesPerPacket;
    // The list receives pointers rather than copies. The stage must use the bytes before it calls
    // here again, because the next call may fetch new data or join over the span buffer.
    const UInt32 buffers = std::min(list.mNumberBuffers, from.mNumberBuffers);
    for (UInt32 i = 0; i < buffers; ++i) {
        list.mBuffers[i].mNumberChannels = from.mBuffers[i].mNumberChannels;
        list.mBuffers[i].mDataByteSize = n;
        list.mBuffers[i].mData = from.mBuffers[i].mData;
    }
    // The held view moves past these bytes only after the pointers to its old position have been
    // taken.
    Advance(from, n);
    bytesWanted = n;
    return status;
}

// Passes a request straight to the caller's procedure, together with the place for packet
// descriptions, without the source view or the span buffer. Nothing is joined or kept, so the
// stage has to deal with the whole delivery, and the input must be a single buffer.
OSStatus AudioConverterChain::PullInputPackets(UInt32& bytes, UInt32& packets, AudioBufferList& list,
                                               AudioStreamPacketDescription** descriptions)
{
    if (list.mNumberBuffers != 1)
        return kTvxParamErr;
    // The complex procedure comes first here, since it is the one that can supply packet counts
    // and descriptions.
    if (mComplexProc != nullptr) {
        mInInputProc = true;
        list.mBuffers[0].mDataByteSize = 0;
        list.mBuffers[0].mData = nullptr;
        OSStatus status = mComplexProc(mHandleID, &packets, &list, descriptions, mUserData);
        if (mStatisticsOn)
            mPacketsIn += packets;
        if (status == 0 && list.mNumberBuffers != InputBufferCount()) {
            list.mNumberBuffers = 1;
            list.mBuffers[0].mDataByteSize = 0;
            list.mBuffers[0].mData = nullptr;
            status = kTvxParamErr;
        }
        mInInputProc = false;
        bytes = list.mBuffers[0].mDataByteSize;
        if (status != 0) {
            bytes = 0;
            packets = 0;
            list.mBuffers[0].mDataByteSize = 0;
            list.mBuffers[0].mData = nullptr;
            return status;
        }
        if (packets != 0 && list.mBuffers[0].mData == nullptr)
            return kTvxParamErr;
        if (descriptions != nullptr && *descriptions != nullptr && packets != 0) {
            for (UInt32 p = 0; p < packets; ++p) {
                const AudioStreamPacketDescription& d = (*descriptions)[p];
                // A description must lie inside the delivered bytes: with 1000 bytes, offset 900
                // and size 200 end at 1100 and are refused. The offset is tested on its own first,
                // so the sum that follows cannot overflow.
                if (d.mStartOffset < 0 || d.mStartOffset > static_cast<SInt64>(bytes) ||
                    d.mStartOffset + static_cast<SInt64>(d.mDataByteSize) > static_cast<SInt64>(bytes))
                    return kTvxParamErr;
            }
        }
        return 0;
    }
    if (mSimpleProc != nullptr) {
        mInInputProc = true;
        void* data = nullptr;
        // The simple procedure knows only bytes: the request goes in through bytes and the
        // delivered size comes back there. On success packets keeps the value the stage passed in,
        // so it is not a count of what arrived.
        const OSStatus status = mSimpleProc(mHandleID, &bytes, &data, mUserData);
        mInInputProc = false;
        if (status != 0) {
            bytes = 0;
            packets = 0;
            list.mBuffers[0].mDataByteSize = 0;
            list.mBuffers[0].mData = nullptr;
            return status;
        }
        list.mBuffers[0].mDataByteSize = bytes;
        list.mBuffers[0].mData = data;
        return 0;
    }
    return kTvxParamErr;
}

// Copies unread input out of the caller's memory into the span buffer. The source view points at
// data the procedure supplied during this fill, and the caller may reuse that memory once the fill
// returns.
void AudioConverterChain::PreserveHeldInput()
{
    AudioBufferList& source = mSourceView->List();
    const UInt32 held = BytesHeld(source);
    if (held == 0)
        return;
    AudioBufferList& span = mSpanView->List();
    if (mCurrentInput == mSourceView.get()) {
        mSpanBuffer->CopyFrom(held, source, span);
        mCurrentInput = mSpanView.get();
        return;
    }
    // The span still holds older bytes, so the source's bytes go behind them: 100 in the span and
    // 50 in the source become 150 in stream order.
    const UInt32 spanHeld = BytesHeld(span);
    // Copying the span onto itself gives the buffer room for both parts while keeping what it
    // holds.
    mSpanBuffer->CopyFrom(spanHeld + held, span, span);
    for (UInt32 i = 0; i < span.mNumberBuffers; ++i) {
        std::memcpy(static_cast<unsigned char*>(span.mBuffers[i].mData) + spanHeld, source.mBuffers[i].mData, held);
        span.mBuffers[i].mDataByteSize = spanHeld + held;
    }
    // Empties the source, or the same bytes would be delivered a second time.
    Advance(source, held);
}

OSStatus AudioConverterChain::FillBuffer(UInt32& packets, AudioBufferList& output,
                                         AudioStreamPacketDescription* descriptions)
{
    // Leftover input is preserved after a failed fill too, so the next call carries on from the
    // same point in the stream.
    const OSStatus status = BufferedInputAudioConverter::FillBuffer(packets, output, descriptions);
    PreserveHeldInput();
    return status;
}

// ---- Output --------------------------------------------------------------------------------

OSStatus AudioConverterChain::RenderOutput(AudioBufferList& output, UInt32 packetsWanted, UInt32& packetsProduced,
                                           AudioStreamPacketDescription* descriptions)
{
    // Produces one round of output by pulling from the last stage. The base class's fill loop is
    // meant to call it, and ConvertBuffer calls it directly with a view of the caller's buffer.
    packetsProduced = 0;
    if (mFirstStage == nullptr)
        return kConverterOperationErr;
    // Between two PCM formats without a rate stage, each output packet needs one input packet, so
    // the input needed is known in advance and FetchInput can ask for it at once. With a codec or
    // a rate change that equality does not hold, and the stages' own requests are used.
    if (mInputFormat.mFormatID == kOvFormatLinearPCM && mOutputFormat.mFormatID == kOvFormatLinearPCM &&
        mRateStages.empty())
        mRemainingInputPackets = packetsWanted;

    // The array is a member that only grows, so repeated renders need no new allocation.
    if (mSizesBefore.size() < output.mNumberBuffers)
        mSizesBefore.resize(output.mNumberBuffers);
    UInt32* before = mSizesBefore.data();
    for (UInt32 i = 0; i < output.mNumberBuffers; ++i)
        before[i] = output.mBuffers[i].mDataByteSize;
    UInt32 packets = packetsWanted;
    const OSStatus status = mLastStage->FillBuffer(packets, output, descriptions);
    // The last stage leaves the bytes written in each size field, but this method has to leave an
    // advanced pointer and the room remaining. With room for 4096 bytes and 1024 written, the
    // pointer moves by 1024 and the size becomes 3072. The minimum prevents an underflow if a
    // stage reports more than the room it had.
    for (UInt32 i = 0; i < output.mNumberBuffers; ++i) {
        AudioBuffer& b = output.mBuffers[i];
        const UInt32 written = std::min(b.mDataByteSize, before[i]);
        b.mData = static_cast<unsigned char*>(b.mData) + written;
        b.mDataByteSize = before[i] - written;
    }
    packetsProduced = packets;
    return status;
}

// Converts one block without a procedure, by placing the caller's input in the source view as if
// it had just been fetched. Both formats need fixed packet and frame sizes, because the output is
// measured in bytes.
OSStatus AudioConverterChain::ConvertBuffer(UInt32 inputBytes, const void* input, UInt32& outputBytes, void* output)
{
    const UInt64 start = mStatisticsOn ? HostTimeBase::GetTheCurrentTime() : 0;
    if (outputBytes == 0)
        return kConverterOutputSizeErr;
    if (mInputFormat.mBytesPerPacket == 0 || mInputFormat.mBytesPerFrame == 0 || mOutputFormat.mBytesPerPacket == 0 ||
        mOutputFormat.mBytesPerFrame == 0)
        return kConverterOperationErr;
    // One buffer in, one buffer out: several channel buffers cannot pass
    // through a single pointer.
    if (InputBufferCount() != 1 || OutputBufferCount() != 1)
        return kTvxParamErr;
    // No caller procedure takes part; a procedure of an earlier fill call
    // must not be called with its stale user data.
    SetInputProc(nullptr, nullptr, nullptr);

    AudioBufferList& source = mSourceView->List();
    source.mBuffers[0].mDataByteSize = inputBytes;
    source.mBuffers[0].mData = const_cast<void*>(input);
    mCurrentInput = mSourceView.get();
    AudioBufferList& view = mOutputView->List();
    view.mBuffers[0].mDataByteSize = outputBytes;
    view.mBuffers[0].mData = output;
    // Only whole packets are produced: 1000 bytes of room with 16-byte packets gives 62 packets,
    // so at most 992 bytes are reported. Room for less than one packet is an output size error.
    const UInt32 packets = outputBytes / mOutputFormat.mBytesPerPacket;
    UInt32 produced = 0;
    OSStatus status = packets != 0 ? RenderOutput(view, packets, produced, nullptr) : kConverterOutputSizeErr;
    outputBytes = produced * mOutputFormat.mBytesPerPacket;
    // Has to be read before the view is cleared below.
    const bool left = BytesHeld(source) != 0;
    // The caller's input is gone after this call.
    source.mBuffers[0].mDataByteSize = 0;
    source.mBuffers[0].mData = nullptr;
    if (mStatisticsOn)
        mTimePerFill.Add(HostTimeBase::GetTheCurrentTime() - start);
    // Unread input takes precedence over the render status. outputBytes has already been set, so
    // it still tells how much was written.
    if (left)
        return kConverterInputSizeErr;
    return status;
}

OSStatus AudioConverterChain::Reset()
{
    // A call from inside the input procedure reports success but changes nothing, because the fill
    // around it is still using the stages and the held input.
    if (mInInputProc)
        return 0;
    // Stops at the first stage that fails; the stages after it and the chain's own state are then
    // left as they were.
    for (BufferedAudioConverter* s = mFirstStage; s != nullptr; s = s->mNext) {
        const OSStatus status = s->Reset();
        if (status != 0)
            return status;
    }
    mInInputProc = false;
    mRemainingInputPackets = 0;
    // Clearing this allows the converter to take new input after an earlier stream has ended.
    mInputEnded = false;
    return BufferedInputAudioConverter::Reset();
}

// ---- Properties --------------------------------------------------------------------------

BufferedAudioConverter* AudioConverterChain::RouteProperty(UInt32 id) const
{
    // Picks the stage that handles a property, or returns null to leave it to the chain. The tests
    // run in order and the first match wins. Ids whose top byte is '^' are meant for a
    // CodecConverter alone and go to no other stage.
    if ((id >> 24) == '^')
        return mCodecStage != nullptr && mCodecStage->AsCodecConverter() != nullptr ? mCodecStage : nullptr;
    if (IsRateProperty(id))
        return mRateStages.empty() ? nullptr : mRateStages.front();
    if (id == kPropCHMP) {
        if (mReinterleavers.empty())
            return nullptr;
        // The first reinterleaver answers when channels are reduced, as from 6 to 2, and the last
        // one otherwise, as from 2 to 6.
        return mInputFormat.mChannelsPerFrame > mOutputFormat.mChannelsPerFrame ? mReinterleavers.front()
                                                                               : mReinterleavers.back();
    }
    // These two groups concern one end of the chain, so they go to the first or the last stage. In
    // an empty chain that is null, and the chain then refuses the id.
    if (id == TVX_FOURCC('m', 'i', 'b', 's') || id == TVX_FOURCC('x', 'i', 'b', 's') ||
        id == TVX_FOURCC('x', 'i', 'p', 's'))
        return mFirstStage;
    if (id == TVX_FOURCC('m', 'o', 'b', 's') || id == TVX_FOURCC('x', 'o', 'p', 's'))
        return mLastStage;
    if (IsCodecProperty(id))
        return mCodecStage;
    // The codec and legacy stages claim their own further properties.
    if (mCodecStage != nullptr && BrevoAcceptsProperty(mCodecStage, id))
        return mCodecStage;
    // The ids listed here are ones the chain deals with itself, so a codec that would also accept
    // them is not asked. The prime info, for example, is put together from all stages, not from
    // the codec alone.
    if (id != kPropPRIM && id != kPropICL && id != kPropOCL && id != kPropACPS && id != kPropStatsOn &&
        id != kPropStats && id != kPropCHMP && id != kPropCIBS && id != kPropCOBS && id != kPropACBD) {
        CodecConverter* codec = mCodecStage != nullptr ? mCodecStage->AsCodecConverter() : nullptr;
        if (codec != nullptr && codec->AcceptsProperty(id))
            return mCodecStage;
    }
    return nullptr;
}

OSStatus AudioConverterChain::GetPropertyInfo(UInt32 id, UInt32* size, bool* writable)
{
    if (BufferedAudioConverter* stage = RouteProperty(id))
        return stage->GetPropertyInfo(id, size, writable);
    UInt32 s = 0;
    bool w = false;
    OSStatus status = 0;
    switch (id) {
    case kPropACID:
    case kPropACOD:
        s = 40;
        break;
    case kPropICL:
    case kPropOCL: {
        OvAudioChannelLayout layout;
        const OSStatus found = id == kPropICL ? GetInputChannelLayout(layout) : GetOutputChannelLayout(layout);
        // An unknown layout is reported as size 0 with success, so a caller can ask for the size
        // without handling an error.
        s = found == 0 ? layout.ByteSize() : 0;
        w = true;
        break;
    }
    case kPropPRIM: {
        bool any = false;
        for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext)
            any = any || st->HasPrimeInfo();
        s = any ? 8 : 0;
        break;
    }
    case kPropCHMP:
        s = 4 * mOutputFormat.mChannelsPerFrame;
        w = true;
        break;
    case kPropCIBS:
    case kPropCOBS:
        s = 4;
        break;
    case kPropACPS: {
        bool any = false;
        for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext)
            any = any || st->HasSettings();
        // The value is a single array reference of 8 bytes, whatever the number of stages behind
        // it.
        s = any ? 8 : 0;
        w = any;
        break;
    }
    default:
        status = kConverterPropertyErr;
        break;
    }
    // Either output pointer may be null if the caller does not want that answer.
    if (status == 0) {
        if (size)
            *size = s;
        if (writable)
            *writable = w;
    }
    return status;
}

// Copies as much of the layout as fits and returns the number of bytes copied in size. A 52-byte
// layout read into 32 bytes is cut off at 32, so callers should ask for the size first.
OSStatus AudioConverterChain::GetLayoutProperty(bool input, UInt32& size, void* value)
{
    OvAudioChannelLayout layout;
    const OSStatus status = input ? GetInputChannelLayout(layout) : GetOutputChannelLayout(layout);
    if (status != 0 || !HasChannels(layout)) {
        size = 0;
        return status;
    }
    const UInt32 n = std::min(layout.ByteSize(), size);
    std::memcpy(value, &layout.Layout(), n);
    size = n;
    return 0;
}

OSStatus AudioConverterChain::GetProperty(UInt32 id, UInt32& size, void* value)
{
    if (BufferedAudioConverter* stage = RouteProperty(id))
        return stage->GetProperty(id, size, value);
    switch (id) {
    case kPropACID:
    case kPropACOD: {
        if (size < sizeof(AudioStreamBasicDescription))
            return kConverterPropertySizeErr;
        // The answer comes from the stage at the end concerned, so it shows the format that stage
        // really works with.
        BufferedAudioConverter* stage = id == kPropACID ? mFirstStage : mLastStage;
        if (stage == nullptr)
            return kConverterUnspecifiedErr;
        const AudioStreamBasicDescription& d = id == kPropACID ? stage->InputFormat() : stage->OutputFormat();
        std::memcpy(value, &d, sizeof(d));
        size = sizeof(d);
        return 0;
    }
    case kPropICL:
    case kPropOCL:
        return GetLayoutProperty(id == kPropICL, size, value);
    case kPropPRIM: {
        if (size != 8)
            return kConverterPropertySizeErr;
        AudioConverterPrimeInfo info{0, 0};
        bool any = false;
        // Each stage adds its share to the same structure, so the caller sees the total for the
        // whole chain.
        for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext) {
            if (st->HasPrimeInfo()) {
                st->AddPrimeInfo(info);
                any = true;
            }
        }
        if (!any)
            return kConverterPropertyErr;
        std::memcpy(value, &info, 8);
        return 0;
    }
    case kPropCHMP: {
        // Reached only without a reinterleaver, and then the map is reported as the identity: {0,
        // 1} for two output channels.
        const UInt32 channels = mOutputFormat.mChannelsPerFrame;
        if (size != 4 * channels)
            return kConverterPropertySizeErr;
        for (UInt32 o = 0; o < channels; ++o) {
            const SInt32 entry = static_cast<SInt32>(o);
            std::memcpy(static_cast<unsigned char*>(value) + 4 * o, &entry, 4);
        }
        return 0;
    }
    case kPropCIBS:
    case kPropCOBS: {
        if (size < 4)
            return kConverterPropertySizeErr;
        if (mFirstStage == nullptr)
            return kConverterPropertyErr;
        // The four bytes at value are both question and answer: each stage works on what the
        // previous one in the walk left there. One id therefore walks from the output back to the
        // input, the other from the input forward. If a stage fails, value may already hold an
        // intermediate result.
        if (id == kPropCIBS) {
            for (BufferedAudioConverter* st = mLastStage; st != nullptr; st = st->mPrevious) {
                UInt32 s = 4;
                const OSStatus status = st->GetProperty(id, s, value);
                if (status != 0)
                    return status;
            }
        } else {
            for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext) {
                UInt32 s = 4;
                const OSStatus status = st->GetProperty(id, s, value);
                if (status != 0)
                    return status;
            }
        }
        size = 4;
        return 0;
    }
    case kPropACPS: {
        if (size != 8)
            return kConverterPropertySizeErr;
        // The array is created for the first settings found. If no stage supplies any, the caller
        // gets a null reference and size 0 rather than an empty array.
        PlMutableArrayRef array = nullptr;
        for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext) {
            if (!st->HasSettings())
                continue;
            PlDictionaryRef settings = nullptr;
            if (st->CopySettings(settings) == 0 && settings != nullptr) {
                if (array == nullptr)
                    array = PlArrayCreateMutable(kPlAllocatorDefault, 0, &kPlTypeArrayCallBacks);
                PlArrayAppendValue(array, settings);
                PlRelease(settings);
            }
        }
        if (array == nullptr) {
            size = 0;
            std::memset(value, 0, 8);
            return 0;
        }
        // The reference passes to the caller, who has to release the array.
        PlArrayRef out = array;
        std::memcpy(value, &out, 8);
        return 0;
    }
    case kPropStats: {
        if (size < 8)
            return kConverterPropertySizeErr;
        PlArrayRef out = CopyStatisticsArray();
        std::memcpy(value, &out, 8);
        size = 8;
        return 0;
    }
    default:
        return kConverterPropertyErr;
    }
}

PlMutableArrayRef AudioConverterChain::CopyStatisticsArray()
{
    PlMutableArrayRef array = PlArrayCreateMutable(kPlAllocatorDefault, 0, &kPlTypeArrayCallBacks);
    // With statistics off the result is an empty array, not null, and the caller releases it in
    // either case.
    if (!mStatisticsOn)
        return array;
    AppendEntry(array, PLSTR("packets in"), NewNumber(mPacketsIn));
    AppendEntry(array, PLSTR("packets out"), NewNumber(mPacketsOut));
    PlMutableArrayRef times = PlArrayCreateMutable(kPlAllocatorDefault, 0, &kPlTypeArrayCallBacks);
    const TimeRecord& t = mTimePerFill;
    AppendEntry(times, PLSTR("N"), NewNumber(t.mCount));
    AppendEntry(times, PLSTR("Sum"), NewNumber(TicksToMicros(t.mSum)));
    AppendEntry(times, PLSTR("Min."), NewNumber(TicksToMicros(t.mMinimum)));
    AppendEntry(times, PLSTR("Max."), NewNumber(TicksToMicros(t.mMaximum)));
    // The sum is converted before the division, and the integer division drops the fraction: a sum
    // of 10 microseconds over 4 fills gives 2. With no fills the mean is reported as 0.
    AppendEntry(times, PLSTR("Mean"), NewNumber(t.mCount != 0 ? TicksToMicros(t.mSum) / t.mCount : 0));
    AppendEntry(array, PLSTR("us in converter"), times);
    for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext) {
        PlTypeRef value = st->CopyStatistics();
        // The name is only borrowed from the stage, while the statistics value is owned here and
        // is released inside AppendEntry.
        PlStringRef name = st->GetName();
        if (value != nullptr && name != nullptr)
            AppendEntry(array, name, value);
        else
            PlRelease(value);
    }
    return array;
}

// Replaces a PCM format of the chain and rebuilds the stages for it. RouteProperty sends these ids
// to the codec stage if there is one, so this runs for chains without one.
OSStatus AudioConverterChain::SetFormatProperty(bool input, UInt32 size, const void* value)
{
    // A description may omit its last four bytes; the structure is cleared first, so the missing
    // field reads as zero. The upper limit keeps the copy within a full description of 40 bytes.
    if (size < 36 || size > 40)
        return kConverterPropertySizeErr;
    OvStreamDescription given;
    std::memset(static_cast<void*>(&given), 0, sizeof(given));
    std::memcpy(static_cast<void*>(&given), value, size);
    const OvStreamDescription& current = input ? mInputFormat : mOutputFormat;
    if (given.mFormatID != kOvFormatLinearPCM || current.mFormatID != kOvFormatLinearPCM)
        return kTvxParamErr;
    if (!given.IsPlausible())
        return kTvxParamErr;
    // A single channel lies in memory the same way with or without this flag, so clearing it
    // leaves one form for mono.
    if (given.mChannelsPerFrame == 1)
        given.mFormatFlags &= ~static_cast<UInt32>(kAudioFormatFlagIsNonInterleaved);
    if (input) {
        mInputFormat = given;
        // The stored layout described the channels of the old format, so it is dropped along with
        // it.
        mInputLayout.reset();
    } else {
        mOutputFormat = given;
        mOutputLayout.reset();
    }
    ConverterSettings settings;
    GetSettings(settings);
    const OSStatus status = Rebuild(settings);
    if (status == 0)
        RemakeBufferLists();
    return status;
}

// Stores a layout for one side, passes it to the codec where one takes it, and rebuilds the
// stages. A null value or a size of 0 removes the stored layout. The previous layout is copied
// first so that it can be put back if speakers would be lost.
OSStatus AudioConverterChain::SetLayoutProperty(bool input, UInt32 size, const void* value)
{
    std::unique_ptr<OvAudioChannelLayout>& stored = input ? mInputLayout : mOutputLayout;
    std::unique_ptr<OvAudioChannelLayout> previous(stored ? new OvAudioChannelLayout(*stored) : nullptr);
    if (value == nullptr || size == 0) {
        stored.reset();
    } else {
        // A layout has a 12-byte header with its description count at offset 8, followed by 20
        // bytes per description.
        if (size < 12)
            return kConverterPropertySizeErr;
        const auto* layout = static_cast<const AudioChannelLayout*>(value);
        UInt32 descriptions;
        std::memcpy(&descriptions, static_cast<const unsigned char*>(value) + 8, 4);
        // Two descriptions need 52 bytes. The sum is done in 64 bits because in 32 bits a count of
        // 214748365 would wrap to a need of 16 bytes and pass. The test comes before the layout is
        // interpreted, so that reading it stays within the caller's bytes.
        if (static_cast<UInt64>(size) < 12 + 20 * static_cast<UInt64>(descriptions))
            return kConverterPropertySizeErr;
        UInt32 channels = 0;
        const OSStatus counted = GetChannelCountForLayout(*layout, channels);
        const UInt32 expected = input ? mInputFormat.mChannelsPerFrame : mOutputFormat.mChannelsPerFrame;
        if (counted != 0 || channels != expected)
            return kTvxParamErr;
        stored.reset(new OvAudioChannelLayout(layout, size));
        // A decoder takes the layout of its input, an encoder that of its
        // output (set on the codec, which the rebuilt stages keep).
        if (CodecConverter* codec = CodecStageThat(input)) {
            const OSStatus taken = input ? codec->SetCodecInputLayout(layout, size, channels)
                                         : codec->SetCodecOutputLayout(layout, size, channels);
            if (taken != 0)
                return taken;
        }
        // An encoder told the input's speakers, and no output layout, takes
        // one of its layouts that has room for all of them.
        if (input && !mOutputLayout) {
            if (CodecConverter* codec = CodecStageThat(false)) {
                const OSStatus chosen = codec->ChooseOutputLayoutFor(*stored);
                if (chosen != 0)
                    return chosen;
            }
        }
    }
    // This check has to follow the codec calls above, because it compares the layouts the codec
    // now reports.
    if (!SpeakersPlaced()) {
        // A speaker of the input with no room in the output would be dropped
        // to silence: the layout is refused and the converter keeps the
        // layouts it had.
        stored = std::move(previous);
        // The codec has already taken the refused layout, so it is given the previous one again.
        // The result is not checked, as the call fails with a format error in any case.
        if (stored) {
            if (CodecConverter* codec = CodecStageThat(input)) {
                const AudioChannelLayout& l = stored->Layout();
                UInt32 channels = 0;
                if (GetChannelCountForLayout(l, channels) == 0)
                    input ? codec->SetCodecInputLayout(&l, stored->ByteSize(), channels)
                          : codec->SetCodecOutputLayout(&l, stored->ByteSize(), channels);
            }
        }
        return kConverterFormatErr;
    }
    // The present stages were made for the earlier layouts, so the factory has to build them
    // again.
    ConverterSettings settings;
    GetSettings(settings);
    return Rebuild(settings);
}

// Tells whether each input speaker finds a place in the output, compared where the PCM stages
// begin and end. It answers true whenever the question does not arise: a channel map set by the
// caller, fewer output channels, an unknown layout, or equal layouts.
bool AudioConverterChain::SpeakersPlaced()
{
    if (mChannelMapSet)
        return true; // the caller's own channel map decides
    OvAudioChannelLayout start, end;
    if (PCMStartLayout(start) != 0 || PCMEndLayout(end) != 0)
        return true;
    // With a codec present the PCM stages see its decoded or not yet encoded channels, so its PCM
    // side replaces the chain's own channel count.
    UInt32 in = mInputFormat.mChannelsPerFrame, out = mOutputFormat.mChannelsPerFrame;
    if (CodecConverter* decoder = CodecStageThat(true))
        in = decoder->OutputFormat().mChannelsPerFrame;
    if (CodecConverter* encoder = CodecStageThat(false))
        out = encoder->InputFormat().mChannelsPerFrame;
    const UInt32 startChannels = OvAudioChannelLayout::NumberChannels(start.Layout());
    const UInt32 endChannels = OvAudioChannelLayout::NumberChannels(end.Layout());
    // Fewer channels asked for keep those the output has; an unknown side
    // takes the channels as they come.
    if (out < in || startChannels != in || endChannels != out || start == end)
        return true;
    // The map has one entry per output channel, preset to -1 for none. It is needed only for the
    // call; the decision rests on the number of speakers left unplaced.
    std::vector<SInt32> map(out, -1);
    UInt32 count = out, unplaced = 0;
    NearestSpeakerMapFromLayouts(start.Layout(), end.Layout(), count, map.data(), unplaced);
    return unplaced == 0;
}

OSStatus AudioConverterChain::SetProperty(UInt32 id, UInt32 size, const void* value)
{
    // A stage that claims the id handles it alone, and the chain does no further work, not even a
    // rebuild.
    if (BufferedAudioConverter* stage = RouteProperty(id))
        return stage->SetProperty(id, size, value);
    switch (id) {
    case kPropACID:
    case kPropACOD:
        return SetFormatProperty(id == kPropACID, size, value);
    case kPropICL:
    case kPropOCL:
        return SetLayoutProperty(id == kPropICL, size, value);
    case kPropCHMP: {
        const UInt32 channels = mOutputFormat.mChannelsPerFrame;
        if (size != 4 * channels)
            return kConverterPropertySizeErr;
        // The entries are copied into a vector because the caller's bytes need not be aligned for
        // SInt32.
        std::vector<SInt32> map(channels);
        std::memcpy(map.data(), value, size);
        for (SInt32 entry : map) {
            // An entry is -1 for no source or the index of an input channel. With two input
            // channels, {1, 0} and {0, -1} pass and {0, 2} is refused.
            if (entry != -1 && (entry < 0 || static_cast<UInt32>(entry) >= mInputFormat.mChannelsPerFrame))
                return kTvxParamErr;
        }
        return SetChannelMap(map.data(), channels);
    }
    case kPropACPS: {
        if (size != 8)
            return kConverterPropertySizeErr;
        // The 8 bytes are the array reference itself, not its contents. It is only borrowed during
        // the call and not released here.
        PlArrayRef array;
        std::memcpy(&array, value, 8);
        if (array == nullptr || PlGetTypeID(array) != PlArrayGetTypeID())
            return kTvxParamErr;
        for (PlIndex i = 0; i < PlArrayGetCount(array); ++i) {
            const void* item = PlArrayGetValueAtIndex(array, i);
            // Items that are not dictionaries are skipped without an error, and so is a dictionary
            // that matches no stage.
            if (item == nullptr || PlGetTypeID(item) != PlDictionaryGetTypeID())
                continue;
            auto dictionary = static_cast<PlDictionaryRef>(item);
            for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext) {
                if (st->MatchesSettings(dictionary)) {
                    // An error ends the whole call; settings already applied from earlier
                    // dictionaries stay in force.
                    const OSStatus status = st->SetSettings(dictionary);
                    if (status != 0)
                        return status;
                    // The first matching stage takes the dictionary, so a later stage of the same
                    // kind does not receive it as well.
                    break;
                }
            }
        }
        return 0;
    }
    case kPropPRIM: {
        // Reading this property adds up all stages, but writing it goes to the codec alone, and
        // only if the codec allows it.
        CodecConverter* codec = mCodecStage != nullptr ? mCodecStage->AsCodecConverter() : nullptr;
        if (codec == nullptr || !codec->PrimeInfoWritable())
            return kConverterPropertyErr;
        return codec->SetProperty(id, size, value);
    }
    case kPropACBD:
        // Only an encoding codec stage takes a bit depth.
        return kConverterPropertyErr;
    case kPropStatsOn: {
        if (size < 4)
            return kConverterPropertySizeErr;
        UInt32 on;
        std::memcpy(&on, value, 4);
        // The chain and its stages are switched together, because CopyStatisticsArray puts the
        // chain's counters and each stage's own statistics into one result.
        EnableStatistics(on != 0);
        for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext)
            st->EnableStatistics(on != 0);
        return 0;
    }
    default:
        return kConverterPropertyErr;
    }
}

PlStringRef AudioConverterChain::GetName() const
{
    return PLSTR("CompositeConverter");
}

// Prints both the ID the caller knows and the object's address, so the two can be matched in a
// log. The stages follow in data order, between the input and output layouts.
void AudioConverterChain::Print(FILE* stream) const
{
    std::fprintf(stream, "AudioConverter %p (%p):\n", reinterpret_cast<void*>(static_cast<uintptr_t>(mHandleID)),
                 static_cast<const void*>(this));
    if (mInputLayout)
        std::fprintf(stream, "  Input layout tag:  0x%x\n", static_cast<unsigned>(mInputLayout->Tag()));
    for (BufferedAudioConverter* st = mFirstStage; st != nullptr; st = st->mNext)
        st->PrintInfo(stream, "  ");
    if (mOutputLayout)
        std::fprintf(stream, "  Output layout tag: 0x%x\n", static_cast<unsigned>(mOutputLayout->Tag()));
}
