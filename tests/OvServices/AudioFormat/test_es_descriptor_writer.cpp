// The ES descriptor and AudioSpecificConfig writer: exact cookies, round
// trips through the reader (ffmpeg's M4A extradata and the independent
// encoders' files among them), every signalling form it writes, the sizes it
// announces, and the configurations it refuses without handing anything out.
#include "OvServices/AudioFormat/ESDescriptorWriter.h"

#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Starts from Clear so nothing carries over from an earlier use, then sets what the writer insists
// on: object type indication 0x40 and stream type 5. The refusal test shows other values there are
// turned down. The two -1 values mean SBR and PS are not signalled, which differs from 0, where
// absence is stated in the bytes.
void BaseConfig(AACDecoderConfig& c, UInt32 type, UInt32 rate, UInt32 channels)
{
    c.Clear();
    c.objectTypeIndication = 0x40;
    c.streamType = 5;
    c.bufferSize = 6144 * 2;
    c.maxBitRate = 128000;
    c.avgBitRate = 128000;
    c.audioObjectType = MP4AudioObjectType(type);
    c.samplingFrequency = MP4SampleRate(rate, true);
    c.channelConfiguration = channels;
    c.sbrPresent = -1;
    c.psPresent = -1;
}

// Writes the cookie, checks its layout and sizes, and returns its
// AudioSpecificConfig bytes.
Bytes WriteASC(const AACDecoderConfig& c)
{
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning
    // void. A refused configuration therefore records a failure and comes back as an empty vector.
    ESDescriptorWriter writer;
    InitESDescriptorLayout(writer);
    UInt8* cookie = nullptr;
    UInt32 size = 0;
    EXPECT_EQ(WriteAudioSpecificConfig(writer, &cookie, &c, &size), 0);
    if (cookie == nullptr)
        return {};
    // Copies the bytes and releases the block at once. The caller owns what the writer hands out,
    // and it was allocated with new[], hence delete[].
    const Bytes bytes(cookie, cookie + size);
    delete[] cookie;
    const UInt32 n = GetAudioSpecificConfigSize(c);
    // The fixed 37 bytes are 8 for the outer descriptor (5 of header, 2 of ES_ID, 1 of flags), 18
    // for the decoder configuration (5 + 13), 5 for the header before the configuration bytes and
    // 6 for the SL descriptor (5 + 1).
    EXPECT_EQ(size, n + 37);
    EXPECT_EQ(GetESDescriptorSize(writer, c), size);
    // Offset 26 is 8 + 18, the tag of the descriptor holding the configuration. Its four length
    // bytes follow, so the configuration itself starts at 31.
    EXPECT_EQ(bytes[26], 0x05);
    // Each length byte gives seven bits, high group first, and its top bit only says that another
    // byte follows. For a 128-byte configuration, 80 80 81 00 decodes as (1 << 7) + 0.
    const UInt32 length =
        ((bytes[27] & 0x7F) << 21) | ((bytes[28] & 0x7F) << 14) | ((bytes[29] & 0x7F) << 7) | bytes[30];
    EXPECT_EQ(length, n);
    return Bytes(bytes.begin() + 31, bytes.begin() + 31 + n);
}

// Wraps the bare configuration in the descriptor header the reader expects, tag 5 and a four-byte
// length, so two bytes become 05 80 80 80 02 followed by the data. A reader exception passes
// through to the caller.
OSStatus ReadASC(const Bytes& asc, AACDecoderConfig& c)
{
    const UInt32 n = UInt32(asc.size());
    Bytes dsi = {5, uint8_t(0x80 | ((n >> 21) & 0x7F)), uint8_t(0x80 | ((n >> 14) & 0x7F)),
                 uint8_t(0x80 | ((n >> 7) & 0x7F)), uint8_t(n & 0x7F)};
    dsi.insert(dsi.end(), asc.begin(), asc.end());
    BitStreamReader r(dsi.data(), UInt32(dsi.size()));
    c.Clear();
    const OSStatus status = ParseAudioSpecificConfig(r, c);
    // The configuration bytes carry neither of these two values; they belong to the enclosing
    // descriptor. They are filled in here so that the record can go straight back to WriteASC,
    // which would otherwise see a refusal.
    c.objectTypeIndication = 0x40;
    c.streamType = 5;
    return status;
}

