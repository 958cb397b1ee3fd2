// Converter entry points for the library's own subsystems (the ring buffer,
// the audio queue service), beside the exported ones.
#pragma once

#include <Tonivex/AudioConverter.h>

// Converts exactly the given input list of frameCount frames into the output
// list (input and output frame counts are equal). 'insz' when fewer frames
// come out.
OSStatus AudioConverterConvertBufferLists(AudioConverterRef inAudioConverter, UInt32 inFrameCount,
                                          const AudioBufferList* inInputData, AudioBufferList* outOutputData);
