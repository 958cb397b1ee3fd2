// The element loop of one 'nlls' packet: single channels and channel pairs
// decoded through the entropy code and the predictor (or read as stored
// samples), pairs unmixed, the shifted-off low bits put back, and the
// samples stored in the PCM layout of the output.
#include "AudioCodecs/Codecs/Lossless/NLLSCore.h"

#include "DspLib/Core/DspCpu.h"

#include <cstring>

namespace {

constexpr OSStatus kBadData = kAudioCodecUnsupportedFormatError;

struct ChannelParams {
    UInt32 mode;
    UInt32 coefShift;
    UInt32 historyScale;
    UInt32 order;
    SInt16 coefs[32];
};

struct ElementHeader {
    UInt32 frames;
    UInt32 shiftBytes;
    bool uncompressed;
};

void ReadChannelParams(NLLSBitBuffer& bits, ChannelParams& p)
{
    const UInt32 first = bits.GetBits(8);
    p.mode = first >> 4;
    p.coefShift = first & 15;
    const UInt32 second = bits.GetBits(8);
    p.historyScale = second >> 5;
    p.order = second & 31;
    for (UInt32 i = 0; i < p.order; ++i)
        p.coefs[i] = SInt16(bits.GetBits(16));
}

// The header after the element's tag. '!dat' for a frame count above the
// packet's or a shift of 3 bytes (shifted-off bits are kept in 16 bits); -50
// for a shift wider than the samples.
OSStatus ReadElementHeader(NLLSBitBuffer& bits, const NLLSSpecificConfig& config, ElementHeader& h)
{
    bits.Skip(12);
    const UInt32 header = bits.GetBits(4);
    h.shiftBytes = (header >> 1) & 3;
    h.uncompressed = (header & 1) != 0;
    h.frames = config.packetFrames;
    if ((header & 8) != 0) {
        h.frames = bits.GetBits(32);
        if (h.frames > config.packetFrames)
            return kBadData;
    }
    if (h.shiftBytes == 3)
        return kBadData;
    if (8 * h.shiftBytes > config.sampleBits)
        return kNLLSParamError;
    return bits.Overrun() ? kNLLSParamError : 0;
}

// One channel's samples into out in a single pass over its residuals,
// where the CPU level and the channel's parameters allow it; false where
// DecodeResiduals and the predictor must run instead.
bool DecodeSamples(const NLLSSpecificConfig& config, NLLSBitBuffer& bits, ChannelParams& p, SInt32* out,
                   UInt32 frames, UInt32 predictBits, OSStatus& status)
{
    if (p.mode != 0)
        return false;
    EntropyCoderParams params;
    InitEntropyCoderParams(params, config.initialHistory, (config.historyMult * p.historyScale) >> 2,
                           config.riceLimit, frames, frames);
    UInt32 used = 0;
    return EntropyPredictorDecode(params, bits, out, frames, predictBits, p.coefs, p.order, predictBits, p.coefShift,
                                  &used, &status);
}

// Both channels of a pair in the paired loop where the CPU level and their
// parameters allow it (see EntropyPredictorDecodePair): U's residuals go to
// residualU. False where the channels must be decoded one by one; true
// with secondDone false where V's codes are left to the caller.
bool DecodeSamplePair(const NLLSSpecificConfig& config, NLLSBitBuffer& bits, ChannelParams& pu, ChannelParams& pv,
                      SInt32* residualU, SInt32* u, SInt32* v, UInt32 frames, UInt32 predictBits, bool& secondDone,
                      OSStatus& status)
{
    if (pu.mode != 0 || pv.mode != 0)
        return false;
    EntropyCoderParams paramsU, paramsV;
    InitEntropyCoderParams(paramsU, config.initialHistory, (config.historyMult * pu.historyScale) >> 2,
                           config.riceLimit, frames, frames);
    InitEntropyCoderParams(paramsV, config.initialHistory, (config.historyMult * pv.historyScale) >> 2,
                           config.riceLimit, frames, frames);
    const NLLSPredictorChannel cu{residualU, u, pu.coefs, pu.order, predictBits, pu.coefShift};
    const NLLSPredictorChannel cv{nullptr, v, pv.coefs, pv.order, predictBits, pv.coefShift};
    return EntropyPredictorDecodePair(paramsU, paramsV, bits, residualU, cu, cv, frames, predictBits, &secondDone,
                                      &status);
}

// Residuals of one channel into residual, with the first-order pass when
// the channel asks for it; the predictor runs afterwards (PredictChannel).
OSStatus DecodeResiduals(const NLLSSpecificConfig& config, NLLSBitBuffer& bits, const ChannelParams& p,
                         SInt32* residual, UInt32 frames, UInt32 predictBits)
{
    EntropyCoderParams params;
    InitEntropyCoderParams(params, config.initialHistory, (config.historyMult * p.historyScale) >> 2,
                           config.riceLimit, frames, frames);
    UInt32 used = 0;
    const OSStatus status = EntropyDecode(params, bits, residual, frames, predictBits, &used);
    if (status != 0)
        return status;
    if (p.mode != 0)
        PredictorDecode(residual, residual, frames, nullptr, 31, predictBits, 0);
    return 0;
}

// The predictor's input for one channel; the coefficients are the packet's
// copy, adapted while it runs.
NLLSPredictorChannel PredictChannel(ChannelParams& p, const SInt32* residual, SInt32* out, UInt32 predictBits)
{
    return NLLSPredictorChannel{residual, out, p.coefs, p.order, predictBits, p.coefShift};
}

SInt32 ReadSigned(NLLSBitBuffer& bits, UInt32 width)
{
    return NLLSSignExtend(SInt32(bits.GetBits(width)), width);
}

// The shifted-off low bits: count fields of 8 or 16 bits from pos, which
// the caller has checked to lie inside the packet. Every field starts at
// the same bit of a byte, so each is read from its own bytes: the field's
// bytes and, off a byte boundary, the byte its last bits fall in.
void ReadShifts(const NLLSBitBuffer& bits, UInt64 pos, UInt16* shift, UInt32 count, UInt32 shiftBytes)
{
    const UInt8* in = bits.Start() + (pos >> 3);
    const UInt32 offset = UInt32(pos & 7);
    if (shiftBytes == 1) {
        if (offset == 0)
            for (UInt32 i = 0; i < count; ++i)
                shift[i] = in[i];
        else
            for (UInt32 i = 0; i < count; ++i)
                shift[i] = UInt16(UInt8(((UInt32(in[i]) << 8 | in[i + 1]) >> (8 - offset))));
    } else {
        if (offset == 0)
            for (UInt32 i = 0; i < count; ++i)
                shift[i] = UInt16(UInt32(in[2 * i]) << 8 | in[2 * i + 1]);
        else
            for (UInt32 i = 0; i < count; ++i)
                shift[i] = UInt16((UInt32(in[2 * i]) << 16 | UInt32(in[2 * i + 1]) << 8 | in[2 * i + 2]) >>
                                  (8 - offset));
    }
}

// Stores one channel of samples: the shifted-off bits put back for 24- and
// 32-bit streams, then the sample at the stream's width or widened to 32
// bits.
class SampleStore {
public:
    SampleStore(void* output, UInt32 channels, UInt32 sampleBits, UInt32 outputBits)
        : mOut(static_cast<UInt8*>(output)), mChannels(channels), mSampleBits(sampleBits), mOutputBits(outputBits)
    {
    }

