// The base of the DSP algorithm classes: channel counts, a sample rate, a
// block size, numbered float parameters, block-wise processing of float
// audio in planar or interleaved layout, and the services every class uses
// (a counted allocator, per-channel buffers, the parameter clamp and the
// assertion report through which misuse is signalled).
//
// No class of this family throws or returns a status: a failed check prints
// "DSP Sound assertion in <class> at line <number>" to standard output,
// counts it, and the operation then does what its class documents.
#pragma once

#include <cstdint>

class DspAlgorithms {
public:
    // The largest channel count of any class.
    static constexpr uint32_t kMaxChannels = 128;
    // A level no audio reaches (+60 dB above full scale). The dynamics
    // engines read a sample beyond it (after their input gain), an infinity
    // or a NaN as silence in their detectors and play it clamped, so that
    // such a stretch neither overflows their state nor passes at its level.
    static constexpr float kLevelBound = 1024.0f;

    DspAlgorithms() = default;
    DspAlgorithms(const DspAlgorithms&) = delete;
    DspAlgorithms& operator=(const DspAlgorithms&) = delete;

    virtual const char* GetClassName() const;
    virtual ~DspAlgorithms();
    virtual void SetSampleRate(uint32_t sampleRate) = 0;
    virtual uint32_t GetSampleRate() const;
    virtual void Reset();
    // Chunk the call into blocks of at most mBlockFrames frames; input and
    // output positions advance separately (by the chunk, and by what the
    // kernel reports). Return the frames written.
    virtual uint32_t ProcessNonInterleaved(float* const* in, float* const* out, uint32_t frames);
    virtual uint32_t ProcessInterleaved(const float* in, float* out, uint32_t frames);
    virtual uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) = 0;
    virtual uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) = 0;
    virtual uint32_t GetMeterCount() const = 0;
    virtual void GetMeters(float* record);
    virtual uint32_t GetOutputFrameCount(uint32_t inputFrames) const;
    virtual uint32_t GetInputChannelCount() const;
    virtual uint32_t GetOutputChannelCount() const;
    virtual void SetParameter(uint32_t id, float value);
    virtual float GetParameter(uint32_t id) const;

    uint32_t GetBlockFrames() const { return mBlockFrames; }
    // Whether the object may process: classes clear it when a set-up step
    // (an allocation, a refused count) failed, and it stays clear.
    bool IsReady() const { return mReady; }
    uint32_t GetMaxOutputFrames() const { return mMaxOutputFrames; }

    // Stores both counts (1 to 128 each); reports 424, 425, 426 or 427 and
    // stores nothing otherwise.
    bool SetChannelCounts(uint32_t inputChannels, uint32_t outputChannels);

    // The assertion report under this object's class name.
    void Report(int number) const;
    // The assertion report under a given class name.
    static void ReportAs(const char* className, int number);

protected:
    uint32_t mInputChannels = 0;
    uint32_t mOutputChannels = 0;
    uint32_t mSampleRate = 0;
    uint32_t mBlockFrames = 512;
    uint32_t mMaxOutputFrames = 512;
    bool mReady = true;
};

// The process-wide counters of the family (relaxed, for inspection only).
struct DspAlgorithmsCounters {
    uint32_t bytesHeld;
    uint32_t peakBytesHeld;
    uint32_t reports;
};
DspAlgorithmsCounters GetDspAlgorithmsCounters();

// A zero-filled block of byteCount bytes, counted; null (report 239) on
// failure or for 0 bytes.
void* DspAllocate(uint32_t byteCount);
// A zero-filled array of count floats; null (report 239) when the byte count
// does not fit the counted allocator or the allocation fails.
float* DspAllocateFloats(uint64_t count);
// Frees a block of DspAllocate with the size it was allocated with.
void DspFree(void* block, uint32_t byteCount);
void DspFreeFloats(float* block, uint64_t count);
// Per-channel buffers of zeroed floats: one pointer to channels x frames
// floats when contiguous, else one buffer per channel.
float** DspAllocateChannelBuffers(uint32_t channels, uint32_t frames, bool contiguous);
// Frees what DspAllocateChannelBuffers made; returns null (the array
// unchanged, nothing freed, report 302, for 0 channels).
float** DspFreeChannelBuffers(float** buffers, uint32_t channels, uint32_t frames, bool contiguous);
// values[i] = min(values[i], high[i]), then max with low[i]; NaN stays NaN.
void DspClampParameters(const float* low, const float* high, float* values, uint32_t count);
// (int)value as the processor's truncating conversion gives it, without
// undefined behaviour: NaN and values outside the int range give INT32_MIN.
int32_t DspTruncateToInt(float value);
int32_t DspTruncateToInt(double value);
