// The MPEG audio decoder's kernels: the scalar forms against the defining
// sums in double precision (the fast DCT matrixing, the mirrored 18-point
// IMDCT, the window), and the vector forms of every level this processor
// runs against the scalar forms, bit for bit (the one- and two-channel
// matrixing and window, the IMDCT of one and of two subbands, the alias
// reduction, the mid/side lines).
#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernels.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"
#include "DspLib/DspLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

std::vector<float> RandomFloats(std::mt19937& rng, size_t n, float scale)
{
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (float& f : v)
        f = u(rng);
    return v;
}

bool SameBits(const float* a, const float* b, size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

} // namespace

TEST(MpegKernels, ScalarFormsComputeTheDefiningSums)
{
    const MPAComputedTables& t = MPAGetTables();
    const MPAKernels& k = kMPAKernelsScalar;
    std::mt19937 rng(5);
    double worstMatrix = 0, worstImdct = 0;
    for (int round = 0; round < 200; ++round) {
        // Matrixing: V[i] = sum cos((16 + i)(2k + 1) pi / 64) S[k].
        alignas(16) float in[32];
        const std::vector<float> s = RandomFloats(rng, 32, round < 100 ? 1.0f : 1e-3f);
        std::memcpy(in, s.data(), sizeof in);
        alignas(16) float v[64];
        k.matrix32(t.dctTwiddle, in, v);
        double norm = 0;
        for (float x : s)
            norm += std::fabs(x);
        for (int i = 0; i < 64; ++i) {
            double ref = 0;
            for (int j = 0; j < 32; ++j)
                ref += std::cos((16 + i) * (2 * j + 1) * kPi / 64) * in[j];
            worstMatrix = std::max(worstMatrix, std::fabs(v[i] - ref) / norm);
        }
        // IMDCT: z[i] = w[i] sum cos(pi / 72 (2i + 19)(2k + 1)) X[k].
        const std::vector<float> x = RandomFloats(rng, 18, 100.0f);
        for (int type : {0, 1, 3}) {
            // With a zero overlap, the output and the new overlap are z.
            float z[36] = {};
            k.imdct36(&t.imdctLong[0][0], x.data(), t.imdctWindow[type], z + 18, z);
            double xnorm = 0;
            for (float f : x)
                xnorm += std::fabs(f);
            for (int i = 0; i < 36; ++i) {
                double ref = 0;
                for (int j = 0; j < 18; ++j)
                    ref += std::cos(kPi / 72 * (2 * i + 19) * (2 * j + 1)) * x[j];
                ref *= t.imdctWindow[type][i];
                worstImdct = std::max(worstImdct, std::fabs(z[i] - ref) / xnorm);
            }
        }
    }
    EXPECT_LT(worstMatrix, 1e-6);
    EXPECT_LT(worstImdct, 1e-6);

    // Window: the defining sum, clipped.
    std::vector<float> ring = RandomFloats(rng, 1024, 0.5f);
    for (uint32_t pos : {0u, 64u, 576u, 960u}) {
        float out[64];
        k.window(t.window, ring.data(), pos, out, 2);
        for (uint32_t j = 0; j < 32; ++j) {
            double ref = 0;
            for (uint32_t i = 0; i < 8; ++i)
                ref += double(t.window[64 * i + j]) * ring[(pos + 128 * i + j) & 1023] +
                       double(t.window[64 * i + 32 + j]) * ring[(pos + 128 * i + 96 + j) & 1023];
            ref = std::min(1.0, std::max(-1.0, ref));
            EXPECT_NEAR(out[2 * j], ref, 1e-6) << pos << " " << j;
        }
    }
}

