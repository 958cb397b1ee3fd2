// The lossless format from the decoder's side: hand-made packets (stored
// samples, a one-coefficient predictor over residuals coded by hand), the
// cookie forms and limits, element kinds that are skipped or refused, and
// the core's code and predictor examples.
#include "LosslessTestSupport.h"

#include "AudioCodecs/Codecs/Lossless/NLLSCore.h"

#include <random>

using namespace nllstest;

namespace {

// A bit writer for hand-made packets, most significant bit first.
struct HandBits {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    HandBits& Put(uint32_t value, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0; ++pos) {
            if (pos / 8 >= bytes.size())
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes[pos / 8] |= uint8_t(0x80 >> (pos % 8));
        }
        return *this;
    }
    HandBits& Bits(const char* text)
    {
        for (const char* c = text; *c; ++c)
            if (*c == '0' || *c == '1')
                Put(*c - '0', 1);
        return *this;
    }
    std::vector<uint8_t> End()
    {
        Put(7, 3);
        while (pos % 8)
            Put(0, 1);
        return bytes;
    }
};

std::vector<uint8_t> Cookie(UInt32 frames, UInt8 bits, UInt8 channels, UInt32 rate, UInt8 riceLimit = 14)
{
    std::vector<uint8_t> c(24, 0);
    auto put32 = [&](size_t at, UInt32 v) {
        for (int i = 0; i < 4; ++i)
            c[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    put32(0, frames);
    c[5] = bits;
    c[6] = 40;
    c[7] = 10;
    c[8] = riceLimit;
    c[9] = channels;
    c[10] = 0;
    c[11] = 255;
    put32(12, 1000);
    put32(20, rate);
    return c;
}

struct OneResult {
    OSStatus status = 0;
    UInt32 produce = 0;
    std::vector<int32_t> samples;
};

// Decodes one packet with a fresh decoder initialized from the cookie.
OneResult DecodeOne(const std::vector<uint8_t>& cookie, const std::vector<uint8_t>& packet, UInt32 channels,
                    UInt32 bits)
{
    OneResult r;
    AudioCodec codec = OpenDecoder();
    Closer closer{codec};
    const AudioStreamBasicDescription in = NllsFormat(44100, channels, CodeFor(bits));
    const AudioStreamBasicDescription out = PCMFormat(44100, channels, bits);
    EXPECT_EQ(AudioCodecInitialize(codec, &in, &out, cookie.data(), UInt32(cookie.size())), 0);
    UInt32 bytes = UInt32(packet.size()), packets = 1;
    EXPECT_EQ(AudioCodecAppendInputData(codec, packet.data(), &bytes, &packets, nullptr), 0);
    std::vector<uint8_t> pcm(4096 * channels * BytesPerSample(bits));
    UInt32 outBytes = UInt32(pcm.size()), outPackets = 1;
    r.status = AudioCodecProduceOutputPackets(codec, pcm.data(), &outBytes, &outPackets, nullptr, &r.produce);
    pcm.resize(r.status == 0 ? outBytes : 0);
    r.samples = UnpackPCM(pcm, bits);
    return r;
}

} // namespace

// Stored samples: a mono element of 3 frames at each width, and a pair.
TEST(LosslessFormat, StoredElementsDecodeToTheirSamples)
{
    for (UInt32 bits : {16u, 20u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        const int32_t values[3] = {-1, int32_t((1u << (bits - 1)) - 1), -int32_t(1u << (bits - 2))};
        HandBits b;
        b.Put(0, 3).Put(0, 4).Put(0, 12).Put(9, 4).Put(3, 32);
        for (int32_t v : values)
            b.Put(uint32_t(v), bits);
        const OneResult r = DecodeOne(Cookie(4096, UInt8(bits), 1, 44100), b.End(), 1, bits);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.samples, std::vector<int32_t>(values, values + 3));
    }
    // The 20-bit sample -1 is stored as F0 FF FF on the PCM side.
    EXPECT_EQ(PackPCM({-1}, 20), (std::vector<uint8_t>{0xF0, 0xFF, 0xFF}));

    HandBits b;
    b.Put(1, 3).Put(0, 4).Put(0, 12).Put(9, 4).Put(2, 32);
    b.Put(0x1234, 16).Put(0xFFFE, 16).Put(7, 16).Put(0x8000, 16);
    const OneResult r = DecodeOne(Cookie(4096, 16, 2, 44100), b.End(), 2, 16);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.samples, (std::vector<int32_t>{0x1234, -2, 7, -32768}));
}