TEST(ESDescriptorWriter, LowComplexityStereoCookie)
{
    AACDecoderConfig c;
    BaseConfig(c, 2, 44100, 2);
    c.bufferSize = 0x001800;
    c.maxBitRate = 0x0001F400;
    c.avgBitRate = 0x0001F400;
    ESDescriptorWriter writer;
    InitESDescriptorLayout(writer);
    // The header is a tag and four length bytes. The 13-byte payload is object type (1), stream
    // type and flags (1), buffer size (3), maximum rate (4) and average rate (4).
    EXPECT_EQ(writer.headerBytes, 5u);
    EXPECT_EQ(writer.slConfigLength, 1u);
    EXPECT_EQ(writer.decoderConfigPayload, 13u);
    UInt8* cookie = nullptr;
    UInt32 size = 0;
    ASSERT_EQ(WriteAudioSpecificConfig(writer, &cookie, &c, &size), 0);
    const Bytes got(cookie, cookie + size);
    delete[] cookie;
    // The sizes nest: 0x22 is 34, the total of 39 less the outer header, and 0x14 is 20, which is
    // 13 + 5 + 2. Stream type 5 is shifted left by two with the low bit set, giving 0x15. The
    // configuration 12 10 packs type 2 in five bits, rate index 4 in four, two channels in four,
    // then three zero flags.
    const Bytes want = {0x03, 0x80, 0x80, 0x80, 0x22, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x14,
                        0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00,
                        0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x10, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
    EXPECT_EQ(got, want);
    EXPECT_EQ(GetAudioSpecificConfigSize(c), 2u);
    EXPECT_EQ(GetESDescriptorSize(writer, c), 39u);

    // The stream-setup form: the same bytes, with the record's ES_ID.
    AACCodecConfig record;
    record.Clear();
    record.config = c;
    record.esID = 0x0102;
    std::vector<UInt8> vec;
    ASSERT_EQ(WriteAudioSpecificConfig(writer, vec, record), 0);
    Bytes withID(want);
    // Bytes 5 and 6 follow the outer header and hold the ES_ID, high byte first. The overload
    // taking a bare decoder configuration has no ID to write and leaves them zero.
    withID[5] = 0x01;
    withID[6] = 0x02;
    EXPECT_EQ(Bytes(vec.begin(), vec.end()), withID);
}

// The bytes serve as both the reader's input and the writer's expected output.
struct SignallingCase {
    const char* name;
    Bytes asc;
};

// Configurations that the reader fills and the writer gives back bit for bit.
TEST(ESDescriptorWriter, ReaderRecordsComeBackBitForBit)
{
    // In the extension rows, 56 E5 holds the 11-bit value 0x2B7 followed by type 5 in five bits.
    // The next bit is the SBR flag: 00 clears it, while 98 sets it and adds rate index 3 (48000),
    // twice the 24000 of index 6 in 13 10. The second row needs the reader to keep "stated absent"
    // apart from "not stated", or its last three bytes would be lost.
    const SignallingCase cases[] = {
        {"LC 44.1 stereo", {0x12, 0x10}},
        {"0x2B7 without SBR (ffmpeg's extradata)", {0x12, 0x10, 0x56, 0xE5, 0x00}},
        {"0x2B7 with SBR at twice the rate", {0x13, 0x10, 0x56, 0xE5, 0x98}},
        {"explicit SBR 22.05 to 44.1", {0x2B, 0x92, 0x08, 0x00}},
        {"explicit PS 24 to 48 mono", {0xEB, 0x09, 0x88, 0x00}},
        {"LC 960-sample frames 48 mono", {0x11, 0x8C}},
        {"rate escape 50000", {0x17, 0x80, 0xC3, 0x50, 0x10}},
    };
    for (const SignallingCase& s : cases) {
        AACDecoderConfig c;
        ASSERT_EQ(ReadASC(s.asc, c), 0) << s.name;
        EXPECT_EQ(WriteASC(c), s.asc) << s.name;
    }
}

TEST(ESDescriptorWriter, FFmpegExtradataComesBackBitForBit)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    // mkdtemp replaces the X characters in place and returns a pointer to this same buffer, so it
    // has to be a writable array that outlives dir.
    char dirTemplate[] = "/tmp/tvx_esds_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> files;
    struct Encode {
        int rate, channels;
    };
    for (const Encode& e : {Encode{44100, 2}, Encode{48000, 1}, Encode{22050, 2}, Encode{8000, 1}, Encode{96000, 6}}) {
        const std::string path =
            std::string(dir) + "/t" + std::to_string(e.rate) + "_" + std::to_string(e.channels) + ".m4a";
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.1:r=" + std::to_string(e.rate) +
                                      " -ac " + std::to_string(e.channels) + " -c:a aac " + path))
            << path;
        files.push_back(path);
    }
    // These streams are read from the test data rather than encoded here. A missing one fails the
    // test instead of skipping it.
    for (const char* f : {"he1-44k-stereo-64k.m4a", "he2-44k-32k.m4a", "lc-44k-stereo-128k.m4a"}) {
        const std::string path = tvxtools::TestDataPath(std::string("aac-he/") + f);
        ASSERT_FALSE(tvxtools::ReadFile(path).empty()) << "missing test stream " << path;
        files.push_back(path);
    }
    for (const std::string& path : files) {
        // ffprobe's hex dump of the extradata: "00000000: 1210 56e5 00  ..V..".
        const std::string text = tvxtools::Output("ffprobe -v error -show_streams -show_data " + path);
        const size_t at = text.find("extradata=\n00000000: ");
        ASSERT_NE(at, std::string::npos) << path;
        Bytes asc;
        // The search text is 21 characters long, so this starts at the first hex digit. Forty
        // characters cover one dump line of 16 bytes, and only that first line is read; a longer
        // configuration would be cut short.
        const std::string line = text.substr(at + 21, 40);
        for (size_t i = 0; i + 1 < line.size() && asc.size() < 16;) {
            // One space separates two-byte groups, and two in a row end the hex part. Without that
            // stop, a short line such as "1210 56e5 00  ..V.." would run on into its text column.
            if (line[i] == ' ') {
                if (line[i + 1] == ' ')
                    break;
                ++i;
                continue;
            }
            asc.push_back(uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
            i += 2;
        }
        ASSERT_FALSE(asc.empty()) << path;
        AACDecoderConfig c;
        ASSERT_EQ(ReadASC(asc, c), 0) << path;
        EXPECT_EQ(WriteASC(c), asc) << path;
    }
    tvxtools::RunTool(std::string("rm -rf ") + dir);
}

