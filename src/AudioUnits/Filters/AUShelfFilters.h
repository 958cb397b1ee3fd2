// The high- and low-shelf units: twins that boost or cut everything above
// (high shelf) or below (low shelf) a corner frequency by up to 40 dB, one
// BiquadFilter per channel.
#pragma once

#include "AudioUnits/Base/AUEffectBase.h"
#include "AudioUnits/Filters/BiquadFilter.h"

#include <atomic>

enum : AudioUnitParameterID { kShelfParam_CutoffFrequency = 0, kShelfParam_Gain = 1 };

class AUShelfFilter : public AUEffectBase {
public:
    enum Kind { kHighShelf, kLowShelf };

    AUShelfFilter(AudioComponentInstance instance, Kind kind);

    AUKernelBase* NewKernel() override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                          UInt32 bufferOffset) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus RestoreState(PlTypeRef state) override;
    Float64 GetTailTime() override { return 0.001; }
    bool SupportsTail() override { return true; }
    bool ValidFormat(AudioUnitScope scope, AudioUnitElement element,
                     const AudioStreamBasicDescription& format) override;

    UInt32 ParameterVersion() const { return mVersion.load(std::memory_order_acquire); }
    // Designs the shelf of the current parameters into a filter record.
    void Design(BiquadFilter& filter);

private:
    Kind mKind;
    std::atomic<UInt32> mVersion{0};
};

class AUHighShelfFilter : public AUShelfFilter {
public:
    explicit AUHighShelfFilter(AudioComponentInstance instance) : AUShelfFilter(instance, kHighShelf) {}
};

class AULowShelfFilter : public AUShelfFilter {
public:
    explicit AULowShelfFilter(AudioComponentInstance instance) : AUShelfFilter(instance, kLowShelf) {}
};

class ShelfKernel : public AUKernelBase {
public:
    explicit ShelfKernel(AUShelfFilter& unit) : AUKernelBase(unit), mUnit(unit) {}

    void Reset() override { mFilter.Reset(); }
    void ProcessFloat32(const Float32* source, Float32* destination, UInt32 frames, UInt32 channelStride,
                        bool& ioSilence) override;

private:
    AUShelfFilter& mUnit;
    BiquadFilter mFilter;
    SInt64 mVersion = -1;
};

// The two units' kernels differ only in the design their unit makes.
class HighShelfKernel : public ShelfKernel {
public:
    using ShelfKernel::ShelfKernel;
};

class LowShelfKernel : public ShelfKernel {
public:
    using ShelfKernel::ShelfKernel;
};
