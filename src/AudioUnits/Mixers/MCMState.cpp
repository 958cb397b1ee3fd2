// The multichannel mixer's render state: built on the non-real-time side,
// handed to the render thread through two counters, retired through the
// real-time messenger; and the per-rate records with their resamplers.
#include "AudioUnits/Mixers/AUMultiChannelMixer.h"
#include "Utility/OvMemory.h"

#include "OvServices/SampleRateConversion/Resampler2.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvSaturate.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr OSType kNormalAlgorithm = TVX_FOURCC('n', 'o', 'r', 'm');

// Adding 15 and clearing the low four bits rounds up to a multiple of 16: 441 gives 456, then 448,
// while 448 stays 448.
UInt32 RoundUp16(UInt32 n)
{
    return (n + 15u) & ~15u;
}

// A pool whose bytes or buffers no longer fit what is needed.
bool PoolIsNew(const MCMPool& pool, UInt32 bytes, UInt32 buffers)
{
    // Growth by even one byte or buffer counts as new, but shrinking counts only once 4096 bytes
    // or more would be saved: a pool of 10000 bytes is kept for a need of 5905 and replaced for
    // 5904. Having more buffers than needed is never a reason to replace it.
    return bytes > pool.mBytes || (pool.mBytes >= 4096 && bytes <= pool.mBytes - 4096) || buffers > pool.mBuffers;
}

// Compares position by position, so both lists must be in the order BuildState sorts them into.
bool SameInputs(const std::vector<MCMInputEntry>& a, const std::vector<MCMInputEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].mBus != b[i].mBus || a[i].mNeedsRateConversion != b[i].mNeedsRateConversion ||
            a[i].mSampleRate != b[i].mSampleRate)
            return false;
    return true;
}

} // namespace

// ---- pools

void MCMPool::Allocate(UInt32 bytes, UInt32 buffers)
{
    // Freeing first lets a pool be allocated again without a leak, and leaves it empty if an
    // allocation below throws.
    Free();
    if (bytes > 0) {
        mMemory = static_cast<UInt8*>(OvAlignedAlloc(16, RoundUp16(bytes)));
        if (mMemory == nullptr)
            throw std::bad_alloc();
        std::memset(mMemory, 0, RoundUp16(bytes));
    }
    // AudioBufferList already contains one AudioBuffer, so only the others are added. The test
    // keeps zero buffers from wrapping the unsigned subtraction.
    const size_t header = sizeof(AudioBufferList) + sizeof(AudioBuffer) * (buffers > 0 ? buffers - 1 : 0);
    // The list comes back zeroed. Its buffer count and data pointers are not set here, so whoever
    // uses the pool has to fill them in.
    mList = static_cast<AudioBufferList*>(std::calloc(1, header));
    if (mList == nullptr) {
        Free();
        throw std::bad_alloc();
    }
    // This is the size asked for, not the rounded one, so PoolIsNew compares like with like on the
    // next build.
    mBytes = bytes;
    mBuffers = buffers;
}

void MCMPool::Free()
{
    OvAlignedFree(mMemory);
    std::free(mList);
    mMemory = nullptr;
    mList = nullptr;
    mBytes = mBuffers = 0;
}

void MCMPool::Swap(MCMPool& other)
{
    std::swap(mBytes, other.mBytes);
    std::swap(mBuffers, other.mBuffers);
    std::swap(mMemory, other.mMemory);
    std::swap(mList, other.mList);
}

// ---- rate records

void MCMRateRecord::DeleteResamplers()
{
    for (Resampler2* r : mResamplers)
        delete r;
    mResamplers.clear();
}

