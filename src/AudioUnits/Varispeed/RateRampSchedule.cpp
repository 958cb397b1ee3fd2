#include "AudioUnits/Varispeed/RateRampSchedule.h"

#include <algorithm>

RateRampSchedule::Offsets RateRampSchedule::ReadOffsets() const
{
    for (;;) {
        const UInt32 before = mOffsetSequence.load(std::memory_order_acquire);
        Offsets o{mOffsetPosition.load(std::memory_order_acquire), mOffsetTime.load(std::memory_order_acquire)};
        if ((before & 1u) == 0 && mOffsetSequence.load(std::memory_order_acquire) == before)
            return o;
    }
}

void RateRampSchedule::WriteOffsets(Offsets o)
{
    const UInt32 s = mOffsetSequence.load(std::memory_order_relaxed);
    mOffsetSequence.store(s + 1, std::memory_order_seq_cst);
    mOffsetPosition.store(o.mPosition, std::memory_order_seq_cst);
    mOffsetTime.store(o.mTime, std::memory_order_seq_cst);
    mOffsetSequence.store(s + 2, std::memory_order_seq_cst);
}

RateRamp RateRampSchedule::Shifted(const Node* node, const Offsets& o)
{
    RateRamp r = node->mRamp;
    if (o.mPosition != 0.0 || o.mTime != 0.0)
        r.Offset(o.mPosition, o.mTime);
    return r;
}

void RateRampSchedule::Clear()
{
    Node* n = mHead;
    mCursor.store(nullptr, std::memory_order_seq_cst);
    while (n != nullptr) {
        Node* next = n->mNext.load(std::memory_order_relaxed);
        delete n;
        n = next;
    }
    mHead = mTail = nullptr;
    mCount = 0;
    mEndTime = 0.0;
}

void RateRampSchedule::Push(const RateRamp& ramp)
{
    const Offsets o = ReadOffsets();
    Node* node = new Node;
    node->mRamp = ramp;
    node->mRamp.Offset(-o.mPosition, -o.mTime);
    Node* previous = mTail;
    mTail = node;
    if (mHead == nullptr)
        mHead = node;
    ++mCount;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (previous != nullptr)
        previous->mNext.store(node, std::memory_order_release);
    else
        mCursor.store(node, std::memory_order_release);
}

bool RateRampSchedule::Append(RateRamp& ramp)
{
    ramp.mStartOutputTime = mEndTime;
    ramp.UpdateEndTime();
    if (mTail != nullptr) {
        const RateRamp tail = Shifted(mTail, ReadOffsets());
        if (tail.mEndInputPosition > ramp.mEndInputPosition)
            return false;
        const Float64 gap = ramp.mStartInputPosition - tail.mEndInputPosition;
        if (gap > 1.0) {
            // Bridge the gap at the tail's end rate.
            RateRamp filler(tail.mEndRate, tail.mEndRate, tail.mEndInputPosition, ramp.mStartInputPosition,
                            tail.mEndOutputTime);
            filler.mEndOutputTime = tail.mEndOutputTime + gap / tail.mEndRate;
            filler.mSlope = 0.0;
            Push(filler);
            ramp.mStartOutputTime = filler.mEndOutputTime;
            ramp.UpdateEndTime();
        } else {
            ramp.ContinueFrom(tail);
        }
    }
    Push(ramp);
    mEndTime = ramp.mEndOutputTime;
    return true;
}

