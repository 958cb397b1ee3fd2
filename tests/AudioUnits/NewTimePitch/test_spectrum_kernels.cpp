// The per-bin spectrum kernels of every level against plain loops written
// out here (bit for bit, special values included), and the branch-free peak
// search against the sequential one it stands for.
#include "AudioUnits/DspAlgorithms/SpectrumKernels.h"
#include "AudioUnits/NewTimePitch/PhaseVocoderTwo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

float Wrap(float x)
{
    return x - std::floor(x + 0.5f);
}
float Ps(float x)
{
    return 8.0f * x - 16.0f * x * std::fabs(x);
}
float Pr(float x)
{
    const float y = Ps(x);
    return y + 0.225f * (y * std::fabs(y) - y);
}
float CosPhase(float s)
{
    return (s + 0.25f) - std::floor(s + 0.25f + 0.5f);
}

std::vector<int> Levels()
{
    std::vector<int> levels{0};
    if (__builtin_cpu_supports("avx"))
        levels.push_back(5);
    return levels;
}

// Same bits, or both NaN.
void ExpectSame(const std::vector<float>& got, const std::vector<float>& want, const char* what, int level)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        uint32_t a, b;
        std::memcpy(&a, &got[i], 4);
        std::memcpy(&b, &want[i], 4);
        if (a != b && !(std::isnan(got[i]) && std::isnan(want[i])))
            FAIL() << what << " level " << level << " element " << i << ": " << got[i] << " != " << want[i];
    }
}

// Random phases and magnitudes with the values that take other branches:
// signed zeros, half-way points, numbers past 2^23, infinities and NaN.
std::vector<float> Values(size_t n, std::mt19937& rng, float scale, bool special)
{
    std::uniform_real_distribution<float> u(-scale, scale);
    const float kSpecial[] = {0.0f, -0.0f, 0.5f, -0.5f, 0.25f, -0.75f, 8388607.5f, -8388608.0f, 1.0e9f, -3.0e12f,
                              std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                              1.0e-40f};
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = special && rng() % 5 == 0 ? kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])] : u(rng);
    return v;
}

} // namespace

