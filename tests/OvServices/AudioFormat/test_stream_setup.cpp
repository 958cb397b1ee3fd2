// Stream-setup records: made from a format and a cookie, read back into a
// description, a layout, a cookie and the priming frames.
#include "AudioFormatTestSupport.h"

#include "OvServices/AudioFormat/AC3Headers.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <gtest/gtest.h>

using namespace aftest;

namespace {

// The 88-byte 'chls' specifier.
Bytes SetupRequest(const char* format, UInt16 priming, const Bytes& cookie)
{
    Bytes s(88, 0);
    AudioStreamBasicDescription d{};
    d.mFormatID = Code(format);
    std::memcpy(s.data(), &d, sizeof(d));
    std::memcpy(&s[72], &priming, 2);
    const UInt32 size = UInt32(cookie.size());
    std::memcpy(&s[76], &size, 4);
    const uint8_t* p = cookie.data();
    std::memcpy(&s[80], &p, sizeof(p));
    return s;
}

const Bytes kESDS = {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};

// A 48 kHz, 192 kbit/s, 3/2 + LFE AC-3 header.
const Bytes kAC3Header = {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0xE0 | 0x01, 0x00, 0x00, 0x00};

OSStatus Get(const char* id, const Bytes& spec, UInt32& size, void* data)
{
    return AudioFormatGetProperty(Code(id), UInt32(spec.size()), spec.data(), &size, data);
}

} // namespace

TEST(StreamSetup, AACRecords)
{
    const Bytes request = SetupRequest("aac ", 2112, kESDS);
    UInt32 size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_StreamSetupRecord, 88, request.data(), &size), 0);
    EXPECT_EQ(size, 10u);
    Bytes record(32, 0xEE);
    size = 32;
    ASSERT_EQ(Get("chls", request, size, record.data()), 0);
    ASSERT_EQ(size, 10u);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 10), (Bytes{'a', 'a', 'c', ' ', 0x08, 0x40, 0x01, 0x02, 0x12, 0x10}));
    EXPECT_EQ(record[10], 0xEE);
    // An output smaller than the record is refused before anything is written.
    Bytes small(9, 0xEE);
    size = 9;
    EXPECT_EQ(Get("chls", request, size, small.data()), kAudioFormatBadPropertySizeError);
    EXPECT_EQ(small, Bytes(9, 0xEE));
    // Formats of no kind: 0, nothing written.
    size = 32;
    Bytes untouched(32, 0xEE);
    EXPECT_EQ(Get("chls", SetupRequest("mp4a", 0, kESDS), size, untouched.data()), 0);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(untouched, Bytes(32, 0xEE));

    record.resize(10);
    AudioStreamBasicDescription d{};
    size = 40;
    ASSERT_EQ(Get("xhas", record, size, &d), 0);
    EXPECT_EQ(d.mSampleRate, 44100.0);
    EXPECT_EQ(d.mChannelsPerFrame, 2u);
    EXPECT_EQ(d.mFormatID, Code("aac "));
    size = 20;
    EXPECT_EQ(Get("xhas", record, size, &d), kAudioFormatUnsupportedDataFormatError);
    EXPECT_EQ(size, 20u);

    uint8_t layout[32];
    size = 32;
    ASSERT_EQ(Get("xhcl", record, size, layout), 0);
    UInt32 tag;
    std::memcpy(&tag, layout, 4);
    EXPECT_EQ(tag, (101u << 16) | 2);

    UInt32 priming = 0;
    size = 4;
    ASSERT_EQ(Get("xhpf", record, size, &priming), 0);
    EXPECT_EQ(priming, 2112u);
    EXPECT_EQ(size, 4u); // the four bytes written
    size = 2;
    EXPECT_EQ(Get("xhpf", record, size, &priming), kAudioFormatBadPropertySizeError);

    // The cookie is an ES descriptor that reads back as the same configuration.
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_SetupRecordMagicCookie, 10, record.data(), &size), 0);
    Bytes cookie(size);
    ASSERT_EQ(Get("xhmc", record, size, cookie.data()), 0);
    ASSERT_EQ(size, cookie.size());
    AudioStreamBasicDescription fromCookie{};
    UInt32 descriptionSize = 40;
    ASSERT_EQ(Get("essd", cookie, descriptionSize, &fromCookie), 0);
    EXPECT_EQ(fromCookie.mSampleRate, 44100.0);
    EXPECT_EQ(fromCookie.mChannelsPerFrame, 2u);
    BitStreamReader reader(cookie.data(), UInt32(cookie.size()));
    UInt32 length = UInt32(cookie.size()), offset = 0;
    ASSERT_EQ(ReadESDSAudioConfig(reader, length, offset), 0);
    EXPECT_EQ(Bytes(cookie.begin() + offset, cookie.begin() + offset + length), (Bytes{0x12, 0x10}));
    // The record made from that cookie is the record again.
    Bytes again(32);
    size = 32;
    ASSERT_EQ(Get("chls", SetupRequest("aac ", 2112, cookie), size, again.data()), 0);
    EXPECT_EQ(Bytes(again.begin(), again.begin() + size), record);
    size = 4;
    EXPECT_EQ(Get("xhmc", record, size, cookie.data()), kAudioFormatUnsupportedDataFormatError);

    // A record whose setup bytes lie beyond the specifier.
    size = 40;
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SetupRecordStreamDescription, 9, record.data(), &size, &d),
              kAudioFormatBadSpecifierSizeError);
}

