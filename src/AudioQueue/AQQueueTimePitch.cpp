// The queue's time-pitch settings: whether its channel runs a time-pitch
// unit and which algorithm; the channel follows them whenever the queue is
// connected.
#include "AudioQueue/AudioQueueObject.h"

#include "AQME/MEMixerChannel.h"

#include <cstring>

namespace {
constexpr UInt32 kPropEnableTimePitch = TVX_FOURCC('q', '_', 't', 'p');
constexpr UInt32 kPropTimePitchAlgorithm = TVX_FOURCC('q', 't', 'p', 'a');
constexpr UInt32 kPropRateObserver = TVX_FOURCC('q', 'r', 'c', 'o');
constexpr UInt32 kProcessorTimePitch = TVX_FOURCC('t', 'm', 'p', 't');
constexpr UInt32 kUnitInputFramesForOutput = 3802;
} // namespace

bool AudioQueueObject::IsTimePitchProperty(UInt32 id)
{
    return id == kPropEnableTimePitch || id == kPropTimePitchAlgorithm || id == kPropRateObserver;
}

OSStatus AudioQueueObject::GetTimePitchProperty(UInt32 id, void* data, UInt32& ioSize)
{
    if (id == kPropRateObserver)
        return kAudioQueueErr_InvalidProperty; // set only
    if (data == nullptr || ioSize < 4)
        return kAudioQueueErr_InvalidPropertySize;
    const UInt32 value = id == kPropEnableTimePitch ? mTimePitchEnabled : mTimePitchAlgorithm;
    std::memcpy(data, &value, 4);
    ioSize = 4;
    return 0;
}

OSStatus AudioQueueObject::SetTimePitchProperty(UInt32 id, const void* data, UInt32 size)
{
    if (id == kPropRateObserver) {
        // The observer (procedure, context) goes to the channel's unit now
        // and whenever it opens again.
        if (data == nullptr || size != sizeof mRateObserver)
            return kAudioQueueErr_InvalidPropertySize;
        std::memcpy(mRateObserver, data, sizeof mRateObserver);
        mRateObserverSet = true;
        return mNode != nullptr ? ApplyTimePitch(mNode) : 0;
    }
    if (data == nullptr || size != 4)
        return kAudioQueueErr_InvalidPropertySize;
    UInt32 value;
    std::memcpy(&value, data, 4);
    // Time-pitch processing with an algorithm the mix engine has no unit
    // for is refused now, also before the queue connects: stored, it would
    // leave the channel without time-pitch processing at the next
    // connection, with no status to say so. While processing is off any
    // algorithm is kept.
    const bool enabled = id == kPropEnableTimePitch ? value != 0 : mTimePitchEnabled != 0;
    const UInt32 algorithm = id == kPropTimePitchAlgorithm ? value : mTimePitchAlgorithm;
    if (enabled && !MEMixerChannel::IsTimePitchAlgorithmServed(algorithm))
        return kAQMEErr_NoSuchProcessor;
    const UInt32 oldEnabled = mTimePitchEnabled, oldAlgorithm = mTimePitchAlgorithm;
    if (id == kPropEnableTimePitch)
        mTimePitchEnabled = value != 0 ? 1 : 0;
    else
        mTimePitchAlgorithm = value;
    const OSStatus status = mNode != nullptr ? ApplyTimePitch(mNode) : 0;
    if (status != 0) {
        mTimePitchEnabled = oldEnabled;
        mTimePitchAlgorithm = oldAlgorithm;
    }
    return status;
}

OSStatus AudioQueueObject::ApplyTimePitch(AQIONode* node)
{
    if (!mTimePitchEnabled) {
        UInt32 open = 0;
        if (node->IsProcessorEnabled(this, kProcessorTimePitch, &open) == 0 && open != 0)
            return node->EnableProcessor(this, kProcessorTimePitch, false, nullptr);
        return 0;
    }
    // Setting the algorithm opens the unit (again, when it changed).
    UInt32 algorithm = mTimePitchAlgorithm;
    UInt32 size = 4;
    const OSStatus status = node->AccessProcessorProperty(this, kProcessorTimePitch, TVX_FOURCC('q', 't', 'p', 'a'),
                                                          true, &size, &algorithm);
    if (status != 0 || !mRateObserverSet)
        return status;
    size = sizeof mRateObserver;
    return node->AccessProcessorProperty(this, kProcessorTimePitch, TVX_FOURCC('t', 'p', 'r', 'o'), true, &size,
                                         mRateObserver);
}

UInt32 AudioQueueObject::TimePitchInputForOutput(UInt32 frames)
{
    UInt32 input = 0;
    return AskTimePitchInputForOutput(frames, input) ? input : 0;
}

bool AudioQueueObject::AskTimePitchInputForOutput(UInt32 frames, UInt32& outInput)
{
    outInput = 0;
    if (!mTimePitchEnabled || mNode == nullptr)
        return false;
    UInt32 pair[2] = {frames, 0}, size = sizeof pair;
    if (mNode->AccessProcessorProperty(this, kProcessorTimePitch, kUnitInputFramesForOutput, false, &size, pair) != 0)
        return false;
    outInput = pair[1];
    return true;
}
