/*
 * Converts audio between the stream formats of each bus's input and output. Input n is paired with
 * output n, and the bus state lives in the input element. ConfigureConverter compares the two
 * formats and the channel map, then settles on handing buffers through, rearranging whole buffers,
 * or running an AudioConverter; RenderBus later follows that mode. In convert mode the converter
 * pulls its input back through ConverterInputProc. Configuration, reset, cleanup and rendering
 * share mRenderGuard, and a bus renders only after it was configured and marked ready. Output
 * units also carry a converter's last frames over a reconfiguration and mix them into later
 * renders.
 */
#include "AudioUnits/Output/AUConverterBase.h"

#include <Tonivex/AudioUnitEntries.h>
#include <Tonivex/OvDebug.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvStreamDescription.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr OSType kLinearPCM = TVX_FOURCC('l', 'p', 'c', 'm');
constexpr OSType kNormalComplexity = TVX_FOURCC('n', 'o', 'r', 'm');
constexpr OSType kPolyComplexity = TVX_FOURCC('p', 'o', 'l', 'y');

bool IsNonInterleaved(const AudioStreamBasicDescription& f)
{
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}

// An empty map counts as identity, and the length is not compared with any channel count: {0, 1}
// and {0, 1, 2} both pass, {0, -1} does not.
bool MapIsIdentity(const std::vector<SInt32>& map)
{
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i] != SInt32(i))
            return false;
    return true;
}

// Entries of -1 select no channel, so {-1, -1} is no repeat while {0, 0} is. ConfigureConverter
// refuses the copy path for a repeat, because two output buffers would then point at the same
// sample memory.
bool MapRepeatsChannel(const std::vector<SInt32>& map)
{
    for (size_t i = 0; i < map.size(); ++i)
        for (size_t j = i + 1; j < map.size(); ++j)
            if (map[i] >= 0 && map[i] == map[j])
                return true;
    return false;
}

// Clears the number of bytes that mDataByteSize states, and leaves a buffer without memory alone.
void ZeroBuffers(AudioBufferList& list)
{
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i)
        if (list.mBuffers[i].mData != nullptr)
            std::memset(list.mBuffers[i].mData, 0, list.mBuffers[i].mDataByteSize);
}

// The debug text of an object handed out by ID, read back from a temporary
// stream.
std::string PrintedText(UInt32 id)
{
    std::string text;
    FILE* stream = std::tmpfile();
    // Without a temporary file the text stays empty, and GetProperty then puts a fixed string in
    // its place.
    if (stream == nullptr)
        return text;
    // The 32-bit ID travels in the pointer argument, so it is widened through uintptr_t first.
    OvShowFile(reinterpret_cast<const void*>(uintptr_t(id)), stream);
    std::fflush(stream);
    std::rewind(stream);
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), stream)) > 0)
        text.append(chunk, n);
    std::fclose(stream);
    return text;
}

