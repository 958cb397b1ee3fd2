// Attack detectors of block switching: a peak detector over the filtered
// look-ahead (two parameter sets and a raw-input test) and an energy
// detector, writing one flag word per 32-sample subblock.
#pragma once

#include <cstdint>

struct PsyChannel;

// Flag bits per subblock.
enum : uint16_t {
    kAttackFirst = 1,
    kAttackFirstStrong = 2,
    kAttackRaw = 4,
    kAttackSecond = 8,
    kAttackSecondStrong = 16,
    kAttackEnergy = 32,
};

struct AttackTuning {
    float ratio4, ratio2, ratio1;
    float rawRatio;
    float release4, release2, release;
    uint32_t flags; // bit 0: second parameter set; bit 1: energy detector
    float ratio4b, ratio2b, ratio1b;
    float energyRatio;
    float release4b, release2b, releaseB;
    float energyDecay;
};

// The detectors' fields of the psychoacoustic channel record. Histories hold
// the value of 1, 2, ... subblocks ago at index 0, 1, ...
struct AttackDetectorState {
    float energyHistory[8];
    int32_t energyIndex;
    float m4History[4], m4;
    float m2History[4], m2;
    float envelopeHistory[3], envelope, peak;
    float m4bHistory[4], m4b;
    float m2bHistory[4], m2b;
    float envelopeBHistory[3], envelopeB, peakCopy;
    float rawM4History[4], rawM4;
    float rawM2History[4], rawM2;
    float rawPeakHistory[4], rawPeak;
    float rawGroupMinima[4];
    int32_t energyHoldCounter;
    float heldEnergy;
};

extern const float kAttackFilterTaps1[4];
extern const float kAttackFilterTaps2[4];

// Start values of the detectors and the attack filters' taps and states.
int32_t InitAttackState(PsyChannel* channel);
void SetAttackTuning(AttackTuning* tuning, float sampleRate, int32_t bitRate);
// filtered and raw hold 32 x subblockCount samples; flags one word per
// subblock. The raw input is examined only when mode is above 32.
int32_t DetectPeakAttacks(const float* filtered, const float* raw, uint16_t* flags, int32_t subblockCount,
                          PsyChannel* channel, const AttackTuning* tuning, int32_t mode);
void DetectEnergyAttacks(const float* filtered, uint16_t* flags, int32_t subblockCount, PsyChannel* channel,
                         const AttackTuning* tuning);
