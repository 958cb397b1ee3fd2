// Every pair of PCM formats through the exported conversion functions,
// checked against sox writing the same values in each format; lossy pairs
// against sox converting the same raw samples; exact round trips.
#include "ConverterTestSupport.h"
#include "OracleTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>

using namespace convtest;

namespace {

// Source form of each table encoding made by sox. Encode copies int32_t memory straight into the
// byte stream, so the -L here has to agree with a little-endian host.
const char* const kSoxS32 = "-e signed-integer -b 32 -L";

// A format of the table: its description, how sox writes it (empty when sox
// has no such encoding), else how a 32-bit value is placed in it, and the
// bits it holds exactly.
struct Format {
    const char* name;
    AudioStreamBasicDescription desc;
    std::string sox;
    // The test takes the smaller precision of the two formats in a pair, so too high a value here
    // would feed in samples that the format has to round, and the exact comparison would fail.
    int precision;
    int lowBits = 0;       // low-aligned: significant bits
    int container = 0;     // low-aligned: container bytes
    bool bigEndian = false;
    bool fixed824 = false;
};

// Float64 is listed with 24 bits, not 53, because the planned chains reach it through Float32.
// Fixed824 has 25: a sign and 24 fraction bits cover -1.0 up to just under 1.0. The row order
// matters as well, since a test parameter is an index into this table.
std::vector<Format> Formats()
{
    return {
        {"Int8", Pcm(kSigned | kPacked, 8, 1), "-e signed-integer -b 8", 8},
        {"UInt8", Pcm(kPacked, 8, 1), "-e unsigned-integer -b 8", 8},
        {"Int16", Pcm(kSigned | kPacked, 16, 2), "-e signed-integer -b 16 -L", 16},
        {"Int16BE", Pcm(kSigned | kPacked | kBig, 16, 2), "-e signed-integer -b 16 -B", 16},
        {"Int24", Pcm(kSigned | kPacked, 24, 3), "-e signed-integer -b 24 -L", 24},
        {"Int24BE", Pcm(kSigned | kPacked | kBig, 24, 3), "-e signed-integer -b 24 -B", 24},
        {"Int32", Pcm(kSigned | kPacked, 32, 4), kSoxS32, 32},
        {"Int32BE", Pcm(kSigned | kPacked | kBig, 32, 4), "-e signed-integer -b 32 -B", 32},
        {"Float32", Pcm(kFloat | kPacked, 32, 4), "-e floating-point -b 32 -L", 24},
        {"Float32BE", Pcm(kFloat | kPacked | kBig, 32, 4), "-e floating-point -b 32 -B", 24},
        {"Float64", Pcm(kFloat | kPacked, 64, 8), "-e floating-point -b 64 -L", 24},
        {"Float64BE", Pcm(kFloat | kPacked | kBig, 64, 8), "-e floating-point -b 64 -B", 24},
        {"Fixed824", Pcm(kSigned | kPacked | Frac(24), 32, 4), "", 25, 0, 0, false, true},
        {"Low16in32", Pcm(kSigned, 16, 4), "", 16, 16, 4},
        {"Low20in32", Pcm(kSigned, 20, 4), "", 20, 20, 4},
        {"Low20in32BE", Pcm(kSigned | kBig, 20, 4), "", 20, 20, 4, true},
        {"Low24in32", Pcm(kSigned, 24, 4), "", 24, 24, 4},
        {"Low24in64", Pcm(kSigned, 24, 8), "", 24, 24, 8},
    };
}

// Container size of one sample, found by dividing the interleaved frame by its channels: 8 bytes
// over 2 channels gives 4 for Low20in32, whose samples hold just 20 bits.
UInt32 SampleBytes(const Format& f)
{
    return f.desc.mBytesPerFrame / f.desc.mChannelsPerFrame;
}

// Values on the grid of `precision` bits, as 32-bit samples, extremes
// included.
std::vector<int32_t> GridValues(int precision, size_t count)
{
    // The seed depends on the precision alone, so two formats encoded at the same precision get
    // identical values. That is what lets one format's bytes serve as input and another's as the
    // expected output.
    std::mt19937 rng(static_cast<unsigned>(precision * 7919));
    const int64_t top = (int64_t(1) << (precision - 1)) - 1;
    std::uniform_int_distribution<int64_t> dist(-top - 1, top);
    std::vector<int32_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        // The first four values alternate lowest and highest, the next four are -2, -1, 0 and 1,
        // and the rest are random. With 8 bits the ends are -128 and 127.
        int64_t k = i < 4 ? (i % 2 ? top : -top - 1) : (i < 8 ? int64_t(i) - 6 : dist(rng));
        // Scales the grid step to the top of the 32-bit word: at 8 bits, 127 becomes 127 * 2^24
        // and the low 24 bits stay zero. A multiplication is used because k can be negative, where
        // a left shift is not defined in older C++ standards.
        v[i] = static_cast<int32_t>(k * (int64_t(1) << (32 - precision)));
    }
    return v;
}

