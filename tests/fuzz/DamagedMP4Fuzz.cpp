/*
 * Checks that one wrong sample size in an MP4 file costs no more than the chunk it lies in.
 * FuzzDamagedMP4 reads the given bytes through ReadMP4, changes one 'stsz' entry in place, reads
 * them again and compares the two results. FindBox locates the tables by scanning the bytes, and
 * PacketsInChunkOf turns them into the bound on the loss. Both reads take their block sizes from
 * one Draws object, so the comparison rests on frame totals, not on matching blocks.
 */
#include "DamagedMP4Fuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using fuzztest::Draws;
using fuzztest::DrawsFromSeed;
using fuzztest::Input;
using fuzztest::InputSize;
using fuzztest::ReadInput;

constexpr size_t kControlBytes = 5;

// The frames the last read named as left out.
long long LostFrames(ExtAudioFileRef ext)
{
    // Describes the latest read alone, so it must be called after each read for the sum to be
    // complete.
    UInt32 size = 0;
    if (ExtAudioFileGetPropertyInfo(ext, kExtAudioFileProperty_LostFrames, &size, nullptr) != 0 || size == 0)
        return 0;
    std::vector<ExtAudioFileLostFrames> lost(size / sizeof(ExtAudioFileLostFrames));
    size = UInt32(lost.size() * sizeof(ExtAudioFileLostFrames));
    long long frames = 0;
    if (ExtAudioFileGetProperty(ext, kExtAudioFileProperty_LostFrames, &size, lost.data()) == 0)
        for (const ExtAudioFileLostFrames& l : lost)
            frames += l.mFrameCount;
    return frames;
}

uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The payload (past version and flags) of the first box of a type whose
// size fits the file; 0 when there is none.
size_t FindBox(const std::vector<uint8_t>& b, const char* type)
{
    // Tries every byte offset instead of walking the box tree; at starts at 4 so that the size
    // field before the type exists. A size of at least 16 covers size, type, version and flags and
    // four payload bytes, so a caller may read one 32-bit field at the returned offset unchecked.
    for (size_t at = 4; at + 8 <= b.size(); ++at) {
        if (std::memcmp(b.data() + at, type, 4) != 0)
            continue;
        const size_t size = BE32(b.data() + at - 4);
        if (size >= 16 && size <= b.size() - (at - 4))
            return at + 8;
    }
    return 0;
}

// The packets of the chunk holding a packet; 0 when the tables say none.
uint32_t PacketsInChunkOf(const std::vector<uint8_t>& b, uint32_t packet)
{
    // Only the chunk count is read, and it sits at the same place in 'stco' and 'co64'.
    const size_t stsc = FindBox(b, "stsc"), stco = FindBox(b, "stco") ? FindBox(b, "stco") : FindBox(b, "co64");
    if (stsc == 0 || stco == 0 || stsc + 4 > b.size() || stco + 4 > b.size())
        return 0;
    const uint32_t entries = BE32(b.data() + stsc), chunks = BE32(b.data() + stco);
    // Keeps every 12-byte entry read below inside the file.
    if (entries > (b.size() - stsc - 4) / 12)
        return 0;
    uint64_t first = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint8_t* at = b.data() + stsc + 4 + 12 * size_t(e);
        const uint32_t from = BE32(at), per = BE32(at + 4);
        // An entry holds until the next entry's first chunk, the last one through the final chunk;
        // chunks count from 1. With entries (1, 10 packets) and (5, 4 packets) and 6 chunks, the
        // spans are 40 and 8 packets, so packet 42, counted from 0, gives 4.
        const uint32_t to = e + 1 < entries ? BE32(at + 12) : chunks + 1;
        if (from == 0 || to < from)
            return 0;
        const uint64_t span = uint64_t(to - from) * per;
        if (packet < first + span)
            return per;
        first += span;
    }
    return 0;
}

struct WholeRead {
    bool opened = false;
    bool failed = false;
    long long frames = 0, lost = 0, length = 0, packetFrames = 0;
};

