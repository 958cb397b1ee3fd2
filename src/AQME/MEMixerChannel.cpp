// The mixer channel: its chain, processors, render procedures and end of
// stream.
#include "AQME/MEMixerChannel.h"

#include "AQME/AQMixEngine.h"
#include "AQME/MESubmixGraph.h"

#include <Tonivex/AudioUnitProperties.h>

#include "Utility/OvHostTime.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const OSType kNorlo = TVX_FOURCC('n', 'r', 'l', 'o');
const AudioUnitPropertyID kPullSizeProperty = 3320;
const AudioUnitPropertyID kExtraLatencyProperty = 3321;

std::string TypeText(UInt32 type)
{
    char text[16];
    return AQMEStatusText(static_cast<OSStatus>(type), text);
}

// Whether a format is what a processing tap takes without conversion:
// native 32-bit float linear PCM with whole samples.
bool IsTapReadyFloat(const AudioStreamBasicDescription& f, UInt32 tapChannels)
{
    if (f.mFormatID != kAudioFormatLinearPCM || f.mFramesPerPacket != 1 || f.mBytesPerPacket != f.mBytesPerFrame ||
        f.mBitsPerChannel / 8 > f.mBytesPerFrame || f.mChannelsPerFrame < 1 ||
        (f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0)
        return false;
    UInt32 width = f.mBytesPerFrame;
    if ((f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0) {
        if (f.mBytesPerFrame % f.mChannelsPerFrame != 0)
            return false;
        width /= f.mChannelsPerFrame;
    }
    return width * 8 == f.mBitsPerChannel && (f.mFormatFlags & 1) != 0 && (f.mFormatFlags & (0x4 | 0x1F80)) == 0 &&
           width == 4 && (tapChannels == 0 || tapChannels == f.mChannelsPerFrame);
}

} // namespace

MEMixerChannel::MEMixerChannel(AQIONodeClient* client)
    : mClient(client), mSchedule(this, client), mRateSchedule(this, client)
{
    ResetChain();
}

MEMixerChannel::~MEMixerChannel()
{
    PlRelease(mLoudnessDict);
    mSchedule.Clear();
    mRateSchedule.Clear();
    mTap.Close();
    mEQ.Close();
    mTimePitch.Close();
    delete mConverterInsert;
    delete mTapDownstreamInsert;
    delete mSourceInsert;
    delete mTPUpstreamInsert;
    delete mTPDownstreamInsert;
    DestroyRateObserver();
}

AQMEDevice* MEMixerChannel::Device() const { return mSubgraph != nullptr ? mSubgraph->Device() : nullptr; }

AQMEIO_Base* MEMixerChannel::DeviceIO() const
{
    AQMEDevice* d = Device();
    return d != nullptr ? d->IO() : nullptr;
}

bool MEMixerChannel::DeviceIsOffline() const
{
    AQMEDevice* d = Device();
    return d != nullptr && d->IsOffline();
}

MEDeviceStreamClient* MEMixerChannel::GetStreamClient() { return mSubgraph != nullptr ? mSubgraph->Stream() : nullptr; }

void MEMixerChannel::ResetChain()
{
    mChain.mNodes.clear();
    if (mSourceInsert == nullptr)
        mSourceInsert = new XProcessingInsert("Source", MixInputProc, this, 1);
    mSourceInsert->SetFormat(true, &mClient->mIOFormat);
    mChain.addNode(mSourceInsert);
}

MCAudioUnit* MEMixerChannel::ProcessorForType(UInt32 type, AudioComponentDescription* outDesc)
{
    AudioComponentDescription d{};
    MCAudioUnit* slot = nullptr;
    switch (type) {
    case kMEProcessor_EQ:
        d = {TVX_FOURCC('a', 'u', 'f', 'x'), TVX_FOURCC('g', 'r', 'e', 'q'), kNorlo, 0, 0};
        slot = &mEQ;
        break;
    case kMEProcessor_TapPre:
    case kMEProcessor_TapPost:
        d = {TVX_FOURCC('a', 'u', 'f', 'c'), TVX_FOURCC('d', 'e', 'f', 'r'), kNorlo, 0, 0};
        slot = &mTap;
        break;
    case kMEProcessor_TimePitch:
        d = {TVX_FOURCC('a', 'u', 'f', 'c'),
             mTP.mAlgorithm == TVX_FOURCC('v', 's', 'p', 'd') ? TVX_FOURCC('v', 'a', 'r', 'i')
                                                               : TVX_FOURCC('n', 'u', 't', 'p'),
             kNorlo, 0, 0};
        slot = &mTimePitch;
        break;
    default: break;
    }
    if (outDesc != nullptr)
        *outDesc = d;
    return slot;
}

std::vector<MCAudioUnit*> MEMixerChannel::ActiveProcessors()
{
    std::vector<MCAudioUnit*> list;
    if (mTap.IsOpen() && mTapIsPreEffects)
        list.push_back(&mTap);
    if (mEQ.IsOpen())
        list.push_back(&mEQ);
    if (mTimePitch.IsOpen())
        list.push_back(&mTimePitch);
    if (mTap.IsOpen() && !mTapIsPreEffects)
        list.push_back(&mTap);
    return list;
}

OSStatus MEMixerChannel::IsProcessorEnabled(UInt32 type, UInt32* outEnabled)
{
    MCAudioUnit* slot = ProcessorForType(type, nullptr);
    if (slot == nullptr)
        return kAQMEErr_NoSuchProcessor;
    if (outEnabled != nullptr)
        *outEnabled = slot->IsOpen() ? 1 : 0;
    return 0;
}

OSStatus MEMixerChannel::EnableProcessor(UInt32 type, bool enable, AudioStreamBasicDescription* outFormat)
{
    AudioComponentDescription desc{};
    MCAudioUnit* slot = ProcessorForType(type, &desc);
    if (slot == nullptr)
        return kAQMEErr_NoSuchProcessor;
    if (outFormat != nullptr)
        *outFormat = AudioStreamBasicDescription{};
    if (slot->IsOpen() == enable)
        return 0;
    if (!enable) {
        slot->Close();
    } else {
        const OSStatus status = type == kMEProcessor_TimePitch ? OpenTimePitch() : slot->Open(OvComponent(desc));
        if (status != 0) {
            OV_LOG(kLogLevelError, kAQMEScope_aqme, "MEMixerChannel::EnableProcessor: failed to open processor type 0x%x",
                   unsigned(type));
            return status;
        }
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "enabling processor type %s", TypeText(type).c_str());
        if (slot == &mTap) {
            mTap.mTag = type;
            mTapIsPreEffects = type == kMEProcessor_TapPre ? 1 : 0;
            const UInt32 pull = 4096;
            AQMEThrowIfError(mTap.SetProperty(kPullSizeProperty, kAudioUnitScope_Global, 0, &pull, 4),
                             "MEMixerChannel::EnableProcessor");
            AQMEThrowIfError(AudioUnitAddRenderNotify(mTap.AU(), TapRenderNotify, this),
                             "MEMixerChannel::EnableProcessor");
        }
    }
    OSStatus status;
    auto* graph = dynamic_cast<SubmixGraph*>(mSubgraph);
    if (type == kMEProcessor_TimePitch && mConnected && graph != nullptr) {
        // The mixer pulls the chain's last node: a playing channel leaves
        // the mixer while its chain changes.
        graph->ConnectInputChannel(false, this, false);
        status = RebuildMixerChannelChain(type);
        graph->ConnectInputChannel(true, this, false);
    } else {
        status = RebuildMixerChannelChain(type);
    }
    if (status == 0 && enable && outFormat != nullptr)
        slot->GetStreamFormat(kAudioUnitScope_Output, 0, *outFormat);
    return status;
}

