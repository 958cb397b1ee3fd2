// ADTS and MPEG audio with damaged headers through ExtAudioFile, run in the
// normal suite: the seeds (ffmpeg's ADTS, lame's and ffmpeg's MPEG audio)
// under every control byte (0 to 3 headers damaged by the entry; the stream
// whole, cut at the front, after junk or both), the MPEG audio seeds with
// one of their first headers damaged, and a fixed number of
// deterministic mutations on top. A read must deliver every intact frame or
// fail with a status; the sanitizer build turns any overrun into a failure.
// ADTS seeds also with the payload of one of their first frames damaged,
// and .m4a seeds with one sample-size entry damaged.
#include "DamagedMP4Fuzz.h"
#include "DamagedStreamFuzz.h"
#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

} // namespace

TEST(DamagedStreamFuzz, SeedsWithDamagedHeadersReadEveryIntactFrame)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("damaged_streams");
    ASSERT_GE(corpus.size(), 4u);
    for (const CorpusFile& file : corpus) {
        for (uint8_t control = 0; control < 32; ++control) {
            for (uint32_t seed = 0; seed < 6; ++seed) {
                const Bytes input = WithControl(file.bytes, control, 977 * seed + control);
                const DamagedStreamFuzzResult r = FuzzDamagedStream(input.data(), input.size());
                EXPECT_EQ(r.failure, nullptr) << file.name << " control " << int(control) << " seed " << seed << ": "
                                              << r.failure << " (" << r.frames << " frames, " << r.intact
                                              << " intact, " << r.refused << " refused)";
                // Undamaged, every seed opens and reads, also when it starts
                // mid-frame or after junk.
                if (((control >> 1) & 3) == 0 && file.name.rfind("regress_", 0) != 0) {
                    EXPECT_GT(r.frames, 0) << file.name << " control " << int(control) << " seed " << seed;
                }
            }
        }
    }
}

// lame's and ffmpeg's MPEG audio (with and without ID3v2 and an encoder
// header, layer III at 44.1 and 22.05 kHz, layer II at 22.05 kHz) with the
// header of each of their first twelve frames damaged in each way the entry
// knows (control bit 5): every one opens, is described by its own frames
// and reads every intact frame, and through AudioFileStream no frame is
// louder than twice the undamaged stream (lame's 22.05 kHz CBR file once
// played garbage after its damaged fifth frame, its finding kept as
// regress_stream_frames_after_a_skipped_one_took_its_main_data.bin).
TEST(DamagedStreamFuzz, OneDamagedHeaderAmongTheFirstFramesOpens)
{
    int streams = 0;
    for (const CorpusFile& file : LoadCorpus("damaged_streams")) {
        const bool adts = file.bytes.size() > 1 && file.bytes[0] == 0xFF && (file.bytes[1] & 0xF6) == 0xF0;
        if (adts || file.name.rfind("regress_", 0) == 0)
            continue;
        ++streams;
        for (uint32_t frame = 0; frame < 12; ++frame) {
            for (uint32_t kind = 0; kind < 3; ++kind) {
                const uint8_t control = uint8_t(0x20 | ((frame + kind) & 1));
                const Bytes input = WithControl(file.bytes, control, (frame << 24) | (kind << 16) | 77);
                const DamagedStreamFuzzResult r = FuzzDamagedStream(input.data(), input.size());
                EXPECT_EQ(r.failure, nullptr) << file.name << " frame " << frame << " damage " << kind << ": "
                                              << r.failure << " (" << r.frames << " frames, " << r.intact
                                              << " intact)";
            }
        }
    }
    EXPECT_GE(streams, 5);
}

// ADTS seeds with the payload of one of their first frames damaged (control
// bit 5): the stream opens, described by a frame whose payload parses, and
// reads every intact frame but those the decoder refuses, naming them.
TEST(DamagedStreamFuzz, SeedsWithADamagedPayloadInTheFirstFramesOpenAndRead)
{
    int files = 0;
    for (const CorpusFile& file : LoadCorpus("damaged_streams")) {
        if (file.name.rfind("regress_", 0) == 0 || file.bytes.size() < 2 || file.bytes[0] != 0xFF ||
            (file.bytes[1] & 0xF6) != 0xF0)
            continue;
        ++files;
        for (uint32_t seed = 0; seed < 60; ++seed) {
            const uint8_t control = uint8_t(0x20 | (seed & 1));
            const Bytes input = WithControl(file.bytes, control, 7919 * seed + 1);
            const DamagedStreamFuzzResult r = FuzzDamagedStream(input.data(), input.size());
            EXPECT_EQ(r.failure, nullptr) << file.name << " seed " << seed << ": " << r.failure << " (" << r.frames
                                          << " frames, " << r.lost << " lost)";
            EXPECT_GT(r.frames, 0) << file.name << " seed " << seed << ": the stream did not open or read";
        }
    }
    EXPECT_GE(files, 2);
}

