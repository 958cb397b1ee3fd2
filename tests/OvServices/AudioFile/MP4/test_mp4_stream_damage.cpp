// Fast-start AAC files of the library and of ffmpeg with one damaged
// sample-size entry, parsed by AudioFileStream as a streaming player parses
// them and decoded by an AudioConverter from the packets delivered: the
// damage costs its packet (its chunk's rest where chunks lie apart), every
// other packet carries ffprobe's bytes of the intact file, and the converter
// names the frames it lacks.
#include "MP4SizeDamage.h"
#include "MP4TestSupport.h"

#include "../StreamTestSupport.h"

#include "AudioCodecs/Codecs/AACDecoder/Components/AACHECoreLink.h"
#include "OvServices/AudioConverter/AudioConverterInternal.h"

#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioFormat.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using mp4test::SizeDamage;
using tvxtest::Bytes;

// A stream's packets, its first playable format and its cookie.
struct Parsed {
    tvxtest::StreamRecord record;
    AudioStreamBasicDescription format{};
    AudioStreamBasicDescription playable{};
    Bytes cookie;
};

Parsed ParseInPieces(const Bytes& file, size_t piece)
{
    Parsed p;
    EXPECT_EQ(tvxtest::OpenStream(p.record), 0);
    std::vector<size_t> cuts;
    for (size_t at = piece; piece != 0 && at < file.size(); at += piece)
        cuts.push_back(at);
    tvxtest::ParseWithCuts(p.record, file, cuts);
    const AudioFileStreamID s = p.record.stream;
    UInt32 size = sizeof p.format;
    EXPECT_EQ(AudioFileStreamGetProperty(s, kAudioFileStreamProperty_DataFormat, &size, &p.format), 0);
    size = 0;
    if (AudioFileStreamGetPropertyInfo(s, kAudioFileStreamProperty_MagicCookieData, &size, nullptr) == 0) {
        p.cookie.resize(size);
        EXPECT_EQ(AudioFileStreamGetProperty(s, kAudioFileStreamProperty_MagicCookieData, &size, p.cookie.data()), 0);
    }
    p.playable = p.format;
    // The list's first item is the stream's highest layer (HE over LC).
    size = 0;
    if (AudioFileStreamGetPropertyInfo(s, kAudioFileStreamProperty_FormatList, &size, nullptr) == 0 &&
        size >= sizeof(AudioFormatListItem)) {
        std::vector<AudioFormatListItem> items(size / sizeof(AudioFormatListItem));
        if (AudioFileStreamGetProperty(s, kAudioFileStreamProperty_FormatList, &size, items.data()) == 0)
            p.playable = items[0].mASBD;
    }
    AudioFileStreamClose(s);
    p.record.stream = nullptr;
    return p;
}

struct Feed {
    const std::vector<Bytes>* packets = nullptr;
    size_t next = 0;
    Bytes run;
    std::vector<AudioStreamPacketDescription> descriptions;
};

// Up to 8 packets a call, back to back in one buffer, each described (a
// packet of no bytes with a size of 0), as a player hands on what the
// stream delivered.
OSStatus FeedPackets(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                     AudioStreamPacketDescription** outDescriptions, void* user)
{
    auto* f = static_cast<Feed*>(user);
    const size_t n = std::min<size_t>({*ioPackets, 8, f->packets->size() - f->next});
    f->run.assign(1, 0); // never an empty buffer
    f->descriptions.clear();
    for (size_t i = 0; i < n; ++i) {
        const Bytes& p = (*f->packets)[f->next + i];
        f->descriptions.push_back({SInt64(f->run.size()), 0, UInt32(p.size())});
        f->run.insert(f->run.end(), p.begin(), p.end());
    }
    f->next += n;
    *ioPackets = UInt32(n);
    list->mBuffers[0].mData = f->run.data();
    list->mBuffers[0].mDataByteSize = n != 0 ? UInt32(f->run.size()) : 0;
    if (outDescriptions != nullptr)
        *outDescriptions = f->descriptions.data();
    return 0;
}

struct Decoded {
    SInt64 frames = 0;
    SInt64 named = 0; // the frames the converter names as passed over
    bool failed = false;
};

Decoded Decode(const Parsed& p)
{
    Decoded d;
    const AudioStreamBasicDescription& in = p.playable;
    const UInt32 channels = in.mChannelsPerFrame;
    const AudioStreamBasicDescription pcm{in.mSampleRate, kAudioFormatLinearPCM, 9, 4 * channels, 1,
                                          4 * channels,   channels,              32, 0};
    AudioConverterRef converter{};
    if (AudioConverterNew(&in, &pcm, &converter) != 0) {
        d.failed = true;
        return d;
    }
    if (!p.cookie.empty()) {
        EXPECT_EQ(AudioConverterSetProperty(converter, kAudioConverterDecompressionMagicCookie,
                                            UInt32(p.cookie.size()), p.cookie.data()),
                  0);
    }
    Feed feed;
    feed.packets = &p.record.packets;
    std::vector<float> out(size_t(4096) * channels);
    for (int guard = 0; guard < 100000; ++guard) {
        AudioBufferList list{1, {{channels, UInt32(out.size() * 4), out.data()}}};
        UInt32 frames = 4096;
        if (AudioConverterFillComplexBuffer(converter, FeedPackets, &feed, &frames, &list, nullptr) != 0) {
            d.failed = true;
            break;
        }
        if (frames == 0)
            break;
        d.frames += frames;
    }
    std::vector<ConverterPassedOverRun> runs;
    UInt64 decoded = 0;
    Float64 rate = 0;
    EXPECT_EQ(AudioConverterTakePassedOverPackets(converter, runs, decoded, rate), 0);
    for (const ConverterPassedOverRun& r : runs)
        d.named += SInt64(r.mFrames);
    AudioConverterDispose(converter);
    return d;
}

