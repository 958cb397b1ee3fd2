// Extended audio files: Int16 files written from a Float32 client match
// sox's conversion of the same samples, read back through other client
// formats, seeking, the conversion decision and the status codes.
#include <Tonivex/ExtAudioFile.h>

#include "ExtAudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace tvxtest;

namespace {

// One container format that the round-trip test runs through. A null soxType means the sox
// decoding step is skipped for that format. bigEndian sets the byte order asked for the file's own
// samples and has no bearing on the client's.
struct FileKind {
    const char* name;
    const char* suffix;
    AudioFileTypeID type;
    const char* soxType;
    bool bigEndian;
};

// StatusCodes takes kKinds[0] with a fixed .oxf suffix and later compares against a big-endian
// 16-bit format, so the big-endian OXF entry has to stay first.
const FileKind kKinds[] = {
    {"OXF", ".oxf", kAudioFileOXFType, nullptr, true},
    {"NeXT", ".au", kAudioFileNextType, "au", true},
    {"WAVE", ".wav", kAudioFileWAVEType, "wav", false},
    {"AIFF", ".aiff", kAudioFileAIFFType, "aiff", true},
};

// Stores interleaved Float32 samples as a 16-bit, 44100 Hz file, leaving the conversion to the
// client format. The sample count should be a multiple of channels, since the division below drops
// an incomplete last frame. A failed ASSERT returns from this helper but does not end the calling
// test.
void WriteFloatFile(const std::string& path, const FileKind& kind, const std::vector<float>& samples, UInt32 channels)
{
    PlURLRef url = URLForPath(path);
    AudioStreamBasicDescription fileFormat = PCMFormat(44100, channels, 16, false, kind.bigEndian);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(url, kind.type, &fileFormat, nullptr, kAudioFileFlags_EraseFile, &file), 0);
    PlRelease(url);
    AudioStreamBasicDescription client = NativePCM(44100, channels, 32, true);
    // This has to come before the first write. With no client format set, the caller's bytes are
    // taken in the file's own form, as the 8-bit test further down does on purpose.
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    // Several writes of odd sizes.
    size_t frames = samples.size() / channels;
    for (size_t at = 0; at < frames;) {
        // With 20011 frames this makes six writes of 3001 frames, 18006 in total, and a last one
        // of 2005. Joins between writes therefore fall at uneven places, and a frame lost or
        // repeated there would shift the samples after it.
        UInt32 n = UInt32(std::min<size_t>(3001, frames - at));
        // The size is in bytes: 3001 stereo frames give 3001 * 4 * 2 = 24008. The const_cast is
        // needed because the same buffer list type also serves reads, which fill it.
        OneBuffer b(const_cast<float*>(&samples[at * channels]), n * 4 * channels, channels);
        ASSERT_EQ(ExtAudioFileWrite(file, n, &b.list), 0);
        at += n;
    }
    SInt64 position = 0;
    // A file being written refuses to seek, even to frame 0. The Tell that follows shows that the
    // refused call did not move the position, which still equals the number of frames written.
    EXPECT_EQ(ExtAudioFileSeek(file, 0), kExtAudioFileError_InvalidSeek);
    ExtAudioFileTell(file, &position);
    EXPECT_EQ(position, SInt64(frames));
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

// Opens the file, sets the client format, seeks if asked, then collects blocks until a read
// delivers 0 frames. T must be the sample type that client describes, because the byte sizes come
// from sizeof(T) and the channel count from client. The checks are EXPECT because gtest's ASSERT
// macros need a function that returns void.
template <typename T>
std::vector<T> ReadAll(const std::string& path, const AudioStreamBasicDescription& client, SInt64 seekTo = 0)
{
    PlURLRef url = URLForPath(path);
    ExtAudioFileRef file = nullptr;
    EXPECT_EQ(ExtAudioFileOpenURL(url, &file), 0);
    PlRelease(url);
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    // A seekTo of 0 makes no seek call at all, so those callers also check that a newly opened
    // file starts at its first frame.
    if (seekTo != 0) {
        EXPECT_EQ(ExtAudioFileSeek(file, seekTo), 0);
    }
    std::vector<T> out;
    // Room for 1000 frames, counted in samples: 2000 for stereo, which is 4000 bytes as Int16 and
    // 8000 as Float32.
    std::vector<T> buffer(1000 * client.mChannelsPerFrame);
    while (true) {
        OneBuffer b(buffer.data(), UInt32(buffer.size() * sizeof(T)), client.mChannelsPerFrame);
        // The count goes in as frames wanted and comes back as frames delivered, so it is set
        // again on each pass. Otherwise one short read would limit the reads after it.
        UInt32 n = 1000;
        EXPECT_EQ(ExtAudioFileRead(file, &n, &b.list), 0);
        if (n == 0)
            break;
        // n counts frames while the vector holds samples. A stereo read of 11 frames appends 22
        // values and leaves the stale rest of the buffer out.
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * client.mChannelsPerFrame);
    }
    EXPECT_EQ(ExtAudioFileDispose(file), 0);
    return out;
}

} // namespace