    void Store(UInt32 channel, const SInt32* samples, const UInt16* shift, UInt32 shiftStep, UInt32 shiftBytes,
               UInt32 frames) const
    {
        const bool restore = shiftBytes > 0 && mSampleBits >= 24;
        const UInt32 bytes = mOutputBits == 16 ? 2 : mOutputBits == 32 ? 4 : 3;
        // One loop per layout, so that the per-sample work has no branches.
        if (restore)
            Layout<true>(bytes, channel, samples, shift, shiftStep, 8 * shiftBytes, frames);
        else
            Layout<false>(bytes, channel, samples, shift, shiftStep, 0, frames);
    }

    // A pair's two channels, which sit side by side in every frame, in
    // one pass: both samples of a frame go out together (4 bytes at 16
    // bits, 4 and 2 at 24). shift holds the pair's fields frame by frame.
    void StorePair(UInt32 channel, const SInt32* a, const SInt32* b, const UInt16* shift, UInt32 shiftBytes,
                   UInt32 frames) const
    {
        const bool restore = shiftBytes > 0 && mSampleBits >= 24;
        const UInt32 shiftBits = restore ? 8 * shiftBytes : 0;
        if (mOutputBits == 16)
            restore ? RunPair<true, 2>(channel, a, b, shift, shiftBits, frames)
                    : RunPair<false, 2>(channel, a, b, shift, 0, frames);
        else if (mOutputBits == 24)
            restore ? RunPair<true, 3>(channel, a, b, shift, shiftBits, frames)
                    : RunPair<false, 3>(channel, a, b, shift, 0, frames);
        else {
            Store(channel, a, shift, 2, shiftBytes, frames);
            Store(channel + 1, b, shift + 1, 2, shiftBytes, frames);
        }
    }

private:
    template <bool kRestore, UInt32 kBytes>
    void RunPair(UInt32 channel, const SInt32* a, const SInt32* b, const UInt16* shift, UInt32 shiftBits,
                 UInt32 frames) const
    {
        UInt8* out = mOut + channel * kBytes;
        const size_t stride = size_t(mChannels) * kBytes;
        for (UInt32 i = 0; i < frames; ++i, out += stride) {
            UInt32 x = UInt32(a[i]);
            UInt32 y = UInt32(b[i]);
            if (kRestore) {
                x = (x << shiftBits) | shift[2 * i];
                y = (y << shiftBits) | shift[2 * i + 1];
            }
            if (kBytes == 2) {
                const UInt32 w = (x & 0xFFFF) | (y << 16);
                std::memcpy(out, &w, 4);
            } else {
                const UInt64 w = UInt64(x & 0xFFFFFF) | (UInt64(y & 0xFFFFFF) << 24);
                const UInt32 low = UInt32(w);
                const UInt16 high = UInt16(w >> 32);
                std::memcpy(out, &low, 4);
                std::memcpy(out + 4, &high, 2);
            }
        }
    }

