// The signal path of the 'nlls' codec: the adaptive Golomb code of the
// residuals, the sign-adaptive predictor, and the packet decoder and
// encoder built on them.
#pragma once

#include "AudioCodecs/Codecs/Lossless/NLLSFormat.h"

#include <cstdint>
#include <vector>

struct EntropyCoderParams {
    UInt32 history;
    UInt32 initialHistory;
    UInt32 historyMult;
    UInt32 riceLimit;
    UInt32 riceLimitMask;
    UInt32 frameWidth;
    UInt32 rowWidth;
};

void InitEntropyCoderParams(EntropyCoderParams& params, UInt32 initialHistory, UInt32 historyMult, UInt32 riceLimit,
                            UInt32 frameWidth, UInt32 rowWidth);
void InitDefaultEntropyCoderParams(EntropyCoderParams& params, UInt32 frameWidth, UInt32 rowWidth);

// The status of a packet or element that cannot be decoded or encoded.
constexpr OSStatus kNLLSParamError = -50;

// The low w bits of x as a two's complement number (w from 1 to 32; 0
// gives 0).
inline SInt32 NLLSSignExtend(SInt32 x, UInt32 w)
{
    if (w >= 32)
        return x;
    if (w == 0)
        return 0;
    const UInt32 shift = 32 - w;
    return SInt32(UInt32(x) << shift) >> shift;
}

// Decodes count residuals of value width w from the bit buffer; the buffer
// advances by the bits used (also after a failure). 0, or -50 when the
// packet ends before the values do or a zero run passes the count.
OSStatus EntropyDecode(EntropyCoderParams& params, NLLSBitBuffer& bits, SInt32* out, UInt32 count, UInt32 w,
                       UInt32* bitsUsed);

// The end of EntropyDecode from bit position start to end: the bits used
// stored, the buffer moved to end, and status turned into -50 when end lies
// past the packet.
OSStatus NLLSFinishResidualCodes(NLLSBitBuffer& bits, UInt64 start, UInt64 end, OSStatus status, UInt32* bitsUsed);

// EntropyDecode and PredictorDecode of one channel in a single pass, where
// the CPU level and the order have it (orders 4 and 8, a padded packet):
// answers true and the status of EntropyDecode, with the samples in out and
// the coefficients adapted as the two calls leave them. Answers false,
// having done nothing, where the caller must make the two calls instead.
bool EntropyPredictorDecode(EntropyCoderParams& params, NLLSBitBuffer& bits, SInt32* out, UInt32 count, UInt32 w,
                            SInt16* coefs, UInt32 order, UInt32 predictBits, UInt32 coefShift, UInt32* bitsUsed,
                            OSStatus* status);

// Encodes count residuals; stops with -50 once the buffer position would
// pass limitBit (the caller's bound for the element, at most the buffer's
// end), or for a value width outside 1 to 32.
OSStatus EntropyEncode(EntropyCoderParams& params, const SInt32* residuals, NLLSBitBuffer& bits, UInt32 count,
                       UInt32 w, UInt32* bitsUsed, UInt64 limitBit);

// The bits EntropyEncode would write for the residuals, without writing
// them (the encoder's trial codings).
OSStatus EntropyCodeLength(EntropyCoderParams& params, const SInt32* residuals, UInt32 count, UInt32 w,
                           UInt32* bitsUsed);

// Samples from residuals; res and out may be the same array for orders 0
// and 31. The coefficients adapt in place. Orders 4 and 8 run in vector
// registers at the CPU levels that have the vector loop, with the same
// results.
void PredictorDecode(const SInt32* res, SInt32* out, UInt32 count, SInt16* coefs, UInt32 order, UInt32 predictBits,
                     UInt32 coefShift);
// Residuals from samples: the exact inverse of PredictorDecode.
void PredictorEncode(const SInt32* in, SInt32* res, UInt32 count, SInt16* coefs, UInt32 order, UInt32 predictBits,
                     UInt32 coefShift);

