/*
 * Prepares and creates the rate-changing step through a maker function held in one process-wide
 * atomic pointer. A maker must be installed before a stage is requested, and the rates are checked
 * before the pointer is read.
 */
#include "OvServices/AudioConverter/SampleRateStage.h"

#include <atomic>

namespace {
std::atomic<SampleRateStageMaker> sSampleRateStageMaker{nullptr};
}

void SampleRateConverterWorkingFormat(const AudioStreamBasicDescription& format,
                                      AudioStreamBasicDescription& working)
{
    const bool nonInterleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    // The clearing precedes the channel count read below, so both arguments must not be the same
    // object.
    working = AudioStreamBasicDescription{};
    working.mSampleRate = 0.0;
    working.mFormatID = kOvFormatLinearPCM;
    working.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                           (nonInterleaved ? static_cast<UInt32>(kAudioFormatFlagIsNonInterleaved) : 0u);
    working.mChannelsPerFrame = format.mChannelsPerFrame;
    working.mBitsPerChannel = 32;
    // Stereo gives 8 bytes interleaved, but 4 otherwise, since each buffer then holds one channel.
    working.mBytesPerFrame = nonInterleaved ? 4 : 4 * format.mChannelsPerFrame;
    working.mBytesPerPacket = working.mBytesPerFrame;
    working.mFramesPerPacket = 1;
}

SampleRateStageMaker SetSampleRateStageMaker(SampleRateStageMaker maker)
{
    return sSampleRateStageMaker.exchange(maker);
}

BufferedAudioConverter* MakeSampleRateStage(const AudioStreamBasicDescription& input,
                                            const AudioStreamBasicDescription& output,
                                            const ConverterSettings& settings)
{
    const Float64 ratio = input.mSampleRate / output.mSampleRate;
    // The negated test also catches NaN from 0/0; 44100/0 is infinite and ends in the output rate
    // error. 1000 to 2000 Hz passes with 0.5.
    if (!(ratio >= 1.0 / 3000.0 && ratio <= 1950.0)) {
        auto outside = [](Float64 rate) { return !(rate >= 4000.0 && rate <= 384000.0); };
        if (outside(input.mSampleRate))
            throw static_cast<int32_t>(kConverterInputRateErr);
        if (outside(output.mSampleRate))
            throw static_cast<int32_t>(kConverterOutputRateErr);
        throw static_cast<int32_t>(kConverterOperationErr);
    }
    // One load keeps the null test and the call on the same pointer during a concurrent swap.
    SampleRateStageMaker maker = sSampleRateStageMaker.load();
    if (maker == nullptr)
        throw static_cast<int32_t>(kConverterFormatErr);
    return maker(input, output, settings);
}