    template <bool kRestore>
    void Layout(UInt32 bytes, UInt32 channel, const SInt32* samples, const UInt16* shift, UInt32 shiftStep,
                UInt32 shiftBits, UInt32 frames) const
    {
        switch (bytes) {
        case 2: Run<kRestore, 2>(channel, samples, shift, shiftStep, shiftBits, frames); break;
        case 3: Run<kRestore, 3>(channel, samples, shift, shiftStep, shiftBits, frames); break;
        default: Run<kRestore, 4>(channel, samples, shift, shiftStep, shiftBits, frames); break;
        }
    }

    template <bool kRestore, UInt32 kBytes>
    void Run(UInt32 channel, const SInt32* samples, const UInt16* shift, UInt32 shiftStep, UInt32 shiftBits,
             UInt32 frames) const
    {
        const UInt32 widen = mOutputBits == 32 ? 32 - mSampleBits : 0;
        const UInt32 up = mOutputBits == 20 ? 4 : 0;
        UInt8* out = mOut + channel * kBytes;
        const size_t stride = size_t(mChannels) * kBytes;
        for (UInt32 i = 0; i < frames; ++i, out += stride) {
            UInt32 v = UInt32(samples[i]);
            if (kRestore)
                v = (v << shiftBits) | shift[i * shiftStep];
            if (kBytes == 2) {
                const UInt16 w = UInt16(v);
                std::memcpy(out, &w, 2);
            } else if (kBytes == 3) {
                v <<= up;
                out[0] = UInt8(v);
                out[1] = UInt8(v >> 8);
                out[2] = UInt8(v >> 16);
            } else {
                v <<= widen;
                std::memcpy(out, &v, 4);
            }
        }
    }

