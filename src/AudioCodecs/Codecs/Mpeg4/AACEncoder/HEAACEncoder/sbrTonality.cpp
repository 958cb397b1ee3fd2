// Tonality of the SBR encoder's QMF bands and what follows from it: the
// inverse filtering modes, the noise floor and the add-harmonic flags.
//
// The tonality of a QMF band is the prediction gain of a second-order
// complex linear predictor over a window of 14 slots, as the ratio of the
// predicted to the unpredicted energy ("quota"): small for noise, large for
// a tone. Each frame adds two windows; the decisions use the two windows of
// the previous call, one frame behind the newest QMF data like the envelopes.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SBREnc {

namespace {

// Region steps of the inverse filtering decision.
const float kSbrSteps[4] = {1.0f, 10.0f, 14.0f, 19.0f};
const float kInputSteps[4] = {0.0f, 3.0f, 7.0f, 10.0f};
const float kEnergyBorders[4] = {25.0f, 30.0f, 35.0f, 40.0f};
// Modes by SBR region (rows) and input region (columns).
const int32_t kModes[5][5] = {
    {2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0},
};
// Only the first three rows differ from kModes.
const int32_t kModesAfterTransient[5][5] = {
    {1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0},
};
// Added to the table mode by energy region. The lowest region subtracts 4, more than the largest
// table mode of 3, so quiet input ends at mode 0.
const int32_t kEnergyCompensation[5] = {-4, -3, -2, -1, 0};

constexpr float kNoTonality = 0.000976562f; // 2^-10
// Replaces both tonality values in NoiseFloorBand when both are below kNoTonality, so a silent
// band is handled as a strongly tonal one and gets a low noise level.
constexpr float kNoTonalityFallback = 101.593666f;

// Counts the ascending steps that v has reached, giving 0 to 4. A value equal to a step belongs to
// the region above it: 12 against 1, 10, 14, 19 gives 2, and so does 10.
int32_t Region(float v, const float* steps)
{
    if (v < steps[0])
        return 0;
    for (int32_t i = 1; i < 4; ++i)
        if (v < steps[i])
            return i;
    return 4;
}

// Mean quota of QMF band k over the windows [w0, w1).
float WindowMean(const SBRTonalityState& t, uint32_t k, uint32_t w0, uint32_t w1)
{
    float sum = 0.0f;
    for (uint32_t w = w0; w < w1; ++w)
        sum += t.quota[w][k];
    return w1 > w0 ? sum / static_cast<float>(w1 - w0) : 0.0f;
}

} // namespace

// Sums the products of the band's signal with itself delayed by one and two slots. out holds the
// three energies, then the three cross terms as real and imaginary pairs, then the determinant;
// EstimateTonality reads it by these positions.
void SBREncodeChannel::Covariance(float out[10], const float* const* real, const float* const* imag, uint32_t band,
                                  uint32_t firstSlot) const
{
    float r00 = 0, r11 = 0, r22 = 0, r01r = 0, r01i = 0, r02r = 0, r02i = 0, r12r = 0, r12i = 0;
    const uint32_t k = band;
    // The upper end is inclusive, so mCovarianceLength + 1 slots are summed. The loop reads two
    // slots back, so firstSlot must be at least 2.
    for (uint32_t n = firstSlot; n <= firstSlot + mCovarianceLength; ++n) {
        const float a = real[n][k], b = imag[n][k];
        const float c = real[n - 1][k], d = imag[n - 1][k];
        const float e = real[n - 2][k], f = imag[n - 2][k];
        r00 += a * a + b * b;
        r11 += c * c + d * d;
        r22 += e * e + f * f;
        // x(n) x*(n-1), x(n) x*(n-2), x(n-1) x*(n-2)
        r01r += a * c + b * d;
        r01i += b * c - a * d;
        r02r += a * e + b * f;
        r02i += b * e - a * f;
        r12r += c * e + d * f;
        r12i += d * e - c * f;
    }
    out[0] = r00;
    out[1] = r11;
    out[2] = r22;
    out[3] = r01r;
    out[4] = r01i;
    out[5] = r02r;
    out[6] = r02i;
    out[7] = r12r;
    out[8] = r12i;
    // For a pure tone the two delayed signals are proportional and the plain determinant would be
    // zero. The factor just below 1 leaves about one millionth of r11 * r22, which keeps the
    // predictor solvable.
    out[9] = r11 * r22 - (r12r * r12r + r12i * r12i) * 0.99999905f;
}