// The bytes of one sample of a format whose samples can be added: packed
// native 32-bit float, or little-endian signed integers of 2, 3 or 4
// bytes; 0 for any other.
UInt32 MixableSampleBytes(const AudioStreamBasicDescription& f)
{
    if (f.mFormatID != kLinearPCM || f.mFramesPerPacket != 1 || f.mChannelsPerFrame == 0 ||
        (f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0)
        return 0;
    // A non-interleaved buffer carries one channel, so its frame is a single sample. Interleaved
    // 16-bit stereo has 4 bytes per frame over 2 channels, which gives 2.
    const UInt32 perBuffer = IsNonInterleaved(f) ? 1 : f.mChannelsPerFrame;
    if (f.mBytesPerFrame == 0 || f.mBytesPerFrame % perBuffer != 0)
        return 0;
    const UInt32 bytes = f.mBytesPerFrame / perBuffer;
    // Samples that do not fill their container are refused: 24 valid bits in 4 bytes fail here, as
    // 24 is not 32.
    if (f.mBitsPerChannel != 8 * bytes)
        return 0;
    if ((f.mFormatFlags & kAudioFormatFlagIsFloat) != 0)
        return bytes == 4 ? 4 : 0;
    if ((f.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0 && bytes >= 2 && bytes <= 4)
        return bytes;
    return 0;
}

// dst[i] += src[i] for `samples` samples of `bytes` bytes each (as
// MixableSampleBytes gives), integers saturating.
void AddSamples(UInt8* dst, const UInt8* src, size_t samples, UInt32 bytes, bool isFloat)
{
    // A count of zero touches neither pointer, which lets MixTail pass a buffer that has no
    // memory.
    for (size_t i = 0; i < samples; ++i, dst += bytes, src += bytes) {
        if (isFloat) {
            Float32 a, b;
            // Copying through locals avoids any need for the byte pointers to be aligned for
            // Float32. Float sums are not clamped, unlike the integer ones below.
            std::memcpy(&a, dst, 4);
            std::memcpy(&b, src, 4);
            a += b;
            std::memcpy(dst, &a, 4);
            continue;
        }
        // Gathers the little-endian bytes, moves them to the top of the 32-bit word and shifts
        // them back down to spread the sign. With 2 bytes, 0xFFFE becomes 0xFFFE0000 and then -2.
        auto read = [bytes](const UInt8* p) {
            UInt32 u = 0;
            for (UInt32 k = 0; k < bytes; ++k)
                u |= UInt32(p[k]) << (8 * k);
            const UInt32 shift = 32 - 8 * bytes;
            return SInt64(SInt32(u << shift) >> shift);
        };
        // For 2 bytes top is 32767, so 30000 + 10000 is stored as 32767 and -30000 - 10000 as
        // -32768. Working in 64 bits keeps the sum of two 4-byte samples from overflowing before
        // the clamp.
        const SInt64 top = (SInt64(1) << (8 * bytes - 1)) - 1;
        const SInt64 sum = std::min(top, std::max(-top - 1, read(dst) + read(src)));
        for (UInt32 k = 0; k < bytes; ++k)
            dst[k] = UInt8(UInt64(sum) >> (8 * k));
    }
}

// An input procedure that has no more input: the converter gives out what
// it still holds.
OSStatus EndOfInput(AudioConverterRef, UInt32* ioPackets, AudioBufferList*, AudioStreamPacketDescription**, void*)
{
    *ioPackets = 0;
    return 0;
}

} // namespace

// ---- the input element

AUConverterInputElement::AUConverterInputElement(AUConverterBase& owner, UInt32 bus)
    : AUInputElement(owner), mOwner(owner), mBus(bus)
{
    mTimeline.Reset();
    mTimeline.SetStartSampleTime(true, 0.0);
}

AUConverterInputElement::~AUConverterInputElement()
{
    DisposeConverter();
}

void AUConverterInputElement::DisposeConverter()
{
    // Zeroing the handle makes a second call do nothing and lets EnsureConverter build a new
    // converter later. The stored formats stay, and so does a captured tail, which ClearTail alone
    // drops.
    if (mConverter != 0) {
        AudioConverterDispose(mConverter);
        mConverter = 0;
    }
    // The frames inside the old converter went with it, so DrainConverterTail must not look for
    // any.
    mConverterFed = false;
}

void AUConverterInputElement::ClearTail()
{
    // mTailFrames of 0 is what tells RenderBus and DrainConverterTail that no tail is waiting, so
    // the blocks and both counts are cleared together.
    mTail.clear();
    mTailFrames = 0;
    mTailPlayed = 0;
}

// Creates the converter on first need from the formats that ConfigureConverter stored. It returns
// false when no formats are stored or creation fails, so callers test the result before they use
// mConverter. Quality, priming and channel map are not set here; ConfigureConverter applies them
// afterwards.
bool AUConverterInputElement::EnsureConverter()
{
    if (mConverter != 0)
        return true;
    if (mConverterInputFormat.mSampleRate == 0.0 && mConverterInputFormat.mFormatID == 0)
        return false;
    return AudioConverterNew(&mConverterInputFormat, &mConverterOutputFormat, &mConverter) == 0;
}

// ---- the unit

AUConverterBase::AUConverterBase(AudioComponentInstance instance, UInt32 numInputs, UInt32 numOutputs)
    : AUBase(instance, numInputs, numOutputs), mRenderGuard("mRenderGuard"), mRequestedMaxFrames(GetMaxFramesPerSlice()),
      mIsOutputUnit(GetComponentDescription().componentType == TVX_FOURCC('a', 'u', 'o', 'u'))
{
}

AUConverterBase::~AUConverterBase()
{
    // Holding the guard keeps a converter from being disposed while RenderBus is using it.
    OvMutexLocker lock(mRenderGuard);
    const UInt32 n = Inputs().GetNumberOfElements();
    for (UInt32 i = 0; i < n; ++i) {
        AUElement* e = Inputs().GetElement(i);
        if (e == nullptr)
            continue;
        auto& input = static_cast<AUConverterInputElement&>(*e);
        input.mReady = false;
        input.DisposeConverter();
    }
}

AUConverter::~AUConverter() = default;

// Input elements must be of this type: the static_casts on Inputs() throughout the class rest on
// this override.
AUElement* AUConverterBase::CreateElement(AudioUnitScope scope, AudioUnitElement index)
{
    if (scope == kAudioUnitScope_Input)
        return new AUConverterInputElement(*this, index);
    return AUBase::CreateElement(scope, index);
}

// Throws for a bus that does not exist, so callers need no null test. The property methods go
// through MapElement instead, which reports a status.
AUConverterInputElement& AUConverterBase::ConverterInput(UInt32 bus)
{
    AUElement* e = Inputs().GetElement(bus);
    if (e == nullptr)
        AUThrow(kStatusInvalidElement);
    return static_cast<AUConverterInputElement&>(*e);
}

UInt32 AUConverterBase::SupportedNumChannels(const AUChannelInfo** outTable)
{
    return AUSingleChannelInfo(outTable, -2);
}

// One frame per packet makes packet and frame counts interchangeable. RenderConverted and
// DrainConverterTail depend on that when they give the converter a frame count as its packet
// count.
bool AUConverterBase::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format)
{
    return format.mFramesPerPacket == 1;
}

OSStatus AUConverterBase::Initialize()
{
    // Forcing gets past the IsInitialized tests in the two configure methods, which would
    // otherwise return without doing anything.
    return ConfigureAllConverters(true, 0);
}

// Configures every output bus even after one fails and returns the first error. The slice size
// comes last because SetMaxFramesPerSlice questions the converters that were just set up; a
// maxFrames of 0 keeps the size requested before.
OSStatus AUConverterBase::ConfigureAllConverters(bool force, UInt32 maxFrames)
{
    if (!force && !IsInitialized())
        return 0;
    OSStatus kept = 0;
    const UInt32 n = Outputs().GetNumberOfElements();
    for (UInt32 i = 0; i < n; ++i) {
        const OSStatus status = ConfigureConverter(i, force);
        if (kept == 0)
            kept = status;
    }
    SetMaxFramesPerSlice(maxFrames);
    return kept;
}