TEST(ESDescriptorWriter, SignallingFormsAndSizes)
{
    struct Case {
        const char* name;
        UInt32 type, syncExtension, syncExtension2;
        SInt32 sbr, ps;
        UInt32 bytes;
    };
    // The sizes are bit counts rounded up to bytes. The plain form takes 5 + 4 + 4 + 3 = 16 bits.
    // The extensions add 17, 21 or 33, making 33, 37 and 49 bits, or 5, 5 and 7 bytes. The
    // explicit forms add a four-bit extension rate index and the five-bit core type: 25 bits, 4
    // bytes. The second row shows that 0x548 counts for nothing unless 0x2B7 precedes it.
    const Case cases[] = {
        {"plain", 2, 0, 0, -1, -1, 2},
        {"not 0x2B7: no extension", 2, 0x123, 0x548, -1, 1, 2},
        {"0x2B7, SBR absent: 17 bits", 2, 0x2B7, 0, 0, -1, 5},
        {"0x2B7, SBR: 21 bits", 2, 0x2B7, 0, 1, -1, 5},
        {"0x2B7, SBR, 0x548: 33 bits", 2, 0x2B7, 0x548, 1, 1, 7},
        {"explicit SBR", 5, 0, 0, 1, -1, 4},
        {"explicit PS", 29, 0, 0, 1, 1, 4},
    };
    for (const Case& k : cases) {
        AACDecoderConfig c;
        BaseConfig(c, k.type, 22050, 2);
        // Both 22050 and 44100 have a rate index, so no escape disturbs the byte counts in the
        // table.
        c.extensionSamplingFrequency = MP4SampleRate(44100, true);
        // A reader's record of an LC core with SBR signalled explicitly (the
        // extension type with SBR present and no sync extension) is written
        // in the explicit form; without SBR present only the core is.
        c.extensionObjectType = MP4AudioObjectType(k.sbr == 1 ? (k.type == 29 ? 29 : 5) : 0);
        c.syncExtensionType = k.syncExtension;
        c.syncExtensionType2 = k.syncExtension2;
        c.sbrPresent = k.sbr;
        c.psPresent = k.ps;
        EXPECT_EQ(GetAudioSpecificConfigSize(c), k.bytes) << k.name;
        const Bytes asc = WriteASC(c);
        EXPECT_EQ(asc.size(), k.bytes) << k.name;
        AACDecoderConfig back;
        ASSERT_EQ(ReadASC(asc, back), 0) << k.name;
        EXPECT_EQ(back.samplingFrequency.Get(), 22050u) << k.name;
        // SBR is expected back from the explicit types 5 and 29, or from an LC core whose 0x2B7
        // extension has the flag set.
        const bool sbr = k.type != 2 || (k.syncExtension == 0x2B7 && k.sbr == 1);
        EXPECT_EQ(back.sbrPresent == 1, sbr) << k.name;
        if (sbr) {
            EXPECT_EQ(back.extensionSamplingFrequency.Get(), 44100u) << k.name;
        }
        // PS comes back from type 29, or from the 0x548 extension, which is nested inside the SBR
        // one and so depends on it.
        EXPECT_EQ(back.psPresent == 1, k.type == 29 || (sbr && k.ps == 1 && k.syncExtension2 == 0x548)) << k.name;
    }
    // Index-15 rates grow the configuration by three bytes.
    AACDecoderConfig c;
    BaseConfig(c, 2, 50000, 1);
    // The 24-bit rate is written after the index: 16 + 24 = 40 bits, or five bytes.
    EXPECT_EQ(GetAudioSpecificConfigSize(c), 5u);
    AACDecoderConfig back;
    ASSERT_EQ(ReadASC(WriteASC(c), back), 0);
    EXPECT_EQ(back.samplingFrequency.Get(), 50000u);
}

