// The queue's rate-change history: where the Rate2 parameter changed the
// playback rate at scheduled queue times, and the mapping it gives between
// queue (unscaled) time and the time after the rate is applied (scaled).
// Between two entries scaled time advances by the unscaled distance
// divided by the rate in effect.
#pragma once

#include "AudioQueue/AudioQueueObject.h"
#include "Utility/OvMutex.h"

#include <atomic>
#include <memory>
#include <vector>

class AudioQueueObject::AQRateChangeHistory {
public:
    struct Entry {
        SInt64 mUnscaledStart;
        SInt64 mScaledStartRounded;
        Float64 mScaledStart;
        Float64 mRate;
    };

    AQRateChangeHistory();
    ~AQRateChangeHistory();
    AQRateChangeHistory(const AQRateChangeHistory&) = delete;
    AQRateChangeHistory& operator=(const AQRateChangeHistory&) = delete;

    // A rate r from unscaled time t on. True only when this call began the
    // history (an empty history first gets {0, 0, 0.0, 1.0}); an
    // out-of-order change is logged and ignored (false).
    bool AppendRateChange(SInt64 t, Float64 r);
    // Scaled time of t (rounded) and the rate in effect there.
    Float64 ConvertToScaled(SInt64 t, Float64* outRate = nullptr);
    SInt64 ConvertToUnscaled(Float64 s);
    // Schedules the history's rates on the node (Rate = entry rate x rate
    // 1 at each entry's start; around a pause the entry's own rate up to the
    // pause and the product from there), then marks Rate2 committed.
    void SendToNode(AudioQueueObject& queue, AQIONode& node, bool paused, SInt64 pauseSampleTime);
    // Empties the history; rate 1 stays.
    void Clear();

    // A time in frames, rounded half away from zero and held to the 64-bit
    // range (NaN: kInvalidSampleTime); a caller's time may lie anywhere.
    static SInt64 ToSampleTime(Float64 v);

    bool Empty() const;
    bool Rate2Committed() const { return mRate2Committed.load(); }
    Float32 Rate1() const { return mRate1.load(); }
    void SetRate1(Float32 rate) { mRate1.store(rate); }

    // The lock readers on the audio path need once a processing tap may
    // read the history: made at tap initialisation, removed at its disposal
    // (the audio path is kept out meanwhile). Without it the history is
    // changed and read on caller threads only.
    void InstallLock();
    void RemoveLock();

private:
    using Entries = std::vector<Entry>;
    // A snapshot of the entries; appends replace the whole vector, so a
    // reader holding a snapshot is never disturbed.
    std::shared_ptr<const Entries> Snapshot() const;
    void Lock() const;
    void Unlock() const;
    // Appends {0, 0, 0.0, 1.0} to an empty list (the caller holds the lock).
    static bool Begin(Entries& entries);

    std::unique_ptr<OvMutex> mLock;
    std::shared_ptr<const Entries> mEntries;
    std::atomic<Float32> mRate1{1.0f};
    std::atomic<SInt64> mLatestConverted{kInvalidSampleTime};
    std::atomic<bool> mConverted{false};
    std::atomic<bool> mRate2Committed{false};
};