// Returns false when sox fails. Formats without a sox encoding are built by hand, and this relies
// on their container being at least 4 bytes wide, since a whole 32-bit word is copied into each.
bool Encode(const Format& f, const std::vector<int32_t>& values, Bytes& out)
{
    Bytes s32(values.size() * 4);
    std::memcpy(s32.data(), values.data(), s32.size());
    if (!f.sox.empty())
        return oracle::Sox(s32, kSoxS32, f.sox, out, 2);
    const size_t size = SampleBytes(f);
    out.assign(values.size() * size, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t word;
        // Full scale moves from 2^31 to 2^24, which is 1.0 in 8.24. Values on a 25-bit grid have
        // seven zero bits at the bottom, so the shift loses nothing.
        if (f.fixed824)
            word = static_cast<uint32_t>(values[i] >> 7);
        else
            word = static_cast<uint32_t>(values[i] >> (32 - f.lowBits)) &
                   (f.lowBits == 32 ? ~0u : ((1u << f.lowBits) - 1));
        std::memcpy(&out[i * size], &word, 4);
        // Reverses the whole container, padding included, so the 20-bit value 0x12345 is stored as
        // 00 01 23 45.
        if (f.bigEndian)
            std::reverse(out.begin() + i * size, out.begin() + (i + 1) * size);
    }
    return true;
}

const Bytes* Encoded(const Format& f, int precision)
{
    // Keeps sox from being run again for each pair. The returned pointers stay valid while further
    // entries are added, because a std::map does not move its nodes; the test holds two of them at
    // once. A failed encoding is not stored and yields null.
    static std::map<std::pair<std::string, int>, Bytes> cache;
    const auto key = std::make_pair(std::string(f.name), precision);
    auto it = cache.find(key);
    if (it == cache.end()) {
        Bytes b;
        if (!Encode(f, GridValues(precision, 2 * 5000), b))
            return nullptr;
        it = cache.emplace(key, b).first;
    }
    return &it->second;
}

// Whether a stage of the chain turns floats into 32-bit integers: that step
// has no rounding offset and lowers whole negative values by one step.
bool LowersNegativeWholeValues(const Converter& c)
{
    // Looks at the planned stages, not at the end formats, since a pair of integer formats can
    // also pass through Float32 on the way, as Int8 to Int32 does.
    for (BufferedAudioConverter* s = c.Chain()->FirstStage(); s != nullptr; s = s->mNext) {
        const AudioStreamBasicDescription& in = s->InputFormat();
        const AudioStreamBasicDescription& out = s->OutputFormat();
        if ((in.mFormatFlags & kFloat) && !(out.mFormatFlags & kFloat) && out.mBitsPerChannel == 32)
            return true;
    }
    return false;
}

int32_t Word32(const Bytes& b, size_t i, bool bigEndian)
{
    uint8_t w[4];
    // Copied byte by byte into place because the sample's address in the byte vector need not suit
    // an int32_t.
    std::memcpy(w, &b[i * 4], 4);
    if (bigEndian)
        std::reverse(w, w + 4);
    int32_t v;
    std::memcpy(&v, w, 4);
    return v;
}