OSStatus MEMixerChannel::SetProcessorFormats(MCAudioUnit& unit, const AudioStreamBasicDescription& format, bool required)
{
    OSStatus status = unit.SetStreamFormat(kAudioUnitScope_Input, 0, format);
    if (status != 0) {
        if (required)
            AQMEThrow("MEMixerChannel::RebuildMixerChannelChain", status);
        return 1; // left out without a status
    }
    status = unit.SetStreamFormat(kAudioUnitScope_Output, 0, format);
    if (status != 0 && required)
        AQMEThrow("MEMixerChannel::RebuildMixerChannelChain", status);
    return status;
}

OSStatus MEMixerChannel::RebuildMixerChannelChain(UInt32 type)
{
    const bool wasInitialized = mInitialized != 0;
    Uninitialize();
    delete mConverterInsert;
    mConverterInsert = nullptr;
    ResetChain();
    AudioStreamBasicDescription current = mClient->mIOFormat;
    OSStatus result = 0;
    if (mTap.IsOpen() && !IsTapReadyFloat(current, mTapChannels)) {
        if (mTapChannels == 0)
            mTapChannels = current.mChannelsPerFrame;
        AudioStreamBasicDescription target = MEDeviceStreamClient::FloatFormat(current.mSampleRate, mTapChannels);
        UInt32 failed = 0;
        mConverterInsert = new XConverterInsert("Converter", current, target, nullptr, &failed);
        mChain.addNode(mConverterInsert);
        current = target;
    }
    std::vector<XProcessingBase*> nodes;
    for (MCAudioUnit* unit : ActiveProcessors()) {
        if (unit == &mTap) {
            if (mTapDownstreamInsert == nullptr)
                mTapDownstreamInsert = new XProcessingInsert("TapDownstream", TapDownstream, this, 0);
            nodes.push_back(mTapDownstreamInsert);
            unit->ConnectInput(0, nullptr, 0);
            SetProcessorFormats(*unit, current, true);
            if (!DeviceIsOffline())
                nodes.push_back(unit);
            continue;
        }
        unit->ConnectInput(0, nullptr, 0);
        const OSStatus status = SetProcessorFormats(*unit, current, false);
        if (status == 1)
            continue;
        if (status != 0) {
            if (unit->mTag == type)
                result = status;
            continue;
        }
        if (unit == &mTimePitch) {
            // The unit pulls the client through the upstream insert; the
            // chain pulls the unit through the downstream insert.
            if (mTPUpstreamInsert == nullptr)
                mTPUpstreamInsert = new XProcessingInsert("TimePitchUpstream", TimePitchUpstream, this, 0);
            if (mTPDownstreamInsert == nullptr)
                mTPDownstreamInsert = new XProcessingInsert("TimePitchDownstream", TimePitchDownstream, this, 0);
            mTPUpstreamInsert->SetFormat(true, &current);
            mTPDownstreamInsert->SetFormat(true, &current);
            nodes.push_back(mTPUpstreamInsert);
            nodes.push_back(unit);
            nodes.push_back(mTPDownstreamInsert);
            continue;
        }
        nodes.push_back(unit);
    }
    mChain.addNode(nodes);
    mParametersAtTapRender.store(mTap.IsOpen() && !DeviceIsOffline() && !mTimePitch.IsOpen(),
                                 std::memory_order_release);
    mParametersAtTapRenderAfterTimePitch.store(mTap.IsOpen() && !DeviceIsOffline() && mTimePitch.IsOpen() &&
                                                   !mTapIsPreEffects,
                                               std::memory_order_release);
    TimePitchRebuilt();
    if (wasInitialized)
        Initialize();
    return result;
}