// Writes one set of samples to each container and checks the result against sox, then against
// itself through other client formats and after a seek. Without sox the comparisons with it are
// skipped, but the remaining checks still run.
TEST(ExtAudioFile, Int16FromFloatMatchesSoxAndReadsBack)
{
    const UInt32 channels = 2;
    // 20011 is a multiple of neither the 3001-frame writes nor the 1000-frame reads, so both loops
    // must handle a shorter last block.
    std::vector<float> samples = TestSamples(20011 * channels, 5);
    // sox's conversion of the same Float32 samples to 16-bit (no dither).
    std::vector<int16_t> reference;
    bool haveSox = HaveTool("sox");
    if (haveSox) {
        // Dumps the floats byte for byte as they lie in memory. The -L in the sox command reads
        // them as little-endian, so this expects a little-endian host. The -D there turns off
        // dither, whose noise would make the reference differ from a plain conversion.
        TempFile raw(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(samples.data()),
                                          reinterpret_cast<const uint8_t*>(samples.data() + samples.size())),
                     ".f32");
        std::vector<uint8_t> out;
        ASSERT_TRUE(RunTool("sox -D -t raw -e floating-point -b 32 -r 44100 -c 2 -L " + raw.path +
                                " -t raw -e signed-integer -b 16 -L - 2>/dev/null",
                            &out));
        // Two bytes make one sample. The size check after the copy must hold before the loop below
        // indexes reference with positions from samples.
        reference.resize(out.size() / 2);
        std::memcpy(reference.data(), out.data(), out.size());
        ASSERT_EQ(reference.size(), samples.size());
    }
    for (const FileKind& kind : kKinds) {
        TempFile target({}, kind.suffix);
        WriteFloatFile(target.path, kind, samples, channels);
        std::vector<int16_t> asInt16 = ReadAll<int16_t>(target.path, NativePCM(44100, channels, 16, false));
        ASSERT_EQ(asInt16.size(), samples.size()) << kind.name;
        if (haveSox) {
            // Counts the samples that differ by more than one 16-bit step and reports the total
            // once, instead of up to 40022 separate failures. One step is allowed because two
            // converters may round the same float differently.
            size_t off = 0;
            for (size_t i = 0; i < samples.size(); ++i)
                off += std::abs(asInt16[i] - reference[i]) > 1;
            EXPECT_EQ(off, 0u) << kind.name;
            if (kind.soxType != nullptr) {
                // sox reads the file Tonivex wrote to the same samples.
                std::vector<uint8_t> decoded;
                ASSERT_TRUE(RunTool(std::string("sox -t ") + kind.soxType + " " + target.path +
                                        " -t raw -e signed-integer -b 16 -L - 2>/dev/null",
                                    &decoded));
                ASSERT_EQ(decoded.size(), asInt16.size() * 2);
                // This comparison is exact, unlike the one with the reference: the file already
                // holds 16-bit samples, so decoding has nothing to round. The size check before it
                // keeps memcmp within both vectors.
                EXPECT_EQ(0, std::memcmp(decoded.data(), asInt16.data(), decoded.size())) << kind.name;
            }
        }
        // Other client formats give the same values.
        std::vector<float> asFloat = ReadAll<float>(target.path, NativePCM(44100, channels, 32, true));
        std::vector<int32_t> asInt32 = ReadAll<int32_t>(target.path, NativePCM(44100, channels, 32, false));
        ASSERT_EQ(asFloat.size(), asInt16.size());
        ASSERT_EQ(asInt32.size(), asInt16.size());
        for (size_t i = 0; i < asInt16.size(); ++i) {
            // Exact equality is right for these floats. Dividing a 16-bit integer by 32768, a
            // power of two, loses nothing in a Float32: 16384 gives 0.5 and -32768 gives -1.
            ASSERT_EQ(asFloat[i], asInt16[i] / 32768.0f) << i;
            // A 16-bit sample sits in the upper half of the 32-bit one, so 1 becomes 65536. The
            // lowest value, -32768 * 65536 = -2147483648, still fits int32_t.
            ASSERT_EQ(asInt32[i], int32_t(asInt16[i]) * 65536) << i;
        }
        // Seeking: reading from frame 12345 gives the rest of the frames.
        std::vector<int16_t> tail = ReadAll<int16_t>(target.path, NativePCM(44100, channels, 16, false), 12345);
        // 20011 - 12345 leaves 7666 frames, or 15332 stereo samples. The seek target lies inside
        // both a written block (12004 to 15004) and a 1000-frame read block, so it lines up with
        // neither.
        ASSERT_EQ(tail.size(), asInt16.size() - 12345 * channels);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), asInt16.begin() + 12345 * channels)) << kind.name;
    }
}