// Compares output with the expectation; a float-to-Int32 step may leave a
// negative sample one step lower.
::testing::AssertionResult Matches(const Bytes& out, const Bytes& expected, const Format& to, bool lowered)
{
    if (out.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << out.size() << " != " << expected.size();
    if (out == expected)
        return ::testing::AssertionSuccess();
    const size_t size = SampleBytes(to);
    for (size_t i = 0; i < out.size() / size; ++i) {
        if (std::memcmp(&out[i * size], &expected[i * size], size) == 0)
            continue;
        // The allowance covers full-width 32-bit integers, 8.24 included. Low-aligned and float
        // targets must match exactly, as must any pair whose chain has no float-to-Int32 stage.
        if (lowered && size == 4 && to.lowBits == 0 && !(to.desc.mFormatFlags & kFloat)) {
            const int32_t want = Word32(expected, i, to.bigEndian || (to.desc.mFormatFlags & kBig));
            const int32_t got = Word32(out, i, to.bigEndian || (to.desc.mFormatFlags & kBig));
            // A wanted -5 may come out as -6; zero and positive samples get no such leeway.
            if (want < 0 && got == want - 1)
                continue;
        }
        return ::testing::AssertionFailure() << "first difference at sample " << i;
    }
    return ::testing::AssertionSuccess();
}

bool NeedsFourSteps(const Format& from, const Format& to)
{
    // Low20in32BE is the table's one big-endian low-aligned source. Its byte swap comes on top of
    // the steps its little-endian twin needs, which is what takes these three targets over the
    // limit.
    const std::string f = from.name, t = to.name;
    return f == "Low20in32BE" && (t == "Int8" || t == "UInt8" || t == "Low24in64");
}

// The parameter is the index of the source format in Formats(); each instance then runs through
// all targets itself.
class PCMPairs : public ::testing::TestWithParam<size_t> {};

TEST_P(PCMPairs, EveryTargetThroughEveryConversionFunction)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    const std::vector<Format> formats = Formats();
    const Format& from = formats[GetParam()];
    for (const Format& to : formats) {
        SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
        // Values limited to the coarser format survive the conversion without rounding, so Int24
        // to Int16 is run on a 16-bit grid and both sides can be compared byte for byte.
        const int precision = std::min(from.precision, to.precision);
        const Bytes* input = Encoded(from, precision);
        const Bytes* expected = Encoded(to, precision);
        ASSERT_TRUE(input && expected) << "sox failed";

        struct Setup {
            AudioStreamBasicDescription in, out;
            std::vector<Drive> drives;
        };
        // Planar setups are compared with the same interleaved expectation, so Convert has to
        // return planes joined in frame order. The last setup changes the layout within the
        // conversion, which adds a reinterleaving step to the format steps.
        const Setup setups[] = {
            {from.desc, to.desc, {Drive::FillComplex, Drive::FillBuffer, Drive::ConvertBuffer, Drive::BufferLists}},
            {NonInterleaved(from.desc), NonInterleaved(to.desc), {Drive::FillComplexPlanar, Drive::BufferListsPlanar}},
            {from.desc, NonInterleaved(to.desc), {Drive::FillComplex}},
        };
        for (const Setup& setup : setups) {
            Converter c(setup.in, setup.out);
            // Big-endian low-aligned samples reach an 8-bit or 64-bit
            // container only in four sample-format steps; a group holds at
            // most three, so such a pair is refused rather than left half
            // converted.
            if (NeedsFourSteps(from, to)) {
                EXPECT_EQ(c.Status(), kAudioConverterErr_FormatNotSupported);
                continue;
            }
            ASSERT_EQ(c.Status(), 0);
            // Read after the status check, because it walks the chain that a successful creation
            // has built.
            const bool lowered = LowersNegativeWholeValues(c);
            for (Drive drive : setup.drives) {
                SCOPED_TRACE(DriveName(drive));
                Bytes out;
                ASSERT_EQ(Convert(c, drive, *input, out), 0);
                EXPECT_TRUE(Matches(out, *expected, to, lowered)) << c.Printed();
                // The same converter serves the next drive, which must not start from what the
                // last run left behind.
                AudioConverterReset(c.Ref());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllSources, PCMPairs, ::testing::Range<size_t>(0, Formats().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // The names become part of the test names, so a new table row needs a
                             // unique name of letters, digits or underscores.
                             return std::string(Formats()[info.param].name);
                         });

// ---- lossy pairs: rounding against sox ------------------------------------------------

Bytes RandomFloats(size_t count)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.1f, 1.1f);
    std::vector<float> v(count);
    // The first 16 values sit on or half-way between 16-bit steps around zero: i = 0 gives -8
    // steps, i = 1 gives -6.5. The random rest runs to 1.1 in both directions so that clipping is
    // compared too.
    for (size_t i = 0; i < count; ++i)
        v[i] = i < 16 ? float(int(i) - 8) / 32768.0f + (i % 3 ? 0.5f / 32768.0f : 0.0f) : dist(rng);
    Bytes b(count * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

Bytes RandomInts(size_t count, size_t width)
{
    std::mt19937 rng(13);
    Bytes b(count * width);
    for (auto& x : b)
        x = uint8_t(rng());
    // Exact half-way points and both ends.
    for (size_t i = 0; i + 1 < 8 && i < count; ++i) {
        std::memset(&b[i * width], i % 2 ? 0x00 : 0xFF, width);
        // The last byte is the top one in little-endian input, so 32-bit samples become
        // 0x7FFFFFFF, 0x7F000000 or 0x80000000. In big-endian input it is the lowest: 00 00 00 80
        // is 128, exactly half a 24-bit step.
        b[i * width + width - 1] = uint8_t(i < 4 ? 0x7F : 0x80);
    }
    return b;
}

// floatInput picks the generator and decides whether a deviation from sox is tolerated at all;
// outBits sets the rounding step that the tolerance is computed from.
struct LossyCase {
    const char* name;
    AudioStreamBasicDescription in, out;
    const char* soxIn;
    const char* soxOut;
    bool floatInput;
    int outBits;
};

TEST(PCMLossyPairs, MatchSoxExceptAtNegativeHalfwayPoints)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    const LossyCase cases[] = {
        {"Float32->Int16", F32(), I16(), "-e floating-point -b 32 -L", "-e signed-integer -b 16 -L", true, 16},
        {"Float32->Int8", F32(), Pcm(kSigned | kPacked, 8, 1), "-e floating-point -b 32 -L",
         "-e signed-integer -b 8", true, 8},
        {"Float32->Int24BE", F32(), Pcm(kSigned | kPacked | kBig, 24, 3), "-e floating-point -b 32 -L",
         "-e signed-integer -b 24 -B", true, 24},
        {"Int32->Int16BE", Pcm(kSigned | kPacked, 32, 4), Pcm(kSigned | kPacked | kBig, 16, 2), kSoxS32,
         "-e signed-integer -b 16 -B", false, 16},
        {"Int32BE->Int24", Pcm(kSigned | kPacked | kBig, 32, 4), Pcm(kSigned | kPacked, 24, 3),
         "-e signed-integer -b 32 -B", "-e signed-integer -b 24 -L", false, 24},
        {"Int24->Int16", Pcm(kSigned | kPacked, 24, 3), I16(), "-e signed-integer -b 24 -L",
         "-e signed-integer -b 16 -L", false, 16},
    };
    for (const LossyCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Both formats of each case are stereo, hence the division by 2.
        const size_t inWidth = k.in.mBytesPerFrame / 2;
        const size_t outWidth = k.out.mBytesPerFrame / 2;
        const Bytes in = k.floatInput ? RandomFloats(2 * 6000) : RandomInts(2 * 6000, inWidth);
        Bytes ref;
        ASSERT_TRUE(oracle::Sox(in, k.soxIn, k.soxOut, ref, 2));
        Converter c(k.in, k.out);
        ASSERT_EQ(c.Status(), 0);
        Bytes out;
        ASSERT_EQ(Convert(c, Drive::FillComplex, in, out, 777), 0);
        ASSERT_EQ(out.size(), ref.size());
        const bool big = (k.out.mFormatFlags & kBig) != 0;
        auto value = [&](const Bytes& b, size_t i) {
            int64_t v = 0;
            for (size_t j = 0; j < outWidth; ++j)
                v |= int64_t(b[i * outWidth + (big ? outWidth - 1 - j : j)]) << (8 * j);
            const int64_t sign = int64_t(1) << (8 * outWidth - 1);
            // Sign extension without a branch: for 16 bits, 0xFFFF ^ 0x8000 is 0x7FFF, and
            // subtracting 0x8000 gives -1.
            return (v ^ sign) - sign;
        };
        size_t differences = 0;
        for (size_t i = 0; i < out.size() / outWidth; ++i) {
            const int64_t got = value(out, i), want = value(ref, i);
            if (got == want)
                continue;
            // Only a float exactly half-way between two steps on the
            // negative side may come out one step lower.
            ASSERT_TRUE(k.floatInput) << "sample " << i;
            float x;
            std::memcpy(&x, &in[i * 4], 4);
            // Rebuilds the sum before truncation, the sample at 32-bit scale plus half an output
            // step. For 16 bits, -6.5 steps is -425984; adding 32768 gives -393216, a whole -6
            // steps, so sox's -6 may come out as -7. At -0.5 steps the sum is 0, not negative, and
            // the results must agree.
            const double v = double(x) * 2147483648.0 + std::ldexp(1.0, 31 - k.outBits);
            ASSERT_TRUE(v < 0 && std::fmod(v, std::ldexp(1.0, 32 - k.outBits)) == 0.0 && got == want - 1)
                << "sample " << i << " x " << x << " got " << got << " want " << want;
            ++differences;
        }
        // With 24 output bits, floats between 0.5 and 1 are spaced exactly half a step apart, so
        // half-way points are common and no limit is set. For 8 and 16 bits fewer than 120 of the
        // 12000 samples may differ.
        if (k.outBits < 24) {
            EXPECT_LT(differences, out.size() / outWidth / 100);
        }
    }
}

// ---- exact round trips --------------------------------------------------------------------

TEST(PCMRoundTrips, IntegerFormatsSurviveTheWayThereAndBack)
{
    struct Trip {
        const char* name;
        AudioStreamBasicDescription a, b;
        size_t width;
    };
    // In each trip format b holds at least the bits of format a, so coming back must restore every
    // byte.
    const Trip trips[] = {
        {"Int16<->Float32", I16(1), F32(1), 2},
        {"Int16<->Int32BE", I16(1), Pcm(kSigned | kPacked | kBig, 32, 4, 1), 2},
        {"Int8<->Int16", Pcm(kSigned | kPacked, 8, 1, 1), I16(1), 1},
        {"UInt8<->Float64", Pcm(kPacked, 8, 1, 1), Pcm(kFloat | kPacked, 64, 8, 1), 1},
        {"Int24<->Float32", Pcm(kSigned | kPacked, 24, 3, 1), F32(1), 3},
        {"Int24BE<->Fixed824", Pcm(kSigned | kPacked | kBig, 24, 3, 1), Pcm(kSigned | kPacked | Frac(24), 32, 4, 1),
         3},
        {"Int16<->Low20in32", I16(1), Pcm(kSigned, 20, 4, 1), 2},
    };
    for (const Trip& t : trips) {
        SCOPED_TRACE(t.name);
        // Every 16-bit value, spread over the sample's width.
        Bytes in(65536 * t.width);
        std::mt19937 rng(3);
        for (size_t i = 0; i < 65536; ++i) {
            for (size_t j = 0; j < t.width; ++j)
                in[i * t.width + j] = uint8_t(rng());
            const uint16_t top = uint16_t(i);
            const bool big = (t.a.mFormatFlags & kBig) != 0;
            // The counter goes into the two most significant bytes, over the random fill. A 24-bit
            // sample keeps a random lowest byte, while an 8-bit one takes just the counter's high
            // byte and so meets each of its 256 values 256 times.
            in[i * t.width + (big ? 0 : t.width - 1)] = uint8_t(top >> 8);
            if (t.width > 1)
                in[i * t.width + (big ? 1 : t.width - 2)] = uint8_t(top);
        }
        // Two independent converters, driven through different functions: the way there uses
        // FillComplex, the way back ConvertBuffer.
        Converter there(t.a, t.b), back(t.b, t.a);
        ASSERT_EQ(there.Status(), 0);
        ASSERT_EQ(back.Status(), 0);
        Bytes mid, out;
        ASSERT_EQ(Convert(there, Drive::FillComplex, in, mid), 0);
        ASSERT_EQ(Convert(back, Drive::ConvertBuffer, mid, out), 0);
        EXPECT_EQ(out, in);
    }
}

} // namespace