// Picks the render mode of one bus and prepares its converter. Without force it does nothing until
// the unit is initialized, since Initialize configures every bus anyway. Returns that report an
// error after mReady is cleared leave the bus not ready, and RenderBus then answers
// kStatusNoConnection.
OSStatus AUConverterBase::ConfigureConverter(UInt32 bus, bool force)
{
    if (!IsInitialized() && !force)
        return 0;
    bool took = false;
    UInt32 wait = 9000;
    // Retries with a slowly growing pause while a render holds the guard. Sleep takes whole
    // milliseconds, so waits of 9000, 9750 and 10500 become 9, 9 and 10.
    while (!mRenderGuard.Try(took)) {
        Sleep(wait / 1000);
        wait += 750;
    }
    // Gives the guard back on every return below, but only if this call took it; when Try succeeds
    // without taking it, the unlock belongs to someone else.
    struct Release {
        OvGuard& guard;
        bool took;
        ~Release()
        {
            if (took)
                guard.Unlock();
        }
    } release{mRenderGuard, took};

    AUElement* outElement = Outputs().GetElement(bus);
    AUElement* inElement = Inputs().GetElement(bus);
    if (outElement == nullptr || inElement == nullptr)
        return kStatusInvalidElement;
    auto& input = static_cast<AUConverterInputElement&>(*inElement);
    const AudioStreamBasicDescription in = input.GetStreamFormat();
    const AudioStreamBasicDescription out = outElement->AsIOElement()->GetStreamFormat();
    // Must run before anything below changes: the drain reads the old mode, the old ready state,
    // the old converter and its stored output format.
    if (mIsOutputUnit)
        DrainConverterTail(input, out);
    input.mReady = false;
    input.mMode = AUConverterInputElement::kConvert;

    auto takeStartAtZero = [&] { input.mTimeline.SetStartSampleTime(mStartAtZero, 0.0); };

    if (mIsOutputUnit) {
        // The device side is the output format on bus 0 and the input format on the other buses.
        // While it has no rate or no channels the call succeeds but mReady stays false, so the bus
        // does not render until a later configuration finds a usable format.
        const AudioStreamBasicDescription& device = bus == 0 ? out : in;
        if (device.mSampleRate == 0.0 || device.mChannelsPerFrame == 0) {
            input.mMode = AUConverterInputElement::kPassThrough;
            input.DisposeConverter();
            return 0;
        }
    }
    std::vector<SInt32>& map = input.mChannelMap;
    // Every entry must name a channel the input has: the copy paths index
    // the input's buffers with it.
    for (SInt32 entry : map)
        if (entry >= SInt32(in.mChannelsPerFrame) || entry < -1)
            return kStatusInvalidPropertyValue;
    if (OvStreamDescription::IsEqual(in, out, 0) && map.empty()) {
        input.mMode = AUConverterInputElement::kPassThrough;
        input.DisposeConverter();
        input.mReady = true;
        return 0;
    }
    // Outputs the map does not mention become silent: {0} with two output channels turns into {0,
    // -1}. The map is changed in place, so GetProperty returns the padded one. A longer map is not
    // cut.
    if (!map.empty() && map.size() < out.mChannelsPerFrame)
        map.resize(out.mChannelsPerFrame, -1);
    // Taken after the padding, so a short map that had to be filled with -1 no longer counts as
    // identity.
    const bool identity = MapIsIdentity(map);
    // Copying moves whole buffers, so the formats may differ only in channel count, and a
    // rearranging map needs one channel per buffer. Interleaved channels share a buffer and have
    // to go through a converter.
    const bool canCopy = in.mFormatID == out.mFormatID && in.mFormatFlags == out.mFormatFlags &&
                         (IsNonInterleaved(in) || identity) && in.mSampleRate == out.mSampleRate &&
                         in.mBytesPerPacket == out.mBytesPerPacket && in.mFramesPerPacket == out.mFramesPerPacket &&
                         in.mBytesPerFrame == out.mBytesPerFrame && in.mBitsPerChannel == out.mBitsPerChannel &&
                         !MapRepeatsChannel(map);
    if (canCopy) {
        // With unequal channel counts even an identity or empty map needs the copy mode. One
        // non-interleaved input channel feeding two outputs fills output 0 and leaves output 1
        // silent.
        input.mMode = in.mChannelsPerFrame == out.mChannelsPerFrame && identity
                          ? AUConverterInputElement::kPassThrough
                          : AUConverterInputElement::kChannelMapCopy;
        input.DisposeConverter();
        input.mReady = true;
        takeStartAtZero();
        return 0;
    }
    input.DisposeConverter();
    // Stored before any creation attempt, because EnsureConverter reads these copies and not the
    // elements' current formats.
    input.mConverterInputFormat = in;
    input.mConverterOutputFormat = out;
    const bool sameFormats = OvStreamDescription::IsEqual(in, out, 0);
    // Equal formats reach this point only for their channel map, such as swapped channels in an
    // interleaved stream. EnsureConverter creates the converter for them further down.
    if (!sameFormats) {
        const OSStatus status = AudioConverterNew(&in, &out, &input.mConverter);
        if (status != 0) {
            input.mConverter = 0;
            takeStartAtZero();
            return status;
        }
    }
    input.mBothLinearPCM = in.mFormatID == kLinearPCM && out.mFormatID == kLinearPCM;
    input.mRatesDiffer = in.mSampleRate != 0.0 && out.mSampleRate != 0.0 && in.mSampleRate != out.mSampleRate;

    // While no algorithm has been chosen, the default of the first converter that reports one is
    // adopted for the whole unit. Later buses then get the same value, and GetProperty reports it.
    if (mComplexity == 0 && input.EnsureConverter()) {
        UInt32 size = 4;
        UInt32 value = 0;
        if (AudioConverterGetProperty(input.mConverter, kAudioConverterSampleRateConverterAlgorithm, &size, &value) ==
            0)
            mComplexity = value;
    }
    if (mComplexity != 0 && input.EnsureConverter())
        AudioConverterSetProperty(input.mConverter, kAudioConverterSampleRateConverterAlgorithm, 4, &mComplexity);
    if (input.mConverter != 0) {
        // A negative quality means none was chosen. The converter's own value is then read and
        // kept, so the next bus takes the other branch and is given the same quality.
        if (mQuality < 0) {
            UInt32 size = 4;
            SInt32 value = 0;
            if (AudioConverterGetProperty(input.mConverter, kAudioConverterSampleRateConverterQuality, &size,
                                          &value) == 0) {
                mQuality = value;
                AudioConverterSetProperty(input.mConverter, kAudioConverterSampleRateConverterQuality, 4, &value);
            }
        } else {
            AudioConverterSetProperty(input.mConverter, kAudioConverterSampleRateConverterQuality, 4, &mQuality);
        }
        const UInt32 noPriming = 2;
        AudioConverterSetProperty(input.mConverter, kAudioConverterPrimeMethod, 4, &noPriming);
    }
    // An identity map is not passed on. The map has at least one entry per output channel by now,
    // thanks to the padding above.
    if (!map.empty() && !identity && input.EnsureConverter())
        AudioConverterSetProperty(input.mConverter, kAudioConverterChannelMap, UInt32(4 * map.size()), map.data());

    input.mReady = true;
    input.mConverterLatency = 0;
    if (input.mConverter != 0 && in.mSampleRate > 0.0) {
        AudioConverterPrimeInfo prime{};
        UInt32 size = sizeof(prime);
        // Turns the trailing frames, counted at the input rate, into host clock ticks: 16 frames
        // at 48000 Hz on a clock of 10000000 ticks per second give 3333. ConverterInputProc adds
        // this to the host time of each pull.
        if (AudioConverterGetProperty(input.mConverter, kAudioConverterPrimeInfo, &size, &prime) == 0)
            input.mConverterLatency = UInt64(HostTimeBase::GetFrequency() * prime.trailingFrames / in.mSampleRate);
    }
    takeStartAtZero();
    return 0;
}