// A compressed mono element of 4 frames: order 1 with the coefficient 2 at
// shift 1, residuals 10, 2, 3, -1. With history 10 the first value (code 20)
// has k = 1 and escapes; then history 810, 907 and 1077 give k = 2 for the
// codes 4 (q 1, r 1: 1 0 10), 6 (q 2, r 0: 1 1 0 0) and 1 (q 0, r 1: 0 10).
// Samples: 10; 12; 10 + 2 + 3 = 15 (coefficient then 3); 12 + 5 - 1 = 16.
TEST(LosslessFormat, HandCodedPredictorElement)
{
    HandBits b;
    b.Put(0, 3).Put(0, 4).Put(0, 12).Put(8, 4).Put(4, 32); // SCE, partial: 4 frames
    b.Put(0, 8).Put(0, 8);                                 // mix shift and weight
    b.Put(0x01, 8).Put(0x81, 8).Put(2, 16);                // mode 0, shift 1; scale 4, order 1; coefficient
    b.Bits("111111111 0000000000010100");                  // escape: 20 in 16 bits
    b.Bits("1 0 10").Bits("1 1 0 0").Bits("0 10");
    const OneResult r = DecodeOne(Cookie(4096, 16, 1, 44100), b.End(), 1, 16);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.samples, (std::vector<int32_t>{10, 12, 15, 16}));
}

// Fill and data elements are skipped; coupling and program elements are
// refused; an element count above the packet's frames is refused.
TEST(LosslessFormat, ElementKinds)
{
    auto stored = [](HandBits& b) { b.Put(0, 3).Put(0, 4).Put(0, 12).Put(9, 4).Put(1, 32).Put(0x4321, 16); };
    const std::vector<uint8_t> cookie = Cookie(4096, 16, 1, 44100);
    {
        HandBits b;
        b.Put(6, 3).Put(15, 4).Put(20, 8); // FIL: 15 + 20 - 1 = 34 bytes
        for (int i = 0; i < 34; ++i)
            b.Put(0xAA, 8);
        b.Put(4, 3).Put(0, 4).Put(1, 1).Put(255, 8).Put(3, 8); // DSE: aligned, 258 bytes
        while (b.pos % 8)
            b.Put(1, 1);
        for (int i = 0; i < 258; ++i)
            b.Put(0x55, 8);
        stored(b);
        const OneResult r = DecodeOne(cookie, b.End(), 1, 16);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.samples, std::vector<int32_t>{0x4321});
    }
    for (UInt32 type : {2u, 5u}) {
        HandBits b;
        b.Put(type, 3).Put(0, 4);
        stored(b);
        const OneResult r = DecodeOne(cookie, b.End(), 1, 16);
        EXPECT_EQ(r.produce, UInt32(kAudioCodecProduceOutputPacketFailure)) << type;
        EXPECT_EQ(r.status, -50);
    }
    HandBits b;
    b.Put(0, 3).Put(0, 4).Put(0, 12).Put(9, 4).Put(4097, 32);
    EXPECT_EQ(DecodeOne(cookie, b.End(), 1, 16).produce, UInt32(kAudioCodecProduceOutputPacketFailure));
}

// A packet that leaves a channel undecoded is refused: a mono stream whose
// packet starts with a pair, and a stereo stream whose packet ends early.
TEST(LosslessFormat, UndecodedChannelsFailThePacket)
{
    HandBits pair;
    pair.Put(1, 3).Put(0, 4).Put(0, 12).Put(9, 4).Put(1, 32).Put(5, 16).Put(6, 16);
    EXPECT_EQ(DecodeOne(Cookie(4096, 16, 1, 44100), pair.End(), 1, 16).produce,
              UInt32(kAudioCodecProduceOutputPacketFailure));
    HandBits single;
    single.Put(0, 3).Put(0, 4).Put(0, 12).Put(9, 4).Put(1, 32).Put(5, 16);
    EXPECT_EQ(DecodeOne(Cookie(4096, 16, 2, 44100), single.End(), 2, 16).produce,
              UInt32(kAudioCodecProduceOutputPacketFailure));
    // An empty packet (END only) decodes nothing either.
    EXPECT_EQ(DecodeOne(Cookie(4096, 16, 2, 44100), HandBits().End(), 2, 16).produce,
              UInt32(kAudioCodecProduceOutputPacketFailure));
}

