// A-law and mu-law blitters against Python's audioop (an independent G.711
// implementation), exhaustively over every code and every 16-bit input.
#include "OracleTools.h"
#include "OvServices/AudioConverter/NonlinearPCMBlitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using oracle::Bytes;

// One row per companding law, so the parameterised tests below run the same code for both. The
// factories are plain function pointers, which captureless lambdas convert to, and each call
// returns a new converter owned by the caller.
struct Law {
    const char* name;
    std::unique_ptr<NonlinearPCMBlitter> (*encoder)();
    std::unique_ptr<NonlinearPCMBlitter> (*decoder)();
    const char* audioopEncode;  // audioop function names
    const char* audioopDecode;
    bool zeroTrap;  // the all-zero code is written as 0x02
};

const Law kLaws[] = {
    {"alaw", [] { return std::unique_ptr<NonlinearPCMBlitter>(new ALawEncoder); },
     [] { return std::unique_ptr<NonlinearPCMBlitter>(new ALawDecoder); }, "lin2alaw", "alaw2lin", false},
    {"ulaw", [] { return std::unique_ptr<NonlinearPCMBlitter>(new ULawEncoder); },
     [] { return std::unique_ptr<NonlinearPCMBlitter>(new ULawDecoder); }, "lin2ulaw", "ulaw2lin", true},
};

// Runs one audioop function over `in` as a child script. The fixed width of 2 means 16-bit linear
// samples in both directions: encoding halves the byte count, decoding doubles it. A false return
// makes the callers skip, not fail.
bool Audioop(const char* function, const Bytes& in, Bytes& out)
{
    // The `.buffer` streams carry raw bytes; the text streams would try to decode and translate
    // them.
    const std::string script = std::string("import audioop, sys\n") +
                               "sys.stdout.buffer.write(audioop." + function + "(sys.stdin.buffer.read(), 2))\n";
    return oracle::Python(script, in, out);
}

// Sample i has bit pattern i, in native byte order: 0 to 32767 come first, then -32768 to -1. An
// encoded result at index i therefore belongs to input int16_t(i).
Bytes AllInt16()
{
    Bytes b(65536 * 2);
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint16_t v = uint16_t(i);
        std::memcpy(&b[i * 2], &v, 2);
    }
    return b;
}

class G711 : public ::testing::TestWithParam<Law> {};

TEST_P(G711, DecodesEveryCodeAsAudioop)
{
    const Law& law = GetParam();
    Bytes codes(256);
    for (int i = 0; i < 256; ++i)
        codes[size_t(i)] = uint8_t(i);
    Bytes want;
    TVX_SKIP_UNLESS_TOOLS("python3:audioop");
    if (!Audioop(law.audioopDecode, codes, want))
        GTEST_SKIP() << "python3 with audioop not available";
    ASSERT_EQ(want.size(), 512u);
    // Odd addresses on both sides.
    Bytes src(257), dst(515, 0xEE);
    std::memcpy(src.data() + 1, codes.data(), 256);
    // The count is in samples, not bytes: 256 codes in, 512 bytes out. Output starts at offset 1,
    // so dst[0] and dst[513] still hold 0xEE unless the converter writes outside its range.
    law.decoder()->Convert(src.data() + 1, dst.data() + 1, 256);
    EXPECT_EQ(Bytes(dst.begin() + 1, dst.begin() + 513), want);
    EXPECT_EQ(dst[0], 0xEE);
    EXPECT_EQ(dst[513], 0xEE);
}

// Positive inputs must encode exactly as audioop does. Negative inputs use
// their exact magnitude (x and -x differ only in the sign bit), where audioop
// uses the magnitude of the truncated value; so a negative input must give
// audioop's code of its magnitude with the sign bit flipped.
TEST_P(G711, EncodesEverySixteenBitInputAsAudioopDoesItsMagnitude)
{
    const Law& law = GetParam();
    const Bytes in = AllInt16();
    Bytes magnitudes(in.size());
    for (uint32_t i = 0; i < 65536; ++i) {
        const int16_t x = int16_t(uint16_t(i));
        // -32768 has no positive int16 counterpart, so it is clamped to 32767; a bare negation
        // would wrap back to -32768.
        const int16_t m = x >= 0 ? x : int16_t(x == -32768 ? 32767 : -x);
        std::memcpy(&magnitudes[i * 2], &m, 2);
    }
    Bytes ofMagnitude;
    TVX_SKIP_UNLESS_TOOLS("python3:audioop");
    if (!Audioop(law.audioopEncode, magnitudes, ofMagnitude))
        GTEST_SKIP() << "python3 with audioop not available";
    ASSERT_EQ(ofMagnitude.size(), 65536u);

    Bytes got(65536);
    law.encoder()->Convert(in.data(), got.data(), 65536);
    for (uint32_t i = 0; i < 65536; ++i) {
        const int16_t x = int16_t(uint16_t(i));
        uint8_t want = ofMagnitude[i];
        // For x = -1 the A-law code of magnitude 1 is 0xD5, and flipping the top bit gives 0x55.
        if (x < 0)
            want ^= 0x80;
        // This has to follow the sign flip: mu-law -32768 starts as 0x80, becomes 0x00 and only
        // then is replaced by 0x02.
        if (law.zeroTrap && want == 0)
            want = 0x02;
        // ASSERT stops at the first mismatch, so a broken encoder does not print thousands of
        // failures.
        ASSERT_EQ(got[i], want) << law.name << " input " << x;
    }
}

