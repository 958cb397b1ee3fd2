#include "AudioUnits/DspAlgorithms/DspLibDelay.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "AudioUnits/DspAlgorithms/DspLibFFT.h"
#include "AudioUnits/DspAlgorithms/DspLibFIR.h"

namespace {
constexpr const char* kName = "DspLibDelay";
constexpr float kLow[DspLibDelay::kParameterCount] = {0, 0, 4};
constexpr float kHigh[DspLibDelay::kParameterCount] = {1000000, 1, 128};

// Copies frames samples (of width floats each) into a ring of ringFrames
// frames from position at on, wrapping once.
void RingWrite(float* ring, uint32_t ringFrames, uint32_t at, const float* in, uint32_t frames, uint32_t width)
{
    const uint32_t space = ringFrames - at;
    if (space <= frames) {
        std::memcpy(ring + size_t(at) * width, in, size_t(space) * width * sizeof(float));
        std::memcpy(ring, in + size_t(space) * width, size_t(frames - space) * width * sizeof(float));
    } else {
        std::memcpy(ring + size_t(at) * width, in, size_t(frames) * width * sizeof(float));
    }
}

void RingRead(const float* ring, uint32_t ringFrames, uint32_t at, float* out, uint32_t frames, uint32_t width)
{
    const uint32_t space = ringFrames - at;
    if (space <= frames) {
        std::memcpy(out, ring + size_t(at) * width, size_t(space) * width * sizeof(float));
        std::memcpy(out + size_t(space) * width, ring, size_t(frames - space) * width * sizeof(float));
    } else {
        std::memcpy(out, ring + size_t(at) * width, size_t(frames) * width * sizeof(float));
    }
}

} // namespace

DspLibDelay::DspLibDelay(uint32_t channels)
{
    if (!SetChannelCounts(channels, channels)) {
        ReportAs(kName, 21);
        return;
    }
    mInitialized = true;
    ApplyParameters();
}

DspLibDelay::~DspLibDelay() { ReleaseAll(); }

const char* DspLibDelay::GetClassName() const { return kName; }

void DspLibDelay::SetSampleRate(uint32_t) {}

uint32_t DspLibDelay::GetMeterCount() const { return 0; }

void DspLibDelay::ReleaseAll()
{
    DspFreeFloats(mRing, uint64_t(mRingFrames) * mInputChannels);
    mRing = nullptr;
    delete mFractionalFilter;
    mFractionalFilter = nullptr;
}

void DspLibDelay::SetParameter(uint32_t id, float value)
{
    if (id >= kParameterCount) {
        Report(69);
        return;
    }
    if (!mInitialized) {
        Report(70);
        return;
    }
    mParams[id] = value;
    ApplyParameters();
}

void DspLibDelay::Reset()
{
    if (!mInitialized) {
        Report(56);
        return;
    }
    if (mRing != nullptr)
        std::memset(mRing, 0, size_t(mRingFrames) * mInputChannels * sizeof(float));
}

int64_t DspLibDelay::DesignFractionalFilter(float d, int32_t n)
{
    const float f = d - float(n);
    // A NaN order passes the clamp; it designs at the default order.
    const int32_t order = std::isnan(mParams[2]) ? 8 : DspTruncateToInt(double(mParams[2]) + 0.5);
    const uint32_t length = uint32_t(order + 2);
    const int32_t bulk = DspTruncateToInt(float(length) * 0.5f - 1.0f - f + 0.5f);
    const int32_t p = DspTruncateToInt(std::log(double(length)) / std::log(2.0) + 0.5);
    const uint32_t frame = 1u << (p + 1);
    mDesignLength = length;
    mDesignFrameSize = frame;
    mDesignBulkDelay = bulk;

    std::vector<float> response, taps;
    try {
        response.assign(frame, 0.0f);
        taps.assign(frame, 0.0f);
    } catch (const std::bad_alloc&) {
        Report(151);
        ReleaseAll();
        mInitialized = false;
        return -1;
    }
    {
        // Twice the spectrum of a delay by f, turned into N samples by one
        // synthesis with the rectangular window.
        DspLibFFT fft(1, true);
        fft.SetParameter(0, float(p + 1));
        fft.SetParameter(1, 0.0f);
        fft.SetParameter(2, 0.0f);
        fft.SetParameter(3, 1.0f);
        DspSplitSpectrum* spectrum = fft.IsInitialized() ? fft.GetSpectrum(0) : nullptr;
        if (spectrum == nullptr || spectrum->mLength != frame / 2) {
            Report(151);
            ReleaseAll();
            mInitialized = false;
            return -1;
        }
        const float theta = float(-2.0 * M_PI) * f / float(frame);
        for (uint32_t k = 1; k < frame / 2; ++k) {
            spectrum->mReal[k] = 2.0f * std::cos(float(k) * theta);
            spectrum->mImag[k] = 2.0f * std::sin(float(k) * theta);
        }
        spectrum->mReal[0] = 2.0f * std::cos(0.0f);
        spectrum->mImag[0] = -2.0f * std::sin(float(-M_PI) * f);
        fft.Synthesize();
        float* outputs[1] = {response.data()};
        fft.ProcessStep(nullptr, outputs, frame);
    }
    // Centre the response on the bulk delay and taper it over L points.
    const uint32_t shift = bulk >= 0 ? uint32_t(bulk) % frame : 0;
    for (uint32_t i = 0; i < frame; ++i)
        taps[(i + shift) % frame] = response[i];
    const double r = 0.5;
    for (uint32_t i = 0; i < length && i < frame; ++i) {
        const double t = length > 1 ? double(i) / double(length - 1) : 0.0;
        double w = 1.0;
        if (t < r / 2)
            w = (std::cos((t - r / 2) * 2.0 * M_PI / r) + 1.0) / 2.0;
        else if (t > 1.0 - r / 2)
            w = (std::cos((t - 1.0 + r / 2) * 2.0 * M_PI / r) + 1.0) / 2.0;
        taps[i] = float(double(taps[i]) * w);
    }
    if (mFractionalFilter == nullptr) {
        mFractionalFilter = new (std::nothrow) DspLibFIR(mInputChannels, nullptr, 0, true);
        if (mFractionalFilter == nullptr || !mFractionalFilter->IsInitialized()) {
            Report(151);
            ReleaseAll();
            mInitialized = false;
            return -1;
        }
    }
    mFractionalFilter->SetCoefficients(taps.data() + 1, uint32_t(order), true);
    if (n < bulk - 1) {
        Report(164);
        return 0;
    }
    return int64_t(n) - (bulk - 1);
}

