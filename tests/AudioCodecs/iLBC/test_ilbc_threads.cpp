// Coders of both iLBC modes made and destroyed on several threads at once:
// each mode's table set is built once while any holder lives and freed with
// the last one.
#include "AudioCodecs/Codecs/iLBC/ILBCDecoderCore.h"
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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
