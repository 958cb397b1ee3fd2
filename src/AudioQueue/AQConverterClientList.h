// The converter thread's list of client queues: a lock-free singly linked
// list of blocks, newest first. Each block holds a number of client slots
// and one busy bit per slot. Whoever sets a slot's busy bit (an atomic
// test-and-set) owns the slot until it clears the bit again: the scanning
// thread while it runs one step of the slot's client, a remover while it
// empties the slot, an adder while it fills it. So a client that has been
// removed is never stepped again, and a removal waits for a step of that
// client under way.
//
// Adding and removing are serialised by the caller (the converter manager's
// lock); scanning runs without that lock, on one thread at a time. Blocks
// are freed only with the list.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

template <class Client>
class AQConverterClientList {
public:
    static constexpr UInt32 kBitsPerWord = 32;

    explicit AQConverterClientList(UInt32 blockCapacity) : mBlockCapacity(RoundUp(blockCapacity)) {}
    AQConverterClientList(const AQConverterClientList&) = delete;
    AQConverterClientList& operator=(const AQConverterClientList&) = delete;

    ~AQConverterClientList()
    {
        Block* b = mHead.load();
        while (b != nullptr) {
            Block* next = b->mNext;
            delete b;
            b = next;
        }
    }

    // Stores the client in an empty slot, pushing a new block when every
    // slot is taken. Returns false (and stores nothing) when the client is
    // in the list already.
    bool Add(Client* client)
    {
        if (Contains(client))
            return false;
        for (;;) {
            for (Block* b = mHead.load(); b != nullptr; b = b->mNext)
                for (UInt32 i = 0; i < b->mCapacity; ++i) {
                    if (b->mSlots[i].load() != nullptr || !b->TryClaim(i))
                        continue;
                    if (b->mSlots[i].load() == nullptr) {
                        b->mSlots[i].store(client);
                        b->Release(i);
                        return true;
                    }
                    b->Release(i);
                }
            PushBlock();
        }
    }

    // Empties the client's slot. The slot's busy bit is taken first: while
    // a step of the client runs the remover sleeps 2 ms and tries again,
    // unless it is the scanning thread itself (whose step holds the bit).
    // Returns whether the client was in the list.
    bool Remove(Client* client, bool callerIsScanner)
    {
        for (Block* b = mHead.load(); b != nullptr; b = b->mNext)
            for (UInt32 i = 0; i < b->mCapacity; ++i) {
                if (b->mSlots[i].load() != client)
                    continue;
                const bool claimed = b->TryClaim(i);
                if (!claimed && !callerIsScanner) {
                    while (!b->TryClaim(i))
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                b->mSlots[i].store(nullptr);
                // The scanner's own step releases the bit when it returns.
                if (claimed || !callerIsScanner)
                    b->Release(i);
                return true;
            }
        return false;
    }

    // One pass from the first block: steps every client in slot order
    // until a step reports work. Returns whether one did. An exception
    // from a step ends the pass and goes to the caller, the slot's bit
    // released.
    template <class Step>
    bool Scan(Step&& step)
    {
        for (Block* b = mHead.load(); b != nullptr; b = b->mNext)
            for (UInt32 i = 0; i < b->mCapacity; ++i) {
                if (b->mSlots[i].load() == nullptr || !b->TryClaim(i))
                    continue;
                // Re-read under the bit: a remover may have emptied the
                // slot between the look and the claim.
                Client* client = b->mSlots[i].load();
                // The bit goes back however the step ends: a step that
                // throws leaves no slot that a remover waits on for ever.
                const ClaimRelease release(*b, i);
                if (client != nullptr && step(client))
                    return true;
            }
        return false;
    }

    bool Contains(const Client* client) const
    {
        for (Block* b = mHead.load(); b != nullptr; b = b->mNext)
            for (UInt32 i = 0; i < b->mCapacity; ++i)
                if (b->mSlots[i].load() == client)
                    return true;
        return false;
    }

    UInt32 Blocks() const
    {
        UInt32 n = 0;
        for (Block* b = mHead.load(); b != nullptr; b = b->mNext)
            ++n;
        return n;
    }

    UInt32 BlockCapacity() const { return mBlockCapacity; }

private:
    struct Block {
        explicit Block(UInt32 capacity)
            : mCapacity(capacity), mSlots(new std::atomic<Client*>[capacity]),
              mBusy(new std::atomic<UInt32>[capacity / kBitsPerWord])
        {
            for (UInt32 i = 0; i < capacity; ++i)
                mSlots[i].store(nullptr);
            for (UInt32 w = 0; w < capacity / kBitsPerWord; ++w)
                mBusy[w].store(0);
        }
        bool TryClaim(UInt32 i)
        {
            const UInt32 bit = 1u << (i % kBitsPerWord);
            return (mBusy[i / kBitsPerWord].fetch_or(bit, std::memory_order_acquire) & bit) == 0;
        }
        void Release(UInt32 i)
        {
            mBusy[i / kBitsPerWord].fetch_and(~(1u << (i % kBitsPerWord)), std::memory_order_release);
        }

        Block* mNext = nullptr;
        const UInt32 mCapacity;
        std::unique_ptr<std::atomic<Client*>[]> mSlots;
        std::unique_ptr<std::atomic<UInt32>[]> mBusy;
    };

    // Releases a slot's busy bit when it goes out of scope.
    class ClaimRelease {
    public:
        ClaimRelease(Block& block, UInt32 slot) : mBlock(block), mSlot(slot) {}
        ~ClaimRelease() { mBlock.Release(mSlot); }
        ClaimRelease(const ClaimRelease&) = delete;
        ClaimRelease& operator=(const ClaimRelease&) = delete;

    private:
        Block& mBlock;
        const UInt32 mSlot;
    };

    static UInt32 RoundUp(UInt32 n)
    {
        if (n == 0)
            n = 1;
        return (n + kBitsPerWord - 1) / kBitsPerWord * kBitsPerWord;
    }

    void PushBlock()
    {
        auto* block = new Block(mBlockCapacity);
        Block* head = mHead.load();
        block->mNext = head;
        // Adders are serialised, so the exchange only fails against a
        // concurrent push that the caller's lock rules out; on failure the
        // block goes and the caller searches again.
        if (!mHead.compare_exchange_strong(head, block))
            delete block;
    }

    const UInt32 mBlockCapacity;
    std::atomic<Block*> mHead{nullptr};
};
