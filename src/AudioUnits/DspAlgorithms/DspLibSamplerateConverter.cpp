#include "AudioUnits/DspAlgorithms/DspLibSamplerateConverter.h"

#include <cstring>

#include "DspLib/DspLib.h"

namespace {

constexpr const char* kName = "DspLibSamplerateConverter";

// Report numbers of the down direction's block-size check (the up direction
// has 224 and 385).
constexpr int kDownBlockTooLong = 211;
constexpr int kDownBlockTooLongInterleaved = 372;

// Phase j holds one more stored value than P - 1 when its next value lies
// before the next output's grid position (s = input frames consumed mod M).
uint32_t ExtraValue(uint32_t s, uint32_t j, uint32_t m)
{
    const uint64_t sp = s == 0 ? m : s;
    return sp + j > m ? 1 : 0;
}

} // namespace

DspLibSamplerateConverter::DspLibSamplerateConverter(uint32_t direction, uint32_t channels)
{
    if (channels > kMaxChannels) {
        ReportAs(kName, 15);
        return;
    }
    if (!SetChannelCounts(channels, channels)) {
        ReportAs(kName, 16);
        return;
    }
    mDirection = direction;
}

DspLibSamplerateConverter::DspLibSamplerateConverter(DspLibSamplerateConverter* partner, uint32_t channels)
{
    if (partner == nullptr) {
        ReportAs(kName, 27);
        return;
    }
    if (channels != 0) {
        if (channels > kMaxChannels || !SetChannelCounts(channels, channels)) {
            ReportAs(kName, 35);
            return;
        }
    } else if (partner->GetInputChannelCount() > kMaxChannels ||
               !SetChannelCounts(partner->GetInputChannelCount(), partner->GetOutputChannelCount())) {
        ReportAs(kName, 31);
        return;
    }
    mDirection = 1;
    mPartner = partner;
}

DspLibSamplerateConverter::~DspLibSamplerateConverter() { Release(); }

const char* DspLibSamplerateConverter::GetClassName() const { return kName; }

void DspLibSamplerateConverter::SetSampleRate(uint32_t) {}

uint32_t DspLibSamplerateConverter::GetMeterCount() const { return 0; }

uint32_t DspLibSamplerateConverter::ProcessNonInterleavedBlock(float* const*, float* const*, uint32_t) { return 0; }

uint32_t DspLibSamplerateConverter::ProcessInterleavedBlock(const float*, float*, uint32_t) { return 0; }

uint32_t DspLibSamplerateConverter::GetOutputFrameCount(uint32_t inputFrames) const
{
    if (mDirection == 1) {
        const uint64_t n = uint64_t(inputFrames) * mFactor;
        return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
    }
    return inputFrames / mFactor + 1;
}

void DspLibSamplerateConverter::Release()
{
    DspFreeFloats(mScratch, mScratchFrames);
    DspFreeFloats(mPhaseCoefficients, uint64_t(mCoefficientCount) * 2);
    DspFreeFloats(mHistory, mHistorySize);
    mScratch = mPhaseCoefficients = mHistory = nullptr;
    mScratchFrames = mCoefficientCount = mPhaseTaps = mPhaseHistoryFrames = 0;
    mHistorySize = 0;
}

void DspLibSamplerateConverter::Configure(const float* coefficients, uint32_t count, uint32_t factor,
                                          uint32_t maxFrames)
{
    if (factor == 0) {
        Report(122);
        return;
    }
    if (maxFrames == 0) {
        Report(123);
        return;
    }
    Release();
    mInitialized = false;
    if (mInputChannels == 0)
        return; // construction failed: stays not initialised
    mFactor = factor;
    mBlockFrames = maxFrames;
    mMaxOutputFrames = mPartner != nullptr ? mPartner->GetBlockFrames() : GetOutputFrameCount(maxFrames);
    if (coefficients != nullptr && count != 0) {
        const uint64_t m = factor, channels = mInputChannels;
        const uint64_t taps = (((uint64_t(count) - 1) / m) & ~uint64_t(3)) + 4;
        int failure = 0;
        const uint64_t total = taps * m;
        if (total > UINT32_MAX / 2 || (mPhaseCoefficients = DspAllocateFloats(total * 2)) == nullptr) {
            failure = 148;
        } else {
            mCoefficientCount = uint32_t(total);
            mPhaseTaps = uint32_t(taps);
            uint64_t history;
            if (mDirection == 1) {
                history = (uint64_t(maxFrames) + 1 + taps) * channels;
            } else {
                const uint64_t q = ((uint64_t(maxFrames) / m + taps) & ~uint64_t(3)) + 4;
                mPhaseHistoryFrames = q > UINT32_MAX ? 0 : uint32_t(q);
                history = q * m * channels;
            }
            if (mDirection != 1 && mPhaseHistoryFrames == 0)
                failure = 162;
            else if ((mHistory = DspAllocateFloats(history)) == nullptr)
                failure = 162;
            else
                mHistorySize = history;
        }
        if (failure == 0) {
            // Phase j: taps h[k M + j] at [j * 2P, + P), reversed after them.
            for (uint64_t j = 0; j < m; ++j) {
                float* phase = mPhaseCoefficients + j * 2 * taps;
                for (uint64_t k = 0; k < taps; ++k) {
                    const uint64_t index = k * m + j;
                    phase[k] = index < count ? coefficients[index] : 0.0f;
                }
                for (uint64_t k = 0; k < taps; ++k)
                    phase[taps + k] = phase[taps - 1 - k];
            }
            mScratchFrames = maxFrames + 1 != 0 ? maxFrames + 1 : maxFrames;
            if ((mScratch = DspAllocateFloats(mScratchFrames)) == nullptr) {
                mScratchFrames = 0;
                failure = 180;
            }
        }
        if (failure != 0) {
            Report(failure);
            Release();
            return;
        }
    }
    mInitialized = true;
    Reset();
}

