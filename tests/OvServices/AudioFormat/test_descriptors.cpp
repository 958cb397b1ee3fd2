// MPEG-4 audio descriptors: AudioSpecificConfig, ES descriptor and ADTS
// vectors, and the ESDS and sample-description properties against ffprobe on
// M4A files that ffmpeg writes.
#include "AudioFormatTestSupport.h"

#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <gtest/gtest.h>

using namespace aftest;

namespace {

// A DecoderSpecificInfo around AudioSpecificConfig bytes.
Bytes DSI(const Bytes& asc)
{
    // The size goes into one byte, so the config must stay under 128 bytes: a set top bit would
    // read as "another size byte follows". The bytes {0x12, 0x10} become 05 02 12 10.
    Bytes out(asc.size() + 2);
    out[0] = 5;
    out[1] = uint8_t(asc.size());
    std::copy(asc.begin(), asc.end(), out.begin() + 2);
    return out;
}

// A DecoderConfigDescriptor and an ES descriptor around the bytes.
Bytes DCD(const Bytes& asc)
{
    // The fixed part is 13 bytes: 0x40 for MPEG-4 audio, 0x15 for an audio stream (type 5 shifted
    // left by two, plus the reserved low bit), then buffer size and two bit rates, all zero. A
    // two-byte config makes a body of 13 + 4 = 17 bytes and a descriptor of 19.
    Bytes body = {0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes dsi = DSI(asc);
    body.insert(body.end(), dsi.begin(), dsi.end());
    Bytes out = {4, uint8_t(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Parses a bare config by wrapping it first, since the parser is handed a reader that stands on
// the DecoderSpecificInfo tag and not on the config itself. The config is cleared before each
// parse, so a test can reuse one object without SBR or PS fields of an earlier vector showing
// through.
OSStatus ParseASC(const Bytes& asc, MP4DecoderConfig& c)
{
    Bytes dsi = DSI(asc);
    BitStreamReader r(dsi.data(), UInt32(dsi.size()));
    ClearDecoderConfig(c);
    return ParseAudioSpecificConfig(r, c);
}

} // namespace

TEST(MP4Descriptors, AudioSpecificConfigVectors)
{
    // These are shared by all vectors below. Each parse starts from a cleared config, while the
    // description and tag keep their old values until a call overwrites them, so the status is
    // asserted before most of the reads.
    MP4DecoderConfig c;
    AudioStreamBasicDescription d;
    UInt32 tag = 0, priming = 0;

    // AAC LC, 44.1 kHz, stereo.
    ASSERT_EQ(ParseASC({0x12, 0x10}, c), 0);
    // 0x12 0x10 is 00010 0100 0010 000 in bits: object type 2, rate index 4 (44100 Hz), channel
    // configuration 2, and three zero flag bits.
    EXPECT_EQ(c.audioObjectType.Get(), 2u);
    ASSERT_EQ(AACConfigToStreamDescription(c, d), 0);
    EXPECT_EQ(d.mSampleRate, 44100.0);
    EXPECT_EQ(d.mFormatID, Code("aac "));
    EXPECT_EQ(d.mFramesPerPacket, 1024u);
    EXPECT_EQ(d.mChannelsPerFrame, 2u);
    ASSERT_EQ(ChannelConfigToLayoutTag(c, tag), 0);
    // The low 16 bits of a layout tag hold the channel count, here 2; the high bits (0x65) name
    // the layout.
    EXPECT_EQ(tag, 0x650002u);
    ASSERT_EQ(GetAudioSpecificConfigPriming(c, priming), 0);
    EXPECT_EQ(priming, 2112u);

    // Hierarchical SBR: object type 5 at 24 kHz, extension 48 kHz, core LC.
    Bits h;
    // Each Put takes a value and its width in bits. The fields are object type 5, rate index 6
    // (24000), two channels, extension rate index 3 (48000), core object type 2 and three flag
    // bits: 25 bits, so the last byte is only partly used.
    h.Put(5, 5).Put(6, 4).Put(2, 4).Put(3, 4).Put(2, 5).Put(0, 3);
    ASSERT_EQ(ParseASC(h.bytes, c), 0);
    EXPECT_EQ(c.sbrPresent, 1);
    EXPECT_EQ(c.extensionObjectType.Get(), 5u);
    // One config gives two views. The plain description is that of the core, 24000 Hz with 1024
    // frames; the extended one is that of the SBR output, 48000 Hz with 2048 frames. Rate and
    // frame count double together, so a packet lasts equally long in both.
    ASSERT_EQ(AACConfigToStreamDescription(c, d), 0);
    EXPECT_EQ(d.mSampleRate, 24000.0);
    EXPECT_EQ(d.mFramesPerPacket, 1024u);
    ASSERT_EQ(AudioSpecificConfigToExtendedStreamDescription(c, d), 0);
    EXPECT_EQ(d.mFormatID, Code("aach"));
    EXPECT_EQ(d.mSampleRate, 48000.0);
    EXPECT_EQ(d.mFramesPerPacket, 2048u);
    EXPECT_EQ(FormatIDForAudioObjectType(c), Code("aac ")); // the core type decides

    // Parametric stereo signalled first, mono core.
    Bits ps;
    // Type 29 takes the place of type 5 in front, with the same fields after it: 24000 Hz, one
    // channel, extension rate 48000 Hz, core type 2.
    ps.Put(29, 5).Put(6, 4).Put(1, 4).Put(3, 4).Put(2, 5).Put(0, 3);
    ASSERT_EQ(ParseASC(ps.bytes, c), 0);
    EXPECT_EQ(c.psPresent, 1);
    ASSERT_EQ(AudioSpecificConfigToExtendedStreamDescription(c, d), 0);
    EXPECT_EQ(d.mFormatID, Code("aacp"));
    EXPECT_EQ(d.mChannelsPerFrame, 2u);
    // The core view is asked for after the extended one, which shows that the config still holds
    // its single core channel although the extended view reports two.
    ASSERT_EQ(AACConfigToStreamDescription(c, d), 0);
    EXPECT_EQ(d.mChannelsPerFrame, 1u);

    // Backward-compatible signalling: twice the rate is accepted, with PS.
    Bits bc;
    // The first 16 bits are a plain LC config at 44100 Hz. Then come the 11-bit sync word 0x2B7,
    // type 5, the SBR flag, rate index 1 (88200 = 2 x 44100), the second sync word 0x548 and the
    // PS flag. A decoder that knows only LC can stop after the first 16 bits.
    bc.Put(2, 5).Put(4, 4).Put(2, 4).Put(0, 3).Put(0x2B7, 11).Put(5, 5).Put(1, 1).Put(1, 4).Put(0x548, 11).Put(1, 1);
    ASSERT_EQ(ParseASC(bc.bytes, c), 0);
    EXPECT_EQ(c.extensionObjectType.Get(), 5u);
    EXPECT_EQ(c.sbrPresent, 1);
    EXPECT_EQ(c.extensionSamplingFrequency.Get(), 88200u);
    EXPECT_EQ(c.psPresent, 1);
    // 1.5 times the rate (an explicit rate) is refused.
    Bits bad;
    // Rate index 15 is the escape for an explicit 24-bit rate, which is the way to express 66150 =
    // 1.5 x 44100, a rate with no index of its own.
    bad.Put(2, 5).Put(4, 4).Put(2, 4).Put(0, 3).Put(0x2B7, 11).Put(5, 5).Put(1, 1).Put(15, 4).Put(66150, 24);
    EXPECT_EQ(ParseASC(bad.bytes, c), -206);
    // What ffmpeg writes: the sync extension with SBR absent.
    ASSERT_EQ(ParseASC({0x12, 0x10, 0x56, 0xE5, 0x00}, c), 0);
    // After the first two bytes, 0x56 0xE5 holds the sync word 0x2B7 in 11 bits and type 5 in the
    // next five; the top bit of 0x00 is the SBR flag. Type 5 is thus present in the data, yet with
    // the flag clear the extension type is left at 0.
    EXPECT_EQ(c.extensionObjectType.Get(), 0u);
    EXPECT_EQ(c.sbrPresent, 0);
    // A sync extension with fewer than 11 bits left is ignored.
    Bits shortExt;
    // 0x2B7 >> 3 is 0x56, the first eight bits of the sync word. The stream ends there, so a full
    // sync word cannot be read and the parse has to succeed as plain LC.
    shortExt.Put(2, 5).Put(4, 4).Put(2, 4).Put(0, 3).Put(0x2B7 >> 3, 8);
    ASSERT_EQ(ParseASC(shortExt.bytes, c), 0);
    EXPECT_EQ(c.syncExtensionType, 0u);

    // Channel configuration 7 counts eight channels; 8 has no tag.
    Bits seven;
    seven.Put(2, 5).Put(3, 4).Put(7, 4).Put(0, 3);
    ASSERT_EQ(ParseASC(seven.bytes, c), 0);
    AudioSpecificConfigToStreamDescription(c, d);
    EXPECT_EQ(d.mChannelsPerFrame, 8u);
    ASSERT_EQ(ChannelConfigToLayoutTag(c, tag), 0);
    EXPECT_EQ(tag, 0x7F0008u);
    // The field is set directly on the parsed config, so this tests the tag lookup alone, without
    // the parser. The status spells '!dat'.
    c.channelConfiguration = 8;
    EXPECT_EQ(ChannelConfigToLayoutTag(c, tag), 0x21646174);

    // ELD with channel configuration 0 and low-delay SBR: two SBR headers.
    Bits eld;
    // Object type 39 does not fit in five bits: 31 is the escape and 39 - 32 = 7 follows in six
    // bits. Then come rate index 3, channel configuration 0, the frame length flag, three
    // resilience flags, and the low-delay SBR flags for present, sampling rate and CRC.
    eld.Put(31, 5).Put(39 - 32, 6).Put(3, 4).Put(0, 4).Put(0, 1).Put(0, 3).Put(1, 1).Put(1, 1).Put(0, 1);
    // An SBR header is amplitude resolution, start and stop frequency, crossover band, two
    // reserved bits and two "extra" flags. The headers differ in start (5 and 7) and stop (9 and
    // 3), so a header read twice or at a wrong offset would show. With both extra flags 0, no
    // frequency scale is coded.
    eld.Put(1, 1).Put(5, 4).Put(9, 4).Put(0, 3).Put(0, 2).Put(0, 1).Put(0, 1);
    eld.Put(0, 1).Put(7, 4).Put(3, 4).Put(0, 3).Put(0, 2).Put(0, 1).Put(0, 1);
    // Four zero bits end the list of ELD extensions.
    eld.Put(0, 4);
    ASSERT_EQ(ParseASC(eld.bytes, c), 0);
    EXPECT_EQ(c.sbrHeaders[0].startFreq, 5);
    EXPECT_EQ(c.sbrHeaders[1].startFreq, 7);
    EXPECT_EQ(c.sbrHeaders[1].stopFreq, 3);
    EXPECT_EQ(c.sbrHeaders[1].freqScale, 2); // the default
    EXPECT_EQ(AudioSpecificConfigFramesPerPacket(c), 1024u);
}

TEST(MP4Descriptors, SampleRatesAndSizes)
{
    // The second argument allows a rate outside the table. Such a rate gets the escape index 15
    // from GetIndex, while GetNearestIndex still maps it to a table entry.
    EXPECT_EQ(MP4SampleRate(44100, true).GetIndex(), 4u);
    EXPECT_EQ(MP4SampleRate(44000, true).GetIndex(), 15u);
    EXPECT_EQ(MP4SampleRate(44000, true).GetNearestIndex(), 4u);
    // The nearest index goes by ranges and not by plain distance: 92017 is 3817 away from 88200
    // but 3983 away from 96000, and still gets index 0. At the low end, 9390 and even 0 give index
    // 11 (8000 Hz), not 12 (7350 Hz).
    EXPECT_EQ(MP4SampleRate(92017, true).GetNearestIndex(), 0u);
    EXPECT_EQ(MP4SampleRate(9390, true).GetNearestIndex(), 11u);
    EXPECT_EQ(MP4SampleRate(0, true).GetNearestIndex(), 11u);
    EXPECT_THROW(MP4SampleRate(44000, false), MP4ValueError);
    MP4SampleRate r;
    // Index 13 is reserved and yields a rate of 0 without a throw. Index 15 announces an explicit
    // rate, so it throws where explicit rates are not allowed.
    EXPECT_EQ(r.deserialize(13, true), 0u);
    EXPECT_THROW(r.deserialize(15, false), MP4ValueError);

    // Object types 10 and 11 are impossible.
    const uint8_t ten[] = {10 << 3};
    // The object type sits in the top five bits, hence the shift by 3. One byte is enough, because
    // 10 is not the escape value and no more bits are needed.
    BitStreamReader reader(ten, 1);
    EXPECT_THROW(MP4AudioObjectType{reader}, MP4ValueError);

    // Size fields: four bytes are accepted, five are not.
    ScopedESDescriptor es;
    // Each size byte carries seven bits, and a set top bit means that another follows. Four 0x80
    // bytes before the 0x05 make a five-byte field, though the value would still be 5.
    const uint8_t five[] = {3, 0x80, 0x80, 0x80, 0x80, 0x05, 0, 0, 0, 0, 0};
    BitStreamReader r5(five, sizeof(five));
    EXPECT_EQ(ParseESDescriptor(r5, es.d, nullptr), -206);
    const uint8_t four[] = {3, 0x80, 0x80, 0x80, 0x05, 0, 0, 0, 0, 0};
    BitStreamReader r4(four, sizeof(four));
    UInt32 header = 0;
    ParseESDescriptor(r4, es.d, &header);
    // The total of 10 is the tag, four size bytes and the 5 bytes of content. The header of 8 is
    // the tag, the size field, two bytes of ES_ID and one of flags.
    EXPECT_EQ(es.d.size, 5u);
    EXPECT_EQ(es.d.totalLength, 10u);
    EXPECT_EQ(header, 8u);
}

TEST(MP4Descriptors, ProgramConfigsAndLayoutTags)
{
    // 1.1 (one single front element and an LFE) has no tag of its own: it is
    // an unlabelled layout of its two channels, so that the stream still
    // opens and decodes. An element list of no channels is refused.
    MP4DecoderConfig c;
    // A cleared config has channel configuration 0, so the tag has to come from the program config
    // element filled in here.
    ClearDecoderConfig(c);
    c.pce.front.count = 1;
    c.pce.lfe.count = 1;
    UInt32 tag = 0;
    EXPECT_EQ(ChannelConfigToLayoutTag(c, tag), 0);
    EXPECT_EQ(tag, 0xFFFF0002u);
    EXPECT_EQ(CountProgramConfigChannels(c.pce), 2u);
    ClearDecoderConfig(c);
    // The tag is reset first, so that the check for 0 below shows a refused call leaves it
    // untouched.
    tag = 0;
    EXPECT_EQ(ChannelConfigToLayoutTag(c, tag), 0x21646174);
    EXPECT_EQ(tag, 0u);

    for (UInt32 t : {0x640001u, 0x650002u, 0x720003u, 0x740004u, 0x780005u, 0x7C0006u, 0x7F0008u, 0x6C0004u,
                     0x8D0006u, 0x8E0007u, 0x8F0007u, 0x900008u}) {
        // Clearing leaves channel configuration 0, so the tag read back can only come from the
        // element list just built. The round trip must return the same tag, and the element's
        // channel count must equal the tag's low 16 bits.
        ClearDecoderConfig(c);
        ASSERT_EQ(ProgramConfigFromLayoutTag(c.pce, t), 0);
        ASSERT_EQ(ChannelConfigToLayoutTag(c, tag), 0) << std::hex << t;
        EXPECT_EQ(tag, t);
        EXPECT_EQ(CountProgramConfigChannels(c.pce), t & 0xFFFF);
        // Seven of the twelve tags have a channel configuration number. The other five give 0 and
        // can be expressed only through a program config.
        const UInt32 config = LayoutTagToChannelConfig(t);
        EXPECT_EQ(config != 0, t == 0x640001 || t == 0x650002 || t == 0x720003 || t == 0x740004 || t == 0x780005 ||
                                   t == 0x7C0006 || t == 0x7F0008);
    }
    EXPECT_EQ(ProgramConfigFromLayoutTag(c.pce, 0x930008), 0x21646174);
}

TEST(MP4Descriptors, ADTSHeaders)
{
    // The length is 13 bits across bytes 3 to 5: the low two bits of 0x80, all of 0x02 and the top
    // three bits of 0x1F, so 2 << 3 = 16. In 0x50 the top two bits are profile 1 and the next four
    // are rate index 4; the channel count 2 straddles 0x50 and 0x80.
    const uint8_t good[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ADTSHeader h{};
    ASSERT_EQ(ParseADTSHeader(h, good, sizeof(good)), 0);
    EXPECT_EQ(h.Profile(), 1u);
    EXPECT_EQ(h.SampleRateIndex(), 4u);
    EXPECT_EQ(h.ChannelConfig(), 2u);
    EXPECT_EQ(h.FrameLength(), 16u);
    // The size argument goes in as the bytes available and comes back as the header length: 7,
    // since the low bit of 0xF1 says that no CRC follows.
    UInt32 headerSize = sizeof(good);
    EXPECT_EQ(GetADTSFrameLength(good, headerSize), 16u);
    EXPECT_EQ(headerSize, 7u);
    MP4DecoderConfig c;
    ClearDecoderConfig(c);
    UInt32 payload = 0;
    ASSERT_EQ(ADTSFrameToDecoderConfig(good, sizeof(good), headerSize, c, &payload), 0);
    // The payload is the frame less its header, 16 - 7 = 9. The ADTS profile is one less than the
    // object type, so profile 1 becomes type 2.
    EXPECT_EQ(payload, 9u);
    EXPECT_EQ(c.audioObjectType.Get(), 2u);
    EXPECT_EQ(c.samplingFrequency.Get(), 44100u);

    // 0xF0 announces a CRC, which makes the header 9 bytes, so 8 are too few; 0xF1 needs 7 and
    // gets 6. 0xF3 has nonzero layer bits. 0xF9 sets the MPEG-2 bit and is combined below with
    // profile 3.
    struct Case {
        uint8_t byte1;
        UInt32 available;
        const char* status;
    } cases[] = {{0xF0, 8, "buff"}, {0xF1, 6, "buff"}, {0xE1, 16, "sync"}, {0xF3, 16, "layr"}, {0xF9, 16, "prof"}};
    for (const Case& k : cases) {
        uint8_t b[16];
        // Each case starts from the valid header, so that just the changed field or the short
        // length can cause the refusal.
        std::memcpy(b, good, 16);
        b[1] = k.byte1;
        if (std::string(k.status) == "sync")
            b[1] = 0xE1; // sync word 0xFFE
        if (std::string(k.status) == "prof")
            b[2] = 0xD0; // MPEG-2 with profile 3
        ADTSHeader x{};
        EXPECT_EQ(ParseADTSHeader(x, b, k.available), OSStatus(Code(k.status))) << k.status;
    }
}

TEST(MP4Descriptors, ESDSConversions)
{
    // A 25-byte DecoderConfigDescriptor with a four-byte size field.
    Bytes dcd = {0x04, 0x80, 0x80, 0x80, 20, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                 0x05, 0x80, 0x80, 0x80, 2, 0x12, 0x10};
    ASSERT_EQ(dcd.size(), 25u);
    UInt32 size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_DecoderConfigToESDescriptor, 25, dcd.data(), &size), 0);
    // The 39 bytes are 5 for the ES tag and size, 3 for ES_ID and flags, the 25 given, and 6 for
    // the SL config descriptor. The coded size 0x22 = 34 leaves out the first 5.
    EXPECT_EQ(size, 39u);
    Bytes es(39);
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecoderConfigToESDescriptor, 25, dcd.data(), &size, es.data()), 0);
    Bytes expected = {0x03, 0x80, 0x80, 0x80, 0x22, 0, 0, 0};
    expected.insert(expected.end(), dcd.begin(), dcd.end());
    expected.insert(expected.end(), {0x06, 0x80, 0x80, 0x80, 0x01, 0x02});
    EXPECT_EQ(es, expected);
    Bytes back(64);
    // The size is in and out: the capacity before the call, the bytes written after it. It is set
    // again before each use, as the last call has overwritten it.
    size = 64;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_ESDescriptorToDecoderConfig, 39, es.data(), &size, back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + size), dcd);
    // A one-byte size field does not fill the four-byte form.
    Bytes shortDCD = DCD({0x12, 0x10});
    size = 64;
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecoderConfigToESDescriptor, UInt32(shortDCD.size()),
                                     shortDCD.data(), &size, back.data()),
              kAudioFormatBadPropertySizeError);

    // Layouts: configuration 2 gives its tag, configuration 8 none.
    uint8_t layout[32];
    // The filler makes the zero check below meaningful: bytes 4 to 31 read as zero only if the
    // call has written them.
    std::memset(layout, 0xAA, sizeof(layout));
    size = 32;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecoderConfigChannelLayout, UInt32(shortDCD.size()),
                                     shortDCD.data(), &size, layout),
              0);
    // On a little-endian host the tag is stored as 02 00 65 00, which reads big-endian as
    // 0x02006500.
    EXPECT_EQ(BE32(layout) , 0x02006500u); // native order of 0x650002
    for (int i = 4; i < 32; ++i)
        EXPECT_EQ(layout[i], 0);
    Bits eight;
    eight.Put(2, 5).Put(4, 4).Put(8, 4).Put(0, 3);
    Bytes dcd8 = DCD(eight.bytes);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecoderConfigChannelLayout, UInt32(dcd8.size()), dcd8.data(),
                                     &size, layout),
              kAudioFormatUnknownFormatError);
}

