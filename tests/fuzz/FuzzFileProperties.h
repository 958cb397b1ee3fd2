// Every property of an opened file asked the way a careful caller asks:
// the size from GetPropertyInfo, then GetProperty with that room (and once
// with too little); objects handed out are released.
#pragma once

#include <Tonivex/AudioFile.h>

#include <Pellan/Pellan.h>

#include <vector>

namespace fuzztest {

inline void AskEveryFileProperty(AudioFileID file)
{
    static const UInt32 kProperties[] = {
        kAudioFilePropertyFileFormat,     kAudioFilePropertyDataFormat,           kAudioFilePropertyIsOptimized,
        kAudioFilePropertyMagicCookieData, kAudioFilePropertyAudioDataByteCount,  kAudioFilePropertyAudioDataPacketCount,
        kAudioFilePropertyMaximumPacketSize, kAudioFilePropertyDataOffset,        kAudioFilePropertyChannelLayout,
        kAudioFilePropertyDeferSizeUpdates, kAudioFilePropertyMarkerList,         kAudioFilePropertyRegionList,
        kAudioFilePropertyPacketTableInfo, kAudioFilePropertyPacketSizeUpperBound, kAudioFilePropertyFormatList,
        kAudioFilePropertyEstimatedDuration, kAudioFilePropertyBitRate,           kAudioFilePropertySourceBitDepth,
        kAudioFilePropertyAtEndOfData,    kAudioFilePropertyChunkIDs,             kAudioFilePropertyHash,
        kAudioFilePropertyTrackCount,     kAudioFilePropertyUserAttribute};
    // Properties whose value is an object the caller releases.
    static const UInt32 kObjects[] = {kAudioFilePropertyInfoDictionary, kAudioFilePropertyNormalizationDictionary,
                                      kAudioFilePropertyLoudnessDictionary,
                                      kAudioFilePropertyGlobalLoudnessDictionary, kAudioFilePropertyLyrics};
    for (UInt32 id : kProperties) {
        UInt32 size = 0, writable = 0;
        if (AudioFileGetPropertyInfo(file, id, &size, &writable) != 0 || size == 0 || size > (1u << 22))
            continue;
        std::vector<UInt8> value(size);
        UInt32 n = size;
        AudioFileGetProperty(file, id, &n, value.data());
        n = size - 1;
        AudioFileGetProperty(file, id, &n, value.data());
    }
    for (UInt32 id : kObjects) {
        PlTypeRef object = nullptr;
        UInt32 n = sizeof object;
        if (AudioFileGetProperty(file, id, &n, &object) == 0 && object != nullptr)
            PlRelease(object);
    }
    // User data of the chunk types a container may hold.
    for (UInt32 type : {0x75756964u /* 'uuid' */, 0x696E666Fu /* 'info' */, 0x6D61726Bu /* 'mark' */,
                        0x66726565u /* 'free' */}) {
        UInt32 count = 0;
        if (AudioFileCountUserData(file, type, &count) != 0)
            continue;
        for (UInt32 i = 0; i < count && i < 8; ++i) {
            UInt32 size = 0;
            if (AudioFileGetUserDataSize(file, type, i, &size) != 0 || size > (1u << 22))
                continue;
            std::vector<UInt8> data(size + 1);
            AudioFileGetUserData(file, type, i, &size, data.data());
        }
    }
}

} // namespace fuzztest
