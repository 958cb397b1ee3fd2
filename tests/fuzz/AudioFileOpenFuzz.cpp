#include "AudioFileOpenFuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioFile.h>

#include <Pellan/Pellan.h>

#include <cstring>
#include <vector>

namespace {

using fuzztest::Input;
using fuzztest::InputSize;
using fuzztest::ReadInput;

uint64_t Seed(const uint8_t* data, size_t size)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size && i < 64; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

void Exercise(AudioFileID file, uint64_t seed)
{
    UInt32 size = 0;
    AudioStreamBasicDescription format{};
    size = sizeof format;
    AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format);
    const UInt32 scalarProperties[] = {kAudioFilePropertyFileFormat,     kAudioFilePropertyIsOptimized,
                                       kAudioFilePropertyMaximumPacketSize, kAudioFilePropertyPacketSizeUpperBound,
                                       kAudioFilePropertyBitRate,        kAudioFilePropertySourceBitDepth,
                                       kAudioFilePropertyAtEndOfData,    kAudioFilePropertyDeferSizeUpdates};
    for (UInt32 id : scalarProperties) {
        UInt32 value = 0;
        size = 4;
        AudioFileGetProperty(file, id, &size, &value);
        AudioFileGetPropertyInfo(file, id, &size, nullptr);
    }
    SInt64 packets = 0, bytes = 0, offset = 0;
    Float64 duration = 0;
    size = 8;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
    size = 8;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &bytes);
    size = 8;
    AudioFileGetProperty(file, kAudioFilePropertyDataOffset, &size, &offset);
    size = 8;
    AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &size, &duration);
    AudioFormatListItem item;
    size = sizeof item;
    AudioFileGetProperty(file, kAudioFilePropertyFormatList, &size, &item);
    PlDictionaryRef info = nullptr;
    size = 8;
    if (AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info) == 0)
        PlRelease(info);

    SInt64 probe = SInt64(seed % 100000) - 10;
    AudioFramePacketTranslation fp{probe, probe, 0, 0};
    size = sizeof fp;
    AudioFileGetProperty(file, kAudioFilePropertyFrameToPacket, &size, &fp);
    size = sizeof fp;
    AudioFileGetProperty(file, kAudioFilePropertyPacketToFrame, &size, &fp);
    AudioBytePacketTranslation bp{probe, probe, 0, 0};
    size = sizeof bp;
    AudioFileGetProperty(file, kAudioFilePropertyByteToPacket, &size, &bp);
    size = sizeof bp;
    AudioFileGetProperty(file, kAudioFilePropertyPacketToByte, &size, &bp);

    // Packets from a few places, in buffers of a few sizes.
    std::vector<uint8_t> buffer(8192);
    std::vector<AudioStreamPacketDescription> descriptions(64);
    SInt64 starts[] = {0, packets / 2, packets - 1, packets, SInt64(seed % 4096)};
    for (SInt64 start : starts) {
        if (start < 0)
            continue;
        UInt32 n = UInt32(1 + seed % 64), byteCount = 0;
        if (format.mBytesPerPacket != 0 && UInt64(n) * format.mBytesPerPacket > buffer.size())
            n = UInt32(buffer.size() / format.mBytesPerPacket);
        if (n != 0)
            AudioFileReadPackets(file, 0, &byteCount, descriptions.data(), start, &n, buffer.data());
        n = 64;
        byteCount = UInt32(buffer.size());
        AudioFileReadPacketData(file, 0, &byteCount, descriptions.data(), start, &n, buffer.data());
    }
    // Bytes to the end, with a bounded number of reads.
    SInt64 at = 0;
    for (int i = 0; i < 64; ++i) {
        UInt32 n = UInt32(buffer.size());
        OSStatus status = AudioFileReadBytes(file, 0, at, &n, buffer.data());
        if (n == 0 || (status != 0 && status != kAudioFileEndOfFileError))
            break;
        at += n;
    }
    UInt32 n = 16;
    AudioFileReadBytes(file, 1, -SInt64(seed % 64), &n, buffer.data());
}

} // namespace

int FuzzAudioFileOpen(const uint8_t* data, size_t size)
{
    Input input{data, size};
    uint64_t seed = Seed(data, size);
    int opened = 0;
    // With and without a size function (an unknown, unlimited size), and
    // with the NeXT hint or none.
    for (int variant = 0; variant < 2; ++variant) {
        AudioFileID file = nullptr;
        UInt32 hint = (seed & 1) ? kAudioFileNextType : 0;
        OSStatus status = AudioFileOpenWithCallbacks(&input, ReadInput, nullptr, variant == 0 ? InputSize : nullptr,
                                                     nullptr, hint, &file);
        if (status != 0)
            continue;
        ++opened;
        Exercise(file, seed);
        AudioFileClose(file);
    }
    return opened;
}