// One channel of a pair run: in and out as for PredictorDecode or
// PredictorEncode.
struct NLLSPredictorChannel {
    const SInt32* in;
    SInt32* out;
    SInt16* coefs;
    UInt32 order;
    UInt32 predictBits;
    UInt32 coefShift;
};
// Two independent channels of count samples each, with the results of two
// single runs; the vector loop runs them side by side.
void PredictorDecodePair(const NLLSPredictorChannel& u, const NLLSPredictorChannel& v, UInt32 count);
void PredictorEncodePair(const NLLSPredictorChannel& u, const NLLSPredictorChannel& v, UInt32 count);

// Both channels of a pair, each as EntropyPredictorDecode decodes it, where
// the CPU level has the paired loop and both channels take it (orders 4 or
// 8; the entropy coder's usual parameters; predictors of one width up to 25
// bits; more than order + 1 samples; a padded packet): U's residuals
// go to residualU first, then V's codes run both channels' predictors side
// by side. Answers false, having done nothing, where the caller must decode
// the channels one by one. Answering true with status 0 and *secondDone
// false, it has decoded U's residuals (into residualU, the bits past them)
// and the caller decodes V the checked way and runs U's predictor over
// residualU. Otherwise *status is the pair's, as the single calls give it.
bool EntropyPredictorDecodePair(EntropyCoderParams& paramsU, EntropyCoderParams& paramsV, NLLSBitBuffer& bits,
                                SInt32* residualU, const NLLSPredictorChannel& u, const NLLSPredictorChannel& v,
                                UInt32 count, UInt32 w, bool* secondDone, OSStatus* status);

// The decoder's working storage for one packet of up to capacity frames.
struct NLLSDecoderBuffers {
    std::vector<SInt32> residual;
    std::vector<SInt32> residualV; // V's, so that a pair's predictor runs both at once
    std::vector<SInt32> u;
    std::vector<SInt32> v;
    std::vector<UInt16> shift; // two entries per frame
    void Allocate(UInt32 frames);
    UInt32 Capacity() const { return UInt32(u.size()); }
};

struct NLLSDecodeResult {
    OSStatus status = 0;
    UInt32 frames = 0;          // sample frames the packet decoded
    UInt32 activeElements = 0;  // mask of the instance tags met
};

// Decodes one packet held by the bit buffer into interleaved PCM of
// outputBits per sample (16, 20, 24 or 32) and channels per frame. output
// has room for packetFrames frames. A non-zero status means that the
// packet cannot be used: a malformed or truncated packet, an element kind
// that is not supported, a shift count too large, frame counts that
// disagree, or a channel that no element decoded.
NLLSDecodeResult NLLSDecodePacket(const NLLSSpecificConfig& config, UInt32 channels, NLLSBitBuffer& bits,
                                  NLLSDecoderBuffers& buffers, void* output, UInt32 outputBits);

// The encoder's state: buffers for one frame of up to frameSize frames and
// the coefficient sets and mix weights that persist from packet to packet.
class NLLSEncoderCore {
public:
    static constexpr UInt32 kSlots = 8;
    static constexpr UInt32 kOrders = 16;
    static constexpr UInt32 kPredictorShift = 9; // the coefficient shift the encoder writes

    // sampleBits 16, 20, 24 or 32; output buffer for one packet.
    void Allocate(UInt32 frameSize, UInt32 channels, UInt32 sampleBits);
    void Free();
    // Coefficient sets and last mix weights of the slots below channels.
    void ResetState(UInt32 channels);
    void SetQuick(bool quick) { mQuick = quick; }

