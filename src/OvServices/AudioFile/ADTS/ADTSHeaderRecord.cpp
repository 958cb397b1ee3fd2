#include "OvServices/AudioFile/ADTS/ADTSHeaderRecord.h"

#include "OvServices/AudioFormat/ESDescriptorWriter.h"

#include <Tonivex/AudioFile.h>

#include <cstring>

ADTSHeader MakeADTSHeader(UInt32 sampleRate, UInt32 channelConfiguration, bool crcPresent, bool mpeg2,
                          UInt32 profile, bool copy)
{
    UInt32 index = 13;
    for (UInt32 i = 0; i < 13; ++i)
        if (kMP4SampleRates[i] == sampleRate)
            index = i;
    if (index == 13)
        throw MP4ValueError{"Error in MP4SampleRate::MP4SampleRate(): sample rate value not allowed"};
    ADTSHeader h{};
    h.word1 = (0xFFFu << 16) | (UInt32(mpeg2) << 15) | (UInt32(!crcPresent) << 12) | ((profile & 3) << 10) |
              (index << 6) | ((channelConfiguration & 7) << 2) | (UInt32(!copy) << 1);
    h.word2 = 0;
    h.crc = 0;
    h.status = kADTSHeaderNotReady;
    return h;
}

bool SetADTSFrameLength(ADTSHeader& h, UInt32 payloadBytes)
{
    UInt64 total = UInt64(payloadBytes) + h.HeaderSize();
    if (total >= 8192)
        return false;
    h.word2 = (h.word2 & ~(0x1FFFu << 13)) | (UInt32(total) << 13);
    h.status = 0;
    return true;
}

bool WriteADTSHeader(const ADTSHeader& h, UInt8* bytes, UInt32& ioSize)
{
    const UInt32 size = h.HeaderSize();
    if (bytes == nullptr || ioSize < size || h.status != 0)
        return false;
    const UInt64 bits = (UInt64(h.word1 & 0x0FFFFFFF) << 28) | (h.word2 & 0x0FFFFFFF);
    for (int i = 0; i < 7; ++i)
        bytes[i] = UInt8(bits >> (48 - 8 * i));
    if (size == 9) {
        bytes[7] = UInt8(h.crc >> 8);
        bytes[8] = UInt8(h.crc);
    }
    ioSize = size;
    return true;
}

OSStatus MagicCookieFromADTSFrame(const UInt8* frame, UInt32 size, std::vector<UInt8>& cookie)
{
    cookie.clear();
    if (frame == nullptr || size < 7)
        return kAudioFileUnsupportedDataFormatError;
    ScopedESDescriptor es;
    UInt32 headerSize = 0, payload = 0;
    OSStatus status = ADTSFrameToDecoderConfig(frame, size, headerSize, es.d.config, &payload);
    if (status != 0 || payload == 0)
        return kAudioFileUnsupportedDataFormatError;
    MP4DecoderConfig& c = es.d.config;
    if (c.audioObjectType.Get() == 1) // AAC Main decodes as LC
        c.audioObjectType = MP4AudioObjectType(2);
    c.objectTypeIndication = 0x40; // MPEG-4 audio
    c.streamType = 5;              // audio stream
    ESDescriptorLayout layout;
    InitESDescriptorLayout(layout);
    return WriteAudioSpecificConfig(layout, cookie, es.d) == 0 ? 0 : kAudioFileUnsupportedDataFormatError;
}

OSStatus AnswerADTSCookieRequest(UInt32 recordSize, void* record)
{
    if (recordSize != sizeof(ADTSCookieRequest) || record == nullptr)
        return kAudioFileBadPropertySizeError;
    ADTSCookieRequest r;
    std::memcpy(&r, record, sizeof r);
    std::vector<UInt8> cookie;
    OSStatus status = MagicCookieFromADTSFrame(static_cast<const UInt8*>(r.mInput), r.mInputSize, cookie);
    if (status != 0)
        return status;
    if (r.mOutput != nullptr) {
        if (r.mOutputSize < cookie.size())
            return kAudioFileBadPropertySizeError;
        std::memcpy(r.mOutput, cookie.data(), cookie.size());
    }
    r.mOutputSize = UInt32(cookie.size());
    std::memcpy(record, &r, sizeof r);
    return 0;
}