void MEMixerChannel::Initialize()
{
    if (mInitialized)
        return;
    AQMEIO_Base* io = DeviceIO();
    UInt32 frames = io != nullptr ? static_cast<UInt32>(io->GetMaxIOBufferFrameSize()) : 4096;
    MEDeviceStreamClient* stream = GetStreamClient();
    const Float64 streamRate = stream != nullptr ? stream->ClientFormat().mSampleRate : 0.0;
    if (streamRate > 0.0 && mClient->mIOFormat.mSampleRate != streamRate)
        frames = static_cast<UInt32>(mClient->mIOFormat.mSampleRate / streamRate * frames + 16);
    for (auto it = mChain.mNodes.rbegin(); it != mChain.mNodes.rend(); ++it) {
        try {
            (*it)->SetMaxFrames(frames);
        } catch (const OvException&) {
            // A unit that refuses the count keeps its own.
        }
        if (*it == &mTimePitch)
            frames *= 2;
    }
    TimePitchInitialize();
    if (mTap.IsOpen() && mTapIsPreEffects) {
        const UInt32 extra = mTimePitch.IsOpen() ? 4096 : 0;
        mTap.SetProperty(kExtraLatencyProperty, kAudioUnitScope_Global, 0, &extra, 4);
    }
    const bool offline = DeviceIsOffline();
    for (MCAudioUnit* unit : ActiveProcessors()) {
        if (unit == &mTap && offline)
            continue;
        const OSStatus status = unit->Initialize();
        if (status != 0) {
            char text[16];
            OV_LOG(kLogLevelError, kAQMEScope_aqme, "AQMEDevice: couldn't initialize processor (%s)",
                   AQMEStatusText(status, text));
        }
    }
    mInitialized = 1;
}

