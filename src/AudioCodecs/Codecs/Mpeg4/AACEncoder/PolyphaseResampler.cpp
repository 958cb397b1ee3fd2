/*
 * Designs a Kaiser-windowed sinc, cuts it into U phase rows of K taps, and runs blocks of several
 * channels through those rows, where U / D is the reduced ratio of output to input rate. Rates
 * come first, since the tables depend on them; channels are then added with one common tap count,
 * and blocks follow. All channels step through the same phase and position, so these advance once
 * per block, after the last channel. Each channel keeps only the tail of its own input, which
 * joins one block to the next.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DspLib/DspLib.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double ClampAttenuation(double a)
{
    if (!(a >= 20.0)) // NaN too
        return 20.0;
    return a > 160.0 ? 160.0 : a;
}

uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b)
{
    while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Modified Bessel function of the first kind, order 0, from its power
// series until a term falls below 1e-21 of the sum.
double BesselI0(double x)
{
    const double half = x * 0.5;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 1000; ++k) {
        const double f = half / k;
        // Term k is ((x/2)^k / k!)^2, so it follows from the one before without computing a
        // factorial. For x = 2 the sum starts 1 + 1 + 0.25.
        term *= f * f;
        sum += term;
        if (term < sum * 1e-21)
            break;
    }
    return sum;
}

// Group delay of a prototype of length L in output samples, in float as the
// design computes it.
uint32_t PrototypeDelay(uint32_t length, uint32_t d)
{
    // The signed cast lets length 0, before any filter exists, give -0.5 instead of wrapping; the
    // result is then 0. Adding 0.5 below rounds to nearest: length 11 and D = 2 give 2.5 + 0.5 =
    // 3.
    const float half = static_cast<float>(static_cast<int64_t>(length) - 1) * 0.5f;
    const float r = half / static_cast<float>(d) + 0.5f;
    return r > 0.0f ? static_cast<uint32_t>(r) : 0u;
}

} // namespace

double KaiserFilterSpec::KaiserBeta(double a)
{
    // Below 21 dB beta is 0, which makes the window 1 throughout; 80 dB gives 0.1102 x 71.3, about
    // 7.86.
    if (a > 50.0)
        return 0.1102 * (a - 8.7);
    if (a >= 21.0)
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    return 0.0;
}

KaiserFilterSpec::KaiserFilterSpec(double f, uint32_t k, double width, uint32_t filterKind)
    : frequency(f), transitionWidth(width), taps(k), kind(filterKind)
{
    attenuation = ClampAttenuation(7.18 * width * k + 7.95);
    beta = KaiserBeta(attenuation);
}

void KaiserFilterSpec::InitFromAttenuation(double f, double a, double width, uint32_t filterKind)
{
    frequency = f;
    transitionWidth = width;
    kind = filterKind;
    attenuation = ClampAttenuation(a);
    beta = KaiserBeta(attenuation);
    // The attenuation is at least 20 here, so a positive width gives at least one tap. 80 dB at
    // width 0.5 gives 72.05 / 3.59 + 1 = 21.07, cut to 21 taps.
    const double t = (attenuation - 7.95) / (7.18 * width) + 1.0;
    // A zero, negative or missing width (equal band edges) has no finite
    // answer: the longest filter stands for it.
    taps = width > 0.0 && t < double(kKaiserMaxTaps) ? static_cast<uint32_t>(t) : kKaiserMaxTaps;
}

PolyphaseResampler::PolyphaseResampler(uint32_t inputRate, uint32_t outputRate) { SetRates(inputRate, outputRate); }

PolyphaseResampler::~PolyphaseResampler() = default;

void PolyphaseResampler::SetRates(uint32_t inputRate, uint32_t outputRate)
{
    inputRate = std::max<uint32_t>(inputRate, 1);
    outputRate = std::max<uint32_t>(outputRate, 1);
    const uint32_t g = GreatestCommonDivisor(inputRate, outputRate);
    mU = outputRate / g;
    mD = inputRate / g;
    // One output advances the input by D / U samples, kept as a whole part and a remainder in
    // units of 1 / U so that no rounding error builds up. 48000 to 44100 gives U = 147, D = 160,
    // steps 1 and 13.
    mIntStep = mD / mU;
    mFracStep = mD % mU;
    mPhase = 0;
    mInitialPhase = 0;
    mPosition = 0;
}

const PolyphaseResampler::FilterDesign* PolyphaseResampler::FindOrDesignFilter(const KaiserFilterSpec& spec)
{
    // Specs match on exact equality. Channels hold plain pointers to the designs, which stay valid
    // as the list grows because each design has its own allocation.
    for (const auto& d : mDesigns)
        if (d->spec == spec)
            return d.get();
    auto design = std::make_unique<FilterDesign>();
    design->spec = spec;
    if (spec.frequency != 0.0) {
        const uint32_t k = spec.taps;
        uint64_t l64 = uint64_t(mU) * k;
        // An odd length puts the centre m on a whole coefficient: U = 3 and K = 4 give 12, cut to
        // 11, with m = 5.
        if ((l64 & 1) == 0)
            l64 -= 1;
        const uint32_t length = static_cast<uint32_t>(l64);
        const int64_t m = (int64_t(length) - 1) / 2;
        // Rows are padded with zeros to a multiple of four floats; the dot products still read
        // only K of them.
        const uint32_t stride = (k + 3) & ~3u;
        // Each row holds one in U of the prototype's coefficients and so about 1 / U of its sum;
        // the factor U brings the pass band back to about 0.99.
        float gain = static_cast<float>(mU) * 0.99f;
        if (spec.kind == 1)
            gain = -gain;
        const double fc = spec.frequency / (2.0 * mU);
        // The delay is rounded to whole outputs, and offset shifts the coefficients by what the
        // rounding left over. With length 11 and D = 2 it is 5 - 2 x 3 = -1, so indexes can fall
        // outside the prototype, where the lambda returns 0.
        const int64_t offset = m - int64_t(mD) * PrototypeDelay(length, mD);
        const double i0beta = BesselI0(spec.beta);
        auto prototype = [&](int64_t n) -> double {
            if (n < 0 || n >= int64_t(length))
                return 0.0;
            // The limit of the sinc at its centre, where the formula below would divide 0 by 0;
            // the window is 1 there.
            if (n == m)
                return 2.0 * fc;
            const double x = double(n - m);
            const double rho = length > 1 ? std::fabs(double(2 * n - int64_t(length) + 1)) / double(length - 1) : 0.0;
            const double w = BesselI0(spec.beta * std::sqrt(std::max(0.0, 1.0 - rho * rho))) / i0beta;
            return std::sin(2.0 * kPi * fc * x) / (kPi * x) * w;
        };
        design->table.assign(size_t(mU) * stride, 0.0f);
        // The last tap takes the lowest prototype index, so rows are stored reversed in time and
        // multiply samples that run from oldest to newest.
        for (uint32_t p = 0; p < mU; ++p)
            for (uint32_t t = 0; t < k; ++t)
                design->table[size_t(p) * stride + t] =
                    static_cast<float>(gain * prototype(int64_t(p) + offset + int64_t(k - 1 - t) * mU));
        if (spec.kind == 1) {
            // The tap of the centre coefficient: gain x (h - delta), which
            // with the negated gain is |gain| x (delta - h).
            const int64_t pos = m - offset; // p + (K - 1 - t) U = M - o
            // With U = 3, D = 2, K = 4, pos is 6: row 0, tap 3 - 2 = 1, which is the entry filled
            // from index 0 - 1 + 2 x 3 = 5 = m.
            const uint32_t row = static_cast<uint32_t>(pos % mU);
            const int64_t tap = int64_t(k) - 1 - pos / mU;
            if (tap >= 0 && tap < int64_t(k))
                design->table[size_t(row) * stride + size_t(tap)] -= gain;
        }
        // These three belong to the whole resampler. They depend on U, D and K but not on the
        // cutoff or kind, so a second filter at the same rates writes the same values.
        mRowStride = stride;
        mInitialPhase = static_cast<uint32_t>(((m - offset) % mU + mU) % mU);
        mLength = length;
    }
    mDesigns.push_back(std::move(design));
    return mDesigns.back().get();
}

int32_t PolyphaseResampler::AddChannelWith(const KaiserFilterSpec& spec, bool delayOnly)
{
    if (spec.taps == 0 || spec.taps > kKaiserMaxTaps)
        return -1;
    // One row stride and one K serve all channels, so a different tap count cannot be mixed in.
    if (!mChannelDesigns.empty() && mChannelDesigns[0]->spec.taps != spec.taps)
        return kPolyphaseTapMismatch;
    const FilterDesign* design = FindOrDesignFilter(spec);
    mChannelDesigns.push_back(design);
    mDelayOnly.push_back(delayOnly ? 1 : 0);
    // A filter channel needs K - 1 kept samples plus room for the first K - 1 of the next block,
    // so that windows across the seam are contiguous. A delay channel keeps just its delay, which
    // equals the centre of an equal-rate filter: 10 for K = 21, 9 for K = 20.
    mHistories.emplace_back(delayOnly ? (spec.taps - 1) / 2 : 2 * size_t(spec.taps) - 1, 0.0f);
    mK = spec.taps;
    return 0;
}

int32_t PolyphaseResampler::AddChannel(const KaiserFilterSpec& spec) { return AddChannelWith(spec, false); }

int32_t PolyphaseResampler::AddDelayChannel(uint32_t taps)
{
    KaiserFilterSpec spec;
    spec.taps = taps;
    return AddChannelWith(spec, true);
}

uint32_t PolyphaseResampler::CountOutputs(uint32_t frameCount) const
{
    if (mU == mD)
        return frameCount;
    // Window starts in history coordinates advance by D / U per output.
    int64_t p = mPosition;
    uint32_t phase = mPhase;
    uint32_t steps = 0;
    // A window starting at p ends on block sample p, so an output is due while p lies inside the
    // block. With U = 3, D = 2 from phase 0, four inputs give starts 0, 0, 1, 2, 2, 3: six
    // outputs.
    while (p < int64_t(frameCount)) {
        ++steps;
        phase += mFracStep;
        p += mIntStep;
        // Both phase and mFracStep are below U, so one subtraction is enough.
        if (phase >= mU) {
            phase -= mU;
            p += 1;
        }
    }
    return steps;
}

void PolyphaseResampler::ProcessFiltered(uint32_t c, const float* in, float* out, uint32_t frameCount,
                                         uint32_t steps)
{
    const FilterDesign& design = *mChannelDesigns[c];
    const uint32_t k = mK;
    float* history = mHistories[c].data();
    if (design.table.empty()) {
        // No filter at unequal rates: nothing to interpolate with.
        std::fill(out, out + steps, 0.0f);
    } else {
        // Needs frameCount >= K - 1, which Process checks before calling.
        std::memcpy(history + (k - 1), in, size_t(k - 1) * sizeof(float));
        int64_t p = mPosition;
        uint32_t phase = mPhase;
        for (uint32_t j = 0; j < steps; ++j) {
            const float* row = design.table.data() + size_t(phase) * mRowStride;
            // Windows starting in the kept samples read the spliced copy; later ones lie wholly in
            // the block and read it directly.
            const float* x = p < int64_t(k - 1) ? history + p : in + (p - int64_t(k - 1));
            dspDotProduct_f32(x, row, static_cast<int32_t>(k), out + j);
            phase += mFracStep;
            p += mIntStep;
            if (phase >= mU) {
                phase -= mU;
                p += 1;
            }
        }
    }
    // The tail is read after the outputs are written, so in and out must not overlap. It is saved
    // for a silent channel too.
    std::memcpy(history, in + (frameCount - (k - 1)), size_t(k - 1) * sizeof(float));
}

void PolyphaseResampler::ProcessEqualRate(uint32_t c, const float* in, float* out, uint32_t frameCount)
{
    const FilterDesign& design = *mChannelDesigns[c];
    const uint32_t k = mK;
    float* history = mHistories[c].data();
    const float* row = design.table.data();
    // out[i] = sum_t row[t] x[i - (K - 1) + t]: the first K - 1 outputs
    // reach into the kept samples, the rest lie inside the block.
    std::memcpy(history + (k - 1), in, size_t(k - 1) * sizeof(float));
    if (k > 1)
        dspCrossCorrelate_f32(row, static_cast<int32_t>(k), history, static_cast<int32_t>(2 * (k - 1)), out,
                              static_cast<int32_t>(k - 1), 0);
    // K outputs' worth of context is already behind these: rest outputs read rest + K - 1 =
    // frameCount samples, exactly the block.
    const uint32_t rest = frameCount - (k - 1);
    if (rest > 0)
        dspCrossCorrelate_f32(row, static_cast<int32_t>(k), in, static_cast<int32_t>(frameCount), out + (k - 1),
                              static_cast<int32_t>(rest), 0);
    std::memcpy(history, in + rest, size_t(k - 1) * sizeof(float));
}

void PolyphaseResampler::ProcessDelay(uint32_t c, const float* in, float* out, uint32_t frameCount, uint32_t steps)
{
    if (mU != mD) {
        std::fill(out, out + steps, 0.0f);
        return;
    }
    OvAlignedVector<float>& history = mHistories[c];
    // At most (K - 1) / 2, hence no more than frameCount, so the subtractions below cannot wrap.
    const uint32_t d = static_cast<uint32_t>(history.size());
    std::memcpy(out, history.data(), size_t(d) * sizeof(float));
    std::memcpy(out + d, in, size_t(frameCount - d) * sizeof(float));
    std::memcpy(history.data(), in + (frameCount - d), size_t(d) * sizeof(float));
}

int32_t PolyphaseResampler::Process(const float* const* inputs, float* const* outputs, uint32_t frameCount,
                                    uint32_t outputCapacity, uint32_t* outputCount)
{
    // The upper limit keeps the lengths within the int32_t that the DSP calls take.
    if (mChannelDesigns.empty() || inputs == nullptr || outputs == nullptr || frameCount < mK - 1 ||
        frameCount > INT32_MAX)
        return -1;
    const uint32_t steps = CountOutputs(frameCount);
    if (steps > outputCapacity)
        return -1;
    // All pointers are checked before the first channel runs; failing midway would leave some
    // histories advanced and others not.
    for (uint32_t c = 0; c < mChannelDesigns.size(); ++c) {
        if (inputs[c] == nullptr || outputs[c] == nullptr)
            return -1;
    }
    for (uint32_t c = 0; c < mChannelDesigns.size(); ++c) {
        if (mDelayOnly[c] != 0 || mChannelDesigns[c]->table.empty()) {
            if (mDelayOnly[c] != 0)
                ProcessDelay(c, inputs[c], outputs[c], frameCount, steps);
            else
                ProcessFiltered(c, inputs[c], outputs[c], frameCount, steps);
        } else if (mU == mD) {
            ProcessEqualRate(c, inputs[c], outputs[c], frameCount);
        } else {
            ProcessFiltered(c, inputs[c], outputs[c], frameCount, steps);
        }
    }
    if (mU != mD) {
        // The state after the last step, as every channel left it.
        int64_t p = mPosition;
        uint32_t phase = mPhase;
        for (uint32_t j = 0; j < steps; ++j) {
            phase += mFracStep;
            p += mIntStep;
            if (phase >= mU) {
                phase -= mU;
                p += 1;
            }
        }
        mPhase = phase;
        // Rebased to the next block's start. It can be above 0 when a step passes the end of this
        // block.
        mPosition = static_cast<int32_t>(p - int64_t(frameCount));
    }
    if (outputCount != nullptr)
        *outputCount = steps;
    return 0;
}

int32_t PolyphaseResampler::GetDelay(uint32_t* delay, int32_t* remainder) const
{
    // The remainder counts samples at the U-fold rate, D of them to one output: length 11 and D =
    // 2 give delay 3 and remainder -1.
    const uint32_t r = PrototypeDelay(mLength, mD);
    if (delay != nullptr)
        *delay = r;
    if (remainder != nullptr)
        *remainder = static_cast<int32_t>((int64_t(mLength) - 1) / 2 - int64_t(r) * mD);
    return 0;
}

int32_t PolyphaseResampler::GetInputCount(uint32_t* count, uint32_t outputFrames) const
{
    if (count == nullptr)
        return -1;
    // The whole input samples the window start moves over that many steps; mPosition is not added.
    // With U = 3, D = 2, phase 0, four outputs give 0 + 8 / 3 = 2. Results too large for 32 bits
    // are capped.
    const uint64_t n = uint64_t(outputFrames) * mIntStep + (uint64_t(outputFrames) * mFracStep + mPhase) / mU;
    *count = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    return 0;
}

int32_t PolyphaseResampler::EstimateOutputCount(uint32_t* count, uint32_t inputFrames) const
{
    if (count == nullptr || mIntStep == 0)
        return -1;
    // Dividing by the whole step alone counts too many outputs, and less takes off the share of
    // the fractional step. For 48000 to 44100, 1024 inputs give 1024 - 13312 / 160 = 941.
    const uint64_t q = inputFrames / mIntStep;
    const uint64_t less = (q * mFracStep + mPhase) / mD;
    *count = static_cast<uint32_t>(q > less ? q - less : 0);
    return 0;
}

int32_t PolyphaseResampler::SetPhaseForOffset(uint32_t offset)
{
    if (mU == mD)
        return 0;
    const int64_t u = mU;
    // Picks the phase from which offset further outputs end on mInitialPhase, the row holding the
    // centre coefficient. With U = 3, fractional step 2, initial phase 0 and offset 1 it is 1, and
    // 1 + 2 wraps to 0. mPosition stays as it was.
    const int64_t step = int64_t((uint64_t(offset) * mFracStep) % mU);
    mPhase = static_cast<uint32_t>(((int64_t(mInitialPhase) - step + u) % u + u) % u);
    return 0;
}
