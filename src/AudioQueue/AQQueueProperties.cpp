// The queue's device and processor properties: the device's rate, channel
// count, buffer size and latency through the node's I/O unit; the channel
// map (a private engine of the device plays a queue that has one); the
// WASAPI choice, the channel layout, the queue's name and client token; the
// EQ, time-pitch bypass and rate range of the mixer channel's processors;
// the dynamics mode, loudness, sample-rate converter settings and the
// acquisition of the play resources.
#include "AudioQueue/AudioQueueObject.h"

#include "AQME/AQMEIO.h"
#include "AQME/MEMixerChannel.h"
#include "AudioQueue/AQConverterThread.h"
#include "Utility/OvLogging.h"

#include <cstring>

namespace {
// Takes an array of five characters, four letters and the terminator, so a literal of another
// length does not compile. Being constexpr, the results can serve as case labels.
constexpr UInt32 C(const char (&s)[5])
{
    return TVX_FOURCC(s[0], s[1], s[2], s[3]);
}
constexpr UInt32 kPropSampleRate = C("aqsr");
constexpr UInt32 kPropDeviceChannels = C("aqdc");
constexpr UInt32 kPropChannelMap = C("aqcm");
constexpr UInt32 kPropUseWASAPI = C("qwas");
constexpr UInt32 kPropChannelLayout = C("aqcl");
constexpr UInt32 kPropQueueName = C("cuid");
constexpr UInt32 kPropClientToken = C("ctok");
constexpr UInt32 kPropDeviceBufferFrames = C("dvbf");
constexpr UInt32 kPropEnableEQ = C("q_eq");
constexpr UInt32 kPropTimePitchBypass = C("qtpb");
constexpr UInt32 kPropRateRange = C("tcrg");
constexpr UInt32 kPropDeviceLatency = C("qdtl");
constexpr UInt32 kPropDynamicsMode = C("qdyn");
constexpr UInt32 kPropLoudness = C("qldn");
constexpr UInt32 kPropAcquire = C("qacq");
constexpr UInt32 kPropSRCAlgorithm = C("srca");
constexpr UInt32 kPropSRCQuality = C("srcq");
constexpr UInt32 kPropMagicCookie = C("aqmc");
constexpr UInt32 kConverterDecompressionCookie = C("dmgc");
constexpr UInt32 kConverterCompressionCookie = C("cmgc");
constexpr UInt32 kTimePitchBypassParameter = 21;
// Refuses a channel map or a WASAPI choice on a queue that renders offline.
constexpr OSStatus kStatusOfflineMode = -66626;

// A 4-byte value.
bool ReadWord(const void* data, UInt32 size, UInt32& out)
{
    if (data == nullptr || size != 4)
        return false;
    std::memcpy(&out, data, 4);
    return true;
}
} // namespace

// Tells by direction whether the functions below handle an id. An id added here needs its own
// branch in the getter or setter too, or it ends in their InvalidProperty default.
bool AudioQueueObject::IsDeviceProperty(UInt32 id, bool set)
{
    switch (id) {
    // Both directions.
    case kPropChannelMap:
    case kPropQueueName:
    case kPropDeviceBufferFrames:
    case kPropEnableEQ:
    case kPropDynamicsMode:
        return true;
    // Read here, written through the general path.
    case kPropSampleRate:
    case kPropDeviceChannels:
    case kPropRateRange:
    case kPropDeviceLatency:
    case kPropMagicCookie:
        return !set;
    // Written here, read through the general path.
    case kPropUseWASAPI:
    case kPropChannelLayout:
    case kPropClientToken:
    case kPropTimePitchBypass:
    case kPropLoudness:
    case kPropAcquire:
    case kPropSRCAlgorithm:
    case kPropSRCQuality:
        return set;
    default:
        return false;
    }
}

