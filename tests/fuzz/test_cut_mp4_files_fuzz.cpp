// MP4-family files cut short, run in the normal suite: each seed of the MP4
// corpus (ffmpeg's AAC, AC-3, AMR and fragmented files, the movie box first
// or last) cut at every hundredth of its length, then a fixed number of
// deterministic mutations cut at random points. The packets a cut file offers
// lie in the bytes that are there; the sanitizer build turns any overrun
// into a failure.
#include "CutMP4Fuzz.h"
#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace fuzztest;

namespace {

Bytes WithCut(const Bytes& file, uint32_t share)
{
    Bytes b(file.size() + 4);
    const uint8_t head[4] = {uint8_t(share >> 24), uint8_t(share >> 16), uint8_t(share >> 8), uint8_t(share)};
    std::copy(head, head + 4, b.begin());
    std::copy(file.begin(), file.end(), b.begin() + 4);
    return b;
}

} // namespace

TEST(CutMP4Fuzz, SeedsCutAtEveryHundredth)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("mp4_files");
    ASSERT_GE(corpus.size(), 4u);
    for (const CorpusFile& file : corpus) {
        if (file.name.rfind("regress_", 0) == 0)
            continue; // a finding of the MP4 targets, not a seed that opens
        long long packetsWhole = -1;
        for (int hundredth = 100; hundredth >= 0; --hundredth) {
            const Bytes input = WithCut(file.bytes, uint32_t(0xFFFFFFFFull * hundredth / 100));
            const CutMP4FuzzResult r = FuzzCutMP4(input.data(), input.size());
            EXPECT_EQ(r.failure, nullptr) << file.name << " cut at " << hundredth << "%: " << r.failure;
            if (hundredth == 100)
                packetsWhole = r.packets;
            EXPECT_LE(r.packets, packetsWhole) << file.name << " cut at " << hundredth << "%";
        }
        EXPECT_GT(packetsWhole, 0) << file.name;
    }
}

// The AAC seeds with a stretch of their audio data zeroed (the entry's own
// damage, where the cut share points), whole: the reads that fail on it are
// passed by seeking, and the audio after it is read to the end (the seeds
// of a few packets may have none left).
TEST(CutMP4Fuzz, DamagedPacketsAreReadPastToTheEnd)
{
    long long seeks = 0;
    for (const CorpusFile& file : LoadCorpus("mp4_files")) {
        if (file.name.rfind("aac", 0) != 0)
            continue;
        for (uint32_t place = 0; place < 16; ++place) {
            Bytes input = WithCut(file.bytes, 0xFFFFFFFFu);
            // The cut share's low bits choose where the zeroed bytes lie.
            input[3] = uint8_t(place * 16);
            input[2] = uint8_t(place * 37);
            const CutMP4FuzzResult r = FuzzCutMP4(input.data(), input.size());
            EXPECT_EQ(r.failure, nullptr) << file.name << " place " << place << ": " << r.failure;
            if (file.bytes.size() > 4096) {
                EXPECT_GT(r.damagedFrames, 0) << file.name << " place " << place;
            }
            seeks += r.damagedSeeks;
        }
    }
    EXPECT_GT(seeks, 0) << "no read failed on the zeroed bytes";
}

TEST(CutMP4Fuzz, BoundedMutationRun)
{
    const std::vector<Bytes> seeds = CorpusBytes(LoadCorpus("mp4_files"));
    ASSERT_FALSE(seeds.empty());
    Random r{20261230};
    int failures = 0;
    for (int round = 0; round < 800; ++round) {
        Bytes file = seeds[r.Below(seeds.size())];
        for (uint32_t n = r.Below(3); n-- > 0;) {
            if (r.Below(2) == 0)
                FlipBit(file, r);
            else
                ReplaceByte(file, r);
        }
        const Bytes input = WithCut(file, r.Next());
        const CutMP4FuzzResult result = FuzzCutMP4(input.data(), input.size());
        if (result.failure != nullptr && ++failures <= 5)
            ADD_FAILURE() << "round " << round << ": " << result.failure;
    }
    EXPECT_EQ(failures, 0);
}

// Campaign finding (stored with its four control bytes in
// tests/fuzz/corpus/cut_mp4_findings, since the MP4 seeds must all open as
// MP4 files): a 274-byte cut file
// that opens as MPEG layer I audio whose "Xing" header counts 23743963
// frames; the file answered that count, more packets than it has bytes. A
// header's count beyond the audio's bytes is scanned instead.
TEST(CutMP4Fuzz, AHeaderCountBeyondTheBytesIsNotTheFilesCount)
{
    for (const CorpusFile& f : LoadCorpus("cut_mp4_findings")) {
        if (f.name != "regress_mpeg_header_count_beyond_the_bytes.bin")
            continue;
        const CutMP4FuzzResult r = FuzzCutMP4(f.bytes.data(), f.bytes.size());
        EXPECT_EQ(r.failure, nullptr) << r.failure;
        return;
    }
    FAIL() << "regress_mpeg_header_count_beyond_the_bytes.bin is not in the corpus";
}
