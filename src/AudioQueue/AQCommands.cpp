#include "AudioQueue/AQCommands.h"

#include <algorithm>
#include <cstring>

// ---- XAtomicAllocator

XAtomicAllocator::XAtomicAllocator(size_t elementSize) : mElementSize(std::max(elementSize, sizeof(Link))) {}

XAtomicAllocator::~XAtomicAllocator()
{
    Link* list = mHead.exchange(nullptr, std::memory_order_acquire);
    while (list != nullptr) {
        Link* next = list->mNext;
        ::operator delete(static_cast<void*>(list));
        list = next;
    }
}

void* XAtomicAllocator::Take()
{
    Link* list = mHead.exchange(nullptr, std::memory_order_acquire);
    if (list == nullptr)
        return ::operator new(mElementSize);
    Link* rest = list->mNext;
    if (rest != nullptr) {
        // The remainder is this thread's alone until it goes back: link its
        // last block to whatever was pushed meanwhile.
        Link* last = rest;
        while (last->mNext != nullptr)
            last = last->mNext;
        Link* head = mHead.load(std::memory_order_relaxed);
        do {
            last->mNext = head;
        } while (!mHead.compare_exchange_weak(head, rest, std::memory_order_release, std::memory_order_relaxed));
    }
    return list;
}

void XAtomicAllocator::GiveBack(void* block)
{
    if (block == nullptr)
        return;
    PushOnChain(mHead, static_cast<Link*>(block), &Link::mNext);
}

void XAtomicAllocator::Preallocate(UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        GiveBack(::operator new(mElementSize));
}

// ---- commands

const char* AQCommand::TypeName(UInt32 type)
{
    switch (type) {
    case kQueueCommand_Null:
        return "null";
    case kQueueCommand_Buffer:
        return "buffer";
    case kQueueCommand_Silence:
        return "silence";
    case kQueueCommand_Flush:
        return "flush";
    case kQueueCommand_Stop:
        return "stop";
    case kQueueCommand_Dispose:
        return "dispose";
    case kQueueCommand_SetCookie:
        return "setCookie";
    case kQueueCommand_SetLoudness:
        return "setLoudness";
    case kQueueCommand_Params:
        return "params";
    default:
        return "?";
    }
}

AQBufferCommand::AQBufferCommand(UInt32 type, AQBuffer* buffer, const AudioStreamBasicDescription& f,
                                 UInt32 descriptionCount, const AudioStreamPacketDescription* descriptions,
                                 const QueueTimeStamp& startTime)
    : AQCommand(type), mBuffer(buffer), mStartTime(startTime)
{
    mStartTime.mFlags &= 7;
    mStartTime.mReserved = 0;
    if (descriptionCount != 0 && descriptions != nullptr) {
        mDescriptions = new AudioStreamPacketDescription[descriptionCount];
        std::memcpy(mDescriptions, descriptions, size_t(descriptionCount) * sizeof(AudioStreamPacketDescription));
        mDescriptionCount = descriptionCount;
        mOwnsDescriptions = 1;
    } else if (buffer != nullptr && buffer->mPacketDescriptions != nullptr && buffer->mPacketDescriptionCount != 0) {
        mDescriptions = buffer->mPacketDescriptions;
        mDescriptionCount = buffer->mPacketDescriptionCount;
    }
    if (buffer != nullptr) {
        buffer->mEnqueueCount.fetch_add(1);
        // Counted in 64 bits and held to the field's range.
        UInt64 packets = 0, frames = 0;
        if (f.mFramesPerPacket != 0) {
            packets = f.mBytesPerPacket != 0 ? buffer->mAudioDataByteSize / f.mBytesPerPacket : mDescriptionCount;
            frames = packets * f.mFramesPerPacket;
        } else {
            packets = mDescriptionCount;
            for (UInt32 i = 0; i < mDescriptionCount; ++i)
                frames += mDescriptions[i].mVariableFramesInPacket;
        }
        mPacketCount = UInt32(std::min<UInt64>(packets, 0xFFFFFFFFu));
        mFrameCount = UInt32(std::min<UInt64>(frames, 0xFFFFFFFFu));
    }
}

AQBufferCommand::~AQBufferCommand()
{
    ReleaseBuffer();
    if (mOwnsDescriptions != 0)
        delete[] mDescriptions;
}

AQBuffer* AQBufferCommand::ReleaseBuffer()
{
    AQBuffer* buffer = mBuffer;
    if (buffer != nullptr)
        buffer->mEnqueueCount.fetch_sub(1);
    mBuffer = nullptr;
    return buffer;
}