MCMRateRecord* AUMultiChannelMixer::FindOrMakeRateRecord(Float64 rate)
{
    // Rates are matched exactly, so each distinct rate value gets a record of its own, which later
    // builds find again.
    for (MCMRateRecord* r = RateRecords(); r != nullptr; r = r->mNext)
        if (r->mRate == rate)
            return r;
    auto* record = new MCMRateRecord;
    record->mRate = rate;
    // A caller's rate of any size gives a count within its type.
    record->mFramesPer25ms = SaturatingCast<SInt32>(rate * Float64(0.025f));
    // A rate too low to give one whole frame would divide by zero, so it gets 1. At 48000 the
    // count is 1200 and the inverse 1/1200.
    record->mInverse = record->mFramesPer25ms > 0 ? 1.0f / Float32(record->mFramesPer25ms) : 1.0f;
    try {
        PrepareRateRecord(*record);
    } catch (...) {
        // The record is not linked into the list yet, so it can be deleted here without any other
        // thread having seen it.
        record->DeleteResamplers();
        delete record;
        throw;
    }
    // Pushes the record at the head without a lock. A failed exchange reloads head, so mNext is
    // set again on each try, and the release order publishes the filled record together with the
    // pointer.
    MCMRateRecord* head = mRateRecords.load(std::memory_order_relaxed);
    do {
        record->mNext = head;
    } while (!mRateRecords.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
    return record;
}

void AUMultiChannelMixer::PrepareRateRecord(MCMRateRecord& record)
{
    const AudioStreamBasicDescription& out = MixerOutput().GetStreamFormat();
    const UInt32 outCh = out.mChannelsPerFrame;
    record.mInputRateFormat = MixFloatFormat(record.mRate, outCh);
    record.mOutputRateFormat = MixFloatFormat(out.mSampleRate, outCh);
    // Dropping the old resamplers first lets this run again on a record that was already prepared.
    record.DeleteResamplers();
    record.mSilenceCounter = 0;
    // At the output's own rate nothing is converted: the record keeps no resamplers and its
    // tracker has no latency.
    if (record.mRate == out.mSampleRate) {
        record.mTracker = TimeStampTracker(record.mRate, 0);
        return;
    }
    // One resampler serves two channels, and an odd last channel gets one to itself: 5 output
    // channels make 3 resamplers.
    for (UInt32 k = 0; k < (outCh + 1) / 2; ++k)
        record.mResamplers.push_back(new Resampler2(record.mRate, out.mSampleRate, kNormalAlgorithm,
                                                    SInt32(mRenderQuality), 2, 0.0, true, false));
    UInt32 before = 0, after = 0;
    record.mResamplers.front()->GetInputWindow(before, after);
    // The resampler's latency in host ticks: a rate far below any real one
    // makes it beyond 64 bits, which saturates.
    const Float64 seconds = Float64(after) / record.mRate;
    record.mTracker = TimeStampTracker(record.mRate, SaturatingCast<SInt64>(seconds * HostTimeBase::GetFrequency()));
}

// ---- states

MCM3DynamicStateAllocator::State::~State()
{
    mInputPool.Free();
    mRateGroupPool.Free();
    mOffsetViewA.Free();
    mOffsetViewB.Free();
    mTouched.Free();
    delete mInputList;
}

MCM3DynamicStateAllocator::~MCM3DynamicStateAllocator()
{
    DeleteStates();
}

// Neither counter is taken here, so the render thread must no longer be using the states when this
// is called.
void MCM3DynamicStateAllocator::DeleteStates()
{
    delete mCurrent;
    mCurrent = nullptr;
    delete mPending.exchange(nullptr);
}

// Moves the parts flagged in s into d by swapping, so nothing is allocated or freed here. The
// parts d held end up in s, and whoever deletes s frees them.
void MCM3DynamicStateAllocator::MergeState(State& d, State& s)
{
    if (s.mChanged & kInputPool)
        d.mInputPool.Swap(s.mInputPool);
    if (s.mChanged & kRateGroupPool)
        d.mRateGroupPool.Swap(s.mRateGroupPool);
    if (s.mChanged & kOffsetViews) {
        d.mOffsetViewA.Swap(s.mOffsetViewA);
        d.mOffsetViewB.Swap(s.mOffsetViewB);
    }
    if (s.mChanged & kInputList)
        std::swap(d.mInputList, s.mInputList);
    if (s.mChanged & kTouched)
        d.mTouched.Swap(s.mTouched);
    // The flags add up, so a pending state that has absorbed several builds still names every part
    // that the render thread has to take over.
    d.mChanged |= s.mChanged;
}

// Works out from the active inputs what the render needs, compares that with the newest state,
// allocates only the parts that differ and then publishes them. Inputs that are inactive or cannot
// be mixed count for nothing.
void MCM3DynamicStateAllocator::BuildState()
{
    AUMultiChannelMixerOutputElement& output = mUnit.MixerOutput();
    const Float64 outRate = output.GetStreamFormat().mSampleRate;
    const UInt32 outCh = output.NumberChannels();
    const UInt32 maxFrames = mUnit.GetMaxFramesPerSlice();
    const UInt32 F = RoundUp16(maxFrames);
    UInt32 fMax = F;
    UInt32 inputBytes = 0, inputBuffers = 0, viewBuffers = outCh, groupBytes = 0;
    bool anyConversion = false;

    auto list = std::make_unique<std::vector<MCMInputEntry>>();
    const UInt32 n = mUnit.InputCount();
    for (UInt32 i = 0; i < n; ++i) {
        AUMultiChannelMixerInputElement* input = mUnit.MixerInput(i);
        if (input == nullptr || !input->IsActive())
            continue;
        const AudioStreamBasicDescription& f = input->GetStreamFormat();
        // An input the mixer cannot convert (refused where its format is
        // set; the slice size can still grow past it) renders nothing.
        if (!MCMRatesCanMix(maxFrames, f.mSampleRate, outRate))
            continue;
        const bool differs = f.mSampleRate != outRate;
        UInt32 frames = F;
        if (differs) {
            frames = UInt32(MCMConvertedFrames(maxFrames, f.mSampleRate, outRate)) & ~15u;
            anyConversion = true;
            fMax = std::max(fMax, frames);
            groupBytes = std::max(groupBytes, 4 * outCh * frames);
        }
        const bool interleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
        const UInt32 buffers = interleaved ? 1 : f.mChannelsPerFrame;
        // Each buffer starts on a 16-byte boundary.
        inputBytes = std::max(inputBytes, RoundUp16(frames * f.mBytesPerFrame) * buffers);
        // Counts channels even for interleaved input, whose data needs just one buffer.
        inputBuffers = std::max(inputBuffers, f.mChannelsPerFrame);
        viewBuffers = std::max(viewBuffers, f.mChannelsPerFrame);
        list->push_back({i, UInt8(differs ? 1 : 0), f.mSampleRate});
    }
    // Puts the inputs to be converted first and those of equal rate side by side, which the record
    // loop below relies on. The bus number settles ties, so the same inputs give the same order
    // and SameInputs can compare lists directly.
    std::sort(list->begin(), list->end(), [](const MCMInputEntry& a, const MCMInputEntry& b) {
        if (a.mNeedsRateConversion != b.mNeedsRateConversion)
            return a.mNeedsRateConversion > b.mNeedsRateConversion;
        if (a.mSampleRate != b.mSampleRate)
            return a.mSampleRate > b.mSampleRate;
        return a.mBus < b.mBus;
    });
    // With conversion, the input pool must also hold one float buffer per output channel at the
    // largest frame count.
    if (anyConversion) {
        inputBytes = std::max(inputBytes, RoundUp16(4 * fMax) * outCh);
        inputBuffers = std::max(inputBuffers, outCh);
    }
    const UInt32 groupBuffers = outCh;
    // Rounds the share of each channel rather than the total, so each channel's part can start on
    // a 16-byte boundary.
    groupBytes = RoundUp16(groupBytes / std::max<UInt32>(outCh, 1)) * outCh;
    const UInt32 touchedBytes = 3 * std::max<UInt32>(outCh, 1);

    UInt32 changed = 0;
    // The writer raises its count before reading the reader's, and TakeOverPending does the
    // reverse. With sequentially consistent order at least one side sees the other, so both never
    // work on the states at once.
    mWriterCount.fetch_add(1, std::memory_order_seq_cst);
    while (mReaderCount.load(std::memory_order_seq_cst) != 0)
        Sleep(0);
    State* pending = mPending.load(std::memory_order_acquire);
    if (mCurrent != nullptr) {
        // A part waiting in the pending state is newer than the current one. Comparing with the
        // current part alone would rebuild what is already on its way.
        auto ref = [&](UInt32 bit) -> State& {
            return pending != nullptr && (pending->mChanged & bit) != 0 ? *pending : *mCurrent;
        };
        if (PoolIsNew(ref(kInputPool).mInputPool, inputBytes, inputBuffers))
            changed |= kInputPool;
        if (PoolIsNew(ref(kRateGroupPool).mRateGroupPool, groupBytes, groupBuffers))
            changed |= kRateGroupPool;
        // The views own no sample bytes, only lists, and are replaced only when they have too few
        // buffers.
        if (ref(kOffsetViews).mOffsetViewA.mBuffers < viewBuffers ||
            ref(kOffsetViews).mOffsetViewB.mBuffers < viewBuffers)
            changed |= kOffsetViews;
        const std::vector<MCMInputEntry>* current = ref(kInputList).mInputList;
        if (current == nullptr || !SameInputs(*current, *list))
            changed |= kInputList;
        if (ref(kTouched).mTouched.mBytes != touchedBytes)
            changed |= kTouched;
    }
    mWriterCount.fetch_sub(1, std::memory_order_seq_cst);
    if (mCurrent != nullptr && changed == 0)
        return;
    if (mCurrent == nullptr)
        changed = kInputPool | kRateGroupPool | kOffsetViews | kInputList | kTouched;

    // Allocation happens with the writer count down, so the render thread is not turned away
    // meanwhile. If it throws, the published states are untouched.
    std::unique_ptr<State> state(new State);
    state->mChanged = changed;
    if (changed & kInputPool)
        state->mInputPool.Allocate(inputBytes, inputBuffers);
    if (changed & kRateGroupPool)
        state->mRateGroupPool.Allocate(groupBytes, groupBuffers);
    if (changed & kOffsetViews) {
        state->mOffsetViewA.Allocate(0, viewBuffers);
        state->mOffsetViewB.Allocate(0, viewBuffers);
    }
    if (changed & kTouched)
        state->mTouched.Allocate(touchedBytes, 1);
    if (changed & kInputList) {
        // Equal rates are adjacent after the sort, so comparing with the previous entry asks for
        // each rate once. The records exist before the list that refers to their rates is
        // published.
        for (size_t i = 0; i < list->size(); ++i)
            if (i == 0 || (*list)[i].mSampleRate != (*list)[i - 1].mSampleRate)
                mUnit.FindOrMakeRateRecord((*list)[i].mSampleRate);
        state->mInputList = list.release();
    }

    // An initialized unit may be rendering from mCurrent, so its changes go only into the pending
    // state.
    if (mUnit.IsInitialized()) {
        mWriterCount.fetch_add(1, std::memory_order_seq_cst);
        while (mReaderCount.load(std::memory_order_seq_cst) != 0)
            Sleep(0);
        // Loaded again because the render thread may have taken the pending state since the
        // comparison above.
        State* current = mPending.load(std::memory_order_acquire);
        if (current == nullptr) {
            mPending.store(state.release(), std::memory_order_release);
        } else {
            MergeState(*current, *state);
        }
        mWriterCount.fetch_sub(1, std::memory_order_seq_cst);
    } else if (mCurrent == nullptr) {
        mCurrent = state.release();
    } else {
        MergeState(*mCurrent, *state);
    }
    // What is left in the new state (the replaced parts) goes here.
}

// Called by the render side to adopt a pending state. It returns false, with nothing changed, if a
// writer is still busy at the eleventh look, so the render is never held up for long.
bool MCM3DynamicStateAllocator::TakeOverPending()
{
    mReaderCount.fetch_add(1, std::memory_order_seq_cst);
    int tries = 0;
    while (mWriterCount.load(std::memory_order_seq_cst) != 0) {
        // The count must drop before yielding: the writer waits for it to reach zero, and keeping
        // it up would leave both sides waiting.
        mReaderCount.fetch_sub(1, std::memory_order_seq_cst);
        if (++tries > 10)
            return false;
        Sleep(0);
        mReaderCount.fetch_add(1, std::memory_order_seq_cst);
    }
    State* pending = mPending.load(std::memory_order_acquire);
    if (pending != nullptr) {
        if (mCurrent == nullptr) {
            mCurrent = pending;
        } else {
            MergeState(*mCurrent, *pending);
            // The replaced parts are freed away from the render thread.
            AUMultiChannelMixer::Messenger().PerformAsync(pending);
        }
        // Cleared while the reader count is still up, so BuildState cannot merge into a state that
        // has already been handed away.
        mPending.store(nullptr, std::memory_order_release);
    }
    mReaderCount.fetch_sub(1, std::memory_order_seq_cst);
    return true;
}