TEST(ExtAudioFile, ConversionDecisionKeepsEightBitSignedness)
{
    // A signed 8-bit file read by an unsigned 8-bit client needs a converter:
    // the samples differ by 128.
    TempFile target({}, ".au");
    // Both ends of the range, the values around zero and an ordinary one. A wrong or missing
    // offset of 128 changes each of them.
    std::vector<int8_t> samples = {-128, -1, 0, 1, 127, 42};
    {
        PlURLRef url = URLForPath(target.path);
        AudioStreamBasicDescription f = PCMFormat(8000, 1, 8, false, true);
        ExtAudioFileRef file = nullptr;
        ASSERT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileNextType, &f, nullptr, kAudioFileFlags_EraseFile, &file), 0);
        PlRelease(url);
        // No client format is set, so these signed bytes are handed over in the file's own form.
        // At one byte per mono frame, the byte count is also the frame count.
        OneBuffer b(samples.data(), UInt32(samples.size()), 1);
        ASSERT_EQ(ExtAudioFileWrite(file, UInt32(samples.size()), &b.list), 0);
        ASSERT_EQ(ExtAudioFileDispose(file), 0);
    }
    struct Case {
        UInt32 flags;
        bool converter;
    };
    const Case cases[] = {
        {kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian, false},
        {kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian, true},
    };
    for (const Case& c : cases) {
        AudioStreamBasicDescription client = PCMFormat(8000, 1, 8, false, false);
        // Replaces the flags that PCMFormat chose, so the two clients differ from each other in
        // the signed flag alone.
        client.mFormatFlags = c.flags;
        PlURLRef url = URLForPath(target.path);
        ExtAudioFileRef file = nullptr;
        ASSERT_EQ(ExtAudioFileOpenURL(url, &file), 0);
        PlRelease(url);
        ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
        AudioConverterRef converter = 0;
        UInt32 size = sizeof converter;
        ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_AudioConverter, &size, &converter), 0);
        // A zero reference means that samples pass through without a converter. The read below
        // then confirms by value what this property reports.
        EXPECT_EQ(converter != 0, c.converter);
        std::vector<uint8_t> got(16);
        OneBuffer b(got.data(), 16, 1);
        // Asks for more than the six frames stored. The read returns status 0 and lowers n to 6.
        UInt32 n = 16;
        ASSERT_EQ(ExtAudioFileRead(file, &n, &b.list), 0);
        ASSERT_EQ(n, samples.size());
        // With the converter, -128 reads as 0, -1 as 127 and 127 as 255. Without it the bits are
        // unchanged, so -1 reads as 255.
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ(got[i], uint8_t(c.converter ? samples[i] + 128 : samples[i])) << i;
        ExtAudioFileDispose(file);
    }
}