// The cookie forms: bare, with the channel-layout atom, behind 'frma' and
// 'nlls' atoms, and too short; each read back through the decoder's own
// cookie. Limits (and Rice limits the entropy code cannot use) give '!dat'.
TEST(LosslessFormat, CookieFormsAndLimits)
{
    const std::vector<uint8_t> base = Cookie(2048, 24, 6, 96000);
    std::vector<uint8_t> withLayout = base;
    const uint8_t chan[24] = {0, 0, 0, 24, 'c', 'h', 'a', 'n', 0, 0, 0, 0, 0, 0x7C, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0};
    withLayout.insert(withLayout.end(), chan, chan + 24);
    std::vector<uint8_t> wrapped = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'n', 'l', 'l', 's',
                                    0, 0, 0, 36, 'n', 'l', 'l', 's', 0, 0, 0, 0};
    wrapped.insert(wrapped.end(), base.begin(), base.end());
    const uint8_t terminator[8] = {0, 0, 0, 8, 0, 0, 0, 0};
    wrapped.insert(wrapped.end(), terminator, terminator + 8);

    const std::vector<uint8_t>* forms[] = {&base, &withLayout, &wrapped};
    for (const std::vector<uint8_t>* cookie : forms) {
        SCOPED_TRACE(cookie->size());
        AudioCodec codec = OpenDecoder();
        Closer closer{codec};
        ASSERT_EQ(AudioCodecSetProperty(codec, kAudioCodecPropertyMagicCookie, UInt32(cookie->size()), cookie->data()),
                  0);
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
        AudioStreamBasicDescription in{}, out{};
        UInt32 size = sizeof(in);
        EXPECT_EQ(AudioCodecGetProperty(codec, kAudioCodecPropertyCurrentInputFormat, &size, &in), 0);
        EXPECT_EQ(AudioCodecGetProperty(codec, kAudioCodecPropertyCurrentOutputFormat, &size, &out), 0);
        EXPECT_EQ(in.mChannelsPerFrame, 6u);
        EXPECT_EQ(in.mSampleRate, 96000);
        EXPECT_EQ(in.mFramesPerPacket, 2048u);
        EXPECT_EQ(in.mFormatFlags, 3u);
        EXPECT_EQ(out.mBitsPerChannel, 24u);
        EXPECT_EQ(out.mBytesPerFrame, 18u);
        // The decoder hands out the configuration it holds (24 bits, not 0).
        std::vector<uint8_t> back(256);
        size = 256;
        ASSERT_EQ(AudioCodecGetProperty(codec, kAudioCodecPropertyMagicCookie, &size, back.data()), 0);
        back.resize(size);
        EXPECT_EQ(back, withLayout);
    }

    // Short cookies: the defaults, with the output's channels and rate.
    {
        AudioCodec codec = OpenDecoder();
        Closer closer{codec};
        const AudioStreamBasicDescription out = PCMFormat(32000, 3, 16);
        ASSERT_EQ(AudioCodecSetProperty(codec, kAudioCodecPropertyCurrentOutputFormat, sizeof(out), &out), 0);
        const uint8_t shortCookie[10] = {};
        ASSERT_EQ(AudioCodecSetProperty(codec, kAudioCodecPropertyMagicCookie, 10, shortCookie), 0);
        std::vector<uint8_t> back(256);
        UInt32 size = 256;
        ASSERT_EQ(AudioCodecGetProperty(codec, kAudioCodecPropertyMagicCookie, &size, back.data()), 0);
        ASSERT_EQ(size, 48u);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 12),
                  (std::vector<uint8_t>{0, 0, 16, 0, 0, 16, 40, 10, 14, 3, 0, 255}));
        EXPECT_EQ(back[12] << 24 | back[13] << 16 | back[14] << 8 | back[15], 3 * 20480 + 1);
        EXPECT_EQ(back[20] << 24 | back[21] << 16 | back[22] << 8 | back[23], 32000);
    }

    struct Bad {
        const char* what;
        std::vector<uint8_t> cookie;
    } bad[] = {{"9 channels", Cookie(4096, 16, 9, 44100)},      {"33 bits", Cookie(4096, 33, 2, 44100)},
               {"16385 frames", Cookie(16385, 16, 2, 44100)},   {"384001 Hz", Cookie(4096, 16, 2, 384001)},
               {"Rice limit 0", Cookie(4096, 16, 2, 44100, 0)}, {"Rice limit 32", Cookie(4096, 16, 2, 44100, 32)}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        AudioCodec codec = OpenDecoder();
        Closer closer{codec};
        EXPECT_EQ(AudioCodecSetProperty(codec, kAudioCodecPropertyMagicCookie, 24, b.cookie.data()), kDat);
        // The refused cookie leaves no configuration to decode with.
        EXPECT_NE(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
        UInt32 initialized = 1, size = 4;
        EXPECT_EQ(AudioCodecGetProperty(codec, kAudioCodecPropertyIsInitialized, &size, &initialized), 0);
        EXPECT_EQ(initialized, 0u);
    }
    // Formats alone: the decoder takes no packets until a cookie is set.
    AudioCodec codec = OpenDecoder();
    Closer closer{codec};
    const AudioStreamBasicDescription in = NllsFormat(44100, 2, 1), out = PCMFormat(44100, 2, 16);
    ASSERT_EQ(AudioCodecInitialize(codec, &in, &out, nullptr, 0), 0);
    const uint8_t packet[4] = {0xE0, 0, 0, 0};
    UInt32 bytes = 4, packets = 1;
    EXPECT_EQ(AudioCodecAppendInputData(codec, packet, &bytes, &packets, nullptr), kDat);
    EXPECT_EQ(Cookie(384000, 32, 8, 384000).size(), 24u);
}

