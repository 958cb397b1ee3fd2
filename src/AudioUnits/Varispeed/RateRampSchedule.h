// The ramp schedule of the time and pitch units: an append-only list of rate
// ramps that a control thread fills and a render thread walks, without a
// lock. Rates are input frames per output frame, positions input frames,
// times output frames.
//
// Nodes never change once the render side can reach them. Moving the
// schedule's origin (Rebase) does not rewrite them: the nodes keep their
// positions and times as appended, and a published offset pair (a sequence
// counter around two atomic doubles) is added wherever a node is read, so a
// render that reads a ramp while the origin moves sees it either before or
// after the move, never half of each.
#pragma once

#include "OvServices/SampleRateConversion/RateRamp.h"

#include <atomic>

// The exchange form of a ramp in the units' ramp property (48 bytes).
struct RateRampRecord {
    Float64 mStartRate;
    Float64 mEndRate;
    Float64 mStartPosition;
    Float64 mEndPosition;
    Float64 mStartTime;
    Float64 mEndTime;
};
static_assert(sizeof(RateRampRecord) == 48, "the ramp record is 48 bytes");

class RateRampSchedule {
public:
    RateRampSchedule() = default;
    ~RateRampSchedule() { Clear(); }
    RateRampSchedule(const RateRampSchedule&) = delete;
    RateRampSchedule& operator=(const RateRampSchedule&) = delete;

    // ---- control side
    // Frees every node; the origin and the offsets stay.
    void Clear();
    // Schedules a ramp at the schedule's end (updating it in place with the
    // times it was given); false when it would end before the last ramp.
    bool Append(RateRamp& ramp);
    // Frees the consumed nodes, then clamps, rebases and appends each record,
    // writing back what was scheduled.
    void SetRamps(UInt32 count, RateRampRecord* records, Float64 minRate, Float64 maxRate, Float64 scale);
    // At most count records from the oldest node kept; the rest untouched.
    void GetRamps(UInt32 count, RateRampRecord* records, Float64 scale) const;
    // Multiplies every node's rates (only while no render runs).
    void ScaleRates(Float64 factor);
    // Moves the origin of incoming positions and of every scheduled ramp.
    void Rebase(Float64 position, Float64 time);

    // The same operations under the names the new time-pitch unit uses.
    void Replace(UInt32 count, RateRampRecord* records, Float64 minRate, Float64 maxRate, Float64 ratio)
    {
        SetRamps(count, records, minRate, maxRate, ratio);
    }
    void SetOrigins(Float64 inputOrigin, Float64 outputOrigin) { Rebase(inputOrigin, outputOrigin); }
    void Export(UInt32 count, RateRampRecord* records, Float64 ratio) const { GetRamps(count, records, ratio); }

    UInt64 Count() const { return mCount; }
    Float64 EndTime() const { return mEndTime; }
    Float64 PositionBase() const { return mPositionBase; }
    Float64 TimeBase() const { return mTimeBase; }
    void SetBases(Float64 position, Float64 time)
    {
        mPositionBase = position;
        mTimeBase = time;
    }

    // ---- render side
    bool HasCursor() const { return mCursor.load(std::memory_order_acquire) != nullptr; }
    // Moves the cursor to the first ramp that ends at or after t (or the last).
    void AdvanceTo(Float64 t);
    // The segment from t in the ramp that holds t (a time equal to a ramp's
    // end belongs to the next one). Only with a cursor.
    bool ComputeSegment(Float64 t, Float64& ioDuration, Float64 inputLength, RateRamp& outSegment) const;
    // The input position at time t from the first ramp at or after the cursor
    // that ends after t (else the last); t itself without a cursor.
    Float64 InputPositionAtTime(Float64 t) const;
    // The rate at time t, found as InputPositionAtTime finds its ramp; -1.0
    // without a cursor.
    Float64 RateAtTime(Float64 t) const;

private:
    struct Node {
        std::atomic<Node*> mNext{nullptr};
        RateRamp mRamp; // as appended, before the published offsets
    };
    struct Offsets {
        Float64 mPosition;
        Float64 mTime;
    };

    Offsets ReadOffsets() const;
    // The ramp (offsets added) that InputPositionAtTime reads for time t;
    // false without a cursor.
    bool RampAt(Float64 t, RateRamp& out) const;
    void WriteOffsets(Offsets o);
    // A node's ramp with the offsets added.
    static RateRamp Shifted(const Node* node, const Offsets& o);
    void Push(const RateRamp& ramp);

    std::atomic<Node*> mCursor{nullptr};
    Node* mHead = nullptr;
    Node* mTail = nullptr;
    UInt64 mCount = 0;
    Float64 mEndTime = 0.0;
    Float64 mPositionBase = 0.0;
    Float64 mTimeBase = 0.0;

    std::atomic<UInt32> mOffsetSequence{0};
    std::atomic<Float64> mOffsetPosition{0.0};
    std::atomic<Float64> mOffsetTime{0.0};
};