    UInt8* mOut;
    UInt32 mChannels;
    UInt32 mSampleBits;
    UInt32 mOutputBits;
};

OSStatus DecodeSingle(const NLLSSpecificConfig& config, NLLSBitBuffer& bits, NLLSDecoderBuffers& b,
                      const ElementHeader& h, const SampleStore& store, UInt32 channel)
{
    const UInt32 n = h.frames;
    UInt32 shiftBytes = h.shiftBytes;
    const UInt32 predictBits = config.sampleBits - 8 * shiftBytes;
    if (!h.uncompressed) {
        bits.Skip(16); // mix shift and weight: not used by a single channel
        ChannelParams p;
        ReadChannelParams(bits, p);
        const UInt64 shiftPos = bits.BitOffset();
        if (shiftBytes > 0)
            bits.Skip(UInt64(8) * shiftBytes * n);
        if (bits.Overrun())
            return kNLLSParamError;
        OSStatus status = 0;
        if (!DecodeSamples(config, bits, p, b.u.data(), n, predictBits, status)) {
            status = DecodeResiduals(config, bits, p, b.residual.data(), n, predictBits);
            if (status == 0)
                PredictorDecode(b.residual.data(), b.u.data(), n, p.coefs, p.order, predictBits, p.coefShift);
        }
        if (status != 0)
            return status;
        if (shiftBytes > 0)
            ReadShifts(bits, shiftPos, b.shift.data(), n, shiftBytes);
    } else {
        for (UInt32 i = 0; i < n; ++i)
            b.u[i] = ReadSigned(bits, predictBits);
        shiftBytes = 0;
    }
    store.Store(channel, b.u.data(), b.shift.data(), 1, shiftBytes, n);
    return 0;
}

OSStatus DecodePair(const NLLSSpecificConfig& config, NLLSBitBuffer& bits, NLLSDecoderBuffers& b,
                    const ElementHeader& h, const SampleStore& store, UInt32 channel)
{
    const UInt32 n = h.frames;
    UInt32 shiftBytes = h.shiftBytes;
    UInt32 mixShift = 0;
    SInt32 mixWeight = 0;
    SInt32* u = b.u.data();
    SInt32* v = b.v.data();
    if (!h.uncompressed) {
        const UInt32 predictBits = config.sampleBits - 8 * shiftBytes + 1;
        mixShift = bits.GetBits(8);
        mixWeight = SInt8(bits.GetBits(8));
        ChannelParams pu, pv;
        ReadChannelParams(bits, pu);
        ReadChannelParams(bits, pv);
        const UInt64 shiftPos = bits.BitOffset();
        if (shiftBytes > 0)
            bits.Skip(UInt64(16) * shiftBytes * n);
        if (bits.Overrun())
            return kNLLSParamError;
        // Both channels in the paired loop, or each in one pass, where they
        // can be (the predictors then run beside the entropy decoding);
        // otherwise U's and V's residuals first, and the predictor over
        // both side by side.
        OSStatus status = 0;
        bool done = false, residualsOfU = false;
        if (DecodeSamplePair(config, bits, pu, pv, b.residual.data(), u, v, n, predictBits, done, status)) {
            // Not done: U's residuals are read, V's codes come next.
            residualsOfU = !done;
        } else if (DecodeSamples(config, bits, pu, u, n, predictBits, status)) {
            if (status == 0 && !DecodeSamples(config, bits, pv, v, n, predictBits, status)) {
                status = DecodeResiduals(config, bits, pv, b.residualV.data(), n, predictBits);
                if (status == 0)
                    PredictorDecode(b.residualV.data(), v, n, pv.coefs, pv.order, predictBits, pv.coefShift);
            }
            done = true;
        }
        if (status == 0 && !done) {
            if (!residualsOfU)
                status = DecodeResiduals(config, bits, pu, b.residual.data(), n, predictBits);
            if (status == 0)
                status = DecodeResiduals(config, bits, pv, b.residualV.data(), n, predictBits);
            // U and V are independent once their residuals are read: the
            // predictor runs them side by side.
            if (status == 0)
                PredictorDecodePair(PredictChannel(pu, b.residual.data(), u, predictBits),
                                    PredictChannel(pv, b.residualV.data(), v, predictBits), n);
        }
        if (status != 0)
            return status;
        if (shiftBytes > 0)
            ReadShifts(bits, shiftPos, b.shift.data(), 2 * n, shiftBytes);
    } else {
        for (UInt32 i = 0; i < n; ++i) {
            u[i] = ReadSigned(bits, config.sampleBits);
            v[i] = ReadSigned(bits, config.sampleBits);
        }
        shiftBytes = 0;
    }
    if (mixWeight != 0) {
        const UInt32 shift = mixShift > 31 ? 31 : mixShift;
        for (UInt32 i = 0; i < n; ++i) {
            const SInt32 right = SInt32(UInt32(u[i]) - UInt32(SInt32(UInt32(v[i]) * UInt32(mixWeight)) >> shift));
            u[i] = SInt32(UInt32(right) + UInt32(v[i]));
            v[i] = right;
        }
    }
    store.StorePair(channel, u, v, b.shift.data(), shiftBytes, n);
    return 0;
}

bool IsStreamWidth(UInt32 bits)
{
    return bits == 16 || bits == 20 || bits == 24 || bits == 32;
}

} // namespace