// 'essd', 'escl', 'isfi' and 'ismc' on M4A files that ffmpeg writes.
TEST(MP4Descriptors, AgreeWithFFprobe)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        int rate;
        const char* layout;
    } cases[] = {{44100, "stereo"}, {22050, "mono"}, {48000, "5.1"}, {32000, "3.0"}, {16000, "4.0"}, {96000, "stereo"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.layout) + " " + std::to_string(k.rate));
        TempPath file(".m4a");
        Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=f=440:d=0.2:r=" + std::to_string(k.rate) +
            " -af aformat=channel_layouts=" + k.layout + " -c:a aac -b:a 64k " + file.path);
        auto probe = ProbeStream(file.path);
        ASSERT_EQ(probe["codec_name"], "aac");
        const Bytes entry = FirstSampleEntry(ReadFile(file.path));
        // In these entries 36 bytes of sample entry and the 12-byte header of the 'esds' box come
        // before the ES descriptor, hence the 48.
        ASSERT_GE(entry.size(), 48u);

        UInt32 format = 0, size = 4;
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SampleDescriptionFormatID, UInt32(entry.size()),
                                         entry.data(), &size, &format),
                  0);
        // A profile other than LC compares against "?", so the test fails if the encoder ever
        // picks another one.
        EXPECT_EQ(CodeText(format), probe["profile"] == "LC" ? "aac " : "?");

        ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_SampleDescriptionMagicCookie, UInt32(entry.size()),
                                             entry.data(), &size),
                  0);
        Bytes cookie(size);
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SampleDescriptionMagicCookie, UInt32(entry.size()),
                                         entry.data(), &size, cookie.data()),
                  0);
        EXPECT_EQ(size, entry.size() - 48);
        // The AudioSpecificConfig inside the cookie is the codec's extradata.
        BitStreamReader reader(cookie.data(), UInt32(cookie.size()));
        // The length goes in as the cookie size and comes back as the length of the config, with
        // the offset giving its start. The two select the bytes compared with the extradata.
        UInt32 length = UInt32(cookie.size()), offset = 0;
        ASSERT_EQ(ReadESDSAudioConfig(reader, length, offset), 0);
        EXPECT_EQ(Bytes(cookie.begin() + offset, cookie.begin() + offset + length), ProbeExtradata(file.path));

        AudioStreamBasicDescription d{};
        size = sizeof(d);
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_ESDSStreamDescription, UInt32(cookie.size()),
                                         cookie.data(), &size, &d),
                  0);
        EXPECT_EQ(d.mSampleRate, std::stod(probe["sample_rate"]));
        EXPECT_EQ(d.mChannelsPerFrame, UInt32(std::stoul(probe["channels"])));
        EXPECT_EQ(d.mFormatID, Code("aac "));
        EXPECT_EQ(d.mFramesPerPacket, 1024u);

        uint8_t layout[32];
        size = 32;
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_ESDSChannelLayout, UInt32(cookie.size()), cookie.data(),
                                         &size, layout),
                  0);
        UInt32 tag;
        // The tag is the first field of the layout. It is copied out because a byte array need not
        // be aligned for a UInt32.
        std::memcpy(&tag, layout, 4);
        EXPECT_EQ(tag & 0xFFFF, UInt32(std::stoul(probe["channels"])));
    }
}

