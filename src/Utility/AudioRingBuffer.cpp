#include "Utility/AudioRingBuffer.h"

#include <algorithm>
#include <vector>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Sample times are refused beyond this magnitude so that start + frames and
// the distances between bounds never overflow.
constexpr SInt64 kTimeLimit = SInt64(1) << 62;

bool TimeInRange(SInt64 t)
{
    return t >= -kTimeLimit && t <= kTimeLimit;
}

} // namespace

AudioRingBuffer::AudioRingBuffer()
{
    std::memset(&mSourceFormat, 0, sizeof(mSourceFormat));
    std::memset(&mStoredFormat, 0, sizeof(mStoredFormat));
}

namespace {
std::atomic<const AudioRingBufferConverterCalls*> sConverterCalls{nullptr};
}

void SetAudioRingBufferConverterCalls(const AudioRingBufferConverterCalls& calls)
{
    static AudioRingBufferConverterCalls sCalls;
    if (sConverterCalls.load() == nullptr) {
        sCalls = calls;
        sConverterCalls.store(&sCalls);
    }
}

AudioRingBuffer::~AudioRingBuffer()
{
    DisposeConverter();
}

void AudioRingBuffer::DisposeConverter()
{
    const AudioRingBufferConverterCalls* calls = sConverterCalls.load();
    if (mConverter != 0 && calls != nullptr)
        calls->mDispose(mConverter);
    mConverter = 0;
}

void AudioRingBuffer::AttachConverter(AudioRingBufferConverterRef converter)
{
    if (converter != mConverter)
        DisposeConverter();
    mConverter = converter;
}

bool AudioRingBuffer::SourceListHolds(const AudioBufferListRecord* list, UInt32 frames) const
{
    const AudioStreamBasicDescription& s = mSourceFormat;
    const bool split = s.mFormatID == TVX_FOURCC('l', 'p', 'c', 'm') && (s.mFormatFlags & 0x20) != 0;
    const UInt32 buffers = split ? s.mChannelsPerFrame : 1;
    const UInt32 storedBuffers = (mStoredFormat.mFormatFlags & 0x20) != 0 ? mStoredFormat.mChannelsPerFrame : 1;
    // The stored side must be the storage's own layout.
    if (storedBuffers != mNumberChannels || mStoredFormat.mBytesPerFrame != mBytesPerFrame || s.mBytesPerFrame == 0)
        return false;
    if (list == nullptr || buffers == 0 || list->mNumberBuffers != buffers)
        return false;
    const uint64_t bytes = static_cast<uint64_t>(frames) * s.mBytesPerFrame;
    for (UInt32 i = 0; i < buffers; ++i) {
        const AudioBufferRecord& b = list->mBuffers[i];
        if (b.mDataByteSize < bytes || (bytes != 0 && b.mData == nullptr))
            return false;
    }
    return true;
}

OSStatus AudioRingBuffer::ConvertRange(const AudioBufferListRecord& list, SInt64 start, UInt32 frames)
{
    const AudioRingBufferConverterCalls* calls = sConverterCalls.load();
    if (calls == nullptr)
        return kTvxParamErr;
    const UInt32 offsetFrames = ByteOffset(start) / mBytesPerFrame;
    const UInt32 first = std::min(frames, mCapacityFrames - offsetFrames);
    const UInt32 sourceBytesPerFrame = mSourceFormat.mBytesPerFrame;
    // One conversion per stretch, the second after a wrap.
    const UInt32 pieces[2][2] = {{0, first}, {first, frames - first}};
    std::vector<unsigned char> inMemory(AudioBufferListRecordSize(list.mNumberBuffers));
    std::vector<unsigned char> outMemory(AudioBufferListRecordSize(mNumberChannels));
    auto* in = reinterpret_cast<AudioBufferListRecord*>(inMemory.data());
    auto* out = reinterpret_cast<AudioBufferListRecord*>(outMemory.data());
    for (const auto& piece : pieces) {
        if (piece[1] == 0)
            continue;
        in->mNumberBuffers = list.mNumberBuffers;
        for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
            in->mBuffers[i].mNumberChannels = list.mBuffers[i].mNumberChannels;
            in->mBuffers[i].mDataByteSize = piece[1] * sourceBytesPerFrame;
            in->mBuffers[i].mData = static_cast<unsigned char*>(list.mBuffers[i].mData) +
                                    static_cast<size_t>(piece[0]) * sourceBytesPerFrame;
        }
        const UInt32 at = piece[0] == 0 ? offsetFrames : 0;
        out->mNumberBuffers = mNumberChannels;
        for (UInt32 c = 0; c < mNumberChannels; ++c) {
            out->mBuffers[c].mNumberChannels = mNumberChannels == 1 ? mStoredFormat.mChannelsPerFrame : 1;
            out->mBuffers[c].mDataByteSize = piece[1] * mBytesPerFrame;
            out->mBuffers[c].mData = mChannels[c] + static_cast<size_t>(at) * mBytesPerFrame;
        }
        const OSStatus status = calls->mConvert(mConverter, piece[1], in, out);
        if (status != 0)
            return status;
    }
    return 0;
}

