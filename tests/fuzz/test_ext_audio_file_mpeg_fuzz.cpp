// ExtAudioFile over MPEG audio files, run in the normal suite: the seeds
// (lame and ffmpeg files, with and without encoder headers, half-rate
// versions, Layer II) under every control byte, and a fixed number of
// deterministic mutations of them with random read sizes and seeks. Every
// check of the entry must hold; the sanitizer build turns any overrun into
// a failure.
#include "ExtAudioFileMpegFuzz.h"
#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace fuzztest;

namespace {

Bytes WithControl(const Bytes& file, uint8_t control, uint32_t seed)
{
    Bytes b(file.size() + 5);
    const uint8_t head[5] = {control, uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed)};
    std::copy(head, head + 5, b.begin());
    std::copy(file.begin(), file.end(), b.begin() + 5);
    return b;
}

// Mutations of the file part: bits and bytes (often in side information),
// cuts, dropped and repeated ranges, stray tags, the largest reservoir
// reach.
void MutateFile(Bytes& b, Random& r)
{
    const std::vector<size_t> sync = MPEGSyncPositions(b, 0);
    const size_t anySync = sync.empty() ? 0 : sync[r.Below(sync.size())];
    switch (r.Below(8)) {
    case 0: FlipBit(b, r); break;
    case 1:
        for (uint32_t n = 1 + r.Below(4); n-- > 0;) {
            const size_t at = anySync + 4 + r.Below(40);
            if (at < b.size())
                b[at] ^= uint8_t(1u << r.Below(8));
        }
        break;
    case 2: ReplaceByte(b, r); break;
    case 3: Cut(b, r); break;
    case 4: { // a frame loses its head or tail
        const size_t from = anySync + r.Below(400);
        if (from < b.size())
            b.erase(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + 1 + r.Below(500))));
        break;
    }
    case 5: { // frames repeated
        const size_t len = std::min<size_t>(1 + r.Below(1500), b.size() - std::min(b.size(), anySync));
        if (len != 0 && b.size() < 20000) {
            Bytes copy(b.begin() + long(anySync), b.begin() + long(anySync + len));
            b.insert(b.begin() + long(anySync + len), copy.begin(), copy.end());
        }
        break;
    }
    case 6: InsertID3Header(b, r, 400, b.empty() ? 0 : r.Below(uint32_t(b.size()))); break;
    case 7: // main_data_begin at its largest
        if (anySync + 5 < b.size()) {
            b[anySync + 4] = 0xFF;
            b[anySync + 5] |= 0x80;
        }
        break;
    }
}

} // namespace

TEST(ExtAudioFileMpegFuzz, SeedsReadWholeUnderEveryControl)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("ext_mpeg");
    ASSERT_GE(corpus.size(), 5u);
    for (const CorpusFile& file : corpus) {
        for (uint8_t control = 0; control < 8; ++control) {
            const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(WithControl(file.bytes, control, 7 * control).data(),
                                                                      file.bytes.size() + 5);
            EXPECT_EQ(r.failure, nullptr) << file.name << " control " << int(control) << ": " << r.failure;
            // Findings' inputs need not open without a type hint.
            if ((control & 3) == 3 && file.name.rfind("regress_", 0) != 0) {
                EXPECT_GT(r.frames, 0) << file.name;
            }
        }
    }
}

TEST(ExtAudioFileMpegFuzz, BoundedMutationRun)
{
    const std::vector<Bytes> seeds = CorpusBytes(LoadCorpus("ext_mpeg"));
    ASSERT_FALSE(seeds.empty());
    Random r{20261228};
    int failures = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes file = seeds[r.Below(seeds.size())];
        for (uint32_t n = 1 + r.Below(3); n-- > 0;)
            MutateFile(file, r);
        const Bytes input = WithControl(file, uint8_t(r.Next()), r.Next());
        const ExtAudioFileMpegFuzzResult result = FuzzExtAudioFileMpeg(input.data(), input.size());
        if (result.failure != nullptr && ++failures <= 5)
            ADD_FAILURE() << "round " << round << ": " << result.failure;
    }
    EXPECT_EQ(failures, 0);
}

// CI finding: an MP3 stream whose header counts one packet while six decode.
// A read from the start goes on past the counted packet; a seek beyond it is
// at the end, which the check once took for a read ending early.
TEST(ExtAudioFileMpegFuzz, AHeaderCountingFewerPacketsThanTheStreamEndsAtItsCount)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_header_counts_fewer_packets_than_the_stream.bin");
    ASSERT_FALSE(file.empty());
    const Bytes input = WithControl(file, 0, 0x0C98B76Au);
    const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    EXPECT_GE(r.frames, 6912); // the whole read, then what the seeks give
}

// Campaign finding: a lone MPEG-2 layer II header (nothing follows its
// frame) before two 8 kHz layer III frames of a damaged stream. Opened at
// the lone header, the file counted no packets and its first packet did not
// read, and the check took the 241 frames a converter's flush makes of no
// input for the file's audio (a fault of the check). The open now passes
// over a header that nothing follows when a later one is confirmed, so the
// layer III frames are read; the check agrees.
TEST(ExtAudioFileMpegFuzz, ALoneHeaderBeforeConfirmedFramesIsPassedOverAndTheCheckAgrees)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_no_packets_flush_is_not_audio.bin");
    ASSERT_FALSE(file.empty());
    const Bytes input = WithControl(file, 0x98, 0x0C98FFE3u);
    const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    EXPECT_GT(r.frames, 0);
}

// Campaign finding: an MPEG file whose "Xing" header counts no frames and
// whose first packet does not read, with a largest packet known from the
// header: ExtAudioFile gave the 241 frames of the decoder's flush of no
// input. It reads 0 frames, as a stream of no packets does.
TEST(ExtAudioFileMpegFuzz, AHeaderOfNoFramesOverNoPacketsReadsNothing)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_no_packets_behind_a_header.bin");
    ASSERT_FALSE(file.empty());
    const Bytes input = WithControl(file, 0x98, 0x0C98FFE3u);
    const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    EXPECT_EQ(r.frames, 0);
}

// Campaign finding: an MPEG-2 layer II file with two "Xing" and "LAME"
// headers, "AMR" bytes and damaged frames. The first header's count is
// beyond the bytes, so the file is scanned and counts no packets, and its
// first packet does not read; the packet table still holds the header's
// 4068257035 valid frames and a priming of 129. ExtAudioFile ended an empty
// stream at the packet table's end, not at 0, and gave the decoder's flush
// of no input less the priming (112 frames) as audio.
TEST(ExtAudioFileMpegFuzz, APacketTableOverNoPacketsReadsNothing)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_packet_table_over_no_packets.bin");
    ASSERT_FALSE(file.empty());
    for (uint8_t control : {uint8_t(0x3C), uint8_t(0x38)}) {
        const Bytes input = WithControl(file, control, 0x3C3C3C3Cu);
        const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
        EXPECT_EQ(r.failure, nullptr) << int(control) << ": " << r.failure;
        EXPECT_EQ(r.frames, 0) << int(control);
    }
}
