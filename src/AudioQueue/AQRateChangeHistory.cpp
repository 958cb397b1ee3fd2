/*
 * Maps queue time to rate-scaled time and back through an ordered list of rate changes, and
 * replays that list onto a node. Appending copies the current list, changes the copy and stores it
 * atomically, so a reader keeps the list it loaded. Both conversions work on such a snapshot and
 * record the furthest unscaled time converted, which AppendRateChange compares with to warn about
 * a change scheduled behind it. The lock does nothing until InstallLock has made it.
 */
#include "AudioQueue/AQRateChangeHistory.h"

#include "Utility/OvLogging.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr UInt32 kParamRate = 2;
constexpr UInt32 kScopeAQ = TVX_FOURCC('a', 'q', 'a', 'q');

} // namespace

SInt64 AudioQueueObject::AQRateChangeHistory::ToSampleTime(Float64 v)
{
    // NaN is tested first because it fails both range comparisons and would reach llround, which
    // has no defined result for it. The limit 9.2e18 lies just under the largest SInt64, about
    // 9.223e18, so the casts cannot overflow.
    if (std::isnan(v))
        return kInvalidSampleTime;
    if (v >= 9.2e18)
        return SInt64(9.2e18);
    if (v <= -9.2e18)
        return SInt64(-9.2e18);
    return std::llround(v);
}

namespace {

// The last entry whose start is at most the key, the first when every
// entry starts later.
template <typename Key>
const AudioQueueObject::AQRateChangeHistory::Entry& EntryAt(
    const std::vector<AudioQueueObject::AQRateChangeHistory::Entry>& entries, Key key)
{
    // Index 0 is the fallback for a key before the first start, so the list must not be empty. The
    // scan runs to the end and the last match wins, which matters when two scaled starts round to
    // the same frame.
    size_t at = 0;
    for (size_t i = 0; i < entries.size(); ++i)
        if (key(entries[i]))
            at = i;
    return entries[at];
}
} // namespace

AudioQueueObject::AQRateChangeHistory::AQRateChangeHistory() : mEntries(std::make_shared<const Entries>()) {}

AudioQueueObject::AQRateChangeHistory::~AQRateChangeHistory() = default;

void AudioQueueObject::AQRateChangeHistory::Lock() const
{
    if (mLock)
        mLock->Lock();
}

void AudioQueueObject::AQRateChangeHistory::Unlock() const
{
    if (mLock)
        mLock->Unlock();
}

void AudioQueueObject::AQRateChangeHistory::InstallLock()
{
    mLock = std::make_unique<OvMutex>("");
}

void AudioQueueObject::AQRateChangeHistory::RemoveLock()
{
    mLock.reset();
}

std::shared_ptr<const AudioQueueObject::AQRateChangeHistory::Entries>
AudioQueueObject::AQRateChangeHistory::Snapshot() const
{
    return std::atomic_load(&mEntries);
}

bool AudioQueueObject::AQRateChangeHistory::Empty() const
{
    return Snapshot()->empty();
}

bool AudioQueueObject::AQRateChangeHistory::Begin(Entries& entries)
{
    if (!entries.empty())
        return false;
    entries.push_back(Entry{0, 0, 0.0, 1.0});
    OV_LOG(kLogLevelDetails, kScopeAQ, "rate change: %lld = %lld scaled, rate %.3f", 0LL, 0LL, 1.0);
    return true;
}

bool AudioQueueObject::AQRateChangeHistory::AppendRateChange(SInt64 t, Float64 r)
{
    // A rate must be positive and finite: the scaled times divide by it.
    if (!(r > 0.0) || !std::isfinite(r)) {
        OV_LOG(kLogLevelWarning, kScopeAQ, "ignoring rate change to %g at %lld", r, static_cast<long long>(t));
        return false;
    }
    const SInt64 latest = mLatestConverted.load();
    if (latest != kInvalidSampleTime && t < latest)
        OV_LOG(kLogLevelWarning, kScopeAQ, "scheduling rate change at unscaled t=%lld, but we previously did a conversion for t=%lld",
               static_cast<long long>(t), static_cast<long long>(latest));
    Lock();
    auto entries = std::make_shared<Entries>(*Snapshot());
    bool result = Begin(*entries);
    Entry& last = entries->back();
    if (t < last.mUnscaledStart) {
        Unlock();
        OV_LOG(kLogLevelWarning, kScopeAQ, "last rate change at %lld, ignoring out-of-order new one at %lld",
               static_cast<long long>(last.mUnscaledStart), static_cast<long long>(t));
        return false;
    }
    // A change at an existing start replaces the rate in place; the entry's scaled start depends
    // on earlier rates alone and stays valid. At time 0 the result is false even when this call
    // began the history.
    if (t == last.mUnscaledStart) {
        last.mRate = r;
        if (t == 0)
            result = false;
    } else {
        // The segment just ended is divided by its own rate. With starts at 0 (rate 1) and 48000
        // (rate 2), a change at 96000 gets (96000 - 48000) / 2 + 48000 = 72000. The unrounded
        // value is stored too, so rounding does not add up over many changes.
        const Float64 s = (Float64(t) - Float64(last.mUnscaledStart)) / last.mRate + last.mScaledStart;
        entries->push_back(Entry{t, ToSampleTime(s), s, r});
        OV_LOG(kLogLevelDetails, kScopeAQ, "rate change: %lld = %lld scaled, rate %.3f", static_cast<long long>(t),
               static_cast<long long>(ToSampleTime(s)), r);
    }
    std::atomic_store(&mEntries, std::shared_ptr<const Entries>(std::move(entries)));
    Unlock();
    return result;
}