// Saves the frames still inside a rate converter that is about to be disposed, so that MixTail can
// add them to later renders. Runs under the guard, from ConfigureConverter. If an earlier tail is
// still waiting and fits the format, it is kept and the current converter is not drained.
void AUConverterBase::DrainConverterTail(AUConverterInputElement& input, const AudioStreamBasicDescription& out)
{
    if (input.mTailPlayed >= input.mTailFrames)
        input.ClearTail();
    // A tail not yet played stays as long as the bus puts out its format.
    if (input.mTailFrames != 0) {
        if (!OvStreamDescription::IsExactlyEqual(input.mConverterOutputFormat, out))
            input.ClearTail();
        return;
    }
    // Only a rate converter that has rendered holds frames; the device
    // plays them only when the bus's output format stays.
    if (input.mConverter == 0 || input.mMode != AUConverterInputElement::kConvert || !input.mReady ||
        !input.mConverterFed || !input.mRatesDiffer ||
        !OvStreamDescription::IsExactlyEqual(input.mConverterOutputFormat, out))
        return;
    const UInt32 sampleBytes = MixableSampleBytes(out);
    if (sampleBytes == 0)
        return;
    const UInt32 buffers = IsNonInterleaved(out) ? out.mChannelsPerFrame : 1;
    const UInt32 frameBytes = out.mBytesPerFrame;
    // A converter's filter spans far less than this; the bound only keeps a
    // converter that never ends from running on.
    constexpr UInt32 kChunk = 512, kMostFrames = 16384;
    // AudioBufferList ends in a variable-length array, so its size is the offset of mBuffers plus
    // one AudioBuffer per buffer.
    std::vector<UInt8> listBytes(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * buffers);
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    std::vector<std::vector<UInt8>> tail(buffers);
    UInt32 frames = 0;
    while (frames < kMostFrames) {
        // The list is rebuilt for each chunk: growing the blocks can move their memory, and the
        // converter writes the sizes it produced into the list.
        list->mNumberBuffers = buffers;
        for (UInt32 b = 0; b < buffers; ++b) {
            tail[b].resize(size_t(frames + kChunk) * frameBytes);
            list->mBuffers[b] = AudioBuffer{IsNonInterleaved(out) ? 1 : out.mChannelsPerFrame, kChunk * frameBytes,
                                            tail[b].data() + size_t(frames) * frameBytes};
        }
        UInt32 packets = kChunk;
        // EndOfInput supplies nothing, so the converter hands out only what it holds. The loop
        // stops at an error or an empty chunk, or after 32 chunks of 512 frames; frames gathered
        // before the stop are kept.
        if (AudioConverterFillComplexBuffer(input.mConverter, EndOfInput, nullptr, &packets, list, nullptr) != 0 ||
            packets == 0 || packets > kChunk)
            break;
        frames += packets;
    }
    // Silence at its end adds nothing.
    while (frames > 0) {
        bool silent = true;
        for (UInt32 b = 0; b < buffers && silent; ++b)
            for (UInt32 i = 0; i < frameBytes && silent; ++i)
                silent = tail[b][size_t(frames - 1) * frameBytes + i] == 0;
        if (!silent)
            break;
        --frames;
    }
    if (frames == 0)
        return;
    for (auto& block : tail)
        block.resize(size_t(frames) * frameBytes);
    input.mTail = std::move(tail);
    input.mTailFrames = frames;
    input.mTailPlayed = 0;
}

