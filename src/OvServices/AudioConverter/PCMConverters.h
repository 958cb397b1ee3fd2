// Stages between two linear PCM formats and the factory that plans them:
// sample-format steps (one sample kernel each), the channel stage and the
// sample-rate stage.
#pragma once

#include "OvServices/AudioConverter/AudioConverterBase.h"
#include "OvServices/AudioConverter/ConverterFactory.h"
#include "OvServices/AudioConverter/PCMKernels.h"

#include "Utility/OvAudioChannelLayout.h"

// Base of the constant-bit-rate stages: frames in give frames out.
class CBRConverter : public BufferedAudioConverter {
public:
    // Throws 'fmt?' when either side has 0 bytes per frame.
    CBRConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output);
    ~CBRConverter() override;

    OSStatus GetPropertyInfo(UInt32 id, UInt32* size, bool* writable) override;
    OSStatus GetProperty(UInt32 id, UInt32& size, void* value) override;
    OSStatus RenderOutput(AudioBufferList& output, UInt32 framesWanted, UInt32& framesProduced,
                          AudioStreamPacketDescription* descriptions) override;
    virtual void ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output) = 0;

    UInt32 InputBytesPerFrame() const { return mInputBytesPerFrame; }
    UInt32 OutputBytesPerFrame() const { return mOutputBytesPerFrame; }

protected:
    // Samples per buffer for a run of frames of the input format.
    UInt32 SamplesPerBuffer(UInt32 frames) const;

    UInt32 mInputBytesPerFrame;
    UInt32 mOutputBytesPerFrame;
};

class PCMConverter2 : public CBRConverter {
public:
    PCMConverter2(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                  PCMKernel kernel);
    ~PCMConverter2() override;
    const char* GetClassName() const override { return "PCMConverter2"; }
    PlStringRef GetName() const override;
    void ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output) override;
    PCMKernel Kernel() const { return mKernel; }

private:
    PCMKernel mKernel;
};

class PCMConverter_Scaled : public CBRConverter {
public:
    PCMConverter_Scaled(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                        PCMScaledKernel kernel, Float32 scale);
    ~PCMConverter_Scaled() override;
    const char* GetClassName() const override { return "PCMConverter_Scaled"; }
    PlStringRef GetName() const override;
    void ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output) override;
    PCMScaledKernel Kernel() const { return mKernel; }
    Float32 Scale() const { return mScale; }

private:
    PCMScaledKernel mKernel;
    Float32 mScale;
};

class PCMConverterI1 : public CBRConverter {
public:
    PCMConverterI1(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                   PCMParamKernel kernel, UInt32 parameter);
    ~PCMConverterI1() override;
    const char* GetClassName() const override { return "PCMConverterI1"; }
    PlStringRef GetName() const override;
    void ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output) override;
    PCMParamKernel Kernel() const { return mKernel; }
    UInt32 Parameter() const { return mParameter; }

private:
    PCMParamKernel mKernel;
    UInt32 mParameter;
};

// One sample-format step.
struct PCMStep {
    enum Kind : UInt32 { kNoStep = 0, kSame = 1, kPlain = 2, kScaled = 3, kParameter = 4 };
    UInt32 mKind = kNoStep;
    PCMKernel mPlain = nullptr;
    PCMScaledKernel mScaled = nullptr;
    PCMParamKernel mParam = nullptr;
    Float32 mScale = 1.0f;
    UInt32 mParameter = 0;
};

// The step from source toward target. When two steps are needed the target
// is rewritten to the intermediate format that the returned step produces.
PCMStep SelectPCMStep(const AudioStreamBasicDescription& source, AudioStreamBasicDescription& target);

// Rewrites a PCM description to another channel count and interleaving.
void SetChannelsAndInterleaving(AudioStreamBasicDescription& format, UInt32 channels, bool interleaved);

class PCMConverterFactory : public ConverterFactory {
public:
    PCMConverterFactory();
    OSStatus CreateConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                             ConverterSettings& settings, AudioConverterChain& chain,
                             PCMConverterFactory& pcmFactory) override;
};
