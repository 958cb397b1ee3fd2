// The queue's blob readers in the normal suite: random and cut blobs for
// every property the marshaller knows, and random, cut and well-formed
// callback batches (the sanitizer build turns any overrun into a failure).
#include "FuzzCorpus.h"
#include "QueueBlobsFuzz.h"

#include "AudioQueue/AQCallbackRecords.h"
#include "AudioQueue/AQMarshal.h"

#include <gtest/gtest.h>

using namespace fuzztest;

TEST(QueueBlobsFuzz, EveryPropertyOverRandomAndCutBlobs)
{
    Random r{20261229};
    const size_t ids = AudioQueuePropertyMarshaller::KnownPropertyIDs().size();
    for (size_t index = 0; index < ids; ++index) {
        for (int run = 0; run < 24; ++run) {
            Bytes b(2 + r.Below(run < 12 ? 48 : 1200));
            for (auto& v : b)
                v = uint8_t(r.Next());
            b[0] = uint8_t(index);
            b[1] = uint8_t(run % 3 == 0 ? 0 : r.Below(64));
            FuzzQueuePropertyBlob(b.data(), b.size());
        }
    }
    // A u32 property ('aqdc', the first) from exactly 4 bytes into no buffer.
    const Bytes four = {0, 0, 1, 2, 3, 4};
    EXPECT_EQ(4u, FuzzQueuePropertyBlob(four.data(), four.size()));
}

TEST(QueueBlobsFuzz, CallbackBatchesRandomCutAndWellFormed)
{
    Random r{7};
    for (int run = 0; run < 400; ++run) {
        Bytes b(r.Below(300));
        for (auto& v : b)
            v = uint8_t(r.Below(4) == 0 ? r.Below(3) : r.Next());
        FuzzQueueCallbackBatch(b.data(), b.size());
    }
    CallbackMessageBuffer buffer;
    const QueueTimeStamp t{1, 2, 1.0, 7, 0};
    const AudioStreamPacketDescription d[3] = {};
    buffer.AppendInputBufferFilled(1, 10, t, 3, d, 3);
    buffer.AppendOutputBufferDone(2);
    const Bytes batch = buffer.Take();
    EXPECT_EQ(2u, FuzzQueueCallbackBatch(batch.data(), batch.size()));
    // A description count that claims more than the batch holds reads
    // nothing past its end.
    Bytes lying = batch;
    for (size_t i = 48; i < 52; ++i) // the count of carried descriptions
        lying[i] = 0xFF;
    EXPECT_EQ(0u, FuzzQueueCallbackBatch(lying.data(), lying.size()));
    for (size_t cut = 0; cut < batch.size(); ++cut)
        EXPECT_LE(FuzzQueueCallbackBatch(batch.data(), cut), 1u) << cut;
}