void AUConverterBase::MixTail(AUConverterInputElement& input, AudioBufferList& outList, UInt32 frames,
                              AudioUnitRenderActionFlags& flags)
{
    // The tail's format: a reconfiguration that changes the bus's output
    // format drops the tail before it stores the new formats.
    const AudioStreamBasicDescription& out = input.mConverterOutputFormat;
    const UInt32 sampleBytes = MixableSampleBytes(out);
    const UInt32 frameBytes = out.mBytesPerFrame;
    // The subtraction cannot wrap, because a tail that has been played to its end is cleared at
    // once. A tail of 700 frames rendered in slices of 512 gives 512 and then 188.
    const UInt32 n = std::min(frames, input.mTailFrames - input.mTailPlayed);
    // Also protects the divisions below: a nonzero sampleBytes implies a nonzero frameBytes. A
    // different buffer count cannot be matched to the stored blocks, so the tail is given up.
    if (sampleBytes == 0 || outList.mNumberBuffers != input.mTail.size()) {
        input.ClearTail();
        return;
    }
    // A render flagged silent holds silence.
    if ((flags & kAudioUnitRenderAction_OutputIsSilence) != 0)
        ZeroBuffers(outList);
    for (UInt32 b = 0; b < outList.mNumberBuffers; ++b) {
        AudioBuffer& buffer = outList.mBuffers[b];
        // Limits the mix to what the buffer can hold. AddSamples counts samples and not frames, so
        // interleaved 16-bit stereo passes 4 / 2 = 2 samples for each frame.
        const UInt32 room = buffer.mData != nullptr ? std::min(n, buffer.mDataByteSize / frameBytes) : 0;
        AddSamples(static_cast<UInt8*>(buffer.mData), input.mTail[b].data() + size_t(input.mTailPlayed) * frameBytes,
                   size_t(room) * (frameBytes / sampleBytes), sampleBytes,
                   (out.mFormatFlags & kAudioFormatFlagIsFloat) != 0);
    }
    // The buffers now hold tail audio, and a silence flag left standing would let the host skip
    // it.
    flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    input.mTailPlayed += n;
    if (input.mTailPlayed >= input.mTailFrames)
        input.ClearTail();
}

// Gives the base class the larger of the requested slice and the input any converting bus needs to
// fill it. The request is kept apart in mRequestedMaxFrames, and 0 reuses it; starting from the
// enlarged value would let the size grow with each reconfiguration.
void AUConverterBase::SetMaxFramesPerSlice(UInt32 frames)
{
    if (frames == 0)
        frames = mRequestedMaxFrames;
    else
        mRequestedMaxFrames = frames;
    const UInt32 n = std::min(Inputs().GetNumberOfElements(), Outputs().GetNumberOfElements());
    UInt32 wanted = frames;
    for (UInt32 i = 0; i < n; ++i) {
        auto& input = ConverterInput(i);
        if (input.mMode != AUConverterInputElement::kConvert || !input.mReady || !input.EnsureConverter())
            continue;
        const UInt32 outBytesPerFrame = GetOutputElement(i)->GetStreamFormat().mBytesPerFrame;
        const UInt32 inBytesPerFrame = input.GetStreamFormat().mBytesPerFrame;
        if (inBytesPerFrame == 0)
            continue;
        UInt32 bytes = frames * outBytesPerFrame;
        UInt32 size = 4;
        // The property takes the output size in bytes and returns the input size in the same
        // variable. Asking for 512 frames of 4 bytes passes 2048; an answer of 4096 bytes with
        // 4-byte input frames makes 1024 frames.
        if (AudioConverterGetProperty(input.mConverter, kAudioConverterPropertyCalculateInputBufferSize, &size,
                                      &bytes) != 0)
            continue;
        // Rounds up, so a partly used input frame still gets its place.
        const UInt32 inputFrames = (bytes + inBytesPerFrame - 1) / inBytesPerFrame;
        wanted = std::max(wanted, inputFrames);
    }
    AUBase::SetMaxFramesPerSlice(wanted);
}

void AUConverterBase::ResetBus(AUConverterInputElement& input, OSStatus& status)
{
    // Lies above the limit of 32 in RenderConverted, so silent input is flagged silent at once
    // after a reset: no earlier audio is left in the converter to ring out.
    input.mSilentFrames = 4096;
    input.mTimeline.Reset();
    input.mTimeline.SetStartSampleTime(mStartAtZero, 0.0);
    input.mFirstRender = true;
    input.mConverterFed = false;
    input.ClearTail();
    // The caller's status is left as it was when the bus has no converter.
    if (input.mConverter != 0)
        status = AudioConverterReset(input.mConverter);
}

OSStatus AUConverterBase::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    OSStatus status = 0;
    {
        // The guard covers only the bus state; the block ends before AUBase::Reset is called.
        // Scopes other than global and input are refused.
        OvMutexLocker lock(mRenderGuard);
        if (scope == kAudioUnitScope_Global) {
            const UInt32 n = Inputs().GetNumberOfElements();
            for (UInt32 i = 0; i < n; ++i)
                ResetBus(ConverterInput(i), status);
        } else if (scope == kAudioUnitScope_Input) {
            ResetBus(ConverterInput(element), status);
        } else {
            return kStatusInvalidScope;
        }
    }
    if (status == 0)
        status = AUBase::Reset(scope, element);
    return status;
}

void AUConverterBase::Cleanup()
{
    OvMutexLocker lock(mRenderGuard);
    const UInt32 n = Inputs().GetNumberOfElements();
    for (UInt32 i = 0; i < n; ++i) {
        auto& input = ConverterInput(i);
        // Buses stay unusable after this until Initialize configures them again.
        input.mReady = false;
        input.DisposeConverter();
        input.ClearTail();
    }
}

