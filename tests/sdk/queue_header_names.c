/* Every queue property ID, offline-mixer property, time-pitch algorithm code
   and processing tap flag of the public header, by name, in a C99 program:
   each name against the four-character code or bit it stands for. */
#include <Tonivex/AudioQueue.h>

#include <stdio.h>

#define FOURCC(s) (((UInt32)(s)[0] << 24) | ((UInt32)(s)[1] << 16) | ((UInt32)(s)[2] << 8) | (UInt32)(s)[3])

typedef struct Named {
    const char* name;
    UInt32 value;
    UInt32 expected;
} Named;

#define CODE(name, code) {#name, (UInt32)(name), FOURCC(code)}
#define BIT(name, bit) {#name, (UInt32)(name), 1u << (bit)}

static const Named kNames[] = {
    CODE(kAudioQueueProperty_IsRunning, "aqrn"),
    CODE(kAudioQueueDeviceProperty_SampleRate, "aqsr"),
    CODE(kAudioQueueDeviceProperty_NumberChannels, "aqdc"),
    CODE(kAudioQueueProperty_CurrentDevice, "aqcd"),
    CODE(kAudioQueueProperty_ChannelAssignments, "aqcm"),
    CODE(kAudioQueueProperty_UseWASAPI, "qwas"),
    CODE(kAudioQueueProperty_MagicCookie, "aqmc"),
    CODE(kAudioQueueProperty_ChannelLayout, "aqcl"),
    CODE(kAudioQueueProperty_StreamDescription, "aqft"),
    CODE(kAudioQueueProperty_MaximumOutputPacketSize, "xops"),
    CODE(kAudioQueueProperty_EnableLevelMetering, "aqme"),
    CODE(kAudioQueueProperty_CurrentLevelMeter, "aqmv"),
    CODE(kAudioQueueProperty_CurrentLevelMeterDB, "aqmd"),
    CODE(kAudioQueueProperty_LevelMeteringNoSmoothing, "qinm"),
    CODE(kAudioQueueProperty_Identifier, "cuid"),
    CODE(kAudioQueueProperty_ClientToken, "ctok"),
    CODE(kAudioQueueProperty_CodecManufacturer, "cman"),
    CODE(kAudioQueueProperty_TapClientData, "cmti"),
    CODE(kAudioQueueProperty_DecodeBufferSizeFrames, "dcbf"),
    CODE(kAudioQueueProperty_DecodeLowWaterFrames, "dcbl"),
    CODE(kAudioQueueProperty_MaximumFramesToConvert, "dmfc"),
    CODE(kAudioQueueDeviceProperty_BufferFrames, "dvbf"),
    CODE(kAudioQueueProperty_PauseTimeout, "ptmo"),
    CODE(kAudioQueueProperty_EnableTimePitch, "q_tp"),
    CODE(kAudioQueueProperty_EnableEQ, "q_eq"),
    CODE(kAudioQueueProperty_TimePitchAlgorithm, "qtpa"),
    CODE(kAudioQueueProperty_TimePitchBypass, "qtpb"),
    CODE(kAudioQueueProperty_TimePitchRecord, "qrco"),
    CODE(kAudioQueueProperty_TimePitchRateRange, "tcrg"),
    CODE(kAudioQueueProperty_EnableRate2Scheduling, "qsr2"),
    CODE(kAudioQueueProperty_ConverterError, "qcve"),
    CODE(kAudioQueueDeviceProperty_Latency, "qdtl"),
    CODE(kAudioQueueProperty_DynamicsMode, "qdyn"),
    CODE(kAudioQueueProperty_Loudness, "qldn"),
    CODE(kAudioQueueProperty_ProcessID, "qpid"),
    CODE(kAudioQueueProperty_AcquirePlayResources, "qacq"),
    CODE(kAudioQueueProperty_SampleRateConverterComplexity, "srca"),
    CODE(kAudioQueueProperty_SampleRateConverterQuality, "srcq"),
    CODE(kAudioQueueProperty_ConverterQbti, "qbti"),
    CODE(kAudioQueueProperty_ConverterQmer, "qmer"),
    CODE(kAudioQueueProperty_ConverterQoap, "qoap"),
    CODE(kAQOfflineMixerProperty_CurrentSampleTime, "qost"),
    CODE(kAudioQueueTimePitchAlgorithm_Spectral, "spec"),
    CODE(kAudioQueueTimePitchAlgorithm_TimeDomain, "tido"),
    CODE(kAudioQueueTimePitchAlgorithm_Varispeed, "vspd"),
    BIT(kAudioQueueProcessingTap_PreEffects, 0),
    BIT(kAudioQueueProcessingTap_PostEffects, 1),
    BIT(kAudioQueueProcessingTap_Siphon, 2),
    BIT(kAudioQueueProcessingTap_StartOfStream, 8),
    BIT(kAudioQueueProcessingTap_EndOfStream, 9),
};

int main(void)
{
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
        if (kNames[i].value != kNames[i].expected) {
            fprintf(stderr, "%s is 0x%08x, not 0x%08x\n", kNames[i].name, (unsigned)kNames[i].value,
                    (unsigned)kNames[i].expected);
            ++failures;
        }
    }
    return failures != 0;
}