void MEMixerChannel::Uninitialize()
{
    if (!mInitialized)
        return;
    char text[16];
    // The tap's worker, which renders the time-pitch unit behind a
    // post-effects tap, stops first: the time-pitch state it writes is then
    // saved without it running.
    if (mTap.IsOpen() && mTap.IsInitialized())
        mTap.Uninitialize();
    TimePitchUninitialize();
    for (MCAudioUnit* unit : ActiveProcessors()) {
        if (!unit->IsInitialized())
            continue;
        const OSStatus status = unit->Uninitialize();
        if (status != 0)
            OV_LOG(kLogLevelInfo, kAQMEScope_aqme, "AQMEDevice: couldn't uninitialize processor (%s)",
                   AQMEStatusText(status, text));
    }
    mInitialized = 0;
}

void MEMixerChannel::Reset()
{
    char text[16];
    for (MCAudioUnit* unit : ActiveProcessors()) {
        const OSStatus status = unit->Reset(kAudioUnitScope_Global, 0);
        if (status != 0)
            OV_LOG(kLogLevelInfo, kAQMEScope_aqme, "AQMEDevice: couldn't reset processor (%s)",
                   AQMEStatusText(status, text));
    }
    mRateSchedule.Clear();
    mRate = 1.0f;
    TimePitchReset();
}

OSStatus MEMixerChannel::ResetProcessors(bool startingTimeline)
{
    if (!ActiveProcessors().empty()) {
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "ionc@%p: Resetting processors (%sdisconnecting)",
               static_cast<void*>(mClient), mConnected ? "" : "not ");
        auto* graph = dynamic_cast<SubmixGraph*>(mSubgraph);
        if (mConnected && graph != nullptr) {
            graph->ConnectInputChannel(false, this, false);
            Reset();
            graph->ConnectInputChannel(true, this, false);
        } else {
            Reset();
        }
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "ionc@%p: Finished resetting processors", static_cast<void*>(mClient));
    }
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "ionc@%p: startingTimeline %d", static_cast<void*>(mClient),
           int(startingTimeline));
    if (startingTimeline)
        mStartingTimeline = 1;
    return 0;
}