TEST(MP4Descriptors, SampleDescriptionCookies)
{
    // 'nlls': 72 bytes give the configuration; 96 with a 'chan' box both.
    Bytes nlls(96, 0);
    // The entry's own size field, big-endian, reads 96. The configuration is bytes 48 to 71,
    // filled with 1 to 24 so that a shifted copy would show; the inner box is bytes 72 to 95, with
    // its size 24 at 75 and its type at 76.
    nlls[3] = 96;
    std::memcpy(&nlls[4], "nlls", 4);
    for (int i = 0; i < 24; ++i)
        nlls[48 + i] = uint8_t(i + 1);
    nlls[75] = 24;
    std::memcpy(&nlls[76], "chan", 4);
    // At 95 bytes the 'chan' box lacks its last byte and is left out. At 120 the bytes after the
    // box add nothing. The entry's size field stays 96 in all cases; only the length passed to the
    // call changes.
    struct Case {
        UInt32 specifierSize;
        bool chanBox;
        UInt32 cookieSize;
    } cases[] = {{72, true, 24}, {95, true, 24}, {96, true, 48}, {96, false, 24}, {120, true, 48}};
    for (const Case& k : cases) {
        Bytes entry = nlls;
        entry.resize(k.specifierSize, 0);
        if (!k.chanBox)
            std::memcpy(&entry[76], "xxxx", 4);
        UInt32 size = 0;
        ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_SampleDescriptionMagicCookie, k.specifierSize,
                                             entry.data(), &size),
                  0);
        EXPECT_EQ(size, k.cookieSize) << k.specifierSize;
        Bytes cookie(64, 0xEE);
        size = 64;
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SampleDescriptionMagicCookie, k.specifierSize,
                                         entry.data(), &size, cookie.data()),
                  0);
        // The size reported is what was written.
        EXPECT_EQ(size, k.cookieSize) << k.specifierSize;
        // The cookie was filled with 0xEE, so this byte shows that the write stopped at the
        // reported size.
        EXPECT_EQ(cookie[size], 0xEE);
        EXPECT_EQ(Bytes(cookie.begin(), cookie.begin() + 24), Bytes(entry.begin() + 48, entry.begin() + 72));
    }
    UInt32 size = 64;
    Bytes cookie(64);
    // 71 is one byte short of the configuration's end. The two calls report this differently:
    // reading the value gives the unspecified error, asking for its size gives the bad specifier
    // size error.
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SampleDescriptionMagicCookie, 71, nlls.data(), &size,
                                     cookie.data()),
              kAudioFormatUnspecifiedError);
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_SampleDescriptionMagicCookie, 71, nlls.data(), &size),
              kAudioFormatBadSpecifierSizeError);

    // 'isfi' of an 'nlls' entry answers 0 and leaves the value.
    UInt32 format = 0x12345678;
    size = 4;
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SampleDescriptionFormatID, 96, nlls.data(), &size, &format), 0);
    EXPECT_EQ(format, 0x12345678u);

    // 'samr': the 47-byte AMR cookie.
    Bytes samr(53, 0);
    std::memcpy(&samr[4], "samr", 4);
    // The entry is 36 bytes plus a 17-byte box whose size field ends at byte 39. The box type at
    // bytes 40 to 43 is left zero.
    samr[39] = 17;
    size = 64;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SampleDescriptionMagicCookie, 53, samr.data(), &size,
                                     cookie.data()),
              0);
    // The 47 bytes are a 12-byte 'frma' box, a 10-byte 'enda' box, the 17-byte box and 8 more. The
    // third box starts at 22, so its type is at 26; it reads "damr" although the source has zeros
    // there, so the name does not come from the entry.
    EXPECT_EQ(size, 47u);
    const Bytes head = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 's', 'a', 'm', 'r', 0, 0, 0, 10, 'e', 'n', 'd', 'a', 0, 0};
    EXPECT_EQ(Bytes(cookie.begin(), cookie.begin() + 22), head);
    EXPECT_EQ(std::string(cookie.begin() + 26, cookie.begin() + 30), "damr");

    // An 'mp4a' entry shorter than 48 bytes.
    Bytes mp4a(47, 0);
    std::memcpy(&mp4a[4], "mp4a", 4);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SampleDescriptionMagicCookie, 47, mp4a.data(), &size,
                                     cookie.data()),
              kAudioFormatUnspecifiedError);
}

