// Helpers of the AudioFileStream tests: a recorder of what a stream
// announces and delivers, and feeders that hand a file over in pieces.
#pragma once

#include <Tonivex/AudioFileStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tvxtest {

using Bytes = std::vector<uint8_t>;

inline std::string FourCC(uint32_t code)
{
    std::string s;
    for (int i = 3; i >= 0; --i) {
        char c = char(code >> (8 * i));
        s += (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

// What one stream announced and delivered.
struct StreamRecord {
    AudioFileStreamID stream = nullptr;
    std::vector<uint32_t> properties;    // in announcement order
    std::vector<uint32_t> flags;         // the flags word of each
    std::vector<Bytes> packets;          // each packet's bytes
    std::vector<AudioStreamPacketDescription> descriptions; // per packet, start relative to its own bytes
    Bytes audio;                         // all packet bytes in order
    std::vector<OSStatus> statuses;      // non-zero statuses of ParseBytes
    AudioStreamBasicDescription format{};
    SInt64 dataOffset = -1;
    bool sawDescriptions = false;
    bool sawNoDescriptions = false;
    // Called during a property announcement, with the stream.
    void (*onProperty)(StreamRecord&, uint32_t) = nullptr;
    void* user = nullptr;

    static void Listener(void* client, AudioFileStreamID stream, AudioFileStreamPropertyID id, UInt32* flagsWord)
    {
        auto* r = static_cast<StreamRecord*>(client);
        r->properties.push_back(id);
        r->flags.push_back(*flagsWord);
        if (id == kAudioFileStreamProperty_DataFormat) {
            UInt32 size = sizeof r->format;
            AudioFileStreamGetProperty(stream, id, &size, &r->format);
        } else if (id == kAudioFileStreamProperty_DataOffset) {
            UInt32 size = 8;
            AudioFileStreamGetProperty(stream, id, &size, &r->dataOffset);
        }
        if (r->onProperty != nullptr)
            r->onProperty(*r, id);
    }

    static void Packets(void* client, UInt32 byteCount, UInt32 packetCount, const void* data,
                        AudioStreamPacketDescription* descriptions)
    {
        auto* r = static_cast<StreamRecord*>(client);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        if (descriptions != nullptr) {
            r->sawDescriptions = true;
            for (UInt32 i = 0; i < packetCount; ++i) {
                const AudioStreamPacketDescription& d = descriptions[i];
                r->packets.emplace_back(p + d.mStartOffset, p + d.mStartOffset + d.mDataByteSize);
                r->descriptions.push_back({0, d.mVariableFramesInPacket, d.mDataByteSize});
            }
        } else {
            r->sawNoDescriptions = true;
            UInt32 each = packetCount != 0 ? byteCount / packetCount : 0;
            for (UInt32 i = 0; i < packetCount; ++i)
                r->packets.emplace_back(p + size_t(i) * each, p + size_t(i + 1) * each);
        }
        r->audio.insert(r->audio.end(), p, p + byteCount);
    }

    bool SameAs(const StreamRecord& o) const
    {
        if (properties != o.properties || packets != o.packets || statuses != o.statuses)
            return false;
        for (size_t i = 0; i < descriptions.size() && i < o.descriptions.size(); ++i)
            if (descriptions[i].mVariableFramesInPacket != o.descriptions[i].mVariableFramesInPacket)
                return false;
        return descriptions.size() == o.descriptions.size();
    }

    std::string PropertyText() const
    {
        std::string s;
        for (uint32_t p : properties)
            s += FourCC(p) + " ";
        return s;
    }
};

// Opens a stream into the record.
inline OSStatus OpenStream(StreamRecord& r, uint32_t hint = 0, const std::vector<uint32_t>& options = {})
{
    OSStatus status = AudioFileStreamOpen(&r, StreamRecord::Listener, StreamRecord::Packets, hint, &r.stream);
    if (status == 0 && !options.empty())
        status = AudioFileStreamSetProperty(r.stream, kAudioFileStreamProperty_ClientOptions,
                                            UInt32(options.size() * 4), options.data());
    return status;
}

inline void Parse(StreamRecord& r, const uint8_t* data, size_t size, UInt32 flags = 0)
{
    OSStatus status = AudioFileStreamParseBytes(r.stream, UInt32(size), data, flags);
    if (status != 0)
        r.statuses.push_back(status);
}

// Parses the whole file into the open stream in pieces cut at the given
// offsets (ascending; offsets out of order or outside the file are passed
// over).
inline void ParseWithCuts(StreamRecord& r, const Bytes& file, const std::vector<size_t>& cuts)
{
    size_t at = 0;
    for (size_t cut : cuts) {
        if (cut <= at || cut >= file.size())
            continue;
        Parse(r, file.data() + at, cut - at);
        at = cut;
    }
    if (at < file.size())
        Parse(r, file.data() + at, file.size() - at);
}

// Feeds the file cut at the given offsets (ascending), then closes the
// stream.
inline StreamRecord FeedWithCuts(const Bytes& file, const std::vector<size_t>& cuts, uint32_t hint = 0,
                                 const std::vector<uint32_t>& options = {})
{
    StreamRecord r;
    if (OpenStream(r, hint, options) != 0)
        return r;
    ParseWithCuts(r, file, cuts);
    AudioFileStreamClose(r.stream);
    r.stream = nullptr;
    return r;
}

inline StreamRecord FeedWhole(const Bytes& file, uint32_t hint = 0, const std::vector<uint32_t>& options = {})
{
    return FeedWithCuts(file, {}, hint, options);
}

inline StreamRecord FeedBytewise(const Bytes& file, uint32_t hint = 0, const std::vector<uint32_t>& options = {})
{
    std::vector<size_t> cuts;
    for (size_t i = 1; i < file.size(); ++i)
        cuts.push_back(i);
    return FeedWithCuts(file, cuts, hint, options);
}

// Cuts at random points with pieces of 1 to maxPiece bytes.
inline std::vector<size_t> RandomCuts(size_t size, uint32_t seed, size_t maxPiece)
{
    std::vector<size_t> cuts;
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    size_t at = 0;
    for (;;) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        at += 1 + size_t((x >> 33) % maxPiece);
        if (at >= size)
            break;
        cuts.push_back(at);
    }
    return cuts;
}

inline uint32_t Code(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// The audio bytes of a file: count bytes from offset (to the end for -1).
inline Bytes AudioOf(const Bytes& file, SInt64 offset, SInt64 count)
{
    size_t end = count < 0 ? file.size() : std::min(file.size(), size_t(offset + count));
    return Bytes(file.begin() + offset, file.begin() + end);
}

// Every feeding of the file gives what feeding it whole gives.
inline void ExpectSameInEveryFeeding(const Bytes& file, bool everySplit, uint32_t hint = 0,
                              const std::vector<uint32_t>& options = {})
{
    StreamRecord whole = FeedWhole(file, hint, options);
    StreamRecord bytewise = FeedBytewise(file, hint, options);
    EXPECT_TRUE(bytewise.SameAs(whole)) << "whole: " << whole.PropertyText() << "\nbytewise: " << bytewise.PropertyText();
    if (everySplit) {
        for (size_t cut = 1; cut < file.size(); ++cut) {
            StreamRecord split = FeedWithCuts(file, {cut}, hint, options);
            ASSERT_TRUE(split.SameAs(whole)) << "split at " << cut << ": " << split.PropertyText();
        }
    }
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        StreamRecord random = FeedWithCuts(file, RandomCuts(file.size(), seed, 1 + seed * 37), hint, options);
        ASSERT_TRUE(random.SameAs(whole)) << "seed " << seed;
    }
}

} // namespace tvxtest
