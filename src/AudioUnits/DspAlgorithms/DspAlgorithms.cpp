#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DspLib/DspLib.h"

namespace {

// Process-wide counters: bytes held through DspAllocate, their peak, and the
// reports issued. Nothing depends on them; relaxed atomics keep them free of
// data races when several threads allocate at once.
std::atomic<uint32_t> sBytesHeld{0};
std::atomic<uint32_t> sPeakBytesHeld{0};
std::atomic<uint32_t> sReports{0};

constexpr const char* kBaseName = "DspAlgorithms";

} // namespace

DspAlgorithmsCounters GetDspAlgorithmsCounters()
{
    return {sBytesHeld.load(std::memory_order_relaxed), sPeakBytesHeld.load(std::memory_order_relaxed),
            sReports.load(std::memory_order_relaxed)};
}

void DspAlgorithms::ReportAs(const char* className, int number)
{
    std::printf("DSP Sound assertion in %s at line %d\n", className, number);
    std::fflush(stdout);
    sReports.fetch_add(1, std::memory_order_relaxed);
}

void DspAlgorithms::Report(int number) const { ReportAs(GetClassName(), number); }

void* DspAllocate(uint32_t byteCount)
{
    void* block = byteCount != 0 ? std::calloc(1, byteCount) : nullptr;
    if (block == nullptr) {
        DspAlgorithms::ReportAs(kBaseName, 239);
        return nullptr;
    }
    const uint32_t held = sBytesHeld.fetch_add(byteCount, std::memory_order_relaxed) + byteCount;
    uint32_t peak = sPeakBytesHeld.load(std::memory_order_relaxed);
    while (held > peak && !sPeakBytesHeld.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    return block;
}

float* DspAllocateFloats(uint64_t count)
{
    if (count == 0 || count > UINT32_MAX / sizeof(float)) {
        DspAlgorithms::ReportAs(kBaseName, 239);
        return nullptr;
    }
    return static_cast<float*>(DspAllocate(uint32_t(count * sizeof(float))));
}

void DspFree(void* block, uint32_t byteCount)
{
    if (block == nullptr)
        return;
    std::free(block);
    sBytesHeld.fetch_sub(byteCount, std::memory_order_relaxed);
}

void DspFreeFloats(float* block, uint64_t count)
{
    DspFree(block, uint32_t(count * sizeof(float)));
}

float** DspAllocateChannelBuffers(uint32_t channels, uint32_t frames, bool contiguous)
{
    if (channels == 0) {
        DspAlgorithms::ReportAs(kBaseName, 274);
        return nullptr;
    }
    if (frames == 0) {
        DspAlgorithms::ReportAs(kBaseName, 275);
        return nullptr;
    }
    const uint32_t pointers = contiguous ? 1 : channels;
    auto** array = static_cast<float**>(DspAllocate(uint32_t(pointers * sizeof(float*))));
    if (array == nullptr) {
        DspAlgorithms::ReportAs(kBaseName, 284);
        return nullptr;
    }
    const uint64_t floatsEach = contiguous ? uint64_t(channels) * frames : frames;
    for (uint32_t i = 0; i < pointers; ++i) {
        array[i] = DspAllocateFloats(floatsEach);
        if (array[i] == nullptr) {
            DspAlgorithms::ReportAs(kBaseName, 289);
            return array;
        }
    }
    return array;
}

float** DspFreeChannelBuffers(float** buffers, uint32_t channels, uint32_t frames, bool contiguous)
{
    if (buffers == nullptr)
        return nullptr;
    if (channels == 0) {
        DspAlgorithms::ReportAs(kBaseName, 302);
        return buffers;
    }
    const uint32_t pointers = contiguous ? 1 : channels;
    const uint64_t floatsEach = contiguous ? uint64_t(channels) * frames : frames;
    for (uint32_t i = 0; i < pointers; ++i)
        DspFreeFloats(buffers[i], floatsEach);
    DspFree(buffers, uint32_t(pointers * sizeof(float*)));
    return nullptr;
}

void DspClampParameters(const float* low, const float* high, float* values, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i] > high[i])
            values[i] = high[i];
        if (values[i] < low[i])
            values[i] = low[i];
    }
}

