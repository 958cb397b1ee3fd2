// A bounded fuzz run over the descriptor, header, box and record readers:
// valid inputs mutated at random (byte changes, truncation, growth, large
// size fields), each handed over in a heap block of exactly its size so that
// the address sanitizer sees any read past it.
#include "AudioFormatTestSupport.h"

#include "OvServices/AudioFormat/AC3Headers.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace aftest;

namespace {

// A vector may keep spare capacity behind its last element, where a read past the end would go
// unnoticed. A block allocated at the input's size has no such slack. An empty input still gets a
// valid pointer, with n at zero.
struct Exact {
    std::unique_ptr<uint8_t[]> p;
    UInt32 n;
    explicit Exact(const Bytes& b) : p(new uint8_t[b.empty() ? 1 : b.size()]), n(UInt32(b.size()))
    {
        std::copy(b.begin(), b.end(), p.get());
    }
};

// Applies one to four edits on top of each other to a copy of the seed. An earlier edit may have
// emptied the bytes, which is why the later ones test the size before taking a remainder by it.
Bytes Mutate(const Bytes& seed, std::mt19937& rng)
{
    Bytes b = seed;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        // Replacing a byte has two of the six cases and so comes up twice as often as each other
        // edit.
        switch (rng() % 6) {
        case 0:
        case 1:
            if (!b.empty())
                b[rng() % b.size()] = uint8_t(rng());
            break;
        case 2:
            if (!b.empty())
                b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 3:
            // The new length runs from 0 to the present length, both included, so the result may
            // be empty or unchanged.
            b.resize(rng() % (b.size() + 1));
            break;
        case 4:
            // Adds 0 to 15 bytes, all of the same random value.
            b.resize(b.size() + rng() % 16, uint8_t(rng()));
            break;
        case 5:
            if (b.size() >= 4) {
                // The last possible start leaves room for four bytes: with 4 bytes in total it is
                // 0. Read as a big-endian size, FF FF FF xx is at least 0xFFFFFF00, large enough
                // that adding a header length can wrap in 32 bits.
                const size_t at = rng() % (b.size() - 3);
                for (int i = 0; i < 4; ++i)
                    b[at + i] = i == 3 ? uint8_t(rng()) : 0xFF;
            }
            break;
        }
    }
    return b;
}

// Direct readers; the impossible-value texts they may throw are expected.
void Readers(const Exact& x)
{
    try {
        BitStreamReader r(x.p.get(), x.n);
        ScopedESDescriptor es;
        // The result is ignored on purpose: the conversions below must cope with whatever a failed
        // parse left in the config.
        ParseESDescriptor(r, es.d, nullptr);
        AudioStreamBasicDescription d;
        AudioSpecificConfigToStreamDescription(es.d.config, d);
        AudioSpecificConfigToExtendedStreamDescription(es.d.config, d);
        UInt32 tag;
        ChannelConfigToLayoutTag(es.d.config, tag);
        r.Restart();
        UInt32 size = x.n, offset = 0;
        if (ReadESDSAudioConfig(r, size, offset) == 0) {
            // Added in 64 bits, since a 32-bit sum could wrap to a small number and pass the
            // check.
            EXPECT_LE(uint64_t(offset) + size, x.n);
        }
        r.Restart();
        ScopedDecoderConfig c;
        ParseAudioSpecificConfig(r, c.c);
        r.Restart();
        ParseDecoderConfigDescriptor(r, c.c);
    } catch (const MP4ValueError&) {
    }
    // Outside the try block, so a throw from the descriptor readers doesn't keep the ADTS and AC-3
    // readers from seeing the same bytes.
    ADTSHeader h{};
    ParseADTSHeader(h, x.p.get(), x.n);
    UInt32 headerSize = x.n;
    GetADTSFrameLength(x.p.get(), headerSize);
    try {
        ScopedDecoderConfig c;
        ADTSFrameToDecoderConfig(x.p.get(), x.n, headerSize, c.c, nullptr);
    } catch (const MP4ValueError&) {
    }
    AudioStreamBasicDescription d;
    UInt32 a, b, e, f;
    ParseAC3SyncFrame(x.p.get(), x.n, &d, &a, &b, &e, &f);
    uint8_t box[11];
    UInt32 boxSize = 11;
    MakeAC3SpecificBox(x.p.get(), x.n, box, &boxSize);
    ParseAC3SpecificBox(x.p.get(), x.n, &d, &a, &b, &e);
    AC3HeaderInfo info(x.p.get(), x.n);
    if (info.Parse()) {
        UInt32 cookieSize = 11;
        info.GetMagicCookie(box, &cookieSize);
    }
}