// ---- AQWorkQueue

AQWorkQueue::~AQWorkQueue()
{
    AQCommand* command = CloseAndTakeAll();
    while (command != nullptr) {
        AQCommand* next = command->mNext;
        delete command;
        command = next;
    }
}

void AQWorkQueue::CacheHead()
{
    AQCommand* head = mHead;
    UInt32 capacity = 0;
    bool endOfStream = false;
    if (head != nullptr)
        if (AQBufferCommand* b = head->AsBufferCommand()) {
            if (b->mBuffer != nullptr)
                capacity = b->mBuffer->mFrameCapacity;
            endOfStream = b->mEndOfStream;
        }
    mHeadFrameCapacity.store(capacity, std::memory_order_relaxed);
    mHeadEndOfStream.store(endOfStream, std::memory_order_relaxed);
    mHeadType.store(head != nullptr ? head->mType : UInt32(kQueueCommand_Null), std::memory_order_release);
}

void AQWorkQueue::Push(AQCommand* command)
{
    if (command == nullptr)
        return;
    std::unique_lock<std::mutex> lock(mLock);
    if (mClosed) {
        lock.unlock();
        delete command;
        return;
    }
    command->mNext = nullptr;
    if (mTail != nullptr)
        mTail->mNext = command;
    else
        mHead = command;
    mTail = command;
    if (mHead == command)
        CacheHead();
}

AQCommand* AQWorkQueue::Head()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mHead;
}

AQCommand* AQWorkQueue::Pop(bool deleteIt, AQBuffer** outBuffer)
{
    AQCommand* command;
    {
        std::lock_guard<std::mutex> lock(mLock);
        command = mHead;
        if (command == nullptr)
            return nullptr;
        mHead = command->mNext;
        if (mHead == nullptr)
            mTail = nullptr;
        command->mNext = nullptr;
        CacheHead();
    }
    if (!deleteIt)
        return command;
    if (outBuffer != nullptr) {
        AQBufferCommand* b = command->AsBufferCommand();
        *outBuffer = b != nullptr ? b->ReleaseBuffer() : nullptr;
    }
    delete command;
    return nullptr;
}

AQCommand* AQWorkQueue::CloseAndTakeAll()
{
    std::lock_guard<std::mutex> lock(mLock);
    mClosed = true;
    AQCommand* all = mHead;
    mHead = mTail = nullptr;
    CacheHead();
    return all;
}

void AQWorkQueue::Reopen()
{
    std::lock_guard<std::mutex> lock(mLock);
    mClosed = false;
}

bool AQWorkQueue::Contains(UInt32 type)
{
    std::lock_guard<std::mutex> lock(mLock);
    for (AQCommand* c = mHead; c != nullptr; c = c->mNext)
        if (c->mType == type)
            return true;
    return false;
}

void AQWorkQueue::Dump(FILE* f)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (mHead == nullptr) {
        std::fprintf(f, "    (empty)\n");
        return;
    }
    int i = 0;
    for (AQCommand* c = mHead; c != nullptr; c = c->mNext, ++i) {
        std::fprintf(f, "    [%d] : ", i);
        AQBufferCommand* b = c->AsBufferCommand();
        if (b == nullptr) {
            std::fprintf(f, "%s\n", AQCommand::TypeName(c->mType));
            continue;
        }
        if (b->mBuffer != nullptr)
            std::fprintf(f, "buffer %d; %d bytes; %d frames; %d packets\n", int(b->mBuffer->mBufferID),
                         int(b->mBuffer->mAudioDataByteSize), int(b->mFrameCount), int(b->mPacketCount));
        else
            std::fprintf(f, "%s; %d frames; %d packets\n", AQCommand::TypeName(c->mType), int(b->mFrameCount),
                         int(b->mPacketCount));
        if ((b->mStartTime.mFlags & 1) != 0)
            std::fprintf(f, "        sample time %ld\n", long(b->mStartTime.mSampleTime));
        if ((b->mStartTime.mFlags & 2) != 0)
            std::fprintf(f, "        host time %lld\n", static_cast<long long>(b->mStartTime.mHostTime));
    }
}

// ---- AQPlayedCommandList

void AQPlayedCommandList::Push(AQBufferCommand* command)
{
    PushOnChain<AQCommand>(mHead, command, &AQCommand::mNext);
}

AQBufferCommand* AQPlayedCommandList::TakeAllInOrder()
{
    return static_cast<AQBufferCommand*>(
        ReverseChain(mHead.exchange(nullptr, std::memory_order_acquire), &AQCommand::mNext));
}
