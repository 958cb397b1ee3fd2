// The frame encoder: pre-processing, LPC analysis, the rate decision and
// its control loop, the pitch and codebook searches, and the local decoder
// that keeps the encoder's memories in step with a decoder's.
#include "AudioCodecs/Codecs/PureVoice/PureVoiceCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PureVoice {

namespace {

// Index 0 leaves the predictor as it is; higher steps shrink it more. LpcAnalysis scales
// coefficient i by the factor to the power i + 1, so step 1 gives 0.98, 0.9604 and so on.
const float kExpansion[5] = {1.0f, 0.98f, 0.95f, 0.92f, 0.90f};
// Multipliers on a band's noise level, indexed by snrIndex. Each kK2 entry is larger than the kK1
// entry at the same index, which InitialRate relies on when its second test overrides the first.
const float kK1[8] = {7.0f, 7.0f, 8.0f, 8.6f, 8.9f, 9.4f, 11.0f, 15.8f};
const float kK2[8] = {9.0f, 12.6f, 17.0f, 18.5f, 19.4f, 20.9f, 25.5f, 39.8f};
// Longest number of frames to hold full rate after a full-rate run, by the low band's snrIndex.
// From index 4 up nothing is held.
const int kHangover[8] = {7, 7, 7, 3, 0, 0, 0, 0};

float Energy(const float* x, int n)
{
    float e = 0.0f;
    for (int i = 0; i < n; ++i)
        e += x[i] * x[i];
    return e;
}

const float* HammingWindow()
{
    // Built once, on the first call, and shared by later ones. The window is symmetric and falls
    // to 0.08 at both ends, samples 0 and 159.
    static const struct Window {
        float w[160];
        Window()
        {
            for (int k = 0; k < 160; ++k)
                w[k] = float(0.54 - 0.46 * std::cos(2.0 * M_PI * k / 159.0));
        }
    } sWindow;
    return sWindow.w;
}

// Filters one frame in place, zeros before poles. Both filters work with memories kept in the
// encoder state, so frames have to arrive in order.
void Preprocess(float* x, PureVoiceEncoderState& e)
{
    PvAllZeroFilter(x, x, kFrameSamples, e.hpZeros, true);
    PvAllPoleFilter(x, x, kFrameSamples, e.hpPoles, true);
    for (int k = 0; k < kFrameSamples; ++k)
        x[k] *= 0.94614536f;
}

// Levinson-Durbin recursion for a tenth-order predictor in which sample n is estimated as the sum
// of a[j - 1] times sample n - j. It may rewrite R, and the rate decision later reads that changed
// R.
void Levinson(float* R, float* a)
{
    std::fill(a, a + 10, 0.0f);
    // A nearly silent frame gets an all-zero predictor and a made-up positive R[0], so later
    // divisions and logarithms of R[0] stay finite.
    if (R[0] < 0.0001f) {
        R[0] = 10.0f;
        for (int i = 1; i <= 9; ++i)
            R[i] = 0.0f;
        return;
    }
    float err = R[0];
    float prev[10];
    for (int i = 1; i <= 10; ++i) {
        float k = 0.0f;
        // Once the prediction error is down to a thousandth of R[0], the reflection coefficient is
        // forced to zero. This avoids dividing by almost nothing, and the coefficients found so
        // far stay unchanged.
        if (err > 0.001f * R[0]) {
            float sum = R[i];
            for (int j = 1; j < i; ++j)
                sum -= a[j - 1] * R[i - j];
            k = sum / err;
        }
        // The update reads the old coefficients from both ends, so it needs a copy; working
        // directly in a would mix old and new values.
        std::memcpy(prev, a, sizeof(prev));
        a[i - 1] = k;
        for (int j = 1; j < i; ++j)
            a[j - 1] = prev[j - 1] - k * prev[i - j - 1];
        // The error shrinks with each order: k = 0.5 leaves 0.75 of it.
        err = (1.0f - k * k) * err;
    }
}

void LpcAnalysis(const float* x, float* a, float* R, const PureVoiceEncoderState& e)
{
    const float* w = HammingWindow();
    float xw[160];
    for (int k = 0; k < 160; ++k)
        xw[k] = w[k] * x[k];
    // Levinson needs lags 0 to 10 only, but InitialRate reads up to lag 16 for the band energies.
    for (int j = 0; j < 18; ++j) {
        float sum = 0.0f;
        for (int k = 0; k + j < 160; ++k)
            sum += xw[k] * xw[k + j];
        R[j] = sum;
    }
    Levinson(R, a);
    const float g = kExpansion[std::clamp(int(e.bwExpansionStep), 0, 4)];
    float f = g;
    for (int i = 0; i < 10; ++i, f *= g)
        a[i] *= f;
}

int Clamp07(float v)
{
    // Only NaN differs from itself. It maps to 0, because converting NaN to int is undefined.
    if (!(v == v))
        return 0;
    // The limit to plus or minus 100 comes before the cast, since a float too large for int would
    // be undefined too. The cast truncates, so 3.9 gives 3.
    return std::clamp(int(std::max(std::min(v, 100.0f), -100.0f)), 0, 7);
}

// Rate decision.

int InitialRate(const float* R, const PureVoiceCoderConfig& cfg, PureVoiceEncoderState& e)
{
    // The energy of a filtered signal equals R[0] times the filter's autocorrelation at lag 0 plus
    // twice the products at the higher lags. The band energy therefore comes from R and
    // bandAutocorr with no actual filtering.
    for (int b = 0; b < 2; ++b) {
        float sum = R[0] * e.bandAutocorr[b][0];
        for (int k = 1; k <= 16; ++k)
            sum += 2.0f * R[k] * e.bandAutocorr[b][k];
        e.bandEnergy[b] = sum;
    }
    // The band that asks for more wins. With snrIndex 0 and a noise level of 100, a band energy
    // above 700 asks for rate 3 and one above 900 for rate 4.
    int rate = 1;
    for (int b = 0; b < 2; ++b) {
        int rb = 1;
        const int idx = std::clamp(int(e.snrIndex[b]), 0, 7);
        if (e.bandEnergy[b] > e.noiseLevel[b] * kK1[idx])
            rb = 3;
        if (e.bandEnergy[b] > e.noiseLevel[b] * kK2[idx])
            rb = 4;
        rate = std::max(rate, rb);
    }
    bool hangoverFrame = false;
    // The first lower-rate frame after a full-rate run starts the hold, and hangoverActive carries
    // it on. With snrIndex[0] at 2, seven such frames are raised to 4 and the eighth keeps its own
    // rate.
    if (e.fullRunLength > 0 || e.hangoverActive == 1) {
        if (rate == 4) {
            e.hangoverActive = 0;
        } else {
            e.hangoverCount += 1;
            if (e.hangoverCount > kHangover[std::clamp(int(e.snrIndex[0]), 0, 7)]) {
                e.hangoverActive = 0;
            } else {
                rate = 4;
                e.hangoverActive = 1;
                hangoverFrame = true;
            }
        }
    }
    // Held frames do not count as part of a run, so a hold cannot renew itself. Only a frame that
    // earned rate 4 resets the count.
    if (rate == 4 && !hangoverFrame) {
        e.fullRunLength += 1;
        e.hangoverCount = 0;
    } else {
        e.fullRunLength = 0;
    }
    // A fall from full to eighth rate passes through half rate for one frame.
    if (e.previousRate == 4 && rate == 1)
        rate = 3;
    if (e.frameCount == 0)
        rate = 4;
    // The minimum is applied last, so it wins if the two limits conflict.
    rate = std::min(rate, int(cfg.maxRate));
    rate = std::max(rate, int(cfg.minRate));
    // This stores the rate before RefineRate changes it, so the step-down rule above compares
    // initial decisions, not the rates finally sent.
    e.previousRate = rate;
    return rate;
}

// Counts how many one-unit bins, nearest first, are needed to cover n frames. With bins 5, 10, 3,
// 2 and n = 12 the running sum reaches 15 at the second bin, so the result is 2. If the bins hold
// too few frames the answer is 4.
int StepsFor(const int32_t* hist, int n)
{
    if (n <= 0)
        return 0;
    int cumulative = 0;
    for (int b = 0; b < 4; ++b) {
        cumulative += hist[b];
        if (cumulative >= n)
            return b + 1;
    }
    return 4;
}

// Turns the initial rate into the final one and updates the trackers behind it. The steps depend
// on their order: features feed the noise level, noise and signal levels feed snrIndex, and
// snrIndex steers the next frame's InitialRate. snrMeasure still describes the previous frame
// here, because FrameSnr runs only after encoding.
int RefineRate(int rate, const float* residual, const float* R, const PureVoiceCoderConfig& cfg,
               PureVoiceEncoderState& e, const float* frame, const float* a, const float* lsp)
{
    // 1. Low-pass and decimate the residual.
    float lp[160];
    PvFirFilter(residual, lp, 160, e.lowPass, true);
    // The buffer holds 60 old decimated samples followed by 80 new ones, so the longest lag, 59,
    // still reads from index 1 onwards.
    float* d = e.decimated;
    for (int k = 0; k < 80; ++k)
        d[60 + k] = lp[2 * k];
    // 2. Open-loop correlation.
    int bestLag = 10;
    // Starting at zero means only a positive correlation can win. If there is none, the lag stays
    // 10 and nacf becomes 0.
    float cmax = 0.0f;
    for (int lag = 10; lag <= 59; ++lag) {
        float c = 0.0f;
        for (int k = 0; k < 80; ++k)
            c += d[60 + k] * d[60 + k - lag];
        if (c > cmax) {
            cmax = c;
            bestLag = lag;
        }
    }
    // 3. Features.
    float e0 = 0.0f, e1 = 0.0f;
    for (int k = 0; k < 80; ++k) {
        e0 += d[60 + k] * d[60 + k];
        e1 += d[60 + k - bestLag] * d[60 + k - bestLag];
    }
    // Dividing by the mean energy of the two segments keeps the result between 0 and 1, apart from
    // rounding. The small constant prevents 0 / 0 in silence.
    e.nacf = cmax / (0.5f * (1e-8f + e0 + e1));
    // Keeps the newest 60 samples as history for the next frame. This has to follow the energy
    // loop, which still reads the old history.
    std::memmove(d, d + 80, sizeof(float) * 60);
    float mean = 0.0f;
    for (int k = 0; k < 160; ++k)
        mean += frame[k];
    mean /= 160.0f;
    // Crossings are counted around the frame's mean, so a constant offset cannot hide them.
    int zc = 0;
    for (int k = 0; k < 159; ++k)
        if ((frame[k] - mean) * (frame[k + 1] - mean) < 0.0f)
            ++zc;
    e.zeroCrossings = zc;
    float pred = 0.0f;
    for (int i = 1; i <= 10; ++i)
        pred += a[i - 1] * R[i];
    // Energy left after prediction. If it is a tenth of R[0], the prediction gain is 10 dB.
    const float denom = R[0] - pred;
    float pg = denom > 0.0f ? 10.0f * std::log10(R[0] / denom) : 0.0f;
    // The negated test also catches NaN, which a plain comparison with zero would let through.
    if (!(pg > 0.0f))
        pg = 0.0f;
    e.predictionGain = pg;
    // Saved before the overwrite, so the drop below is the old smoothed value minus the new one
    // and is positive when prediction gets worse.
    const float previousSmoothed = e.smoothedPredictionGain;
    // This averages the raw values of two frames only; it does not feed back its own output, so
    // older frames have no influence.
    e.smoothedPredictionGain = 0.375f * e.previousRawPredictionGain + 0.625f * pg;
    e.previousRawPredictionGain = pg;
    e.predictionGainDrop = previousSmoothed - e.smoothedPredictionGain;
    float change = 0.0f;
    for (int i = 0; i < 10; ++i)
        change += (lsp[i] - e.previousAnalysisLsp[i]) * (lsp[i] - e.previousAnalysisLsp[i]);
    e.spectralChange = change;
    e.smoothedSpectralChange = 0.375f * e.previousSpectralChange + 0.625f * change;
    e.previousSpectralChange = change;
    std::memcpy(e.previousAnalysisLsp, lsp, sizeof(float) * 10);
    // 4. Smoothed band energies.
    for (int b = 0; b < 2; ++b)
        e.smoothedEnergy[b] = 0.4f * e.bandEnergy[b] + 0.6f * e.smoothedEnergy[b];
    // 5. Noise levels.
    if (e.nacf < 0.38f)
        e.lowVoicingFrames = std::min(e.lowVoicingFrames + 1, 9);
    else
        e.lowVoicingFrames = 0;
    // Reached on the ninth weakly correlated frame in a row. The noise level then grows by 3
    // percent or by 1, whichever is more: 10 becomes 11 and 100 becomes 103.
    if (e.lowVoicingFrames > 8) {
        for (int b = 0; b < 2; ++b)
            e.noiseLevel[b] = std::max(1.03f * e.noiseLevel[b], e.noiseLevel[b] + 1.0f);
    } else if (e.noiseAdapted != 0) {
        for (int b = 0; b < 2; ++b)
            if (e.snrIndex[b] > 3 && e.smoothedEnergy[b] > e.noiseLevel[b])
                e.noiseLevel[b] = std::max(1.00547f * e.noiseLevel[b], e.noiseLevel[b] + 1.0f);
    }
    // The level rises slowly but drops at once to the smoothed energy when the band gets quieter.
    for (int b = 0; b < 2; ++b)
        e.noiseLevel[b] = std::min(e.noiseLevel[b], e.smoothedEnergy[b]);
    // These floors keep the noise level positive for the logarithm and the division in step 7.
    e.noiseLevel[0] = std::clamp(e.noiseLevel[0], 10.0f, 5059644.0f);
    e.noiseLevel[1] = std::clamp(e.noiseLevel[1], 5.0f, 5059644.0f);
    // 6. Signal levels.
    if (e.nacf > 0.5f) {
        e.voicedFrames += 1;
        // From the sixth strongly correlated frame in a row the signal level decays by 3 percent a
        // frame, and the maximum below pulls it back up to the current energy. noiseAdapted also
        // switches the SNR formula in step 7; nothing in this method clears it.
        if (e.voicedFrames > 5) {
            e.noiseAdapted = 1;
            e.signalLevel[0] *= 0.97f;
            e.signalLevel[1] *= 0.97f;
        }
    } else {
        e.voicedFrames = 0;
    }
    for (int b = 0; b < 2; ++b)
        e.signalLevel[b] = std::max(e.signalLevel[b], e.smoothedEnergy[b]);
    // 7. SNR indices.
    for (int b = 0; b < 2; ++b) {
        // Until then the index is based on a fixed level instead of a measured one. A noise level
        // of 1000 is 30 dB, so band 0 gets (65 - 30 - 20) * 0.2 = 3.
        if (e.noiseAdapted == 0) {
            const float top = b == 0 ? 65.0f : 55.0f;
            e.snrIndex[b] = e.noiseLevel[b] > 0.0f
                                ? Clamp07((top - 10.0f * std::log10(e.noiseLevel[b]) - 20.0f) * 0.2f)
                                : 7;
        } else {
            // Afterwards the measured ratio counts: a signal 1000 times the noise gives 2 * 3 - 4
            // = 2.
            const float ratio = e.noiseLevel[b] > 0.0f ? e.signalLevel[b] / e.noiseLevel[b] : 0.0f;
            e.snrIndex[b] = ratio > 0.0f ? Clamp07(2.0f * std::log10(ratio) - 4.0f) : 0;
        }
    }
    // 8. Mode rules.
    const int mode = cfg.encoderMode;
    if (mode >= 1 && mode <= 3) {
        const float nacf = e.nacf;
        // Weak correlation, many zero crossings and little prediction gain together mark a frame
        // as unvoiced. With nacf 0.3 and 90 crossings the linear term is about -3.67, so the frame
        // passes if its prediction gain is below 15 dB.
        const bool unvoiced = (nacf <= 0.5f || zc >= 80) && (nacf >= 0.25f || zc >= 45) && pg < 15.0f &&
                              nacf * 5.190283f - float(zc) * 0.092413f + 3.091836f < 0.0f;
        if (unvoiced) {
            if (rate != 1)
                rate = mode == 1 ? 3 : (e.previousVoiced != 0 ? 3 : 2);
        }
        if (unvoiced)
            e.previousVoiced = (nacf >= 0.5f && zc < 60) ? 1 : 0;
        e.energyDb = 10.0f * std::log10(0.625f * R[0] + 0.375f * e.previousR0);
        e.longTermEnergyDb = 0.8825f * e.longTermEnergyDb + 0.1175f * e.energyDb;
        e.previousR0 = R[0];
        if (rate != 1 && !unvoiced) {
            // The long-term average already includes this frame, so the drop is 0.8825 of the gap
            // to the earlier average: a gap of 12 dB counts as about 10.6.
            const float drop = e.longTermEnergyDb - e.energyDb;
            // A frame well below the recent level with a steady spectrum needs fewer bits. In
            // modes 2 and 3 a drop of 12 dB gives half rate and one of 20 dB quarter rate; mode 1
            // stops at half.
            if (drop > 9.0f && e.smoothedSpectralChange < 0.02f) {
                rate = (mode == 1 || drop <= 15.0f) ? 3 : 2;
            } else if (mode == 3) {
                // Mode 3 keeps full rate only when the previous frame was coded no better than the
                // threshold, the correlation is weak, or prediction gain fell sharply. Raising
                // snrThreshold therefore keeps more frames at full rate, which is the lever step
                // 10 uses.
                if (!(rate == 4 && (e.snrMeasure <= e.snrThreshold || nacf <= 0.4f || e.predictionGainDrop >= 5.0f)))
                    rate = 3;
            }
        }
    } else if (mode == 4) {
        if (rate == 4)
            rate = 3;
    }
    // 9. Limits.
    rate = std::min(rate, int(cfg.maxRate));
    rate = std::max(rate, int(cfg.minRate));
    // 10. Average-rate control.
    if (rate != 1) {
        if (e.controlCountdown >= 1) {
            e.controlCountdown -= 1;
            if (rate == 4) {
                if (e.snrThreshold < e.snrMeasure)
                    e.fullAbove += 1;
                else
                    e.fullBelow += 1;
            } else if (rate == 3) {
                if (e.snrMeasure <= e.snrThreshold)
                    e.halfBelow += 1;
                else
                    e.halfAbove += 1;
            } else if (rate == 2) {
                e.quarterCount += 1;
            }
            if (rate == 3 || rate == 4) {
                // Records how far each frame lies from the threshold, in bins one unit wide with
                // everything from 3 up in the last. An snrMeasure of 12.4 against a threshold of
                // 10 goes into histAbove[2].
                const float diff = e.snrMeasure - e.snrThreshold;
                int32_t* hist = diff > 0.0f ? e.histAbove : e.histBelow;
                const float dist = std::fabs(diff);
                hist[dist < 3.0f ? int(dist) : 3] += 1;
            }
        } else {
            // The frame that finds the countdown at zero closes the window and is not tallied
            // itself; the next 400 counted frames form the next window.
            e.controlCountdown = 400;
            const float sum = 14.4f * float(e.fullAbove + e.fullBelow) + 7.2f * float(e.halfAbove + e.halfBelow) +
                              3.6f * float(e.quarterCount);
            e.measuredRate = sum / 400.0f;
            if (mode == 3) {
                // Moving one frame from full to half rate saves 7.2. With a target of 9 and a sum
                // of 4000 the excess is 400, or 55 frames, and histBelow tells how far the
                // threshold must fall to move about that many. Within 2 percent of the target
                // nothing changes.
                if (e.measuredRate > 1.02f * e.targetRate)
                    e.snrThreshold -= float(StepsFor(e.histBelow, int((sum - 400.0f * e.targetRate) / 7.2f)));
                if (e.measuredRate < 0.98f * e.targetRate)
                    e.snrThreshold += float(StepsFor(e.histAbove, int((400.0f * e.targetRate - sum) / 7.2f)));
                e.snrThreshold = std::clamp(e.snrThreshold, 6.0f, 25.0f);
            }
            e.fullAbove = e.fullBelow = e.halfAbove = e.halfBelow = e.quarterCount = 0;
            std::fill(e.histAbove, e.histAbove + 4, 0);
            std::fill(e.histBelow, e.histBelow + 4, 0);
        }
    }
    return rate;
}

// Adds up the energies before taking the ratio, so loud subframes weigh more than quiet ones. The
// small constants make complete silence 0 dB. RefineRate uses the result in the next frame.
void FrameSnr(int rate, PureVoiceEncoderState& e)
{
    const int n = rate == kRateFull ? 16 : 4;
    float s = 0.0f, err = 0.0f;
    for (int i = 0; i < n; ++i) {
        s += e.signalEnergy[i];
        err += e.errorEnergy[i];
    }
    e.snrMeasure = 10.0f * std::log10((1e-8f + s) / (1e-8f + err));
}

// Searches.

void FilterByImpulseResponse(float* x, int m, const float* h)
{
    // Convolves in place, with m the last index rather than a count, and h[0] taken as 1. Going
    // backwards means x[i] is still unfiltered when it is spread over the later samples.
    for (int i = m; i >= 0; --i) {
        if (x[i] == 0.0f)
            continue;
        const int last = std::min(m - i, 19);
        for (int j = 1; j <= last; ++j)
            x[i + j] += x[i] * h[j];
    }
}

// Subtracts what the weighted filter would still output from its memory alone. The rest is what
// this subframe's excitation has to supply.
void PitchTarget(const float* weighted, float* target, const float* weightedLpc, PureVoiceDecoderState& s, int n)
{
    std::memcpy(s.weightedFilter.coefficients, weightedLpc, sizeof(float) * 10);
    float ring[kFrameSamples];
    PvFilterRinging(ring, n, s.weightedFilter);
    for (int k = 0; k < n; ++k)
        target[k] = weighted[k] - ring[k];
}

// Finds the lag with the largest squared correlation over energy, first among whole lags and then
// among half-sample ones. A lag of 0 means no pitch prediction, with gain and fraction zero as
// well.
void PitchSearch(int rate, const float* t, PureVoiceEncoderState& e, const float* weightedLpc,
                 PureVoicePitchParams& p)
{
    const int L = 40;
    p.lag = 0;
    p.frac = 0;
    p.gain = 0.0f;
    p.gainCode = 0;
    if (rate == kRateHalf || rate == kRateFull) {
        std::memcpy(e.impulseFilter.coefficients, weightedLpc, sizeof(float) * 10);
        float h[20];
        PvImpulseResponse(h, 20, e.impulseFilter);
        // hist[i] = e[-1-i]: the pitch filter's past outputs, newest first.
        float hist[kPitchHistory] = {};
        // The copy needs position to be at least historyLength; entries past historyLength stay
        // zero.
        const PureVoicePitchState& past = e.synthesis.pitch;
        for (int i = 0; i < past.historyLength; ++i)
            hist[i] = past.line[past.position - 1 - i];
        float c[132], E[132]; // lags 15..146
        float y[40];
        for (int k = 0; k < L; ++k)
            y[k] = k < 15 ? hist[15 - k - 1] : 0.0f;
        FilterByImpulseResponse(y, L - 1, h);
        float bestC2 = -1.0f, bestE = 1.0f;
        float bestCorr = 0.0f;
        // Lag 15 only starts the recursion, and lags 16, 144 and 145 only serve the interpolation
        // further down. The candidates themselves run from 17 to 143.
        for (int lag = 15; lag <= 145; ++lag) {
            if (lag > 15) {
                const float x = hist[lag - 1];
                // One more lag puts one older sample in front, so the filtered vector is the
                // previous one shifted by one plus that sample's impulse response. Running k
                // downwards keeps y[k - 1] from the previous lag until it has been used.
                for (int k = L - 1; k >= 1; --k)
                    y[k] = y[k - 1] + (k < 20 ? x * h[k] : 0.0f);
                y[0] = x * h[0];
            }
            float cc = 0.0f, ee = 0.01f;
            for (int k = 0; k < L; ++k) {
                // A lag shorter than the subframe runs out of past samples, so the vector is
                // repeated after lag samples: for lag 20, sample 25 adds y[5].
                const float v = (lag < L && k >= lag) ? y[k] + y[k - lag] : y[k];
                cc += v * t[k];
                ee += v * v;
            }
            c[lag - 15] = cc;
            E[lag - 15] = ee;
            // Cross-multiplying compares cc * cc / ee with the best so far without dividing.
            // Negative correlations are left out, and a tie keeps the shorter lag.
            if (lag >= 17 && lag <= 143 && cc > 0.0f && cc * cc * bestE > ee * bestC2) {
                bestC2 = cc * cc;
                bestE = ee;
                bestCorr = cc;
                p.lag = lag;
                p.frac = 0;
            }
        }
        for (int lag = 17; lag <= 143; ++lag) {
            const int i = lag - 15;
            // Estimates the correlation half a sample beyond lag from its four neighbours. With
            // values 0, 10, 10, 0 it gives about 10.87, so a peak between two whole lags can win;
            // frac 2 marks the half sample.
            const float ch = 0.54338896f * (c[i] + c[i + 1]) - 0.031076932f * (c[i - 1] + c[i + 2]);
            const float eh = 0.5f * (E[i] + E[i + 1]);
            if (lag < 140 && ch > 0.0f && ch * ch * bestE > eh * bestC2) {
                bestC2 = ch * ch;
                bestE = eh;
                bestCorr = ch;
                p.lag = lag;
                p.frac = 2;
            }
        }
        if (p.lag != 0) {
            PvQuantizePitchGain(bestCorr / bestE, p.gain, p.gainCode);
            // A gain that quantises to zero makes the lag pointless, so the lag is cleared too and
            // the block below resets the rest.
            if (p.gain == 0.0f)
                p.lag = 0;
        }
        if (p.lag == 0) {
            p.frac = 0;
            p.gain = 0.0f;
            p.gainCode = 0;
        }
    }
    PvEncodePitchLag(p.lag, p.lagCode, p.frac, p.fracCode);
}

// Removes the pitch contribution and the filter ringing from the weighted speech, leaving what the
// codebook must match. It relies on the synthesis state already containing the preceding codebook
// subframe.
void CodebookTarget(const float* weighted, float* target, const float* weightedLpc, const PureVoicePitchParams& p,
                    PureVoiceDecoderState& s, int L)
{
    s.pitch.lag = p.lag;
    s.pitch.gain = p.gain;
    s.pitch.frac = p.frac;
    float ring[kFrameSamples];
    PvPitchRinging(ring, L, s.pitch);
    std::memcpy(s.weightedFilter.coefficients, weightedLpc, sizeof(float) * 10);
    PvAllPoleFilter(ring, ring, L, s.weightedFilter, false);
    for (int k = 0; k < L; ++k)
        target[k] = weighted[k] - ring[k];
}

void CodebookSearch(int rate, const float* t, PureVoiceEncoderState& e, const float* weightedLpc,
                    PureVoiceCodebookRecord& rec, int c, int L)
{
    float* h = e.cbImpulse;
    // The impulse response and the 128 energies are kept in the encoder state for the other
    // codebook subframes of the same pitch subframe, so c = 0 has to be searched first.
    if (c == 0) {
        std::memcpy(e.impulseFilter.coefficients, weightedLpc, sizeof(float) * 10);
        PvImpulseResponse(h, 20, e.impulseFilter);
        if (rate == kRateFull || rate == kRateHalf)
            e.cbSelection = rate;
        const float* book = e.cbSelection == kRateHalf ? HalfCodebook() : FullCodebook();
        for (int I = 0; I < 128; ++I) {
            float y[40];
            // Codebook vectors are overlapping windows on a circular table of 128 entries. The
            // double modulo keeps the position non-negative: k = 0 and I = 5 read entry 123.
            for (int k = 0; k < L; ++k)
                y[k] = book[((k - I) % 128 + 128) % 128];
            FilterByImpulseResponse(y, L - 1, h);
            e.cbEnergy[I] = Energy(y, L);
        }
    }
    const float* book = e.cbSelection == kRateHalf ? HalfCodebook() : FullCodebook();
    float d[40];
    // Filters the target backwards through h once. Its product with an unfiltered vector then
    // equals the target's product with the filtered vector, which spares one filtering per
    // candidate.
    for (int k = 0; k < L; ++k) {
        float sum = 0.0f;
        for (int j = 0; j <= std::min(19, L - 1 - k); ++j)
            sum += h[j] * t[k + j];
        d[k] = sum;
    }
    float bestE = 1.0f, bestX = 0.0f, bestX2 = 0.0f;
    int best = 0;
    // Index 0 is tried last and so loses ties. A target of all zeros never passes the strict test
    // and ends with index 0 and gain 0.
    for (int n = 1; n <= 128; ++n) {
        const int I = n % 128;
        float x = 0.0f;
        for (int k = 0; k < L; ++k)
            x += d[k] * book[((k - I) % 128 + 128) % 128];
        if (x * x * bestE > e.cbEnergy[I] * bestX2) {
            bestX2 = x * x;
            bestX = x;
            bestE = e.cbEnergy[I];
            best = I;
        }
    }
    rec.index = uint32_t(best);
    rec.sentIndex = uint32_t(best);
    // The best gain keeps the sign of the correlation; the search squared it, so a vector of
    // opposite sign can win as well.
    rec.gain = bestX / bestE;
}

} // namespace

