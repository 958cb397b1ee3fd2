#include "AudioQueue/AQAC3IONode.h"

#include "Utility/OvException.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvLogging.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr UInt32 kFormatAC3Bursts = TVX_FOURCC('c', 'a', 'c', '3');
constexpr UInt32 kFlagNotMixable = 0x40;
constexpr AudioUnitPropertyID kPropAC3Report = TVX_FOURCC('a', 'c', '3', 'm');
constexpr AudioUnitPropertyID kPropDeviceUID = TVX_FOURCC('c', 'd', 's', 't');
constexpr AudioUnitPropertyID kPropPassThrough = TVX_FOURCC('o', 'i', 'n', 'k');
constexpr AudioUnitPropertyID kPropNominalRate = TVX_FOURCC('n', 's', 'r', 't');
constexpr UInt32 kUsagePassThrough = 4;
constexpr UInt32 kScope = TVX_FOURCC('a', 'q', 'c', '3');
constexpr AudioUnitPropertyID kPropDeviceStreamFormat = TVX_FOURCC('s', 'f', 'm', 't');

// Takes the node manager's lock for one operation (released only when
// this call took it).
struct NodeLock {
    OvMutexLocker mLocker{AQIONodeManager::GetMutex()};
};

} // namespace

AudioStreamBasicDescription AC3PassthroughPCMForm(const AudioStreamBasicDescription& format)
{
    AudioStreamBasicDescription f = format;
    if (f.mFormatID == kFormatAC3Bursts) {
        f.mFormatID = kAudioFormatLinearPCM;
        f.mBytesPerPacket = f.mFramesPerPacket != 0 ? f.mBytesPerPacket / f.mFramesPerPacket : f.mBytesPerPacket;
        f.mFramesPerPacket = 1;
        f.mBytesPerFrame = f.mBytesPerPacket;
    }
    if (f.mFormatID == kFormatAC3Bursts || f.mFormatID == kAudioFormatLinearPCM)
        f.mFormatFlags &= ~kFlagNotMixable;
    return f;
}

namespace {
// Whether an AC-3 decoder component exists: -1 not looked up yet, else 0
// or 1. Looked up once per process; tests may ask for a new look-up.
std::atomic<int> sDecoderMissing{-1};
} // namespace

bool AC3PassthroughDecoderMissing()
{
    int missing = sDecoderMissing.load();
    if (missing < 0) {
        missing = 1;
        for (UInt32 subtype : {TVX_FOURCC('a', 'c', '-', '3'), TVX_FOURCC('p', 'a', 'c', '3'),
                               TVX_FOURCC('z', 'a', 'c', '3'), TVX_FOURCC('q', 'a', 'c', '3')}) {
            const AudioComponentDescription d{kAudioUnityCodecComponentType, subtype, 0, 0, 0};
            if (AudioComponentFindNext(nullptr, &d) != nullptr) {
                missing = 0;
                break;
            }
        }
        sDecoderMissing.store(missing);
    }
    return missing != 0;
}

void AC3PassthroughForgetDecoderCheck()
{
    sDecoderMissing.store(-1);
}

AQAC3IONode::AQAC3IONode(PlStringRef deviceUID, OSStatus& outStatus, Float64 sampleRate) : AQIONode(deviceUID)
{
    NodeLock lock;
    // Listed now; the manager's walks wait for the lock held to the end.
    JoinNodeList();
    RegisterLibraryLogScope(kScope);
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): construct", static_cast<void*>(this));
    const AudioComponentDescription d{TVX_FOURCC('a', 'u', 'o', 'u'), TVX_FOURCC('a', 'h', 'l', 'w'),
                                      TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    outStatus = 0;
    try {
        mDeviceIO.reset(new AQMEIO_Win32(deviceUID, OvComponent(d), outStatus));
    } catch (const OvException& e) {
        outStatus = e.Status();
    }
    if (outStatus != 0 || !mDeviceIO)
        return;
    mDeviceIO->AddNotificationClient(this);
    XAudioUnit* unit = mDeviceIO->GetXAudioUnit();
    unit->SetProperty(kPropAC3Report, kAudioUnitScope_Global, 0, &sampleRate, 8);
    unit->Initialize();
    IO_AdaptToDevice(0);
}

AQAC3IONode::~AQAC3IONode()
{
    LeaveNodeList();
    if (mDeviceIO) {
        mDeviceIO->RemoveNotificationClient(this);
        mDeviceIO->ClearIOClient(this, false);
        mDeviceIO->ClearIOClient(this, true);
        const UInt8 off = 0;
        const OSStatus status =
            mDeviceIO->GetXAudioUnit()->SetProperty(kPropPassThrough, kAudioUnitScope_Global, 0, &off, 1);
        OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): UnHogAC3Passthrough err : %d", static_cast<void*>(this),
               int(status));
        mDeviceIO.reset();
    }
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): destruct", static_cast<void*>(this));
}