// Moves the kept windows to the front and computes quotas and energies for the new ones behind
// them. The decisions read rows 0 and 1, which is where the one-frame delay comes from.
ErrorRecord* SBREncodeChannel::EstimateTonality(SBRChannelRecord& channel)
{
    SBRAnalysisState& st = *channel.analysis;
    SBRTonalityState& t = st.tonality;
    const SBREnergyBuffer& e = st.energies;
    const uint32_t keep = t.windowCount - t.newWindows;
    // Going upward is required: each row is copied from a later one, which must not have been
    // overwritten yet.
    for (uint32_t w = 0; w < keep; ++w) {
        std::memcpy(t.quota[w], t.quota[w + t.newWindows], sizeof(t.quota[w]));
        t.windowEnergy[w] = t.windowEnergy[w + t.newWindows];
    }
    const uint32_t end = std::min<uint32_t>(channel.highTable[channel.highCount], e.qmfBands);
    // A window starting here ends on slot mTimeSlots * mTimeStep - 1, the last one of the range.
    const uint32_t lastStart = static_cast<uint32_t>(mTimeSlots) * mTimeStep - (mCovarianceLength + 1u);
    uint32_t w = keep;
    for (uint32_t start = t.firstNewWindow; start <= lastStart && w < t.windowCount; start += t.windowStep, ++w) {
        float* quota = t.quota[w];
        // Bands from end upward are not analysed and must read as zero rather than keep the values
        // of the row's former window.
        std::fill(quota, quota + kSBRMaxQmfBands, 0.0f);
        float energy = 0.0f;
        for (uint32_t k = 0; k < end; ++k) {
            float c[10];
            Covariance(c, e.real, e.imag, k, start);
            const float r00 = c[0], r11 = c[1], r01r = c[3], r01i = c[4], r02r = c[5], r02i = c[6];
            const float r12r = c[7], r12i = c[8], det = c[9];
            // alpha1 = (r01 r12 - r02 r11) / det
            float a1r = 0.0f, a1i = 0.0f;
            // A zero determinant, as in a silent band, leaves alpha1 at 0, and the predictor falls
            // back to first order.
            if (det != 0.0f) {
                a1r = (r01r * r12r - r01i * r12i - r02r * r11) / det;
                a1i = (r01i * r12r + r01r * r12i - r02i * r11) / det;
            }
            // alpha0 = -(r01 + alpha1 r12*) / r11
            float a0r = 0.0f, a0i = 0.0f;
            if (r11 != 0.0f) {
                a0r = -(r01r + a1r * r12r + a1i * r12i) / r11;
                a0i = -(r01i + a1i * r12r - a1r * r12i) / r11;
            }
            if (r00 != 0.0f) {
                // g is the share of the energy r00 that the predictor explains. The quota is g /
                // (1 - g), so 0.5 gives about 1 and 0.9 about 9; the small term avoids a division
                // by zero when g is 1.
                const float g = -(a0i * r01i + a0r * r01r + a1r * r02r + a1i * r02i) / r00;
                quota[k] = g / ((1.0f - g) + 1e-6f);
            }
            energy += r00;
        }
        t.windowEnergy[w] = energy;
    }
    return nullptr;
}

// The detector flag alone is not enough: the frame's last border must also lie no more than 4 past
// the transient position. With a last border of 16, position 12 passes and 11 does not.
bool SBREncodeChannel::TransientInFrame(const SBRChannelRecord& channel) const
{
    const SBRAnalysisState& st = *channel.analysis;
    return st.detector.transientFlag != 0 &&
           st.frameInfo.borders[st.frameInfo.envelopeCount] <= 4 + static_cast<int32_t>(st.detector.position);
}