OSStatus AudioQueueObject::GetDevicePropertySize(UInt32 id, UInt32& outSize)
{
    switch (id) {
    case kPropSampleRate:
    case kPropQueueName:
        outSize = 8;
        return 0;
    case kPropRateRange:
        outSize = 16;
        return 0;
    case kPropChannelMap: {
        const OSStatus status = Connect();
        if (status != 0)
            return status;
        const auto map = static_cast<PlDataRef>(mChannelMap.Get());
        // A queue without a map reports size 0 and succeeds, while reading the map itself then
        // fails with kAudioQueueErr_InvalidPropertyValue.
        outSize = map != nullptr ? UInt32(PlDataGetLength(map)) : 0;
        return 0;
    }
    case kPropMagicCookie:
        return ReadConverterCookie(nullptr, outSize);
    default:
        outSize = 4;
        return 0;
    }
}

OSStatus AudioQueueObject::GetDeviceProperty(UInt32 id, void* data, UInt32& ioSize)
{
    // The name, the dynamics mode and the EQ switch are answered before the Connect below, so they
    // can be read from a queue that has no connection or cannot get one.
    if (id == kPropQueueName) {
        // A new reference for the reply (none without a name).
        PlTypeRef name = mQueueName.Get();
        if (name != nullptr)
            PlRetain(name);
        std::memcpy(data, &name, sizeof name);
        ioSize = sizeof name;
        return 0;
    }
    if (id == kPropDynamicsMode) {
        // The mode is kept by the node manager and the call names no queue, so this is not a
        // setting of this queue alone.
        const UInt32 mode = AQIONodeManager::DynamicsMode();
        std::memcpy(data, &mode, 4);
        ioSize = 4;
        return 0;
    }
    if (id == kPropEnableEQ) {
        const UInt32 value = mEQEnabled ? 1 : 0;
        std::memcpy(data, &value, 4);
        ioSize = 4;
        return 0;
    }
    if (id == kPropMagicCookie)
        return ReadConverterCookie(data, ioSize);
    OSStatus status = Connect();
    if (status != 0)
        return status;
    if (id == kPropChannelMap) {
        const auto map = static_cast<PlDataRef>(mChannelMap.Get());
        if (map == nullptr)
            return kAudioQueueErr_InvalidPropertyValue;
        const UInt32 length = UInt32(PlDataGetLength(map));
        // A map is not cut short: two entries take 8 bytes, and a buffer of 4 is refused with
        // ioSize unchanged.
        if (ioSize < length)
            return kAudioQueueErr_InvalidPropertySize;
        std::memcpy(data, PlDataGetBytePtr(map), length);
        ioSize = length;
        return 0;
    }
    if (id == kPropRateRange) {
        UInt32 size = 16;
        // The time-pitch processor writes the range straight into the caller's buffer, which must
        // have room for 16 bytes. Its error is logged and passed on.
        status = mNode->AccessProcessorProperty(this, kMEProcessor_TimePitch, C("tprr"), false, &size, data);
        if (status != 0)
            OV_LOG(kLogLevelDetails, 0, "TimePitchProperty accessed; error %d", int(status));
        ioSize = 16;
        return status;
    }
    // The device through the node's I/O unit.
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    // The manager's mutex, taken above, stays held from fetching the I/O unit to the last call on
    // it.
    AQMEIO_Base* io = mNode->GetIOUnit(this);
    if (io == nullptr)
        return kAudioQueueErr_InvalidDevice;
    if (id == kPropSampleRate) {
        const Float64 rate = io->GetDeviceSampleRate();
        std::memcpy(data, &rate, 8);
        ioSize = 8;
        return 0;
    }
    UInt32 value = 0;
    switch (id) {
    case kPropDeviceChannels:
        value = io->GetNumberChannels(mIsInput);
        break;
    case kPropDeviceBufferFrames:
        value = UInt32(io->GetCurrentIOBufferFrameSize());
        break;
    case kPropDeviceLatency:
        // The flag runs opposite to the one for the channel count: true for a playing queue, false
        // for a recording one.
        value = io->GetLatencySamples(!mIsInput);
        break;
    default:
        return kAudioQueueErr_InvalidProperty;
    }
    std::memcpy(data, &value, 4);
    ioSize = 4;
    return 0;
}