// The properties that read the bytes as their specifier.
void Properties(const Exact& x)
{
    static const char* const kIDs[] = {"essd", "escl", "edsd", "edcl", "eesd", "esde", "isfi", "ismc", "admp",
                                       "xhas", "xhcl", "xhmc", "xhpf", "id3d", "id3s", "ptit"};
    for (const char* id : kIDs) {
        std::vector<uint8_t> out(8192);
        UInt32 size = 0;
        AudioFormatGetPropertyInfo(Code(id), x.n, x.p.get(), &size);
        // The same input is tried with several output sizes, from one 32-bit value up to the full
        // buffer, to reach the paths for too little room. The buffer itself stays at 8192 bytes,
        // so an answer larger than its room shows up in the size check below.
        for (UInt32 room : {UInt32(4), UInt32(32), UInt32(40), UInt32(8192)}) {
            size = room;
            const OSStatus st = AudioFormatGetProperty(Code(id), x.n, x.p.get(), &size, out.data());
            // This property hands back an object that the caller owns. The others write plain data
            // into the buffer.
            if (st == 0 && (std::string(id) == "id3d"))
                PlRelease(*reinterpret_cast<PlTypeRef*>(out.data()));
            if (st == 0) {
                EXPECT_LE(size, room) << id;
            }
        }
    }
    // The loudness property takes a data object and not raw bytes, so it can't join the loop
    // above.
    PlDataRef data = PlDataCreate(nullptr, x.p.get(), PlIndex(x.n));
    PlDictionaryRef dictionary = nullptr;
    UInt32 size = 8;
    if (AudioFormatGetProperty(kAudioFormatProperty_LoudnessDictionaryFromBox, 8, &data, &size, &dictionary) == 0) {
        PlDataRef box = nullptr;
        size = 8;
        // A box that could be read must also be writable: a dictionary made from mutated bytes has
        // to convert back without an error.
        EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_LoudnessBoxFromDictionary, 8, &dictionary, &size, &box), 0);
        PlRelease(box);
        PlRelease(dictionary);
    }
    PlRelease(data);
}

} // namespace

TEST(Fuzz, ReadersSurviveMutatedInput)
{
    const Bytes esds = {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};
    // Channel configuration 0 with a program config element, and a sync extension.
    const Bytes pceESDS = {0x03, 0x22, 0x00, 0x01, 0x00, 0x04, 0x1A, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0x05, 0x0B, 0x11, 0x80, 0x00, 0x42, 0x00, 0x10, 0x00, 0x56, 0xE5, 0x98, 0x00, 0x06, 0x01, 0x02};
    const Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x00, 0x42, 0x00, 0x10, 0x00, 0, 0, 0, 0};
    const Bytes ac3 = {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0xE1, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes eac3 = {0x0B, 0x77, 0x40, 0x7F, 0x04, 0x80, 0x1A, 0xBC, 0xD0, 0x00, 0x00, 0x00};
    Bytes mp4a(48, 0);
    // The box size goes in the lowest byte of the big-endian field: 48 + 27 = 75, which fits in
    // one byte.
    mp4a[3] = UInt8(48 + esds.size());
    std::memcpy(&mp4a[4], "mp4a", 4);
    mp4a.insert(mp4a.end(), esds.begin(), esds.end());
    Bytes record = {'a', 'a', 'c', ' ', 0x08, 0x40, 0x01, 0x02, 0x12, 0x10};
    Bytes ac3Record = {'a', 'c', '-', '3', 0, 0, 1, 10};
    ac3Record.insert(ac3Record.end(), ac3.begin(), ac3.begin() + 10);
    const Bytes tlou = {0, 0, 0, 27, 't', 'l', 'o', 'u', 1, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00,
                        0x23, 0x02, 0x01, 0x8B, 0x23, 0x06, 0x8C, 0x13};
    // The tag size of 30 leaves out the 10-byte header, 40 bytes in all. The frame has a 10-byte
    // header and 6 bytes of content, the encoding byte and "Hello", followed by 14 bytes of
    // padding.
    const Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30, 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0,
                       0, 'H', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes seeds[] = {esds, pceESDS, adts, ac3, eac3, mp4a, record, ac3Record, tlou, id3};

    // A fixed seed gives the same sequence on each run, so a failure can be repeated. Adding or
    // reordering seeds changes the mutations of those that come after.
    std::mt19937 rng(20261226);
    for (const Bytes& seed : seeds) {
        Readers(Exact(seed));
        Properties(Exact(seed));
        for (int i = 0; i < 2000; ++i) {
            // Each round starts from the seed again and not from the last mutation, so the inputs
            // stay close to a valid one.
            const Exact x(Mutate(seed, rng));
            Readers(x);
            Properties(x);
        }
    }
}