Float64 AudioQueueObject::AQRateChangeHistory::ConvertToScaled(SInt64 t, Float64* outRate)
{
    Lock();
    const std::shared_ptr<const Entries> entries = Snapshot();
    Float64 scaled = Float64(t);
    Float64 rate = 1.0;
    if (!entries->empty()) {
        const Entry& e = EntryAt(*entries, [t](const Entry& x) { return x.mUnscaledStart <= t; });
        scaled = std::round((Float64(t) - Float64(e.mUnscaledStart)) / e.mRate + e.mScaledStart);
        rate = e.mRate;
        OV_LOG(kLogLevelDetails, kScopeAQ, "unscaled %lld = scaled %.f", static_cast<long long>(t), scaled);
    }
    const SInt64 latest = mLatestConverted.load();
    if (latest == kInvalidSampleTime || t > latest)
        mLatestConverted.store(t);
    mConverted.store(true);
    Unlock();
    if (outRate != nullptr)
        *outRate = rate;
    return scaled;
}

SInt64 AudioQueueObject::AQRateChangeHistory::ConvertToUnscaled(Float64 s)
{
    Lock();
    mConverted.store(true);
    const std::shared_ptr<const Entries> entries = Snapshot();
    SInt64 unscaled = ToSampleTime(std::trunc(s));
    if (!entries->empty()) {
        // The rounded time picks the entry, but the distance is measured from the unrounded one.
        // With rate 2 from 48000 on, scaled 60000 gives (60000 - 48000) * 2 + 48000 = 72000.
        const Float64 key = std::round(s);
        const Entry& e = EntryAt(*entries, [key](const Entry& x) { return Float64(x.mScaledStartRounded) <= key; });
        unscaled = ToSampleTime((s - Float64(e.mScaledStartRounded)) * e.mRate + Float64(e.mUnscaledStart));
        OV_LOG(kLogLevelDetails, kScopeAQ, "scaled %.f = unscaled %lld", s, static_cast<long long>(unscaled));
    }
    const SInt64 latest = mLatestConverted.load();
    if (latest == kInvalidSampleTime || unscaled > latest)
        mLatestConverted.store(unscaled);
    Unlock();
    return unscaled;
}

void AudioQueueObject::AQRateChangeHistory::SendToNode(AudioQueueObject& queue, AQIONode& node, bool paused,
                                                       SInt64 pauseSampleTime)
{
    Lock();
    auto entries = std::make_shared<Entries>(*Snapshot());
    // An empty history is begun here, so the node gets at least one rate event, at time 0.
    if (Begin(*entries))
        std::atomic_store(&mEntries, std::shared_ptr<const Entries>(entries));
    const Float32 rate1 = mRate1.load();
    auto schedule = [&](SInt64 at, Float64 rate) {
        const QueueTimeStamp when{at, 0, 0.0, 1, 0};
        const AQParameterEvent event{kParamRate, Float32(rate)};
        node.SetParameters(&queue, &when, 1, &event);
    };
    for (size_t i = 0; i < entries->size(); ++i) {
        const Entry& e = (*entries)[i];
        if (paused && e.mUnscaledStart < pauseSampleTime) {
            schedule(e.mUnscaledStart, e.mRate);
            // With a pause at 50000 and starts at 0 and 48000, the second entry is in effect: its
            // own rate goes out at 48000 and the product at 50000. When the next entry starts
            // exactly at the pause, that entry sends the product itself and the earlier one does
            // not.
            const bool inEffect = i + 1 == entries->size() || (*entries)[i + 1].mUnscaledStart > pauseSampleTime;
            if (inEffect)
                schedule(pauseSampleTime, e.mRate * rate1);
        } else {
            schedule(e.mUnscaledStart, e.mRate * rate1);
        }
    }
    mRate2Committed.store(true);
    Unlock();
}

void AudioQueueObject::AQRateChangeHistory::Clear()
{
    Lock();
    std::atomic_store(&mEntries, std::make_shared<const Entries>());
    // Forgetting the furthest conversion keeps a new history from warning against times of the old
    // one.
    mLatestConverted.store(kInvalidSampleTime);
    mConverted.store(false);
    mRate2Committed.store(false);
    Unlock();
}
