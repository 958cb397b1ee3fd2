// 8-bit PCM files created through ExtAudioFile in the signedness their
// container does not store (WAVE is unsigned, NeXT signed): sox and ffmpeg
// read back the samples the caller wrote, whether the caller writes in the
// asked form or through a client format, and so does tvconvert's output.
#include "ExtAudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tvxtest;

namespace {

// One container paired with the signedness the caller asks for. askSigned describes the caller's
// bytes, which need not be the form that the container stores.
struct EightBitCase {
    const char* name;
    UInt32 fileType;
    const char* suffix;
    bool askSigned;
};

// wave-s8 and next-u8 ask for the form their container does not store. The other two are the
// matching cases, which must not be shifted by mistake.
const EightBitCase kCases[] = {
    {"wave-s8", kAudioFileWAVEType, ".wav", true},
    {"wave-u8", kAudioFileWAVEType, ".wav", false},
    {"next-u8", kAudioFileNextType, ".au", false},
    {"next-s8", kAudioFileNextType, ".au", true},
};

// Signed 8-bit samples as sox decodes a file (raw signed bytes out).
std::vector<int8_t> SoxSigned(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(RunTool("sox '" + path + "' -t s8 -", &bytes));
    // Converting each byte to int8_t keeps its bits, so 255 becomes -1.
    return std::vector<int8_t>(bytes.begin(), bytes.end());
}

// A second, independent decoder giving the same signed form, so both results compare directly with
// the caller's samples.
std::vector<int8_t> FfmpegSigned(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(RunTool("ffmpeg -v error -i '" + path + "' -f s8 -", &bytes));
    return std::vector<int8_t>(bytes.begin(), bytes.end());
}

TEST(ExtAudioFile8Bit, CreatedFilesHoldTheCallersSamples)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg", "ffprobe");
    std::vector<int8_t> samples;
    // The cast wraps the sum into 8 bits: i = 10 gives 370 + 1 = 371, which becomes 115. The i >>
    // 3 term keeps the second 256 samples from repeating the first: i = 256 gives 32 where i = 0
    // gives 0.
    for (int i = 0; i < 512; ++i)
        samples.push_back(int8_t(i * 37 + (i >> 3)));
    // Puts both extremes and the midpoint in by hand, since a signedness mistake moves them
    // furthest or turns silence into full scale.
    samples[0] = -128;
    samples[1] = 127;
    samples[2] = 0;
    for (const EightBitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        for (bool throughClient : {false, true}) {
            SCOPED_TRACE(throughClient);
            TempFile target({}, c.suffix);
            AudioStreamBasicDescription asked = PCMFormat(8000, 1, 8, false, c.fileType != kAudioFileWAVEType);
            // Overwrites the flags from PCMFormat, so the request differs between cases in the
            // signed flag and carries no byte order.
            asked.mFormatFlags = (c.askSigned ? UInt32(kAudioFormatFlagIsSignedInteger) : 0u) | kAudioFormatFlagIsPacked;
            PlURLRef url = URLForPath(target.path);
            ExtAudioFileRef file = nullptr;
            ASSERT_EQ(ExtAudioFileCreateWithURL(url, c.fileType, &asked, nullptr, kAudioFileFlags_EraseFile, &file), 0);
            PlRelease(url);
            if (throughClient) {
                // Float samples through a client format.
                AudioStreamBasicDescription client = NativePCM(8000, 1, 32, true);
                ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client),
                          0);
                std::vector<float> floats(samples.size());
                // Dividing by 128 is exact in Float32: -128 gives -1.0 and 127 gives 0.9921875.
                // The 8-bit values can therefore be expected back without any tolerance.
                for (size_t i = 0; i < samples.size(); ++i)
                    floats[i] = float(samples[i]) / 128.0f;
                OneBuffer b(floats.data(), UInt32(floats.size() * 4), 1);
                ASSERT_EQ(ExtAudioFileWrite(file, UInt32(floats.size()), &b.list), 0);
            } else {
                // Bytes in the asked form.
                std::vector<uint8_t> bytes(samples.size());
                // The unsigned form is the signed one moved up by 128, so -128 is written as 0, 0
                // as 128 and 127 as 255.
                for (size_t i = 0; i < samples.size(); ++i)
                    bytes[i] = c.askSigned ? uint8_t(samples[i]) : uint8_t(samples[i] + 128);
                OneBuffer b(bytes.data(), UInt32(bytes.size()), 1);
                ASSERT_EQ(ExtAudioFileWrite(file, UInt32(bytes.size()), &b.list), 0);
            }
            ASSERT_EQ(ExtAudioFileDispose(file), 0);
            // The expected samples are the signed ones in each case, because the decoders undo
            // whatever form the container stores.
            EXPECT_EQ(SoxSigned(target.path), samples);
            EXPECT_EQ(FfmpegSigned(target.path), samples);
        }
    }
}

#ifdef TVX_TVCONVERT
// Built when TVX_TVCONVERT supplies the tool's path. It converts one 16-bit source to both
// containers and compares the results with sox's own 8-bit version of that source.
TEST(ExtAudioFile8Bit, TvconvertToSigned8ReadsBackAsTheSource)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg", "ffprobe");
    const tvxtools::ScratchDir scratch("tvx_eaf_8bit");
    const std::string source = scratch.Path() + "/source.wav";
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=300:duration=0.5' -ac 2 -ar 22050 -c:a pcm_s16le '" +
            source + "'");
    const std::vector<int8_t> reference = SoxSigned(source);
    // Two empty results would pass the size and difference checks below, so a source that was not
    // made must stop the test here.
    ASSERT_FALSE(reference.empty());
    for (const char* kind : {"wav", "au"}) {
        SCOPED_TRACE(kind);
        const std::string out = scratch.Path() + "/out." + kind;
        // The same s8 request goes to a container that stores unsigned bytes and to one that
        // stores signed bytes.
        ASSERT_TRUE(RunTool(std::string("'") + TVX_TVCONVERT + "' -f " + kind + " -d s8 '" + source + "' '" + out + "'"));
        for (const std::vector<int8_t>& got : {SoxSigned(out), FfmpegSigned(out)}) {
            ASSERT_EQ(got.size(), reference.size());
            // Keeps the largest difference and reports it once for each decoder. One step is
            // allowed because reducing 16 bits to 8 drops the low byte, and two tools may round it
            // differently. A signedness mistake would be off by 128.
            int worst = 0;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::abs(int(got[i]) - int(reference[i])));
            EXPECT_LE(worst, 1);
        }
    }
}
#endif

} // namespace
