// The encoder core's bit encoder state: the stream's framing, a copy of the
// element configuration, the bit buffer, the reservoir, the rate control
// across frames and, once per frame, the budget the rate loop must meet.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_fram.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_res.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bitbuffer.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/toolmain.h"

#include <cstdint>

struct PsyParams;
struct TnsRecord;

// Bit-rate control across frames.
struct RateControlState {
    int32_t demandBits;
    double sumBits;
    float longMean;
    float shortMean;
    float mixedMean;
    float meanTarget;
    float shortDecay;
    float longDecay;
    int32_t frameCounter;
    int32_t holdVbrc;
    int32_t holdAbr;
    int32_t nextMax;
    int32_t nextMin;
    int32_t frameCap;
    float lowTarget;
    float meanTarget2;
    float highTarget;
};

struct BitEncoderState {
    uint32_t streamType;
    uint32_t sampleRate;
    int32_t sfIndex;
    ElementConfig elementConfig;
    uint32_t reservedBits;
    uint32_t channelCount;
    uint16_t strategy;
    uint32_t rateMode;
    uint8_t sampleRateValid;
    uint8_t noReservoir;
    ReservoirCurves* longCurve;
    ReservoirCurves* shortCurve;
    uint32_t windowSequence[8];
    int32_t sideBits;
    int32_t blockBits;
    int32_t availableBits;
    int32_t loopBits;
    int32_t reservoirOverflowBits;
    int32_t fillBits;
    int32_t alignBits;
    uint32_t extensionBitsExcluded;
    int32_t extensionBits;
    int32_t maxFrameBits;
    int32_t minFrameBits;
    int32_t firstPassBits;
    RateControlState rate;
    uint32_t frameLength;
    uint32_t bitRate;
    FrameBitState* reservoir;
    uint32_t reservoirInfo[5]; // frame bytes, padding byte, reserved, fullness, size (bits)
    uint8_t writePce;
    uint8_t pceEveryFrame;
    uint8_t pceWritten;
    uint32_t pceBytes;
    uint32_t maxBlockBits;
    uint8_t adts;
    uint8_t protection;
    uint32_t blocksPerFrame;
    uint8_t originalCopy;
    uint8_t home;
    uint32_t bufferFullness;
    uint32_t frameStartBit;
    uint32_t blockIndex;
    uint32_t profile;
    BitBuffer* bitBuffer;
    uint32_t objectType;
    uint8_t ldVariant;
};

// What the budget reads of one channel: its window sequence, TNS record and
// (pairs) M/S band flags with the band layout.
struct BudgetChannel {
    uint32_t windowSequence;
    const TnsRecord* tns;     // null: no TNS
    const uint8_t* bandFlags; // null: no M/S
    uint32_t groupCount;
    uint32_t bandsPerGroup;
    uint32_t maxSfb;
};

// "number of channels too large", "out of memory", "invalid sample rate";
// on failure *out stays null and nothing is left allocated.
ErrorRecord* CreateBitEncoder(BitEncoderState** out, uint32_t sampleRate, uint32_t bitRate, uint32_t frameLength,
                              uint32_t reservedBits, uint16_t strategy, uint32_t objectType,
                              const ElementConfig* config, uint32_t streamType, uint8_t adts, uint32_t frameCap);
void DeleteBitEncoder(BitEncoderState* state);
uint32_t GetReservoirFullness(const BitEncoderState* state);
BitBuffer* GetBitBuffer(BitEncoderState* state);

// Fills sideBits, blockBits, availableBits and (constant rate) the loop's
// limits. commonWindow[e] tells, per element, whether a pair shares one
// window. "available Bits < 0", "encoder error: LFE must be long window",
// "unknown element type".
ErrorRecord* ComputeFrameBudget(BitEncoderState* state, const BudgetChannel* channels, const uint8_t* commonWindow,
                                int32_t extensionBits, uint32_t optionBits);

int32_t CountTnsBits(const TnsRecord* tns);
int32_t CountMsMaskBits(const uint8_t* bandFlags, uint32_t groupCount, uint32_t bandsPerGroup, uint32_t maxSfb);

// Rate control.
void InitRateControl(BitEncoderState* state, uint32_t frameLength, uint32_t bitRate, uint32_t frameCap);
// -1 for a bit rate below 8000 or an unknown strategy.
int32_t GetBitRateRange(uint32_t strategy, uint32_t bitRate, float* low, float* high);
void UpdateRateControl(BitEncoderState* state, int32_t frameBits, int32_t extensionBits);
// The step of the model's parameters; hasContent: some channel coded bands.
void ControlRateStep(BitEncoderState* state, PsyParams* params, bool hasContent, uint32_t spop, uint32_t sbr);
void UpdateReservoirFillLevel(const BitEncoderState* state, float* level, float* smoothed);