OSStatus AudioQueueObject::SetDeviceProperty(UInt32 id, const void* data, UInt32 size)
{
    switch (id) {
    case kPropChannelMap: {
        // Setting a map drops the connection further down, so a running queue is refused before
        // anything changes.
        if (mStarted.load())
            return kAudioQueueErr_InvalidRunState;
        if (mOfflineRender)
            return kStatusOfflineMode;
        // Entries are 4 bytes each. Size 0 is valid, even with null data, and removes the map.
        if (size % 4 != 0 || (size != 0 && data == nullptr))
            return kAudioQueueErr_InvalidPropertySize;
        PlDataRef map = size != 0 ? PlDataCreate(nullptr, static_cast<const UInt8*>(data), size) : nullptr;
        // The present connection was made for the old map. It goes first, and the new map takes
        // effect when ConnectWithChannelMap gives it to a new engine.
        Disconnect();
        mChannelMap.Set(map);
        if (map != nullptr)
            PlRelease(map);
        return 0;
    }
    case kPropUseWASAPI: {
        UInt32 value = 0;
        if (!ReadWord(data, size, value))
            return kAudioQueueErr_InvalidPropertySize;
        if (mStarted.load())
            return kAudioQueueErr_InvalidRunState;
        if (mOfflineRender)
            return kStatusOfflineMode;
        // Value 1 picks the WASAPI output; any other value, not just 0, goes back to the default
        // output.
        PlStringRef uid = PlStringCreateWithCString(nullptr, value == 1 ? "AQWinWASAPI" : "AQWinDefaultOutput",
                                                    kPlStringEncodingUTF8);
        Disconnect();
        // The map goes with the old device, so a client that wants one sets it after this
        // property.
        mChannelMap.Set(nullptr);
        SetDeviceUID(uid);
        PlRelease(uid);
        return 0;
    }
    case kPropChannelLayout: {
        // The layout must hold the descriptions it counts.
        const auto* layout = static_cast<const AudioChannelLayout*>(data);
        // The size test comes first, so the count is not read from a block too short to hold it.
        // The layout takes 12 bytes plus 20 for each description: two need 52. The 64-bit product
        // keeps a huge count from wrapping round to a small size.
        if (layout == nullptr || size < 12 ||
            UInt64(size) < 12 + 20 * UInt64(layout->mNumberChannelDescriptions))
            return kAudioQueueErr_InvalidPropertySize;
        mIOLayout = OvAudioChannelLayout(layout);
        // Unlike the map and the WASAPI choice, a layout is accepted while the queue runs, and it
        // stops the queue.
        Stop(true);
        Disconnect();
        return 0;
    }
    case kPropQueueName:
    case kPropLoudness: {
        // A Pellan object (the server's reader keeps its reference).
        if (data == nullptr || size != sizeof(PlTypeRef))
            return kAudioQueueErr_InvalidPropertySize;
        PlTypeRef object = nullptr;
        std::memcpy(&object, data, sizeof object);
        if (id == kPropLoudness)
            return SetLoudness(object);
        // A null reference passes the size check too and leaves the queue without a name.
        mQueueName.Set(object);
        return 0;
    }
    case kPropClientToken:
        if (data == nullptr || size != sizeof mClientToken)
            return kAudioQueueErr_InvalidPropertySize;
        std::memcpy(mClientToken, data, sizeof mClientToken);
        return 0;
    default:
        break;
    }
    // The properties with other sizes have returned above; whatever gets here must be one 4-byte
    // word.
    UInt32 value = 0;
    if (!ReadWord(data, size, value))
        return kAudioQueueErr_InvalidPropertySize;
    // These two are settled before the Connect below: the dynamics mode needs no connection, and
    // giving up resources must not make one.
    switch (id) {
    case kPropDynamicsMode:
        AQIONodeManager::SetDynamicsMode(value);
        return 0;
    case kPropAcquire:
        // A nonzero value acquires by connecting. Zero takes a stopped queue out of the converter
        // manager; a started queue stays its client.
        if (value != 0)
            return Connect();
        if (mStarted.load())
            OV_LOG(kLogLevelDetails, 0, "aq@%p: Releasing hardware codec", static_cast<void*>(this));
        else
            AQConverterManager::RemoveClient(this);
        return 0;
    default:
        break;
    }
    // Checked ahead of Connect, so a refused change has no side effect.
    if (id == kPropEnableEQ && mStarted.load())
        return kAudioQueueErr_InvalidRunState;
    OSStatus status = Connect();
    if (status != 0)
        return status;
    switch (id) {
    case kPropEnableEQ:
        // Stored before the node is asked, so ApplyProcessorSettings can repeat the choice on a
        // later node even if this call fails.
        mEQEnabled = value != 0;
        return mNode->EnableProcessor(this, kMEProcessor_EQ, mEQEnabled, nullptr);
    case kPropTimePitchBypass: {
        mTimePitchBypass = value != 0;
        // Tells a bypass set to 0 from one that was not set, so ApplyProcessorSettings sends a
        // value only where the client chose one.
        mTimePitchBypassSet = true;
        UInt32 bypass = mTimePitchBypass ? 1 : 0, bytes = 4;
        status = mNode->AccessProcessorProperty(this, kMEProcessor_TimePitch, kTimePitchBypassParameter, true, &bytes,
                                                &bypass);
        if (status != 0)
            OV_LOG(kLogLevelDetails, 0, "TimePitchProperty accessed; error %d", int(status));
        return status;
    }
    case kPropDeviceBufferFrames: {
        OvMutexLocker lock(AQIONodeManager::GetMutex());
        AQMEIO_Base* io = mNode->GetIOUnit(this);
        if (io == nullptr)
            return kAudioQueueErr_InvalidDevice;
        // The unit takes a signed count, so larger values are held at 2147483647; a plain cast
        // would turn 0xFFFFFFFF into -1.
        io->SetCurrentIOBufferFrameSize(SInt32(std::min<UInt32>(value, 0x7FFFFFFF)));
        return 0;
    }
    case kPropSRCAlgorithm:
    case kPropSRCQuality: {
        if (id == kPropSRCAlgorithm) {
            mSRCAlgorithm = value;
            // An unknown code is not refused: it is kept in mSRCAlgorithm and gets rank 0.
            mSRCRank = value == C("line") ? 1 : value == C("norm") ? 2 : value == C("bats") ? 3 : 0;
        } else {
            mSRCQuality = SInt32(value);
        }
        // The mixer channel builds its rate converter again.
        UInt32 changed = 1, bytes = 4;
        // The word sent is just a signal with the value 1; the settings themselves stay in the
        // queue's members.
        return mNode->AccessProcessorProperty(this, kMEProcessor_Channel, C("qchg"), true, &bytes, &changed);
    }
    default:
        return kAudioQueueErr_InvalidProperty;
    }
}

