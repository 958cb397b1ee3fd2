#include "MP4FileFuzz.h"

#include "OvServices/AudioFile/MP4/MP4AudioFile.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>

#include <cstring>
#include <vector>

namespace {

struct Memory {
    const uint8_t* data;
    size_t size;
};

OSStatus Read(void* c, SInt64 pos, UInt32 count, void* buffer, UInt32* actual)
{
    const Memory* m = static_cast<const Memory*>(c);
    if (pos < 0 || UInt64(pos) >= m->size) {
        *actual = 0;
        return pos < 0 ? kAudioFilePositionError : kAudioFileEndOfFileError;
    }
    const size_t n = std::min<size_t>(count, m->size - size_t(pos));
    std::memcpy(buffer, m->data + pos, n);
    *actual = UInt32(n);
    return 0;
}

SInt64 Size(void* c) { return SInt64(static_cast<const Memory*>(c)->size); }

const UInt32 kTypes[] = {kAudioFileM4AType, kAudioFileMPEG4Type, kAudioFileM4BType, kAudioFile3GPType,
                         kAudioFile3GP2Type};

// The family type an input is opened under, from its size: the same bytes
// open the same way under every hint but their brands' (the others fall back
// to the registry's probing), so one open per input drives both paths, and
// a byte more or less moves an input to the next type.
UInt32 FileType(size_t size) { return kTypes[size % 5]; }
UInt32 StreamType(size_t size) { return kTypes[(size / 5) % 5]; }

int ReadEverything(AudioFileID id)
{
    int seen = 0;
    static const UInt32 kProperties[] = {
        kAudioFilePropertyDataFormat,      kAudioFilePropertyMagicCookieData, kAudioFilePropertyFormatList,
        kAudioFilePropertyChannelLayout,   kAudioFilePropertyPacketTableInfo, kAudioFilePropertyEstimatedDuration,
        kAudioFilePropertyIsOptimized,     kAudioFilePropertyBitRate,         kAudioFilePropertyMaximumPacketSize,
        0x61617274 /* aart */,             0x6164616D /* adam */,             0x70646174 /* pdat */,
        0x68617368 /* hash */,             0x65636368 /* ecch */,             0x636E7066 /* cnpf */};
    for (UInt32 p : kProperties) {
        UInt32 size = 0, writable = 0;
        if (AudioFileGetPropertyInfo(id, p, &size, &writable) != 0 || size > (1u << 20))
            continue;
        std::vector<uint8_t> value(std::max<UInt32>(size, 8), 0);
        UInt32 n = size;
        if (AudioFileGetProperty(id, p, &n, value.data()) == 0 &&
            (p == 0x61617274 || p == 0x6164616D) && n == 8) {
            PlTypeRef object;
            std::memcpy(&object, value.data(), 8);
            if (object != nullptr)
                PlRelease(object);
        }
    }
    for (UInt32 p : {UInt32(kAudioFilePropertyInfoDictionary), UInt32(kAudioFilePropertyLoudnessDictionary),
                     UInt32(kAudioFilePropertyNormalizationDictionary)}) {
        PlDictionaryRef d = nullptr;
        UInt32 n = 8;
        if (AudioFileGetProperty(id, p, &n, &d) == 0 && d != nullptr)
            PlRelease(d);
    }
    SInt64 packets = 0;
    UInt32 n = 8;
    AudioFileGetProperty(id, kAudioFilePropertyAudioDataPacketCount, &n, &packets);
    // Small reads through the first packets, then reads of up to 512 that
    // the buffer's size cuts short: every packet is still described and
    // copied, in a fraction of the calls. The buffers are made once: a
    // fresh zeroed 64 KiB block per file and track was a tenth of an input's
    // time.
    static std::vector<uint8_t> buffer(1 << 16);
    static std::vector<AudioStreamPacketDescription> d(512);
    for (SInt64 p = 0; p < packets && p < 20000;) {
        UInt32 count = p < 64 ? 16 : UInt32(d.size()), bytes = UInt32(buffer.size());
        if (AudioFileReadPacketData(id, false, &bytes, d.data(), p, &count, buffer.data()) != 0 || count == 0)
            break;
        seen += int(count);
        p += count;
    }
    return seen;
}

} // namespace

int FuzzMP4File(const uint8_t* data, size_t size)
{
    // The brand test is what the registry's MP4 formats ask first; calling it
    // here also links the family's formats into a static build.
    Buffer_DataSource probe(data, UInt32(std::min<size_t>(size, 1u << 20)), 0);
    (void)IsMP4FileOfType(&probe, kAudioFileM4AType, 0);
    Memory m{data, size};
    int seen = 0;
    AudioFileID id = nullptr;
    if (AudioFileOpenWithCallbacks(&m, Read, nullptr, Size, nullptr, FileType(size), &id) != 0)
        return 0;
    seen += ReadEverything(id);
    UInt32 tracks = 0, n = 4;
    AudioFileGetProperty(id, 0x61746374 /* atct */, &n, &tracks);
    for (UInt32 k = tracks; k-- > 0 && k < 4;) {
        if (AudioFileSetProperty(id, 0x7561746B /* uatk */, 4, &k) == 0)
            seen += ReadEverything(id);
    }
    AudioFileClose(id);
    return seen;
}

namespace {
struct StreamCount {
    int packets = 0;
};
void Listener(void*, AudioFileStreamID, AudioFileStreamPropertyID, UInt32*) {}
void Packets(void* c, UInt32, UInt32 count, const void*, AudioStreamPacketDescription*)
{
    static_cast<StreamCount*>(c)->packets += int(count);
}
} // namespace

int FuzzMP4Stream(const uint8_t* data, size_t size)
{
    StreamCount count;
    {
        AudioFileStreamID s = nullptr;
        if (AudioFileStreamOpen(&count, Listener, Packets, StreamType(size), &s) != 0)
            return 0;
        // Piece sizes from the bytes themselves.
        size_t at = 0;
        size_t i = 0;
        while (at < size) {
            const size_t piece = 1 + (size > 0 ? data[i++ % size] * 7 % 997 : 0);
            const size_t n = std::min(piece, size - at);
            if (AudioFileStreamParseBytes(s, UInt32(n), data + at, 0) != 0)
                break;
            at += n;
            if ((i & 15) == 3) {
                SInt64 offset = 0;
                UInt32 flags = 0;
                AudioFileStreamSeek(s, SInt64(data[i % size]), &offset, &flags);
                for (UInt32 p : {0x6C6F7564u /* loud */, 0x73636463u /* scdc */}) {
                    PlDictionaryRef d = nullptr;
                    UInt32 sz = 8;
                    if (AudioFileStreamGetProperty(s, p, &sz, &d) == 0 && d != nullptr)
                        PlRelease(d);
                }
            }
        }
        AudioFileStreamClose(s);
    }
    return count.packets;
}
