// Converter entry points for the library's own subsystems (the ring buffer,
// the audio queue service), beside the exported ones.
#pragma once

#include <Tonivex/AudioConverter.h>

#include <vector>

// Converts exactly the given input list of frameCount frames into the output
// list (input and output frame counts are equal). 'insz' when fewer frames
// come out.
OSStatus AudioConverterConvertBufferLists(AudioConverterRef inAudioConverter, UInt32 inFrameCount,
                                          const AudioBufferList* inInputData, AudioBufferList* outOutputData);

// A run of coded packets a decoding converter passed over because its codec
// refused them: the frame of the decoder's output where their frames are
// missing (counted from the converter's last reset) and how many there are,
// both at the decoder's output rate.
struct ConverterPassedOverRun {
    UInt64 mDecodedFrame;
    UInt64 mFrames;
};

// Hands over the runs a decoding converter passed over since it was last
// asked or reset, the frames its decoder stage has delivered since that
// reset, and that stage's output rate. 'prop' for a converter that does not
// decode.
OSStatus AudioConverterTakePassedOverPackets(AudioConverterRef inAudioConverter,
                                             std::vector<ConverterPassedOverRun>& outRuns, UInt64& outDecodedFrames,
                                             Float64& outDecodedRate);

// Called from a decoding converter's input callback: the packets the
// callback is about to hand over do not follow those it handed over before
// (their reader passed over part of the stream), so that the decoder takes
// nothing it holds from before them as their data. 'prop' for a converter
// that does not decode.
OSStatus AudioConverterNoteInputBreak(AudioConverterRef inAudioConverter);

// A decoding converter's decoder stage delivers this many silent frames
// after its decoder's last at the end of the stream (and again after each
// reset), so that a rate stage after it renders every client frame up to
// the time of the stream's end. 'prop' for a converter that does not decode.
OSStatus AudioConverterSetTrailingSilence(AudioConverterRef inAudioConverter, UInt32 inFrames);