// The .m4a seeds (the library's LC and HE, ffmpeg's LC and the library's HE
// stream put in an .m4a by ffmpeg) with each of their sample-size entries
// damaged in each way the entry knows (control bit 5): each reads to its
// length with status 0, naming what it loses, which is at most the damaged
// packet's frames (their chunks lie back to back).
TEST(DamagedStreamFuzz, EachDamagedSampleSizeEntryReadsOnToTheLength)
{
    int files = 0;
    for (const CorpusFile& file : LoadCorpus("damaged_streams")) {
        if (!IsMP4File(file.bytes.data(), file.bytes.size()) || file.name.rfind("regress_", 0) == 0)
            continue;
        ++files;
        const long long packetFrames = file.name.find("_he_") != std::string::npos ? 2048 : 1024;
        long long costly = 0;
        for (uint32_t packet = 0; packet < 32; ++packet) {
            for (uint32_t kind = 0; kind < 3; ++kind) {
                const uint8_t control = uint8_t(0x20 | (packet & 1));
                const Bytes input = WithControl(file.bytes, control, (packet << 16) | (kind << 8) | 7);
                const DamagedStreamFuzzResult r = FuzzDamagedStream(input.data(), input.size());
                EXPECT_EQ(r.failure, nullptr) << file.name << " packet " << packet << " damage " << kind << ": "
                                              << r.failure << " (" << r.frames << " frames, " << r.lost << " lost)";
                EXPECT_GT(r.intact, 0) << file.name << ": the seed does not read";
                EXPECT_LE(r.lost, packetFrames) << file.name << " packet " << packet << " damage " << kind;
                costly += r.lost != 0;
            }
        }
        // Past the priming every damaged entry costs its packet.
        EXPECT_GE(costly, 3 * 24) << file.name;
    }
    EXPECT_EQ(files, 4);
}

TEST(DamagedStreamFuzz, BoundedMutationRun)
{
    const std::vector<Bytes> seeds = CorpusBytes(LoadCorpus("damaged_streams"));
    ASSERT_FALSE(seeds.empty());
    Random r{20261229};
    int failures = 0;
    for (int round = 0; round < 600; ++round) {
        Bytes file = seeds[r.Below(seeds.size())];
        for (uint32_t n = r.Below(3); n-- > 0;) {
            switch (r.Below(3)) {
            case 0: FlipBit(file, r); break;
            case 1: ReplaceByte(file, r); break;
            default: Cut(file, r); break;
            }
        }
        const Bytes input = WithControl(file, uint8_t(r.Next()), r.Next());
        const DamagedStreamFuzzResult result = FuzzDamagedStream(input.data(), input.size());
        if (result.failure != nullptr && ++failures <= 5)
            ADD_FAILURE() << "round " << round << ": " << result.failure << " (" << result.frames << " frames, "
                          << result.intact << " intact, " << result.refused << " refused)";
    }
    EXPECT_EQ(failures, 0);
}

// The inputs of findings (regress_*) as libFuzzer ran them, control bytes
// included: each must pass the check.
TEST(DamagedStreamFuzz, FindingsStayMended)
{
    int found = 0;
    for (const CorpusFile& file : LoadCorpus("damaged_streams")) {
        if (file.name.rfind("regress_", 0) != 0)
            continue;
        ++found;
        const DamagedStreamFuzzResult r = FuzzDamagedStream(file.bytes.data(), file.bytes.size());
        EXPECT_EQ(r.failure, nullptr) << file.name << ": " << r.failure << " (" << r.frames << " frames, "
                                      << r.intact << " intact, " << r.refused << " refused)";
    }
    EXPECT_GE(found, 1);
}

// A finding kept outside the corpus (so that the bounded mutation run draws
// as before): an MPEG stream whose "Info" header states more bytes than
// follow it, its count estimated at the bit rate of a first audio frame far
// above the rest's, which cut the reads short of the 14 frames that are
// there (ffprobe reads 14). The input as libFuzzer ran it, control bytes
// included.
TEST(DamagedStreamFuzz, AnInfoHeaderStatingBytesPastTheDataReadsEveryFrame)
{
    const std::string path = std::string(TVX_SOURCE_DIR) + "/tests/data/fuzz/damaged_stream_info_byte_count_past_the_data.bin";
    const Bytes input = FileBytes(path);
    ASSERT_FALSE(input.empty()) << path;
    const DamagedStreamFuzzResult r = FuzzDamagedStream(input.data(), input.size());
    EXPECT_EQ(r.failure, nullptr) << r.failure << " (" << r.frames << " frames, " << r.intact << " intact)";
    EXPECT_EQ(r.intact, 14);
    EXPECT_GE(r.frames + r.lost, 14 * 1152 - 576 - 1152);
}
