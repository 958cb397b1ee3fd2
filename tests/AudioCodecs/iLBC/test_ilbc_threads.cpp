// Coders of both iLBC modes made and destroyed on several threads at once:
// each mode's table set is built once while any holder lives and freed with
// the last one, also when no holder exists as the threads start.
#include "AudioCodecs/Codecs/iLBC/ILBCDecoderCore.h"
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Lets a group of threads go on only once all of them have arrived.
class Rendezvous {
public:
    explicit Rendezvous(unsigned count) : mCount(count) {}
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        const unsigned round = mRound;
        if (++mArrived == mCount) {
            mArrived = 0;
            ++mRound;
            mWake.notify_all();
            return;
        }
        mWake.wait(lock, [&] { return mRound != round; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mWake;
    const unsigned mCount;
    unsigned mArrived = 0;
    unsigned mRound = 0;
};

} // namespace

TEST(ILBCTableSetThreads, ConcurrentInitializeSharesOneSetPerMode)
{
    const uint32_t built = ILBCTableSetsBuilt(), freed = ILBCTableSetsFreed();
    // One holder of each mode for the whole run keeps both sets alive.
    auto keep20 = CreateILBCDecoderCore(20);
    auto keep30 = CreateILBCEncoderCore(30);
    std::vector<std::thread> threads;
    std::vector<const ILBCTableSet*> seen(16);
    for (unsigned t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 4; ++i) {
                auto dec = CreateILBCDecoderCore(t % 2 ? 20 : 30);
                auto enc = CreateILBCEncoderCore(t % 2 ? 30 : 20);
                seen[2 * t] = dec->mTables;
                seen[2 * t + 1] = enc->mTables;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (unsigned t = 0; t < 8; ++t) {
        EXPECT_EQ(seen[2 * t], t % 2 ? keep20->mTables : keep30->mTables);
        EXPECT_EQ(seen[2 * t + 1], t % 2 ? keep30->mTables : keep20->mTables);
    }
    EXPECT_EQ(ILBCTableSetsBuilt(), built + 2);
    EXPECT_EQ(ILBCTableReferenceCount(1), 1u);
    EXPECT_EQ(ILBCTableReferenceCount(0), 1u);
    keep20.reset();
    keep30.reset();
    EXPECT_EQ(ILBCTableSetsFreed(), freed + 2);
}

TEST(ILBCTableSetThreads, FirstHoldersOfBothModesRaceToBuildTheSets)
{
    ASSERT_EQ(ILBCTableReferenceCount(0), 0u);
    ASSERT_EQ(ILBCTableReferenceCount(1), 0u);
    const uint32_t built = ILBCTableSetsBuilt(), freed = ILBCTableSetsFreed();
    constexpr unsigned kThreads = 8;
    Rendezvous start(kThreads), holding(kThreads), checked(kThreads);
    struct Seen {
        const ILBCTableSet* dec20;
        const ILBCTableSet* dec30;
        const ILBCTableSet* enc20;
        const ILBCTableSet* enc30;
    };
    std::vector<Seen> seen(kThreads);
    std::vector<uint32_t> referencesWhileHeld(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.Arrive();
            // Half the threads begin with the 20 ms mode, half with 30 ms,
            // decoders and encoders alternating.
            const uint32_t first = t % 2 ? 20 : 30, second = t % 2 ? 30 : 20;
            std::unique_ptr<ILBCDecoderCore> decA, decB;
            std::unique_ptr<ILBCEncoderCore> encA, encB;
            if (t % 4 < 2) {
                decA = CreateILBCDecoderCore(first);
                encA = CreateILBCEncoderCore(second);
                encB = CreateILBCEncoderCore(first);
                decB = CreateILBCDecoderCore(second);
            } else {
                encA = CreateILBCEncoderCore(second);
                decA = CreateILBCDecoderCore(first);
                decB = CreateILBCDecoderCore(second);
                encB = CreateILBCEncoderCore(first);
            }
            seen[t] = first == 20 ? Seen{decA->mTables, decB->mTables, encB->mTables, encA->mTables}
                                  : Seen{decB->mTables, decA->mTables, encA->mTables, encB->mTables};
            holding.Arrive();
            referencesWhileHeld[t] = ILBCTableReferenceCount(1) + ILBCTableReferenceCount(0);
            checked.Arrive();
        });
    }
    for (auto& th : threads)
        th.join();
    // While every thread held its four coders, each mode had one set.
    for (unsigned t = 0; t < kThreads; ++t) {
        ASSERT_NE(seen[t].dec20, nullptr);
        ASSERT_NE(seen[t].dec30, nullptr);
        EXPECT_NE(seen[t].dec20, seen[t].dec30);
        EXPECT_EQ(seen[t].dec20, seen[t].enc20) << t;
        EXPECT_EQ(seen[t].dec30, seen[t].enc30) << t;
        EXPECT_EQ(seen[t].dec20, seen[0].dec20) << t;
        EXPECT_EQ(seen[t].dec30, seen[0].dec30) << t;
        EXPECT_EQ(referencesWhileHeld[t], 4 * kThreads) << t;
    }
    EXPECT_EQ(ILBCTableSetsBuilt(), built + 2);
    EXPECT_EQ(ILBCTableSetsFreed(), freed + 2);
    EXPECT_EQ(ILBCTableReferenceCount(0), 0u);
    EXPECT_EQ(ILBCTableReferenceCount(1), 0u);
}