TEST(ExtAudioFile, StatusCodes)
{
    TempFile target({}, ".oxf");
    // 2000 samples in two channels make the 1000 frames that the length check and the seek to the
    // end rely on.
    WriteFloatFile(target.path, kKinds[0], TestSamples(2000, 1), 2);
    PlURLRef url = URLForPath(target.path);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(url, &file), 0);
    PlRelease(url);
    AudioStreamBasicDescription client = NativePCM(44100, 2, 16, false);
    AudioStreamBasicDescription nonPCM = client;
    nonPCM.mFormatID = TVX_FOURCC('a', 'a', 'c', ' ');
    // The low 16 bits of a layout tag give its channel count, here 1 against the client's 2.
    UInt32 layoutTag[3] = {(101u << 16) | 1, 0, 0}; // a mono layout on a stereo client
    // Shared by the unknown property query and the length query after it, which needs these 8
    // bytes for an SInt64.
    UInt32 size = 8;
    SInt64 frames = 0;
    char buffer[64];
    struct Case {
        const char* name;
        OSStatus got;
        OSStatus expected;
    };
    // The calls run while this table is built, in the order written, and they share one open file.
    // The stereo client format must be accepted before the mono layout is tried against it. Moving
    // a row can therefore change the result of a later one.
    const Case cases[] = {
        {"non-PCM client", ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &nonPCM),
         kExtAudioFileError_NonPCMClientFormat},
        {"short client format", ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 36, &client),
         kExtAudioFileError_InvalidPropertySize},
        {"unknown property", ExtAudioFileGetProperty(file, TVX_FOURCC('z', 'z', 'z', 'z'), &size, buffer),
         kExtAudioFileError_InvalidProperty},
        {"client format", ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &client), 0},
        {"channel map", ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientChannelLayout, 12, layoutTag),
         kExtAudioFileError_InvalidChannelMap},
        {"write to a read file", [&] {
             // The lambda gives the buffer a place to live inside an initializer. Four frames of
             // 16-bit stereo use 16 of its 64 bytes.
             OneBuffer b(buffer, 64, 2);
             return ExtAudioFileWrite(file, 4, &b.list);
         }(), kExtAudioFileError_InvalidOperationOrder},
        {"negative seek", ExtAudioFileSeek(file, -1), kExtAudioFileError_InvalidSeek},
        {"length", ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &frames), 0},
        {"bad ID", ExtAudioFileSeek(reinterpret_cast<ExtAudioFileRef>(uintptr_t(0x7FFFFFF)), 0), kAudioFileParamError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(frames, 1000);
    // A client equal to the file's format needs no converter.
    AudioConverterRef converter = 1;
    // The earlier queries shared size, so it is set again for this type. converter starts at 1 so
    // that the 0 expected below must have been written by the call.
    size = sizeof converter;
    // The same arguments that WriteFloatFile passes for the OXF file: 16-bit, signed, big-endian.
    // A client in the other byte order would need its samples swapped.
    AudioStreamBasicDescription same = PCMFormat(44100, 2, 16, false, true);
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &same), 0);
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_AudioConverter, &size, &converter), 0);
    EXPECT_EQ(converter, 0u);
    // Reading past the end gives 0 frames and status 0.
    ASSERT_EQ(ExtAudioFileSeek(file, 1000), 0);
    OneBuffer b(buffer, 64, 2);
    // Frame 1000 is one past the last, 999, and seeking there is allowed. Sixteen frames of four
    // bytes would exactly fill the 64-byte buffer.
    UInt32 n = 16;
    EXPECT_EQ(ExtAudioFileRead(file, &n, &b.list), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ExtAudioFileDispose(file), 0);
}

