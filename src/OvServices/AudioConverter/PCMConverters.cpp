/*
 * Plans and runs conversions between linear PCM formats. CreateConverter settles layouts and
 * rates, then PCMPlanner builds an ordered list of stages: channel reduction first, then sample
 * format steps around an optional rate stage, then the remaining channel work. Each format step
 * comes from SelectPCMStep, which may rewrite its target to an intermediate format, so the planner
 * asks again from there until the formats match. When running, CBRConverter::RenderOutput pulls
 * input in blocks and passes them to ConvertFrames, which calls one kernel per buffer. The planner
 * owns its stages until the chain has been given them.
 */
#include "OvServices/AudioConverter/PCMConverters.h"

#include "OvServices/AudioConverter/AudioConverterChain.h"
#include "OvServices/AudioConverter/Reinterleaver.h"
#include "OvServices/AudioConverter/SampleRateStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// ---- CBRConverter -----------------------------------------------------------------

CBRConverter::CBRConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output)
    : BufferedAudioConverter(input, output),
      mInputBytesPerFrame(input.mBytesPerFrame),
      mOutputBytesPerFrame(output.mBytesPerFrame)
{
    // Every conversion divides by these.
    if (mInputBytesPerFrame == 0 || mOutputBytesPerFrame == 0)
        throw static_cast<int32_t>(kConverterFormatErr);
}

CBRConverter::~CBRConverter() = default;

// Gives the count a kernel needs for one buffer. For 512 stereo frames, an interleaved buffer
// holds 1024 samples, while each of the two non-interleaved buffers holds 512.
UInt32 CBRConverter::SamplesPerBuffer(UInt32 frames) const
{
    return mInputFormat.IsInterleaved() ? frames * mInputFormat.mChannelsPerFrame : frames;
}

namespace {
// Must list the same ids as the switch in GetProperty; otherwise a property would report a size
// and then fail to read, or the reverse.
bool IsBufferSizeProperty(UInt32 id)
{
    switch (id) {
    case TVX_FOURCC('m', 'i', 'b', 's'):
    case TVX_FOURCC('m', 'o', 'b', 's'):
    case TVX_FOURCC('x', 'i', 'b', 's'):
    case TVX_FOURCC('x', 'i', 'p', 's'):
    case TVX_FOURCC('x', 'o', 'p', 's'):
    case TVX_FOURCC('c', 'i', 'b', 's'):
    case TVX_FOURCC('c', 'o', 'b', 's'):
        return true;
    default:
        return false;
    }
}

// On entry size is the room at out, on success the bytes written. When the room is too small,
// neither size nor out is touched. The copy is bytewise, so out needs no alignment.
OSStatus PutUInt32(UInt32 value, UInt32& size, void* out)
{
    if (size < 4)
        return kConverterPropertySizeErr;
    std::memcpy(out, &value, 4);
    size = 4;
    return 0;
}
} // namespace

OSStatus CBRConverter::GetPropertyInfo(UInt32 id, UInt32* size, bool* writable)
{
    if (!IsBufferSizeProperty(id))
        return kConverterPropertyErr;
    // Either pointer may be null when the caller wants just the other answer.
    if (size)
        *size = 4;
    if (writable)
        *writable = false;
    return 0;
}

OSStatus CBRConverter::GetProperty(UInt32 id, UInt32& size, void* value)
{
    // Two of the properties take a byte count in the same buffer that receives the answer, so it
    // has to be fetched before anything is written. If the buffer is too short, in stays 0 and
    // PutUInt32 reports the error.
    UInt32 in = 0;
    if (size >= 4)
        std::memcpy(&in, value, 4);
    switch (id) {
    case TVX_FOURCC('m', 'i', 'b', 's'):
        return PutUInt32(mInputBytesPerFrame, size, value);
    case TVX_FOURCC('m', 'o', 'b', 's'):
        return PutUInt32(mOutputBytesPerFrame, size, value);
    case TVX_FOURCC('x', 'i', 'b', 's'):
        return PutUInt32(0xFFFFFFFFu, size, value);
    case TVX_FOURCC('x', 'i', 'p', 's'):
        return PutUInt32(mInputFormat.mBytesPerPacket, size, value);
    case TVX_FOURCC('x', 'o', 'p', 's'):
        return PutUInt32(mOutputFormat.mBytesPerPacket, size, value);
    case TVX_FOURCC('c', 'i', 'b', 's'):
        // Turns output bytes into input bytes. With 4-byte input frames and 8-byte output frames,
        // 4096 gives 4096 * 4 / 8 = 2048. The 64-bit product cannot wrap before the division,
        // which rounds down.
        return PutUInt32(static_cast<UInt32>(static_cast<UInt64>(in) * mInputBytesPerFrame / mOutputBytesPerFrame),
                         size, value);
    case TVX_FOURCC('c', 'o', 'b', 's'):
        // The opposite direction: with the same frame sizes, 4096 input bytes give 8192 output
        // bytes.
        return PutUInt32(static_cast<UInt32>(static_cast<UInt64>(in) * mOutputBytesPerFrame / mInputBytesPerFrame),
                         size, value);
    default:
        return kConverterPropertyErr;
    }
}

