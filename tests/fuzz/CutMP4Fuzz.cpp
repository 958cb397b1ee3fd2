#include "CutMP4Fuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <algorithm>
#include <cstring>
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

// The payload of the first top-level box of the type in the bytes: its
// offset and its size, cut to the bytes there; false when there is none.
bool TopLevelBox(const uint8_t* b, size_t n, const char* type, size_t& outStart, size_t& outSize)
{
    for (size_t at = 0; at + 8 <= n;) {
        const uint64_t size = uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
        if (std::memcmp(b + at + 4, type, 4) == 0) {
            outStart = at + 8;
            outSize = size_t(std::min<uint64_t>(size < 8 ? n - at : size, n - at) - 8);
            return true;
        }
        if (size < 8)
            return false;
        at += size_t(std::min<uint64_t>(size, n));
    }
    return false;
}

// The audio through ExtAudioFile to the end as its guide says for damaged
// packets: a failing read must leave the position where it began; the
// reading then goes a packet at a time and seeks a packet past each failing
// step. The frames delivered, and the steps that failed.
const char* ReadPastDamage(AudioFileID file, long long& outFrames, long long& outFailures, UInt32& outFramesPerPacket)
{
    ExtAudioFileRef ext = nullptr;
    if (ExtAudioFileWrapAudioFileID(file, false, &ext) != 0)
        return nullptr;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    const char* failure = nullptr;
    if (ExtAudioFileGetProperty(ext, kExtAudioFileProperty_FileDataFormat, &size, &format) == 0 &&
        format.mChannelsPerFrame != 0 && format.mChannelsPerFrame <= 8 && format.mSampleRate > 0 &&
        format.mFramesPerPacket != 0) {
        outFramesPerPacket = format.mFramesPerPacket;
        AudioStreamBasicDescription client{format.mSampleRate, kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                           2 * format.mChannelsPerFrame, 1, 2 * format.mChannelsPerFrame,
                                           format.mChannelsPerFrame, 16, 0};
        if (ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) == 0) {
            std::vector<UInt8> block(size_t(4096) * client.mBytesPerFrame);
            SInt64 stepUntil = -1;
            for (int guard = 0; guard < 100000; ++guard) {
                SInt64 at = 0;
                if (ExtAudioFileTell(ext, &at) != 0)
                    break;
                const UInt32 asked = at < stepUntil ? std::min<UInt32>(4096, format.mFramesPerPacket) : 4096;
                AudioBufferList list;
                list.mNumberBuffers = 1;
                list.mBuffers[0] = AudioBuffer{client.mChannelsPerFrame, asked * client.mBytesPerFrame, block.data()};
                UInt32 frames = asked;
                if (ExtAudioFileRead(ext, &frames, &list) != 0) {
                    SInt64 now = -1;
                    if (ExtAudioFileTell(ext, &now) != 0 || now != at) {
                        failure = "a failed read moved the position";
                        break;
                    }
                    if (at >= stepUntil) {
                        stepUntil = at + asked;
                        continue;
                    }
                    ++outFailures;
                    stepUntil = std::max<SInt64>(stepUntil, at + 2 * SInt64(format.mFramesPerPacket));
                    if (ExtAudioFileSeek(ext, at + format.mFramesPerPacket) != 0)
                        break;
                    continue;
                }
                if (frames > asked) {
                    failure = "a read delivered more frames than asked";
                    break;
                }
                if (frames == 0)
                    break;
                outFrames += frames;
            }
        }
    }
    ExtAudioFileDispose(ext);
    return failure;
}

// The cut file as an .m4a with 1000 bytes of its audio data (a third of it
// when smaller) zeroed where the cut share points, read past the damage to the end, against the same file
// undamaged: a read fails only with the position kept, and the damage costs
// no more than the packets it touches and one more for each failing step's
// seek.
const char* ReadDamagedPackets(const uint8_t* bytes, size_t cut, uint32_t share, CutMP4FuzzResult& result)
{
    size_t start = 0, size = 0;
    if (!TopLevelBox(bytes, cut, "mdat", start, size) || size < 64)
        return nullptr;
    const size_t length = std::min<size_t>(1000, size / 3);
    std::vector<uint8_t> damaged(bytes, bytes + cut);
    const size_t at = start + share % (size - length);
    std::fill(damaged.begin() + long(at), damaged.begin() + long(at + length), uint8_t(0));
    long long frames[2] = {0, 0}, failures[2] = {0, 0};
    UInt32 framesPerPacket = 0;
    for (int pass = 0; pass < 2; ++pass) {
        Input in{pass == 0 ? bytes : damaged.data(), cut};
        AudioFileID file = nullptr;
        if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, kAudioFileM4AType, &file) != 0)
            return nullptr;
        const char* failure = ReadPastDamage(file, frames[pass], failures[pass], framesPerPacket);
        AudioFileClose(file);
        if (failure != nullptr)
            return failure;
    }
    // The packets the zeroed bytes touch: no more than they hold of the
    // smallest packet a codec writes (some 20 bytes), and the two at its ends.
    result.damagedFrames = frames[1];
    result.damagedSeeks = failures[1];
    const long long touched = (long long)(length / 20) + 2;
    const long long owed = frames[0] - (touched + failures[1]) * (long long)framesPerPacket;
    if (framesPerPacket != 0 && frames[1] < owed)
        return "the frames after damaged packets were not read";
    return nullptr;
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
    if (result.failure == nullptr)
        result.failure = ReadDamagedPackets(data + kControlBytes, cut, share, result);
    return result;
}