OSStatus AUConverterBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                             const AudioStreamBasicDescription& oldFormat,
                                             const AudioStreamBasicDescription& newFormat)
{
    // The base class decides first, and a format it refuses leaves the converter untouched.
    const OSStatus status = AUBase::ChangeStreamFormat(scope, element, oldFormat, newFormat);
    if (status != 0)
        return status;
    // Any difference, even one that IsEqual might overlook, brings a reconfiguration. Global scope
    // stands for bus 0, and before initialization the call does nothing.
    if (!OvStreamDescription::IsExactlyEqual(oldFormat, newFormat))
        return ConfigureConverter(scope == kAudioUnitScope_Global ? 0 : element, false);
    return 0;
}

// Reads the prime info for bus 0 alone and may create its converter to do so. The rate is tested
// first, so callers may divide by it whenever the result is true.
bool AUConverterBase::BusZeroPrimeInfo(AudioConverterPrimeInfo& prime, Float64& rate)
{
    AUConverterInputElement& input = ConverterInput(0);
    rate = input.GetStreamFormat().mSampleRate;
    UInt32 size = sizeof(prime);
    return rate > 0.0 && input.EnsureConverter() &&
           AudioConverterGetProperty(input.mConverter, kAudioConverterPrimeInfo, &size, &prime) == 0;
}

Float64 AUConverterBase::GetLatency()
{
    AudioConverterPrimeInfo prime{};
    Float64 rate = 0.0;
    // Seconds at the input rate: 48 trailing frames at 48000 Hz are 0.001. Without prime info the
    // latency is 0.
    return BusZeroPrimeInfo(prime, rate) ? prime.trailingFrames / rate : 0.0;
}

Float64 AUConverterBase::GetTailTime()
{
    AudioConverterPrimeInfo prime{};
    Float64 rate = 0.0;
    // Adds the leading frames to the trailing ones; the cast makes the addition floating point, so
    // two large 32-bit counts cannot wrap.
    return BusZeroPrimeInfo(prime, rate) ? (Float64(prime.leadingFrames) + prime.trailingFrames) / rate : 0.0;
}

// ---- properties

OSStatus AUConverterBase::MapElement(AudioUnitScope scope, AudioUnitElement element, AUConverterInputElement*& out)
{
    // Channel maps are kept on the input element, so output scope resolves to the input of the
    // same number and global scope to bus 0. The out pointer is written only on success.
    if (scope == kAudioUnitScope_Global)
        element = 0;
    else if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        return kStatusInvalidScope;
    AUElement* e = Inputs().GetElement(element);
    if (e == nullptr)
        return kStatusInvalidElement;
    out = static_cast<AUConverterInputElement*>(e);
    return 0;
}

OSStatus AUConverterBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                          UInt32& size, bool& writable)
{
    switch (id) {
    case kAUConverterProperty_LegacyComplexity:
    case kAudioUnitProperty_RenderQuality:
    case kAUConverterProperty_SampleRateConverterComplexity:
    case kAUConverterProperty_StartTimestampsAtZero:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        size = 4;
        writable = true;
        return 0;
    case kAUConverterProperty_ChannelMap: {
        AUConverterInputElement* input = nullptr;
        const OSStatus status = MapElement(scope, element, input);
        if (status != 0)
            return status;
        // Four bytes per entry, and 0 while the map is empty.
        size = UInt32(4 * input->mChannelMap.size());
        writable = true;
        return 0;
    }
    case kAUConverterProperty_DebugText: {
        AUConverterInputElement* input = nullptr;
        const OSStatus status = MapElement(scope, element, input);
        if (status != 0)
            return status;
        size = sizeof(void*);
        writable = false;
        return 0;
    }
    default:
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUConverterBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      void* data)
{
    switch (id) {
    case kAUConverterProperty_LegacyComplexity:
    case kAUConverterProperty_SampleRateConverterComplexity: {
        // Before a value was set or adopted from a converter, the normal setting is reported in
        // place of 0.
        const UInt32 value = mComplexity != 0 ? mComplexity : kNormalComplexity;
        std::memcpy(data, &value, 4);
        return 0;
    }
    case kAudioUnitProperty_RenderQuality: {
        const SInt32 value = mQuality < 0 ? 64 : mQuality;
        std::memcpy(data, &value, 4);
        return 0;
    }
    case kAUConverterProperty_StartTimestampsAtZero: {
        const UInt32 value = mStartAtZero ? 1 : 0;
        std::memcpy(data, &value, 4);
        return 0;
    }
    case kAUConverterProperty_ChannelMap: {
        AUConverterInputElement* input = nullptr;
        const OSStatus status = MapElement(scope, element, input);
        if (status != 0)
            return status;
        if (!input->mChannelMap.empty())
            std::memcpy(data, input->mChannelMap.data(), 4 * input->mChannelMap.size());
        return 0;
    }
    case kAUConverterProperty_DebugText: {
        AUConverterInputElement* input = nullptr;
        const OSStatus status = MapElement(scope, element, input);
        if (status != 0)
            return status;
        // A converter is not created for the sake of this text, so a bus that passes or copies its
        // buffers gives an error.
        if (input->mConverter == 0)
            return kTvxGenericErr;
        std::string text = PrintedText(input->mConverter);
        if (text.empty())
            text = "NULL AudioConverterRef";
        // The length includes the terminating null, so the bytes can be read as a C string. The
        // object's reference is written to data, and nothing here releases it.
        PlDataRef object =
            PlDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.c_str()), PlIndex(text.size() + 1));
        std::memcpy(data, &object, sizeof(object));
        return 0;
    }
    default:
        return AUBase::GetProperty(id, scope, element, data);
    }
}

