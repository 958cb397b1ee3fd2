#include "ExtAudioFileFuzz.h"

#include "FuzzInput.h"
#include "FuzzSharedTables.h"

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

constexpr UInt32 kLargestRead = 4096;
constexpr UInt32 kMostClientChannels = 8;

AudioStreamBasicDescription ClientFormat(const AudioStreamBasicDescription& file, UInt8 choice)
{
    static const double kRates[4] = {0, 8000, 44100, 96000};
    static const UInt32 kChannels[4] = {0, 1, 2, 6};
    AudioStreamBasicDescription c{};
    const double rate = kRates[choice & 3];
    c.mSampleRate = rate != 0 || file.mSampleRate <= 0 ? (rate != 0 ? rate : 44100) : file.mSampleRate;
    UInt32 channels = kChannels[(choice >> 2) & 3];
    if (channels == 0)
        channels = file.mChannelsPerFrame >= 1 && file.mChannelsPerFrame <= kMostClientChannels
                       ? file.mChannelsPerFrame
                       : 2;
    c.mChannelsPerFrame = channels;
    c.mFormatID = kAudioFormatLinearPCM;
    switch ((choice >> 4) & 3) {
    case 0: c.mFormatFlags = kAudioFormatFlagIsFloat; c.mBitsPerChannel = 32; break;
    case 1: c.mFormatFlags = kAudioFormatFlagIsSignedInteger; c.mBitsPerChannel = 16; break;
    case 2: c.mFormatFlags = kAudioFormatFlagIsSignedInteger; c.mBitsPerChannel = 32; break;
    default: c.mFormatFlags = kAudioFormatFlagIsFloat; c.mBitsPerChannel = 64; break;
    }
    c.mFormatFlags |= kAudioFormatFlagIsPacked;
    const bool planar = (choice & 0x40) != 0 && channels > 1;
    if (planar)
        c.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    c.mFramesPerPacket = 1;
    c.mBytesPerFrame = c.mBytesPerPacket = c.mBitsPerChannel / 8 * (planar ? 1 : channels);
    return c;
}

// One read into fresh buffers of the client format; the frames delivered,
// -1 for a failure status, -2 for more frames than asked.
long long ReadOnce(ExtAudioFileRef file, const AudioStreamBasicDescription& client, UInt32 asked,
                   std::vector<std::vector<UInt8>>& buffers, std::vector<UInt8>& listBytes)
{
    const bool planar = (client.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = UInt32(buffers.size());
    for (size_t b = 0; b < buffers.size(); ++b)
        list->mBuffers[b] = AudioBuffer{planar ? 1 : client.mChannelsPerFrame, asked * client.mBytesPerFrame,
                                        buffers[b].data()};
    UInt32 frames = asked;
    if (ExtAudioFileRead(file, &frames, list) != 0)
        return -1;
    return frames > asked ? -2 : (long long)frames;
}

} // namespace

long long FuzzExtAudioFile(const uint8_t* data, size_t size)
{
    fuzztest::KeepILBCTablesBuilt();
    if (size < kExtAudioFileFuzzControlBytes)
        return 0;
    static const AudioFileTypeID kHints[16] = {0, kAudioFileWAVEType, kAudioFileAIFFType, kAudioFileAIFCType,
                                               kAudioFileOXFType, kAudioFileNextType, kAudioFileMP3Type,
                                               kAudioFileMP2Type, 0x61647473 /* 'adts' */, kAudioFileAMRType,
                                               kAudioFileM4AType, kAudioFileMPEG4Type, kAudioFile3GPType,
                                               kAudioFileAC3Type, kAudioFileM4BType, 0};
    const UInt8 hint = data[0], choice = data[1];
    Draws draws = DrawsFromSeed(data + 2);
    Input in{data + kExtAudioFileFuzzControlBytes, size - kExtAudioFileFuzzControlBytes};
    AudioFileID audioFile = nullptr;
    if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, kHints[hint & 15], &audioFile) != 0)
        return 0;
    ExtAudioFileRef file = nullptr;
    if (ExtAudioFileWrapAudioFileID(audioFile, false, &file) != 0) {
        AudioFileClose(audioFile);
        return 0;
    }
    long long total = 0;
    AudioStreamBasicDescription format{};
    UInt32 n = sizeof format;
    SInt64 length = 0;
    if (ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &n, &format) == 0) {
        const AudioStreamBasicDescription client = ClientFormat(format, choice);
        if (ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) == 0) {
            n = sizeof length;
            ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &n, &length);
            const bool planar = (client.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
            std::vector<std::vector<UInt8>> buffers(planar ? client.mChannelsPerFrame : 1,
                                                    std::vector<UInt8>(size_t(kLargestRead) * client.mBytesPerFrame));
            std::vector<UInt8> listBytes(sizeof(AudioBufferList) + buffers.size() * sizeof(AudioBuffer));
            auto readSize = [&]() { return 1 + draws.Below(draws.Below(4) == 0 ? kLargestRead : 700); };
            // Up to `reads` reads, to the end; false when one delivered more
            // than asked.
            auto readRun = [&](int reads) {
                for (int i = 0; i < reads; ++i) {
                    const long long got = ReadOnce(file, client, readSize(), buffers, listBytes);
                    if (got == -2)
                        return false;
                    if (got <= 0)
                        break;
                    total += got;
                }
                return true;
            };
            bool held = readRun(2000);
            for (int round = 0; round < 4 && held; ++round) {
                const UInt32 span = UInt32(std::min<SInt64>(std::max<SInt64>(length, 0) + 2000, 1 << 30));
                SInt64 position = SInt64(draws.Below(span));
                if (draws.Below(8) == 0)
                    position = -SInt64(draws.Below(100)) - 1;
                if (ExtAudioFileSeek(file, position) != 0)
                    continue;
                SInt64 told = 0;
                ExtAudioFileTell(file, &told);
                held = readRun(4);
            }
            if (!held)
                total = -1;
        }
    }
    ExtAudioFileDispose(file);
    AudioFileClose(audioFile);
    return total;
}
