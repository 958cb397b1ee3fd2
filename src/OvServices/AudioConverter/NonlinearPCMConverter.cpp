/*
 * Builds and runs the A-law and mu-law stages of a converter chain, and also holds a stage that
 * copies packets unchanged. The factory places one companding stage next to the stages that the
 * PCM factory makes: behind them when encoding, in front of them when decoding. Between the two
 * lies 16-bit PCM with the rate and channel count of the nonlinear side, so other changes of
 * format are left to the PCM factory. The copying stage is separate from this; it pulls bytes from
 * its input until the request is met or the input stops.
 */
#include "OvServices/AudioConverter/NonlinearPCMConverter.h"

#include "OvServices/AudioConverter/AudioConverterChain.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr UInt32 kALaw = TVX_FOURCC('a', 'l', 'a', 'w');
constexpr UInt32 kULaw = TVX_FOURCC('u', 'l', 'a', 'w');

// The nonlinear stream as the stage sees it: one byte per sample,
// interleaved.
AudioStreamBasicDescription NonlinearFormat(const AudioStreamBasicDescription& given)
{
    // Rate, channel count and format ID are kept, and the size fields are rebuilt whatever the
    // caller put there: a stereo stream gets 2 bytes per frame and per packet.
    AudioStreamBasicDescription d = given;
    d.mFramesPerPacket = 1;
    d.mBytesPerPacket = d.mChannelsPerFrame;
    d.mBytesPerFrame = d.mChannelsPerFrame;
    d.mBitsPerChannel = 8;
    d.mFormatFlags &= ~static_cast<UInt32>(kAudioFormatFlagIsNonInterleaved);
    return d;
}
} // namespace

NonlinearPCMConverter::NonlinearPCMConverter(const AudioStreamBasicDescription& input,
                                             const AudioStreamBasicDescription& output,
                                             NonlinearPCMBlitter* blitter)
    : CBRConverter(input, output), mBlitter(blitter)
{
}

NonlinearPCMConverter::~NonlinearPCMConverter() = default;

PlStringRef NonlinearPCMConverter::GetName() const
{
    return PLSTR("NonlinearPCMConverter");
}

// The output list is indexed by the input's buffer count, so it must have at least as many
// buffers.
void NonlinearPCMConverter::ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output)
{
    const UInt32 count = SamplesPerBuffer(frames);
    for (UInt32 i = 0; i < input.mNumberBuffers; ++i)
        mBlitter->Convert(input.mBuffers[i].mData, output.mBuffers[i].mData, count);
}

// The direction is read from the input ID alone. Linear PCM to 'ulaw' gives the class 'nlen',
// 'ulaw', 'nrlo', and the reverse gives 'nlde' with the same subtype. The registry's duplicate
// check and the preference ranking both work on these fields.
NonlinearPCMConverterFactory::NonlinearPCMConverterFactory(UInt32 inputFormatID, UInt32 outputFormatID)
    : ConverterFactory(inputFormatID, outputFormatID,
                       AudioClassDescription{inputFormatID == kOvFormatLinearPCM ? TVX_FOURCC('n', 'l', 'e', 'n')
                                                                                 : TVX_FOURCC('n', 'l', 'd', 'e'),
                                             inputFormatID == kOvFormatLinearPCM ? outputFormatID : inputFormatID,
                                             TVX_FOURCC('n', 'r', 'l', 'o')})
{
}

OSStatus NonlinearPCMConverterFactory::CreateConverter(const AudioStreamBasicDescription& input,
                                                       const AudioStreamBasicDescription& output,
                                                       ConverterSettings& settings, AudioConverterChain& chain,
                                                       PCMConverterFactory& pcmFactory)
{
    AudioStreamBasicDescription in = input;
    AudioStreamBasicDescription out = output;
    // An open output rate means "same as the input". This has to come before the formats are
    // derived, because the encoding branch takes the rate of its PCM side from out.
    if (out.mSampleRate == 0.0)
        out.mSampleRate = in.mSampleRate;

    if (in.mFormatID == kOvFormatLinearPCM) {
        std::unique_ptr<NonlinearPCMBlitter> blitter;
        if (out.mFormatID == kALaw)
            blitter.reset(new ALawEncoder);
        else if (out.mFormatID == kULaw)
            blitter.reset(new ULawEncoder);
        else
            return 0;
        // The byte sizes derived below are multiples of the channel count, so a count of 0 would
        // describe empty frames.
        if (out.mChannelsPerFrame == 0)
            return kConverterFormatErr;
        const AudioStreamBasicDescription nonlinear = NonlinearFormat(out);
        const AudioStreamBasicDescription pcm = blitter->GetPCMFormat(nonlinear);
        // The PCM stages go into the chain first, because samples must already be 16-bit at the
        // output's rate and channel count when they reach the encoder. On failure the companding
        // stage is not created, and the unique_ptr frees the blitter.
        const OSStatus status = pcmFactory.CreateConverter(in, pcm, settings, chain, pcmFactory);
        if (status != 0)
            return status;
        auto* stage = new NonlinearPCMConverter(pcm, nonlinear, blitter.get());
        // Released only after the stage exists, so the blitter is still freed if the allocation of
        // the stage throws.
        blitter.release();
        chain.AddStage(stage);
        // Gives the chain the completed description, with its sizes filled in, rather than the
        // caller's output.
        chain.SetOutputFormat(nonlinear);
        return 0;
    }
    if (out.mFormatID == kOvFormatLinearPCM) {
        std::unique_ptr<NonlinearPCMBlitter> blitter;
        if (in.mFormatID == kALaw)
            blitter.reset(new ALawDecoder);
        else if (in.mFormatID == kULaw)
            blitter.reset(new ULawDecoder);
        else
            return 0;
        if (in.mChannelsPerFrame == 0)
            return kConverterFormatErr;
        const AudioStreamBasicDescription nonlinear = NonlinearFormat(in);
        const AudioStreamBasicDescription pcm = blitter->GetPCMFormat(nonlinear);
        auto* stage = new NonlinearPCMConverter(nonlinear, pcm, blitter.get());
        blitter.release();
        // Added before the PCM stages since data runs through the chain in this order. If the PCM
        // factory then fails, this stage is already in the chain, so a caller must not run the
        // chain after an error.
        chain.AddStage(stage);
        const OSStatus status = pcmFactory.CreateConverter(pcm, out, settings, chain, pcmFactory);
        if (status == 0)
            chain.SetInputFormat(nonlinear);
        return status;
    }
    return kConverterOperationErr;
}