TEST(SpectrumKernels, EveryLevelMatchesThePlainLoopsExactly)
{
    // The phases and magnitudes of every level, which must agree bit for
    // bit (the same inputs: each level starts from the same seed).
    std::vector<float> level0Phases, levelPhases;
    for (int level : Levels()) {
        std::mt19937 rng(7);
        const SpectrumKernels& kernels = SpectrumKernelsForLevel(level);
        for (uint32_t n : {1u, 7u, 8u, 9u, 31u, 2048u}) {
            for (bool special : {false, true}) {
                std::vector<float> re = Values(n, rng, 2.0f, special), im = Values(n, rng, 2.0f, special);
                // Exact zeros in both parts, where the phase becomes 0.
                for (uint32_t k = 0; k < n; k += 3) {
                    re[k] = k % 2 ? -0.0f : 0.0f;
                    im[k] = 0.0f;
                }
                // Parts far apart in size and zeros on one side.
                for (uint32_t k = 1; k < n; k += 5)
                    (k % 2 ? re : im)[k] *= k % 3 ? 1.0e-6f : 0.0f;
                std::vector<float> phases(n), mags(n);
                const bool polarFlag = kernels.polar(re.data(), im.data(), phases.data(), mags.data(), 1.0f, n);
                std::vector<float> scaledPhases(n), scaledMags(n), wantScaled(n);
                kernels.polar(re.data(), im.data(), scaledPhases.data(), scaledMags.data(), 0.375f, n);
                for (uint32_t k = 0; k < n; ++k)
                    wantScaled[k] = mags[k] * 0.375f;
                ExpectSame(scaledMags, wantScaled, "polar scaled magnitude", level);
                ExpectSame(scaledPhases, phases, "polar phase with a scale", level);
                std::vector<float>& polarOut = level == 0 ? level0Phases : levelPhases;
                polarOut.insert(polarOut.end(), phases.begin(), phases.end());
                polarOut.insert(polarOut.end(), mags.begin(), mags.end());
                for (uint32_t k = 0; k < n; ++k) {
                    if (!std::isfinite(re[k]) || !std::isfinite(im[k]))
                        continue;
                    const double hypot = std::sqrt(double(re[k]) * re[k] + double(im[k]) * im[k]);
                    ASSERT_NEAR(mags[k], hypot, 3.0e-7 * hypot + 1.0e-45)
                        << "polar magnitude level " << level << " (" << re[k] << ", " << im[k] << ")";
                    if (re[k] == 0.0f && im[k] == 0.0f) {
                        EXPECT_EQ(std::signbit(phases[k]), false) << k;
                        EXPECT_EQ(phases[k], 0.0f) << k;
                        continue;
                    }
                    const double want = std::atan2(double(im[k]), double(re[k])) / (2.0 * M_PI);
                    ASSERT_NEAR(phases[k], want, 5.0e-8) << "polar level " << level << " (" << re[k] << ", "
                                                          << im[k] << ")";
                }

                bool nonFinite = false;
                for (uint32_t k = 0; k < n; ++k)
                    nonFinite = nonFinite || !std::isfinite(re[k]) || !std::isfinite(im[k]);
                EXPECT_EQ(kernels.anyNonFinite(re.data(), im.data(), n), nonFinite) << level << " " << n;
                EXPECT_EQ(polarFlag, nonFinite) << level << " " << n;

                // The phase advance and rotation at a few hops, with a zero hop.
                for (float fHa : {0.125f, 0.15625f, 0.0f}) {
                    const float inverseHop = fHa != 0.0f ? 1.0f / fHa : 0.0f, fS = 0.125f * 1.3348f;
                    const std::vector<float> ph = Values(n, rng, 0.5f, special), S = Values(n, rng, 0.5f, special);
                    std::vector<float> P = Values(n, rng, 0.5f, special), wantP = ph, wantF(n), wantR(n);
                    for (uint32_t k = 0; k < n; ++k) {
                        const float d = Wrap((ph[k] - P[k]) - float(k) * fHa);
                        wantF[k] = d * inverseHop + float(k);
                        wantR[k] = (wantF[k] * fS + S[k]) - ph[k];
                    }
                    std::vector<float> f(n), r(n);
                    kernels.advanceRotation(ph.data(), P.data(), S.data(), f.data(), r.data(), fHa, inverseHop, fS, n);
                    ExpectSame(P, wantP, "advanceRotation P", level);
                    ExpectSame(f, wantF, "advanceRotation frequency", level);
                    ExpectSame(r, wantR, "advanceRotation rotation", level);
                }

                // Rotated synthesis phases (rotations far past a turn too).
                const std::vector<float> P = Values(n, rng, 0.5f, special), rot = Values(n, rng, 300.0f, special),
                                         mag = Values(n, rng, 1.0f, special);
                std::vector<float> wantS(n), wantRe(n), wantIm(n), S(n), outRe(n), outIm(n);
                for (uint32_t k = 0; k < n; ++k) {
                    wantS[k] = Wrap(P[k] + rot[k]);
                    wantRe[k] = Pr(CosPhase(wantS[k])) * mag[k];
                    wantIm[k] = Pr(wantS[k]) * mag[k];
                }
                kernels.rotateSpectrum(P.data(), rot.data(), mag.data(), S.data(), outRe.data(), outIm.data(), n);
                ExpectSame(S, wantS, "rotateSpectrum phase", level);
                ExpectSame(outRe, wantRe, "rotateSpectrum real", level);
                ExpectSame(outIm, wantIm, "rotateSpectrum imaginary", level);
            }
        }

        // The packed real transform's recombination, both directions.
        for (uint32_t n : {4u, 8u, 16u, 32u, 64u, 128u, 4096u}) {
            const uint32_t m = n / 2, quarter = n / 4;
            std::vector<float> sine(m + 1);
            for (uint32_t k = 0; k <= m; ++k)
                sine[k] = float(std::sin(2.0 * M_PI * double(k) / double(n)));
            for (bool forward : {true, false}) {
                std::vector<float> re = Values(m, rng, 1.0f, false), im = Values(m, rng, 1.0f, false);
                std::vector<float> wantRe = re, wantIm = im;
                for (uint32_t k = 1; k <= m / 2; ++k) {
                    const uint32_t j = m - k;
                    const float s = sine[k], c = sine[k + quarter];
                    const float er = wantRe[k] + wantRe[j], ei = wantIm[k] - wantIm[j];
                    const float dr = wantRe[k] - wantRe[j], di = wantIm[k] + wantIm[j];
                    if (forward) {
                        wantRe[k] = er - s * dr + c * di;
                        wantIm[k] = ei - s * di - c * dr;
                        if (j != k) {
                            wantRe[j] = er + s * dr - c * di;
                            wantIm[j] = -ei - s * di - c * dr;
                        }
                    } else {
                        wantRe[k] = er - dr * s - di * c;
                        wantIm[k] = ei + dr * c - di * s;
                        if (j != k) {
                            wantRe[j] = er + dr * s + di * c;
                            wantIm[j] = -ei + dr * c - di * s;
                        }
                    }
                }
                const std::vector<float> fftRe = re, fftIm = im;
                (forward ? kernels.packedForwardPost : kernels.packedInversePre)(re.data(), im.data(), sine.data(), n);
                ExpectSame(re, wantRe, forward ? "packed forward real" : "packed inverse real", level);
                ExpectSame(im, wantIm, forward ? "packed forward imaginary" : "packed inverse imaginary", level);
                if (!forward)
                    continue;
                // The recombination taken straight to phases and magnitudes:
                // what polar gives from the recombined bins, the flag too
                // (with a NaN and an infinity in the transform's output).
                for (int poison = 0; poison < 3; ++poison) {
                    std::vector<float> inRe = fftRe, inIm = fftIm, wr = wantRe, wi = wantIm;
                    if (poison > 0) {
                        // Recombined by the plain loop's kernel, checked above.
                        inRe[poison == 1 ? m - 1 : m / 2] = poison == 1 ? NAN : INFINITY;
                        wr = inRe;
                        wi = inIm;
                        SpectrumKernelsForLevel(0).packedForwardPost(wr.data(), wi.data(), sine.data(), n);
                    }
                    for (float scale : {1.0f, 0.375f}) {
                        std::vector<float> wantPhases(m), wantMags(m), phases(m), mags(m);
                        const bool wantFlag = kernels.polar(wr.data(), wi.data(), wantPhases.data(), wantMags.data(), scale, m);
                        const std::vector<float> keepRe = inRe, keepIm = inIm;
                        const bool flag = kernels.packedForwardPolar(inRe.data(), inIm.data(), sine.data(), n, phases.data(),
                                                                     mags.data(), scale);
                        ExpectSame(phases, wantPhases, "packedForwardPolar phase", level);
                        ExpectSame(mags, wantMags, "packedForwardPolar magnitude", level);
                        EXPECT_EQ(flag, wantFlag) << "packedForwardPolar flag, level " << level << ", n " << n;
                        EXPECT_EQ(flag, poison > 0) << level << ", n " << n;
                        ExpectSame(inRe, keepRe, "packedForwardPolar leaves re", level);
                        ExpectSame(inIm, keepIm, "packedForwardPolar leaves im", level);
                    }
                }
            }
        }

        // Windowing with the split into pairs, and back.
        for (uint32_t pairs : {1u, 8u, 13u, 2048u}) {
            const std::vector<float> x = Values(2 * pairs, rng, 1.0f, true), w = Values(2 * pairs, rng, 1.0f, false);
            const std::vector<float> re = Values(pairs, rng, 1.0f, true), im = Values(pairs, rng, 1.0f, true);
            std::vector<float> wantRe(pairs), wantIm(pairs), wantFrame(2 * pairs), wantWindowed(2 * pairs);
            for (uint32_t k = 0; k < pairs; ++k) {
                wantRe[k] = x[2 * k] * w[2 * k];
                wantIm[k] = x[2 * k + 1] * w[2 * k + 1];
                wantFrame[2 * k] = re[k];
                wantFrame[2 * k + 1] = im[k];
            }
            for (uint32_t i = 0; i < 2 * pairs; ++i)
                wantWindowed[i] = w[i] * wantFrame[i];
            std::vector<float> outRe(pairs), outIm(pairs), frame(2 * pairs), windowed(2 * pairs);
            kernels.windowSplit(x.data(), w.data(), outRe.data(), outIm.data(), pairs);
            kernels.interleaveWindow(re.data(), im.data(), w.data(), frame.data(), windowed.data(), pairs);
            ExpectSame(outRe, wantRe, "windowSplit even", level);
            ExpectSame(outIm, wantIm, "windowSplit odd", level);
            ExpectSame(frame, wantFrame, "interleaveWindow frame", level);
            ExpectSame(windowed, wantWindowed, "interleaveWindow windowed", level);
            std::vector<float> windowedOnly(2 * pairs);
            kernels.interleaveWindow(re.data(), im.data(), w.data(), nullptr, windowedOnly.data(), pairs);
            ExpectSame(windowedOnly, wantWindowed, "interleaveWindow windowed without the frame", level);
        }

        // The bin map: maps of bins to themselves or to 0 through the
        // kernel, against the scatter; any other map is refused.
        for (uint32_t n : {2u, 9u, 40u, 2048u}) {
            const std::vector<float> ar = Values(n, rng, 1.0f, true), ai = Values(n, rng, 1.0f, true);
            for (int variant = 0; variant < 3; ++variant) {
                std::vector<uint32_t> map(n);
                for (uint32_t k = 0; k < n; ++k)
                    map[k] = rng() % 3 == 0 ? 0 : k;
                if (variant == 2)
                    map[n - 1] = (n - 1) / 2; // another bin (bin 0 for n = 2)
                std::vector<float> wantR(n, 0.0f), wantI(n, 0.0f), br(n, 7.0f), bi(n, 7.0f);
                for (uint32_t k = 1; k < n; ++k) {
                    wantR[map[k]] += ar[k];
                    wantI[map[k]] += ai[k];
                }
                const bool identity = variant < 2 || map[n - 1] == 0;
                ASSERT_EQ(kernels.mapIdentity(map.data(), ar.data(), ai.data(), br.data(), bi.data(), n), identity)
                    << level << " " << n;
                if (!identity)
                    continue;
                br[0] = wantR[0];
                bi[0] = wantI[0];
                ExpectSame(br, wantR, "mapIdentity real", level);
                ExpectSame(bi, wantI, "mapIdentity imaginary", level);

                // The rotated synthesis straight through such a map, against
                // the plain rotation and the scatter.
                const std::vector<float> P = Values(n, rng, 0.5f, true), rot = Values(n, rng, 30.0f, true),
                                         mag = Values(n, rng, 1.0f, true);
                std::vector<float> wantS(n), rr(n), ri(n), S(n);
                std::fill(wantR.begin(), wantR.end(), 0.0f);
                std::fill(wantI.begin(), wantI.end(), 0.0f);
                for (uint32_t k = 0; k < n; ++k) {
                    wantS[k] = Wrap(P[k] + rot[k]);
                    if (k > 0) {
                        wantR[map[k]] += Pr(CosPhase(wantS[k])) * mag[k];
                        wantI[map[k]] += Pr(wantS[k]) * mag[k];
                    }
                }
                kernels.rotateSpectrumInPlace(P.data(), rot.data(), mag.data(), map.data(), S.data(), rr.data(),
                                              ri.data(), n);
                rr[0] = wantR[0];
                ri[0] = wantI[0];
                ExpectSame(S, wantS, "rotateSpectrumInPlace phase", level);
                ExpectSame(rr, wantR, "rotateSpectrumInPlace real", level);
                ExpectSame(ri, wantI, "rotateSpectrumInPlace imaginary", level);
            }
        }
    }
    if (!levelPhases.empty())
        ExpectSame(levelPhases, level0Phases, "polar against level 0", 5);
}