OSStatus MEMixerChannel::AccessProcessorProperty(UInt32 type, UInt32 property, bool set, UInt32* ioSize, void* data)
{
    if (type == kMEProcessor_Channel) {
        if (set && property == TVX_FOURCC('l', 'o', 'u', 'd')) {
            if (ioSize == nullptr || data == nullptr || *ioSize < sizeof(MELoudnessRecord))
                return kTvxParamErr;
            MELoudnessRecord record;
            std::memcpy(&record, data, sizeof(record));
            PlRelease(mLoudnessDict);
            mLoudnessDict = static_cast<PlDictionaryRef>(PlRetain(record.mDictionary));
            mForceTovelle = record.mForceOn;
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "mForceTovelle %d, mLoudnessDict %p", int(mForceTovelle),
                   static_cast<const void*>(mLoudnessDict));
            ApplyLoudness(&record.mTime);
            return 0;
        }
        if (set && property == TVX_FOURCC('q', 'c', 'h', 'g')) {
            if (auto* graph = dynamic_cast<SubmixGraph*>(mSubgraph))
                graph->UpdateSRC();
            return 0;
        }
        return kAQMEErr_NoSuchProcessor;
    }
    if (type == kMEProcessor_TimePitch) {
        const OSStatus own = TimePitchProperty(property, set, ioSize, data);
        if (own != -1)
            return own;
    }
    MCAudioUnit* slot = ProcessorForType(type, nullptr);
    if (slot == nullptr)
        return kAQMEErr_NoSuchProcessor;
    if (!slot->IsOpen())
        return kAQMEErr_ProcessorNotOpen;
    if (ioSize == nullptr)
        return kTvxParamErr;
    OSStatus status;
    if (set && property == TVX_FOURCC('_', 't', 'n', 'c') && slot == &mTap) {
        if (*ioSize < 4 || data == nullptr)
            return kTvxParamErr;
        UInt32 channels;
        std::memcpy(&channels, data, 4);
        status = 0;
        if (channels != mTapChannels) {
            mTapChannels = channels;
            status = RebuildMixerChannelChain(type);
        }
    } else if (set) {
        status = slot->SetProperty(property, kAudioUnitScope_Global, 0, data, *ioSize);
    } else {
        status = slot->GetProperty(property, kAudioUnitScope_Global, 0, data, ioSize);
    }
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "%s %s; err %d", set ? "set" : "get", TypeText(property).c_str(),
           int(status));
    return status;
}

// ---- render procedures ----

OSStatus MEMixerChannel::MixInputProc(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                      UInt32, UInt32 frames, AudioBufferList* data)
{
    auto* self = static_cast<MEMixerChannel*>(refCon);
    AQIONodeClient* client = self->mClient;
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p MixInputProc t=%.f", static_cast<void*>(client),
           timeStamp->mSampleTime);
    const QueueTimeStamp q = AQMEToQueueTimeStamp(*timeStamp);
    client->mTimestampGenerator.SetAnchor(q);
    const UInt32 r = client->DequeueOutput(q, frames, data, true);
    client->mPulled.store(true);
    if (r & 0x200)
        self->PropagateEndOfStream(1, (timeStamp->mFlags & kAudioTimeStampHostTimeValid) ? timeStamp->mHostTime : 1);
    // Before the update: a fade begun here steps the pause stage in it.
    // Behind a tap without a time-pitch unit the tap's output fades instead.
    if (!self->mParametersAtTapRender.load(std::memory_order_acquire))
        self->ApplyResumeFade(q.mSampleTime, frames, data, (r & 0x400) != 0);
    const bool here = !self->mTimePitch.IsOpen() && !self->mParametersAtTapRender.load(std::memory_order_acquire);
    if (here) {
        try {
            self->UpdateParameters(&q, frames);
        } catch (...) {
            // Logged where it was thrown; the slice still plays.
        }
    }
    if (r & 0x400) {
        const UInt32 bpf = client->mIOFormat.mBytesPerFrame;
        const UInt64 want = static_cast<UInt64>(frames) * bpf;
        for (UInt32 i = 0; i < data->mNumberBuffers; ++i) {
            AudioBuffer& b = data->mBuffers[i];
            UInt64 bytes = want;
            if (b.mDataByteSize < want) {
                OV_LOG(kLogLevelError, 0,
                       "AQME: ZeroSlice: buf %p has %d bytes; zeroing %d fr / %d bytes at offset %d fr / %d bytes (%d bytes/fr)",
                       b.mData, int(b.mDataByteSize), int(frames), int(want), 0, 0, int(bpf));
                bytes = b.mDataByteSize;
            }
            if (b.mData != nullptr)
                std::memset(b.mData, 0, static_cast<size_t>(bytes));
        }
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p ZeroSilentClient", static_cast<void*>(client));
        *flags |= kAudioUnitRenderAction_OutputIsSilence;
    }
    return 0;
}