void AudioRingBuffer::Allocate(UInt32 channels, UInt32 bytesPerFrame, UInt32 capacityFrames)
{
    Deallocate();
    const uint64_t capacityBytes = static_cast<uint64_t>(bytesPerFrame) * capacityFrames;
    if (capacityBytes > UINT32_MAX)
        throw std::bad_alloc();
    const uint64_t total = static_cast<uint64_t>(channels) * (capacityBytes + sizeof(unsigned char*));
    if (total > SIZE_MAX / 2)
        throw std::bad_alloc();
    mMemory.reset(new unsigned char[static_cast<size_t>(total)]());

    unsigned char* buffers = mMemory.get() + static_cast<size_t>(channels) * sizeof(unsigned char*);
    for (UInt32 i = 0; i < channels; ++i)
        new (mMemory.get() + i * sizeof(unsigned char*)) unsigned char*(buffers + static_cast<size_t>(i) * capacityBytes);
    mChannels = std::launder(reinterpret_cast<unsigned char**>(mMemory.get()));
    mNumberChannels = channels;
    mBytesPerFrame = bytesPerFrame;
    mCapacityFrames = capacityFrames;
    mCapacityBytes = static_cast<UInt32>(capacityBytes);
    ClearTimeBounds();
}

void AudioRingBuffer::Deallocate()
{
    mMemory.reset();
    mChannels = nullptr;
    mNumberChannels = 0;
    mCapacityFrames = 0;
    mCapacityBytes = 0;
    std::memset(&mSourceFormat, 0, sizeof(mSourceFormat));
    std::memset(&mStoredFormat, 0, sizeof(mStoredFormat));
    DisposeConverter();
}

void AudioRingBuffer::ClearTimeBounds()
{
    for (TimeBounds& slot : mTimeBounds) {
        slot.mStart.store(0, std::memory_order_relaxed);
        slot.mEnd.store(0, std::memory_order_relaxed);
        slot.mCounter.store(0, std::memory_order_relaxed);
    }
    mUpdateCounter.store(0, std::memory_order_release);
}

void AudioRingBuffer::SetTimeBounds(SInt64 start, SInt64 end)
{
    UInt32 counter = mUpdateCounter.load(std::memory_order_relaxed);
    const UInt32 next = counter + 1;
    TimeBounds& slot = mTimeBounds[next % kSlots];
    // The slot first takes its new counter value, so that a reader still
    // holding the counter of 32 updates ago sees the slot change under it:
    // whoever reads either new bound (release) then sees the new counter.
    slot.mCounter.store(next, std::memory_order_relaxed);
    slot.mStart.store(start, std::memory_order_release);
    slot.mEnd.store(end, std::memory_order_release);
    mUpdateCounter.compare_exchange_strong(counter, next, std::memory_order_release, std::memory_order_relaxed);
}

bool AudioRingBuffer::ReadBounds(SInt64& start, SInt64& end) const
{
    for (UInt32 attempt = 0; attempt < kReadTries; ++attempt) {
        const UInt32 counter = mUpdateCounter.load(std::memory_order_acquire);
        const TimeBounds& slot = mTimeBounds[counter % kSlots];
        const UInt32 before = slot.mCounter.load(std::memory_order_acquire);
        const SInt64 s = slot.mStart.load(std::memory_order_acquire);
        const SInt64 e = slot.mEnd.load(std::memory_order_acquire);
        const UInt32 after = slot.mCounter.load(std::memory_order_relaxed);
        if (before == counter && after == counter) {
            start = s;
            end = e;
            return true;
        }
    }
    return false;
}

SInt32 AudioRingBuffer::GetTimeBounds(SInt64& start, SInt64& end) const
{
    return ReadBounds(start, end) ? kAudioRingBufferOK : kAudioRingBufferInconsistent;
}

SInt32 AudioRingBuffer::CheckTimeBounds(SInt64 start, SInt64 end) const
{
    SInt64 boundStart;
    SInt64 boundEnd;
    if (!ReadBounds(boundStart, boundEnd))
        return kAudioRingBufferInconsistent;
    if (start >= boundStart) {
        if (end <= boundEnd)
            return kAudioRingBufferOK;
        return start >= boundEnd ? kAudioRingBufferWhollyAfter : kAudioRingBufferEndsAfter;
    }
    if (end > boundEnd)
        return kAudioRingBufferSpansBounds;
    return end > boundStart ? kAudioRingBufferStartsBefore : kAudioRingBufferWhollyBefore;
}

UInt32 AudioRingBuffer::ByteOffset(SInt64 sampleTime) const
{
    if (mCapacityFrames == 0)
        return 0;
    SInt64 frame = sampleTime % static_cast<SInt64>(mCapacityFrames);
    if (frame < 0)
        frame += mCapacityFrames;
    return static_cast<UInt32>(frame) * mBytesPerFrame;
}