OSStatus AQAC3IONode::ReadDeviceFormat(AudioStreamBasicDescription& format)
{
    if (!mDeviceIO)
        return kAQMEErr_NoDevice;
    OvAudioChannelLayout layout;
    UInt32 tag = 0;
    const OSStatus status = mDeviceIO->GetIOFormat(kUsagePassThrough, format, layout, tag);
    // The output unit's stream format is linear PCM; the stream it carries
    // to the device reads back as AC-3 bursts once the unit was asked to
    // report them ('ac3m'). The report names the rate that was asked for;
    // the rate is the one the device stream runs at.
    AudioStreamBasicDescription device{};
    UInt32 size = sizeof device;
    if (status == 0 &&
        mDeviceIO->GetXAudioUnit()->GetProperty(kPropDeviceStreamFormat, kAudioUnitScope_Output, 0, &device, &size) ==
            0 &&
        size == sizeof device && device.mFormatID == kFormatAC3Bursts) {
        device.mSampleRate = format.mSampleRate;
        format = device;
    }
    return status;
}

void AQAC3IONode::IO_AdaptToDevice(UInt32)
{
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): IO_AdaptToDevice", static_cast<void*>(this));
    if (!mDeviceIO)
        return;
    AudioStreamBasicDescription format{};
    const OSStatus status = ReadDeviceFormat(format);
    format = AC3PassthroughPCMForm(format);
    mDeviceSampleRate = mDeviceIO->GetDeviceSampleRate();
    if (status == 0) {
        mDeviceIO->SetIOFormat(kUsagePassThrough, format);
        mDeviceIO->SetIOClient(this, kUsagePassThrough);
        // A new format leaves the unit to be initialised again.
        mDeviceIO->GetXAudioUnit()->Initialize();
    }
}

OSStatus AQAC3IONode::SelectAC3PassthroughDevice(PlStringRef deviceUID, Float64 sampleRate)
{
    if (deviceUID == nullptr)
        return kAQMEErr_NoDevice;
    if (!mDeviceIO)
        return kAQMEErr_NoDevice;
    XAudioUnit* unit = mDeviceIO->GetXAudioUnit();
    const OSStatus selected = unit->SetProperty(kPropDeviceUID, kAudioUnitScope_Global, 0, &deviceUID, 8);
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): selecting current device err : %d", static_cast<void*>(this),
           int(selected));
    const UInt8 on = 1;
    OSStatus status = unit->SetProperty(kPropPassThrough, kAudioUnitScope_Global, 0, &on, 1);
    if (sampleRate != 0.0)
        status = unit->SetProperty(kPropNominalRate, kAudioUnitScope_Output, 0, &sampleRate, 8);
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): SelectAndHogAC3Passthrough err : %d", static_cast<void*>(this),
           int(status));
    IO_AdaptToDevice(0);
    return status;
}

OSStatus AQAC3IONode::AddIOClient(AQIONodeClient* client)
{
    NodeLock lock;
    if (client->mConnected)
        return 0;
    client->mConnected = true;
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): AddIOClient %p", static_cast<void*>(this), static_cast<void*>(client));
    mClient = client;
    AudioStreamBasicDescription format{};
    ReadDeviceFormat(format);
    if (format.mFormatID == kFormatAC3Bursts && AC3PassthroughDecoderMissing())
        format = AC3PassthroughPCMForm(format);
    if (format.mFormatID == kFormatAC3Bursts || format.mFormatID == kAudioFormatLinearPCM)
        format.mFormatFlags &= ~kFlagNotMixable;
    client->mIOFormat = format;
    if (client->mTimestampGenerator.mSampleRate != format.mSampleRate) {
        client->mTimestampGenerator.mSampleRate = format.mSampleRate;
        client->mTimestampGenerator.Invalidate();
    }
    return 0;
}

void AQAC3IONode::RemoveIOClient(AQIONodeClient* client)
{
    NodeLock lock;
    if (!client->mConnected)
        return;
    client->mConnected = false;
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): RemoveIOClient %p", static_cast<void*>(this),
           static_cast<void*>(client));
    if (mClient == client)
        mClient = nullptr;
}

OSStatus AQAC3IONode::AddRunningClient(AQIONodeClient* client, bool waitForFirstPull)
{
    NodeLock lock;
    if (client->mIsRunning.load())
        return 0;
    client->mIsRunning.store(true);
    client->mEndOfStreamHostTime.store(0);
    client->mTimestampGenerator.Invalidate();
    client->mPulled.store(false);
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): AddRunningClient %p", static_cast<void*>(this),
           static_cast<void*>(client));
    const OSStatus status = mDeviceIO ? mDeviceIO->AddRunningIOClient(this) : kAQMEErr_NoDevice;
    if (status != 0) {
        OV_LOG(kLogLevelError, 0, "AQAC3IONode::AddRunningClient: DoStartIO failed (%d)", int(status));
        RemoveRunningClient(client, false);
        return status;
    }
    if (!waitForFirstPull || client->mPulled.load())
        return 0;
    for (int i = 0; i < 20; ++i) {
        if (!mDeviceIO->WaitForIOCycle(4)) {
            RemoveRunningClient(client, false);
            return kAQMEErr_CannotStart;
        }
        if (client->mPulled.load())
            return 0;
    }
    return 0;
}