// The encoder's codes written from a bit offset inside a byte: the bits
// before it are kept, the codes decode back, and in a buffer that ends
// anywhere near the codes' end nothing is written past it and what is
// written is the start of the same codes.
TEST(LosslessFormat, EntropyEncodeKeepsToItsBuffer)
{
    std::mt19937 rng(5);
    std::vector<SInt32> residuals;
    for (int i = 0; i < 400; ++i) {
        const int kind = int(rng() % 10);
        residuals.push_back(kind < 6   ? SInt32(rng() % 201) - 100
                            : kind < 8 ? SInt32(rng() % 65536) - 32768 // escapes at 16 bits
                                       : 0);
        if (i == 200)
            residuals.insert(residuals.end(), 300, 0); // a zero run
    }
    const UInt32 count = UInt32(residuals.size());
    auto encode = [&](std::vector<uint8_t>& buffer, UInt32 size, UInt32* used) {
        NLLSBitBuffer bits;
        bits.Attach(buffer.data(), size);
        bits.PutBits(5, 3);
        EntropyCoderParams p;
        InitDefaultEntropyCoderParams(p, 0, 0);
        const OSStatus status = EntropyEncode(p, residuals.data(), bits, count, 16, used, bits.BitLimit());
        EXPECT_EQ(bits.BitOffset(), 3 + UInt64(*used));
        return status;
    };
    std::vector<uint8_t> whole(8192, 0xA5);
    UInt32 wholeUsed = 0;
    ASSERT_EQ(encode(whole, UInt32(whole.size()), &wholeUsed), 0);
    EXPECT_EQ(whole[0] >> 5, 5);
    NLLSBitBuffer reader;
    reader.Attach(whole.data(), UInt32(whole.size()));
    reader.Skip(3);
    EntropyCoderParams p;
    InitDefaultEntropyCoderParams(p, 0, 0);
    std::vector<SInt32> back(count, 99);
    UInt32 used = 0;
    ASSERT_EQ(EntropyDecode(p, reader, back.data(), count, 16, &used), 0);
    EXPECT_EQ(used, wholeUsed);
    EXPECT_EQ(back, residuals);

    const UInt32 bytes = (3 + wholeUsed + 7) / 8;
    for (UInt32 size = bytes - 12; size <= bytes + 2; ++size) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> buffer(size + 16, 0xA5);
        const OSStatus status = encode(buffer, size, &used);
        EXPECT_EQ(status, size >= bytes ? 0 : -50);
        for (UInt32 i = size; i < size + 16; ++i)
            ASSERT_EQ(buffer[i], 0xA5) << "written past the end at " << i;
        const UInt32 bits = 3 + used;
        EXPECT_LE(bits, 8 * size);
        for (UInt32 i = 0; i < bits / 8; ++i)
            ASSERT_EQ(buffer[i], whole[i]) << i;
        if (bits % 8 != 0) {
            const UInt8 mask = UInt8(0xFF << (8 - bits % 8));
            EXPECT_EQ(buffer[bits / 8] & mask, whole[bits / 8] & mask);
        }
    }
}

// A run of bytes stores what the same bytes one field at a time store, at
// every bit offset, with the bits around it kept, and near the buffer's end
// (fields past it left out, the position still moving on).
TEST(LosslessFormat, PutBytesMatchesByteFields)
{
    std::mt19937 rng(11);
    std::vector<UInt8> run(40);
    for (UInt8& b : run)
        b = UInt8(rng());
    for (UInt32 offset = 0; offset < 16; ++offset)
        for (UInt32 count : {1u, 2u, 7u, 9u, 40u})
            for (UInt32 size : {64u, (offset + 8 * count) / 8, (offset + 8 * count + 7) / 8, 3u}) {
                SCOPED_TRACE(testing::Message() << offset << " " << count << " " << size);
                std::vector<UInt8> one(size + 8, 0xC3), other(size + 8, 0xC3);
                NLLSBitBuffer a, b;
                a.Attach(one.data(), size);
                b.Attach(other.data(), size);
                a.SetBitOffset(offset);
                b.SetBitOffset(offset);
                a.PutBytes(run.data(), count);
                for (UInt32 i = 0; i < count; ++i)
                    b.PutBits(run[i], 8);
                EXPECT_EQ(a.BitOffset(), b.BitOffset());
                EXPECT_EQ(one, other);
            }
}

