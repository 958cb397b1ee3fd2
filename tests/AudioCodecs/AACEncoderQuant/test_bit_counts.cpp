// Bit counts against a test-side Huffman coder that writes the codewords, the
// sign bits and the escape sequences of the spectral syntax, unit by unit,
// and the quantiser kernels' plain against vector forms.
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACCodebooks.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_bits.h"
#include "QuantTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

using namespace aacquant_test;

namespace {

int32_t LargestMagnitude(const std::vector<int32_t>& v)
{
    int32_t m = 0;
    for (int32_t x : v) {
        m = std::max(m, std::abs(x));
    }
    return m;
}

// The codebook pair the search chooses between for a largest magnitude.
unsigned OddCodebookFor(int32_t m)
{
    return m <= 1 ? 1 : m == 2 ? 3 : m <= 4 ? 5 : m <= 7 ? 7 : m <= 12 ? 9 : 11;
}

} // namespace

TEST(AACBitCounts, ZeroUnitsCostWhatTheCodebooksSay)
{
    const std::vector<int32_t> quad(4, 0), pair(2, 0);
    const int32_t quadBits[4] = {1, 3, 1, 4};
    for (unsigned cb = 1; cb <= 4; ++cb) {
        EXPECT_EQ(CoderBits(cb, quad), quadBits[cb - 1]) << cb;
    }
    const int32_t pairBits[7] = {1, 4, 1, 5, 1, 6, 4};
    for (unsigned cb = 5; cb <= 11; ++cb) {
        EXPECT_EQ(CoderBits(cb, pair), pairBits[cb - 5]) << cb;
    }
    EXPECT_EQ(CoderBits(11, {16, 16}), 5 + 2 + 2 * 5);
}

TEST(AACBitCounts, SixteenZeroLines)
{
    int32_t cost[12];
    const std::vector<int32_t> zeros(16, 0);
    EXPECT_EQ(CountBandCodebookBits(zeros.data(), 16, 0, cost), 32);
    const int32_t expected[12] = {0, 4, 12, 4, 16, 8, 32, 8, 40, 8, 48, 32};
    for (int cb = 0; cb < 12; ++cb) {
        EXPECT_EQ(cost[cb], expected[cb]) << cb;
    }
    int32_t bits = -1, codebook = -1;
    FindBestCodebookSigned(GetHuffmanBitTable(), zeros.data(), 16, 0, &bits, &codebook);
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(codebook, 0);
}

TEST(AACBitCounts, EscapeBits)
{
    const struct {
        int32_t v, bits;
    } cases[] = {{0, 0}, {15, 0}, {16, 5}, {31, 5}, {32, 7}, {63, 7}, {64, 9}, {4095, 19}, {4096, 21}, {8191, 21},
                 {-8191, 21}, {100000, 21}};
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeBits(c.v), c.bits) << c.v;
    }
    const int32_t* table = GetHuffmanBitTable();
    for (int32_t v = 16; v <= 8191; v += 37) {
        EXPECT_EQ(table[kEscapeBitsOffset + (v >> 4)], EscapeBits(v)) << v;
        EXPECT_EQ(CoderBits(11, {v, 0}) - CoderBits(11, {16, 0}) + 5, EscapeBits(v)) << v;
    }
}

TEST(AACBitCounts, LargestSeventeenCountsOnlyCodebookEleven)
{
    const std::vector<int32_t> v = {17, -3, 0, 31, 16, 1, -17, 0};
    int32_t cost[12];
    EXPECT_EQ(CountBandCodebookBits(v.data(), 8, 17, cost), CoderBits(11, v));
    for (int cb = 0; cb < 11; ++cb) {
        EXPECT_EQ(cost[cb], K) << cb;
    }
}

