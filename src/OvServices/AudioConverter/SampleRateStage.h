// The sample-rate stage of a PCM chain. Its converter lives beside the
// converter core and installs its maker here; the PCM planning asks for a
// stage through MakeSampleRateStage.
#pragma once

#include "OvServices/AudioConverter/AudioConverterBase.h"

// Float32 PCM with the given description's channel count and interleaving:
// 'lpcm', float and packed (plus non-interleaved when the given one is),
// 32 bits, 4 x channels bytes per frame interleaved or 4 when not, one frame
// per packet, sample rate 0 (the caller fills it in).
void SampleRateConverterWorkingFormat(const AudioStreamBasicDescription& format,
                                      AudioStreamBasicDescription& working);

// Makes a stage from input to output (both working formats, same channel
// count, different rates) with the chain's settings; throws a status on
// failure.
typedef BufferedAudioConverter* (*SampleRateStageMaker)(const AudioStreamBasicDescription& input,
                                                        const AudioStreamBasicDescription& output,
                                                        const ConverterSettings& settings);

// Installs the maker (null removes it); returns the one it replaces.
SampleRateStageMaker SetSampleRateStageMaker(SampleRateStageMaker maker);

// The stage for the pair. Rates whose ratio lies outside 1/3000 to 1950
// throw '!isr' (input rate outside 4000 to 384000 Hz), else '!osr' (output
// rate outside that range), else 'op??'; with no maker installed the change
// of rate throws 'fmt?'.
BufferedAudioConverter* MakeSampleRateStage(const AudioStreamBasicDescription& input,
                                            const AudioStreamBasicDescription& output,
                                            const ConverterSettings& settings);