    // Encodes frames sample frames of interleaved PCM (the layouts of the
    // PCM side) into the output buffer. 0 or the failing element's status.
    OSStatus EncodeFrame(const UInt8* input, UInt32 frames, UInt32 channels);
    const UInt8* Packet() const { return mOutput.data(); }
    UInt32 PacketBytes() const { return mPacketBytes; }
    UInt32 OutputBufferBytes() const { return UInt32(mOutput.size()); }
    SInt16 LastMixWeight(UInt32 slot) const { return mLastMixWeight[slot]; }
    UInt32 FrameSize() const { return mFrameSize; }

private:
    SInt16* Coefs(bool v, UInt32 slot, UInt32 order) { return &(v ? mCoefsV : mCoefsU)[(slot * kOrders + order - 1) * 16]; }
    // The predictor's view of U (v false) or V of a pair: samples to
    // residuals with the slot's set of the order.
    NLLSPredictorChannel Channel(bool v, UInt32 slot, UInt32 order, UInt32 predictBits)
    {
        return NLLSPredictorChannel{(v ? mV : mU).data(), (v ? mResidualV : mResidualU).data(), Coefs(v, slot, order),
                                    order, predictBits, kPredictorShift};
    }
    void LoadMono(const UInt8* input, UInt32 stride, UInt32 count, UInt32 shiftBytes);
    // A pair's two channels, their low shiftBytes bytes split off into
    // mShift, into mL and mR; then the stereo mix of their first count
    // frames into mU and mV.
    void SplitPair(const UInt8* input, UInt32 stride, UInt32 count, UInt32 shiftBytes);
    void MixPair(UInt32 count, SInt32 mixWeight);
    // The split-off low bytes of count entries of mShift (two a frame for a
    // pair), each as shiftBytes bytes, most significant first.
    void PutShiftBytes(NLLSBitBuffer& bits, UInt32 entries, UInt32 shiftBytes);
    SInt32 LoadSample(const UInt8* input, UInt32 index) const;
    OSStatus EncodeSingleElement(NLLSBitBuffer& bits, const UInt8* input, UInt32 stride, UInt32 slot, UInt32 count);
    OSStatus EncodePairElement(NLLSBitBuffer& bits, const UInt8* input, UInt32 stride, UInt32 slot, UInt32 count);
    OSStatus EncodePairQuick(NLLSBitBuffer& bits, const UInt8* input, UInt32 stride, UInt32 slot, UInt32 count);
    void EncodePairUncompressed(NLLSBitBuffer& bits, const UInt8* input, UInt32 stride, UInt32 count);
    // Writes a mixed pair (U and V already in their buffers) as a coded
    // element; stops with -50 once limitBit would be passed.
    OSStatus WriteCodedPair(NLLSBitBuffer& bits, UInt32 slot, UInt32 count, UInt32 shiftBytes, SInt32 weight,
                            UInt32 orderU, UInt32 orderV, UInt64 limitBit, UInt32& usedU, UInt32& usedV);
    void WriteElementHeader(NLLSBitBuffer& bits, UInt32 count, UInt32 shiftBytes, bool uncompressed);
    void WriteChannelParams(NLLSBitBuffer& bits, UInt32 order, const SInt16* coefs);

    UInt32 mFrameSize = 0;
    UInt32 mSampleBits = 0;
    UInt32 mBytesPerSample = 0;
    bool mQuick = false;
    std::vector<SInt32> mU, mV, mResidualU, mResidualV;
    std::vector<SInt32> mL, mR;
    std::vector<UInt16> mShift;
    std::vector<UInt8> mShiftBytes;
    std::vector<UInt8> mOutput;
    UInt32 mPacketBytes = 0;
    std::vector<SInt16> mCoefsU = std::vector<SInt16>(kSlots * kOrders * 16);
    std::vector<SInt16> mCoefsV = std::vector<SInt16>(kSlots * kOrders * 16);
    SInt16 mLastMixWeight[kSlots] = {};
};

// Sets a coefficient set to the encoder's starting predictor.
void ResetPredictorCoefficients(SInt16* set, UInt32 coefShift, UInt32 count);