// Averages the quotas of QMF bands a to b and of the bands they are patched from, then pushes both
// means into the three-entry histories that InvfDecision weights. It must run once per frame and
// noise band, or the histories lose their spacing in time.
void SBREncodeChannel::InvfDetectorValues(SBRTonalityState& t, uint32_t noiseBand, uint32_t a, uint32_t b,
                                          uint32_t w0, uint32_t w1)
{
    float input = 0.0f, sbr = 0.0f;
    uint32_t inputCount = 0, sbrCount = 0;
    for (uint32_t k = a; k < b && k < kSBRMaxQmfBands; ++k) {
        input += WindowMean(t, k, w0, w1);
        ++inputCount;
        // A band without a source counts towards the input mean only, so the two means can have
        // different divisors.
        const int16_t source = t.sourceBand[k];
        if (source >= 0) {
            sbr += WindowMean(t, static_cast<uint32_t>(source), w0, w1);
            ++sbrCount;
        }
    }
    input = inputCount ? input / static_cast<float>(inputCount) : 0.0f;
    sbr = sbrCount ? sbr / static_cast<float>(sbrCount) : 0.0f;
    float energy = 0.0f;
    for (uint32_t w = w0; w < w1; ++w)
        energy += t.windowEnergy[w];
    float* in = t.inputTonality[noiseBand];
    float* out = t.sbrTonality[noiseBand];
    in[0] = in[1];
    in[1] = in[2];
    in[2] = input;
    out[0] = out[1];
    out[1] = out[2];
    out[2] = sbr;
    // windowEnergy is summed over all analysed QMF bands, so each noise band of a frame stores the
    // same value here.
    t.energy[noiseBand] = w1 > w0 ? energy / static_cast<float>(w1 - w0) : 0.0f;
}

// Maps smoothed tonality of the source and of the input to a mode through the region tables, then
// lowers it for weak signals. InvfDetectorValues must have stored this frame's values first.
int32_t SBREncodeChannel::InvfDecision(SBRTonalityState& t, uint32_t noiseBand, bool transient)
{
    const float* in = t.inputTonality[noiseBand];
    const float* sb = t.sbrTonality[noiseBand];
    // The weights add up to 1 and the newest frame counts half, so a steady tonality passes
    // unchanged.
    const float input = 0.125f * in[0] + 0.375f * in[1] + 0.5f * in[2];
    const float sbr = 0.125f * sb[0] + 0.375f * sb[1] + 0.5f * sb[2];
    // Three times log2 is close to decibels: a quota of 8 gives 9. The small constant keeps the
    // logarithm finite for a zero quota, which lands near -120 and thus in region 0.
    const float o = 3.0f * static_cast<float>(std::log2(input + 1e-12));
    const float s = 3.0f * static_cast<float>(std::log2(sbr + 1e-12));
    const float e = 1.5f * static_cast<float>(std::log2(t.energy[noiseBand] + 1e-12));

    // Hysteresis: the borders of the region held before move outward by 1.
    float sbrSteps[4], inputSteps[4];
    std::memcpy(sbrSteps, kSbrSteps, sizeof(sbrSteps));
    std::memcpy(inputSteps, kInputSteps, sizeof(inputSteps));
    const int32_t ps = t.previousSbrRegion[noiseBand], pi = t.previousInputRegion[noiseBand];
    // With region 2 held, the SBR borders 10 and 14 become 9 and 15, so the region is left only
    // below 9 or from 15 up. Regions 0 and 4 have a single border to move.
    if (ps < 4)
        sbrSteps[ps] += 1.0f;
    if (ps > 0)
        sbrSteps[ps - 1] -= 1.0f;
    if (pi < 4)
        inputSteps[pi] += 1.0f;
    if (pi > 0)
        inputSteps[pi - 1] -= 1.0f;
    const int32_t sbrRegion = Region(s, sbrSteps);
    const int32_t inputRegion = Region(o, inputSteps);
    const int32_t energyRegion = Region(e, kEnergyBorders);
    t.previousSbrRegion[noiseBand] = sbrRegion;
    t.previousInputRegion[noiseBand] = inputRegion;
    // SBR region 3 and input region 1 give mode 3 without a transient; energy region 2 takes off
    // 2, leaving 1. Results below 0 are clamped on return.
    const int32_t mode = (transient ? kModesAfterTransient : kModes)[sbrRegion][inputRegion] +
                         kEnergyCompensation[energyRegion];
    return mode > 0 ? mode : 0;
}

