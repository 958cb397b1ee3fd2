// The fuzz entry of the AudioFileStream API, run in the normal suite over the
// seed corpus and a fixed number of deterministic mutations of it, fed in
// whole, byte by byte and in random pieces (the sanitizer build turns any
// overrun into a failure).
#include "AudioFileStreamFuzz.h"
#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fuzztest;

namespace {

void Mutate(Bytes& b, Random& r)
{
    static const uint32_t kInteresting[] = {0,          1,          4,          8,          12,         24,
                                            28,         36,         0x7F,       0x80,       0xFF,       0xFFFF,
                                            0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFF1F40};
    switch (r.Below(7)) {
    case 0:
    case 1: { // a 32-bit field, either byte order
        if (b.size() < 5)
            break;
        size_t at = 1 + r.Below(uint32_t(b.size() - 4));
        uint32_t v = kInteresting[r.Below(sizeof kInteresting / 4)];
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(r.Below(2) ? v >> (24 - 8 * i) : v >> (8 * i));
        break;
    }
    case 2: FlipBit(b, r); break;
    case 3: ReplaceByte(b, r); break;
    case 4: Cut(b, r); break;
    case 5: Grow(b, r, 300); break;
    case 6: // an ID3v2 header in front, after the control byte
        InsertID3Header(b, r, 300, b.empty() ? 0 : 1);
        break;
    }
}

} // namespace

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
    const int delivered = RunStackedMutations(corpus, r, 40000, Mutate, [&](Bytes& b) {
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
