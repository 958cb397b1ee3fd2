// The graphic equaliser: ten octave bands or thirty-one third-octave bands,
// each a boost or cut of up to 20 dB, one BiquadFilter per band in series on
// every channel, with a 50 ms cross-fade when bypass is switched and a
// frequency-response property.
#pragma once

#include "AudioUnits/Base/AUEffectBase.h"
#include "AudioUnits/Filters/BiquadFilter.h"
#include "AudioUnits/Filters/FilterUnitSupport.h"

#include <atomic>

enum : AudioUnitParameterID { kGraphicEQParam_NumberOfBands = 10000 };

// A band set: its count and centre frequencies, published as one record so
// that a kernel never pairs the count of one set with the table of the
// other.
struct GraphicEQBandSet {
    UInt32 mCount;
    const Float32* mFrequencies;
};

// Writes the five coefficients of one band (centre f Hz, gain dB) of a set
// of bandCount bands at sample rate fs.
void DesignGraphicEQBand(double* coefficients, Float32 centre, Float32 gainDB, Float64 fs, UInt32 bandCount);

class AUGraphicEQ : public AUEffectBase {
public:
    static constexpr UInt32 kMaxBands = 31;

    explicit AUGraphicEQ(AudioComponentInstance instance);

    AUKernelBase* NewKernel() override;
    OSStatus Initialize() override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                          UInt32 bufferOffset) override;
    OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, PlArrayRef* outStrings) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    OSStatus SaveState(PlDictionaryRef* outState) override;
    OSStatus RestoreState(PlTypeRef state) override;
    Float64 GetTailTime() override { return 0.001; }
    bool SupportsTail() override { return true; }

    // What the kernels read on the render thread.
    UInt32 ParameterVersion() const { return mVersion.load(std::memory_order_acquire); }
    const GraphicEQBandSet& BandSet() const { return *mBandSet.load(std::memory_order_acquire); }
    bool EQBypassed() const { return mBypass.load(std::memory_order_acquire); }
    // The band's gain as played: within -20..20 dB, NaN as flat.
    Float32 BandGain(UInt32 band)
    {
        return AUPlayableValue(Globals().GetElement(0)->GetParameter(band), -20.0f, 20.0f, 0.0f);
    }

private:
    void RaiseVersion();

    std::atomic<UInt32> mVersion{0};
    std::atomic<const GraphicEQBandSet*> mBandSet;
    bool mRestoring = false;
    std::atomic<bool> mBypass{false};
};

class GraphicEQKernel : public AUKernelBase {
public:
    explicit GraphicEQKernel(AUGraphicEQ& unit);

    void Reset() override;
    void ProcessFloat32(const Float32* source, Float32* destination, UInt32 frames, UInt32 channelStride,
                        bool& ioSilence) override;

private:
    void DesignBands(const GraphicEQBandSet& set);
    UInt32 FadeLength() const;

    AUGraphicEQ& mUnit;
    BiquadFilter mFilters[AUGraphicEQ::kMaxBands];
    SInt64 mVersion = -1;
    UInt32 mBandCount = AUGraphicEQ::kMaxBands;
    bool mBypass = false;
    UInt32 mFadeLength;
    UInt32 mFadeRemaining = 0;
    double mFadePosition = 0.0;
    double mFadeStep = 0.0;
};
