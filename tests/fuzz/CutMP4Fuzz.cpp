#include "CutMP4Fuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <vector>

namespace {

using fuzztest::Input;
using fuzztest::InputSize;
using fuzztest::ReadInput;

constexpr size_t kControlBytes = 4;

// Every packet of the file, a few at a time; the checks on what comes back.
const char* ReadEveryPacket(AudioFileID file, size_t fileSize, long long& outPackets)
{
    UInt64 count = 0;
    UInt32 size = sizeof count;
    if (AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &count) != 0)
        return nullptr;
    if (count > fileSize)
        return "more packets than the file has bytes";
    std::vector<UInt8> buffer(65536);
    std::vector<AudioStreamPacketDescription> d(16);
    UInt64 bytesInAll = 0;
    for (SInt64 next = 0; next < SInt64(count);) {
        UInt32 bytes = UInt32(buffer.size()), packets = UInt32(d.size());
        const OSStatus status = AudioFileReadPacketData(file, false, &bytes, d.data(), next, &packets, buffer.data());
        if (status != 0 && status != kAudioFileEndOfFileError)
            break;
        if (packets == 0)
            break;
        if (packets > d.size() || bytes > buffer.size())
            return "a packet read delivered more than asked";
        for (UInt32 i = 0; i < packets; ++i) {
            if (d[i].mStartOffset < 0 || UInt64(d[i].mStartOffset) + d[i].mDataByteSize > bytes)
                return "a packet description lies outside the bytes read";
            bytesInAll += d[i].mDataByteSize;
        }
        next += packets;
        outPackets += packets;
    }
    if (bytesInAll > fileSize)
        return "the packets hold more bytes than the file";
    return nullptr;
}

// The audio through ExtAudioFile in the file's own rate and channels, as
// 16-bit integers; a failing read ends it.
const char* ReadThroughExtAudioFile(AudioFileID file, long long& outFrames)
{
    ExtAudioFileRef ext = nullptr;
    if (ExtAudioFileWrapAudioFileID(file, false, &ext) != 0)
        return nullptr;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    const char* failure = nullptr;
    if (ExtAudioFileGetProperty(ext, kExtAudioFileProperty_FileDataFormat, &size, &format) == 0 &&
        format.mChannelsPerFrame != 0 && format.mChannelsPerFrame <= 8 && format.mSampleRate > 0) {
        AudioStreamBasicDescription client{format.mSampleRate, kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                           2 * format.mChannelsPerFrame, 1, 2 * format.mChannelsPerFrame,
                                           format.mChannelsPerFrame, 16, 0};
        if (ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) == 0) {
            std::vector<UInt8> block(size_t(4096) * client.mBytesPerFrame);
            for (int guard = 0; guard < 100000; ++guard) {
                AudioBufferList list;
                list.mNumberBuffers = 1;
                list.mBuffers[0] = AudioBuffer{client.mChannelsPerFrame, UInt32(block.size()), block.data()};
                UInt32 frames = 4096;
                if (ExtAudioFileRead(ext, &frames, &list) != 0 || frames == 0)
                    break;
                if (frames > 4096) {
                    failure = "a read delivered more frames than asked";
                    break;
                }
                outFrames += frames;
            }
        }
    }
    ExtAudioFileDispose(ext);
    return failure;
}

} // namespace

CutMP4FuzzResult FuzzCutMP4(const uint8_t* data, size_t size)
{
    CutMP4FuzzResult result;
    if (size < kControlBytes)
        return result;
    const uint32_t share = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    const size_t whole = size - kControlBytes;
    const size_t cut = size_t(uint64_t(whole) * share / 0xFFFFFFFFu);
    const AudioFileTypeID types[] = {kAudioFileM4AType, kAudioFileMPEG4Type, kAudioFileM4BType, kAudioFile3GPType,
                                     kAudioFile3GP2Type};
    for (const AudioFileTypeID type : types) {
        Input in{data + kControlBytes, cut};
        AudioFileID file = nullptr;
        if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, type, &file) != 0)
            continue;
        result.failure = ReadEveryPacket(file, cut, result.packets);
        if (result.failure == nullptr)
            result.failure = ReadThroughExtAudioFile(file, result.frames);
        AudioFileClose(file);
        if (result.failure != nullptr)
            break;
    }
    return result;
}
