// The MPEG audio decoder's kernels: the scalar forms against the defining
// sums in double precision (the fast DCT matrixing, the mirrored 18-point
// IMDCT, the window), and the vector forms of every level this processor
// runs against the scalar forms, bit for bit.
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