// Writes, for each high-resolution band, how far its largest quota exceeds the largest quota of
// the bands it is patched from. Large values mark a tone that patching would not reproduce.
void SBREncodeChannel::TonalityDifferences(SBRChannelRecord& channel, uint32_t window, float* diff)
{
    const SBRTonalityState& t = channel.analysis->tonality;
    const uint8_t* high = channel.highTable;
    for (uint32_t j = 0; j < channel.highCount; ++j) {
        float maxInput = 0.0f, maxSource = 0.0f;
        for (uint32_t k = high[j]; k < high[j + 1]; ++k) {
            maxInput = std::max(maxInput, t.quota[window][k]);
            if (t.sourceBand[k] >= 0)
                maxSource = std::max(maxSource, t.quota[window][t.sourceBand[k]]);
        }
        // Dividing only by a source peak of at least 1 stops a noisy source from inflating the
        // result: input 30 over source 2 gives 15, while over source 0.5 it stays 30.
        diff[j] = maxSource >= 1.0f ? maxInput / maxSource : maxInput;
    }
}

// Computes geometric mean over arithmetic mean of the quotas, for the band itself and for its
// source. Equal values give 1; the values 100, 1, 1, 1 give about 0.12, the sign of a single peak.
void SBREncodeChannel::SpectralFlatness(SBRChannelRecord& channel, uint32_t window, float* sfmInput, float* sfmSbr)
{
    const SBRTonalityState& t = channel.analysis->tonality;
    const uint8_t* high = channel.highTable;
    auto flatness = [](const float* values, uint32_t n) {
        // One value or none has no shape to measure and counts as flat; this also covers a band
        // with no source at all.
        if (n < 2)
            return 1.0f;
        double sum = 0.0, logSum = 0.0;
        bool zero = false;
        for (uint32_t i = 0; i < n; ++i) {
            sum += values[i];
            // The logarithm does not exist here, so one such value makes the geometric mean 0
            // unless the arithmetic mean is not positive either.
            if (values[i] <= 0.0f)
                zero = true;
            else
                logSum += std::log(static_cast<double>(values[i]));
        }
        const double mean = sum / n;
        if (mean <= 0.0)
            return 1.0f;
        const double geometric = zero ? 0.0 : std::exp(logSum / n);
        return static_cast<float>(geometric / mean);
    };
    for (uint32_t j = 0; j < channel.highCount; ++j) {
        float in[kSBRMaxQmfBands], src[kSBRMaxQmfBands];
        uint32_t n = 0, m = 0;
        for (uint32_t k = high[j]; k < high[j + 1]; ++k) {
            in[n++] = t.quota[window][k];
            if (t.sourceBand[k] >= 0)
                src[m++] = t.quota[window][t.sourceBand[k]];
        }
        sfmInput[j] = flatness(in, n);
        sfmSbr[j] = flatness(src, m);
    }
}

// Decides whether this frame follows a transient closely enough for a new detection, and carries
// the transient's state to the next call through the three references.
bool SBREncodeChannel::MissingHarmonicsContext(const SBRFrameInfo& info, int32_t& previousTransientFrame,
                                               int32_t& previousPosition, int32_t& previousFlag, int32_t offset,
                                               int32_t flag, int32_t position)
{
    const int32_t slots = static_cast<int32_t>(mTimeSlots);
    bool transientFrame = false;
    // A transient at or past the last border belongs to the next frame: with offset 4 and last
    // border 16, position 13 is put off. The next call then picks it up through previousFlag, if
    // it has no flag of its own.
    if (flag != 0)
        transientFrame = position + offset < info.borders[info.envelopeCount];
    else
        transientFrame = previousFlag != 0 && previousTransientFrame == 0;
    // The frame after a transient frame also qualifies if its first border is within 8 of the old
    // transient. Subtracting slots moves that position into this frame's count: position 10,
    // offset 4 and 16 slots give -2.
    const bool allowed =
        transientFrame || (previousTransientFrame != 0 &&
                           std::abs(static_cast<int32_t>(info.borders[0]) - (previousPosition + offset - slots)) < 9);
    // The state is overwritten only now because both tests above need the previous values.
    previousTransientFrame = transientFrame ? 1 : 0;
    previousPosition = position;
    previousFlag = flag;
    return allowed;
}