OSStatus AUConverterBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      const void* data, UInt32 size)
{
    UInt32 value = 0;
    // Read once for the four-byte properties, each of which rejects a shorter size itself before
    // it uses the value.
    if (size >= 4)
        std::memcpy(&value, data, 4);
    switch (id) {
    case kAUConverterProperty_LegacyComplexity:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        if (size < 4)
            return kStatusInvalidPropertyValue;
        // This property sets the quality and not mComplexity: the 'poly' code gives 127 and any
        // other value 64.
        mQuality = value == kPolyComplexity ? 127 : 64;
        return ConfigureAllConverters(false, 0);
    case kAudioUnitProperty_RenderQuality:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        if (size < 4)
            return kStatusInvalidPropertyValue;
        // A negative value returns to the state of no chosen quality, and the next configuration
        // takes over the converter's own.
        mQuality = SInt32(value);
        return ConfigureAllConverters(false, 0);
    case kAUConverterProperty_SampleRateConverterComplexity:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        if (size < 4)
            return kStatusInvalidPropertyValue;
        // Setting 0 likewise drops the choice, so the next configuration adopts a converter's
        // default.
        mComplexity = value;
        return ConfigureAllConverters(false, 0);
    case kAUConverterProperty_StartTimestampsAtZero:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        if (size < 4)
            return kStatusInvalidPropertyValue;
        mStartAtZero = value != 0;
        ConfigureAllConverters(false, 0);
        return 0;
    case kAUConverterProperty_ChannelMap: {
        AUConverterInputElement* input = nullptr;
        OSStatus status = MapElement(scope, element, input);
        if (status != 0)
            return status;
        if (Outputs().GetElement(input->mBus) == nullptr)
            return kStatusInvalidElement;
        // The size is rounded down to whole entries, so 10 bytes give 2. Entries are checked by
        // ConfigureConverter, which means that a map set before initialization is checked only
        // when Initialize runs.
        input->mChannelMap.assign(static_cast<const SInt32*>(data), static_cast<const SInt32*>(data) + size / 4);
        if (size > 0)
            input->mChannelMapSet = true;
        return ConfigureConverter(input->mBus, false);
    }
    default:
        return AUBase::SetProperty(id, scope, element, data, size);
    }
}

OSStatus AUConverterBase::RemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    if (id != kAUConverterProperty_ChannelMap)
        return kStatusInvalidPropertyValue;
    AUConverterInputElement* input = nullptr;
    OSStatus status = MapElement(scope, element, input);
    if (status != 0)
        return status;
    input->mChannelMap.clear();
    input->mChannelMapSet = false;
    status = ConfigureConverter(input->mBus, false);
    // Listeners are told even when the reconfiguration fails, because the map has been removed
    // either way.
    PropertyChanged(id, scope, element);
    return status;
}

// ---- rendering

OSStatus AUConverterBase::RenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                                    UInt32 frames)
{
    AUConverterInputElement& input = ConverterInput(bus);
    // A bus that is not configured must not render: its mode and formats may not belong together.
    if (!input.IsActive() || !input.mReady)
        return kStatusNoConnection;
    AUOutputElement& output = *GetOutputElement(bus);
    AudioBufferList& outList = output.GetBufferList();
    bool took = false;
    // Rendering does not wait for a configuration in progress, as that would stall the audio
    // thread. It puts out one slice of silence and reports success.
    if (!mRenderGuard.Try(took)) {
        ZeroBuffers(outList);
        flags |= kAudioUnitRenderAction_OutputIsSilence;
        return 0;
    }
    OSStatus status;
    try {
        if (input.mMode == AUConverterInputElement::kConvert)
            status = RenderConverted(flags, timeStamp, input, output, frames);
        else
            status = RenderPassThrough(flags, timeStamp, input, output, frames);
        // The tail is added after either kind of render, since the new configuration may no longer
        // use a converter. It comes before PostRender, which therefore sees the final samples.
        if (status == 0 && input.mTailFrames != 0)
            MixTail(input, outList, frames, flags);
        if (status == 0)
            PostRender(timeStamp, bus, output.GetBufferList());
    } catch (...) {
        // PullInput and PostRender may throw; the guard has to be released before the exception
        // goes on, or later calls could not take it.
        if (took)
            mRenderGuard.Unlock();
        throw;
    }
    if (took)
        mRenderGuard.Unlock();
    return status;
}

OSStatus AUConverterBase::RenderPassThrough(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                            AUConverterInputElement& input, AUOutputElement& output, UInt32 frames)
{
    AudioBufferList& outList = output.GetBufferList();
    const bool outputHasMemory = outList.mNumberBuffers > 0 && outList.mBuffers[0].mData != nullptr;
    // Here the input renders straight into the output's memory, so no samples need copying. If the
    // output has no memory, or channels are rearranged, the input is pulled into its own buffers
    // further down.
    if (input.mMode == AUConverterInputElement::kPassThrough && outputHasMemory) {
        if (input.IOBuffer().Capacity() < outList.mNumberBuffers)
            return kTvxGenericErr;
        AudioBufferList& pulled = input.SetBufferList(outList);
        OSStatus status = input.PullInputInto(flags, timeStamp, input.mBus, frames, pulled);
        if (status != 0)
            return status;
        if (pulled.mNumberBuffers == 0 || pulled.mBuffers[0].mData == nullptr) {
            ZeroBuffers(outList);
            flags |= kAudioUnitRenderAction_OutputIsSilence;
        } else {
            const UInt32 n = std::min(pulled.mNumberBuffers, outList.mNumberBuffers);
            // Copies the buffer descriptions and not the samples. The source may have answered
            // with memory of its own, and the output then points there.
            std::memcpy(outList.mBuffers, pulled.mBuffers, sizeof(AudioBuffer) * n);
        }
        return 0;
    }
    OSStatus status = input.PullInput(flags, timeStamp, input.mBus, frames);
    if (status != 0)
        return status;
    const AudioBufferList& pulled = input.GetBufferList();
    const std::vector<SInt32>& map = input.mChannelMap;
    for (UInt32 i = 0; i < outList.mNumberBuffers; ++i) {
        // Finds the pulled buffer for each output buffer, with -1 for silence. Map {1, -1} points
        // output 0 at input channel 1 and zeroes output 1; an empty map pairs equal numbers.
        SInt64 source = -1;
        if (map.empty())
            source = i < pulled.mNumberBuffers ? SInt64(i) : -1;
        else if (i < map.size())
            source = map[i];
        // Never past the pulled list, whatever the map says.
        if (source >= 0 && source < SInt64(pulled.mNumberBuffers)) {
            outList.mBuffers[i] = pulled.mBuffers[source];
        } else if (outList.mBuffers[i].mData != nullptr) {
            std::memset(outList.mBuffers[i].mData, 0, outList.mBuffers[i].mDataByteSize);
        }
    }
    return 0;
}