// The core's examples: code values of residuals, the codes of k = 3, zero
// runs, the order-31 and order-0 predictors and the unmixing of a pair.
TEST(LosslessFormat, CoreExamples)
{
    // k = 3 (history 2560 .. 3583): value 14 is 1 1 0 0 0, value 15 is 1 1 0 0 1 0.
    for (const auto& c : {std::make_pair(7, "11000"), std::make_pair(-8, "110010")}) {
        uint8_t buffer[16] = {};
        NLLSBitBuffer bits;
        bits.Attach(buffer, sizeof buffer);
        EntropyCoderParams p;
        InitEntropyCoderParams(p, 2600, 40, 14, 1, 1);
        UInt32 used = 0;
        const SInt32 x = c.first;
        ASSERT_EQ(EntropyEncode(p, &x, bits, 1, 16, &used, bits.BitLimit()), 0);
        HandBits expected;
        expected.Bits(c.second);
        EXPECT_EQ(used, std::strlen(c.second));
        EXPECT_EQ(buffer[0], expected.bytes[0]) << c.first;
        // and back
        bits.Attach(buffer, sizeof buffer);
        SInt32 back = 0;
        InitEntropyCoderParams(p, 2600, 40, 14, 1, 1);
        ASSERT_EQ(EntropyDecode(p, bits, &back, 1, 16, &used), 0);
        EXPECT_EQ(back, x);
    }
    // Residuals 0, -1, 1, -2, 2 are the code values 0 to 4; a long silence
    // codes as runs (a run of 65535 stops and the next value has no offset).
    std::vector<SInt32> residuals = {0, -1, 1, -2, 2};
    residuals.resize(70000 + 5, 0);
    residuals.push_back(5);
    std::vector<uint8_t> buffer(4096);
    NLLSBitBuffer bits;
    bits.Attach(buffer.data(), UInt32(buffer.size()));
    EntropyCoderParams p;
    InitDefaultEntropyCoderParams(p, 0, 0);
    UInt32 used = 0;
    ASSERT_EQ(EntropyEncode(p, residuals.data(), bits, UInt32(residuals.size()), 16, &used, bits.BitLimit()), 0);
    EXPECT_LT(used, 200u);
    std::vector<SInt32> back(residuals.size(), 99);
    bits.Attach(buffer.data(), UInt32(buffer.size()));
    InitDefaultEntropyCoderParams(p, 0, 0);
    ASSERT_EQ(EntropyDecode(p, bits, back.data(), UInt32(back.size()), 16, &used), 0);
    EXPECT_EQ(back, residuals);
    // A run past the count is refused.
    bits.Attach(buffer.data(), UInt32(buffer.size()));
    InitDefaultEntropyCoderParams(p, 0, 0);
    EXPECT_EQ(EntropyDecode(p, bits, back.data(), 1000, 16, &used), -50);

    SInt32 res[4] = {5, 1, 1, 1}, out[4];
    PredictorDecode(res, out, 4, nullptr, 31, 16, 0);
    EXPECT_EQ(std::vector<SInt32>(out, out + 4), (std::vector<SInt32>{5, 6, 7, 8}));
    PredictorDecode(res, out, 4, nullptr, 0, 16, 0);
    EXPECT_EQ(std::vector<SInt32>(out, out + 4), (std::vector<SInt32>{5, 1, 1, 1}));

    // Unmixing with shift 2 and weight 2: U 5, V 3 give left 7, right 4.
    HandBits b;
    b.Put(1, 3).Put(0, 4).Put(0, 12).Put(8, 4).Put(1, 32); // CPE, one frame, compressed
    b.Put(2, 8).Put(2, 8);
    b.Put(0x00, 8).Put(0x80, 8).Put(0x00, 8).Put(0x80, 8); // order 0 for both
    b.Bits("111111111 00000000000001010");                 // U: code 10 in 17 bits
    b.Bits("111111111 00000000000000110");                 // V: code 6
    const OneResult r = DecodeOne(Cookie(4096, 16, 2, 44100), b.End(), 2, 16);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.samples, (std::vector<int32_t>{7, 4}));
}