TEST(ESDescriptorWriter, ProgramConfigElementCommentStartsOnAByte)
{
    AACDecoderConfig c;
    // A channel configuration of 0 makes the writer put the program config element into the bytes.
    // The element has its own sampling rate, set separately below.
    BaseConfig(c, 2, 48000, 0);
    MP4ProgramConfig& p = c.pce;
    p.elementInstanceTag = 3;
    p.objectType = 1;
    p.samplingFrequency = MP4SampleRate(48000, true);
    p.front.count = 2;
    p.front.isPair[0] = 0;
    p.front.tag[0] = 0;
    p.front.isPair[1] = 1;
    p.front.tag[1] = 1;
    p.back.count = 1;
    p.back.isPair[0] = 1;
    p.back.tag[0] = 2;
    p.lfe.count = 1;
    p.lfe.tag[0] = 5;
    p.matrixMixdownPresent = 1;
    p.matrixMixdownIndex = 2;
    p.pseudoSurround = 1;
    p.commentLength = 3;
    std::memcpy(p.comment, "tvx", 3);
    const Bytes asc = WriteASC(c);
    ASSERT_GE(asc.size(), 4u);
    // The comment length and bytes are the last four bytes.
    EXPECT_EQ(Bytes(asc.end() - 4, asc.end()), (Bytes{3, 't', 'v', 'x'}));
    AACDecoderConfig back;
    ASSERT_EQ(ReadASC(asc, back), 0);
    EXPECT_EQ(back.channelConfiguration, 0u);
    EXPECT_EQ(back.pce.elementInstanceTag, 3u);
    EXPECT_EQ(back.pce.front.count, 2u);
    EXPECT_EQ(back.pce.front.isPair[1], 1u);
    EXPECT_EQ(back.pce.back.tag[0], 2u);
    EXPECT_EQ(back.pce.lfe.tag[0], 5u);
    EXPECT_EQ(back.pce.matrixMixdownIndex, 2u);
    EXPECT_EQ(back.pce.commentLength, 3u);
    EXPECT_EQ(0, std::memcmp(back.pce.comment, "tvx", 3));
    // Writing the record that was read back also covers the fields not compared one by one above.
    EXPECT_EQ(WriteASC(back), asc);

    // A 128-byte configuration: every size field in the four-byte form.
    for (UInt32 length = 100; length < 140; ++length) {
        // Each extra comment byte adds one byte to the configuration, so stepping the length must
        // meet 128 exactly if it lies within the range. The assertion after the loop catches a
        // search that ended without a match.
        c.pce.commentLength = length;
        if (GetAudioSpecificConfigSize(c) == 128)
            break;
    }
    ASSERT_EQ(GetAudioSpecificConfigSize(c), 128u);
    ESDescriptorWriter writer;
    InitESDescriptorLayout(writer);
    UInt8* cookie = nullptr;
    UInt32 size = 0;
    ASSERT_EQ(WriteAudioSpecificConfig(writer, &cookie, &c, &size), 0);
    // 128 is the first size that does not fit in seven bits. The outer size is 128 + 37 - 5 = 160,
    // that is (1 << 7) + 0x20, hence 81 20 in its last two bytes.
    EXPECT_EQ(Bytes(cookie + 27, cookie + 31), (Bytes{0x80, 0x80, 0x81, 0x00}));
    EXPECT_EQ(Bytes(cookie + 1, cookie + 5), (Bytes{0x80, 0x80, 0x81, 0x20}));
    delete[] cookie;
}