// 'admp' on the first frame of MPEG audio streams that ffmpeg encodes.
TEST(MP4Descriptors, MPEGPacketAgreesWithFFprobe)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    // The frame count depends on layer and rate: Layer III has 1152 frames at 44100 Hz but 576 at
    // the halved and quartered rates, while Layer II keeps 1152 at 16000 Hz too. The format string
    // picks the muxer and is also the expected format ID.
    struct Case {
        const char* codec;
        int rate;
        const char* layout;
        const char* format;
        UInt32 frames;
    } cases[] = {{"libmp3lame", 44100, "stereo", ".mp3", 1152}, {"libmp3lame", 22050, "mono", ".mp3", 576},
                 {"libmp3lame", 8000, "mono", ".mp3", 576},     {"mp2", 48000, "stereo", ".mp2", 1152},
                 {"mp2", 16000, "mono", ".mp2", 1152}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.codec) + " " + std::to_string(k.rate));
        TempPath file(".mpa");
        // Without the two options that drop the Xing frame and the ID3 tag, the file could begin
        // with something other than an ordinary audio frame, and the first four bytes would not be
        // the header under test. The format is given explicitly because both codecs share one file
        // suffix.
        Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=f=440:d=0.2:r=") +
              std::to_string(k.rate) + " -af aformat=channel_layouts=" + k.layout + " -c:a " + k.codec +
              " -write_xing 0 -id3v2_version 0 -f " + (std::string(k.format) == ".mp3" ? "mp3 " : "mp2 ") + file.path);
        const Bytes stream = ReadFile(file.path);
        ASSERT_GE(stream.size(), 4u);
        auto probe = ProbeStream(file.path);
        AudioStreamBasicDescription d{};
        UInt32 size = sizeof(d);
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_MPEGPacketDescription, 4, stream.data(), &size, &d), 0);
        EXPECT_EQ(d.mSampleRate, std::stod(probe["sample_rate"]));
        EXPECT_EQ(d.mChannelsPerFrame, UInt32(std::stoul(probe["channels"])));
        EXPECT_EQ(d.mFormatID, Code(k.format));
        EXPECT_EQ(d.mFramesPerPacket, k.frames);
    }
}