void NLLSDecoderBuffers::Allocate(UInt32 frames)
{
    InitDspLibraryOnce(); // the CPU level that picks the predictor's loop
    residual.assign(frames, 0);
    residualV.assign(frames, 0);
    u.assign(frames, 0);
    v.assign(frames, 0);
    shift.assign(2 * size_t(frames), 0);
}

NLLSDecodeResult NLLSDecodePacket(const NLLSSpecificConfig& config, UInt32 channels, NLLSBitBuffer& bits,
                                  NLLSDecoderBuffers& buffers, void* output, UInt32 outputBits)
{
    NLLSDecodeResult result;
    if (!IsStreamWidth(config.sampleBits) || !(outputBits == config.sampleBits || outputBits == 32) ||
        config.packetFrames > buffers.Capacity() || channels > kNLLSMaxChannels || output == nullptr) {
        result.status = kBadData;
        return result;
    }
    const SampleStore store(output, channels, config.sampleBits, outputBits);
    bool haveFrames = false;
    UInt32 channel = 0;
    OSStatus status = 0;
    bool ended = false;
    while (channel < channels && status == 0 && !ended) {
        const UInt32 type = bits.GetBits(3);
        switch (type) {
        case kNLLSElementSCE:
        case kNLLSElementLFE:
        case kNLLSElementCPE: {
            const bool pair = type == kNLLSElementCPE;
            if (pair && channel + 2 > channels) {
                ended = true;
                break;
            }
            result.activeElements |= 1u << bits.GetBits(4);
            ElementHeader h;
            status = ReadElementHeader(bits, config, h);
            if (status != 0)
                break;
            // Every element of a packet codes the same frames.
            if (haveFrames && h.frames != result.frames) {
                status = kBadData;
                break;
            }
            haveFrames = true;
            result.frames = h.frames;
            status = pair ? DecodePair(config, bits, buffers, h, store, channel)
                          : DecodeSingle(config, bits, buffers, h, store, channel);
            channel += pair ? 2 : 1;
            break;
        }
        case kNLLSElementCCE:
        case kNLLSElementPCE:
            status = kBadData;
            break;
        case kNLLSElementDSE: {
            bits.Skip(4);
            const bool align = bits.GetBit() != 0;
            UInt32 count = bits.GetBits(8);
            if (count == 255)
                count += bits.GetBits(8);
            if (align)
                bits.AlignToByte(false);
            bits.Skip(UInt64(8) * count);
            break;
        }
        case kNLLSElementFIL: {
            UInt32 count = bits.GetBits(4);
            if (count == 15)
                count = 15 + bits.GetBits(8) - 1;
            bits.Skip(UInt64(8) * count);
            break;
        }
        default: // END
            bits.AlignToByte(false);
            ended = true;
            break;
        }
        if (status == 0 && bits.Overrun())
            status = kNLLSParamError;
    }
    // A channel that no element reached would be left with whatever the
    // output held: the packet cannot be used.
    if (status == 0 && channel < channels)
        status = kBadData;
    if (status == 0 && !haveFrames)
        result.frames = channels == 0 ? 0 : config.packetFrames;
    result.status = status;
    return result;
}