// Pulls and converts blocks until framesWanted are done, the input runs out or a status arrives.
// It changes the caller's buffer list: on return each mData points past the frames written and
// mDataByteSize holds the room left, so a caller that needs the start must keep it.
OSStatus CBRConverter::RenderOutput(AudioBufferList& output, UInt32 framesWanted, UInt32& framesProduced,
                                    AudioStreamPacketDescription*)
{
    framesProduced = 0;
    if (framesWanted == 0)
        return kConverterOutputSizeErr;
    UInt32 remaining = framesWanted;
    OSStatus status = 0;
    while (remaining != 0) {
        // Limits one pass to 4096 frames. If each request is filled, 10000 frames take passes of
        // 4096, 4096 and 1808.
        const UInt32 ask = std::min<UInt32>(remaining, 4096) * mInputBytesPerFrame;
        UInt32 delivered = 0;
        AudioBufferList* input = nullptr;
        status = GetInputBytes(ask, delivered, input);
        // With status 0 this is the plain end of the input; framesProduced still counts what
        // earlier passes converted.
        if (delivered == 0)
            return status;
        // Division drops a trailing partial frame, and the minimum keeps a delivery larger than
        // requested from overrunning the frames still wanted. A delivery shorter than one frame
        // makes no progress, so it is an error, not another pass.
        const UInt32 frames = std::min(delivered / mInputBytesPerFrame, remaining);
        if (frames == 0)
            return kConverterInputSizeErr;
        ConvertFrames(frames, *input, output);
        const UInt32 written = frames * mOutputBytesPerFrame;
        // ConvertFrames writes at mData, so without this advance the next pass would overwrite the
        // block just converted.
        for (UInt32 i = 0; i < output.mNumberBuffers; ++i) {
            AudioBuffer& b = output.mBuffers[i];
            b.mData = static_cast<unsigned char*>(b.mData) + written;
            // Clamped so that a stated size smaller than the bytes written becomes 0 and does not
            // wrap.
            b.mDataByteSize -= std::min(written, b.mDataByteSize);
        }
        framesProduced += frames;
        remaining -= frames;
        // Checked after the conversion, so frames that arrive together with a nonzero status are
        // still converted and counted before the status is returned.
        if (status != 0)
            break;
    }
    return status;
}

// ---- The three sample-format stages ----------------------------------------------

PCMConverter2::PCMConverter2(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                             PCMKernel kernel)
    : CBRConverter(input, output), mKernel(kernel)
{
}
PCMConverter2::~PCMConverter2() = default;
PlStringRef PCMConverter2::GetName() const
{
    return PLSTR("PCMConverter2");
}
// The input's buffer count drives the loop, so the output must have at least as many buffers. The
// planner meets this by giving both formats of a stage the same channels and interleaving.
void PCMConverter2::ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output)
{
    const UInt32 count = SamplesPerBuffer(frames);
    for (UInt32 i = 0; i < input.mNumberBuffers; ++i)
        mKernel(input.mBuffers[i].mData, output.mBuffers[i].mData, count);
}

PCMConverter_Scaled::PCMConverter_Scaled(const AudioStreamBasicDescription& input,
                                         const AudioStreamBasicDescription& output, PCMScaledKernel kernel,
                                         Float32 scale)
    : CBRConverter(input, output), mKernel(kernel), mScale(scale)
{
}
PCMConverter_Scaled::~PCMConverter_Scaled() = default;
PlStringRef PCMConverter_Scaled::GetName() const
{
    return PLSTR("PCMConverter_Scaled");
}
void PCMConverter_Scaled::ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output)
{
    const UInt32 count = SamplesPerBuffer(frames);
    for (UInt32 i = 0; i < input.mNumberBuffers; ++i)
        mKernel(input.mBuffers[i].mData, output.mBuffers[i].mData, mScale, count);
}

PCMConverterI1::PCMConverterI1(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                               PCMParamKernel kernel, UInt32 parameter)
    : CBRConverter(input, output), mKernel(kernel), mParameter(parameter)
{
}
PCMConverterI1::~PCMConverterI1() = default;
PlStringRef PCMConverterI1::GetName() const
{
    return PLSTR("PCMConverterI1");
}
// The parameter is fixed when the step is selected and is either a shift or a count of valid bits,
// depending on the kernel.
void PCMConverterI1::ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output)
{
    const UInt32 count = SamplesPerBuffer(frames);
    for (UInt32 i = 0; i < input.mNumberBuffers; ++i)
        mKernel(input.mBuffers[i].mData, output.mBuffers[i].mData, count, mParameter);
}

// ---- Step selection ---------------------------------------------------------------

