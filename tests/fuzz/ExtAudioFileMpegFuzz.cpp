#include "ExtAudioFileMpegFuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <algorithm>
#include <vector>

namespace {

using fuzztest::Draws;
using fuzztest::DrawsFromSeed;
using fuzztest::Input;
using fuzztest::InputSize;
using fuzztest::ReadInput;

constexpr size_t kControlBytes = 5;
constexpr UInt32 kLargestRead = 5000;

bool IsMPEG(UInt32 formatID)
{
    return formatID == 0x2E6D7031 || formatID == 0x2E6D7032 || formatID == 0x2E6D7033; // '.mp1' '.mp2' '.mp3'
}

AudioStreamBasicDescription ClientFormat(const AudioStreamBasicDescription& file, bool asFloat)
{
    AudioStreamBasicDescription c{};
    c.mSampleRate = file.mSampleRate;
    c.mFormatID = kAudioFormatLinearPCM;
    c.mFormatFlags = asFloat ? kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
                             : kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    c.mFramesPerPacket = 1;
    c.mChannelsPerFrame = file.mChannelsPerFrame;
    c.mBitsPerChannel = asFloat ? 32 : 16;
    c.mBytesPerFrame = c.mBytesPerPacket = c.mBitsPerChannel / 8 * c.mChannelsPerFrame;
    return c;
}

// The file's packets in order for a converter, as many as it asks for;
// 0 packets only at their end.
struct PacketFeed {
    AudioFileID file;
    SInt64 next = 0;
    std::vector<UInt8> bytes = std::vector<UInt8>(64 * 4096);
    std::vector<AudioStreamPacketDescription> descriptions = std::vector<AudioStreamPacketDescription>(64);

    static OSStatus Proc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                         AudioStreamPacketDescription** outDescriptions, void* user)
    {
        auto* f = static_cast<PacketFeed*>(user);
        UInt32 packets = std::min<UInt32>(*ioPackets, 64);
        UInt32 size = UInt32(f->bytes.size());
        OSStatus status = AudioFileReadPacketData(f->file, false, &size, f->descriptions.data(), f->next, &packets,
                                                  f->bytes.data());
        if (status != 0 && status != kAudioFileEndOfFileError)
            packets = 0;
        *ioPackets = packets;
        list->mBuffers[0].mData = f->bytes.data();
        list->mBuffers[0].mDataByteSize = packets != 0 ? size : 0;
        if (outDescriptions != nullptr)
            *outDescriptions = f->descriptions.data();
        f->next += packets;
        return 0;
    }
};

// Frames a converter decodes from all the packets (none from no packets),
// -1 when it fails.
long long WholeDecode(AudioFileID file, const AudioStreamBasicDescription& format,
                      const AudioStreamBasicDescription& client)
{
    AudioConverterRef converter = 0;
    if (AudioConverterNew(&format, &client, &converter) != 0)
        return -1;
    UInt32 method = 0;
    AudioConverterSetProperty(converter, kAudioConverterPrimeMethod, 4, &method);
    PacketFeed feed{file};
    std::vector<UInt8> out(size_t(4096) * client.mBytesPerFrame);
    long long total = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{client.mChannelsPerFrame, UInt32(out.size()), out.data()};
        UInt32 frames = 4096;
        const OSStatus status = AudioConverterFillComplexBuffer(converter, PacketFeed::Proc, &feed, &frames, &list,
                                                                nullptr);
        total += frames;
        if (status != 0) {
            total = -1;
            break;
        }
        if (frames == 0)
            break;
    }
    AudioConverterDispose(converter);
    // No packet at all is an empty stream, which reads 0 frames: what the
    // decoder's flush makes of no input is not audio of the file.
    return feed.next == 0 && total > 0 ? 0 : total;
}

// Frames the last read names as left out (packets the decoder refused).
long long LostFrames(ExtAudioFileRef file)
{
    UInt32 size = 0;
    if (ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_LostFrames, &size, nullptr) != 0 || size == 0)
        return 0;
    std::vector<ExtAudioFileLostFrames> lost(size / sizeof(ExtAudioFileLostFrames));
    size = UInt32(lost.size() * sizeof(ExtAudioFileLostFrames));
    if (ExtAudioFileGetProperty(file, kExtAudioFileProperty_LostFrames, &size, lost.data()) != 0)
        return 0;
    long long frames = 0;
    for (const ExtAudioFileLostFrames& l : lost)
        frames += l.mFrameCount;
    return frames;
}