TEST(ExtAudioFile, FileLayoutOfDescriptionsIsReadWhole)
{
    // The file's format list names the layout by tag only; a layout of
    // channel descriptions is read from the file itself.
    TempFile target({}, ".oxf");
    // Three header words (tag 0 for descriptions, no bitmap, a count of 2), then five words for
    // each channel: label, flags and three coordinates. That makes 13 words, or 52 bytes, with
    // labels 1 and 2.
    const UInt32 layout[13] = {0, 0, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0};
    {
        PlURLRef url = URLForPath(target.path);
        AudioStreamBasicDescription f = PCMFormat(44100, 2, 16, false, true);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileOXFType, &f, kAudioFileFlags_EraseFile, &file), 0);
        PlRelease(url);
        ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, sizeof layout, layout), 0);
        // 200 zero samples are 100 stereo frames, or 400 bytes. In PCM a packet is one frame, so
        // the packet count is 100 as well.
        std::vector<int16_t> audio(200);
        UInt32 n = 100;
        ASSERT_EQ(AudioFileWritePackets(file, false, 400, nullptr, 0, &n, audio.data()), 0);
        ASSERT_EQ(AudioFileClose(file), 0);
    }
    PlURLRef url = URLForPath(target.path);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(url, &file), 0);
    PlRelease(url);
    UInt32 size = 0;
    ASSERT_EQ(ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_FileChannelLayout, &size, nullptr), 0);
    // The header with a tag alone would take 12 bytes, so 52 shows that both descriptions are
    // counted. It also keeps the read below within got.
    ASSERT_EQ(size, sizeof layout);
    UInt32 got[13] = {};
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileChannelLayout, &size, got), 0);
    EXPECT_EQ(0, std::memcmp(got, layout, sizeof layout));
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

TEST(ExtAudioFile, NewFileStoresItsSurroundLayout)
{
    TempFile target({}, ".oxf");
    // The low half of the tag, 6, agrees with the six channels of the format below. The other two
    // words are an empty bitmap and a description count of 0, so nothing is read beyond these 12
    // bytes.
    const UInt32 layout[3] = {(121u << 16) | 6, 0, 0}; // 5.1
    {
        PlURLRef url = URLForPath(target.path);
        AudioStreamBasicDescription f = PCMFormat(48000, 6, 16, false, true);
        ExtAudioFileRef file = nullptr;
        ASSERT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileOXFType, &f,
                                            reinterpret_cast<const AudioChannelLayout*>(layout),
                                            kAudioFileFlags_EraseFile, &file),
                  0);
        PlRelease(url);
        std::vector<int16_t> audio(6 * 10, 7);
        OneBuffer b(audio.data(), UInt32(audio.size() * 2), 6);
        ASSERT_EQ(ExtAudioFileWrite(file, 10, &b.list), 0);
        ASSERT_EQ(ExtAudioFileDispose(file), 0);
    }
    PlURLRef url = URLForPath(target.path);
    // Reads back through AudioFile, so the check is on what the file holds and not on what an
    // ExtAudioFile object remembers.
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
    PlRelease(url);
    UInt32 got[3] = {};
    UInt32 size = sizeof got;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, got), 0);
    EXPECT_EQ(got[0], layout[0]);
    AudioFileClose(file);
}