TEST(ESDescriptorWriter, LowDelayTypes)
{
    // ER AAC LD with its extension flag and resilience field.
    AACDecoderConfig ld;
    BaseConfig(ld, 23, 48000, 1);
    // Type 23 needs this flag; the refusal test gets kESDescriptorBadArgument without it.
    ld.extensionFlag = 1;
    ld.resilience = 0x0E;
    const Bytes ldBytes = WriteASC(ld);
    AACDecoderConfig back;
    ASSERT_EQ(ReadASC(ldBytes, back), 0);
    EXPECT_EQ(back.audioObjectType.Get(), 23u);
    EXPECT_EQ(back.resilience, 0x0Eu);
    EXPECT_EQ(WriteASC(back), ldBytes);

    // ER AAC ELD with low-delay SBR headers: one, two and three headers.
    for (UInt32 channels : {2u, 3u, 5u}) {
        AACDecoderConfig eld;
        BaseConfig(eld, 39, 48000, channels);
        eld.ldSbrPresent = 1;
        eld.ldSbrSamplingRate = 1;
        eld.ldSbrCrc = 0;
        // The number of headers follows from the channel configuration, not from a field in the
        // bytes: 2 gives one, 3 gives two and 5 gives three. The reader has to derive the same
        // number to stay in step with the bits.
        const UInt32 headers = channels == 2 ? 1 : channels == 3 ? 2 : 3;
        for (UInt32 h = 0; h < headers; ++h) {
            LdSbrHeader& s = eld.sbrHeaders[h];
            // Values vary with h so that headers stored in the wrong slot show up in the
            // comparison. The casts are needed because brace initialisation rejects narrowing from
            // a non-constant UInt32.
            s = LdSbrHeader{UInt8(h & 1), UInt8(5 + h), UInt8(9), UInt8(h), UInt8(h != 1), 1, 0, 3,
                            UInt8(h == 1), 1, 3, 0, 1};
            // With a flag clear, the fields it guards are not in the bytes. The record must then
            // hold the values the reader fills in by itself, or the memcmp below would differ.
            if (!s.extra1) {
                s.freqScale = 2;
                s.alterScale = 1;
                s.noiseBands = 2;
            }
            if (!s.extra2) {
                s.limiterBands = 2;
                s.limiterGains = 2;
                s.interpolFreq = 1;
                s.smoothingMode = 1;
            }
        }
        const Bytes bytes = WriteASC(eld);
        AACDecoderConfig r;
        ASSERT_EQ(ReadASC(bytes, r), 0) << channels;
        EXPECT_EQ(r.ldSbrPresent, 1u);
        EXPECT_EQ(r.ldSbrSamplingRate, 1u);
        for (UInt32 h = 0; h < headers; ++h)
            EXPECT_EQ(0, std::memcmp(&r.sbrHeaders[h], &eld.sbrHeaders[h], sizeof(LdSbrHeader))) << channels << h;
        EXPECT_EQ(WriteASC(r), bytes) << channels;
    }
}