namespace {
// Handed to ConverterInputProc through the converter's user data pointer. It lives on the stack of
// RenderConverted, so it is valid only during that render.
struct ConverterPull {
    AUConverterBase* unit;
    AUConverterInputElement* input;
    OSStatus status;
};
} // namespace

OSStatus AUConverterBase::ConverterInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                             AudioStreamPacketDescription**, void* userData)
{
    auto& pull = *static_cast<ConverterPull*>(userData);
    AUConverterInputElement& input = *pull.input;
    // Gives at most one slice, the size that SetMaxFramesPerSlice enlarged for this purpose. A
    // converter that needs more calls again within the same render.
    const UInt32 frames = std::min(*ioPackets, pull.unit->GetMaxFramesPerSlice());
    // The timeline turns the output time that RenderConverted recorded into a time at the input
    // rate for this pull.
    AudioTimeStamp stamp =
        input.mTimeline.GenerateInputTime(frames, input.mConverterInputFormat.mSampleRate, false);
    if ((stamp.mFlags & kAudioTimeStampHostTimeValid) != 0)
        stamp.mHostTime += input.mConverterLatency;
    AudioUnitRenderActionFlags flags = 0;
    OSStatus status;
    // Exceptions are turned into status codes here, because they must not pass through the
    // converter that made the call.
    try {
        status = input.PullInput(flags, stamp, input.mBus, frames);
    } catch (const OvException& e) {
        status = e.Status();
    } catch (...) {
        status = kTvxGenericErr;
    }
    if (status != 0) {
        *ioPackets = 0;
        pull.status = status;
        return status;
    }
    const AudioBufferList& pulled = input.GetBufferList();
    // Null when RenderConverted calls directly without a converter. Otherwise only the buffer
    // descriptions are copied, and the converter reads from the input element's memory.
    if (ioData != nullptr) {
        const UInt32 n = std::min(ioData->mNumberBuffers, pulled.mNumberBuffers);
        std::memcpy(ioData->mBuffers, pulled.mBuffers, sizeof(AudioBuffer) * n);
    }
    // One pull with sound is enough to make the whole render count as not silent; RenderConverted
    // sets the value to true beforehand.
    if ((flags & kAudioUnitRenderAction_OutputIsSilence) == 0)
        input.mInputSilent = false;
    input.mConverterFed = true;
    *ioPackets = frames;
    return 0;
}

OSStatus AUConverterBase::RenderConverted(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                          AUConverterInputElement& input, AUOutputElement& output, UInt32 frames)
{
    bool resetRequest = false;
    // Must come before the converter runs, as GenerateInputTime in ConverterInputProc works from
    // the time added here.
    input.mTimeline.AddInputTime(resetRequest, timeStamp, frames, input.mConverterOutputFormat.mSampleRate, 1.0);
    input.mFirstRender = false;
    input.mInputSilent = true;
    AudioBufferList& outList = output.GetBufferList();
    ConverterPull pull{this, &input, 0};
    OSStatus status;
    if (input.mConverter != 0) {
        UInt32 packets = frames;
        status = AudioConverterFillComplexBuffer(input.mConverter, ConverterInputProc, &pull, &packets, &outList,
                                                 nullptr);
    } else {
        UInt32 packets = frames;
        // Without a converter the procedure is called once by hand, and the samples it pulled are
        // copied to the output.
        status = ConverterInputProc(0, &packets, nullptr, nullptr, &pull);
        if (status == 0)
            input.CopyBufferContentsTo(outList);
    }
    const bool pulledSilence = input.mInputSilent;
    if (pulledSilence) {
        // A rate converter still gives out the tail of earlier audio for a
        // while after its input went silent.
        if (!input.mBothLinearPCM || (input.mRatesDiffer && input.mSilentFrames < 32))
            input.mInputSilent = false;
        input.mSilentFrames += frames;
    }
    // A failed render is flagged silent too, so stale samples in the buffers are not taken for
    // audio.
    if (input.mInputSilent || status != 0)
        flags |= kAudioUnitRenderAction_OutputIsSilence;
    else
        flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    // Sound restarts the count, so the converter's tail is given its time again at the next
    // silence.
    if (!pulledSilence)
        input.mSilentFrames = 0;
    return status;
}

// ---- registration and the legacy entry

AudioComponentPlugInInterface* AUConverterFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUConverter>(AUMethodLookup);
}

OSStatus AUConverterEntry(void* params, void* storage)
{
    // Old-style calls reach the same class: a parameter block is passed on to
    // DispatchAudioUnitSelector, while AUConverterFactory serves hosts that look methods up
    // through AUMethodLookup.
    return AULegacyEntry<AUConverter>(params, storage, [](const LegacyParamBlock* block, AUConverter* unit) {
        return DispatchAudioUnitSelector(block, unit);
    });
}