// Tests each high-resolution band of one window in three ways, any of which flags it. Window is 1
// or 2: guides are read from row window - 1, results go to row window, and row 0 holds what the
// previous frame left.
void SBREncodeChannel::DetectHarmonicsInWindow(SBRChannelRecord& channel, uint32_t window)
{
    SBRTonalityState& t = channel.analysis->tonality;
    SBRHarmonicsState& h = t.harmonics;
    const uint8_t* high = channel.highTable;
    const uint32_t row = window - 1; // quota row and difference row of this window
    const uint32_t bands = channel.highCount;
    const float* diff = h.tonalityDiff[row];
    for (uint32_t j = 0; j < bands; ++j) {
        const float guideDiff = h.guideDiff[window - 1][j];
        float guideTone = h.guideTone[window - 1][j];
        bool detected = false;
        float newDiff = 0.0f, newTone = 0.0f;
        // Without a guide the difference must exceed 25. A guide lowers this to half its value,
        // within 1.26 to 25: a guide of 40 gives 20, one of 2 gives 1.26.
        const float diffLimit = guideDiff == 0.0f ? 25.0f : std::min(25.0f, std::max(1.26f, 0.5f * guideDiff));
        if (diff[j] > diffLimit) {
            detected = true;
            newDiff = diff[j];
        } else if (guideDiff != 0.0f) {
            // The difference has dropped but the tone may still be there, so the test below runs
            // with its lowest limit, 1.26.
            guideTone = 1.26f;
        }
        // A tone followed from the window before.
        if (guideTone != 0.0f) {
            // A tone being followed may fade to 0.3 of its former quota: 30 gives a limit of 9,
            // 100 is capped at 15.
            const float limit = std::min(15.0f, std::max(1.26f, 0.3f * guideTone));
            for (uint32_t k = high[j]; k < high[j + 1]; ++k)
                if (t.quota[row][k] > limit) {
                    detected = true;
                    newTone = t.quota[row][k];
                }
        }
        // A strong tone over a flat source, whatever the guides say.
        const uint32_t width = high[j + 1] - high[j];
        if (width >= 2) {
            if (h.sfmSbr[row][j] > 0.3f && h.sfmInput[row][j] < 0.1f)
                for (uint32_t k = high[j]; k < high[j + 1]; ++k)
                    if (t.quota[row][k] > 15.0f) {
                        detected = true;
                        newTone = t.quota[row][k];
                    }
        } else if (width == 1 && j + 1 < bands) {
            // A single QMF band has no flatness to compare, so a very small difference in a
            // neighbouring band serves as the evidence of an isolated tone. The topmost band is
            // left out by the condition above.
            const float q = t.quota[row][high[j]];
            const bool quietNeighbour = diff[j + 1] < 0.06666667f || (j > 0 && diff[j - 1] < 0.06666667f);
            if (q > 15.0f && quietNeighbour) {
                detected = true;
                newTone = q;
            }
        }
        h.detected[window][j] = detected ? 1 : 0;
        // Bands that failed a test store 0 as that guide, so the next window falls back to the
        // strict limits for them.
        h.guideDiff[window][j] = newDiff;
        h.guideTone[window][j] = newTone;
    }
}

// A tone near a border can flag the bands on both sides. Where the two peaks are less than 2 QMF
// bands apart, only the band with the larger quota keeps its flag.
void SBREncodeChannel::CleanAdjacentDetections(SBRChannelRecord& channel)
{
    SBRTonalityState& t = channel.analysis->tonality;
    SBRHarmonicsState& h = t.harmonics;
    const uint8_t* high = channel.highTable;
    // The QMF band of a band's largest quota over the frame's windows.
    auto peak = [&](uint32_t j, float& value) {
        uint32_t best = high[j];
        value = -1.0f;
        for (uint32_t w = 0; w < 2; ++w)
            for (uint32_t k = high[j]; k < high[j + 1]; ++k)
                if (t.quota[w][k] > value) {
                    value = t.quota[w][k];
                    best = k;
                }
        return best;
    };
    auto inFrame = [&](uint32_t j) { return h.detected[1][j] != 0 || h.detected[2][j] != 0; };
    for (uint32_t j = 0; j + 1 < channel.highCount; ++j) {
        if (!inFrame(j) || !inFrame(j + 1))
            continue;
        float p0, p1;
        const uint32_t k0 = peak(j, p0), k1 = peak(j + 1, p1);
        if (k1 - k0 < 2) {
            // On equal peaks the upper band is dropped. Its flags are then gone when the loop
            // reaches the next pair, so that pair is skipped.
            const uint32_t drop = p0 < p1 ? j : j + 1;
            for (uint32_t w = 0; w < 3; ++w) {
                // All three rows are cleared, guides included, so the dropped band is not followed
                // into the next frame.
                h.detected[w][drop] = 0;
                h.guideDiff[w][drop] = 0.0f;
                h.guideTone[w][drop] = 0.0f;
            }
        }
    }
}