void AudioRingBuffer::ZeroRange(SInt64 start, SInt64 end)
{
    if (end <= start || mCapacityBytes == 0)
        return;
    // More than the capacity would only zero the same bytes again.
    const UInt64 frames = std::min<UInt64>(static_cast<UInt64>(end - start), mCapacityFrames);
    const UInt32 bytes = static_cast<UInt32>(frames) * mBytesPerFrame;
    const UInt32 offset = ByteOffset(start);
    const UInt32 first = std::min(bytes, mCapacityBytes - offset);
    for (UInt32 c = 0; c < mNumberChannels; ++c) {
        std::memset(mChannels[c] + offset, 0, first);
        std::memset(mChannels[c], 0, bytes - first);
    }
}

void AudioRingBuffer::StoreRange(const AudioBufferListRecord& list, SInt64 start, UInt32 frames)
{
    const UInt32 bytes = frames * mBytesPerFrame; // frames <= capacity
    if (bytes == 0)
        return;
    const UInt32 offset = ByteOffset(start);
    const UInt32 first = std::min(bytes, mCapacityBytes - offset);
    for (UInt32 c = 0; c < mNumberChannels; ++c) {
        const unsigned char* from = static_cast<const unsigned char*>(list.mBuffers[c].mData);
        std::memcpy(mChannels[c] + offset, from, first);
        std::memcpy(mChannels[c], from + first, bytes - first);
    }
}

void AudioRingBuffer::FetchRange(AudioBufferListRecord& list, SInt64 start, UInt32 frames) const
{
    const UInt32 bytes = frames * mBytesPerFrame; // frames <= capacity
    const UInt32 offset = ByteOffset(start);
    const UInt32 first = std::min(bytes, mCapacityBytes - offset);
    for (UInt32 c = 0; c < mNumberChannels; ++c) {
        unsigned char* to = static_cast<unsigned char*>(list.mBuffers[c].mData);
        if (bytes != 0) {
            std::memcpy(to, mChannels[c] + offset, first);
            std::memcpy(to + first, mChannels[c], bytes - first);
        }
        list.mBuffers[c].mDataByteSize = bytes;
    }
}

bool AudioRingBuffer::ListHolds(const AudioBufferListRecord* list, UInt32 frames) const
{
    if (list == nullptr || list->mNumberBuffers < mNumberChannels)
        return false;
    const uint64_t bytes = static_cast<uint64_t>(frames) * mBytesPerFrame;
    for (UInt32 c = 0; c < mNumberChannels; ++c) {
        const AudioBufferRecord& b = list->mBuffers[c];
        if (b.mDataByteSize < bytes || (bytes != 0 && b.mData == nullptr))
            return false;
    }
    return true;
}

SInt32 AudioRingBuffer::Store(const AudioBufferListRecord* list, UInt32 frames, SInt64 start)
{
    if (frames > mCapacityFrames)
        return kAudioRingBufferSpansBounds;
    if (!TimeInRange(start) || !(mConverter != 0 ? SourceListHolds(list, frames) : ListHolds(list, frames)))
        return kTvxParamErr;
    const SInt64 end = start + frames;

    SInt64 boundStart;
    SInt64 boundEnd;
    if (!ReadBounds(boundStart, boundEnd))
        return kAudioRingBufferInconsistent;
    if (start < boundEnd) {
        // Writing before the end drops what was stored.
        boundStart = boundEnd = start;
        SetTimeBounds(boundStart, boundEnd);
    } else if (end - static_cast<SInt64>(mCapacityFrames) > boundStart) {
        // Keep at most the capacity.
        boundStart = end - static_cast<SInt64>(mCapacityFrames);
        boundEnd = std::max(boundStart, boundEnd);
        SetTimeBounds(boundStart, boundEnd);
    }
    if (start > boundEnd)
        ZeroRange(boundEnd, start);
    if (mConverter != 0) {
        const OSStatus status = ConvertRange(*list, start, frames);
        if (status != 0) {
            // Nothing of this store is valid: the bounds end where it began.
            SetTimeBounds(boundStart, std::max(boundStart, std::min(boundEnd, start)));
            return status;
        }
    } else {
        StoreRange(*list, start, frames);
    }
    SetTimeBounds(boundStart, end);
    return kAudioRingBufferOK;
}

SInt32 AudioRingBuffer::Fetch(AudioBufferListRecord* list, UInt32 frames, SInt64 start)
{
    if (!TimeInRange(start) || !ListHolds(list, frames))
        return kTvxParamErr;
    const SInt64 end = start + frames;
    SInt32 result = CheckTimeBounds(start, end);
    if (result != kAudioRingBufferOK)
        return result;
    // Bounds set wider than the storage by the owner cannot be honoured.
    if (frames > mCapacityFrames)
        return kAudioRingBufferSpansBounds;
    FetchRange(*list, start, frames);
    return CheckTimeBounds(start, end);
}
