// The commands of an output queue: what the caller enqueues (buffers,
// silence, flushes, stops, disposal, parameter events) travels to the
// converter thread as commands on the queue's work queue. Commands live in
// blocks of a lock-free allocator, so that the converter thread deletes
// them without the heap; commands whose audio has played travel back from
// the render thread on a lock-free list.
#pragma once

#include "AQME/AQIONode.h"
#include "AudioQueue/AQBuffer.h"

#include <Pellan/Pellan.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

// Lock-free LIFO chains linked through a member: a push is one
// compare-and-swap loop; what is taken comes newest first, and ReverseChain
// puts it into the order it was pushed.
template <class Node>
void PushOnChain(std::atomic<Node*>& head, Node* node, Node* Node::*link)
{
    Node* top = head.load(std::memory_order_relaxed);
    do {
        node->*link = top;
    } while (!head.compare_exchange_weak(top, node, std::memory_order_release, std::memory_order_relaxed));
}

template <class Node>
Node* ReverseChain(Node* chain, Node* Node::*link)
{
    Node* ordered = nullptr;
    while (chain != nullptr) {
        Node* next = chain->*link;
        chain->*link = ordered;
        ordered = chain;
        chain = next;
    }
    return ordered;
}

// A LIFO free list of equal blocks. Taking swaps the whole list out and
// pushes the remainder back, so that no block is read after another thread
// may have taken it (no ABA).
class XAtomicAllocator {
public:
    explicit XAtomicAllocator(size_t elementSize);
    ~XAtomicAllocator();
    XAtomicAllocator(const XAtomicAllocator&) = delete;
    XAtomicAllocator& operator=(const XAtomicAllocator&) = delete;

    size_t ElementSize() const { return mElementSize; }
    // A free block, or a new one (std::bad_alloc when none can be had).
    void* Take();
    void GiveBack(void* block);
    void Preallocate(UInt32 count);

private:
    struct Link {
        Link* mNext;
    };
    size_t mElementSize;
    std::atomic<Link*> mHead{nullptr};
};

// An allocator whose blocks hold a T after the block's header word.
template <class T>
class TAtomicAllocator : public XAtomicAllocator {
public:
    static constexpr size_t kHeaderBytes = 8;
    TAtomicAllocator() : XAtomicAllocator(sizeof(T) + kHeaderBytes) {}
};

// Objects placed in an allocator's block: the block's first 8 bytes name
// the allocator, the object follows; deleting gives the block back.
template <class Allocator>
struct TCustomAllocated {
    static void* operator new(size_t size, Allocator& allocator)
    {
        if (size + 8 > allocator.ElementSize())
            throw std::bad_alloc();
        void* block = allocator.Take();
        *static_cast<Allocator**>(block) = &allocator;
        return static_cast<char*>(block) + 8;
    }
    static void operator delete(void* object, Allocator& allocator) { allocator.GiveBack(static_cast<char*>(object) - 8); }
    static void operator delete(void* object)
    {
        if (object == nullptr)
            return;
        char* block = static_cast<char*>(object) - 8;
        (*reinterpret_cast<Allocator**>(block))->GiveBack(block);
    }
};

enum QueueCommandType : UInt32 {
    kQueueCommand_Null = 0,
    kQueueCommand_Buffer = 1,
    kQueueCommand_Silence = 2,
    kQueueCommand_Flush = 3,
    kQueueCommand_Stop = 4,
    kQueueCommand_Dispose = 5,
    kQueueCommand_SetCookie = 6,
    kQueueCommand_SetLoudness = 8,
    kQueueCommand_Params = 9
};

class AQBufferCommand;

class AQCommand : public TCustomAllocated<XAtomicAllocator> {
public:
    explicit AQCommand(UInt32 type) : mType(type) {}
    virtual ~AQCommand() = default;
    AQCommand(const AQCommand&) = delete;
    AQCommand& operator=(const AQCommand&) = delete;
    virtual AQCommand* AsPayloadCommand() { return nullptr; }
    virtual AQBufferCommand* AsBufferCommand() { return nullptr; }
    // "null", "buffer", "silence", ... as logged.
    static const char* TypeName(UInt32 type);

    UInt32 mType;
    AQCommand* mNext = nullptr;
};

// A buffer, silence or flush. The buffer's enqueue count is raised while
// the command holds it.
class AQBufferCommand : public AQCommand {
public:
    // With a count and descriptions, the command keeps a copy of them; else
    // it uses the buffer's own when the buffer has both. Packets and frames
    // follow from the client format.
    AQBufferCommand(UInt32 type, AQBuffer* buffer, const AudioStreamBasicDescription& clientFormat,
                    UInt32 descriptionCount, const AudioStreamPacketDescription* descriptions,
                    const QueueTimeStamp& startTime);
    ~AQBufferCommand() override;
    AQBufferCommand* AsBufferCommand() override { return this; }
    // Lets the buffer go (its enqueue count drops) and returns it.
    AQBuffer* ReleaseBuffer();