// Configurations the packer cannot write get its status and no cookie.
TEST(ESDescriptorWriter, RefusedConfigurationsHandOutNothing)
{
    ESDescriptorWriter writer;
    InitESDescriptorLayout(writer);
    struct Case {
        const char* name;
        UInt32 type, oti, streamType, extensionFlag;
        OSStatus status;
    };
    const Case cases[] = {
        {"AAC Main", 1, 0x40, 5, 0, kESDescriptorUnsupportedObjectType},
        {"CELP", 8, 0x40, 5, 0, kESDescriptorUnsupportedObjectType},
        {"ER BSAC", 22, 0x40, 5, 0, kESDescriptorUnsupportedObjectType},
        {"LD without its extension flag", 23, 0x40, 5, 0, kESDescriptorBadArgument},
        {"not MPEG-4 audio", 2, 0x41, 5, 0, kESDescriptorBadArgument},
        {"not an audio stream", 2, 0x40, 4, 0, kESDescriptorBadArgument},
    };
    // Each row goes through both overloads, which must agree on the status.
    for (const Case& k : cases) {
        AACDecoderConfig c;
        BaseConfig(c, k.type, 44100, 2);
        c.objectTypeIndication = k.oti;
        c.streamType = k.streamType;
        c.extensionFlag = k.extensionFlag;
        // Starting from a non-null pointer, and from 77 for the size, also catches a writer that
        // resets its outputs to null or zero on failure. The address is never used as a cookie.
        UInt8* cookie = reinterpret_cast<UInt8*>(&writer); // must stay as it is
        UInt8* const untouched = cookie;
        UInt32 size = 77;
        EXPECT_EQ(WriteAudioSpecificConfig(writer, &cookie, &c, &size), k.status) << k.name;
        EXPECT_EQ(cookie, untouched) << k.name;
        EXPECT_EQ(size, 77u) << k.name;
        std::vector<UInt8> vec;
        AACCodecConfig record;
        record.Clear();
        record.config = c;
        EXPECT_EQ(WriteAudioSpecificConfig(writer, vec, record), k.status) << k.name;
        // The size function answers 0 for a configuration that cannot be written. The last two
        // rows are left out because their bad values lie in the enclosing descriptor, not in the
        // configuration it measures.
        if (k.oti == 0x40 && k.streamType == 5) {
            EXPECT_EQ(GetAudioSpecificConfigSize(c), 0u) << k.name;
        }
    }
    AACDecoderConfig c;
    BaseConfig(c, 2, 44100, 2);
    UInt8* cookie = nullptr;
    UInt32 size = 0;
    // Each call drops one required pointer. In the last one the cookie pointer is valid, so the
    // check after it shows that a missing size is refused before anything is stored.
    EXPECT_EQ(WriteAudioSpecificConfig(writer, nullptr, &c, &size), kESDescriptorBadArgument);
    EXPECT_EQ(WriteAudioSpecificConfig(writer, &cookie, nullptr, &size), kESDescriptorBadArgument);
    EXPECT_EQ(WriteAudioSpecificConfig(writer, &cookie, &c, nullptr), kESDescriptorBadArgument);
    EXPECT_EQ(cookie, nullptr);
}

