// The queue-call fuzz entry in the normal suite: seeds that hand the queue
// NaN, infinite and huge parameter values on every path, odd property
// values and renders, and a fixed number of deterministic mutations of them
// (the sanitizer builds turn any overrun into a failure).
#include "FuzzCorpus.h"
#include "QueueCallsFuzz.h"

#include <gtest/gtest.h>

using namespace fuzztest;

namespace {

std::vector<Bytes> Seeds()
{
    std::vector<Bytes> seeds;
    for (uint8_t channels : {0, 1}) {
        Bytes b = {channels};
        b.push_back(5); // Start
        for (uint32_t bits : {0x7FC00000u, 0x7F800000u, 0x7F7FFFFFu, 0x3F800000u}) {
            b.insert(b.end(), {0, 1}); // Volume
            PutLE32(b, bits);
            b.insert(b.end(), {0, 13}); // Pan
            PutLE32(b, bits);
        }
        b.insert(b.end(), {2, 0});
        PutLE32(b, 4096);
        b.insert(b.end(), {2, 1, 0xFF, 0xFF, 0xC0, 0x7F, 4}); // Volume NaN, then VolumeRampTime
        PutLE32(b, 0x7F800000u);
        b.insert(b.end(), {1, 2, 1});
        PutLE32(b, 0x7F800000u);
        b.push_back(4);
        PutLE32(b, 0x3F000000u);
        b.insert(b.end(), {1});
        PutLE32(b, 1);
        PutLE32(b, 0);
        PutLE32(b, 0x40900000u); // sample time 1024.0
        for (int i = 0; i < 3; ++i) {
            b.push_back(8);
            b.push_back(0);
            PutLE32(b, 1024);
        }
        b.insert(b.end(), {3, 12, 0, 40}); // 'aqft' with 40 bytes of zeros
        for (int i = 0; i < 40; ++i)
            b.push_back(0);
        b.insert(b.end(), {4, 13, 0});
        b.insert(b.end(), {7, 6, 1, 8, 0});
        PutLE32(b, 512);
        seeds.push_back(b);
    }
    return seeds;
}

} // namespace

TEST(QueueCallsFuzz, SeedsAndBoundedMutations)
{
    const std::vector<Bytes> seeds = Seeds();
    for (const Bytes& seed : seeds)
        EXPECT_GT(FuzzQueueCalls(seed.data(), seed.size()), 10);
    Random r{20261230};
    RunStackedMutations(seeds, r, 1500, MutateAfterControlByte,
                        [](Bytes& b) { return FuzzQueueCalls(b.data(), b.size()); });
}

// Inputs the runs found, kept in the corpus: a queue at a client sample rate
// near 0 with a host-time parameter event, whose slice span in host ticks
// (frames / rate) was past every 64-bit integer and was converted to one
// (the sanitizer builds fail before).
TEST(QueueCallsFuzz, FindingsStayMended)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("queue_calls");
    ASSERT_FALSE(corpus.empty());
    for (const CorpusFile& file : corpus)
        FuzzQueueCalls(file.bytes.data(), file.bytes.size());
}