WholeRead ReadMP4(const std::vector<uint8_t>& bytes, bool asFloat, Draws& draws)
{
    WholeRead r;
    Input in{bytes.data(), bytes.size()};
    AudioFileID file = nullptr;
    if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, 0, &file) != 0)
        return r;
    ExtAudioFileRef ext = nullptr;
    if (ExtAudioFileWrapAudioFileID(file, false, &ext) != 0) {
        AudioFileClose(file);
        return r;
    }
    AudioStreamBasicDescription format{};
    UInt32 s = sizeof format;
    // At most 8 channels keeps the block below to 4096 * 32 = 131072 bytes.
    if (ExtAudioFileGetProperty(ext, kExtAudioFileProperty_FileDataFormat, &s, &format) != 0 ||
        format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > 8 || format.mSampleRate <= 0) {
        ExtAudioFileDispose(ext);
        AudioFileClose(file);
        return r;
    }
    AudioStreamBasicDescription client{};
    // The client keeps the file's rate, so frames read and the file's length count in the same
    // unit.
    client.mSampleRate = format.mSampleRate;
    client.mFormatID = kAudioFormatLinearPCM;
    client.mFormatFlags = asFloat ? kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
                                  : kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    client.mFramesPerPacket = 1;
    client.mChannelsPerFrame = format.mChannelsPerFrame;
    client.mBitsPerChannel = asFloat ? 32 : 16;
    client.mBytesPerFrame = client.mBytesPerPacket = client.mBitsPerChannel / 8 * client.mChannelsPerFrame;
    SInt64 length = 0;
    s = sizeof length;
    if (ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) == 0 &&
        ExtAudioFileGetProperty(ext, kExtAudioFileProperty_FileLengthFrames, &s, &length) == 0) {
        // Set only once the client format is accepted and the length known; an earlier failure
        // counts as not opened.
        r.opened = true;
        r.length = length;
        r.packetFrames = format.mFramesPerPacket;
        std::vector<uint8_t> block(size_t(4096) * client.mBytesPerFrame);
        for (int guard = 0; guard < 200000; ++guard) {
            const UInt32 asked = 1 + draws.Below(4096);
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = AudioBuffer{client.mChannelsPerFrame, asked * client.mBytesPerFrame, block.data()};
            UInt32 frames = asked;
            if (ExtAudioFileRead(ext, &frames, &list) != 0) {
                r.failed = true;
                break;
            }
            // Added before the test for the end, so that a last read of 0 frames can still name
            // losses.
            r.lost += LostFrames(ext);
            if (frames == 0)
                break;
            r.frames += frames;
        }
    }
    // The wrapper goes first, as it reads through file, which is closed separately.
    ExtAudioFileDispose(ext);
    AudioFileClose(file);
    return r;
}

} // namespace

bool IsMP4File(const uint8_t* bytes, size_t size)
{
    return size >= 8 && bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' && bytes[7] == 'p';
}

DamagedStreamFuzzResult FuzzDamagedMP4(const uint8_t* data, size_t size)
{
    DamagedStreamFuzzResult result;
    if (size < kControlBytes || !IsMP4File(data + kControlBytes, size - kControlBytes))
        return result;
    const uint8_t control = data[0];
    Draws draws = DrawsFromSeed(data + 1);
    std::vector<uint8_t> bytes(data + kControlBytes, data + size);
    const bool asFloat = (control & 1) != 0;
    const size_t stsz = FindBox(bytes, "stsz");
    // A first field of 0 means that a table of sizes follows; otherwise all samples share that
    // size and there is no entry to damage.
    const bool damage = (control & 0x20) != 0 && stsz != 0 && stsz + 8 <= bytes.size() && BE32(&bytes[stsz]) == 0;
    if (!damage) {
        const WholeRead r = ReadMP4(bytes, asFloat, draws);
        result.frames = r.frames;
        result.lost = r.lost;
        return result;
    }
    // Must come before the entry is overwritten, since the damage is done in bytes itself.
    const WholeRead intact = ReadMP4(bytes, asFloat, draws);
    // The stated count is capped by the entries that fit in the file, so entry stays inside bytes.
    const uint32_t count = std::min<uint64_t>(BE32(&bytes[stsz + 4]), (bytes.size() - stsz - 8) / 4);
    if (count == 0)
        return result;
    // Seed bytes 2 and 10 make 522; with 100 entries that picks entry 22.
    const uint32_t packet = ((uint32_t(data[1]) << 8) | data[2]) % count;
    uint8_t* entry = &bytes[stsz + 8 + 4 * size_t(packet)];
    uint32_t value = BE32(entry);
    switch (data[3] % 3) {
    case 0: value = 0; break;
    case 1: value |= 0x80000000u; break;
    default: value += 100000; break;
    }
    // Written back big-endian: 500 made 100500 is stored as 00 01 88 94.
    for (int i = 0; i < 4; ++i)
        entry[i] = uint8_t(value >> (24 - 8 * i));
    const WholeRead r = ReadMP4(bytes, asFloat, draws);
    result.frames = r.frames;
    result.lost = r.lost;
    result.intact = intact.frames;
    if (!intact.opened || intact.failed || intact.lost != 0 || intact.frames != intact.length || intact.length <= 0)
        return result; // the file was damaged already
    // 21 packets of 1024 frames allow a loss of 21504. It is 0 when the tables give no answer, and
    // the last check is then skipped.
    const long long chunk = (long long)PacketsInChunkOf(bytes, packet) * intact.packetFrames;
    // The order matters: a failed read stops early, so its total is not held against the length.
    if (!r.opened)
        result.failure = "one damaged sample size made the file unopenable";
    else if (r.length != intact.length)
        result.failure = "one damaged sample size changed the length";
    else if (r.failed)
        result.failure = "a read of a file with one damaged sample size failed";
    else if (r.frames + r.lost != r.length)
        result.failure = "the frames read and those named as lost do not make up the length";
    else if (chunk > 0 && r.lost > chunk)
        result.failure = "one damaged sample size lost more than its chunk";
    return result;
}