// Random bands of every width and magnitude class: every cost of the band
// counter equals what the coder writes, the signed search picks the cheaper
// of its pair (the lower codebook on a tie), and the magnitude search is
// exact for the unsigned codebooks and an upper bound for the signed ones.
TEST(AACBitCounts, RandomBandsMatchTheCoder)
{
    std::mt19937 rng(53);
    const int32_t classes[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 7}, {8, 12}, {13, 15}, {16, 8191}};
    const int32_t* table = GetHuffmanBitTable();
    for (const auto& cls : classes) {
        for (int trial = 0; trial < 300; ++trial) {
            const int32_t n = 4 * int32_t(1 + rng() % 24);
            std::vector<int32_t> v(size_t(n), 0);
            const int32_t top = cls[0] + int32_t(rng() % uint32_t(cls[1] - cls[0] + 1));
            for (int32_t& x : v) {
                const uint32_t r = rng() % 4;
                const int32_t mag = r == 0 ? 0 : r == 1 ? top : int32_t(rng() % uint32_t(top + 1));
                x = (rng() & 1) ? -mag : mag;
            }
            v[rng() % v.size()] = top;
            const int32_t m = LargestMagnitude(v);
            int32_t cost[12];
            const int32_t r11 = CountBandCodebookBits(v.data(), n, m, cost);
            EXPECT_EQ(cost[0], m == 0 ? 0 : K);
            for (unsigned cb = 1; cb <= 11; ++cb) {
                ASSERT_EQ(cost[cb], CoderBits(cb, v)) << "cb " << cb << " n " << n << " m " << m;
            }
            EXPECT_EQ(r11, cost[11]);
            if (m == 0) {
                continue;
            }
            const unsigned odd = OddCodebookFor(m);
            int32_t wantBits = CoderBits(odd, v), wantCb = int32_t(odd);
            if (odd != 11 && CoderBits(odd + 1, v) < wantBits) {
                wantBits = CoderBits(odd + 1, v);
                wantCb = int32_t(odd + 1);
            }
            int32_t bits = 0, codebook = 0;
            FindBestCodebookSigned(table, v.data(), n, m, &bits, &codebook);
            ASSERT_EQ(bits, wantBits) << "n " << n << " m " << m;
            ASSERT_EQ(codebook, wantCb);
            std::vector<int32_t> mags(v);
            for (int32_t& x : mags) {
                x = std::abs(x);
            }
            int32_t mBits = 0, mCb = 0;
            FindBestCodebook(table, mags.data(), n, m, &mBits, &mCb);
            if (odd == 1 || odd == 5) {
                EXPECT_GE(mBits, bits);
                EXPECT_TRUE(mCb == int32_t(odd) || mCb == int32_t(odd + 1));
            } else {
                EXPECT_EQ(mBits, bits);
                EXPECT_EQ(mCb, codebook);
            }
        }
    }
}