// A WAVE file names its channels by a mask, in the order of the mask's bits:
// a file layout in another order (AAC's 5.1, C L R Ls Rs LFE) is refused, not
// passed over; one in mask order is stored, and a client layout in AAC's
// order is put into it speaker by speaker (ffmpeg as the reader).
TEST(ExtAudioFile, WaveFileLayoutIsRefusedOutOfMaskOrder)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TempFile target({}, ".wav");
    PlURLRef url = URLForPath(target.path);
    AudioStreamBasicDescription f = PCMFormat(48000, 6, 16, false, false);
    ExtAudioFileRef file = nullptr;
    // Created without a layout, so that the property calls below start from a file that has none.
    ASSERT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileWAVEType, &f, nullptr, kAudioFileFlags_EraseFile, &file), 0);
    PlRelease(url);
    // Two tags for the same six speakers in different orders. 0x790006 is (121 << 16) | 6, the tag
    // used for 5.1 in the test above.
    const UInt32 aac51[3] = {0x7C0006, 0, 0}, wave51[3] = {0x790006, 0, 0};
    {
        // The same layout given at creation is refused there.
        TempFile other({}, ".wav");
        PlURLRef otherURL = URLForPath(other.path);
        ExtAudioFileRef refused = nullptr;
        EXPECT_EQ(ExtAudioFileCreateWithURL(otherURL, kAudioFileWAVEType, &f,
                                            reinterpret_cast<const AudioChannelLayout*>(aac51),
                                            kAudioFileFlags_EraseFile, &refused),
                  -50);
        EXPECT_EQ(refused, nullptr);
        PlRelease(otherURL);
    }
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_FileChannelLayout, 12, aac51), -50);
    // Starts at 99 so that the 0 expected below must come from the call.
    UInt32 size = 99;
    ASSERT_EQ(ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_FileChannelLayout, &size, nullptr), 0);
    EXPECT_EQ(size, 0u); // the refused layout is not held
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_FileChannelLayout, 12, wave51), 0);
    AudioStreamBasicDescription client = NativePCM(48000, 6, 32, true);
    // The client format goes first because a client layout is checked against the client's channel
    // count, as the mono layout in StatusCodes shows.
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientChannelLayout, 12, aac51), 0);
    // Each speaker its own level, given in AAC's order.
    const float c = 0.125f, l = 0.25f, r = 0.375f, ls = 0.5f, rs = 0.625f, lfe = 0.75f;
    // The six levels all differ, so a swapped, dropped or doubled channel shows up as a wrong
    // value in the decoded frame.
    std::vector<float> samples;
    for (int i = 0; i < 480; ++i)
        samples.insert(samples.end(), {c, l, r, ls, rs, lfe});
    OneBuffer b(samples.data(), UInt32(samples.size() * 4), 6);
    ASSERT_EQ(ExtAudioFileWrite(file, 480, &b.list), 0);
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
    EXPECT_EQ(tvxtools::Output("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 " + target.path),
              "5.1\n");
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(RunTool("ffmpeg -v error -i " + target.path + " -f f32le -acodec pcm_f32le -", &decoded));
    ASSERT_EQ(decoded.size(), 480u * 6 * 4);
    float frame[6];
    // A frame is six floats, 24 bytes, so frame 100 starts at byte 2400. One frame is enough
    // because all 480 are alike.
    std::memcpy(frame, decoded.data() + 100 * 24, 24);
    // The center level, first in the client's order, must arrive as the third channel, and the LFE
    // level moves from sixth to fourth. Copying the channels straight through would give 0.125 in
    // the first place instead of 0.25.
    const float want[6] = {l, r, c, lfe, ls, rs}; // FL FR FC LFE BL BR
    // The tolerance leaves room for the 16-bit file, whose step is 1/32768, about 0.00003. The
    // levels are 0.125 apart, so it cannot hide a swap.
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(frame[k], want[k], 1e-4) << "channel " << k;
}
