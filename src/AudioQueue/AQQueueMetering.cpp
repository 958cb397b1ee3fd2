// Level metering of a queue: one meter per client channel, updated by the
// render thread with what the queue handed on (or with each captured cycle
// of a recording queue), read as average and held peak, linear ('aqmv') or
// in decibels ('aqmd').
#include "AudioQueue/AudioQueueObject.h"

#include "AudioUnits/Base/LevelMeter.h"

#include <cmath>
#include <cstring>

namespace {
constexpr UInt32 kPropEnableMetering = TVX_FOURCC('a', 'q', 'm', 'e');
constexpr UInt32 kPropCurrentLevelMeter = TVX_FOURCC('a', 'q', 'm', 'v');
constexpr UInt32 kPropCurrentLevelMeterDB = TVX_FOURCC('a', 'q', 'm', 'd');
constexpr UInt32 kPropMeterNoSmoothing = TVX_FOURCC('q', 'i', 'n', 'm');
// Answers a smoothing change made while no meters exist. Reading the levels in that state gives
// kAudioQueueErr_InvalidPropertyValue instead.
constexpr OSStatus kStatusNoMeters = -66630;

// 20 x log10(v), -120 at or below 0.000001.
Float32 Decibels(Float32 v)
{
    // Full scale 1.0 gives 0 dB, 0.5 about -6.02 and 0.1 gives -20. The floor joins the curve
    // without a step, as 20 x log10(0.000001) is -120, and keeps zero and negative input away from
    // the logarithm.
    return v <= 0.000001f ? -120.0f : Float32(20.0 * std::log10(Float64(v)));
}
} // namespace

// The existence of this object is the metering switch: a null mMeters means metering is off.
struct AudioQueueObject::MeterState {
    std::vector<LevelMeter> mMeters;
};

void AudioQueueObject::MeterDeleter::operator()(MeterState* meters) const
{
    // Deleted here, where MeterState is a complete type, so that the vector and its meters are
    // destroyed with it.
    delete meters;
}

bool AudioQueueObject::IsMeteringProperty(UInt32 id)
{
    return id == kPropEnableMetering || id == kPropCurrentLevelMeter || id == kPropCurrentLevelMeterDB ||
           id == kPropMeterNoSmoothing;
}

OSStatus AudioQueueObject::GetMeteringPropertySize(UInt32 id, UInt32& outSize)
{
    if (id == kPropCurrentLevelMeter || id == kPropCurrentLevelMeterDB)
        outSize = mClientFormat.mChannelsPerFrame * UInt32(sizeof(AudioQueueLevelMeterState));
    else
        outSize = 4;
    return 0;
}

OSStatus AudioQueueObject::GetMeteringProperty(UInt32 id, void* data, UInt32& ioSize)
{
    // The meters are made and freed on caller threads only (under the
    // server's lock); the lock keeps the render thread out while they are
    // read.
    const bool levels = id == kPropCurrentLevelMeter || id == kPropCurrentLevelMeterDB;
    // Asking for levels with metering off fails before Connect, so such a query does not connect
    // the queue.
    if (levels) {
        if (!mMeters)
            return kAudioQueueErr_InvalidPropertyValue;
        const OSStatus status = Connect();
        if (status != 0)
            return status;
    }
    std::lock_guard<std::mutex> lock(mMeterMutex);
    if (!levels) {
        // The smoothing flag is read from the first meter alone, since the setter writes the same
        // value to each of them. Without meters it reads 0.
        const UInt32 value = id == kPropEnableMetering
                                 ? (mMeters ? 1u : 0u)
                                 : (mMeters && !mMeters->mMeters.empty() && mMeters->mMeters[0].mNoSmoothing != 0);
        std::memcpy(data, &value, 4);
        ioSize = 4;
        return 0;
    }
    const bool db = id == kPropCurrentLevelMeterDB;
    const bool playing = mStarted.load() && !mPaused.load();
    const UInt32 channels = UInt32(mMeters->mMeters.size());
    // A short buffer gets the whole entries that fit: 12 bytes for two channels of 8 bytes each
    // give one entry, and ioSize comes back as 8.
    const UInt32 count = std::min<UInt32>(channels, ioSize / UInt32(sizeof(AudioQueueLevelMeterState)));
    auto* out = static_cast<AudioQueueLevelMeterState*>(data);
    for (UInt32 c = 0; c < count; ++c) {
        const LevelMeter& m = mMeters->mMeters[c];
        AudioQueueLevelMeterState v{0.0f, 0.0f};
        // The meters may still hold values from the last cycle; a stopped or paused queue reports
        // silence instead. The conversion below runs after this, so in decibels that silence reads
        // -120.
        if (playing)
            v = AudioQueueLevelMeterState{Float32(m.mAverage), Float32(m.mHeldPeak)};
        if (db)
            v = AudioQueueLevelMeterState{Decibels(v.mAveragePower), Decibels(v.mPeakPower)};
        out[c] = v;
    }
    ioSize = count * UInt32(sizeof(AudioQueueLevelMeterState));
    return 0;
}