TEST(StreamSetup, AC3Records)
{
    // From a 10-byte header and from a 'dac3' box.
    Bytes record(18);
    UInt32 size = 18;
    ASSERT_EQ(Get("chls", SetupRequest("ac-3", 256, kAC3Header), size, record.data()), 0);
    ASSERT_EQ(size, 18u);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 8), (Bytes{'a', 'c', '-', '3', 0x01, 0x00, 0x01, 10}));
    EXPECT_EQ(Bytes(record.begin() + 8, record.end()), kAC3Header);

    uint8_t box[11];
    UInt32 boxSize = 11;
    ASSERT_EQ(MakeAC3SpecificBox(kAC3Header.data(), 10, box, &boxSize), 0);
    Bytes fromBox(18);
    size = 18;
    ASSERT_EQ(Get("chls", SetupRequest("ac-3", 0, Bytes(box, box + 11)), size, fromBox.data()), 0);
    AudioStreamBasicDescription a{}, b{};
    UInt32 sa = 40, sb = 40;
    ASSERT_EQ(Get("xhas", record, sa, &a), 0);
    ASSERT_EQ(Get("xhas", fromBox, sb, &b), 0);
    EXPECT_EQ(a.mSampleRate, 48000.0);
    EXPECT_EQ(a.mChannelsPerFrame, 6u);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

    size = 17;
    EXPECT_EQ(Get("chls", SetupRequest("ac-3", 0, kAC3Header), size, fromBox.data()), kAudioFormatBadPropertySizeError);
    Bytes notBox(box, box + 11);
    notBox[4] = 'x';
    size = 18;
    EXPECT_EQ(Get("chls", SetupRequest("ac-3", 0, notBox), size, fromBox.data()), kAudioFormatUnknownFormatError);
    size = 18;
    EXPECT_EQ(Get("chls", SetupRequest("ac-3", 0, Bytes(12, 0)), size, fromBox.data()), kAudioFormatUnknownFormatError);

    uint8_t layout[32];
    size = 32;
    ASSERT_EQ(Get("xhcl", record, size, layout), 0);
    UInt32 tag;
    std::memcpy(&tag, layout, 4);
    EXPECT_EQ(tag, (123u << 16) + 6);

    uint8_t cookie[16];
    size = 11;
    ASSERT_EQ(Get("xhmc", record, size, cookie), 0);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(Bytes(cookie, cookie + 11), Bytes(box, box + 11));
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_SetupRecordMagicCookie, 18, record.data(), &size), 0);
    EXPECT_EQ(size, 0u);

    // Setup bytes that are no sync frame.
    Bytes junk = record;
    junk[8] = 0;
    AudioStreamBasicDescription d{};
    size = 40;
    EXPECT_EQ(Get("xhas", junk, size, &d), kAudioFormatUnsupportedDataFormatError);
    EXPECT_EQ(size, 0u);
    // A specifier of 12 bytes does not hold the 10 setup bytes.
    size = 40;
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_SetupRecordStreamDescription, 12, record.data(), &size, &d),
              kAudioFormatBadSpecifierSizeError);
}