// Codes input[0] to input[159] while the LPC analysis looks kLookAhead samples further on. The
// input is modified in place, and both the encoder and the synthesis state move on by a frame, so
// calls must follow the order of the signal.
void PvEncodeFrame(float* input, PureVoiceFrameRecord& record, const PureVoiceCoderConfig& cfg,
                   PureVoiceEncoderState& e, float* output)
{
    PureVoiceDecoderState& s = e.synthesis;
    PvClearFrameCodes(record);
    // The first kLookAhead samples are not filtered in this call; they are coded just as the
    // caller supplies them.
    Preprocess(input + kLookAhead, e);
    float a[10], R[18];
    LpcAnalysis(input + kLookAhead, a, R, e);
    float lspRaw[10];
    PvLpcToLsp(a, lspRaw, e);
    PureVoicePitchParams pitch = {};
    pitch.minLag = 17;
    pitch.maxLag = 143;
    int rate = InitialRate(R, cfg, e);
    record.rate = rate;

    float lsp[10];
    uint32_t codes[10] = {};
    PvQuantizeLsp(rate, a, lspRaw, lsp, R, codes, e);
    PvStoreLspCodes(rate, codes, record);
    float lpc[80] = {};
    PvInterpolateLpc(rate, s.previousLsp, lsp, lpc, false, cfg);

    float residual[160], weighted[160];
    const int lpcSubframes = rate == kRateEighth ? 1 : (rate == kRateBlank ? 2 : 4);
    const int span = 160 / lpcSubframes;
    for (int sf = 0; sf < lpcSubframes; ++sf) {
        // Each subframe has 20 coefficients: ten for the prediction filter, then ten for the
        // weighting filter.
        const float* pair = lpc + 20 * sf;
        for (int k = 0; k < 10; ++k) {
            e.weightZeros.coefficients[k] = -pair[k];
            e.weightPoles.coefficients[k] = pair[10 + k];
        }
        PvAllZeroFilter(input + sf * span, residual + sf * span, span, e.weightZeros, true);
        PvAllPoleFilter(residual + sf * span, weighted + sf * span, span, e.weightPoles, true);
    }
    // The final rate keeps the LSP codes: the rates it can move between
    // share the vector quantiser.
    rate = RefineRate(rate, residual, R, cfg, e, input, a, lspRaw);
    record.rate = rate;

    PureVoiceCodebookRecord cb[5] = {};
    if (rate == kRateEighth) {
        PvStorePitchCodes(pitch, record, 0);
        float g = 1.2608f * 0.5f * float(std::sqrt(double(Energy(residual, 160) / 160.0f)));
        // Halving has hysteresis: it turns on at index 4, off below 2, and keeps its last setting
        // at 2 and 3.
        if (e.snrIndex[0] >= 4)
            e.eighthGainHalving = 1;
        else if (e.snrIndex[0] < 2)
            e.eighthGainHalving = 0;
        if (e.eighthGainHalving != 0)
            g *= 0.5f;
        PvQuantizeEighthRateGain(g, cb[0].gain, cb[0].gainCode, s.lastGainCodes);
        PvStoreCodebookCodes(rate, cb, record, 0, 0);
        record.eighthSeed = (record.eighthSeed * 521u + 259u) & 0xFFFFu;
        PvPackFrame(rate, record);
        // Read only after packing, because PvPackFrame replaces eighthSeed with the first two
        // payload bytes. A receiver can then take the same seed from the packet.
        cb[0].seed = uint16_t(record.eighthSeed);
        const float G = cb[0].gain;
        const float gs = (G + s.lastCodebookGain) / 2.0f;
        for (int i = 0; i < 8; ++i) {
            // Glides from the last gain to gs in eight steps. With a last gain of 8 and G = 16, gs
            // is 12 and the steps run 8.5, 9, up to 12. lastCodebookGain is updated only after the
            // loop because each step starts from the old value.
            cb[0].gain = (float(i + 1) * gs + float(7 - i) * s.lastCodebookGain) / 8.0f;
            PvSynthesizeSubframes(rate, s, lpc, pitch, cb, output + 20 * i, 20, cfg, 1, 1);
        }
        s.lastCodebookGain = gs;
        s.eighthRateCount += 1;
    } else if (rate == kRateQuarter) {
        float G[5];
        for (int q = 0; q < 5; ++q) {
            const float E = Energy(input + 32 * q, 32);
            // Estimates the residual energy by lowering the input energy by the prediction gain:
            // 10 dB leaves a tenth of it.
            const float g = 1.2608f * float(std::sqrt(double(std::pow(10.0f, -e.predictionGain / 10.0f) * E / 32.0f)));
            PvQuantizeCodebookGain(rate, g, cb[q].gain, cb[q].gainCode, cb[q].sign, s.gainHistory, q,
                                   s.lastGainCodes);
            PvStoreCodebookCodes(rate, cb, record, 0, q);
            G[q] = cb[q].gain;
        }
        PvPackFrame(rate, record);
        float pairs[4][2];
        PvQuarterRateSegmentGains(G, pairs);
        PureVoiceCodebookRecord two[2] = {};
        // The seed is taken from payload bits, so packing has to come first.
        two[0].seed = PvQuarterRateSeed(record.payload);
        for (int k = 0; k < 4; ++k) {
            two[0].gain = pairs[k][0];
            two[1].gain = pairs[k][1];
            PvSynthesizeSubframes(rate, s, lpc + 20 * k, pitch, two, output + 40 * k, 40, cfg, 2, 1);
        }
        s.lastCodebookGain = std::fabs(G[4]);
        s.eighthRateCount = 0;
    } else if (rate == kRateHalf || rate == kRateFull) {
        const int per = rate == kRateFull ? 4 : 1;
        const int L = 40 / per;
        float lastGain = 0.0f;
        // Search and synthesis alternate, since each target depends on the filter memories that
        // the preceding synthesis left in s.
        for (int j = 0; j < 4; ++j) {
            const float* pair = lpc + 20 * j;
            float target[40];
            PitchTarget(weighted + 40 * j, target, pair + 10, s, 40);
            PitchSearch(rate, target, e, pair + 10, pitch);
            PvStorePitchCodes(pitch, record, j);
            for (int c = 0; c < per; ++c) {
                const int o = 40 * j + c * L;
                float t[40];
                CodebookTarget(weighted + o, t, pair + 10, pitch, s, L);
                PureVoiceCodebookRecord& rec = cb[c];
                CodebookSearch(rate, t, e, pair + 10, rec, c, L);
                PvQuantizeCodebookGain(rate, rec.gain, rec.gain, rec.gainCode, rec.sign, s.gainHistory, c,
                                       s.lastGainCodes);
                PvStoreCodebookCodes(rate, cb, record, j, c);
                PvSynthesizeSubframes(rate, s, pair, pitch, &rec, output + o, L, cfg, 1, 1);
                const int i = j * per + c;
                float err = 0.0f;
                for (int k = 0; k < L; ++k) {
                    const float d = weighted[o + k] - s.weightedOutput[k];
                    err += d * d;
                }
                // Signal energy is taken from the target before pitch prediction, so the SNR
                // credits the pitch filter and the codebook together.
                e.signalEnergy[i] = Energy(target + c * L, L);
                e.errorEnergy[i] = err;
                lastGain = rec.gain;
            }
        }
        FrameSnr(rate, e);
        PvPackFrame(rate, record);
        s.lastCodebookGain = std::fabs(lastGain);
        s.eighthRateCount = 0;
    } else {
        // A blank frame carries no codes. It reuses the previous pitch, with its gain capped at 1,
        // and the previous spectrum, with a codebook gain of zero.
        pitch.gain = std::min(s.pitchGain, 1.0f);
        pitch.lag = s.pitchLag;
        pitch.frac = s.pitchFrac;
        s.lastCodebookGain = 0.0f;
        std::memcpy(lsp, s.previousLsp, sizeof(lsp));
        float pair[20];
        PvLspToLpc(lsp, pair);
        float g = 0.78f;
        for (int k = 0; k < 10; ++k, g *= 0.78f)
            pair[10 + k] = pair[k] * g;
        PvSynthesizeSubframes(kRateBlank, s, pair, pitch, cb, output, 160, cfg, 1, 1);
        PvPackFrame(kRateBlank, record);
    }
    // Zero lies below the range of 6 to 25 that the rate control holds the threshold to, so after
    // such a frame mode 3 does not cut a full-rate request to half.
    if (rate <= kRateQuarter)
        e.snrMeasure = 0.0f;
    // The next frame interpolates from these LSPs, and a blank frame repeats both them and the
    // pitch.
    s.pitchLag = pitch.lag;
    s.pitchGain = pitch.gain;
    s.pitchFrac = pitch.frac;
    std::memcpy(s.previousLsp, lsp, sizeof(lsp));
}

} // namespace PureVoice