void AQAC3IONode::RemoveRunningClient(AQIONodeClient* client, bool)
{
    NodeLock lock;
    if (!client->mIsRunning.load())
        return;
    client->mIsRunning.store(false);
    OV_LOG(kLogLevelDetails, kScope, "AQAC3IONode(%p): RemoveRunningClient %p", static_cast<void*>(this),
           static_cast<void*>(client));
    if (mDeviceIO)
        mDeviceIO->RemoveRunningIOClient(this);
}

bool AQAC3IONode::WaitForIOCycle(bool oneBufferTimeout)
{
    NodeLock lock;
    return mDeviceIO && mDeviceIO->WaitForIOCycle(oneBufferTimeout ? 8 : 4);
}

OSStatus AQAC3IONode::IsProcessorEnabled(AQIONodeClient*, UInt32, UInt32*) { return kAQMEErr_NoSuchProcessor; }

OSStatus AQAC3IONode::EnableProcessor(AQIONodeClient*, UInt32, bool, AudioStreamBasicDescription*)
{
    return kAQMEErr_NoSuchProcessor;
}

OSStatus AQAC3IONode::ResetProcessors(AQIONodeClient*, bool) { return kAQMEErr_NoSuchProcessor; }

OSStatus AQAC3IONode::AccessProcessorProperty(AQIONodeClient*, UInt32, UInt32, bool, UInt32*, void*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQAC3IONode::SetParameters(AQIONodeClient*, const QueueTimeStamp*, UInt32, const void*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus AQAC3IONode::GetParameters(AQIONodeClient*, UInt32, const UInt32*, Float32*) { return kTvxMethodNotFoundErr; }

OSStatus AQAC3IONode::SetChannelMap(AQIONodeClient*, PlDataRef) { return kTvxMethodNotFoundErr; }

void AQAC3IONode::RestartIOFollowingRouteChange()
{
    NodeLock lock;
    if (mClient == nullptr || !mClient->mIsRunning.load() || !mDeviceIO)
        return;
    const OSStatus status = mDeviceIO->RestartIO();
    if (status != 0)
        OV_LOG(kLogLevelError, 0, "AQAC3IONode::RestartIOFollowingRouteChange: DoStartIO failed (%d)", int(status));
}

UInt32 AQAC3IONode::IO_PerformOutput(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* timeStamp)
{
    AQIONodeClient* client = mClient;
    if (client == nullptr || data == nullptr || data->mNumberBuffers == 0)
        return 0;
    if (frames == 0)
        frames = data->mBuffers[0].mDataByteSize / 4;
    const QueueTimeStamp anchor{SInt64(timeStamp->mSampleTime), timeStamp->mHostTime, timeStamp->mRateScalar,
                                timeStamp->mFlags & 7, 0};
    client->mTimestampGenerator.SetAnchor(anchor);
    AudioBufferList one{1, {data->mBuffers[0]}};
    const UInt32 r = client->DequeueOutput(anchor, frames, &one, false);
    if ((r & 0x200) != 0 && client->mEndOfStreamHostTime.load() == 0) {
        UInt64 end = 1;
        if ((anchor.mFlags & kAudioTimeStampHostTimeValid) != 0) {
            const Float64 latency = mDeviceSampleRate > 0.0 ? mDeviceIO->GetLatencySamples(true) / mDeviceSampleRate : 0.0;
            end = anchor.mHostTime + UInt64((latency + 0.05) * HostTimeBase::GetFrequency());
        }
        client->mEndOfStreamHostTime.store(end);
    }
    client->mPulled.store(true);
    return (r & 0x400) != 0 ? 0 : 1;
}

void AQAC3IONode::DebugPrint()
{
    NodeLock lock;
    const char* tmp = std::getenv("TMP");
    if (tmp == nullptr)
        return;
    const std::string path = std::string(tmp) + "/vorm_log.txt";
    FILE* f = std::fopen(path.c_str(), "ab+");
    if (f == nullptr)
        return;
    std::fprintf(f, "============================ AQAC3IONode(%p) ============================\n",
                 static_cast<void*>(this));
    std::fprintf(f, "  mIONodeClient %p\n", static_cast<void*>(mClient));
    if (mDeviceIO)
        mDeviceIO->Print(f);
    else
        std::fprintf(f, "  mIOUnit NULL\n");
    std::fprintf(f, "============================\n");
    std::fflush(f);
    std::fclose(f);
}