// The cookie the queue's converter holds: its decoder's ('dmgc') or, when
// recording, its encoder's ('cmgc'). With no data only its size. The
// queue is connected first, so that a decoder made again for the device's
// format (with the cookie) is the one asked.
OSStatus AudioQueueObject::ReadConverterCookie(void* data, UInt32& ioSize)
{
    OSStatus status = Connect();
    if (status != 0)
        return status;
    // Taken after Connect, which may replace the decoder, and held until the cookie is copied, so
    // one converter answers both the size and the data request.
    std::lock_guard<std::mutex> lock(mConverterResetMutex);
    const AudioConverterRef converter = mIsInput ? mEncoder : mDecoder;
    const UInt32 id = mIsInput ? kConverterCompressionCookie : kConverterDecompressionCookie;
    // With no converter the property counts as absent, which differs from a converter whose cookie
    // is empty: that one succeeds with size 0.
    if (converter == 0)
        return kAudioQueueErr_InvalidProperty;
    UInt32 size = 0;
    if (AudioConverterGetPropertyInfo(converter, id, &size, nullptr) != 0)
        return kAudioQueueErr_InvalidProperty;
    // The size query ends here, before the caller's ioSize is compared with anything.
    if (data == nullptr) {
        ioSize = size;
        return 0;
    }
    if (ioSize < size)
        return kAudioQueueErr_InvalidPropertySize;
    // An empty cookie is answered without asking the converter for its data.
    if (size == 0) {
        ioSize = 0;
        return 0;
    }
    // The size goes in as the room to fill and comes back as what was written, which is what the
    // caller gets. The converter's own error code is not passed on.
    status = AudioConverterGetProperty(converter, id, &size, data);
    if (status != 0)
        return kAudioQueueErr_InvalidProperty;
    ioSize = size;
    return 0;
}

