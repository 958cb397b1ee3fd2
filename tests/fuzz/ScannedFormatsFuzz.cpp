#include "ScannedFormatsFuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>

#include <Pellan/Pellan.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const AudioFileTypeID kTypes[4] = {kAudioFileMP3Type, kAudioFileAAC_ADTSType, kAudioFileAMRType, kAudioFileAC3Type};

// Bytes fed one at a time before the small pieces of the byte-wise feeding.
constexpr size_t kByteWiseStart = 64;

using fuzztest::Input;
using fuzztest::InputSize;
using fuzztest::ReadInput;

int ExerciseFile(const uint8_t* data, size_t size, AudioFileTypeID hint)
{
    Input in{data, size};
    AudioFileID file = nullptr;
    if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, hint, &file) != 0)
        return 0;
    UInt32 s = 0;
    AudioStreamBasicDescription format{};
    s = sizeof format;
    AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &s, &format);
    SInt64 packets = 0;
    s = 8;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &s, &packets);
    const UInt32 scalars[] = {kAudioFilePropertyMaximumPacketSize, kAudioFilePropertyPacketSizeUpperBound,
                              kAudioFilePropertyBitRate};
    for (UInt32 id : scalars) {
        UInt32 v = 0;
        s = 4;
        AudioFileGetProperty(file, id, &s, &v);
    }
    Float64 duration = 0;
    s = 8;
    AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &s, &duration);
    AudioFilePacketTableInfo pnfo;
    s = sizeof pnfo;
    AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &s, &pnfo);
    std::vector<uint8_t> blob(4096);
    const UInt32 blobs[] = {kAudioFilePropertyMagicCookieData, kAudioFilePropertyChannelLayout,
                            kAudioFilePropertyFormatList, 0x69643374 /* 'id3t' */};
    for (UInt32 id : blobs) {
        UInt32 need = 0;
        if (AudioFileGetPropertyInfo(file, id, &need, nullptr) == 0 && need <= blob.size()) {
            s = need;
            AudioFileGetProperty(file, id, &s, blob.data());
        }
    }
    PlDictionaryRef info = nullptr;
    s = 8;
    if (AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &s, &info) == 0 && info != nullptr)
        PlRelease(info);
    AudioBytePacketTranslation bp{SInt64(size / 3), 3, 0, 0};
    s = sizeof bp;
    AudioFileGetProperty(file, kAudioFilePropertyPacketToByte, &s, &bp);

    int read = 0;
    std::vector<uint8_t> buffer(16384);
    std::vector<AudioStreamPacketDescription> d(32);
    SInt64 next = 0;
    for (int call = 0; call < 400; ++call) {
        UInt32 n = 32, bytes = UInt32(buffer.size());
        OSStatus status = AudioFileReadPacketData(file, 0, &bytes, d.data(), next, &n, buffer.data());
        if ((status != 0 && status != kAudioFileEndOfFileError) || n == 0)
            break;
        for (UInt32 i = 0; i < n; ++i)
            if (d[i].mStartOffset < 0 || d[i].mStartOffset + d[i].mDataByteSize > bytes)
                __builtin_trap(); // a description outside the bytes read
        read += int(n);
        next += n;
    }
    UInt32 n = 4, bytes = 0;
    AudioFileReadPackets(file, 0, &bytes, d.data(), packets > 2 ? packets - 2 : 0, &n, buffer.data());
    AudioFileClose(file);
    return read;
}

struct Count {
    int packets = 0;
    AudioFileStreamID stream = nullptr;
};

void Listener(void* client, AudioFileStreamID stream, AudioFileStreamPropertyID id, UInt32*)
{
    std::vector<uint8_t> value(4096);
    UInt32 size = 0;
    if (AudioFileStreamGetPropertyInfo(stream, id, &size, nullptr) == 0 && size <= value.size())
        AudioFileStreamGetProperty(stream, id, &size, value.data());
    static_cast<Count*>(client)->stream = stream;
}

void Packets(void* client, UInt32 byteCount, UInt32 packetCount, const void* data,
             AudioStreamPacketDescription* descriptions)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    volatile uint8_t sink = 0;
    for (UInt32 i = 0; i < packetCount && descriptions != nullptr; ++i) {
        if (descriptions[i].mStartOffset < 0 || descriptions[i].mStartOffset + descriptions[i].mDataByteSize > byteCount)
            __builtin_trap();
        if (descriptions[i].mDataByteSize != 0)
            sink = sink ^ p[descriptions[i].mStartOffset + descriptions[i].mDataByteSize - 1];
    }
    static_cast<Count*>(client)->packets += int(packetCount);
}

int ExerciseStream(const uint8_t* data, size_t size, AudioFileTypeID hint, uint8_t feeding, uint64_t seed)
{
    Count count;
    AudioFileStreamID stream = nullptr;
    if (AudioFileStreamOpen(&count, Listener, Packets, hint, &stream) != 0)
        return 0;
    const UInt32 alfc = 1;
    AudioFileStreamSetProperty(stream, 0x616C6663, 4, &alfc); // answers 'pty?' before a parser exists
    size_t at = 0;
    while (at < size) {
        size_t piece = size - at;
        if (feeding == 1) {
            // One byte at a time through the start (recognition, a tag's
            // header, the first frames and their confirmation), then pieces
            // of 1 to 16 bytes: headers still split at every place, with a
            // tenth of the calls a byte-wise feed of the whole input takes.
            piece = 1;
            if (at >= kByteWiseStart) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                piece = std::min<size_t>(size - at, 1 + size_t((seed >> 33) % 16));
            }
        } else if (feeding >= 2) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            piece = std::min<size_t>(piece, 1 + size_t((seed >> 33) % 700));
        }
        UInt32 flags = (feeding == 3 && (seed >> 20) % 31 == 0) ? kAudioFileStreamParseFlag_Discontinuity : 0;
        if (AudioFileStreamParseBytes(stream, UInt32(piece), data + at, flags) != 0 && feeding != 3)
            break;
        at += piece;
    }
    AudioFileStreamParseBytes(stream, 0, nullptr, 0);
    SInt64 offset = 0;
    UInt32 flags = 0;
    AudioFileStreamSeek(stream, SInt64(seed % 50), &offset, &flags);
    UInt32 bitRate = 0, s = 4;
    AudioFileStreamGetProperty(stream, kAudioFileStreamProperty_BitRate, &s, &bitRate);
    AudioFileStreamClose(stream);
    return count.packets;
}

} // namespace

int FuzzScannedFormats(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < 2)
        return 0;
    const AudioFileTypeID hint = kTypes[data[0] & 3];
    const uint8_t feeding = (data[0] >> 2) & 3;
    uint64_t seed = 1469598103934665603ull;
    for (size_t i = 0; i < size && i < 64; ++i)
        seed = (seed ^ data[i]) * 1099511628211ull;
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;
    int total = ExerciseFile(file, fileSize, hint);
    total += ExerciseStream(file, fileSize, hint, feeding, seed);
    return total;
}
