// The fuzz entry of the AudioFile open path, run in the normal suite over
// the seed corpus and a fixed number of deterministic mutations of it (the
// sanitizer build turns any overrun into a failure).
#include "AudioFileOpenFuzz.h"
#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fuzztest;

namespace {

void PutBE32(Bytes& b, size_t at, uint32_t v)
{
    if (at + 4 > b.size())
        return;
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

void Mutate(Bytes& b, Random& r)
{
    static const uint32_t kInteresting[] = {0,          1,          2,          7,          8,
                                            24,         27,         28,         44,         0xFF,
                                            0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                                            0xFFFFFFFF, 0xFFFF1F40, 0x000FFFFF, 0x00100000, 3000001};
    switch (r.Below(6)) {
    case 0: // a header field
        PutBE32(b, 4 * r.Below(7), kInteresting[r.Below(sizeof kInteresting / 4)]);
        break;
    case 1: FlipBit(b, r); break;
    case 2: ReplaceByte(b, r); break;
    case 3: Cut(b, r); break;
    case 4: Grow(b, r, 300); break;
    case 5: // an ID3v2 header in front
        InsertID3Header(b, r, 200, 0);
        break;
    }
}

} // namespace

TEST(AudioFileOpenFuzz, SeedsOpen)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("audiofile_open");
    ASSERT_GE(corpus.size(), 8u);
    // The files named seed_* are whole files; the others (a NeXT file behind
    // an ID3 tag, which the NeXT reader does not skip) need not open.
    for (const CorpusFile& file : corpus) {
        int opened = FuzzAudioFileOpen(file.bytes.data(), file.bytes.size());
        if (file.name.rfind("seed_", 0) == 0) {
            EXPECT_GE(opened, 1) << file.name;
        }
    }
}

TEST(AudioFileOpenFuzz, BoundedMutations)
{
    const std::vector<Bytes> corpus = CorpusBytes(LoadCorpus("audiofile_open"));
    ASSERT_FALSE(corpus.empty());
    Random r{0x5EED};
    const int opened = RunStackedMutations(corpus, r, 20000, Mutate,
                                           [](Bytes& b) { return FuzzAudioFileOpen(b.data(), b.size()) > 0; });
    // Some mutants still open, so the paths behind the open are reached.
    EXPECT_GT(opened, 2000);
    // Empty input and bytes that are nothing.
    EXPECT_EQ(FuzzAudioFileOpen(nullptr, 0), 0);
    Bytes noise(5000);
    for (auto& x : noise)
        x = uint8_t(r.Next());
    EXPECT_EQ(FuzzAudioFileOpen(noise.data(), noise.size()), 0);
}
