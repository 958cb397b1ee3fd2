// The 'nlls' packet encoder: one frame of interleaved PCM becomes a packet
// of single-channel and channel-pair elements. Each element searches a
// predictor order (and, for a pair, a stereo mix) on a part of the frame,
// codes the residuals, and is stored uncompressed instead whenever the
// compressed form would not be smaller.
#include "AudioCodecs/Codecs/Lossless/NLLSCore.h"

#include "DspLib/Core/DspCpu.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns interleaved PCM into one packet held in mOutput. Allocate sizes the buffers and must come
// before EncodeFrame, and ResetState sets the starting predictor coefficients. EncodeFrame walks
// the channels and hands each element to a single, pair or quick pair encoder, which share the
// member work buffers, so elements are coded one after another. The coefficient sets go on
// adapting from packet to packet, and each compressed element carries the values its decoder has
// to start from.
constexpr UInt32 kCoefShift = NLLSEncoderCore::kPredictorShift;
constexpr UInt32 kMixShift = 2;
// Equal to 1 << kMixShift, so a weight runs from 0 to 4 quarters. A larger one would make the
// other channel's share in MixWeighted wrap below zero.
constexpr UInt32 kMaxMixWeight = 4;
// A trial that costs this much or more is not taken, which leaves the order at its initial 4.
constexpr UInt64 kNoCost = UInt64(1) << 31;

// The element types of 1 to 8 channels, 3 bits per channel slot.
constexpr UInt32 kElementSequence[kNLLSMaxChannels] = {0x0, 0x1, 0x8, 0x8, 0x208, 0x208, 0x208, 0x8208};

// Low bytes that bypass the predictor and are stored raw. 24 and 32 bit samples both leave 16 bits
// to predict, while 16 and 20 bit samples are predicted whole.
inline UInt32 ShiftBytesFor(UInt32 sampleBits)
{
    return sampleBits == 24 ? 1 : sampleBits == 32 ? 2 : 0;
}

inline bool IsStreamWidth(UInt32 bits)
{
    return bits == 16 || bits == 20 || bits == 24 || bits == 32;
}

} // namespace

void NLLSEncoderCore::Allocate(UInt32 frameSize, UInt32 channels, UInt32 sampleBits)
{
    InitDspLibraryOnce(); // the CPU level that picks the predictor's loop
    mFrameSize = frameSize != 0 ? frameSize : kNLLSDefaultPacketFrames;
    mSampleBits = sampleBits;
    mBytesPerSample = (sampleBits + 7) / 8;
    const UInt32 f = mFrameSize;
    mU.assign(f, 0);
    mV.assign(f, 0);
    mResidualU.assign(f, 0);
    mResidualV.assign(f, 0);
    mL.assign(f, 0);
    mR.assign(f, 0);
    // Two entries per frame, because a pair interleaves its left and right low parts here.
    // mShiftBytes doubles that again for two bytes per entry at 32 bits.
    mShift.assign(2 * size_t(f), 0);
    mShiftBytes.assign(4 * size_t(f), 0);
    // Ten bits of headroom per sample: 4096 stereo frames of 16 bits get 8192 * 3.25 = 26624 bytes
    // before the header room, against 16384 bytes of raw samples.
    const float perSample = float(sampleBits + 10) / 8.0f;
    // Room for the element and END headers comes on top of the samples, so
    // that a packet of very few frames still fits.
    mOutput.assign(size_t(float(f) * float(channels) * perSample) + 1 + 8 * size_t(channels) + 8, 0);
    mPacketBytes = 0;
}

// With mOutput empty, EncodeFrame returns kNLLSParamError until Allocate runs again.
void NLLSEncoderCore::Free()
{
    mU.clear();
    mV.clear();
    mResidualU.clear();
    mResidualV.clear();
    mL.clear();
    mR.clear();
    mShift.clear();
    mShiftBytes.clear();
    mOutput.clear();
    mPacketBytes = 0;
}

