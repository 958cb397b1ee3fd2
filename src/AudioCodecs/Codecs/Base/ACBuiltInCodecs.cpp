#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"

#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"
#include "OvServices/AudioComponents/AudioComponentPlugin.h"
#include "Utility/OvMutex.h"

#include <Pellan/Pellan.h>

namespace {

constexpr OSType kManufacturer = TVX_FOURCC('n', 'r', 'l', 'o');
constexpr OSType kDecoder = kAudioDecoderComponentType;
constexpr OSType kEncoder = kAudioEncoderComponentType;
constexpr OSType kPassThrough = kAudioUnityCodecComponentType;

constexpr OSType WaveSubType(UInt16 formatTag)
{
    return (static_cast<OSType>('m') << 24) | (static_cast<OSType>('s') << 16) | formatTag;
}

const ACBuiltInCodecRow kRows[] = {
    {kDecoder, TVX_FOURCC('a', 'a', 'c', ' '), "MPEG-4 AAC Decoder", 0x10701, ACMP4AACLowComplexityDecoderFactory},
    {kDecoder, TVX_FOURCC('a', 'a', 'c', 'h'), "MPEG-4 HE AAC Decoder", 0x10200, ACMP4AACHighEfficiencyDecoderFactory},
    {kDecoder, TVX_FOURCC('a', 'a', 'c', 'p'), "MPEG-4 HE AAC V2 Decoder", 0x10000,
     ACMP4AACHighEfficiencyV2DecoderFactory},
    {kDecoder, TVX_FOURCC('i', 'm', 'a', '4'), "Norlo IMA4 Decoder", 0x10101, ACNorloIMA4DecoderFactory},
    {kDecoder, TVX_FOURCC('i', 'l', 'b', 'c'), "ACILBCDecoder", 0x10101, ACILBCDecoderFactory},
    {kDecoder, TVX_FOURCC('.', 'm', 'p', '3'), "MPEG Layer III Decoder", 0x10101, ACMP3DecoderFactory},
    {kDecoder, TVX_FOURCC('n', 'l', 'l', 's'), "ACNorloLosslessDecoder", 0x10101, ACNorloLosslessDecoderFactory},
    {kDecoder, TVX_FOURCC('s', 'a', 'm', 'r'), "ACAMRDecoder", 0x10101, ACAMRDecoderFactory},
    {kDecoder, WaveSubType(0x0031), "ACGSMDecoder", 0x10100, ACGSMDecoderFactory},
    {kDecoder, TVX_FOURCC('.', 'm', 'p', '1'), "MPEG Layer I Decoder", 0x10101, ACMP3DecoderFactory},
    {kDecoder, TVX_FOURCC('.', 'm', 'p', '2'), "MPEG Layer II Decoder", 0x10101, ACMP3DecoderFactory},
    {kDecoder, TVX_FOURCC('Q', 'c', 'l', 'p'), "ACPureVoiceDecoder", 0x10100, ACPureVoiceDecoderFactory},
    {kDecoder, TVX_FOURCC('Q', 'c', 'l', 'q'), "ACPureVoiceDecoder", 0x10100, ACPureVoiceDecoderFactory},
    {kDecoder, TVX_FOURCC('Q', 'D', 'M', 'C'), "QDesign Music Decoder", 0x10101, ACQDesignDecoderFactory},
    {kDecoder, TVX_FOURCC('Q', 'D', 'M', '2'), "QDesign Music 2 Decoder", 0x10101, ACQDesignDecoderFactory},
    {kDecoder, WaveSubType(0x0002), "MS ADPCM Decoder", 0x10100, ACMSADPCMDecoderFactory},
    {kDecoder, TVX_FOURCC('d', 'v', 'i', '8'), "DVI Decoder", 0x10101, ACNorloIMA4DecoderFactory},
    {kDecoder, WaveSubType(0x0011), "MS DVI Decoder", 0x10101, ACNorloIMA4DecoderFactory},
    {kEncoder, TVX_FOURCC('a', 'a', 'c', ' '), "MPEG-4 AAC Encoder", 0x10701, ACMP4AACLowComplexityEncoderFactory},
    {kEncoder, TVX_FOURCC('a', 'a', 'c', 'h'), "MPEG-4 HE AAC Encoder", 0x10200, ACMP4AACHighEfficiencyEncoderFactory},
    {kEncoder, TVX_FOURCC('Q', 'c', 'l', 'p'), "ACPureVoiceEncoder", 0x10100, ACPureVoiceEncoderFactory},
    {kEncoder, TVX_FOURCC('i', 'm', 'a', '4'), "ACNorloIMA4Encoder", 0x10101, ACNorloIMA4EncoderFactory},
    {kEncoder, TVX_FOURCC('i', 'l', 'b', 'c'), "ACILBCEncoder", 0x10101, ACILBCEncoderFactory},
    {kEncoder, TVX_FOURCC('n', 'l', 'l', 's'), "ACNorloLosslessEncoder", 0x10101, ACNorloLosslessEncoderFactory},
    {kPassThrough, TVX_FOURCC('a', 'c', '-', '3'), "ACAC3Decoder", 0x10100, ACAC3DecoderFactory},
};

// The registry's built-in codec registration runs the list.
struct RegistrarInstaller {
    RegistrarInstaller() { SetBuiltInCodecRegistrar(RegisterBuiltInCodecList); }
} sRegistrarInstaller;

ComponentBase* RefuseConstruction(void*, AudioComponentInstance)
{
    throw static_cast<int32_t>(kAudioCodecUnimplementedError);
}

void DestroyNothing(void*) {}

} // namespace

const ACBuiltInCodecRow* BuiltInCodecRows(size_t& count)
{
    count = sizeof(kRows) / sizeof(kRows[0]);
    return kRows;
}

void RegisterBuiltInCodecList()
{
    for (const ACBuiltInCodecRow& row : kRows) {
        const AudioComponentDescription desc = {row.mType, row.mSubType, kManufacturer, 0, 0};
        PlStringRef name = PlStringCreateWithCString(nullptr, row.mName, kPlStringEncodingUTF8);
        AudioComponentRegister(&desc, name, row.mVersion, row.mFactory);
        if (name != nullptr)
            PlRelease(name);
    }
}

OvMutex& ILBCInitMutex()
{
    static OvMutex sILBCInitMutex("siLBCInitMutex");
    return sILBCInitMutex;
}

AudioComponentPlugInInterface* ACUnavailableCodecFactory()
{
    PlugInInterfaceRecord* record = NewPlugInInterfaceRecord(0, LookupCodecSelector, RefuseConstruction,
                                                             DestroyNothing);
    return record != nullptr ? &record->mInterface : nullptr;
}