void DspLibSamplerateConverter::Reset()
{
    if (!mInitialized) {
        Report(86);
        return;
    }
    if (mHistory != nullptr)
        std::memset(mHistory, 0, size_t(mHistorySize) * sizeof(float));
    mPhase = 0;
    mUpInputLag = 0;
}

uint32_t DspLibSamplerateConverter::ProcessNonInterleaved(float* const* in, float* const* out, uint32_t frames)
{
    const int failure = in == nullptr ? 197 : out == nullptr ? 198 : !mInitialized ? 199 : 0;
    if (failure != 0) {
        Report(failure);
        return 0;
    }
    return Process(in, 1, out, 1, frames, false);
}

uint32_t DspLibSamplerateConverter::ProcessInterleaved(const float* in, float* out, uint32_t frames)
{
    const int failure = in == nullptr ? 358 : out == nullptr ? 359 : !mInitialized ? 360 : 0;
    if (failure != 0) {
        Report(failure);
        return 0;
    }
    const float* inputs[kMaxChannels];
    float* outputs[kMaxChannels];
    for (uint32_t c = 0; c < mInputChannels; ++c) {
        inputs[c] = in + c;
        outputs[c] = out + c;
    }
    return Process(inputs, int32_t(mInputChannels), outputs, int32_t(mInputChannels), frames, true);
}

uint32_t DspLibSamplerateConverter::Process(const float* const* in, int32_t inStride, float* const* out,
                                            int32_t outStride, uint32_t frames, bool interleaved)
{
    return mDirection == 1 ? Up(in, inStride, out, outStride, frames, interleaved)
                           : Down(in, inStride, out, outStride, frames, interleaved);
}

uint32_t DspLibSamplerateConverter::Down(const float* const* in, int32_t inStride, float* const* out,
                                         int32_t outStride, uint32_t frames, bool interleaved)
{
    const uint64_t m = mFactor, s = mPhase;
    if (frames > mBlockFrames) {
        // The histories hold one block of mBlockFrames frames: refuse a longer
        // one, and tell the partner that nothing came in.
        Report(interleaved ? kDownBlockTooLongInterleaved : kDownBlockTooLong);
        mLastInputFrames = 0;
        return 0;
    }
    mLastInputFrames = frames;
    const uint32_t outputs = uint32_t((frames + (m - 1 + s) % m) / m);
    if (frames == 0)
        return 0;
    const uint64_t first = (m - s) % m;
    const uint32_t channels = mInputChannels;
    const int64_t is = inStride, os = outStride;
    if (mCoefficientCount == 0) {
        if (interleaved && channels >= 2 && in[0] == out[0]) {
            Report(499);
            return outputs;
        }
        for (uint32_t c = 0; c < channels; ++c) {
            if (channels > 1 && in[c] == out[c]) {
                Report(339);
                continue;
            }
            if (in[c] == nullptr || out[c] == nullptr)
                continue;
            for (uint64_t i = 0; i < outputs; ++i)
                out[c][int64_t(i) * os] = in[c][int64_t(first + i * m) * is];
        }
    } else {
        const uint32_t taps = mPhaseTaps, q = mPhaseHistoryFrames;
        const uint64_t sNext = (s + frames) % m;
        for (uint32_t c = 0; c < channels; ++c) {
            if (in[c] == nullptr || out[c] == nullptr)
                continue;
            // Every phase takes its new values before any output is written,
            // so that in-place use works.
            for (uint64_t j = 0; j < m; ++j) {
                float* region = mHistory + (uint64_t(c) * m + j) * q;
                const uint64_t length = taps - 1 + ExtraValue(uint32_t(s), uint32_t(j), uint32_t(m));
                uint64_t at = length;
                for (uint64_t r = (m - (s + j) % m) % m; r < frames; r += m)
                    region[at++] = in[c][int64_t(r) * is];
            }
            for (uint64_t j = 0; j < m; ++j) {
                float* region = mHistory + (uint64_t(c) * m + j) * q;
                const uint64_t length = taps - 1 + ExtraValue(uint32_t(s), uint32_t(j), uint32_t(m));
                const uint64_t firstNew = (m - (s + j) % m) % m;
                const uint64_t added = firstNew < frames ? (frames - 1 - firstNew) / m + 1 : 0;
                const uint64_t stored = length + added;
                if (outputs > 0) {
                    const float* reversed = mPhaseCoefficients + j * 2 * taps + taps;
                    dspCrossCorrelate_f32(reversed, int32_t(taps), region, int32_t(stored), mScratch,
                                          int32_t(outputs), 0);
                    float* y = out[c];
                    if (j == 0) {
                        for (uint32_t i = 0; i < outputs; ++i)
                            y[int64_t(i) * os] = mScratch[i];
                    } else {
                        for (uint32_t i = 0; i < outputs; ++i)
                            y[int64_t(i) * os] += mScratch[i];
                    }
                }
                const uint64_t keep = taps - 1 + ExtraValue(uint32_t(sNext), uint32_t(j), uint32_t(m));
                if (stored > keep)
                    std::memmove(region, region + (stored - keep), size_t(keep) * sizeof(float));
            }
        }
    }
    mPhase = uint32_t((s + frames) % m);
    return outputs;
}