int32_t DspTruncateToInt(double value)
{
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT32_MIN;
    return int32_t(value);
}

int32_t DspTruncateToInt(float value) { return DspTruncateToInt(double(value)); }

const char* DspAlgorithms::GetClassName() const { return kBaseName; }

DspAlgorithms::~DspAlgorithms() = default;

uint32_t DspAlgorithms::GetSampleRate() const { return mSampleRate; }

void DspAlgorithms::Reset() {}

void DspAlgorithms::GetMeters(float*) {}

uint32_t DspAlgorithms::GetOutputFrameCount(uint32_t inputFrames) const { return inputFrames; }

uint32_t DspAlgorithms::GetInputChannelCount() const { return mInputChannels; }

uint32_t DspAlgorithms::GetOutputChannelCount() const { return mOutputChannels; }

void DspAlgorithms::SetParameter(uint32_t, float) {}

float DspAlgorithms::GetParameter(uint32_t) const { return 0.0f; }

bool DspAlgorithms::SetChannelCounts(uint32_t inputChannels, uint32_t outputChannels)
{
    int failure = 0;
    if (inputChannels > kMaxChannels)
        failure = 424;
    else if (outputChannels > kMaxChannels)
        failure = 425;
    else if (inputChannels == 0)
        failure = 426;
    else if (outputChannels == 0)
        failure = 427;
    if (failure != 0) {
        ReportAs(kBaseName, failure);
        return false;
    }
    mInputChannels = inputChannels;
    mOutputChannels = outputChannels;
    return true;
}

namespace {

// The checks both chunking operations share; the report number of the first
// failing one, else 0.
int ChunkingCheck(const void* in, const void* out, uint32_t inputs, uint32_t outputs, int first)
{
    if (in == nullptr)
        return first;
    if (out == nullptr)
        return first + 1;
    if (inputs > DspAlgorithms::kMaxChannels)
        return first + 2;
    if (inputs == 0)
        return first + 3;
    if (outputs > DspAlgorithms::kMaxChannels)
        return first + 4;
    if (outputs == 0)
        return first + 5;
    return 0;
}

} // namespace

uint32_t DspAlgorithms::ProcessNonInterleaved(float* const* in, float* const* out, uint32_t frames)
{
    if (int failure = ChunkingCheck(in, out, mInputChannels, mOutputChannels, 364)) {
        ReportAs(kBaseName, failure);
        return 0;
    }
    if (frames == 0)
        return 0;
    const uint32_t block = mBlockFrames != 0 ? mBlockFrames : 1;
    float* inputs[kMaxChannels];
    float* outputs[kMaxChannels];
    uint32_t consumed = 0, produced = 0;
    while (consumed < frames) {
        const uint32_t n = frames - consumed < block ? frames - consumed : block;
        for (uint32_t c = 0; c < mInputChannels; ++c)
            inputs[c] = in[c] != nullptr ? in[c] + consumed : nullptr;
        for (uint32_t c = 0; c < mOutputChannels; ++c)
            outputs[c] = out[c] != nullptr ? out[c] + produced : nullptr;
        produced += ProcessNonInterleavedBlock(inputs, outputs, n);
        consumed += n;
    }
    return produced;
}

uint32_t DspAlgorithms::ProcessInterleaved(const float* in, float* out, uint32_t frames)
{
    if (int failure = ChunkingCheck(in, out, mInputChannels, mOutputChannels, 328)) {
        Report(failure);
        return 0;
    }
    if (frames == 0)
        return 0;
    const uint32_t block = mBlockFrames != 0 ? mBlockFrames : 1;
    uint64_t consumed = 0, produced = 0;
    while (consumed < frames) {
        const uint32_t n = frames - consumed < block ? uint32_t(frames - consumed) : block;
        produced += ProcessInterleavedBlock(in + consumed * mInputChannels, out + produced * mOutputChannels, n);
        consumed += n;
    }
    return uint32_t(produced);
}
