// A bounded fuzz run over WAVE, RF64, AIFF and AIFC seed files: random
// mutations (bytes, 32-bit values at chunk length fields, truncation) are
// opened through the callback form, read-only and writable, and every
// container property is asked. The sanitizer build turns an overrun into a
// failure; here each open must either fail cleanly or read consistently.
#include <Tonivex/AudioFile.h>

#include "ChunkyTestSupport.h"

#include <cstring>

using namespace tvxtest;

namespace {

// A linear congruential generator whose whole state is one 64-bit number. With the same start
// value it gives the same sequence, so a failing round can be run again.
struct Random {
    uint64_t state;
    uint32_t Next()
    {
        // The product wraps modulo 2^64, which unsigned arithmetic defines. Shifting by 33 keeps
        // the upper 31 bits, since the low bits of such a generator repeat after short periods;
        // the result therefore stays below 2^31.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    // Gives a value from 0 to n - 1. The zero test avoids a division by zero and draws nothing
    // from the sequence.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

std::vector<uint8_t> LE32(uint32_t v)
{
    std::vector<uint8_t> out;
    PutLE32(out, v);
    return out;
}

// Joins finished chunks behind the form header. The size field counts the "WAVE" tag and the
// chunks but not the 8 header bytes; an RF64 form writes all ones there, which sends the reader to
// the ds64 chunk for the real size.
std::vector<uint8_t> Riff(const char* form, const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> body;
    PutTag(body, "WAVE");
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> v;
    PutTag(v, form);
    PutLE32(v, std::strcmp(form, "RF64") == 0 ? 0xFFFFFFFFu : uint32_t(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<uint8_t> Chunk(const char* tag, const std::vector<uint8_t>& data, bool bigEndian = false)
{
    std::vector<uint8_t> v;
    PutChunk(v, tag, data, bigEndian);
    return v;
}

// Builds the 16-byte fmt body when mask is 0, and the 40-byte extensible body otherwise. In the
// extensible form the real format tag moves to the start of the subformat field.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t bits, uint32_t mask)
{
    std::vector<uint8_t> f;
    // Bytes per frame: 2 channels of 16 bits give 2 * 16 / 8 = 4, and so 176400 bytes per second.
    uint32_t align = channels * bits / 8;
    PutLE16(f, mask ? 0xFFFE : tag);
    PutLE16(f, channels);
    PutLE32(f, 44100);
    PutLE32(f, 44100 * align);
    PutLE16(f, align);
    PutLE16(f, bits);
    if (mask) {
        // Counts the extension bytes after this field: 2 for the valid bits, 4 for the mask, and
        // 16 for the tag and tail together.
        PutLE16(f, 22);
        PutLE16(f, bits);
        PutLE32(f, mask);
        PutLE16(f, tag);
        const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        f.insert(f.end(), tail, tail + 14);
    }
    return f;
}

// Each seed is a complete file that must open unmodified, because the test asserts this before it
// mutates anything. A new seed has to meet the same condition.
std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    // Plain PCM with cue points, labels and INFO texts.
    std::vector<uint8_t> cue = LE32(2);
    // A cue record takes 24 bytes, the id and five more values. The count written before the loop
    // has to equal the number of records.
    for (uint32_t id : {1u, 2u}) {
        std::vector<uint8_t> p = LE32(id);
        for (uint32_t v : {id * 3, 0x61746164u, 0u, 0u, id * 3})
            PutLE32(p, v);
        cue.insert(cue.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> adtl;
    PutTag(adtl, "adtl");
    // The label begins with the id of the cue point it names. Only cue point 1 gets one, so the
    // marker list also meets a point without a name.
    std::vector<uint8_t> labl = LE32(1);
    labl.insert(labl.end(), {'o', 'n', 'e', 0});
    auto lablChunk = Chunk("labl", labl);
    adtl.insert(adtl.end(), lablChunk.begin(), lablChunk.end());
    std::vector<uint8_t> info;
    PutTag(info, "INFO");
    auto inam = Chunk("INAM", {'t', 'i', 't', 'l', 'e', 0});
    info.insert(info.end(), inam.begin(), inam.end());
    seeds.push_back(Riff("RIFF", {Chunk("fmt ", Fmt(1, 2, 16, 0)), Chunk("cue ", cue), Chunk("LIST", adtl),
                                  Chunk("LIST", info), Chunk("data", Pattern(400, 1))}));
    // Extensible with tracks.
    seeds.push_back(Riff("RIFF", {Chunk("fmt ", Fmt(1, 8, 16, 0x6000003F)), Chunk("data", Pattern(8 * 2 * 30, 2))}));
    seeds.push_back(Riff("RIFF", {Chunk("fmt ", Fmt(3, 2, 32, 0x3)), Chunk("data", Pattern(8 * 20, 3))}));
    // RF64 with ds64.
    std::vector<uint8_t> ds64;
    // 64-bit values are written low half first. The second and third agree with the audio added
    // below: 256 bytes at 4 bytes per frame are 64 frames.
    for (uint64_t v : {uint64_t(4000), uint64_t(256), uint64_t(64)}) {
        PutLE32(ds64, uint32_t(v));
        PutLE32(ds64, uint32_t(v >> 32));
    }
    PutLE32(ds64, 0);
    std::vector<uint8_t> rf64 = Riff("RF64", {Chunk("ds64", ds64), Chunk("fmt ", Fmt(1, 2, 16, 0))});
    // The data header is written by hand because its length field must hold the all-ones value
    // instead of the true length of 256, which stands in ds64.
    PutTag(rf64, "data");
    PutLE32(rf64, 0xFFFFFFFFu);
    std::vector<uint8_t> audio = Pattern(256, 4);
    rf64.insert(rf64.end(), audio.begin(), audio.end());
    seeds.push_back(rf64);
    // Block codec with cookie, and mu-law.
    seeds.push_back(Riff("RIFF", {Chunk("fmt ", {0x11, 0, 1, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0, 2, 0, 0xF9, 1}),
                                  Chunk("data", Pattern(512, 5))}));
    seeds.push_back(Riff("RIFF", {Chunk("fmt ", Fmt(7, 1, 8, 0)), Chunk("data", Pattern(99, 6))}));

    // AIFF with markers, a layout, texts and an SSND offset; AIFC mu-law.
    auto aiff = [](const char* form, const char* compression, uint32_t bits, uint32_t ssndOffset,
                   const std::vector<std::vector<uint8_t>>& extra) {
        std::vector<uint8_t> comm;
        PutBE16(comm, 2);
        PutBE32(comm, 50);
        PutBE16(comm, bits);
        comm.insert(comm.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
        // An AIFF passes null and ends COMM after the sample rate. AIFC adds the compression type
        // and a counted name; the count byte and three letters make 4 bytes, so the chunk length
        // stays even.
        if (compression) {
            PutTag(comm, compression);
            comm.insert(comm.end(), {3, 'a', 'b', 'c'});
        }
        std::vector<uint8_t> ssnd;
        PutBE32(ssnd, ssndOffset);
        PutBE32(ssnd, 0);
        // Puts ssndOffset zero bytes between the two SSND fields and the audio. With an offset of
        // 8, the samples start 16 bytes into the chunk data.
        ssnd.resize(ssnd.size() + ssndOffset);
        std::vector<uint8_t> a = Pattern(200, bits);
        ssnd.insert(ssnd.end(), a.begin(), a.end());
        std::vector<uint8_t> body;
        PutTag(body, form);
        auto c = Chunk("COMM", comm, true);
        body.insert(body.end(), c.begin(), c.end());
        for (const auto& e : extra)
            body.insert(body.end(), e.begin(), e.end());
        auto s = Chunk("SSND", ssnd, true);
        body.insert(body.end(), s.begin(), s.end());
        std::vector<uint8_t> v;
        PutTag(v, "FORM");
        PutBE32(v, uint32_t(body.size()));
        v.insert(v.end(), body.begin(), body.end());
        return v;
    };
    std::vector<uint8_t> mark;
    PutBE16(mark, 2);
    mark.insert(mark.end(), {0, 1, 0, 0, 0, 5, 3, 'o', 'n', 'e', 0, 2, 0, 0, 0, 9, 0, 0});
    std::vector<uint8_t> chan;
    PutBE32(chan, 0);
    PutBE32(chan, 0);
    PutBE32(chan, 2);
    // Each channel description is 20 bytes, a label and 16 zero bytes. The two here match the
    // count of 2 written just before.
    for (uint32_t label : {1u, 2u}) {
        PutBE32(chan, label);
        chan.resize(chan.size() + 16, 0);
    }
    std::vector<uint8_t> comt;
    PutBE16(comt, 1);
    PutBE32(comt, 0);
    PutBE16(comt, 0);
    PutBE16(comt, 3);
    comt.insert(comt.end(), {'h', 'e', 'y'});
    seeds.push_back(aiff("AIFF", nullptr, 16, 8,
                         {Chunk("MARK", mark, true), Chunk("CHAN", chan, true), Chunk("NAME", {'n'}, true),
                          Chunk("COMT", comt, true)}));
    seeds.push_back(aiff("AIFC", "ulaw", 16, 0, {Chunk("FVER", {0xA2, 0x80, 0x51, 0x40}, true)}));
    seeds.push_back(aiff("AIFC", "in24", 24, 0, {Chunk("wave", std::vector<uint8_t>(22, 1), true)}));
    std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 14, 'T', 'I', 'T', '2', 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c'};
    seeds.push_back(aiff("AIFF", nullptr, 12, 0, {Chunk("ID3 ", id3, true), Chunk("ANNO", {'x', 'y', 'z'}, true)}));
    return seeds;
}

// Runs the property, packet and user data calls on an open file, which stays the caller's to
// close. Most statuses are ignored on purpose, as a mutated file may refuse a request; what counts
// is that no call oversteps its memory.
void Exercise(AudioFileID file, bool writable)
{
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &f);
    UInt32 tracks = 0;
    size = 4;
    // Selects the last track and asks for the format again, since the packet size used below must
    // belong to the track being read.
    if (AudioFileGetProperty(file, kAudioFilePropertyTrackCount, &size, &tracks) == 0 && tracks > 1 && !writable) {
        UInt32 track = tracks - 1;
        AudioFileSetProperty(file, kAudioFilePropertyUserAttribute, 4, &track);
        size = sizeof f;
        AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &f);
    }
    SInt64 packets = 0;
    size = 8;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
    // The packet size comes from the mutated file, so it is bounded before it sets an allocation:
    // 64 packets of 65536 bytes make at most 4 MiB.
    if (f.mBytesPerPacket != 0 && f.mBytesPerPacket <= 65536) {
        std::vector<uint8_t> buffer(size_t(64) * f.mBytesPerPacket);
        for (SInt64 at = 0; at < packets && at < 4096;) {
            UInt32 n = 64, bytes = 0;
            AudioFileReadPackets(file, 0, &bytes, nullptr, at, &n, buffer.data());
            EXPECT_LE(bytes, buffer.size());
            // A read that delivers no packets would leave the position unchanged and the loop
            // endless.
            if (n == 0)
                break;
            at += n;
        }
    }
    UInt32 writableFlag = 0;
    for (UInt32 property : {UInt32(kAudioFilePropertyMarkerList), UInt32(kAudioFilePropertyChannelLayout),
                            UInt32(kAudioFilePropertyMagicCookieData), UInt32(kAudioFilePropertyChunkIDs)}) {
        size = 0;
        // The reported size may also stem from damaged bytes, so values above 1 MiB are skipped
        // and not allocated.
        if (AudioFileGetPropertyInfo(file, property, &size, &writableFlag) != 0 || size == 0 || size > (1u << 20))
            continue;
        std::vector<uint8_t> value(size);
        if (AudioFileGetProperty(file, property, &size, value.data()) == 0 && property == kAudioFilePropertyMarkerList &&
            size >= 8) {
            auto* list = reinterpret_cast<AudioFileMarkerList*>(value.data());
            // The names are released by the caller. The count in the list is not enough to go by:
            // an entry is touched only if it fits the buffer, the first needing 8 + 40 = 48 bytes.
            for (UInt32 i = 0; i < list->mNumberMarkers && 8 + 40 * (i + 1) <= value.size(); ++i)
                PlRelease(list->mMarkers[i].mName);
        }
    }
    PlMutableDictionaryRef info = nullptr;
    size = sizeof info;
    if (AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info) == 0)
        PlRelease(info);
    UInt32 count = 0;
    AudioFileCountUserData(file, 0x4C495354 /* LIST */, &count);
    // Changes come last, so the queries above see the file as it was opened. The user data length
    // of 37 is odd, which in these formats calls for a pad byte.
    if (writable) {
        std::vector<uint8_t> data(37, 9);
        AudioFileSetUserData(file, 0x7A7A7A7A, 0, 37, data.data());
        UInt32 n = 16;
        AudioFileWriteBytes(file, false, 0, &n, data.data());
        SInt64 bytes = 8;
        AudioFileSetProperty(file, kAudioFilePropertyAudioDataByteCount, 8, &bytes);
        AudioFileOptimize(file);
    }
}

} // namespace

TEST(ChunkyFuzz, MutatedSeedsOpenCleanly)
{
    std::vector<std::vector<uint8_t>> seeds = Seeds();
    // Every seed opens as it stands.
    for (size_t i = 0; i < seeds.size(); ++i) {
        MemoryFile m;
        m.bytes = seeds[i];
        AudioFileID file = nullptr;
        ASSERT_EQ(OpenMemory(m, &file), 0) << "seed " << i;
        Exercise(file, false);
        AudioFileClose(file);
    }
    // The fixed start value lets a build repeat its rounds.
    Random random{0x5EEDull};
    int opened = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::vector<uint8_t>& seed = seeds[random.Below(uint32_t(seeds.size()))];
        std::vector<uint8_t> bytes = seed;
        uint32_t edits = 1 + random.Below(4);
        for (uint32_t e = 0; e < edits; ++e) {
            switch (random.Below(4)) {
            // The XOR value lies between 1 and 255, never 0, so this edit always changes the byte.
            case 0: bytes[random.Below(uint32_t(bytes.size()))] ^= uint8_t(1 + random.Below(255)); break;
            case 1: {
                // A 32-bit value where a length or count may sit.
                size_t at = random.Below(uint32_t(bytes.size() / 2)) * 2;
                const uint32_t values[] = {0, 1, 7, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF7, 0x80000000,
                                           uint32_t(bytes.size()), random.Next()};
                uint32_t v = values[random.Below(9)];
                // The bound matters after a truncation, when fewer than 4 bytes may be left. The
                // value goes in low byte first, so a big-endian field reads 0x80000000 as 128.
                for (int k = 0; k < 4 && at + k < bytes.size(); ++k)
                    bytes[at + k] = uint8_t(v >> (8 * k));
                break;
            }
            // Keeps at least one byte, so that later edits in the same round still have a valid
            // index.
            case 2: bytes.resize(random.Below(uint32_t(bytes.size())) + 1); break;
            default: {
                size_t at = random.Below(uint32_t(bytes.size()));
                // Inserts up to 8 copies of one byte, which moves all later chunks away from where
                // the lengths place them.
                bytes.insert(bytes.begin() + SInt64(at), random.Below(9), uint8_t(random.Next()));
                break;
            }
            }
        }
        // One round in four, 5000 in total, opens the file for writing.
        bool writable = (round & 3) == 0;
        MemoryFile m;
        m.bytes = bytes;
        AudioFileID file = nullptr;
        if (OpenMemory(m, &file, writable) != 0)
            continue;
        ++opened;
        Exercise(file, writable);
        AudioFileClose(file);
    }
    // If nearly all mutated files were refused at opening, the loop would pass without testing the
    // readers. At least 2001 of the 20000 must get through.
    EXPECT_GT(opened, 2000) << "the mutations keep enough files openable to reach the readers";
}