OSStatus MEMixerChannel::TapRenderNotify(void* refCon, AudioUnitRenderActionFlags* flags,
                                         const AudioTimeStamp* timeStamp, UInt32, UInt32 frames, AudioBufferList* data)
{
    auto* self = static_cast<MEMixerChannel*>(refCon);
    if ((*flags & kAudioUnitRenderAction_PostRender) == 0)
        return 0;
    // The mixer pulls the tap unit with its own slice, as it would pull the
    // source without a tap: the ramps fit the slice the mixer renders.
    QueueTimeStamp q = AQMEToQueueTimeStamp(*timeStamp);
    if (self->mParametersAtTapRender.load(std::memory_order_acquire)) {
        // The renderer's slice holds the source's samples of the same node
        // time (its worker pulls ahead in the mixer's time line).
        self->ApplyResumeFade(q.mSampleTime, frames, data, (*flags & kAudioUnitRenderAction_OutputIsSilence) != 0,
                              true);
    } else {
        if (!self->mParametersAtTapRenderAfterTimePitch.load(std::memory_order_acquire))
            return 0;
        // Behind a time-pitch unit the slice's time is the unit's input
        // time, which the worker recorded when it rendered the slice.
        SInt64 upstream = 0;
        if (!self->TapSliceUpstreamTime(timeStamp->mSampleTime, upstream))
            return 0;
        q.mSampleTime = upstream;
    }
    try {
        self->UpdateParameters(&q, frames);
    } catch (...) {
        // Logged where it was thrown; the slice still plays.
    }
    return 0;
}

OSStatus MEMixerChannel::TapDownstream(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp,
                                       UInt32, UInt32 frames, AudioBufferList* data)
{
    auto* self = static_cast<MEMixerChannel*>(refCon);
    AudioTimeStamp copy = *timeStamp;
    UInt32 outFlags = 0;
    UInt32 n = frames;
    const OSStatus status = self->mClient->ProcessTap(TapSourceAudio, self, &copy, &n, data, &outFlags);
    const SInt32 before = self->mTapIsPreEffects ? 1 : 3;
    if (self->mEndOfStreamStage == before &&
        ((outFlags & 0x200) != 0 || timeStamp->mSampleTime >= self->mTapEndSampleTime))
        self->PropagateEndOfStream(static_cast<UInt32>(before + 1),
                                   (timeStamp->mFlags & kAudioTimeStampHostTimeValid) ? timeStamp->mHostTime : 1);
    return status;
}

OSStatus MEMixerChannel::TapSourceAudio(void* refCon, UInt32* outFlags, const AudioTimeStamp* timeStamp, UInt32 frames,
                                        AudioBufferList* data, Float64* outSampleTime, UInt32* outFrames)
{
    auto* self = static_cast<MEMixerChannel*>(refCon);
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus status = self->mTapDownstreamInsert->PullInput(&flags, timeStamp, frames, data);
    UInt32 result = (flags & kAudioUnitRenderAction_OutputIsSilence) ? 0x400 : 0;
    const SInt32 before = self->mTapIsPreEffects ? 1 : 3;
    if (self->mEndOfStreamStage >= before) {
        result |= 0x200;
        if (self->mTapEndSampleTime == kUnsetTime)
            self->mTapEndSampleTime = timeStamp->mSampleTime + 3.0 * self->mClient->mIOFormat.mSampleRate;
    }
    if (outFlags != nullptr)
        *outFlags = result;
    if (outSampleTime != nullptr)
        *outSampleTime = timeStamp->mSampleTime;
    if (outFrames != nullptr)
        *outFrames = frames;
    return status;
}