uint32_t DspLibSamplerateConverter::Up(const float* const* in, int32_t inStride, float* const* out,
                                       int32_t outStride, uint32_t frames, bool interleaved)
{
    const uint64_t m = mFactor, s = mPhase;
    const uint64_t wanted = mPartner != nullptr ? uint64_t(mPartner->GetLastInputFrames()) : uint64_t(frames) * m;
    const uint32_t outputs = wanted > UINT32_MAX ? UINT32_MAX : uint32_t(wanted);
    mLastInputFrames = frames;
    if (frames > mBlockFrames) {
        Report(interleaved ? 385 : 224);
        return outputs;
    }
    const uint32_t channels = mInputChannels;
    const int64_t is = inStride, os = outStride;
    if (mCoefficientCount == 0) {
        const uint64_t first = (m - s) % m;
        for (uint32_t c = 0; c < channels; ++c) {
            if (in[c] == nullptr || out[c] == nullptr)
                continue;
            for (uint64_t i = 0; i < outputs; ++i)
                out[c][int64_t(i) * os] = 0.0f;
            for (uint64_t i = 0; i < frames && first + i * m < outputs; ++i)
                out[c][int64_t(first + i * m) * os] = in[c][int64_t(i) * is];
        }
    } else {
        const int64_t taps = mPhaseTaps, n = frames;
        const int64_t region = taps + int64_t(mBlockFrames) + 1;
        for (uint32_t c = 0; c < channels; ++c) {
            if (in[c] == nullptr || out[c] == nullptr)
                continue;
            float* history = mHistory + uint64_t(c) * uint64_t(region);
            for (int64_t i = 0; i < n; ++i)
                history[taps + i] = in[c][i * is];
            // The cell after the newest input stands for the input not yet
            // received: silence, not a sample of an earlier block.
            history[taps + n] = 0.0f;
            for (uint64_t phase = 0; phase < m; ++phase) {
                const uint64_t i0 = (phase + m - s) % m;
                if (i0 >= outputs)
                    continue;
                const uint64_t count = (outputs - 1 - i0) / m + 1;
                const float* reversed = mPhaseCoefficients + phase * 2 * uint64_t(taps) + uint64_t(taps);
                for (uint64_t done = 0; done < count;) {
                    const uint64_t piece = count - done < mScratchFrames ? count - done : mScratchFrames;
                    // Output i0 + (done + t) M uses input r0 + t and the P - 1 before it.
                    const int64_t r0 = mUpInputLag + int64_t((s + i0) / m) + int64_t(done);
                    const int64_t start = r0 + 1; // history index of the first value read
                    const int64_t end = start + int64_t(piece) - 1 + taps; // one past the last
                    if (start >= 0 && end <= taps + n + 1) {
                        dspCrossCorrelate_f32(reversed, int32_t(taps), history + start, int32_t(piece - 1 + taps),
                                              mScratch, int32_t(piece), 0);
                    } else {
                        for (uint64_t t = 0; t < piece; ++t) {
                            float sum = 0.0f;
                            for (int64_t k = 0; k < taps; ++k) {
                                const int64_t index = start + int64_t(t) + k;
                                if (index >= 0 && index <= taps + n)
                                    sum += reversed[k] * history[index];
                            }
                            mScratch[t] = sum;
                        }
                    }
                    float* y = out[c];
                    for (uint64_t t = 0; t < piece; ++t)
                        y[int64_t(i0 + (done + t) * m) * os] = mScratch[t];
                    done += piece;
                }
            }
            std::memmove(history, history + n, size_t(taps) * sizeof(float));
        }
        mUpInputLag += int64_t((s + outputs) / m) - n;
    }
    mPhase = uint32_t((s + outputs) % m);
    return outputs;
}