OSStatus AudioQueueObject::ConnectWithChannelMap()
{
    // A private engine of the device, its channels mapped as asked.
    auto engine = std::make_unique<AQMixEngine>(mDeviceUID, true);
    // Until the queue has joined, the local pointer owns the engine. A failed join destroys it on
    // return and leaves mPrivateEngine and mNode untouched.
    OSStatus status = JoinNewEngine(*engine);
    if (status != 0)
        return status;
    // mPrivateEngine takes ownership and mNode merely points at the same engine, so it must not
    // outlive it.
    mPrivateEngine = std::move(engine);
    mNode = mPrivateEngine.get();
    status = mNode->SetChannelMap(this, static_cast<PlDataRef>(mChannelMap.Get()));
    if (status != 0) {
        // By now the queue belongs to the engine, so returning the error alone would not do; the
        // connection is taken down as well.
        Disconnect();
        return status;
    }
    return FinishConnection();
}

// Repeats the client's stored choices on a node that does not know them yet. Failures are not
// reported, so a processor that refuses does not stop the connection.
void AudioQueueObject::ApplyProcessorSettings(AQIONode* node)
{
    if (node == nullptr)
        return;
    if (mEQEnabled)
        node->EnableProcessor(this, kMEProcessor_EQ, true, nullptr);
    if (mTimePitchEnabled && mTimePitchBypassSet) {
        UInt32 bypass = mTimePitchBypass ? 1 : 0, bytes = 4;
        node->AccessProcessorProperty(this, kMEProcessor_TimePitch, kTimePitchBypassParameter, true, &bytes, &bypass);
    }
    // ApplyLoudness takes no node and works on mNode, so mNode must be set before this runs.
    if (mLoudness.Get() != nullptr)
        ApplyLoudness();
}

void AudioQueueObject::ApplyLoudness(bool fromScheduleEnd)
{
    if (mLoudness.Get() == nullptr || mNode == nullptr)
        return;
    // A dictionary travelling with the buffers holds from the first frame
    // of the buffer after it, and for none of what was enqueued before it;
    // otherwise it holds from the queue's current time. 0 when not known.
    SInt64 from = ScheduledSlicePlayer::kInvalid;
    // Without a slice player there is no schedule end to ask for, and the queue's current time is
    // used instead.
    if (fromScheduleEnd && mSlicePlayer != nullptr) {
        from = mSlicePlayer->GetScheduleEndTime();
    } else {
        const SInt64 anchor = mAnchorIOSampleTime.load(), next = mNextIOSampleTime.load();
        // Node time less the anchor is queue time: next 52800 with anchor 48000 gives 4800. Both
        // must be known, or the start stays invalid and becomes 0 below.
        if (anchor != kInvalidSampleTime && next != kInvalidSampleTime)
            from = next - anchor;
    }
    MELoudnessRecord record{};
    // Flag 1 marks the sample time as the valid part of the stamp; the host time is left at 0.
    record.mTime = QueueTimeStamp{from != ScheduledSlicePlayer::kInvalid ? from : 0, 0, 0.0, 1, 0};
    // The record lends the reference mLoudness holds and takes none of its own.
    record.mDictionary = static_cast<PlDictionaryRef>(mLoudness.Get());
    UInt32 bytes = sizeof record;
    mNode->AccessProcessorProperty(this, kMEProcessor_Channel, C("loud"), true, &bytes, &record);
}