// ---- BlockCopyConverter ------------------------------------------------------------

BlockCopyConverter::BlockCopyConverter(const AudioStreamBasicDescription& input,
                                       const AudioStreamBasicDescription& output)
    : BufferedAudioConverter(input, output)
{
}

PlStringRef BlockCopyConverter::GetName() const
{
    return PLSTR("BlockCopyConverter");
}

OSStatus BlockCopyConverter::GetPropertyInfo(UInt32 id, UInt32* size, bool* writable)
{
    switch (id) {
    case TVX_FOURCC('m', 'i', 'b', 's'):
    case TVX_FOURCC('m', 'o', 'b', 's'):
    case TVX_FOURCC('x', 'i', 'b', 's'):
    case TVX_FOURCC('x', 'i', 'p', 's'):
    case TVX_FOURCC('x', 'o', 'p', 's'):
    case TVX_FOURCC('c', 'i', 'b', 's'):
    case TVX_FOURCC('c', 'o', 'b', 's'):
        // Either pointer may be null when the caller wants only the other answer.
        if (size)
            *size = 4;
        if (writable)
            *writable = false;
        return 0;
    default:
        return kConverterPropertyErr;
    }
}

OSStatus BlockCopyConverter::GetProperty(UInt32 id, UInt32& size, void* value)
{
    UInt32 answer;
    switch (id) {
    case TVX_FOURCC('c', 'i', 'b', 's'):
    case TVX_FOURCC('c', 'o', 'b', 's'):
        if (size < 4)
            return kConverterPropertySizeErr;
        // The value is left as the caller passed it: for a plain copy, the number given is also
        // the answer.
        size = 4;
        return 0;
    case TVX_FOURCC('m', 'i', 'b', 's'):
    case TVX_FOURCC('m', 'o', 'b', 's'):
        answer = 1;
        break;
    case TVX_FOURCC('x', 'i', 'b', 's'):
        answer = 0xFFFFFFFFu;
        break;
    case TVX_FOURCC('x', 'i', 'p', 's'):
        answer = mInputFormat.mBytesPerPacket;
        break;
    case TVX_FOURCC('x', 'o', 'p', 's'):
        answer = mOutputFormat.mBytesPerPacket;
        break;
    default:
        return kConverterPropertyErr;
    }
    // Checked after the switch, so an unknown ID reports a property error even if the size is too
    // small as well.
    if (size < 4)
        return kConverterPropertySizeErr;
    std::memcpy(value, &answer, 4);
    size = 4;
    return 0;
}

OSStatus BlockCopyConverter::RenderOutput(AudioBufferList& output, UInt32 packetsWanted, UInt32& packetsProduced,
                                          AudioStreamPacketDescription*)
{
    packetsProduced = 0;
    // Multiplied in 64 bits, since 0x40000000 packets of 4 bytes would wrap to 0 in 32. The test
    // below also rejects a zero output packet size, which is a divisor later on.
    const UInt64 asked64 = static_cast<UInt64>(packetsWanted) * mInputFormat.mBytesPerPacket;
    if (asked64 == 0 || mOutputFormat.mBytesPerPacket == 0)
        return kConverterOutputSizeErr;
    const UInt32 asked = static_cast<UInt32>(std::min<UInt64>(asked64, 0xFFFFFFF0u));
    UInt32 wanted = asked;
    OSStatus status = 0;
    do {
        UInt32 delivered = 0;
        AudioBufferList* input = nullptr;
        status = GetInputBytes(wanted, delivered, input);
        // No bytes means the input has ended or failed; the loop stops with the status of that
        // call and keeps the packets counted so far.
        if (delivered == 0)
            break;
        delivered = std::min(delivered, wanted);
        const UInt32 buffers = std::min(input->mNumberBuffers, output.mNumberBuffers);
        // The delivered count applies to each buffer, not to their sum. Every output buffer needs
        // room for the whole request, as the copy does not consult mDataByteSize.
        for (UInt32 i = 0; i < buffers; ++i)
            std::memmove(output.mBuffers[i].mData, input->mBuffers[i].mData, delivered);
        for (UInt32 i = 0; i < output.mNumberBuffers; ++i) {
            AudioBuffer& b = output.mBuffers[i];
            // The caller's list is changed: each pointer moves past the copied bytes, and the size
            // becomes the room left, not the amount written.
            b.mData = static_cast<unsigned char*>(b.mData) + delivered;
            b.mDataByteSize -= std::min(delivered, b.mDataByteSize);
        }
        wanted -= delivered;
        // Counted from the running total, so pieces that split a packet add up. Of 40 bytes asked
        // with 4-byte packets, a first delivery of 22 gives 5 packets, and the remaining 18 bring
        // it to 10.
        packetsProduced = (asked - wanted) / mOutputFormat.mBytesPerPacket;
    } while (wanted != 0 && status == 0);
    // A failing status can come with data: bytes delivered along with an error are copied and
    // counted before the loop ends.
    return status;
}