// Each channel slot has a separate set for each order, for U (or a single channel) and for V, so a
// trial of one order leaves the others' adaptation alone. Call this when a new stream starts, as
// EncodeFrame does not reset anything itself.
void NLLSEncoderCore::ResetState(UInt32 channels)
{
    for (UInt32 slot = 0; slot < kSlots && slot < channels; ++slot)
        for (UInt32 order = 1; order <= kOrders; ++order) {
            ResetPredictorCoefficients(Coefs(false, slot, order), kCoefShift, 16);
            ResetPredictorCoefficients(Coefs(true, slot, order), kCoefShift, 16);
        }
    std::fill(std::begin(mLastMixWeight), std::end(mLastMixWeight), SInt16(0));
}

namespace {

// One sample of a stream width from its bytes.
template <UInt32 kBits>
inline SInt32 Load(const UInt8* p)
{
    switch (kBits) {
    case 16: return SInt16(UInt16(p[0] | (p[1] << 8)));
    // The 20 bits are the upper part of three little-endian bytes. Shifting left by 8 brings the
    // sign to bit 31, and shifting right by 12 drops the 4 padding bits: bytes F0 FF FF give -1,
    // and 10 00 00 give 1.
    case 20: return SInt32(UInt32(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 12;
    case 24: return SInt32(UInt32(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
    default: {
        UInt32 v;
        // memcpy because the input need not be aligned to four bytes.
        std::memcpy(&v, p, 4);
        return SInt32(v);
    }
    }
}

// A pair's two channels of count frames at a stride of stride samples,
// with their low shiftBytes bytes split off; see NLLSEncoderCore::SplitPair.
// Two channels of 16 bits side by side, or of 24 bits with the low byte
// split off, from whole words: for 24 bits an 8-byte load takes a frame and
// two bytes after it, which every frame but the last has (the next one's).
template <UInt32 kBits>
void SplitWords(const UInt8* input, UInt32 stride, UInt32 count, SInt32* left, SInt32* right, UInt16* shiftOut)
{
    if (kBits == 16 && stride == 2) {
        for (UInt32 i = 0; i < count; ++i) {
            UInt32 w;
            std::memcpy(&w, input + 4 * size_t(i), 4);
            left[i] = SInt16(UInt16(w));
            right[i] = SInt16(UInt16(w >> 16));
        }
        return;
    }
    const size_t step = size_t(stride) * 3;
    // Written as i + 1 < count so that a count of zero does not wrap; the last frame is left to
    // the byte loads below.
    for (UInt32 i = 0; i + 1 < count; ++i, input += step) {
        UInt64 w;
        std::memcpy(&w, input, 8);
        // The shift pushes out the byte that belongs to the right channel and puts the left sign
        // at bit 31. Bytes 34 12 FF give 0xFF123400, so the low byte is 0x34 and the signed shift
        // by 16 leaves 0xFF12, which is -238.
        const UInt32 l = UInt32(w) << 8;
        const UInt32 r = UInt32(w >> 24) << 8;
        shiftOut[2 * i] = UInt16(UInt8(w));
        shiftOut[2 * i + 1] = UInt16(UInt8(w >> 24));
        left[i] = SInt32(l) >> 16;
        right[i] = SInt32(r) >> 16;
    }
    if (count != 0) {
        const UInt32 i = count - 1;
        const SInt32 l = Load<24>(input);
        const SInt32 r = Load<24>(input + 3);
        shiftOut[2 * i] = UInt16(UInt32(l) & 0xFF);
        shiftOut[2 * i + 1] = UInt16(UInt32(r) & 0xFF);
        left[i] = l >> 8;
        right[i] = r >> 8;
    }
}

// Picks the whole-word loop where the layout allows it and otherwise loads sample by sample. Both
// routes give the same split: a signed high part and an unsigned low part, with sample = high *
// 2^shift + low.
template <UInt32 kBits>
void Split(const UInt8* input, UInt32 stride, UInt32 count, UInt32 shiftBytes, SInt32* left, SInt32* right,
           UInt16* shiftOut)
{
    if ((kBits == 16 && stride == 2 && shiftBytes == 0) || (kBits == 24 && stride >= 2 && shiftBytes == 1)) {
        SplitWords<kBits>(input, stride, count, left, right, shiftOut);
        return;
    }
    constexpr UInt32 kBytes = (kBits + 7) / 8;
    const UInt32 shift = 8 * shiftBytes;
    const UInt32 mask = (1u << shift) - 1;
    const size_t step = size_t(stride) * kBytes;
    // Nothing is written to shiftOut here, so it still holds old values. Callers must not emit
    // shift bytes when shiftBytes is 0.
    if (shift == 0) {
        for (UInt32 i = 0; i < count; ++i, input += step) {
            left[i] = Load<kBits>(input);
            right[i] = Load<kBits>(input + kBytes);
        }
        return;
    }
    for (UInt32 i = 0; i < count; ++i, input += step) {
        const SInt32 l = Load<kBits>(input);
        const SInt32 r = Load<kBits>(input + kBytes);
        shiftOut[2 * i] = UInt16(UInt32(l) & mask);
        shiftOut[2 * i + 1] = UInt16(UInt32(r) & mask);
        // The signed shift rounds down, which is what lets the unsigned low part be added back
        // exactly: at 32 bits, -1 splits into high -1 and low 0xFFFF.
        left[i] = l >> shift;
        right[i] = r >> shift;
    }
}

// The stereo mix of kWeight (1 to 4) at the mix shift 2: U the weighted
// sum, V the difference, both wrapping at 32 bits. With the weight a
// constant the loop runs in vector registers.
template <SInt32 kWeight>
void MixWeighted(const SInt32* left, const SInt32* right, UInt32 count, SInt32* u, SInt32* v)
{
    constexpr UInt32 kOther = (1u << kMixShift) - UInt32(kWeight);
    for (UInt32 i = 0; i < count; ++i) {
        const UInt32 l = UInt32(left[i]);
        const UInt32 r = UInt32(right[i]);
        // This equals r + ((kWeight * v) >> 2) while nothing wraps, so the mix can be undone
        // exactly from U and V. With left 10, right 7 and weight 3, U is 37 >> 2 = 9 and V is 3; 9
        // - (9 >> 2) gives back 7, and 7 + 3 gives 10. The products are unsigned because signed
        // overflow would be undefined.
        u[i] = SInt32(l * UInt32(kWeight) + r * kOther) >> kMixShift;
        v[i] = SInt32(l - r);
    }
}

} // namespace

// The index counts samples, not frames, so callers multiply the frame number by the stride. The
// default case relies on the width having passed IsStreamWidth.
SInt32 NLLSEncoderCore::LoadSample(const UInt8* input, UInt32 index) const
{
    const UInt8* p = input + size_t(index) * mBytesPerSample;
    switch (mSampleBits) {
    case 16: return Load<16>(p);
    case 20: return Load<20>(p);
    case 24: return Load<24>(p);
    default: return Load<32>(p);
    }
}

// Fills mU with the part to predict and, when bytes are split off, mShift with one entry per
// frame, unlike the two per frame of SplitPair.
void NLLSEncoderCore::LoadMono(const UInt8* input, UInt32 stride, UInt32 count, UInt32 shiftBytes)
{
    const UInt32 shift = 8 * shiftBytes;
    const UInt32 mask = (1u << shift) - 1;
    for (UInt32 i = 0; i < count; ++i) {
        const SInt32 s = LoadSample(input, i * stride);
        if (shift != 0) {
            mShift[i] = UInt16(UInt32(s) & mask);
            mU[i] = s >> shift;
        } else {
            mU[i] = s;
        }
    }
}

void NLLSEncoderCore::SplitPair(const UInt8* input, UInt32 stride, UInt32 count, UInt32 shiftBytes)
{
    switch (mSampleBits) {
    case 16: Split<16>(input, stride, count, shiftBytes, mL.data(), mR.data(), mShift.data()); break;
    case 20: Split<20>(input, stride, count, shiftBytes, mL.data(), mR.data(), mShift.data()); break;
    case 24: Split<24>(input, stride, count, shiftBytes, mL.data(), mR.data(), mShift.data()); break;
    default: Split<32>(input, stride, count, shiftBytes, mL.data(), mR.data(), mShift.data()); break;
    }
}

// Reads mL and mR, which SplitPair must have filled, and leaves them unchanged, so several weights
// can be tried in turn on the same samples. Weight 0 passes left and right through unmixed; in
// that case V is the right channel, not a difference.
void NLLSEncoderCore::MixPair(UInt32 count, SInt32 mixWeight)
{
    const SInt32* l = mL.data();
    const SInt32* r = mR.data();
    SInt32* u = mU.data();
    SInt32* v = mV.data();
    switch (mixWeight) {
    case 0:
        std::memcpy(u, l, sizeof(SInt32) * count);
        std::memcpy(v, r, sizeof(SInt32) * count);
        break;
    case 1: MixWeighted<1>(l, r, count, u, v); break;
    case 2: MixWeighted<2>(l, r, count, u, v); break;
    case 3: MixWeighted<3>(l, r, count, u, v); break;
    default: MixWeighted<4>(l, r, count, u, v); break;
    }
}

// Entries are samples, so a pair passes twice its frame count. Two-byte entries go out high byte
// first: 0x1234 becomes 12 34. Call it only with shiftBytes of 1 or 2.
void NLLSEncoderCore::PutShiftBytes(NLLSBitBuffer& bits, UInt32 entries, UInt32 shiftBytes)
{
    UInt8* bytes = mShiftBytes.data();
    if (shiftBytes == 1) {
        for (UInt32 i = 0; i < entries; ++i)
            bytes[i] = UInt8(mShift[i]);
    } else {
        for (UInt32 i = 0; i < entries; ++i) {
            bytes[2 * i] = UInt8(mShift[i] >> 8);
            bytes[2 * i + 1] = UInt8(mShift[i]);
        }
    }
    bits.PutBytes(bytes, size_t(entries) * shiftBytes);
}

void NLLSEncoderCore::WriteElementHeader(NLLSBitBuffer& bits, UInt32 count, UInt32 shiftBytes, bool uncompressed)
{
    const bool partial = count != mFrameSize;
    bits.PutBits(0, 12);
    // Bit 3 says that a frame count follows, bits 1 and 2 hold the shift bytes, and bit 0 marks
    // uncompressed samples. A full compressed frame of 24 bits gives 2, a short uncompressed one
    // gives 9. The header is thus 16 bits, or 48 with the count, as the size sums in the element
    // encoders assume.
    bits.PutBits((partial ? 8 : 0) | (shiftBytes << 1) | (uncompressed ? 1 : 0), 4);
    if (partial)
        bits.PutBits(count, 32);
}

// Must run before the final predictor pass over the frame: that pass adapts the coefficients in
// place, and the packet has to hold the values it started from.
void NLLSEncoderCore::WriteChannelParams(NLLSBitBuffer& bits, UInt32 order, const SInt16* coefs)
{
    bits.PutBits(kCoefShift, 8);   // prediction only, coefficient shift 9
    bits.PutBits(0x80 + order, 8); // history scale 4, the order
    for (UInt32 i = 0; i < order; ++i)
        bits.PutBits(UInt16(coefs[i]), 16);
}

// Codes one channel from U, choosing between orders 4 and 8 by their cost on the first eighth of
// the frame. The estimate only decides whether a full attempt is worthwhile; the length really
// written then decides whether it stays.
OSStatus NLLSEncoderCore::EncodeSingleElement(NLLSBitBuffer& bits, const UInt8* input, UInt32 stride, UInt32 slot,
                                              UInt32 count)
{
    // Taken after EncodeFrame has written the element's type and tag, so going back to this
    // position keeps those 7 bits and replaces only the element's body.
    const UInt64 kept = bits.BitOffset();
    if (!IsStreamWidth(mSampleBits))
        return kNLLSParamError;
    const UInt32 shiftBytes = ShiftBytesFor(mSampleBits);
    const UInt32 predictBits = mSampleBits - 8 * shiftBytes;
    const bool partial = count != mFrameSize;
    LoadMono(input, stride, count, shiftBytes);

    // The order search: the trials of orders 4 and 8 adapt separate
    // coefficient sets, so they run side by side (order 8's residuals in
    // the V buffer, which a single channel does not use).
    const NLLSPredictorChannel trial4{mU.data(), mResidualU.data(), Coefs(false, slot, 4), 4, predictBits, kCoefShift};
    const NLLSPredictorChannel trial8{mU.data(), mResidualV.data(), Coefs(false, slot, 8), 8, predictBits, kCoefShift};
    // Repeated passes over the first 1/32 of the frame let both sets adapt to this signal before
    // the pass over an eighth, whose residuals are measured.
    for (int round = 0; round < 7; ++round)
        PredictorEncodePair(trial4, trial8, count / 32);
    PredictorEncodePair(trial4, trial8, count / 8);
    UInt32 bestOrder = 4;
    UInt64 bestCost = kNoCost;
    for (const NLLSPredictorChannel& trial : {trial4, trial8}) {
        EntropyCoderParams params;
        InitEntropyCoderParams(params, 10, 40, 14, count / 8, count / 8);
        UInt32 used = 0;
        const OSStatus status = EntropyCodeLength(params, trial.out, count / 8, predictBits, &used);
        if (status != 0)
            return status;
        // Coefficients take 16 bits each, and the measured eighth is scaled by 8 to a whole frame:
        // order 4 with 1000 bits used costs 64 + 8000 = 8064. On a tie the lower order stays.
        const UInt64 cost = 16 * trial.order + 8 * UInt64(used);
        if (cost < bestCost) {
            bestCost = cost;
            bestOrder = trial.order;
        }
    }

    const UInt64 uncompressedBits = UInt64(mSampleBits) * count + 16 + (partial ? 32 : 0);
    // The split-off bytes count in full, since they are stored raw: 4096 frames of 24 bits add
    // 32768 bits, against an uncompressed size of 98320.
    const UInt64 estimate = bestCost + 32 + (partial ? 32 : 0) + UInt64(8) * shiftBytes * count;
    if (estimate < uncompressedBits) {
        SInt16* coefs = Coefs(false, slot, bestOrder);
        WriteElementHeader(bits, count, shiftBytes, false);
        // A single channel has no mix, but the fields are still written, so its compressed header
        // has the same layout as a pair's.
        bits.PutBits(0, 16); // mix shift and weight
        WriteChannelParams(bits, bestOrder, coefs);
        if (shiftBytes > 0)
            PutShiftBytes(bits, count, shiftBytes);
        PredictorEncode(mU.data(), mResidualU.data(), count, coefs, bestOrder, predictBits, kCoefShift);
        EntropyCoderParams params;
        InitDefaultEntropyCoderParams(params, count, count);
        UInt32 used = 0;
        // The attempt stops once it reaches the uncompressed size: it would
        // be set back anyway.
        const OSStatus status = EntropyEncode(params, mResidualU.data(), bits, count, predictBits, &used,
                                              kept + uncompressedBits);
        if (status == 0 && bits.BitOffset() - kept < uncompressedBits)
            return 0;
        // Only the bit position goes back. The coefficients keep what they learned, which does no
        // harm because the next compressed element writes its own starting values.
        bits.SetBitOffset(kept);
    }
    WriteElementHeader(bits, count, 0, true);
    // Samples are read from the input again because mU no longer has the low bytes of wide
    // samples.
    for (UInt32 i = 0; i < count; ++i)
        bits.PutBits(UInt32(LoadSample(input, i * stride)), mSampleBits);
    return 0;
}

OSStatus NLLSEncoderCore::EncodePairElement(NLLSBitBuffer& bits, const UInt8* input, UInt32 stride, UInt32 slot,
                                            UInt32 count)
{
    const UInt64 kept = bits.BitOffset();
    if (!IsStreamWidth(mSampleBits))
        return kNLLSParamError;
    const UInt32 shiftBytes = ShiftBytesFor(mSampleBits);
    // One bit more than for a single channel, because V can be a difference: at 16 bits, 32767 -
    // (-32768) = 65535 needs 17 signed bits.
    const UInt32 predictBits = mSampleBits - 8 * shiftBytes + 1;
    const bool partial = count != mFrameSize;
    const UInt32 part = count / 8;

    // The stereo mix: the weight whose first eighth of the frame codes in
    // the fewest bits.
    SplitPair(input, stride, count, shiftBytes);
    SInt32 bestWeight = 0;
    UInt64 bestBits = ~UInt64(0);
    for (SInt32 weight = 0; weight <= SInt32(kMaxMixWeight); ++weight) {
        MixPair(part, weight);
        // All weights are tried at order 8 on the same two coefficient sets, which go on adapting
        // from one weight to the next.
        PredictorEncodePair(Channel(false, slot, 8, predictBits), Channel(true, slot, 8, predictBits), part);
        EntropyCoderParams params;
        InitEntropyCoderParams(params, 10, 40, 14, part, part);
        UInt32 usedU = 0, usedV = 0;
        OSStatus status = EntropyCodeLength(params, mResidualU.data(), part, predictBits, &usedU);
        if (status != 0)
            return status;
        InitEntropyCoderParams(params, 10, 40, 14, part, part);
        status = EntropyCodeLength(params, mResidualV.data(), part, predictBits, &usedV);
        if (status != 0)
            return status;
        // The two channels are judged by their sum, as one weight serves both. On a tie the
        // smaller weight stays.
        if (UInt64(usedU) + usedV < bestBits) {
            bestBits = UInt64(usedU) + usedV;
            bestWeight = weight;
        }
    }
    mLastMixWeight[slot] = SInt16(bestWeight);
    // The trials left U and V with the mix of the last weight tried, and only for an eighth of the
    // frame, so the whole frame is mixed anew.
    MixPair(count, bestWeight);

    // The predictor order of each channel.
    UInt32 orderU = 4, orderV = 4;
    UInt64 costU = kNoCost, costV = kNoCost;
    for (UInt32 order : {4u, 8u}) {
        for (int round = 0; round < 8; ++round)
            PredictorEncodePair(Channel(false, slot, order, predictBits), Channel(true, slot, order, predictBits),
                                count / 32);
        EntropyCoderParams params;
        InitEntropyCoderParams(params, 10, 40, 14, part, part);
        UInt32 usedU = 0, usedV = 0;
        EntropyCodeLength(params, mResidualU.data(), part, predictBits, &usedU);
        InitEntropyCoderParams(params, 10, 40, 14, part, part);
        EntropyCodeLength(params, mResidualV.data(), part, predictBits, &usedV);
        const UInt64 cu = 16 * order + 8 * UInt64(usedU);
        const UInt64 cv = 16 * order + 8 * UInt64(usedV);
        // U and V choose separately, so one may take order 4 and the other 8. Equal costs keep
        // order 4.
        if (cu < costU) {
            costU = cu;
            orderU = order;
        }
        if (cv < costV) {
            costV = cv;
            orderV = order;
        }
    }

    // Two channels of samples plus the 16-bit header: 4096 full frames of 16 bits give 131088
    // bits.
    const UInt64 uncompressedBits = 2 * (UInt64(mSampleBits) * count + 8) + (partial ? 32 : 0);
    const UInt64 estimate = costU + costV + 64 + (partial ? 32 : 0) + UInt64(16) * shiftBytes * count;
    if (estimate < uncompressedBits) {
        UInt32 usedU = 0, usedV = 0;
        const OSStatus status = WriteCodedPair(bits, slot, count, shiftBytes, bestWeight, orderU, orderV,
                                               kept + uncompressedBits, usedU, usedV);
        if (status == 0 && bits.BitOffset() - kept < uncompressedBits)
            return 0;
        bits.SetBitOffset(kept);
    }
    EncodePairUncompressed(bits, input, stride, count);
    return 0;
}

// Writes a compressed pair from U, V and mShift. The caller must already have mixed all count
// frames with this same weight, since here it is only recorded in the header. limitBit is a
// position in the buffer, not a length, hence the callers' kept + uncompressedBits. On failure the
// bits written so far remain and the caller sets the position back.
OSStatus NLLSEncoderCore::WriteCodedPair(NLLSBitBuffer& bits, UInt32 slot, UInt32 count, UInt32 shiftBytes,
                                         SInt32 weight, UInt32 orderU, UInt32 orderV, UInt64 limitBit,
                                         UInt32& usedU, UInt32& usedV)
{
    const UInt32 predictBits = mSampleBits - 8 * shiftBytes + 1;
    SInt16* coefsU = Coefs(false, slot, orderU);
    SInt16* coefsV = Coefs(true, slot, orderV);
    WriteElementHeader(bits, count, shiftBytes, false);
    bits.PutBits(kMixShift, 8);
    bits.PutBits(UInt32(weight) & 0xFF, 8);
    WriteChannelParams(bits, orderU, coefsU);
    WriteChannelParams(bits, orderV, coefsV);
    if (shiftBytes > 0)
        PutShiftBytes(bits, 2 * count, shiftBytes);
    // The coding stops once it reaches the stored size: it would be set
    // back anyway.
    // Both predictors run side by side before U is coded. V's set is kept
    // first: when U's coding stops, V's predictor is not to have run.
    SInt16 keptV[kOrders];
    // Copies kOrders entries whatever orderV is, so every coefficient set must have room for that
    // many.
    std::memcpy(keptV, coefsV, sizeof keptV);
    PredictorEncodePair(Channel(false, slot, orderU, predictBits), Channel(true, slot, orderV, predictBits), count);
    EntropyCoderParams params;
    InitEntropyCoderParams(params, 10, 40, 14, count, count);
    OSStatus status = EntropyEncode(params, mResidualU.data(), bits, count, predictBits, &usedU, limitBit);
    if (status != 0) {
        std::memcpy(coefsV, keptV, sizeof keptV);
        return status;
    }
    InitEntropyCoderParams(params, 10, 40, 14, count, count);
    return EntropyEncode(params, mResidualV.data(), bits, count, predictBits, &usedV, limitBit);
}

// Skips the searches: left and right stay unmixed, both use order 8, and the frame is coded
// straight away. The price is a weaker choice of parameters, in exchange for a single predictor
// pass.
OSStatus NLLSEncoderCore::EncodePairQuick(NLLSBitBuffer& bits, const UInt8* input, UInt32 stride, UInt32 slot,
                                          UInt32 count)
{
    const UInt64 kept = bits.BitOffset();
    if (!IsStreamWidth(mSampleBits))
        return kNLLSParamError;
    const UInt32 shiftBytes = ShiftBytesFor(mSampleBits);
    const bool partial = count != mFrameSize;
    SplitPair(input, stride, count, shiftBytes);
    MixPair(count, 0);
    mLastMixWeight[slot] = 0;
    const UInt64 uncompressedBits = 2 * (UInt64(mSampleBits) * count + 8) + (partial ? 32 : 0);
    UInt32 usedU = 0, usedV = 0;
    const OSStatus status =
        WriteCodedPair(bits, slot, count, shiftBytes, 0, 8, 8, kept + uncompressedBits, usedU, usedV);
    if (status == 0) {
        // The 320 is two sets of 8 coefficients at 16 bits, 256 in all, plus the same 64 bits that
        // EncodePairElement adds to its estimate. Both this sum and the length actually written
        // must be below the uncompressed size.
        const UInt64 estimate = UInt64(usedU) + usedV + 320 + (partial ? 32 : 0) + UInt64(16) * shiftBytes * count;
        if (estimate < uncompressedBits && bits.BitOffset() - kept < uncompressedBits)
            return 0;
    }
    // Reached also when the coding stopped at its limit, so that outcome still gives a valid
    // element and a status of 0.
    bits.SetBitOffset(kept);
    EncodePairUncompressed(bits, input, stride, count);
    return 0;
}

// Reads the input rather than U and V, so neither the mix nor the split affects what is stored.
// The right sample directly follows the left one in each frame.
void NLLSEncoderCore::EncodePairUncompressed(NLLSBitBuffer& bits, const UInt8* input, UInt32 stride, UInt32 count)
{
    WriteElementHeader(bits, count, 0, true);
    for (UInt32 i = 0; i < count; ++i) {
        bits.PutBits(UInt32(LoadSample(input, i * stride)), mSampleBits);
        bits.PutBits(UInt32(LoadSample(input, i * stride + 1)), mSampleBits);
    }
}

OSStatus NLLSEncoderCore::EncodeFrame(const UInt8* input, UInt32 frames, UInt32 channels)
{
    // Cleared first, so a call that fails does not leave the size of the previous packet behind.
    mPacketBytes = 0;
    if (channels == 0 || channels > kNLLSMaxChannels || frames > mFrameSize || mOutput.empty())
        return kNLLSParamError;
    NLLSBitBuffer bits;
    bits.Attach(mOutput.data(), UInt32(mOutput.size()));
    OSStatus status = 0;
    if (channels == 2 && mQuick) {
        bits.PutBits(kNLLSElementCPE, 3);
        bits.PutBits(0, 4);
        status = EncodePairQuick(bits, input, 2, 0, frames);
    } else {
        const UInt32 sequence = kElementSequence[channels - 1];
        UInt32 tags[8] = {};
        for (UInt32 c = 0; c < channels && status == 0;) {
            // Three bits are read at the slot of the element's first channel, and a pair then
            // skips the slot of its second. For 6 channels, 0x208 gives types 0, 1, 1, 0 at
            // channels 0, 1, 3 and 5.
            const UInt32 type = (sequence >> (3 * c)) & 7;
            bits.PutBits(type, 3);
            // Each type is numbered on its own, so the four elements of 6 channels get the tags 0,
            // 0, 1, 1.
            bits.PutBits(tags[type]++, 4);
            // Points at the element's first channel in the first frame; the channel count as
            // stride then leads to the same channel in later frames. Passing c as the slot gives
            // each element its own coefficients.
            const UInt8* first = input + size_t(c) * mBytesPerSample;
            if (type == kNLLSElementCPE) {
                status = EncodePairElement(bits, first, channels, c, frames);
                c += 2;
            } else {
                status = EncodeSingleElement(bits, first, channels, c, frames);
                c += 1;
            }
        }
    }
    if (status != 0)
        return status;
    bits.PutBits(kNLLSElementEND, 3);
    bits.AlignToByte(true);
    // Checked before the size is published, so a packet that did not fit in mOutput is reported as
    // an error and mPacketBytes stays 0.
    if (bits.Overrun())
        return kNLLSParamError;
    // The division is exact, because the end marker has just been padded to a whole byte.
    mPacketBytes = UInt32(bits.BitOffset() / 8);
    return 0;
}
