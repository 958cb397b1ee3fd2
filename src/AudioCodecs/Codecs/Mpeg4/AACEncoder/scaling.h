// Input level scaling: the guard on every block of client samples and the
// automatic gain control that looks one frame ahead and keeps the coded
// signal below a bit-rate dependent threshold under full scale.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PsyConfig;
struct PsyChannel;

struct GainPlan {
    float threshold;
    float recoveryStep; // 4.41 / sample rate
    float startGain;
    float endGain;
    int32_t rampPosition; // 99 constant, -1 whole-frame ramp, 0..7 ramp within that subblock
};

// The gain-control fields of the psychoacoustic configuration.
struct InputScalingState {
    float* longRamp;
    uint32_t longRampCount;
    float* shortRamp;
    uint32_t shortRampCount;
    GainPlan* currentPlan;
    GainPlan* nextPlan;
};

constexpr float kInputClampLevel = 163840.0f;

// Builds the ramps and the two plans into the configuration's state; on an
// error what was made stays for FreeInputScaling.
ErrorRecord* CreateInputScaling(PsyConfig* config, uint32_t frameLength, float sampleRate, int32_t noShortBlocks);
void FreeInputScaling(InputScalingState* state);
void SetScalingThreshold(GainPlan* plan, int32_t bitRate, int32_t quality);
// signal: the next frame, channelStride floats apart per channel.
void PlanInputGain(PsyConfig* config, PsyChannel* const* channels, const float* signal, uint32_t channelCount,
                   uint32_t channelStride);
// Applies the current plan to every channel's delayed input.
void ApplyInputGain(PsyConfig* config, PsyChannel* const* channels, uint32_t channelCount);
// Replaces every non-finite sample by 0 and clamps the rest to +-163840;
// "invalid audio data" (source `scaling`) when a sample was not finite.
ErrorRecord* ClampInputSamples(float* samples, uint32_t count);
ErrorRecord* ClampInputSamplesPlain(float* samples, uint32_t count);
uint32_t ClampScalingMode(int32_t mode, bool force);
void ScaleAndOffset(const float* input, int32_t inputStride, float gain, float offset, float* output,
                    int32_t outputStride, int32_t count);
// A raised-cosine fall of n points that omits both end points.
void MakeFadeRamp(float* ramp, uint32_t n);