// Needs no Python: decoding a code and encoding the result must give the code back, apart from the
// two mu-law exceptions handled in the loop.
TEST_P(G711, EveryCodeSurvivesDecodeAndEncode)
{
    const Law& law = GetParam();
    Bytes codes(256), pcm(512), back(256);
    for (int i = 0; i < 256; ++i)
        codes[size_t(i)] = uint8_t(i);
    law.decoder()->Convert(codes.data(), pcm.data(), 256);
    law.encoder()->Convert(pcm.data(), back.data(), 256);
    for (int i = 0; i < 256; ++i) {
        uint8_t want = uint8_t(i);
        if (law.zeroTrap && want == 0x00)
            want = 0x02;  // the all-zero code is never written
        if (law.zeroTrap && want == 0x7F)
            want = 0xFF;  // negative zero decodes to 0, which encodes as positive zero
        EXPECT_EQ(back[size_t(i)], want) << law.name << " code " << i;
    }
}

// The generator uses the law's name as the test suffix in place of an index, so names must be
// unique and valid in gtest names.
INSTANTIATE_TEST_SUITE_P(Laws, G711, ::testing::ValuesIn(kLaws),
                         [](const ::testing::TestParamInfo<Law>& info) { return std::string(info.param.name); });

TEST(G711Edges, KnownCodes)
{
    struct Row {
        int16_t x;
        uint8_t alaw, ulaw;
    };
    // Worked row: -16 has magnitude 16, one 16-wide A-law step above zero, so 0xD5 becomes 0xD4
    // and the sign flip gives 0x54. In mu-law, magnitude 16 gives 0xFD, hence 0x7D.
    const Row rows[] = {
        {0, 0xD5, 0xFF}, {-1, 0x55, 0x7F}, {32767, 0xAA, 0x80}, {-32768, 0x2A, 0x02}, {-32767, 0x2A, 0x02},
        {-16, 0x54, 0x7D},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ALawEncodeSample(r.x), r.alaw) << r.x;
        EXPECT_EQ(ULawEncodeSample(r.x), r.ulaw) << r.x;
    }
    // A-law has no code for exact zero: 0xD5 covers 0 to 15 and decodes to the midpoint, 8.
    EXPECT_EQ(ALawDecodeSample(0xD5), 8);
    EXPECT_EQ(ALawDecodeSample(0x55), -8);
    EXPECT_EQ(ALawDecodeSample(0xAA), 32256);
    EXPECT_EQ(ALawDecodeSample(0x2A), -32256);
    EXPECT_EQ(ULawDecodeSample(0xFF), 0);
    EXPECT_EQ(ULawDecodeSample(0x7F), 0);
    EXPECT_EQ(ULawDecodeSample(0x80), 32124);
    // The decoder still accepts 0x00, although the encoder writes 0x02 in its place.
    EXPECT_EQ(ULawDecodeSample(0x00), -32124);
}

TEST(G711Edges, LinearSideIsNativeInt16WithTheStreamsRateAndChannels)
{
    AudioStreamBasicDescription law{};
    law.mSampleRate = 8000;
    law.mFormatID = 0x756C6177;  // 'ulaw'
    law.mChannelsPerFrame = 2;
    law.mBytesPerFrame = law.mBytesPerPacket = 2;
    law.mFramesPerPacket = 1;
    law.mBitsPerChannel = 8;
    const AudioStreamBasicDescription pcm = ULawDecoder().GetPCMFormat(law);
    EXPECT_EQ(pcm.mSampleRate, 8000);
    EXPECT_EQ(pcm.mFormatID, 0x6C70636Du);
    EXPECT_EQ(pcm.mFormatFlags, UInt32(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked));
    EXPECT_EQ(pcm.mChannelsPerFrame, 2u);
    // Two channels of two bytes each make a 4-byte frame, twice the companded frame; with one
    // frame per packet, the packet size is the same.
    EXPECT_EQ(pcm.mBytesPerFrame, 4u);
    EXPECT_EQ(pcm.mBytesPerPacket, 4u);
    EXPECT_EQ(pcm.mFramesPerPacket, 1u);
    EXPECT_EQ(pcm.mBitsPerChannel, 16u);
}

}  // namespace