// The packets ffprobe finds in the file: its bytes at each one's place.
std::vector<Bytes> ProbedPackets(const std::string& path, const Bytes& file)
{
    std::vector<Bytes> out;
    for (const mp4test::ProbePacket& p : mp4test::ProbePackets(path))
        if (p.pos + p.size <= file.size())
            out.emplace_back(file.begin() + long(p.pos), file.begin() + long(p.pos + p.size));
    return out;
}

const char* DamageName(SizeDamage kind)
{
    return kind == SizeDamage::kZero ? "set to 0" : kind == SizeDamage::kTopBit ? "top bit" : "+100,000";
}

} // namespace

// The library's and ffmpeg's LC and HE .m4a with the movie box first, and
// ffmpeg's fast-start .mp4 with video chunks between the audio chunks; the
// size entry of packet 5, 100 or 400 set to 0, given its top bit or grown by
// 100,000; parsed whole and in 1,000-byte pieces (and packet 100 of each
// file, damaged by each kind in turn, one byte at a time), which deliver
// the same. Every call returns
// 0; every packet is delivered, the damaged one (and, where chunks lie
// apart, at most the rest of its chunk) with no bytes and a description of
// size 0, every other one with the bytes ffprobe gives the intact file's
// packet. The converter decodes all but the packets of no bytes and names
// their frames: decoded and named make up the intact stream's decode.
TEST(MP4StreamDamage, ADamagedSampleSizeEntryCostsItsPacketAndTheParseGoesOn)
{
    const std::string tool = TVX_TVCONVERT;
    if (tool.empty() || access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "tvconvert not built";
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg", "ffprobe");
    tvxtools::ScratchDir dir("mp4_stream_damaged_stsz");
    const std::string d = dir.Path() + "/";
    const std::vector<mp4test::SizeDamageFile> files =
        mp4test::SizeDamageFiles(d, tool, AACHEDecoderCoreAvailable(), true);
    for (size_t n = 0; n < files.size(); ++n) {
        const mp4test::SizeDamageFile& f = files[n];
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(tvxtools::RunTool(f.make)) << f.make;
        const Bytes bytes = tvxtools::ReadFile(d + f.name);
        ASSERT_LT(mp4test::TopLevelBox(bytes, "moov").first, mp4test::TopLevelBox(bytes, "mdat").first);
        const std::vector<Bytes> probed = ProbedPackets(d + f.name, bytes);
        ASSERT_GT(probed.size(), 401u);
        const Parsed intact = ParseInPieces(bytes, 1000);
        ASSERT_TRUE(intact.record.statuses.empty());
        ASSERT_TRUE(intact.record.packets == probed);
        // The decoder's frames a packet: ffmpeg's HE file signals no SBR
        // in its cookie, and the stream (which does not look into the
        // packets for it) decodes its core.
        const SInt64 packetFrames = intact.playable.mFramesPerPacket;
        ASSERT_GE(packetFrames, 1024);
        const Decoded intactDecode = Decode(intact);
        ASSERT_FALSE(intactDecode.failed);
        ASSERT_EQ(intactDecode.named, 0);
        // (The decoder's start-up takes a part of a packet.)
        ASSERT_GE(intactDecode.frames, SInt64(probed.size() - 3) * packetFrames);
        for (UInt32 packet : {5u, 100u, 400u}) {
            const UInt32 chunk = mp4test::PacketsInChunkOf(bytes, packet);
            ASSERT_GT(chunk, 0u);
            for (SizeDamage kind : {SizeDamage::kZero, SizeDamage::kTopBit, SizeDamage::kOversize}) {
                SCOPED_TRACE("packet " + std::to_string(packet) + ", its size " + DamageName(kind));
                const Bytes damaged = mp4test::WithDamagedSize(bytes, packet, kind);
                const Parsed whole = ParseInPieces(damaged, 0);
                const std::vector<Bytes>& got = whole.record.packets;
                EXPECT_TRUE(whole.record.statuses.empty()) << whole.record.statuses.size();
                ASSERT_EQ(got.size(), probed.size());
                size_t empty = 0;
                for (size_t i = 0; i < got.size(); ++i) {
                    if (got[i] == probed[i])
                        continue;
                    // Only the damaged packet, and where the chunks lie apart
                    // the packets after it in its chunk, go without bytes.
                    ASSERT_TRUE(got[i].empty()) << "packet " << i << " carries other bytes";
                    ASSERT_GE(i, packet) << "packet " << i;
                    ASSERT_LT(i, packet + (f.backToBack ? 1 : chunk)) << "packet " << i;
                    EXPECT_EQ(whole.record.descriptions[i].mDataByteSize, 0u);
                    ++empty;
                }
                EXPECT_TRUE(got[packet].empty());
                const Parsed pieces = ParseInPieces(damaged, 1000);
                EXPECT_TRUE(pieces.record.SameAs(whole.record));
                // One byte at a time: packet 100 of each file, damaged in
                // turn by each kind.
                if (packet == 100 && n % 3 == size_t(kind)) {
                    EXPECT_TRUE(ParseInPieces(damaged, 1).record.SameAs(whole.record));
                }
                const Decoded decoded = Decode(whole);
                EXPECT_FALSE(decoded.failed);
                EXPECT_EQ(decoded.named, SInt64(empty) * packetFrames);
                EXPECT_EQ(decoded.frames + decoded.named, intactDecode.frames);
            }
        }
    }
}
