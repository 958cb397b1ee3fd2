// The findings of the fuzz campaigns, each on its input from the corpus
// (regress_*). Values computed in floating point from header fields never
// reach an integer through a conversion whose result is undefined: a bit
// rate beyond 32 bits saturates (a NeXT header with 131073 channels, an MPEG
// audio file whose "VBRI" header claims 4 GiB in one frame, through the file
// and the stream API). An ADTS frame whose program config element holds an
// impossible rate index is a status, not a thrown value. An OXF chunk whose
// size reaches the 64-bit limit ends the chunk walk (the sanitizer builds
// see the overflow it once made).
#include "FuzzCorpus.h"
#include "FuzzInput.h"

#include "OvServices/AudioFormat/MP4AudioDescriptors.h"
#include "Utility/OvSaturate.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fuzztest;

namespace {

Bytes CorpusFileBytes(const char* dir, const char* name)
{
    for (const CorpusFile& f : LoadCorpus(dir))
        if (f.name == name)
            return f.bytes;
    return {};
}

UInt32 FileBitRate(const Bytes& bytes, AudioFileTypeID hint, OSStatus& opened)
{
    Input in{bytes.data(), bytes.size()};
    AudioFileID file = nullptr;
    opened = AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, hint, &file);
    if (opened != 0)
        return 0;
    UInt32 rate = 0, size = sizeof rate;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyBitRate, &size, &rate), 0);
    AudioFileClose(file);
    return rate;
}

struct StreamBitRate {
    UInt32 rate = 0;
    bool seen = false;
};

void StreamProperty(void* client, AudioFileStreamID stream, AudioFileStreamPropertyID id, UInt32*)
{
    auto* s = static_cast<StreamBitRate*>(client);
    if (id != kAudioFileStreamProperty_BitRate)
        return;
    UInt32 size = sizeof s->rate;
    s->seen = AudioFileStreamGetProperty(stream, id, &size, &s->rate) == 0;
}

void StreamPackets(void*, UInt32, UInt32, const void*, AudioStreamPacketDescription*) {}

} // namespace

TEST(FuzzFindings, SaturatingConversions)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double x;
        UInt32 u32;
        SInt32 s32;
        SInt64 s64;
    };
    const Row rows[] = {
        {3.9, 3, 3, 3},
        {-3.9, 0, -3, -3},
        {nan, 0, 0, 0},
        {inf, 0xFFFFFFFFu, 0x7FFFFFFF, std::numeric_limits<SInt64>::max()},
        {-inf, 0, std::numeric_limits<SInt32>::min(), std::numeric_limits<SInt64>::min()},
        {4294967295.5, 0xFFFFFFFFu, 0x7FFFFFFF, 4294967295},
        {9.3e10, 0xFFFFFFFFu, 0x7FFFFFFF, 93000000000},
        {9223372036854775808.0, 0xFFFFFFFFu, 0x7FFFFFFF, std::numeric_limits<SInt64>::max()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(SaturatingCast<UInt32>(r.x), r.u32);
        EXPECT_EQ(SaturatingCast<SInt32>(r.x), r.s32);
        EXPECT_EQ(SaturatingCast<SInt64>(r.x), r.s64);
    }
    EXPECT_EQ(SaturatingRound<SInt64>(2.5), 3);
    EXPECT_EQ(SaturatingRound<SInt64>(-2.5), -3);
    EXPECT_EQ(SaturatingRound<UInt32>(nan), 0u);
}

TEST(FuzzFindings, BitRatesBeyond32BitsSaturate)
{
    // 131073 channels of 16-bit samples at 44100 Hz: about 9.2e10 bit/s.
    const Bytes next = CorpusFileBytes("audiofile_open", "regress_next_131073_channels.au");
    ASSERT_FALSE(next.empty());
    OSStatus opened = 0;
    const UInt32 nextRate = FileBitRate(next, kAudioFileNextType, opened);
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(nextRate, 0xFFFFFFFFu);

    // 4 GiB claimed for one frame of 1152 samples at 48 kHz.
    Bytes mpeg = CorpusFileBytes("scanned_formats", "regress_vbri_huge_byte_count.bin");
    ASSERT_GT(mpeg.size(), 1u);
    mpeg.erase(mpeg.begin()); // the entry's control byte
    const UInt32 mpegRate = FileBitRate(mpeg, kAudioFileMP3Type, opened);
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(mpegRate, 0xFFFFFFFFu);

    StreamBitRate seen;
    AudioFileStreamID stream = nullptr;
    ASSERT_EQ(AudioFileStreamOpen(&seen, StreamProperty, StreamPackets, kAudioFileMP3Type, &stream), 0);
    EXPECT_EQ(AudioFileStreamParseBytes(stream, UInt32(mpeg.size()), mpeg.data(), 0), 0);
    AudioFileStreamClose(stream);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.rate, 0xFFFFFFFFu);
}

TEST(FuzzFindings, ADTSProgramConfigWithAnImpossibleRateIsAStatus)
{
    const Bytes frame = CorpusFileBytes("implicit_sbr", "regress_pce_bad_rate_index.aac");
    ASSERT_GT(frame.size(), 9u);
    ScopedDecoderConfig config;
    UInt32 header = 0, payload = 0;
    OSStatus status = 0;
    EXPECT_NO_THROW(status = ADTSFrameToDecoderConfig(frame.data(), UInt32(frame.size()), header, config.c, &payload));
    EXPECT_EQ(status, kBadDataStatus);
}

TEST(FuzzFindings, OXFChunkSizeAtTheLimitEndsTheWalk)
{
    const Bytes file = CorpusFileBytes("oxf_chunks", "regress_chunk_size_near_64_bits.oxf");
    ASSERT_FALSE(file.empty());
    Input in{file.data(), file.size()};
    AudioFileID id = nullptr;
    const OSStatus opened = AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, kAudioFileOXFType, &id);
    if (opened == 0) {
        SInt64 bytes = -1;
        UInt32 size = sizeof bytes;
        EXPECT_EQ(AudioFileGetProperty(id, kAudioFilePropertyAudioDataByteCount, &size, &bytes), 0);
        EXPECT_LE(bytes, SInt64(file.size()));
        AudioFileClose(id);
    }
}

// Campaign finding (a hang): an AMR file whose frames end in damaged bytes,
// opened through callbacks without a size function (a source of unknown
// size). The search for the next frame walked toward the largest size the
// source claims, one failed read a byte. The file opens as it does with its
// size known, with the same packets.
TEST(FuzzFindings, AnAMRFileOfUnknownSizeEndsItsSearchAtItsData)
{
    const Bytes file = CorpusFileBytes("audiofile_open", "regress_amr_damaged_bytes_of_unknown_size.bin");
    ASSERT_FALSE(file.empty());
    SInt64 packets[2] = {-1, -1};
    for (int known = 0; known < 2; ++known) {
        Input in{file.data(), file.size()};
        AudioFileID id = nullptr;
        ASSERT_EQ(0, AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, known ? InputSize : nullptr, nullptr,
                                                kAudioFileAMRType, &id));
        UInt32 size = sizeof packets[known];
        EXPECT_EQ(0, AudioFileGetProperty(id, kAudioFilePropertyAudioDataPacketCount, &size, &packets[known]));
        AudioFileClose(id);
    }
    EXPECT_GT(packets[1], 0);
    EXPECT_EQ(packets[0], packets[1]);
}