    AQBuffer* mBuffer = nullptr;
    bool mSupplied = false;    // handed to the decoder
    bool mEndOfStream = false; // silence only
    UInt32 mOwnsDescriptions = 0;
    UInt32 mDescriptionCount = 0;
    AudioStreamPacketDescription* mDescriptions = nullptr;
    QueueTimeStamp mStartTime{};
    UInt32 mPacketCount = 0;
    UInt32 mFrameCount = 0;
    std::atomic<UInt32> mFramesConsumed{0};
    // Packets handed to the decoder so far.
    UInt32 mPacketsSupplied = 0;
};

// Parameter events that apply when the converter thread reaches them.
struct AQParameterEvent {
    UInt32 mID;
    Float32 mValue;
};

class AQParameterCommand : public AQCommand {
public:
    AQParameterCommand(const QueueTimeStamp& startTime, UInt32 count, const AQParameterEvent* events)
        : AQCommand(kQueueCommand_Params), mStartTime(startTime), mEvents(events, events + count)
    {
    }
    QueueTimeStamp mStartTime;
    std::vector<AQParameterEvent> mEvents;
};

// A command that carries one Pellan object (a magic cookie, a loudness
// dictionary), retained while the command lives.
class AQCommandWithPayload : public AQCommand {
public:
    AQCommandWithPayload(UInt32 type, PlTypeRef payload) : AQCommand(type), mPayload(payload)
    {
        if (mPayload != nullptr)
            PlRetain(mPayload);
    }
    ~AQCommandWithPayload() override
    {
        if (mPayload != nullptr)
            PlRelease(mPayload);
    }
    AQCommand* AsPayloadCommand() override { return this; }
    PlTypeRef Payload() const { return mPayload; }

private:
    PlTypeRef mPayload;
};

// One allocator serves every command kind: its blocks fit the largest.
constexpr size_t kAQCommandBlockBytes =
    8 + (sizeof(AQBufferCommand) > sizeof(AQParameterCommand) ? sizeof(AQBufferCommand) : sizeof(AQParameterCommand));

// The commands waiting for the converter thread, in order. The head's type
// (and for a buffer its frame capacity, for silence its end-of-stream flag)
// is cached for readers that do not take the lock (the render thread).
class AQWorkQueue {
public:
    AQWorkQueue() = default;
    ~AQWorkQueue();
    AQWorkQueue(const AQWorkQueue&) = delete;
    AQWorkQueue& operator=(const AQWorkQueue&) = delete;

    // Appends the command; a closed queue deletes it instead.
    void Push(AQCommand* command);
    AQCommand* Head();
    UInt32 HeadType() const { return mHeadType.load(std::memory_order_acquire); }
    UInt32 HeadFrameCapacity() const { return mHeadFrameCapacity.load(std::memory_order_relaxed); }
    bool HeadEndOfStream() const { return mHeadEndOfStream.load(std::memory_order_relaxed); }
    bool Empty() const { return HeadType() == kQueueCommand_Null; }
    // Takes the head off. With deleteIt it is deleted (nullptr returned)
    // and, when outBuffer is given, its buffer comes back there after its
    // enqueue count dropped.
    AQCommand* Pop(bool deleteIt, AQBuffer** outBuffer = nullptr);
    // Closes the queue and hands over every command in order; Reopen opens
    // it again.
    AQCommand* CloseAndTakeAll();
    void Reopen();
    bool Contains(UInt32 type);
    // Visits every command in order under the lock.
    template <class Visit>
    void ForEach(Visit visit)
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (AQCommand* c = mHead; c != nullptr; c = c->mNext)
            visit(c);
    }
    void Dump(FILE* f);

private:
    void CacheHead(); // mLock held

    std::mutex mLock; // "AQ::WorkQueue::mLock"
    AQCommand* mHead = nullptr;
    AQCommand* mTail = nullptr;
    std::atomic<UInt32> mHeadType{kQueueCommand_Null};
    std::atomic<UInt32> mHeadFrameCapacity{0};
    std::atomic<bool> mHeadEndOfStream{false};
    bool mClosed = false;
};

// Buffer commands whose last slice has played: the render thread pushes,
// the converter thread takes them all in play order.
class AQPlayedCommandList {
public:
    void Push(AQBufferCommand* command);
    // The commands in the order they were pushed; links in mNext.
    AQBufferCommand* TakeAllInOrder();

private:
    std::atomic<AQCommand*> mHead{nullptr};
};