// 'admp' refuses the headers the MPEG audio files and streams refuse: free
// format (bit-rate index 0), index 15, reserved version, layer or rate.
TEST(MP4Descriptors, MPEGPacketRefusesWhatTheHeaderDecoderRefuses)
{
    // Each refused header differs from the valid last one in a single field. In that one, 0xFB
    // means MPEG-1 Layer III without CRC, 0x90 is bit-rate index 9 with rate index 0, and the top
    // bits of 0x64 are joint stereo, hence two channels.
    struct Case {
        UInt8 bytes[4];
        OSStatus status;
    } cases[] = {
        {{0xFF, 0xFB, 0x00, 0x64}, kAudioFormatUnspecifiedError}, // free format
        {{0xFF, 0xFB, 0xF0, 0x64}, kAudioFormatUnspecifiedError}, // bit-rate index 15
        {{0xFF, 0xEB, 0x90, 0x64}, kAudioFormatUnspecifiedError}, // reserved version
        {{0xFF, 0xF9, 0x90, 0x64}, kAudioFormatUnspecifiedError}, // reserved layer
        {{0xFF, 0xFB, 0x9C, 0x64}, kAudioFormatUnspecifiedError}, // reserved sample rate
        {{0xFF, 0xFB, 0x90, 0x64}, 0},                            // 128 kbit/s, 44.1 kHz, Layer III
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bytes[2]));
        AudioStreamBasicDescription d{};
        UInt32 size = sizeof(d);
        EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_MPEGPacketDescription, 4, c.bytes, &size, &d), c.status);
        if (c.status == 0) {
            EXPECT_EQ(d.mSampleRate, 44100.0);
            EXPECT_EQ(d.mFramesPerPacket, 1152u);
            EXPECT_EQ(d.mChannelsPerFrame, 2u);
        }
    }
}