void DspLibDelay::ApplyParameters()
{
    if (!mInitialized) {
        Report(84);
        return;
    }
    DspClampParameters(kLow, kHigh, mParams, kParameterCount);
    const float d = mParams[0];
    int64_t n = DspTruncateToInt(d + 0.5f);
    if (n < 0) // a NaN delay: keep the ring as it is
        return;
    if (SwitchOn() && d > 0.0f) {
        n = DesignFractionalFilter(d, int32_t(n));
        if (n < 0)
            return;
    }
    if (uint32_t(n) == mDelayFrames && (mRing != nullptr || n == 0))
        return;
    DspFreeFloats(mRing, uint64_t(mRingFrames) * mInputChannels);
    mRing = nullptr;
    mDelayFrames = uint32_t(n);
    mRingFrames = mBlockFrames + mDelayFrames;
    mRing = DspAllocateFloats(uint64_t(mRingFrames) * mInputChannels);
    if (mRing == nullptr) {
        Report(182);
        mRingFrames = 0;
        ReleaseAll();
        mInitialized = false;
        return;
    }
    mReadPosition = 0;
    mWritePosition = mDelayFrames;
}

uint32_t DspLibDelay::ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames)
{
    if (!mInitialized || in == nullptr || frames > mBlockFrames)
        return frames;
    for (uint32_t c = 0; c < mInputChannels; ++c) {
        if (mDelayFrames == 0 || mRing == nullptr) {
            if (out != nullptr && out[c] != nullptr && in[c] != nullptr && out[c] != in[c])
                std::memmove(out[c], in[c], size_t(frames) * sizeof(float));
            continue;
        }
        float* ring = mRing + size_t(c) * mRingFrames;
        if (in[c] != nullptr)
            RingWrite(ring, mRingFrames, mWritePosition, in[c], frames, 1);
        if (out != nullptr && out[c] != nullptr)
            RingRead(ring, mRingFrames, mReadPosition, out[c], frames, 1);
    }
    if (mRingFrames != 0 && mDelayFrames != 0) {
        mWritePosition = (mWritePosition + frames) % mRingFrames;
        mReadPosition = (mReadPosition + frames) % mRingFrames;
    }
    if (SwitchOn() && mFractionalFilter != nullptr && out != nullptr)
        mFractionalFilter->ProcessNonInterleaved(out, out, frames);
    return frames;
}

uint32_t DspLibDelay::ProcessInterleavedBlock(const float* in, float* out, uint32_t frames)
{
    if (!mInitialized || in == nullptr || frames > mBlockFrames)
        return frames;
    const uint32_t channels = mInputChannels;
    if (mDelayFrames == 0 || mRing == nullptr) {
        if (out != nullptr && out != in)
            std::memmove(out, in, size_t(frames) * channels * sizeof(float));
    } else {
        RingWrite(mRing, mRingFrames, mWritePosition, in, frames, channels);
        if (out != nullptr)
            RingRead(mRing, mRingFrames, mReadPosition, out, frames, channels);
        mWritePosition = (mWritePosition + frames) % mRingFrames;
        mReadPosition = (mReadPosition + frames) % mRingFrames;
    }
    if (SwitchOn() && mFractionalFilter != nullptr && out != nullptr)
        mFractionalFilter->ProcessInterleaved(out, out, frames);
    return frames;
}