OSStatus AudioQueueObject::SetMeteringProperty(UInt32 id, const void* data, UInt32 size)
{
    if (id == kPropCurrentLevelMeter || id == kPropCurrentLevelMeterDB)
        return kAudioQueueErr_InvalidProperty; // read only
    if (data == nullptr || size != 4)
        return kAudioQueueErr_InvalidPropertySize;
    UInt32 value = 0;
    std::memcpy(&value, data, 4);
    // The flag goes to the meters that exist now. Enabling metering builds new ones that do not
    // take it over, so a client sets it after enabling.
    if (id == kPropMeterNoSmoothing) {
        std::lock_guard<std::mutex> lock(mMeterMutex);
        if (!mMeters)
            return kStatusNoMeters;
        for (LevelMeter& m : mMeters->mMeters)
            m.mNoSmoothing = value != 0 ? 1 : 0;
        return 0;
    }
    const OSStatus status = Connect();
    if (status != 0)
        return status;
    // The new set is built and sized before the lock is taken, which keeps the allocations out of
    // the locked section. It stays null when metering is switched off.
    std::unique_ptr<MeterState, MeterDeleter> meters;
    if (value != 0) {
        meters.reset(new MeterState());
        meters->mMeters.resize(mClientFormat.mChannelsPerFrame);
        for (LevelMeter& m : meters->mMeters)
            m.SetSampleRate(mClientFormat.mSampleRate);
    }
    // The render thread only tries the lock: it skips a cycle meanwhile.
    std::lock_guard<std::mutex> lock(mMeterMutex);
    // The old set now sits in the local pointer. That was declared before the lock, so it is
    // destroyed after the unlock and the freeing does not hold up the render thread either.
    mMeters.swap(meters);
    return 0;
}

void AudioQueueObject::UpdateLevelMeters(const AudioBufferList* data, UInt32 frames, bool rendered)
{
    std::unique_lock<std::mutex> lock(mMeterMutex, std::try_to_lock);
    if (!lock.owns_lock() || !mMeters)
        return;
    std::vector<LevelMeter>& meters = mMeters->mMeters;
    // Consumed only with the lock held and meters present, so a reset requested during a skipped
    // cycle stays pending for the next one.
    const bool reset = mResetMeters.exchange(false);
    const AudioStreamBasicDescription& f = mIOFormat;
    const bool isFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0 && f.mBitsPerChannel == 32;
    const bool nonInterleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    // The meters were counted from the client format, the samples come in mIOFormat; the smaller
    // count keeps both accesses in range.
    const UInt32 channels = std::min<UInt32>(UInt32(meters.size()), f.mChannelsPerFrame);
    // Tests before it decrements, so the unsigned index runs from channels - 1 down to 0 and no
    // channels means no pass.
    for (UInt32 c = channels; c-- > 0;) {
        LevelMeter& m = meters[c];
        if (reset)
            m.Reset();
        if (!rendered || data == nullptr) {
            m.ResetLevels();
            continue;
        }
        // Other sample formats and empty cycles leave the meter as it was, apart from a reset done
        // above.
        if (!isFloat || frames == 0)
            continue;
        // The channel's samples, only as far as the buffer holds them.
        const UInt32 index = nonInterleaved ? c : 0;
        if (index >= data->mNumberBuffers || data->mBuffers[index].mData == nullptr)
            continue;
        const AudioBuffer& b = data->mBuffers[index];
        const UInt32 stride = nonInterleaved ? 1 : f.mChannelsPerFrame;
        const UInt32 offset = nonInterleaved ? 0 : c;
        const UInt64 available = b.mDataByteSize / 4;
        if (available <= offset)
            continue;
        // Rounded up, because a channel's last sample need not be followed by a full frame. With 7
        // interleaved stereo samples channel 0 has (7 - 0 + 1) / 2 = 4 and channel 1 has (7 - 1 +
        // 1) / 2 = 3. The check above keeps the unsigned subtraction from wrapping.
        const UInt32 n = UInt32(std::min<UInt64>(frames, (available - offset + stride - 1) / stride));
        m.Process(static_cast<const Float32*>(b.mData) + offset, stride, n);
    }
}
