// The fuzz entry of the AudioFileStream API, run in the normal suite over the
// seed corpus and a fixed number of deterministic mutations of it, fed in
// whole, byte by byte and in random pieces (the sanitizer build turns any
// overrun into a failure).
#include "AudioFileStreamFuzz.h"
#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fuzztest;

TEST(AudioFileStreamFuzz, SeedsDeliverInEveryFeeding)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("audiofile_stream");
    ASSERT_GE(corpus.size(), 8u);
    for (const auto& [name, bytes] : corpus) {
        if (name.rfind("seed_", 0) != 0)
            continue;
        // Whole, one byte per call, and random pieces: the control byte's
        // feeding bits are replaced.
        for (uint8_t feeding : {0x00, 0x02, 0x04, 0x1C}) {
            Bytes b = bytes;
            b[0] = uint8_t((b[0] & ~0x3E) | feeding);
            EXPECT_GE(FuzzAudioFileStream(b.data(), b.size()), 1) << name << " " << int(feeding);
        }
    }
}

TEST(AudioFileStreamFuzz, BoundedMutations)
{
    const std::vector<Bytes> corpus = CorpusBytes(LoadCorpus("audiofile_stream"));
    ASSERT_FALSE(corpus.empty());
    Random r{0x5EED5};
    const int delivered = RunStackedMutations(corpus, r, 40000, MutateAfterControlByte, [&](Bytes& b) {
        // A quarter of the mutants get a new control byte (feeding and flags).
        if (!b.empty() && r.Below(4) == 0)
            b[0] = uint8_t(r.Next());
        return FuzzAudioFileStream(b.data(), b.size()) > 0;
    });
    // Many mutants still deliver packets, so the paths behind the headers are reached.
    EXPECT_GT(delivered, 4000);
    EXPECT_EQ(FuzzAudioFileStream(nullptr, 0), 0);
    Bytes noise(5000);
    for (auto& x : noise)
        x = uint8_t(r.Next());
    noise[1] = 'x';
    EXPECT_EQ(FuzzAudioFileStream(noise.data(), noise.size()), 0);
}

// The inputs of findings (regress_*) as libFuzzer ran them, control byte
// included: each must end (the sanitizer build fails on any overflow).
// regress_oxf_chunk_ending_at_the_offset_limit.bin: a description whose size
// ends it at the largest 64-bit offset, then a discontinuity; the next
// header's offsets once overflowed.
TEST(AudioFileStreamFuzz, FindingsStayMended)
{
    int findings = 0;
    for (const auto& [name, bytes] : LoadCorpus("audiofile_stream")) {
        if (name.rfind("regress_", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        ++findings;
        EXPECT_GE(FuzzAudioFileStream(bytes.data(), bytes.size()), 0);
    }
    EXPECT_GE(findings, 2);
}