void SBREncodeChannel::DetectHarmonics(SBRChannelRecord& channel, bool newDetection)
{
    SBRHarmonicsState& h = channel.analysis->tonality.harmonics;
    if (newDetection)
        std::memset(h.detected[0], 0, sizeof(h.detected[0]));
    // Window 1 has to come first, since window 2 takes its guides from the row that window 1
    // writes.
    for (uint32_t w = 1; w <= 2; ++w)
        DetectHarmonicsInWindow(channel, w);
    if (newDetection)
        CleanAdjacentDetections(channel);
}

// Prepares the measures for both windows, runs the detection and publishes one flag per
// high-resolution band. The guides are handed to row 0 only after the detection has finished with
// the old ones.
void SBREncodeChannel::MissingHarmonics(SBRChannelRecord& channel)
{
    SBRAnalysisState& st = *channel.analysis;
    SBRTonalityState& t = st.tonality;
    SBRHarmonicsState& h = t.harmonics;
    SBREnvelopeData& env = *channel.envelope;
    for (uint32_t w = 0; w < 2; ++w) {
        TonalityDifferences(channel, w, h.tonalityDiff[w]);
        SpectralFlatness(channel, w, h.sfmInput[w], h.sfmSbr[w]);
    }
    const bool allowed =
        MissingHarmonicsContext(st.frameInfo, h.previousTransientFrame, h.previousPosition, h.previousFlag,
                                static_cast<int32_t>(t.transientOffset), st.detector.transientFlag,
                                st.detector.position);
    DetectHarmonics(channel, allowed);

    env.addHarmonicFlag = 0;
    for (uint32_t j = 0; j < channel.highCount; ++j) {
        const bool flagged = h.detected[1][j] != 0 || h.detected[2][j] != 0;
        // A tone in either window flags the band for the whole frame.
        h.flags[j] = flagged ? 1 : 0;
        env.addHarmonic[j] = h.flags[j];
        env.addHarmonicFlag = static_cast<uint8_t>(env.addHarmonicFlag | h.flags[j]);
        // The last window's guides lead the next frame, for flagged bands.
        h.guideDiff[0][j] = flagged ? h.guideDiff[2][j] : 0.0f;
        h.guideTone[0][j] = flagged ? h.guideTone[2][j] : 0.0f;
        h.detected[0][j] = h.detected[2][j];
    }
    // Entries past the current band count are zeroed so that no flag from a larger table remains.
    for (uint32_t j = channel.highCount; j < kSBRMaxTableBands; ++j)
        env.addHarmonic[j] = 0;
}

// Derives a noise level that falls as the band's own tonality rises. With added harmonics it uses
// the largest window mean instead of the average, so the tone is not diluted by its neighbours.
float SBREncodeChannel::NoiseFloorBand(SBRChannelRecord& channel, uint32_t band, uint32_t w0, uint32_t w1,
                                       bool harmonics)
{
    const SBRTonalityState& t = channel.analysis->tonality;
    const uint32_t a = t.noiseTable[band], b = t.noiseTable[band + 1];
    float input = 0.0f, source = 0.0f;
    uint32_t inputCount = 0, sourceCount = 0;
    for (uint32_t k = a; k < b && k < kSBRMaxQmfBands; ++k) {
        const float q = WindowMean(t, k, w0, w1);
        input = harmonics ? std::max(input, q) : input + q;
        ++inputCount;
        if (t.sourceBand[k] >= 0) {
            const float s = WindowMean(t, static_cast<uint32_t>(t.sourceBand[k]), w0, w1);
            source = harmonics ? std::max(source, s) : source + s;
            ++sourceCount;
        }
    }
    if (!harmonics) {
        input = inputCount ? input / static_cast<float>(inputCount) : 0.0f;
        source = sourceCount ? source / static_cast<float>(sourceCount) : 0.0f;
    }
    if (input < kNoTonality && source < kNoTonality) {
        input = kNoTonalityFallback;
        source = kNoTonalityFallback;
    }
    input = std::max(1.0f, input);
    // d raises the noise when the source is more tonal than the band it fills: input 2, source 8
    // and weight 1 give d = 4, so the level is 2 * noiseOffset before the cap.
    float d = harmonics ? 1.0f : std::max(1.0f, std::max(1.0f, source) * t.noiseWeight / input);
    // previousModes still holds the last frame's modes here. Without strong enough inverse
    // filtering then, no extra noise is granted.
    if (!(static_cast<float>(t.previousModes[band]) > t.noiseThreshold))
        d = 1.0f;
    return std::min(t.noiseMaxLevel, (d / input) * t.noiseOffset);
}

