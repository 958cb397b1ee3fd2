// Completing a stream description of a format outside the metadata helpers'
// own table: the format services complete it, with the cookie, and the
// helper's answer must be theirs. The AAC cookie is taken through the
// library from an .m4a that ffmpeg makes, and the completed description is
// also held against what ffprobe says of the stream.
#include "MP4FileTestSupport.h"

#include "OvServices/AudioFile/FileMetadata.h"

#include <Tonivex/AudioFormat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace mp4test;

namespace {

// Sends one partial description and one cookie down two paths, AudioFormatGetProperty directly and
// FillOutStreamDescription, and compares what comes back. Given sets format, rate and channels and
// leaves the other fields zero for the callee to complete. Both paths take the description by
// value, so neither sees what the other wrote. The format services' answer is the reference: their
// status must match the helper's, and where they succeed their fields must too.
AudioStreamBasicDescription Given(UInt32 format, Float64 rate, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = format;
    d.mSampleRate = rate;
    d.mChannelsPerFrame = channels;
    return d;
}

// Keeps the description next to the status because tests also look at its fields after a failure,
// where packet fields must be cleared and rate and channels kept.
struct Answer {
    OSStatus status;
    AudioStreamBasicDescription d;
};

// The parameter d is both input and output: the property call completes this local copy in place,
// with the cookie as its specifier.
Answer FromFormatServices(AudioStreamBasicDescription d, const std::vector<uint8_t>& cookie)
{
    UInt32 size = sizeof(d);
    // An empty cookie goes in as size 0 and a null pointer, since data() of an empty vector need
    // not be null.
    const OSStatus status = AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, UInt32(cookie.size()),
                                                   cookie.empty() ? nullptr : cookie.data(), &size, &d);
    return {status, d};
}

Answer FromHelper(AudioStreamBasicDescription d, const std::vector<uint8_t>& cookie)
{
    const OSStatus status =
        FillOutStreamDescription(d, UInt32(cookie.size()), cookie.empty() ? nullptr : cookie.data(), false);
    return {status, d};
}

// Compares member by member with EXPECT, so one run reports each differing field by name. The
// reserved field is not compared.
void ExpectSame(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    EXPECT_EQ(a.mSampleRate, b.mSampleRate);
    EXPECT_EQ(a.mFormatID, b.mFormatID);
    EXPECT_EQ(a.mFormatFlags, b.mFormatFlags);
    EXPECT_EQ(a.mBytesPerPacket, b.mBytesPerPacket);
    EXPECT_EQ(a.mFramesPerPacket, b.mFramesPerPacket);
    EXPECT_EQ(a.mBytesPerFrame, b.mBytesPerFrame);
    EXPECT_EQ(a.mChannelsPerFrame, b.mChannelsPerFrame);
    EXPECT_EQ(a.mBitsPerChannel, b.mBitsPerChannel);
}

} // namespace

TEST(DescriptionCompletion, AACWithTheCookieOfAnFFmpegFile)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    const std::string path = dir.File("tone.m4a");
    ASSERT_TRUE(mp4test::Run("ffmpeg -v error -y " + ToneInput(32000, 2, 0.5) + " -c:a aac -b:a 64k '" + path + "'"));
    const std::string probed =
        Shell("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 '" + path +
              "'");
    unsigned rate = 0, channels = 0;
    // Both numbers must convert, as in "32000,2", because they feed the given description and the
    // final checks.
    ASSERT_EQ(std::sscanf(probed.c_str(), "%u,%u", &rate, &channels), 2) << probed;

    OpenFile f(path);
    ASSERT_EQ(f.status, 0);
    UInt32 size = 0, writable = 0;
    ASSERT_EQ(AudioFileGetPropertyInfo(f.id, kAudioFilePropertyMagicCookieData, &size, &writable), 0);
    std::vector<uint8_t> cookie(size);
    // Here size goes in as the buffer's capacity and comes back as the bytes written, so the
    // vector is trimmed to it afterwards.
    ASSERT_EQ(AudioFileGetProperty(f.id, kAudioFilePropertyMagicCookieData, &size, cookie.data()), 0);
    cookie.resize(size);
    // With an empty cookie both paths would pass null, and the test would no longer cover
    // completion from a cookie.
    ASSERT_FALSE(cookie.empty());

    const AudioStreamBasicDescription given = Given(TVX_FOURCC('a', 'a', 'c', ' '), rate, channels);
    const Answer services = FromFormatServices(given, cookie);
    const Answer helper = FromHelper(given, cookie);
    // This must be an ASSERT: after a failure there would be no reference to compare the helper
    // with.
    ASSERT_EQ(services.status, 0);
    EXPECT_EQ(helper.status, 0);
    ExpectSame(helper.d, services.d);
    // AAC-LC: 1024 frames a packet, of variable size, at the stream's rate
    // and channels as ffprobe reads them.
    EXPECT_EQ(helper.d.mFramesPerPacket, 1024u);
    EXPECT_EQ(helper.d.mBytesPerPacket, 0u);
    EXPECT_EQ(helper.d.mSampleRate, Float64(rate));
    EXPECT_EQ(helper.d.mChannelsPerFrame, channels);
}

