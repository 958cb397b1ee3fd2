#include "AudioUnits/DspAlgorithms/DspLibRMS.h"

#include <cmath>
#include <cstring>

namespace {
constexpr const char* kName = "DspLibRMS";
constexpr float kLow[DspLibRMS::kParameterCount] = {0.0f, 0.1f, 1.0f};
constexpr float kHigh[DspLibRMS::kParameterCount] = {2.0f, 100000.0f, 192000.0f};
constexpr float kWeights[DspLibRMS::kMaxInputs] = {1.0f, 1.0f, 1.0f, 0.0f, 1.41f, 1.41f, 1.41f, 1.41f};
constexpr float kFloor = 1e-10f;
} // namespace

DspLibRMS::DspLibRMS(uint32_t channels)
{
    if (channels > kMaxInputs) {
        ReportAs(kName, 30);
        return;
    }
    if (!SetChannelCounts(channels, 1)) {
        ReportAs(kName, 31);
        return;
    }
    if ((mChannelState = DspAllocateFloats(channels)) == nullptr) {
        ReportAs(kName, 34);
        return;
    }
    mInitialized = true;
    mWindowSum = 0.0;
    Apply();
}

DspLibRMS::~DspLibRMS()
{
    ReleaseWindow();
    DspFreeFloats(mChannelState, mInputChannels);
}

const char* DspLibRMS::GetClassName() const { return kName; }

void DspLibRMS::SetSampleRate(uint32_t sampleRate) { SetParameter(2, float(sampleRate)); }

uint32_t DspLibRMS::GetSampleRate() const { return mSampleRate; }

uint32_t DspLibRMS::GetMeterCount() const { return 0; }

void DspLibRMS::SetParameter(uint32_t id, float value)
{
    if (id >= kParameterCount) {
        Report(94);
        return;
    }
    if (!mInitialized) {
        Report(95);
        return;
    }
    mParams[id] = value;
    Apply();
}

void DspLibRMS::ApplyParameters(const float values[kParameterCount])
{
    if (values != nullptr && values != mParams)
        std::memcpy(mParams, values, sizeof(mParams));
    Apply();
}

void DspLibRMS::ReleaseWindow()
{
    DspFreeFloats(mWindow, uint64_t(mWindowFrames) * mInputChannels);
    mWindow = mWindowCursor = mWindowEnd = nullptr;
}

void DspLibRMS::Apply()
{
    if (!mInitialized) {
        Report(110);
        return;
    }
    DspClampParameters(kLow, kHigh, mParams, kParameterCount);
    mMode = DspTruncateToInt(mParams[0]);
    const int32_t rate = DspTruncateToInt(mParams[2]);
    if (rate > 0)
        mSampleRate = uint32_t(rate);
    const float t = mParams[1];
    if (mMode == 0) {
        ReleaseWindow();
        mWindowFrames = 0;
        const float a = std::exp(-2.2f / (float(mSampleRate) * t / 1000.0f));
        mCoefficient = a;
        mOneMinusCoefficient = 1.0f - a;
        for (uint32_t c = 0; c < mInputChannels; ++c)
            mChannelGains[c] = kWeights[c] * (1.0f - a);
    } else if (mMode == 1 || mMode == 2) {
        // A window of at least one frame: below 1000 ms x Hz the product
        // truncates to 0, and a window without terms cannot slide.
        int32_t frames = DspTruncateToInt(float(mSampleRate) * t / 1000.0f);
        if (frames < 1)
            frames = 1;
        if (uint32_t(frames) != mWindowFrames) {
            ReleaseWindow();
            mWindowFrames = uint32_t(frames);
            mWindow = DspAllocateFloats(uint64_t(mWindowFrames) * mInputChannels);
            if (mWindow == nullptr) {
                Report(151);
                mWindowFrames = 0;
            } else {
                mWindowCursor = mWindow;
                mWindowEnd = mWindow + size_t(mWindowFrames) * mInputChannels;
            }
            mWindowSum = 0.0;
            mInverseWindowFrames = 1.0f / float(frames);
        }
    }
}

void DspLibRMS::Reset()
{
    if (!mInitialized) {
        Report(51);
        return;
    }
    mWindowSum = 0.0;
    if (mWindow != nullptr) {
        std::memset(mWindow, 0, size_t(mWindowFrames) * mInputChannels * sizeof(float));
        mWindowCursor = mWindow;
    }
    std::memset(mChannelState, 0, size_t(mInputChannels) * sizeof(float));
}

bool DspLibRMS::Kernel(const float* x, uint32_t step, float& out)
{
    const uint32_t channels = mInputChannels;
    if (mMode == 0) {
        float sum = 0.0f;
        for (uint32_t c = 0; c < channels; ++c) {
            const float v = x[size_t(c) * step];
            mChannelState[c] = mChannelState[c] * mCoefficient + v * v;
            sum += mChannelState[c] * mChannelGains[c];
        }
        out = sum + kFloor;
        return true;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        const float v = x[size_t(c) * step];
        mWindowSum -= *mWindowCursor;
        *mWindowCursor = mMode == 1 ? v * v * kWeights[c] : v * kWeights[c];
        mWindowSum += *mWindowCursor;
        ++mWindowCursor;
    }
    if (mWindowCursor >= mWindowEnd)
        mWindowCursor = mWindow;
    out = float(double(mInverseWindowFrames) * mWindowSum + double(kFloor));
    return true;
}

uint32_t DspLibRMS::ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames)
{
    const int failure = in == nullptr ? 257 : out == nullptr ? 258 : !mInitialized ? 259 : 0;
    if (failure != 0) {
        Report(failure);
        return frames;
    }
    const uint32_t channels = mInputChannels;
    for (uint32_t c = 0; c < channels; ++c)
        if (in[c] == nullptr)
            return frames;
    float* y = out[0];
    if (y == nullptr)
        return frames;
    if (mMode != 0 && mMode != 1 && mMode != 2) {
        Report(333);
        return frames;
    }
    if (mMode != 0 && mWindow == nullptr) {
        if (mMode == 2)
            std::memmove(y, in[0], size_t(frames) * sizeof(float));
        return frames;
    }
    float x[kMaxInputs];
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c)
            x[c] = in[c][i];
        Kernel(x, 1, y[i]);
    }
    return frames;
}

uint32_t DspLibRMS::ProcessInterleavedBlock(const float* in, float* out, uint32_t frames)
{
    const int failure = in == nullptr ? 171 : out == nullptr ? 172 : !mInitialized ? 173 : 0;
    if (failure != 0) {
        Report(failure);
        return frames;
    }
    if (mMode != 0 && mMode != 1 && mMode != 2) {
        Report(247);
        return frames;
    }
    if (mMode != 0 && mWindow == nullptr) {
        if (mMode == 2)
            std::memmove(out, in, size_t(frames) * sizeof(float));
        return frames;
    }
    const uint32_t channels = mInputChannels;
    for (uint32_t i = 0; i < frames; ++i) {
        float y;
        Kernel(in + size_t(i) * channels, 1, y);
        out[i] = y;
    }
    return frames;
}