void RateRampSchedule::SetRamps(UInt32 count, RateRampRecord* records, Float64 minRate, Float64 maxRate,
                                Float64 scale)
{
    Node* cursor = mCursor.load(std::memory_order_acquire);
    while (mHead != nullptr && mHead != cursor) {
        Node* next = mHead->mNext.load(std::memory_order_acquire);
        delete mHead;
        mHead = next;
        --mCount;
    }
    if (mHead == nullptr)
        mTail = nullptr;
    auto clampRate = [&](Float64 r) { return !(r > minRate) ? minRate : std::min(r, maxRate); };
    for (UInt32 i = 0; i < count; ++i) {
        RateRampRecord& rec = records[i];
        const Float64 startRate = clampRate(scale * rec.mStartRate);
        const Float64 endRate = clampRate(scale * rec.mEndRate);
        RateRamp ramp(startRate, endRate, mPositionBase + rec.mStartPosition, mPositionBase + rec.mEndPosition,
                      rec.mStartTime);
        Append(ramp);
        rec.mStartPosition = ramp.mStartInputPosition;
        rec.mEndPosition = ramp.mEndInputPosition;
        rec.mStartRate = startRate / scale;
        rec.mEndRate = endRate / scale;
        rec.mStartTime = ramp.mStartOutputTime;
        rec.mEndTime = ramp.mEndOutputTime;
    }
}

void RateRampSchedule::GetRamps(UInt32 count, RateRampRecord* records, Float64 scale) const
{
    const Offsets o = ReadOffsets();
    UInt32 i = 0;
    for (const Node* n = mHead; n != nullptr && i < count; n = n->mNext.load(std::memory_order_acquire), ++i) {
        const RateRamp r = Shifted(n, o);
        records[i] = {r.mStartRate * scale, r.mEndRate * scale, r.mStartInputPosition,
                      r.mEndInputPosition,  r.mStartOutputTime, r.mEndOutputTime};
    }
}

void RateRampSchedule::ScaleRates(Float64 factor)
{
    for (Node* n = mHead; n != nullptr; n = n->mNext.load(std::memory_order_acquire)) {
        n->mRamp.mStartRate *= factor;
        n->mRamp.mEndRate *= factor;
    }
}

void RateRampSchedule::Rebase(Float64 position, Float64 time)
{
    if (mHead == nullptr) {
        mEndTime = time;
        return;
    }
    const Float64 dPosition = position - mPositionBase;
    const Float64 dTime = time - mTimeBase;
    mPositionBase = position;
    mTimeBase = time;
    Offsets o = ReadOffsets();
    o.mPosition += dPosition;
    o.mTime += dTime;
    WriteOffsets(o);
    mEndTime += dTime;
}

void RateRampSchedule::AdvanceTo(Float64 t)
{
    Node* c = mCursor.load(std::memory_order_acquire);
    if (c == nullptr)
        return;
    const Offsets o = ReadOffsets();
    for (;;) {
        Node* next = c->mNext.load(std::memory_order_acquire);
        if (next == nullptr || !(t > c->mRamp.mEndOutputTime + o.mTime))
            break;
        mCursor.store(next, std::memory_order_release);
        c = next;
    }
}

bool RateRampSchedule::ComputeSegment(Float64 t, Float64& ioDuration, Float64 inputLength,
                                      RateRamp& outSegment) const
{
    const Node* n = mCursor.load(std::memory_order_acquire);
    if (n == nullptr)
        return false;
    const Offsets o = ReadOffsets();
    for (;;) {
        const Node* next = n->mNext.load(std::memory_order_acquire);
        if (next == nullptr || !(n->mRamp.mEndOutputTime + o.mTime <= t))
            break;
        n = next;
    }
    return Shifted(n, o).ComputeSegment(t, ioDuration, inputLength, outSegment);
}

bool RateRampSchedule::RampAt(Float64 t, RateRamp& out) const
{
    const Node* n = mCursor.load(std::memory_order_acquire);
    if (n == nullptr)
        return false;
    const Offsets o = ReadOffsets();
    for (;;) {
        const Node* next = n->mNext.load(std::memory_order_acquire);
        if (next == nullptr || n->mRamp.mEndOutputTime + o.mTime > t)
            break;
        n = next;
    }
    out = Shifted(n, o);
    return true;
}

Float64 RateRampSchedule::InputPositionAtTime(Float64 t) const
{
    RateRamp r;
    return RampAt(t, r) ? r.InputPositionAtTime(t) : t;
}

Float64 RateRampSchedule::RateAtTime(Float64 t) const
{
    RateRamp r;
    return RampAt(t, r) ? r.RateAtTime(t) : -1.0;
}