TEST(DescriptionCompletion, FormatsOfTheBuiltInCodecs)
{
    struct Case {
        const char* name;
        AudioStreamBasicDescription given;
    };
    const Case cases[] = {
        {"iLBC", Given(TVX_FOURCC('i', 'l', 'b', 'c'), 8000, 1)},
        {"lossless, stereo", Given(TVX_FOURCC('n', 'l', 'l', 's'), 44100, 2)},
        {"lossless, mono", Given(TVX_FOURCC('n', 'l', 'l', 's'), 48000, 1)},
    };
    for (const Case& c : cases) {
        // ExpectSame does not know which case it runs for, so the trace adds the name to its
        // failures.
        SCOPED_TRACE(c.name);
        const Answer services = FromFormatServices(c.given, {});
        const Answer helper = FromHelper(c.given, {});
        EXPECT_EQ(helper.status, services.status);
        if (services.status == 0)
            ExpectSame(helper.d, services.d);
        // Checked outside the branch above: rate and channels must survive even when the format
        // cannot be completed.
        EXPECT_EQ(helper.d.mSampleRate, c.given.mSampleRate);
        EXPECT_EQ(helper.d.mChannelsPerFrame, c.given.mChannelsPerFrame);
    }
    // iLBC's packets are one of its two frame modes (20 ms: 38 bytes,
    // 30 ms: 50 bytes).
    const Answer ilbc = FromHelper(cases[0].given, {});
    ASSERT_EQ(ilbc.status, 0);
    // Frames and bytes are tested as pairs, so a mix such as 160 frames with 50 bytes fails.
    EXPECT_TRUE((ilbc.d.mFramesPerPacket == 160 && ilbc.d.mBytesPerPacket == 38) ||
                (ilbc.d.mFramesPerPacket == 240 && ilbc.d.mBytesPerPacket == 50))
        << ilbc.d.mFramesPerPacket << " frames, " << ilbc.d.mBytesPerPacket << " bytes";
}

TEST(DescriptionCompletion, AFormatNothingKnows)
{
    AudioStreamBasicDescription given = Given(TVX_FOURCC('z', 'q', 'x', 'j'), 44100, 2);
    const Answer services = FromFormatServices(given, {});
    // Guards the premise: the checks below mean something only while the format services refuse
    // this format.
    ASSERT_NE(services.status, 0);
    // The caller's own packet fields are cleared, not kept.
    given.mBitsPerChannel = 16;
    // The values set here are nonzero so that a zero afterwards proves the helper cleared the
    // field.
    given.mFramesPerPacket = 7;
    given.mBytesPerFrame = given.mBytesPerPacket = 4;
    given.mFormatFlags = 12;
    const Answer helper = FromHelper(given, {});
    EXPECT_EQ(helper.status, services.status);
    EXPECT_EQ(helper.d.mBitsPerChannel, 0u);
    EXPECT_EQ(helper.d.mFramesPerPacket, 0u);
    EXPECT_EQ(helper.d.mBytesPerFrame, 0u);
    EXPECT_EQ(helper.d.mBytesPerPacket, 0u);
    EXPECT_EQ(helper.d.mFormatFlags, 0u);
    EXPECT_EQ(helper.d.mSampleRate, 44100.0);
    EXPECT_EQ(helper.d.mChannelsPerFrame, 2u);
}