TEST(AACBitCounts, SearchTiesAndRefusedLengths)
{
    const int32_t* table = GetHuffmanBitTable();
    // A quadruple whose codebook 1 and 2 lengths are equal: the lower wins.
    bool found = false;
    for (int w = 0; w < 81 && !found; ++w) {
        if ((table[w] >> 16) == (table[w] & 0xFFFF)) {
            const int v[4] = {w / 27 - 1, w / 9 % 3 - 1, w / 3 % 3 - 1, w % 3 - 1};
            const std::vector<int32_t> q(v, v + 4);
            ASSERT_EQ(CoderBits(1, q), CoderBits(2, q));
            int32_t bits = 0, codebook = 0;
            FindBestCodebookSigned(table, q.data(), 4, 1, &bits, &codebook);
            EXPECT_EQ(codebook, 1);
            EXPECT_EQ(bits, CoderBits(1, q));
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // Six lines with magnitude 1 are no whole number of quadruples.
    const int32_t six[6] = {1, 0, 1, 1, 0, 1};
    int32_t bits = 0, codebook = 7;
    FindBestCodebook(table, six, 6, 1, &bits, &codebook);
    EXPECT_EQ(bits, K);
    EXPECT_EQ(codebook, 7);
    // An odd count with codebook 11.
    const int32_t three[3] = {20, 1, 2};
    codebook = 7;
    FindBestCodebookSigned(table, three, 3, 20, &bits, &codebook);
    EXPECT_EQ(bits, K);
    EXPECT_EQ(codebook, 7);
}

// Every word of the combined table, rebuilt from the coder one unit at a time.
TEST(AACBitCounts, CombinedTableMatchesTheCoder)
{
    std::vector<int32_t> expect;
    auto paired = [&](unsigned odd, const std::vector<int32_t>& u) {
        expect.push_back(CoderBits(odd, u) << 16 | CoderBits(odd + 1, u));
    };
    for (int range = 1; range <= 2; ++range) {
        for (int a = -range; a <= range; ++a)
            for (int b = -range; b <= range; ++b)
                for (int c = -range; c <= range; ++c)
                    for (int d = -range; d <= range; ++d) {
                        paired(range == 1 ? 1 : 3, {a, b, c, d});
                    }
    }
    const int ranges[4] = {4, 7, 12, 16};
    for (int p = 0; p < 4; ++p) {
        for (int a = -ranges[p]; a <= ranges[p]; ++a)
            for (int b = -ranges[p]; b <= ranges[p]; ++b) {
                if (p == 3) {
                    // 16 stands for the escape: its codeword and sign only.
                    expect.push_back(CoderBits(11, {a, b}) - EscapeBits(a) - EscapeBits(b));
                } else {
                    paired(unsigned(5 + 2 * p), {a, b});
                }
            }
    }
    ASSERT_EQ(int32_t(expect.size()), kScaleFactorLengthOffset);
    const AACCodebookData* sf = GetAACCodebookData(0);
    for (int d = 0; d < 121; ++d) {
        expect.push_back(sf->lengths[d]);
    }
    EXPECT_EQ(sf->lengths[60], 1);
    for (int k = 0; k < 512; ++k) {
        expect.push_back(k == 0 ? 0 : CoderBits(11, {16 * k, 0}) - CoderBits(11, {16, 0}) + 5);
    }
    for (int q = 0; q < 16; ++q) {
        int32_t l1 = 0, l2 = 0;
        for (int s = 0; s < 16; ++s) {
            std::vector<int32_t> u(4);
            for (int k = 0; k < 4; ++k) {
                const int a = (q >> (3 - k)) & 1;
                u[size_t(k)] = (s >> k & 1) ? -a : a;
            }
            l1 = std::max(l1, CoderBits(1, u));
            l2 = std::max(l2, CoderBits(2, u));
        }
        expect.push_back(l1 << 16 | l2);
    }
    for (int a = 0; a <= 2; ++a)
        for (int b = 0; b <= 2; ++b)
            for (int c = 0; c <= 2; ++c)
                for (int d = 0; d <= 2; ++d) {
                    paired(3, {a, b, c, d});
                }
    for (int a = 0; a <= 4; ++a)
        for (int b = 0; b <= 4; ++b) {
            int32_t l5 = 0, l6 = 0;
            for (int s = 0; s < 4; ++s) {
                const std::vector<int32_t> u = {(s & 1) ? -a : a, (s & 2) ? -b : b};
                l5 = std::max(l5, CoderBits(5, u));
                l6 = std::max(l6, CoderBits(6, u));
            }
            expect.push_back(l5 << 16 | l6);
        }
    const int magRanges[3] = {7, 12, 16};
    for (int p = 0; p < 3; ++p) {
        for (int a = 0; a <= magRanges[p]; ++a)
            for (int b = 0; b <= magRanges[p]; ++b) {
                if (p == 2) {
                    expect.push_back(CoderBits(11, {a, b}) - EscapeBits(a) - EscapeBits(b));
                } else {
                    paired(unsigned(7 + 2 * p), {a, b});
                }
            }
    }
    ASSERT_EQ(int32_t(expect.size()), kHuffmanBitTableWords);
    std::vector<int32_t> built(size_t(kHuffmanBitTableWords), -1);
    BuildHuffmanBitTable(built.data());
    for (int32_t w = 0; w < kHuffmanBitTableWords; ++w) {
        ASSERT_EQ(built[size_t(w)], expect[size_t(w)]) << "word " << w;
    }
}

TEST(AACQuantizeKernels, VectorAgreesWithPlainAndStaysInRange)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-3000.0f, 3000.0f);
    for (int32_t n = 0; n <= 19; ++n) {
        std::vector<float> src(size_t(n) + 1);
        for (float& x : src) {
            x = dist(rng);
        }
        if (n > 3) {
            src[0] = std::numeric_limits<float>::quiet_NaN();
            src[1] = 1e30f;
            src[2] = -1e30f;
            src[3] = 0.5946f;
        }
        std::vector<int32_t> a(size_t(n) + 1, -7), b(size_t(n) + 1, -7);
        QuantizeLines(0.4054f, 2.5f, src.data(), a.data(), n);
        QuantizeLinesVector(0.4054f, 2.5f, src.data(), b.data(), n);
        EXPECT_EQ(a, b) << n;
        EXPECT_EQ(a[size_t(n)], -7); // nothing past the count
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_LE(std::abs(a[size_t(i)]), 8191);
            if (std::isfinite(src[size_t(i)]) && std::fabs(2.5f * src[size_t(i)] + 0.4054f) < 8191.0f) {
                EXPECT_EQ(a[size_t(i)], int32_t(2.5f * src[size_t(i)] + 0.4054f));
            }
        }
        if (n > 3) {
            EXPECT_EQ(a[0], 8191);
            EXPECT_EQ(a[1], 8191);
            EXPECT_EQ(a[2], -8191);
        }
    }
    const float edge[2] = {0.5946f, 0.5945f};
    int32_t q[2];
    QuantizeLines(0.4054f, 1.0f, edge, q, 2);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 0);
}