namespace {

bool NonInterleaved(const AudioStreamBasicDescription& d)
{
    return (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}
bool BigEndian(const AudioStreamBasicDescription& d)
{
    return (d.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
}
bool Signed(const AudioStreamBasicDescription& d)
{
    return (d.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
}
UInt32 FractionShift(const AudioStreamBasicDescription& d)
{
    return (d.mFormatFlags >> kLinearPCMFormatFlagsSampleFractionShift) & 63;
}

// Bytes per sample including padding. A non-interleaved frame covers one channel, so its size is
// used as it is; an interleaved 6-channel frame of 18 bytes gives 3. Zero channels give 0, which
// avoids a division by zero.
UInt32 SampleSize(const AudioStreamBasicDescription& d)
{
    if (NonInterleaved(d))
        return d.mBytesPerFrame;
    return d.mChannelsPerFrame != 0 ? d.mBytesPerFrame / d.mChannelsPerFrame : 0;
}

// Both sample size functions rely on this test. It demands one frame per packet and at least one
// channel, so packed groups of frames never reach the kernels.
bool IsPlainPCM(const AudioStreamBasicDescription& d)
{
    return d.mFormatID == kOvFormatLinearPCM && d.mFramesPerPacket == 1 && d.mBytesPerPacket == d.mBytesPerFrame &&
           d.mChannelsPerFrame != 0;
}

// 4 or 8 for native floats, -4 or -8 for big-endian ones, 0 otherwise.
int FloatSampleSize(const AudioStreamBasicDescription& d)
{
    if (!IsPlainPCM(d) || (d.mFormatFlags & kAudioFormatFlagIsFloat) == 0)
        return 0;
    if (d.mBitsPerChannel != 32 && d.mBitsPerChannel != 64)
        return 0;
    // A float must fill its container: 32 bits in an 8-byte sample is not accepted.
    if (SampleSize(d) != d.mBitsPerChannel / 8)
        return 0;
    const int size = static_cast<int>(d.mBitsPerChannel / 8);
    return BigEndian(d) ? -size : size;
}

// The sample size of an integer format the selection handles, else 0. A
// fraction shift must leave at least the sign bit to the integer part.
UInt32 IntSampleSize(const AudioStreamBasicDescription& d)
{
    if (!IsPlainPCM(d) || d.mBytesPerFrame == 0 || (d.mFormatFlags & kAudioFormatFlagIsFloat) != 0)
        return 0;
    const UInt32 size = SampleSize(d);
    if (size < 1 || size > 8)
        return 0;
    if (d.mBitsPerChannel < 1 || d.mBitsPerChannel > 8 * size)
        return 0;
    // The packed flag says there are no spare bits, so 20 bits in a 3-byte sample marked as packed
    // contradicts itself and is refused.
    if ((d.mFormatFlags & kAudioFormatFlagIsPacked) != 0 && d.mBitsPerChannel != 8 * size)
        return 0;
    // Unsigned samples are accepted at one byte only; wider ones must be signed.
    if (size != 1 && !Signed(d))
        return 0;
    // For a 4-byte sample the shift must stay below 32, so 8.24 passes with 24. An 8-byte sample
    // has the same limit.
    if (FractionShift(d) >= 8 * std::min<UInt32>(size, 4))
        return 0;
    return size;
}

// True when the sample has no padding bits. A format without a usable frame size counts as full
// only if it states no bits either, which is decided before SampleSize is compared.
bool FillsContainer(const AudioStreamBasicDescription& d)
{
    if (d.mBytesPerFrame == 0 || (!NonInterleaved(d) && d.mChannelsPerFrame == 0))
        return d.mBitsPerChannel == 0;
    return d.mBitsPerChannel == 8 * SampleSize(d) && d.mBitsPerChannel % 8 == 0;
}

// Without spare bits high and low alignment are the same thing, so the flag matters just for
// padded samples. 24 bits in 4 bytes without the flag is low-aligned; 32 bits in 4 bytes counts as
// high-aligned.
bool HighAligned(const AudioStreamBasicDescription& d)
{
    return FillsContainer(d) || (d.mFormatFlags & kAudioFormatFlagIsAlignedHigh) != 0;
}

// A native packed intermediate with the source's channels and interleaving.
AudioStreamBasicDescription Intermediate(const AudioStreamBasicDescription& source,
                                         const AudioStreamBasicDescription& target, UInt32 flags, UInt32 bits)
{
    // Starting from target keeps the fields that are not set below, among them the sample rate,
    // which BuildFormatSteps later replaces with that of the current format.
    AudioStreamBasicDescription x = target;
    x.mFormatID = kOvFormatLinearPCM;
    x.mFormatFlags = flags | (source.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
    x.mBitsPerChannel = bits;
    x.mChannelsPerFrame = source.mChannelsPerFrame;
    x.mFramesPerPacket = 1;
    x.mBytesPerFrame = NonInterleaved(source) ? bits / 8 : bits / 8 * source.mChannelsPerFrame;
    x.mBytesPerPacket = x.mBytesPerFrame;
    return x;
}

AudioStreamBasicDescription Float32Like(const AudioStreamBasicDescription& s, const AudioStreamBasicDescription& t)
{
    return Intermediate(s, t, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 32);
}
AudioStreamBasicDescription Fixed824Like(const AudioStreamBasicDescription& s, const AudioStreamBasicDescription& t)
{
    // In this format 1.0 is stored as 1 << 24 = 16777216, which leaves 8 bits for the sign and
    // integer part, so values above full scale still fit.
    return Intermediate(s, t,
                        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                            (24u << kLinearPCMFormatFlagsSampleFractionShift),
                        32);
}
AudioStreamBasicDescription Int16Like(const AudioStreamBasicDescription& s, const AudioStreamBasicDescription& t)
{
    return Intermediate(s, t, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 16);
}

PCMStep Plain(PCMKernel k)
{
    PCMStep s;
    s.mKind = PCMStep::kPlain;
    s.mPlain = k;
    return s;
}
PCMStep Scaled(PCMScaledKernel k, Float32 scale)
{
    PCMStep s;
    s.mKind = PCMStep::kScaled;
    s.mScaled = k;
    s.mScale = scale;
    return s;
}
// A parameter step whose parameter lies outside [low, high] is no step: the
// kernels would write zeros.
PCMStep Param(PCMParamKernel k, SInt32 p, SInt32 low, SInt32 high)
{
    PCMStep s;
    if (p < low || p > high)
        return s;
    s.mKind = PCMStep::kParameter;
    s.mParam = k;
    // A negative shift is kept as its two's complement bits; the range test above has to run on
    // the signed value.
    s.mParameter = static_cast<UInt32>(p);
    return s;
}
PCMStep Same()
{
    PCMStep s;
    s.mKind = PCMStep::kSame;
    return s;
}

// Finds one kernel for a format pair. T is both request and answer: a rule may replace it with an
// intermediate format, and the returned step converts S to whatever T holds on return. Make a new
// selector for each selection, because mDepth counts the restarts of the whole recursion.
class StepSelector {
public:
    PCMStep Select(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T);

private:
    PCMStep Restart(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T)
    {
        // Rewrites can lead back to a rule already taken; a few rounds are
        // all any supported pair needs.
        if (++mDepth > 6)
            return PCMStep();
        return Select(S, T);
    }
    PCMStep FromInteger(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T);
    PCMStep ByShifting(const AudioStreamBasicDescription& S, const AudioStreamBasicDescription& T);
    PCMStep ToLowAligned(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T);
    PCMStep FromLowAligned(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T);
    PCMStep FromFloat(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T);

    int mDepth = 0;
};

PCMStep StepSelector::Select(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T)
{
    if ((S.mFormatFlags & kAudioFormatFlagIsFloat) == 0)
        return FromInteger(S, T);
    return FromFloat(S, T);
}

// Sorts integer sources by alignment, container size and fraction shift. Returning no step is a
// normal result: 16-bit integer to 64-bit float gives none here, and BuildFormatSteps then inserts
// 32-bit float, from which FromFloat finds the second step.
PCMStep StepSelector::FromInteger(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T)
{
    const UInt32 a = IntSampleSize(S);
    const UInt32 fs = FractionShift(S);
    if (a == 0)
        return PCMStep();
    const bool sHigh = HighAligned(S);

    if ((T.mFormatFlags & kAudioFormatFlagIsFloat) != 0) {
        // Native 32-bit float is the one float target that integers reach directly; big-endian and
        // 64-bit floats take a further step.
        if (FloatSampleSize(T) != 4)
            return PCMStep();
        if (!sHigh)
            return FromLowAligned(S, T);
        const bool be = BigEndian(S);
        switch (a) {
        case 1:
            if (fs != 0)
                return PCMStep();
            return Plain(Signed(S) ? ConvertInt8ToFloat32 : ConvertUInt8ToFloat32);
        case 2:
            if (fs != 0)
                return PCMStep();
            return Plain(be ? ConvertInt16BEToFloat32 : ConvertInt16ToFloat32);
        case 3:
            if (fs != 0)
                return PCMStep();
            return Plain(be ? ConvertInt24BEToFloat32 : ConvertInt24ToFloat32);
        case 4:
            // The scale is 2 to the power of minus the shift, so the 8.24 value 16777216 times
            // 2^-24 gives 1.0.
            if (fs > 0)
                return Scaled(be ? ConvertInt32BEToFloat32Scaled : ConvertInt32ToFloat32Scaled,
                              static_cast<Float32>(std::ldexp(1.0, -static_cast<int>(fs))));
            return Plain(be ? ConvertInt32BEToFloat32 : ConvertInt32ToFloat32);
        default:
            return PCMStep();
        }
    }

    const UInt32 b = IntSampleSize(T);
    const UInt32 ft = FractionShift(T);
    if (b == 0)
        return PCMStep();
    const bool tHigh = HighAligned(T);

    // Equal container and alignment mean equal scaling when the fraction shifts agree too.
    // High-aligned 20 bits in 4 bytes therefore counts as the same as a full 32-bit sample in the
    // same byte order.
    if (a == b && sHigh == tHigh) {
        // Low-aligned samples of different widths have different full-scale values, so 20 and 24
        // bits in 4 bytes cannot share the shortcut below.
        if (!sHigh && S.mBitsPerChannel != T.mBitsPerChannel)
            return FromLowAligned(S, T);
        if (fs == ft) {
            const bool signsAgree = Signed(S) == Signed(T);
            // Single bytes have no byte order. If only the sign differs, as from signed to
            // unsigned 8-bit, no direct rule matches and the planner goes through 32-bit float.
            const bool ordersAgree = a == 1 || BigEndian(S) == BigEndian(T);
            if (signsAgree && ordersAgree)
                return Same();
            if (!ordersAgree) {
                if (a == 2)
                    return Plain(SwapBytes16);
                if (a == 3)
                    return Plain(SwapBytes24);
                if (a == 4)
                    return Plain(SwapBytes32);
            }
        }
    }
    // The source is tested before the target, so a pair that is low-aligned on both sides first
    // leaves the low-aligned form and is packed again by a later step.
    if (!sHigh)
        return FromLowAligned(S, T);
    if (!tHigh)
        return ToLowAligned(S, T);
    // The direct kernels below take no shift, so a format with a fraction shift has to be handled
    // before them.
    if (fs != 0 || ft != 0)
        return ByShifting(S, T);
    // Native 16-bit has direct kernels to and from 8-bit and 24-bit samples; other pairs are left
    // to ByShifting, which needs a 4-byte side.
    if (b == 2 && !BigEndian(T)) {
        if (a == 1)
            return Plain(Signed(S) ? ConvertInt8ToInt16 : ConvertUInt8ToInt16);
        if (a == 3)
            return Plain(BigEndian(S) ? ConvertInt24BEToInt16 : ConvertInt24ToInt16);
        return ByShifting(S, T);
    }
    if (a == 2 && !BigEndian(S)) {
        if (b == 1)
            return Plain(Signed(T) ? ConvertInt16ToInt8 : ConvertInt16ToUInt8);
        if (b == 3)
            return Plain(BigEndian(T) ? ConvertInt16ToInt24BE : ConvertInt16ToInt24);
        return ByShifting(S, T);
    }
    return ByShifting(S, T);
}

// Converts high-aligned integers by moving the bit position that stands for 1.0. It handles pairs
// with a 4-byte sample on at least one side, and the parameter is the distance between the two
// positions.
PCMStep StepSelector::ByShifting(const AudioStreamBasicDescription& S, const AudioStreamBasicDescription& T)
{
    const UInt32 a = IntSampleSize(S);
    const UInt32 b = IntSampleSize(T);
    const UInt32 fs = FractionShift(S);
    const UInt32 ft = FractionShift(T);
    // Without a fraction shift, full scale lies just below the sign bit: position 15 for 2 bytes,
    // 23 for 3 and 31 for 4. An 8.24 sample uses 24.
    const SInt32 ss = static_cast<SInt32>(fs != 0 ? fs : 8 * a - 1);
    const SInt32 st = static_cast<SInt32>(ft != 0 ? ft : 8 * b - 1);
    const bool sbe = BigEndian(S);
    const bool tbe = BigEndian(T);

    if (a != 4) {
        if (b != 4 || fs != 0)
            return PCMStep();
        // A left shift. 16-bit to plain 32-bit gives 31 - 15 = 16, and 16-bit to 8.24 gives 24 -
        // 15 = 9. A target position below that of the source is negative and becomes no step.
        const SInt32 p = st - ss;
        if (a == 2)
            return Param(sbe ? (tbe ? ShiftInt16BEToInt32BE : ShiftInt16BEToInt32)
                             : (tbe ? ShiftInt16ToInt32BE : ShiftInt16ToInt32),
                         p, 0, 16);
        if (a == 3)
            return Param(sbe ? (tbe ? ShiftInt24BEToInt32BE : ShiftInt24BEToInt32)
                             : (tbe ? ShiftInt24ToInt32BE : ShiftInt24ToInt32),
                         p, 0, 8);
        return PCMStep();
    }
    if (b != 4) {
        if (ft != 0)
            return PCMStep();
        // Here the shift is to the right and must be at least 1: 32-bit to 16-bit gives 31 - 15 =
        // 16, and 8.24 to 16-bit gives 24 - 15 = 9.
        const SInt32 s = ss - st;
        if (b == 2)
            return Param(sbe ? (tbe ? ShiftInt32BEToInt16BE : ShiftInt32BEToInt16)
                             : (tbe ? ShiftInt32ToInt16BE : ShiftInt32ToInt16),
                         s, 1, 63);
        if (b == 3)
            return Param(sbe ? (tbe ? ShiftInt32BEToInt24BE : ShiftInt32BEToInt24)
                             : (tbe ? ShiftInt32ToInt24BE : ShiftInt32ToInt24),
                         s, 1, 63);
        return PCMStep();
    }
    // Between two 4-byte formats the sign gives the direction: 8.24 to plain 32-bit is 31 - 24 =
    // 7, the way back is -7. Zero can arise when a 31-bit fraction meets a plain 32-bit integer,
    // and that pair is left to the planner's float route.
    const SInt32 p = st - ss;
    if (p == 0)
        return PCMStep();
    return Param(sbe ? (tbe ? ShiftInt32BEToInt32BE : ShiftInt32BEToInt32)
                     : (tbe ? ShiftInt32ToInt32BE : ShiftInt32ToInt32),
                 p, -31, 31);
}

// Packs a high-aligned integer or a native 32-bit float into the low bits of a 4-byte or 8-byte
// sample. The kernel parameter is the target's count of valid bits.
PCMStep StepSelector::ToLowAligned(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T)
{
    // These kernels write native order, so T becomes the native form of the wanted format. The
    // planner's next selection then finds a 4-byte pair that differs in byte order alone and swaps
    // it.
    if (BigEndian(T))
        T.mFormatFlags &= ~static_cast<UInt32>(kAudioFormatFlagIsBigEndian);
    const UInt32 b = IntSampleSize(T);
    const UInt32 bt = T.mBitsPerChannel;
    const bool sInteger = (S.mFormatFlags & kAudioFormatFlagIsFloat) == 0;
    const bool sFloat32 = FloatSampleSize(S) == 4;
    if (b == 4) {
        if (sInteger) {
            // A source of at most 16 bits going to 16 low bits can stay in 16-bit form; other
            // pairs go through 8.24. From 16-bit to 20 low bits, the restart yields a shift by 9
            // into 8.24, and the next selection takes ConvertFixed824ToLowInt32 with parameter 20.
            if (S.mBitsPerChannel > 16 || bt != 16) {
                // Above 24 bits the 8.24 route is refused, and the planner falls back to 32-bit
                // float.
                if (bt > 24)
                    return PCMStep();
                if (IntSampleSize(S) == 4 && !BigEndian(S) && FractionShift(S) == 24)
                    return Param(ConvertFixed824ToLowInt32, static_cast<SInt32>(bt), 1, 24);
                T = Fixed824Like(S, T);
                return Restart(S, T);
            }
            if (IntSampleSize(S) == 2 && !BigEndian(S) && FractionShift(S) == 0)
                return Plain(ConvertInt16ToLowInt32);
            T = Int16Like(S, T);
            return Restart(S, T);
        }
        if (sFloat32)
            return Param(ConvertFloat32ToLowInt32, static_cast<SInt32>(bt), 1, 32);
    } else if (b == 8) {
        // Integers have no direct way into 8-byte samples. The planner's float fallback leads back
        // here with a float source, which is accepted up to 32 valid bits.
        if (sInteger || bt > 32)
            return PCMStep();
        if (sFloat32)
            return Param(ConvertFloat32ToLowInt64, static_cast<SInt32>(bt), 1, 32);
    } else {
        return PCMStep();
    }
    T = Float32Like(S, T);
    return Restart(S, T);
}

// Unpacks a low-aligned integer and replaces T with a native format that the other rules can start
// from. The valid bit count of the source is the kernel parameter, since it sets the full-scale
// value.
PCMStep StepSelector::FromLowAligned(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T)
{
    // The byte swap has to come first, because the kernels below read native order. For 4-byte
    // samples the restart ends in SwapBytes32. For 8-byte samples no swap rule matches, so the
    // same rewrite repeats until the limit in Restart ends it with no step.
    if (BigEndian(S)) {
        T = S;
        T.mFormatFlags &= ~static_cast<UInt32>(kAudioFormatFlagIsBigEndian);
        return Restart(S, T);
    }
    const UInt32 a = IntSampleSize(S);
    const SInt32 bs = static_cast<SInt32>(S.mBitsPerChannel);
    const bool tFloat = (T.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    if (a == 8) {
        // An 8-byte source has a float route only; for an integer target this returns no step and
        // the planner asks again with 32-bit float as the target.
        if (tFloat && bs <= 32) {
            T = Float32Like(S, T);
            return Param(ConvertLowInt64ToFloat32, bs, 1, 32);
        }
        return PCMStep();
    }
    if (a == 4) {
        if (tFloat) {
            T = Float32Like(S, T);
            return Param(ConvertLowInt32ToFloat32, bs, 1, 32);
        }
        // When both sides hold at most 16 bits, plain 16-bit is enough as the intermediate;
        // otherwise sources of up to 24 bits go through 8.24.
        if (bs == 16 && T.mBitsPerChannel <= 16) {
            T = Int16Like(S, T);
            return Plain(ConvertLowInt32ToInt16);
        }
        if (bs > 24)
            return PCMStep();
        T = Fixed824Like(S, T);
        return Param(ConvertLowInt32ToFixed824, bs, 1, 32);
    }
    return PCMStep();
}

// Native 32-bit float is the hub: 64-bit and big-endian floats reach integers by first becoming
// that. Big-endian 64-bit float to 16-bit integer takes ConvertFloat64BEToFloat32 and then
// ConvertFloat32ToInt16.
PCMStep StepSelector::FromFloat(const AudioStreamBasicDescription& S, AudioStreamBasicDescription& T)
{
    const int fa = FloatSampleSize(S);
    if (fa == 0)
        return PCMStep();
    if ((T.mFormatFlags & kAudioFormatFlagIsFloat) != 0) {
        const int fb = FloatSampleSize(T);
        if (fb == 0)
            return PCMStep();
        if (fa == fb)
            return Same();
        // The sign of fa and fb carries the byte order, so 4 against -4 is a pure swap, while 4
        // against -8 changes both width and order in one kernel.
        if (fa == 4) {
            if (fb == -8)
                return Plain(ConvertFloat32ToFloat64BE);
            if (fb == -4)
                return Plain(SwapBytes32);
            if (fb == 8)
                return Plain(ConvertFloat32ToFloat64);
            return PCMStep();
        }
        if (fb == 4) {
            if (fa == -8)
                return Plain(ConvertFloat64BEToFloat32);
            if (fa == -4)
                return Plain(SwapBytes32);
            if (fa == 8)
                return Plain(ConvertFloat64ToFloat32);
            return PCMStep();
        }
        if ((fa == 8 && fb == -8) || (fa == -8 && fb == 8))
            return Plain(SwapBytes64);
        return PCMStep();
    }
    if (fa != 4)
        return PCMStep();
    // The size is tested first, because a format that IntSampleSize refuses would also look
    // low-aligned.
    if (IntSampleSize(T) != 0 && !HighAligned(T))
        return ToLowAligned(S, T);
    const UInt32 b = IntSampleSize(T);
    const UInt32 ft = FractionShift(T);
    const bool be = BigEndian(T);
    if (b == 4) {
        // Scaling by 2 to the power of the shift turns 1.0 into 16777216 for 8.24. The narrower
        // integers have no scaled kernel, so a fraction shift there gives no step.
        if (ft > 0)
            return Scaled(be ? ConvertFloat32ToInt32BEScaled : ConvertFloat32ToInt32Scaled,
                          static_cast<Float32>(std::ldexp(1.0, static_cast<int>(ft))));
        return Plain(be ? ConvertFloat32ToInt32BE : ConvertFloat32ToInt32);
    }
    if (ft != 0)
        return PCMStep();
    if (b == 1)
        return Plain(Signed(T) ? ConvertFloat32ToInt8 : ConvertFloat32ToUInt8);
    if (b == 2)
        return Plain(be ? ConvertFloat32ToInt16BE : ConvertFloat32ToInt16);
    if (b == 3)
        return Plain(be ? ConvertFloat32ToInt24BE : ConvertFloat32ToInt24);
    return PCMStep();
}

} // namespace

// Gives the first step from source towards target. A caller has to continue from the format left
// in target, which can differ from the one it passed in.
PCMStep SelectPCMStep(const AudioStreamBasicDescription& source, AudioStreamBasicDescription& target)
{
    StepSelector selector;
    return selector.Select(source, target);
}

void SetChannelsAndInterleaving(AudioStreamBasicDescription& format, UInt32 channels, bool interleaved)
{
    // Must be read before the fields below change, since it depends on the old channel count and
    // interleaving. If the format gives no size, the bits are rounded up to whole bytes, so 20
    // bits become 3.
    UInt32 sampleSize = SampleSize(format);
    if (sampleSize == 0)
        sampleSize = (format.mBitsPerChannel + 7) / 8;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = channels;
    format.mBytesPerFrame = interleaved ? sampleSize * channels : sampleSize;
    format.mBytesPerPacket = format.mBytesPerFrame;
    if (interleaved)
        format.mFormatFlags &= ~static_cast<UInt32>(kAudioFormatFlagIsNonInterleaved);
    else
        format.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
}

// ---- Planning ----------------------------------------------------------------------

namespace {

bool LayoutKnown(const OvAudioChannelLayout* layout)
{
    return layout != nullptr && OvAudioChannelLayout::NumberChannels(layout->Layout()) != 0;
}

// Builds the stage list while running tracks the format that the last stage delivers. Each Add
// method leaves running equal to the output of what it appended, and the next stage takes it as
// input.
class PCMPlanner {
public:
    PCMPlanner(const ConverterSettings& settings, OvAudioChannelLayout& inLayout, OvAudioChannelLayout& outLayout)
        : mSettings(settings), mInLayout(inLayout), mOutLayout(outLayout)
    {
    }
    ~PCMPlanner()
    {
        // Frees the stages when planning throws. After a successful plan the caller must empty
        // mStages, or stages already given to the chain would be deleted here.
        for (BufferedAudioConverter* stage : mStages)
            delete stage;
    }

    void Plan(AudioStreamBasicDescription& running, const AudioStreamBasicDescription& output)
    {
        // An unset rate on either side counts as no rate change.
        if (running.mSampleRate != 0.0 && output.mSampleRate != 0.0 && running.mSampleRate != output.mSampleRate) {
            // Channels are reduced before the rate stage and added after it, so the rate stage
            // handles the smaller channel count. From 6 channels to stereo it sees 2, and from
            // stereo to 6 it sees 2 as well.
            AddDownmixStage(running, output);
            AudioStreamBasicDescription working;
            SampleRateConverterWorkingFormat(running, working);
            working.mSampleRate = running.mSampleRate;
            AddFormatSteps(running, working);
            AudioStreamBasicDescription rated = running;
            rated.mSampleRate = output.mSampleRate;
            // The rate stage also takes on the output's interleaving, which spares a separate
            // stage for it in AddChannelStage.
            SetChannelsAndInterleaving(rated, rated.mChannelsPerFrame, !NonInterleaved(output));
            Append(MakeSampleRateStage(running, rated, mSettings));
            running = rated;
            AddFormatSteps(running, output);
            AddChannelStage(running, output);
            return;
        }
        AddDownmixStage(running, output);
        AddFormatSteps(running, output);
        AddChannelStage(running, output);
    }

    std::vector<BufferedAudioConverter*> mStages;

private:
    void Append(BufferedAudioConverter* stage) { mStages.push_back(stage); }

    // A channel map has one entry per output channel; a map of any other length is ignored.
    bool MapFits(const AudioStreamBasicDescription& output) const
    {
        return !mSettings.mChannelMap.empty() && mSettings.mChannelMap.size() == output.mChannelsPerFrame;
    }

    // Decides whether speaker positions matter. Up to two channels on both sides, a differing
    // count is enough. If one side is larger, its layout must be known, as with the input from 6
    // to 2. If both are larger, both layouts must be known and differ.
    bool NeedsChannelMapping(UInt32 in, UInt32 out) const
    {
        const bool inKnown = LayoutKnown(&mInLayout);
        const bool outKnown = LayoutKnown(&mOutLayout);
        if (in <= 2 && out <= 2)
            return in != out;
        if (in <= 2)
            return outKnown;
        if (out <= 2)
            return inKnown;
        return inKnown && outKnown && mInLayout != mOutLayout;
    }

    void AddReinterleaver(AudioStreamBasicDescription& running, const AudioStreamBasicDescription& output)
    {
        // Keeps the sample format and rate of running and takes just the channel count and
        // interleaving from the output.
        AudioStreamBasicDescription target = running;
        SetChannelsAndInterleaving(target, output.mChannelsPerFrame, !NonInterleaved(output));
        auto* stage = new Reinterleaver(running, target);
        // Appended before it is configured, so the planner already owns the stage if the refusal
        // below throws.
        Append(stage);
        // An explicit map takes precedence over layouts within this stage. mMapUsed keeps it from
        // being applied a second time by a later stage, which would reorder the channels again.
        if (MapFits(output) && !mMapUsed) {
            stage->SetChannelMap(mSettings.mChannelMap.data(), static_cast<UInt32>(mSettings.mChannelMap.size()));
            mMapUsed = true;
        } else if (NeedsChannelMapping(running.mChannelsPerFrame, output.mChannelsPerFrame)) {
            // A speaker of the input with no place in the output would be
            // dropped to silence: refused, unless the caller asked for fewer
            // channels (then the map keeps those the output has).
            UInt32 unplaced = 0;
            stage->SetChannelLayouts(&mInLayout, &mOutLayout, &unplaced);
            if (unplaced != 0 && target.mChannelsPerFrame >= running.mChannelsPerFrame && LayoutKnown(&mInLayout) &&
                LayoutKnown(&mOutLayout))
                throw static_cast<int32_t>(kConverterFormatErr);
            // From here on the data follows the output layout; otherwise AddChannelStage would see
            // differing layouts and map them again.
            mInLayout = mOutLayout;
        }
        running = target;
    }

    void AddDownmixStage(AudioStreamBasicDescription& running, const AudioStreamBasicDescription& output)
    {
        if (output.mChannelsPerFrame < running.mChannelsPerFrame)
            AddReinterleaver(running, output);
    }

    // Runs last and covers what AddDownmixStage did not: added channels, an unused map, a
    // reordering at equal channel count, or a change of interleaving.
    void AddChannelStage(AudioStreamBasicDescription& running, const AudioStreamBasicDescription& output)
    {
        const bool more = output.mChannelsPerFrame > running.mChannelsPerFrame;
        const bool map = MapFits(output) && !mMapUsed;
        const bool layouts = NeedsChannelMapping(running.mChannelsPerFrame, output.mChannelsPerFrame);
        const bool interleaving = NonInterleaved(running) != NonInterleaved(output);
        if (more || map || layouts || interleaving)
            AddReinterleaver(running, output);
    }

    // Converts the sample format alone. The target gets the channels, interleaving and rate of
    // running, so no format stage has to move channels.
    void AddFormatSteps(AudioStreamBasicDescription& running, const AudioStreamBasicDescription& target)
    {
        AudioStreamBasicDescription stepTarget = target;
        stepTarget.mSampleRate = running.mSampleRate;
        SetChannelsAndInterleaving(stepTarget, running.mChannelsPerFrame, !NonInterleaved(running));
        BuildFormatSteps(running, stepTarget);
    }

    void BuildFormatSteps(AudioStreamBasicDescription& current, const AudioStreamBasicDescription& output)
    {
        UInt32 outSampleSize = output.mChannelsPerFrame != 0 && !NonInterleaved(output)
                                   ? output.mBytesPerFrame / output.mChannelsPerFrame
                                   : output.mBytesPerFrame;
        if (outSampleSize == 0)
            outSampleSize = (output.mBitsPerChannel + 7) / 8;
        // Each round starts again from output, because the selector may have replaced the previous
        // target with an intermediate. Big-endian 16-bit to big-endian low-aligned 24 bits in 4
        // bytes takes all three stages: a shift into 8.24, packing to native order and a byte
        // swap. The fourth round then just confirms the match.
        for (int n = 0; n < 4; ++n) {
            AudioStreamBasicDescription target = output;
            target.mFramesPerPacket = 1;
            target.mChannelsPerFrame = current.mChannelsPerFrame;
            target.mFormatFlags = (target.mFormatFlags & ~static_cast<UInt32>(kAudioFormatFlagIsNonInterleaved)) |
                                  (current.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
            target.mBytesPerFrame = NonInterleaved(current) ? outSampleSize : outSampleSize * current.mChannelsPerFrame;
            target.mBytesPerPacket = target.mBytesPerFrame;
            PCMStep step = SelectPCMStep(current, target);
            if (step.mKind == PCMStep::kSame)
                return;
            // A fourth step would be needed: the formats are not reached
            // within the three stages a group may hold.
            if (n == 3)
                throw static_cast<int32_t>(kConverterFormatErr);
            if (step.mKind == PCMStep::kNoStep) {
                // With no direct route, 32-bit float with the same channels and interleaving is
                // tried as a stopover.
                target = Float32Like(current, current);
                step = SelectPCMStep(current, target);
                // A result of kSame means the data is already in that float format and still has
                // no way to the output, so the pair is refused.
                if (step.mKind == PCMStep::kNoStep || step.mKind == PCMStep::kSame)
                    throw static_cast<int32_t>(kConverterFormatErr);
            }
            // A format stage must not change the rate, and an intermediate may carry the rate of
            // the output.
            target.mSampleRate = current.mSampleRate;
            switch (step.mKind) {
            case PCMStep::kPlain:
                Append(new PCMConverter2(current, target, step.mPlain));
                break;
            case PCMStep::kScaled:
                Append(new PCMConverter_Scaled(current, target, step.mScaled, step.mScale));
                break;
            // kSame and kNoStep were dealt with above, so what remains is a parameter step.
            default:
                Append(new PCMConverterI1(current, target, step.mParam, step.mParameter));
                break;
            }
            current = target;
        }
    }

    const ConverterSettings& mSettings;
    OvAudioChannelLayout& mInLayout;
    OvAudioChannelLayout& mOutLayout;
    bool mMapUsed = false;
};

} // namespace

PCMConverterFactory::PCMConverterFactory()
    : ConverterFactory(kOvFormatLinearPCM, kOvFormatLinearPCM,
                       AudioClassDescription{TVX_FOURCC('c', 'o', 'n', 'v'), kOvFormatLinearPCM,
                                             TVX_FOURCC('n', 'r', 'l', 'o')})
{
}

// Both layouts are local copies that the planner may change while it works; the chain's own
// layouts are only read here, before planning.
OSStatus PCMConverterFactory::CreateConverter(const AudioStreamBasicDescription& input,
                                              const AudioStreamBasicDescription& output, ConverterSettings& settings,
                                              AudioConverterChain& chain, PCMConverterFactory&)
{
    OvAudioChannelLayout inLayout;
    OvAudioChannelLayout outLayout;
    OSStatus status = chain.PCMStartLayout(inLayout);
    if (status != 0)
        return status;
    status = chain.PCMEndLayout(outLayout);
    if (status != 0)
        return status;

    AudioStreamBasicDescription in = input;
    AudioStreamBasicDescription out = output;
    // A missing rate is taken from the other side, so that Plan adds no rate stage. The negated
    // comparison also catches NaN, which a test for zero or less would let through.
    if (!(in.mSampleRate > 0.0))
        in.mSampleRate = out.mSampleRate;
    else if (!(out.mSampleRate > 0.0))
        out.mSampleRate = in.mSampleRate;

    // With equal channel counts an unknown output layout is taken to be that of the input, so the
    // two compare as equal and no reordering is planned.
    if (LayoutKnown(&inLayout) && !LayoutKnown(&outLayout) && in.mChannelsPerFrame == out.mChannelsPerFrame)
        outLayout = inLayout;

    PCMPlanner planner(settings, inLayout, outLayout);
    // Stage constructors and the planner report failure by throwing an int32_t status, which
    // becomes the return value here. The planner lives outside the try block, so its destructor
    // frees the stages already built when the function returns.
    try {
        planner.Plan(in, out);
    } catch (int32_t failure) {
        return failure;
    }
    chain.AddStages(planner.mStages);
    // The list is emptied without deleting anything, because the stages now belong to the chain.
    planner.mStages.clear();
    return 0;
}