// Replaces level by a weighted mean of the last four raw levels. The weights add up to 1, so a
// constant level is unchanged, and the raw value is stored before level is overwritten.
void SBREncodeChannel::SmoothNoiseFloor(SBRTonalityState& t, uint32_t value, float& level)
{
    float* history = t.noiseHistory[value];
    history[0] = history[1];
    history[1] = history[2];
    history[2] = history[3];
    history[3] = level;
    level = 0.05857864f * history[0] + 0.2f * history[1] + 0.34142136f * history[2] + 0.4f * history[3];
}

void SBREncodeChannel::NoiseFloor(SBRChannelRecord& channel)
{
    SBRAnalysisState& st = *channel.analysis;
    SBRTonalityState& t = st.tonality;
    const bool harmonics = channel.envelope->addHarmonicFlag != 0;
    const uint32_t envelopes = st.frameInfo.noiseEnvelopeCount == 2 ? 2 : 1;
    const uint32_t nq = std::min<uint32_t>(t.noiseBandCount, kSBRMaxNoiseBands);
    for (uint32_t e = 0; e < envelopes; ++e) {
        // A single noise envelope averages both windows, while two envelopes take one window each.
        // Both then pass through the same per-band history in time order.
        const uint32_t w0 = envelopes == 1 ? 0 : e, w1 = envelopes == 1 ? 2 : e + 1;
        for (uint32_t i = 0; i < nq; ++i) {
            float level = NoiseFloorBand(channel, i, w0, w1, harmonics);
            SmoothNoiseFloor(t, i, level);
            // The scale is inverted: a level of 1 gives 6 and 0.25 gives 8, so larger values mean
            // less noise.
            st.noiseLevels[e * nq + i] = 6.0f - static_cast<float>(std::log2(level));
        }
    }
}

void SBREncodeChannel::NoiseBandTable(SBRTonalityState& t, const SBRBandRecord& bands, uint32_t noiseBands)
{
    uint8_t table[kSBRMaxNoiseBands + 1] = {};
    const int32_t nq = SBRNoiseBandTable(bands, noiseBands, table);
    // A failed derivation leaves a count of 0, and the loops over noise bands then do nothing.
    t.noiseBandCount = nq > 0 ? static_cast<uint32_t>(nq) : 0;
    std::memcpy(t.noiseTable, table, sizeof(table));
}

// Runs the per-frame analysis in dependency order: quotas, inverse filtering modes, harmonics,
// noise floor. The noise band table and the source band map must already be set in the tonality
// state.
ErrorRecord* SBREncodeChannel::ExtractTonalityData(SBRChannelRecord& channel)
{
    SBRAnalysisState& st = *channel.analysis;
    SBRTonalityState& t = st.tonality;
    SBREnvelopeData& env = *channel.envelope;
    t.transientFlag = TransientInFrame(channel) ? 1 : 0;
    if (ErrorRecord* e = EstimateTonality(channel))
        return e;
    const uint32_t nq = std::min<uint32_t>(t.noiseBandCount, kSBRMaxNoiseBands);
    for (uint32_t i = 0; i < nq; ++i) {
        InvfDetectorValues(t, i, t.noiseTable[i], t.noiseTable[i + 1], 0, 2);
        env.invfModes[i] = InvfDecision(t, i, t.transientFlag != 0);
    }
    env.firstInvfMode = env.invfModes[0];
    // This precedes NoiseFloor, which reads the addHarmonicFlag set here to choose between peaks
    // and averages.
    if (env.harmonicsMode == 2)
        MissingHarmonics(channel);
    NoiseFloor(channel);
    // Stored only after NoiseFloor, which has to see the modes of the frame before.
    for (uint32_t i = 0; i < nq; ++i)
        t.previousModes[i] = env.invfModes[i];
    env.noiseBandCount = nq;
    return nullptr;
}

} // namespace SBREnc