TEST(PhaseVocoderTwo, PeakRegionsFollowTheSequentialSearch)
{
    // Each bin's rotation starts as its own index; after the peak search a
    // region's bins, its last included, carry its peak's rotation, move by
    // the whole shift of its peak's frequency and take the gain for what is
    // left over. The search: a bin
    // below the running minimum becomes it; else a bin not below the one
    // before, above the one after and a number is a peak, its region
    // starting at the minimum, the bin after it the new minimum.
    std::mt19937 rng(11);
    for (UInt32 frame : {8u, 10u, 16u, 4096u}) {
        PhaseVocoderTwo v(48000.0, frame, 1, 512, 1.0f, 8.0f, nullptr, false, nullptr);
        v.SetUp();
        const UInt32 half = v.FrameSize() / 2;
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<float> mag(half), frequency(half);
            for (float& x : mag)
                x = trial % 4 == 0 ? float(rng() % 3) : float(rng() % 1000) * 1.0e-3f;
            if (trial == 1)
                mag[0] = 5.0f; // a first bin above the second
            if (trial == 2 && half > 4)
                mag[half / 2] = std::numeric_limits<float>::quiet_NaN();
            if (trial == 3)
                mag[1] = 2.0e10f; // above the starting minimum
            std::uniform_real_distribution<float> off(-0.7f, 0.7f);
            for (UInt32 k = 0; k < half; ++k)
                frequency[k] = float(k) + off(rng);
            const float pitch = trial % 3 == 0 ? 1.0f : trial % 3 == 1 ? 1.4983f : 0.7071f;
            std::copy(mag.begin(), mag.end(), v.Magnitudes());
            std::copy(frequency.begin(), frequency.end(), v.Frequencies());
            for (UInt32 k = 0; k < half; ++k)
                v.Rotation()[k] = float(k);
            // Bins outside the regions keep their entries of the map.
            const std::vector<UInt32> before(v.BinMap(), v.BinMap() + half);
            v.mPitchRatio = pitch;
            v.LockToPeaks();

            std::vector<UInt32> peaks, starts;
            float minimum = 1.0e10f;
            UInt32 minimumBin = 0;
            for (UInt32 k = 1; k + 1 < half;) {
                if (mag[k] < minimum) {
                    minimum = mag[k];
                    minimumBin = k;
                    k += 1;
                } else if (mag[k] < mag[k - 1] || mag[k] <= mag[k + 1] || mag[k] != mag[k]) {
                    k += 1;
                } else {
                    peaks.push_back(k);
                    starts.push_back(minimumBin);
                    minimum = mag[k + 1];
                    minimumBin = k + 1;
                    k += 2;
                }
            }
            if (peaks.empty()) {
                peaks.push_back(1);
                starts.push_back(0);
            }
            std::vector<float> rotation(half), gain(half, 1.0f);
            // Below the first bin a bin lands on -t, marked mirrored; a
            // marked entry that no region rewrites is dropped.
            const UInt32 mirrored = PhaseVocoderTwo::kMirrored;
            std::vector<UInt32> map = before;
            for (UInt32& e : map)
                e = (e & mirrored) != 0 ? 0 : e;
            for (UInt32 k = 0; k < half; ++k)
                rotation[k] = float(k);
            for (size_t i = 0; i < peaks.size(); ++i) {
                const UInt32 end = i + 1 < peaks.size() ? starts[i + 1] - 1 : half - 1;
                const float shift = frequency[peaks[i]] * (pitch - 1.0f), whole = std::floor(shift + 0.5f);
                const UInt32 step = std::min<UInt32>(UInt32(std::fabs(shift - whole) * 128.0f + 0.5f), 64);
                for (UInt32 j = starts[i]; j <= end; ++j) {
                    const SInt64 t = SInt64(j) + SInt64(whole);
                    map[j] = t > 0 && t < SInt64(half) ? UInt32(t)
                             : t <= 0 && t > -SInt64(half) ? UInt32(-t) | mirrored
                                                          : 0;
                    rotation[j] = float(peaks[i]);
                    gain[j] = 1.0f / PhaseVocoderTwo::OffBinLevel(0.5f * float(step) / 64.0f);
                }
            }
            for (UInt32 k = 0; k < half; ++k) {
                ASSERT_EQ(v.Rotation()[k], rotation[k]) << "frame " << frame << " trial " << trial << " bin " << k;
                if (k > 0) { // DC's entry is never read
                    ASSERT_EQ(v.BinMap()[k], map[k]) << "frame " << frame << " trial " << trial << " bin " << k;
                }
                ASSERT_EQ(v.RegionGains()[k], gain[k]) << "frame " << frame << " trial " << trial << " bin " << k;
            }
        }
    }
}