void MEMixerChannel::PropagateEndOfStream(UInt32 stage, UInt64 hostTime)
{
    const bool preTap = mTap.IsOpen() && mTapIsPreEffects;
    const bool postTap = mTap.IsOpen() && !mTapIsPreEffects;
    if (stage == 1 && !preTap)
        stage = 2;
    if (stage == 2 && !mTimePitch.IsOpen())
        stage = 3;
    if (stage == 3 && !postTap)
        stage = 4;
    if (static_cast<SInt32>(stage) <= mEndOfStreamStage)
        return;
    mEndOfStreamStage = static_cast<SInt32>(stage);
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "ionc@%p: EndOfStream %d @ host time %llu", static_cast<void*>(mClient),
           int(stage), static_cast<unsigned long long>(hostTime));
    if (stage != 4 || mClient->mEndOfStreamHostTime.load() != 0)
        return;
    UInt32 latency = 0;
    if (AQMEIO_Base* io = DeviceIO()) {
        try {
            latency = io->GetLatencySamples(true);
        } catch (const OvException&) {
            latency = 0;
        }
    }
    MEDeviceStreamClient* stream = GetStreamClient();
    const Float64 rate = stream != nullptr ? stream->ClientFormat().mSampleRate : 0.0;
    const Float64 seconds = (rate > 0.0 ? latency / rate : 0.0) + 0.05;
    mClient->mEndOfStreamHostTime.store(hostTime + static_cast<UInt64>(HostTimeBase::GetFrequency() * seconds));
}

void MEMixerChannel::Print(FILE* f)
{
    char text[129];
    mClient->GetDescription(text, sizeof(text));
    const char* indent = "             ";
    std::fprintf(f, "%s%s, running: %d\n", indent, text, int(mClient->mIsRunning.load()));
    for (XProcessingBase* node : mChain.mNodes) {
        if (XProcessingInsertBase* insert = node->AsInsert()) {
            std::fprintf(f, "%s%-24.24s\n", indent, insert->Name());
            continue;
        }
        if (node == &mEQ)
            std::fprintf(f, "%sEQ, preset=%d ", indent, 0);
        else if (node == &mTap)
            std::fprintf(f, mTapIsPreEffects ? "%sPre-FX tap: " : "%sPost-FX tap: ", indent);
        else
            std::fprintf(f, "%sUnknown AU: ", indent);
        if (XAudioUnit* unit = node->AsAudioUnit()) {
            unit->PrintDescription(f);
            unit->PrintFormatLine(f, kAudioUnitScope_Input, 0, indent, "input               ");
            unit->PrintFormatLine(f, kAudioUnitScope_Output, 0, indent, "output              ");
        }
    }
    if (mClient->mSRCAlgorithm != 0 || mClient->mSRCQuality >= 0)
        std::fprintf(f, "%sSample rate converter complexity %s; quality %d\n", indent,
                     TypeText(mClient->mSRCAlgorithm).c_str(), int(mClient->mSRCQuality));
}

void MEMixerChannel::RecordTapSliceTime(Float64 downstream, UInt32 frames, SInt64 upstream, Float32 rate)
{
    TapSliceTime& e = mTapSliceTimes[mTapSliceNext];
    mTapSliceNext = (mTapSliceNext + 1) % kTapSliceTimes;
    const UInt32 sequence = e.mSequence.load(std::memory_order_relaxed);
    e.mSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    e.mDownstream.store(downstream, std::memory_order_relaxed);
    e.mFrames.store(frames, std::memory_order_relaxed);
    e.mUpstream.store(upstream, std::memory_order_relaxed);
    e.mRate.store(rate, std::memory_order_relaxed);
    e.mSequence.store(sequence + 2, std::memory_order_release);
}

bool MEMixerChannel::TapSliceUpstreamTime(Float64 downstream, SInt64& outUpstream) const
{
    for (const TapSliceTime& e : mTapSliceTimes) {
        const UInt32 before = e.mSequence.load(std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        const Float64 d = e.mDownstream.load(std::memory_order_relaxed);
        const UInt32 frames = e.mFrames.load(std::memory_order_relaxed);
        const SInt64 u = e.mUpstream.load(std::memory_order_relaxed);
        const Float32 rate = e.mRate.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (e.mSequence.load(std::memory_order_relaxed) != before)
            continue;
        if (!(d <= downstream && downstream < d + Float64(frames)))
            continue;
        outUpstream = u == kInvalidSampleTime ? u : u + SInt64(std::llround((downstream - d) * Float64(rate)));
        return true;
    }
    return false;
}