// Random records, hostile counts included: the announced size is always the
// size written, counts go out in their field widths, and what is written
// reads back.
TEST(ESDescriptorWriter, RandomRecordsKeepTheirSizes)
{
    // A fixed seed makes a failing round repeatable, and the round number is printed with most
    // failures. The lambda returns 0 to bound - 1, so bound must not be 0.
    std::mt19937 rng(2026);
    auto any = [&](UInt32 bound) { return UInt32(rng() % bound); };
    const UInt32 types[] = {2, 5, 23, 29, 39};
    const UInt32 rates[] = {96000, 44100, 22050, 8000, 50000, 7350};
    for (int round = 0; round < 3000; ++round) {
        AACDecoderConfig c;
        BaseConfig(c, types[any(5)], rates[any(6)], any(8));
        c.extensionSamplingFrequency = MP4SampleRate(rates[any(6)], true);
        c.extensionObjectType = MP4AudioObjectType(any(2) ? 5 : 0);
        // Half the rounds pick the real extension value outright, since a random 11-bit number
        // would seldom hit it; the others mostly exercise values the writer has to ignore.
        c.syncExtensionType = any(2) ? 0x2B7 : any(0x800);
        c.syncExtensionType2 = any(2) ? 0x548 : 0;
        // Gives -1, 0 or 1. The cast comes before the subtraction because an unsigned 0 - 1 would
        // wrap.
        c.sbrPresent = SInt32(any(3)) - 1;
        c.psPresent = SInt32(any(3)) - 1;
        c.frameLengthFlag = any(2);
        c.dependsOnCoreCoder = any(2);
        c.coreCoderDelay = any(1 << 14);
        c.extensionFlag = any(2);
        c.resilience = any(16);
        c.ldSbrPresent = any(2);
        c.pce.samplingFrequency = c.samplingFrequency;
        for (MP4ElementGroup* g : {&c.pce.front, &c.pce.side, &c.pce.back, &c.pce.lfe, &c.pce.assocData,
                                   &c.pce.coupling}) {
            g->count = any(40); // beyond every field width at times
            // Sixteen entries are more than a four-bit count can ask for, so the writer finds
            // filled slots whatever count goes out.
            for (int i = 0; i < 16; ++i) {
                g->isPair[i] = any(2);
                g->tag[i] = any(16);
            }
        }
        // Lengths above 255 do not fit the single length byte, so size and writer must agree on
        // how they treat them.
        c.pce.commentLength = any(300);
        const UInt32 n = GetAudioSpecificConfigSize(c);
        ESDescriptorWriter writer;
        InitESDescriptorLayout(writer);
        UInt8* cookie = nullptr;
        UInt32 size = 0;
        const OSStatus status = WriteAudioSpecificConfig(writer, &cookie, &c, &size);
        if (status != 0) {
            // Refusals are expected here, type 23 without its extension flag for one. What matters
            // is that the size function refuses the same records and that no block is handed out.
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(cookie, nullptr);
            continue;
        }
        // Fatal, because the copy below relies on the block being at least 31 + n bytes long.
        ASSERT_EQ(size, n + 37) << round;
        const Bytes asc(cookie + 31, cookie + 31 + n);
        delete[] cookie;
        // The reader throws its value carrier for impossible values (a
        // program config element has no escape for a rate off the table).
        AACDecoderConfig back;
        try {
            // A status other than 0 is accepted, since random fields need not form a readable
            // configuration. When reading succeeds, the channel configuration must match.
            if (ReadASC(asc, back) == 0) {
                EXPECT_EQ(back.channelConfiguration, c.channelConfiguration) << round;
            }
        } catch (const MP4ValueError&) {
            // An exception is accepted only with channel configuration 0, where a program config
            // element is written. Its rate may be 50000 here, which has no index.
            EXPECT_EQ(c.channelConfiguration, 0u) << round;
        }
    }
}

TEST(AACCodecConfig, ClearAndOwnership)
{
    ScopedESDescriptor owner;
    owner.d.config.audioObjectType = MP4AudioObjectType(5);
    owner.d.config.samplingFrequency.Set(44100);
    owner.d.config.extensionSamplingFrequency.Set(88200);
    owner.d.config.pce.samplingFrequency.Set(44100);
    // Clear has to reach the nested value objects too, including the one inside the program config
    // element.
    owner.d.Clear();
    EXPECT_EQ(owner.d.config.audioObjectType.Get(), 0u);
    EXPECT_EQ(owner.d.config.samplingFrequency.Get(), 0u);
    EXPECT_EQ(owner.d.config.extensionSamplingFrequency.Get(), 0u);
    EXPECT_EQ(owner.d.config.extensionObjectType.Get(), 0u);
    EXPECT_EQ(owner.d.config.pce.samplingFrequency.Get(), 0u);
    EXPECT_EQ(owner.d.config.qcelp, nullptr);

    // The owner frees its block; a copy of the record never does.
    owner.d.config.qcelp = static_cast<MP4QcelpConfig*>(std::calloc(1, sizeof(MP4QcelpConfig)));
    {
        // Copying the record copies the pointer and not the block, so both refer to the same
        // memory until the inner scope ends.
        AACCodecConfig copy = owner.d;
        EXPECT_EQ(copy.config.qcelp, owner.d.config.qcelp);
    }
    // Writing through the pointer after the copy is gone would touch freed memory if the copy had
    // released the block, which a memory checker would report.
    owner.d.config.qcelp->chunkSize = 1; // still owned and alive
    // A decoder configuration standing on its own must clear the same way as one inside an owned
    // record.
    AACDecoderConfig alone;
    alone.audioObjectType = MP4AudioObjectType(2);
    alone.Clear();
    EXPECT_EQ(alone.audioObjectType.Get(), 0u);
    EXPECT_EQ(alone.qcelp, nullptr);
}

} // namespace
