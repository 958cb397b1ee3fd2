// One audio channel of an SBR element: QMF analysis of the core output, the
// per-frame SBR decoding on the QMF matrix and QMF synthesis at the output
// rate, with the channel's bitstream data, envelope state, generator and
// adjuster.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioCodecs/Codecs/AACDecoder/Filterbank/QMFBank.h"
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRHFAdjuster.h"

class SBRChannel {
public:
    // dualRate: the output runs at twice the core rate (64-band synthesis);
    // otherwise at the core rate (32-band synthesis). timeSlots: 16 for
    // 1024-sample core frames.
    SBRChannel(bool dualRate, uint32_t timeSlots, bool firstChannel);
    virtual ~SBRChannel();
    SBRChannel(const SBRChannel&) = delete;
    SBRChannel& operator=(const SBRChannel&) = delete;

    // Makes the QMF banks (replacing earlier ones) and clears the state:
    // 0, or -1 when a bank cannot be made.
    virtual int32_t SetUp();
    // Back to silence without new banks.
    virtual void Reset();
    // The channel's part of sbr_single_channel_element after the grid:
    // dtdf, invf, envelope, noise and the sinusoidal coding.
    virtual int32_t ReadChannelData(WordBitReader& reader, const SBRFrequencyTables& tables, uint32_t ampRes,
                                    bool balance);

    // On a header whose tables were derived anew: clears the QMF values
    // between the old and the new bottom of the SBR range, sets up the
    // generator and resets the adjuster; 0 or -1.
    int32_t ApplyHeader(uint32_t headerWord, const SBRFrequencyBand& band, const SBRFrequencyTables& tables,
                        uint32_t previousKx);
    // Envelope and noise decoding of the frame; concealment is the
    // element's error flag on the way in.
    int32_t DecodeEnvelopes(const SBRFrequencyTables& tables, const SBRGrid& grid, uint32_t ampRes,
                            uint8_t errorFlag, const SBREnvelopeState* other);
    // QMF analysis of outputFrameLength / (dual ? 2 : 1) core samples, HF
    // generation and adjustment when sbrActive, QMF synthesis into the
    // output buffer. 0 or a bank's status.
    int32_t ProcessFrame(const float* core, uint32_t headerWord, const SBRFrequencyTables& tables, bool sbrActive);
    // Runs on the frame's rows after HF adjustment, before synthesis.
    virtual int32_t ProcessRows(float* const*, float* const*) { return 0; }
    // The frame's bookkeeping for the next one (modes, borders, transient).
    void EndFrame(const SBRFrequencyTables& tables);

    // Band-split output (88200 Hz and above): the number of low QMF bands
    // left empty before synthesis, the core's delay line, and the core
    // delayed by 481 samples and zero-stuffed to the output rate with a
    // gain of 2: out[2n] = 2 x line[n], out[2n + 1] = 0 for n < count
    // (count at most kSBRCoreDelayRoom - 481).
    void SetLowBandClear(uint32_t bands) { mLowBandClear = bands < 64 ? bands : 64; }
    uint32_t LowBandClear() const { return mLowBandClear; }
    void EnableCoreDelayLine() { mCoreDelay.assign(kSBRCoreDelayRoom, 0.0f); }
    bool HasCoreDelayLine() const { return !mCoreDelay.empty(); }
    void FeedCoreBand(const float* core, uint32_t count, float* out);
    static constexpr uint32_t kSBRCoreDelay = 481;
    static constexpr uint32_t kSBRCoreDelayRoom = 1986;

    SBRChannelData& Data() { return mData; }
    SBREnvelopeState& Envelope() { return mEnvelope; }
    const SBREnvelopeState& Envelope() const { return mEnvelope; }
    SBRHFGenerator& Generator() { return mGenerator; }
    SBRHFAdjuster& Adjuster() { return mAdjuster; }
    float* Output() { return mOutput.data(); }
    uint32_t OutputFrameLength() const { return mOutputFrameLength; }
    // Rows of the QMF matrix (kSBRFrameRows), 64 values each.
    float* RowRe(uint32_t r) { return mRowsRe[r]; }
    float* RowIm(uint32_t r) { return mRowsIm[r]; }
    bool IsFirstChannel() const { return mFirstChannel; }

private:
    void ClearMatrix();

    bool mDualRate;
    bool mFirstChannel;
    uint32_t mTimeSlots;
    uint32_t mOutputFrameLength;
    std::unique_ptr<QMFAnalysisBank> mAnalysis;
    std::unique_ptr<QMFSynthesisBank> mSynthesis;
    std::vector<float> mMatrix; // kSBRFrameRows x (64 real, 64 imaginary)
    float* mRowsRe[kSBRFrameRows];
    float* mRowsIm[kSBRFrameRows];
    std::vector<float> mOutput;
    SBRChannelData mData;
    SBREnvelopeState mEnvelope;
    SBRHFGenerator mGenerator;
    SBRHFAdjuster mAdjuster;
    uint32_t mLowBandClear = 0;
    std::vector<float> mCoreDelay;
};