// Reads to the end in random pieces; -1 when a read fails (a clear status
// is an answer the checks accept). The frames the reads name as left out
// are added to lost.
long long ReadToEnd(ExtAudioFileRef file, const AudioStreamBasicDescription& client, Draws& draws,
                    long long* lost = nullptr)
{
    std::vector<UInt8> block(size_t(kLargestRead) * client.mBytesPerFrame);
    long long total = 0;
    for (int guard = 0; guard < 200000; ++guard) {
        const UInt32 asked = 1 + draws.Below(draws.Below(4) == 0 ? kLargestRead : 300);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{client.mChannelsPerFrame, asked * client.mBytesPerFrame, block.data()};
        UInt32 frames = asked;
        if (ExtAudioFileRead(file, &frames, &list) != 0)
            return -1;
        if (lost != nullptr)
            *lost += LostFrames(file);
        if (frames > asked)
            return -2;
        if (frames == 0)
            return total;
        total += frames;
    }
    return total;
}

} // namespace

ExtAudioFileMpegFuzzResult FuzzExtAudioFileMpeg(const uint8_t* data, size_t size)
{
    ExtAudioFileMpegFuzzResult result;
    if (size < kControlBytes)
        return result;
    const UInt8 control = data[0];
    Draws draws = DrawsFromSeed(data + 1);
    Input in{data + kControlBytes, size - kControlBytes};
    const AudioFileTypeID hints[4] = {kAudioFileMP3Type, kAudioFileMP2Type, kAudioFileMP1Type, 0};
    AudioFileID file = nullptr;
    if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, hints[control & 3], &file) != 0)
        return result;
    AudioStreamBasicDescription format{};
    UInt32 s = sizeof format;
    if (AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &s, &format) != 0 || !IsMPEG(format.mFormatID) ||
        format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > 2 || format.mFramesPerPacket == 0) {
        AudioFileClose(file);
        return result;
    }
    const AudioStreamBasicDescription client = ClientFormat(format, (control & 4) != 0);
    SInt64 packets = 0;
    s = sizeof packets;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &s, &packets);
    const long long decoded = WholeDecode(file, format, client);

    ExtAudioFileRef ext = nullptr;
    if (ExtAudioFileWrapAudioFileID(file, false, &ext) != 0) {
        AudioFileClose(file);
        return result;
    }
    if (ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) == 0) {
        // What a read from the start must deliver.
        long long expected = decoded;
        AudioFilePacketTableInfo info{};
        s = sizeof info;
        if (expected >= 0 && AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &s, &info) == 0) {
            expected = std::max<long long>(0, expected - SInt32(info.mPrimingFrames));
            if (info.mNumberValidFrames > 0)
                expected = std::min<long long>(expected, info.mNumberValidFrames);
        }
        const long long lost =
            decoded >= 0 ? std::max<long long>(0, packets * SInt64(format.mFramesPerPacket) - decoded) : 0;
        const long long whole = ReadToEnd(ext, client, draws);
        if (whole == -2)
            result.failure = "a read delivered more frames than asked";
        else if (whole >= 0 && expected >= 0 && whole != expected)
            result.failure = "a read from the start ended with another frame count than a whole decode";
        result.frames += std::max<long long>(0, whole);
        for (int round = 0; round < 3 && result.failure == nullptr; ++round) {
            const long long limit = expected >= 0 ? expected : packets * SInt64(format.mFramesPerPacket);
            const SInt64 position = SInt64(draws.Below(UInt32(std::min<long long>(limit, 1 << 30)) + 1));
            if (ExtAudioFileSeek(ext, position) != 0)
                break;
            long long leftOut = 0;
            const long long after = ReadToEnd(ext, client, draws, &leftOut);
            if (after == -2)
                result.failure = "a read after a seek delivered more frames than asked";
            // The file's last packet is the one its packet count names: a
            // header that counts fewer packets than the stream holds lets a
            // read from the start go on past it, but a seek there is at the
            // end. Where the reads end counts the frames they name as left
            // out (packets the decoder refused): those are not delivered, but
            // they are not lost silently either.
            else if (after >= 0 && expected >= 0 &&
                     after + leftOut < std::min<long long>(expected, packets > 0 ? packets * SInt64(format.mFramesPerPacket)
                                                                       : expected) -
                                 position - lost - 2 * SInt64(format.mFramesPerPacket))
                result.failure = "a read after a seek ended before the file's last packet";
            result.frames += std::max<long long>(0, after);
        }
    }
    ExtAudioFileDispose(ext);
    AudioFileClose(file);
    return result;
}
