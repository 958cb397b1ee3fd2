// The SBR envelope and noise floor coder of one element: integrates the QMF
// energies over the frame's time grid and frequency tables, quantises them
// (and, for a coupled pair, their level and balance), quantises the noise
// floor, chooses per envelope between delta coding in frequency and in time,
// picks the cheaper of the left/right and coupled forms of a pair, and hands
// the result to the payload writer.
#pragma once

#include <cstdint>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrPayload.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

// Delta-coding state of a channel's envelope or noise floor.
struct SBRCodeEnvelope {
    int32_t offset;                 // 2 N_low - N_high (envelope), 0 (noise)
    int32_t previousValid;          // 1 once previous values exist
    int32_t bandCounts[2];          // (N_low, N_high), or (NQ, NQ)
    int32_t previous[SBREnc::kSBRMaxQmfBands]; // the last coded values at high resolution
    int32_t deltaTimeAcrossFrames;  // 1
    float firstBias;                // 0.3 (envelope), 0.0 (noise)
    float biasIncrement;            // 0.3 (envelope), 0.0 (noise)
    int32_t biasCount;              // frames in a row whose first envelope went in time
    uint32_t ampRes;                // resolution the books were chosen for
    uint8_t noise;                  // 1: the noise floor's state
    SBREnc::SBRCodebookSet plainBooks;
    SBREnc::SBRCodebookSet balanceBooks;
};

namespace SBREnc {

// Zeroes the state and sets its counts and biases; "CreateSbrCodeEnvelope
// error" for a null state.
ErrorRecord* CreateSbrCodeEnvelope(SBRCodeEnvelope* state, uint32_t lowCount, uint32_t highCount,
                                   int32_t deltaTimeAcrossFrames, float bias, float increment, bool noise);
// The books of the state for amplitude resolution 0 or 1; any other
// resolution, or a null state, is "InitSbrHuffmanTables error".
ErrorRecord* InitSbrHuffmanTables(SBRCodeEnvelope* state, uint32_t ampRes);

class SBREncode : public SBREncBits, public SBRElementCoder {
public:
    ~SBREncode() override = default;

    // SBRElementCoder
    ErrorRecord* InitChannelCoding(SBRChannelRecord& channel, uint32_t noiseBandCount, bool reset) override;
    void ReleaseChannelCoding(SBRChannelRecord& channel) override;
    void StartPayload(SBRElementState* element) override;
    ErrorRecord* EncodeSingleElement(SBRElementState* element, SBRChannelRecord& channel) override;
    ErrorRecord* EncodePairElement(SBRElementState* element, SBRChannelRecord& left,
                                   SBRChannelRecord& right) override;
    float EnvelopeActivity(const SBRChannelRecord& channel) const override;
    using SBREncBits::StartPayload;

    // Codes one channel of a single channel element or of an uncoupled
    // pair: envelope, noise, directions, into the channel's envelope data.
    // Returns whether the first envelope went in the time direction.
    virtual bool CodeSingleChannel(SBRElementState& element, SBRChannelRecord& channel);
    // Delta coding of envelopeCount rows of values (row e at values + e x
    // stride): the chosen deltas replace the values. Every delta is held to
    // its book where it is formed, and the values the decoder will rebuild
    // become the previous values. Returns whether the first envelope went in
    // the time direction.
    virtual bool CodeEnvelope(int32_t* values, uint32_t stride, const int32_t* freqRes, SBRCodeEnvelope& state,
                              int32_t* directions, bool coupled, uint32_t envelopeCount, uint32_t channel,
                              bool headerSent);
    virtual void QuantiseNoise(int32_t* out, const float* levels, uint32_t count, bool balance);
    // Level and balance of the noise floor of a pair, in place.
    virtual void CoupleNoise(float* left, float* right, uint32_t count);
    virtual uint32_t NoiseValueCount(const SBRChannelRecord& channel) const;

    // Envelope values of a channel (rows of kSBRMaxTableBands) at q steps
    // per doubling (2 at 1.5 dB, 1 at 3.0 dB).
    void ExtractEnvelope(const SBRChannelRecord& channel, uint32_t q, int32_t* out);
    // Level values into left, balance values into right; grid, tables and
    // add-harmonic decisions from the left channel.
    void ExtractCoupledEnvelope(const SBRChannelRecord& left, const SBRChannelRecord& right, uint32_t ampRes,
                                int32_t* level, int32_t* balance);
    static int32_t QuantiseBalance(double x, uint32_t ampRes);
    static uint32_t HuffmanLength(SBRHuffmanTableId book, int32_t delta) { return SBRDeltaLength(book, delta); }

    // The amplitude resolution a frame is coded with.
    uint32_t FrameAmpRes(const SBRElementState& element, const SBRChannelRecord& channel) const;

    uint8_t mFlags = 0;
    uint32_t mTimeStep = 2;

private:
    ErrorRecord* FinishElement(SBRElementState& element, uint32_t dataBits, SBRChannelRecord* left,
                               SBRChannelRecord* right);
    // The two forms of a pair; each returns whether a first envelope went
    // in the time direction.
    bool CodeCoupledPair(SBRElementState& element, SBRChannelRecord& left, SBRChannelRecord& right);
    bool CodeSeparatePair(SBRElementState& element, SBRChannelRecord& left, SBRChannelRecord& right);
    bool CodeChannelValues(SBRElementState& element, SBRChannelRecord& channel, int32_t* envelopeValues,
                           int32_t* noiseValues, bool coupled);
};

} // namespace SBREnc