TEST(MpegKernels, VectorFormsEqualScalarAtEveryLevel)
{
    const MPAComputedTables& t = MPAGetTables();
    const MPAKernels& s = kMPAKernelsScalar;
    for (int level : tvxtest::supportedLevels()) {
        SCOPED_TRACE(level);
        const MPAKernels& k = MPAVectorKernels(level);
        ASSERT_TRUE(k.vector);
        std::mt19937 rng(100 + level);
        for (int round = 0; round < 300; ++round) {
            // Large inputs as well, so that the window output clips.
            const float scale = round % 3 == 0 ? 40.0f : round % 3 == 1 ? 1.0f : 1e-20f;
            alignas(16) float in[32];
            const std::vector<float> r = RandomFloats(rng, 32, scale);
            std::memcpy(in, r.data(), sizeof in);
            if (round % 7 == 0)
                std::memset(in + 8, 0, 24 * sizeof(float));
            // Guards around the 64 V values and the 32 outputs.
            alignas(16) float v1[72], v2[72];
            for (int i = 0; i < 72; ++i)
                v1[i] = v2[i] = 12345.0f;
            s.matrix32(t.dctTwiddle, in, v1 + 4);
            k.matrix32(t.dctTwiddle, in, v2 + 4);
            ASSERT_TRUE(SameBits(v1, v2, 72)) << round;

            std::vector<float> ring = RandomFloats(rng, 1024, scale / 8);
            const uint32_t pos = 64 * (rng() % 16);
            std::memcpy(ring.data() + pos, v1 + 4, 64 * sizeof(float));
            alignas(16) float o1[40], o2[40];
            for (int i = 0; i < 40; ++i)
                o1[i] = o2[i] = -777.0f;
            s.window(t.window, ring.data(), pos, o1 + 4, 1);
            k.window(t.window, ring.data(), pos, o2 + 4, 1);
            ASSERT_TRUE(SameBits(o1, o2, 40)) << round;

            const std::vector<float> x = RandomFloats(rng, 18, scale * 100);
            const std::vector<float> previous = RandomFloats(rng, 18, scale);
            for (int type = 0; type < 4; ++type) {
                // Output and overlap, each with a guard on both sides.
                float o1[20], o2[20], ov1[20], ov2[20];
                for (int i = 0; i < 20; ++i)
                    o1[i] = o2[i] = 99.0f;
                ov1[0] = ov2[0] = ov1[19] = ov2[19] = -99.0f;
                std::memcpy(ov1 + 1, previous.data(), 18 * sizeof(float));
                std::memcpy(ov2 + 1, previous.data(), 18 * sizeof(float));
                s.imdct36(&t.imdctLong[0][0], x.data(), t.imdctWindow[type], ov1 + 1, o1 + 1);
                k.imdct36(&t.imdctLongVector[0][0], x.data(), t.imdctWindow[type], ov2 + 1, o2 + 1);
                ASSERT_TRUE(SameBits(o1, o2, 20)) << round << " type " << type;
                ASSERT_TRUE(SameBits(ov1, ov2, 20)) << round << " type " << type;
            }

            // Two channels: the matrixing of both, the interleaving window
            // (at any alignment), against the one-channel scalar forms.
            alignas(16) float in2[32];
            const std::vector<float> second = RandomFloats(rng, 32, scale);
            std::memcpy(in2, second.data(), sizeof in2);
            alignas(16) float w1[72], w2[72];
            for (int i = 0; i < 72; ++i) {
                v2[i] = w2[i] = 12345.0f;
                w1[i] = 12345.0f;
            }
            s.matrix32(t.dctTwiddle, in2, w1 + 4);
            k.matrix32x2(t.dctTwiddle, in, in2, v2 + 4, w2 + 4);
            ASSERT_TRUE(SameBits(v1, v2, 72)) << round;
            ASSERT_TRUE(SameBits(w1, w2, 72)) << round;

            std::vector<float> ring2 = RandomFloats(rng, 1024, scale / 8);
            const uint32_t pos2 = 64 * (rng() % 16);
            std::memcpy(ring2.data() + pos2, w1 + 4, 64 * sizeof(float));
            float p1[72], p2[72];
            for (int i = 0; i < 72; ++i)
                p1[i] = p2[i] = -777.0f;
            const int shift = round % 4;
            s.window(t.window, ring.data(), pos, p1 + 4, 2);
            s.window(t.window, ring2.data(), pos2, p1 + 5, 2);
            k.window2(t.window, ring.data(), pos, ring2.data(), pos2, p2 + 4 + shift);
            if (shift != 0) {
                std::memmove(p2 + 4, p2 + 4 + shift, 64 * sizeof(float));
                for (int i = 68; i < 72; ++i)
                    p2[i] = -777.0f;
            }
            ASSERT_TRUE(SameBits(p1, p2, 72)) << round;

            // Two subbands of an IMDCT at once, every pair of long types.
            const std::vector<float> x2 = RandomFloats(rng, 36, scale * 100);
            const std::vector<float> previous2 = RandomFloats(rng, 36, scale);
            for (int types = 0; types < 16; ++types) {
                if ((types & 3) == 2 || (types >> 2) == 2)
                    continue;
                const float* win0 = t.imdctWindow[types & 3];
                const float* win1 = t.imdctWindow[types >> 2];
                float o1[38], o2[38], ov1[38], ov2[38];
                for (int i = 0; i < 38; ++i)
                    o1[i] = o2[i] = 99.0f;
                ov1[0] = ov2[0] = ov1[37] = ov2[37] = -99.0f;
                std::memcpy(ov1 + 1, previous2.data(), 36 * sizeof(float));
                std::memcpy(ov2 + 1, previous2.data(), 36 * sizeof(float));
                s.imdct36(&t.imdctLong[0][0], x2.data(), win0, ov1 + 1, o1 + 1);
                s.imdct36(&t.imdctLong[0][0], x2.data() + 18, win1, ov1 + 19, o1 + 19);
                k.imdct36x2(&t.imdctLongVector[0][0], x2.data(), win0, win1, ov2 + 1, o2 + 1);
                ASSERT_TRUE(SameBits(o1, o2, 38)) << round << " types " << types;
                ASSERT_TRUE(SameBits(ov1, ov2, 38)) << round << " types " << types;
            }

            // Alias reduction over 0 to 31 boundaries of a granule.
            const std::vector<float> lines = RandomFloats(rng, 576, scale);
            std::vector<float> x1 = lines, x3 = lines;
            const uint32_t boundaries = round % 32;
            s.aliasReduce(x1.data(), boundaries, t.cs, t.ca);
            k.aliasReduce(x3.data(), boundaries, t.cs, t.ca);
            ASSERT_TRUE(SameBits(x1.data(), x3.data(), 576)) << round;

            // Mid/side lines of every count up to 40, at shifting offsets.
            const uint32_t count = round % 41;
            const uint32_t at = round % 5;
            const std::vector<float> left = RandomFloats(rng, 48, scale);
            const std::vector<float> right = RandomFloats(rng, 48, scale);
            std::vector<float> l1 = left, r1 = right, l2 = left, r2 = right;
            s.midSide(l1.data() + at, r1.data() + at, count);
            k.midSide(l2.data() + at, r2.data() + at, count);
            ASSERT_TRUE(SameBits(l1.data(), l2.data(), 48)) << round;
            ASSERT_TRUE(SameBits(r1.data(), r2.data(), 48)) << round;
        }
    }
}

// The vector window writes one channel in place and needs an aligned output
// for it; a misaligned one is refused with nothing written.
TEST(MpegKernels, VectorSynthesisOfOneChannelNeedsAlignedOutput)
{
    MPADecoderState* state = nullptr;
    ASSERT_EQ(MPADecoderCreate(&state), 0);
    state->kernels = &MPAVectorKernels(0);
    state->info.channels = 1;
    state->info.slots = 12;
    for (int i = 0; i < 32; ++i)
        state->subband[0][0][i] = 0.01f * i;
    alignas(16) float out[32 * 12 + 4];
    for (float& f : out)
        f = 5.0f;
    EXPECT_EQ(SynthesizeFrame(state, out + 1), kTvxParamErr);
    for (float f : out)
        EXPECT_EQ(f, 5.0f);
    EXPECT_EQ(SynthesizeFrame(state, out), 0);
    MPADecoderDestroy(state);
}
