// MPEG audio read through ExtAudioFile at every read size and after seeks:
// the whole file arrives (the frames ffmpeg decodes, less the priming and
// remainder the file states), never a short read with status 0 before the
// file's last packet, a seek lands on the samples of a whole decode, a
// damaged header among the first frames costs only that frame, and the
// frames after a lost one take no main data from the frames before it.
#include <Tonivex/ExtAudioFile.h>

#include "OvServices/AudioFile/MPEG/MPEGAudioHeader.h"
#include "MPEGLossSupport.h"
#include "ScannedFileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace tvxtest;

namespace {

struct MPEGRow {
    const char* name;
    const char* command;   // makes "%o" from the tone "%i"
    bool ffmpegTrims;      // ffmpeg reads the file's gapless header as we do
    UInt32 decoderDelay;   // frames the untrimmed ffmpeg decode leads by otherwise
};

// Lame with and without its gapless header, ffmpeg's libmp3lame (whose
// extension names "Lavc" where lame writes "LAME"), the half-rate versions
// (at low bit rates lame has no room for its header) down to 8 kbit/s, and
// Layer II.
const MPEGRow kRows[] = {
    {"lame-128", "lame --quiet -b 128 %i %o", true, 0},
    {"lame-t", "lame --quiet -t -b 128 %i %o", false, 529},
    {"lame-vbr-t", "lame --quiet -t -V 4 %i %o", false, 529},
    {"ffmpeg-lame", "ffmpeg -v error -y -i %i -c:a libmp3lame -b:a 96k -f mp3 %o", true, 0},
    {"mpeg2-16k-vbr", "lame --quiet --resample 16 -V 6 %i %o", true, 0},
    {"mpeg2-22k", "lame --quiet --resample 22.05 -b 64 %i %o", true, 0},
    {"mpeg2-16k", "lame --quiet --resample 16 -b 32 %i %o", false, 529},
    {"mpeg2-24k-8k-mono", "lame --quiet --resample 24 -b 8 -m m %i %o", false, 529},
    {"mpeg25-8k", "lame --quiet --resample 8 -b 16 %i %o", false, 529},
    {"mpeg25-11k-t", "lame --quiet -t --resample 11.025 -b 24 %i %o", false, 529},
    {"ffmpeg-mp2", "ffmpeg -v error -y -i %i -c:a mp2 -b:a 160k -f mp2 %o", false, 241},
};

const UInt32 kReadSizes[] = {1, 100, 576, 999, 1000, 1152, 2304, 4096, 65536};

std::string Substitute(std::string text, const std::string& in, const std::string& out)
{
    for (size_t at; (at = text.find("%i")) != std::string::npos;)
        text.replace(at, 2, "'" + in + "'");
    for (size_t at; (at = text.find("%o")) != std::string::npos;)
        text.replace(at, 2, "'" + out + "'");
    return text;
}

ExtAudioFileRef OpenWithClient(const std::string& path, bool asFloat, UInt32& channels)
{
    PlURLRef url = URLForPath(path);
    ExtAudioFileRef file = nullptr;
    OSStatus status = ExtAudioFileOpenURL(url, &file);
    PlRelease(url);
    EXPECT_EQ(status, 0);
    if (status != 0)
        return nullptr;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &format), 0);
    const AudioStreamBasicDescription client =
        PCMFormat(format.mSampleRate, format.mChannelsPerFrame, asFloat ? 32 : 16, asFloat, false);
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    channels = client.mChannelsPerFrame;
    return file;
}

// Reads to the end in pieces of `chunk` frames; every read answers 0. The
// stretches the reads name as lost are gathered in `lost` when given.
template <typename T>
std::vector<T> ReadToEnd(ExtAudioFileRef file, UInt32 channels, UInt32 chunk,
                         std::vector<ExtAudioFileLostFrames>* lost = nullptr)
{
    std::vector<T> out;
    std::vector<T> block(size_t(chunk) * channels);
    for (;;) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = channels;
        list.mBuffers[0].mDataByteSize = UInt32(block.size() * sizeof(T));
        list.mBuffers[0].mData = block.data();
        UInt32 frames = chunk;
        OSStatus status = ExtAudioFileRead(file, &frames, &list);
        EXPECT_EQ(status, 0);
        UInt32 size = 0;
        if (lost != nullptr && status == 0 &&
            ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_LostFrames, &size, nullptr) == 0 && size != 0) {
            std::vector<ExtAudioFileLostFrames> named(size / sizeof(ExtAudioFileLostFrames));
            EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_LostFrames, &size, named.data()), 0);
            lost->insert(lost->end(), named.begin(), named.end());
        }
        if (status != 0 || frames == 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + size_t(frames) * channels);
    }
    return out;
}

class MPEGExtReads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!HaveTool("lame") || !tvxtools::HaveFFmpeg())
            return;
        sScratch = new tvxtools::ScratchDir("tvx_mpeg_ext_reads");
        const std::string tone = sScratch->Path() + "/tone.wav";
        // A tone under pink noise: every sample differs from its neighbours.
        RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=2.2' -f lavfi -i "
                "'anoisesrc=duration=2.2:color=pink:amplitude=0.2:seed=7' -filter_complex amix=inputs=2 "
                "-ac 2 -ar 44100 '" + tone + "'");
        for (const MPEGRow& row : kRows)
            RunText(Substitute(row.command, tone, Path(row)));
    }
    static void TearDownTestSuite()
    {
        delete sScratch;
        sScratch = nullptr;
    }
    void SetUp() override
    {
        TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg");
        if (sScratch == nullptr)
            GTEST_SKIP() << "lame and ffmpeg are needed";
    }
    static std::string Path(const MPEGRow& row)
    {
        const bool layer2 = std::strstr(row.name, "mp2") != nullptr;
        return sScratch->Path() + "/" + row.name + (layer2 ? ".mp2" : ".mp3");
    }

    // ffmpeg's decode as 16-bit samples, shifted by the decoder delay that
    // our decoder trims where no header states the priming.
    static std::vector<int16_t> Reference(const MPEGRow& row)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(RunTool(std::string("ffmpeg -v error ") + (row.ffmpegTrims ? "" : "-flags2 skip_manual ") +
                                "-i '" + Path(row) + "' -f s16le -",
                            &bytes));
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    static tvxtools::ScratchDir* sScratch;
};

tvxtools::ScratchDir* MPEGExtReads::sScratch = nullptr;

TEST_F(MPEGExtReads, EveryReadSizeDeliversTheWholeFile)
{
    for (const MPEGRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::vector<int16_t> reference = Reference(row);
        UInt32 channels = 0;
        ExtAudioFileRef probe = OpenWithClient(Path(row), false, channels);
        ASSERT_NE(probe, nullptr);
        ASSERT_GT(channels, 0u);
        SInt64 length = 0;
        UInt32 size = sizeof length;
        ASSERT_EQ(ExtAudioFileGetProperty(probe, kExtAudioFileProperty_FileLengthFrames, &size, &length), 0);
        ExtAudioFileDispose(probe);
        const size_t frames = reference.size() / channels;
        EXPECT_EQ(length, SInt64(frames));
        const size_t lead = size_t(row.decoderDelay) * channels;
        for (UInt32 chunk : kReadSizes) {
            SCOPED_TRACE(chunk);
            ExtAudioFileRef file = OpenWithClient(Path(row), false, channels);
            ASSERT_NE(file, nullptr);
            const std::vector<int16_t> decoded = ReadToEnd<int16_t>(file, channels, chunk);
            ExtAudioFileDispose(file);
            ASSERT_EQ(decoded.size() / channels, frames);
            int worst = 0;
            for (size_t i = 0; i + lead < decoded.size(); ++i)
                worst = std::max(worst, std::abs(int(decoded[i]) - int(reference[i + lead])));
            EXPECT_LE(worst, 1);
        }
    }
}

TEST_F(MPEGExtReads, SeeksLandOnTheSamplesOfAWholeDecode)
{
    for (const MPEGRow& row : kRows) {
        SCOPED_TRACE(row.name);
        UInt32 channels = 0;
        ExtAudioFileRef file = OpenWithClient(Path(row), true, channels);
        ASSERT_NE(file, nullptr);
        const std::vector<float> whole = ReadToEnd<float>(file, channels, 4096);
        const SInt64 frames = SInt64(whole.size() / channels);
        ASSERT_GT(frames, 15000);
        const SInt64 positions[] = {frames / 2, 1, 575, 1152, 1153, 4000, 11111, frames * 2 / 3 + 1,
                                    frames - 1500, frames - 1, 0, frames / 3};
        for (SInt64 position : positions) {
            SCOPED_TRACE(position);
            ASSERT_EQ(ExtAudioFileSeek(file, position), 0);
            SInt64 told = -1;
            ASSERT_EQ(ExtAudioFileTell(file, &told), 0);
            EXPECT_EQ(told, position);
            const std::vector<float> got = ReadToEnd<float>(file, channels, 1000);
            ASSERT_EQ(SInt64(got.size() / channels), frames - position);
            double worst = 0;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::fabs(double(got[i]) - whole[size_t(position) * channels + i]));
            EXPECT_LE(worst, std::ldexp(1.0, -14));
        }
        ExtAudioFileDispose(file);
    }
}

// A pure tone at 48 kHz, which lame codes in its smallest frames (32 kbit/s,
// 58 to 60 bytes of main data each, so a frame's main data can begin nine
// frames back), with and without its gapless header: a seek lands on the
// samples of a whole decode (a restart eight frames before the target once
// gave the target's frame as silence, then a fade-in).
TEST_F(MPEGExtReads, SeeksInTheSmallestFramesLandOnTheSamplesOfAWholeDecode)
{
    const std::string tone = sScratch->Path() + "/pure48.wav";
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=1000:duration=2:sample_rate=48000' -ac 2 '" + tone + "'");
    for (const char* command : {"lame --quiet -V 4 %i %o", "lame --quiet -t -V 4 %i %o"}) {
        SCOPED_TRACE(command);
        const std::string path = sScratch->Path() + "/pure48.mp3";
        RunText(Substitute(command, tone, path));
        UInt32 channels = 0;
        ExtAudioFileRef file = OpenWithClient(path, true, channels);
        ASSERT_NE(file, nullptr);
        const std::vector<float> whole = ReadToEnd<float>(file, channels, 4096);
        const SInt64 frames = SInt64(whole.size() / channels);
        ASSERT_GT(frames, 90000);
        for (SInt64 position : {SInt64(48384), SInt64(50001), frames / 3, frames - 3000}) {
            SCOPED_TRACE(position);
            ASSERT_EQ(ExtAudioFileSeek(file, position), 0);
            const std::vector<float> got = ReadToEnd<float>(file, channels, 1000);
            ASSERT_EQ(SInt64(got.size() / channels), frames - position);
            double worst = 0;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::fabs(double(got[i]) - whole[size_t(position) * channels + i]));
            EXPECT_LE(worst, std::ldexp(1.0, -14));
        }
        ExtAudioFileDispose(file);
    }
}

// ffmpeg's Layer II in one channel at 160 and 192 kbit/s at every MPEG-1
// rate (192 kbit/s at 48 and 32 kHz once read as the decoder's flush alone,
// 241 frames, after one warning): the read through ExtAudioFile is mpg123's
// decode less the decoder delay, as long, and at least 90 dB above the
// difference.
TEST_F(MPEGExtReads, OneChannelLayerIIReadsAsMpg123DecodesItAtEveryRate)
{
    TVX_SKIP_UNLESS_TOOLS("mpg123");
    const std::string tone = sScratch->Path() + "/tone.wav";
    for (int rate : {48000, 44100, 32000}) {
        for (int kbps : {160, 192}) {
            const std::string name = "mono" + std::to_string(rate) + "-" + std::to_string(kbps);
            SCOPED_TRACE(name);
            const std::string path = sScratch->Path() + "/" + name + ".mp2";
            RunText("ffmpeg -v error -y -i '" + tone + "' -ac 1 -ar " + std::to_string(rate) + " -c:a mp2 -b:a " +
                    std::to_string(kbps) + "k '" + path + "'");
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(RunTool("mpg123 -q -e f32 -s '" + path + "'", &bytes));
            std::vector<float> reference(bytes.size() / 4);
            std::memcpy(reference.data(), bytes.data(), reference.size() * 4);
            ASSERT_GT(reference.size(), size_t(rate));
            UInt32 channels = 0;
            ExtAudioFileRef file = OpenWithClient(path, true, channels);
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(channels, 1u);
            const std::vector<float> got = ReadToEnd<float>(file, channels, 4096);
            ExtAudioFileDispose(file);
            ASSERT_EQ(got.size(), reference.size());
            const size_t lead = 241;
            double signal = 0, error = 0;
            for (size_t i = 0; i + lead < got.size(); ++i) {
                signal += double(reference[i + lead]) * reference[i + lead];
                error += (double(got[i]) - reference[i + lead]) * (double(got[i]) - reference[i + lead]);
            }
            ASSERT_GT(signal, 0.0);
            EXPECT_GE(10.0 * std::log10(signal / std::max(error, 1e-30)), 90.0);
        }
    }
}

// ffmpeg writes Layer II at bit rates that its mode does not allow (one
// channel at 224 and 384 kbit/s, two at 32 and 56 kbit/s), which no decoder
// takes: the open refuses them with 'fmt?' (they once opened and read as the
// decoder's flush alone, or failed the read with '!buf'), and tvconvert says
// why in one line and writes nothing.
TEST_F(MPEGExtReads, LayerIIAtABitRateItsModeDoesNotAllowIsRefusedAtOpen)
{
    struct Row {
        int channels, kbps;
        const char* reason;
    };
    const std::string tone = sScratch->Path() + "/tone.wav";
    for (const Row& row : {Row{1, 384, "Layer II does not allow 384 kbit/s in single-channel mode"},
                           Row{1, 224, "Layer II does not allow 224 kbit/s in single-channel mode"},
                           Row{2, 32, "Layer II does not allow 32 kbit/s in stereo mode"},
                           Row{2, 56, "Layer II does not allow 56 kbit/s in stereo mode"}}) {
        SCOPED_TRACE(row.reason);
        const std::string path = sScratch->Path() + "/refused.mp2";
        RunText("ffmpeg -v error -y -i '" + tone + "' -ac " + std::to_string(row.channels) +
                " -ar 48000 -c:a mp2 -b:a " + std::to_string(row.kbps) + "k '" + path + "'");
        ASSERT_GT(tvxtools::ReadFile(path).size(), 1000u);
        PlURLRef url = URLForPath(path);
        AudioFileID audioFile = 0;
        EXPECT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &audioFile), kAudioFileUnsupportedDataFormatError);
        ExtAudioFileRef file = nullptr;
        EXPECT_EQ(ExtAudioFileOpenURL(url, &file), kAudioFileUnsupportedDataFormatError);
        PlRelease(url);
#ifdef TVX_TVCONVERT
        const std::string wav = sScratch->Path() + "/refused.wav";
        std::remove(wav.c_str());
        std::vector<uint8_t> out;
        EXPECT_FALSE(RunTool(std::string("'") + TVX_TVCONVERT + "' -d f32 '" + path + "' '" + wav + "' 2>&1", &out));
        const std::string text(out.begin(), out.end());
        EXPECT_NE(text.find(row.reason), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_TRUE(tvxtools::ReadFile(wav).empty());
#endif
    }
}

// Lame's Xing and LAME headers over frames that are all damaged (no sync
// left), the header's frame count raised beyond the file's bytes and its
// delay below what the decoder's flush gives: the file counts no packets
// and its first packet does not read, while its packet table still claims
// the header's frames. ffmpeg finds no audio in it either. A read from the
// start gives 0 frames (once it gave the decoder's flush of no input, less
// the priming, as audio).
TEST_F(MPEGExtReads, AnEncoderHeaderOverDamagedFramesReadsNothing)
{
    const MPEGRow* row = nullptr;
    for (const MPEGRow& r : kRows)
        if (std::strcmp(r.name, "mpeg2-16k-vbr") == 0)
            row = &r;
    ASSERT_NE(row, nullptr);
    std::vector<uint8_t> bytes = tvxtools::ReadFile(Path(*row));
    const std::string tag = "Xing";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(at, bytes.end());
    const size_t xing = size_t(at - bytes.begin());
    ASSERT_NE(GetBE32(&bytes[xing + 4]) & 1, 0u); // a frame count
    ASSERT_EQ(std::memcmp(&bytes[xing + 120], "LAME", 4), 0);
    // The count raised far beyond the bytes, the LAME header's delay and
    // padding damaged; past them, every frame loses its sync.
    for (int i = 0; i < 4; ++i)
        bytes[xing + 8 + size_t(i)] = uint8_t(0x00FFFFFFu >> (24 - 8 * i));
    const uint8_t delayAndPadding[3] = {0x08, 0x1C, 0x74}; // 129 and 3188, less than the decoder's flush
    std::memcpy(&bytes[xing + 141], delayAndPadding, 3);
    for (size_t i = xing + 144; i < bytes.size(); ++i)
        if (bytes[i] == 0xFF)
            bytes[i] = 0x7F;
    const std::string path = sScratch->Path() + "/damaged_frames_behind_a_header.mp3";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);

    std::vector<uint8_t> pcm;
    RunTool("ffmpeg -v quiet -i '" + path + "' -f s16le -", &pcm);
    EXPECT_TRUE(pcm.empty());

    AudioFileID audioFile = OpenPath(path);
    ASSERT_NE(audioFile, nullptr);
    SInt64 packets = -1;
    UInt32 size = sizeof packets;
    EXPECT_EQ(AudioFileGetProperty(audioFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
    EXPECT_EQ(packets, 0);
    AudioFilePacketTableInfo info{};
    size = sizeof info;
    EXPECT_EQ(AudioFileGetProperty(audioFile, kAudioFilePropertyPacketTableInfo, &size, &info), 0);
    EXPECT_EQ(info.mPrimingFrames, 129u);
    EXPECT_GT(info.mNumberValidFrames, 1000000);
    AudioFileClose(audioFile);

    for (bool asFloat : {false, true}) {
        for (UInt32 chunk : {1u, 1000u, 65536u}) {
            SCOPED_TRACE(testing::Message() << (asFloat ? "float " : "int16 ") << chunk);
            UInt32 channels = 0;
            ExtAudioFileRef file = OpenWithClient(path, asFloat, channels);
            ASSERT_NE(file, nullptr);
            auto samplesRead = [&] {
                return asFloat ? ReadToEnd<float>(file, channels, chunk).size()
                               : ReadToEnd<int16_t>(file, channels, chunk).size();
            };
            EXPECT_EQ(samplesRead(), 0u);
            ASSERT_EQ(ExtAudioFileSeek(file, 0), 0);
            EXPECT_EQ(samplesRead(), 0u);
            ExtAudioFileDispose(file);
        }
    }
}

// A short lame MP3 (8 kHz mono at 8 kbit/s, 0.8 s, no encoder header)
// behind junk that holds one false header whose frame runs past the end of
// the data, or ends inside the last real frame with nothing after it,
// opened by a path without an extension under the MP3 type: the false
// header is not the first frame (it once was: the open failed with 'dta?',
// or the file was described by the false header and its audio left
// unread), and ExtAudioFile reads ffmpeg's decode of the file without the
// junk.
TEST_F(MPEGExtReads, AFalseHeaderInJunkBeforeTheAudioIsNotItsFirstFrame)
{
    const std::string wav = sScratch->Path() + "/short.wav", mp3 = sScratch->Path() + "/short.mp3";
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + sScratch->Path() + "/tone.wav' -t 0.8 -ac 1 -ar 8000 '" + wav +
                        "'"));
    ASSERT_TRUE(RunTool("lame --quiet -b 8 -m m '" + wav + "' '" + mp3 + "'"));
    const std::vector<uint8_t> audio = tvxtools::ReadFile(mp3);
    // No encoder header: ffmpeg keeps the decoder's 529 frames of delay,
    // which our decoder trims.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(RunTool("ffmpeg -v error -flags2 skip_manual -i '" + mp3 + "' -f s16le -", &bytes));
    std::vector<int16_t> reference(bytes.size() / 2);
    std::memcpy(reference.data(), bytes.data(), reference.size() * 2);
    ASSERT_GT(reference.size(), 6000u);
    constexpr size_t kLead = 529;

    struct Case {
        const char* what;
        uint8_t bitRateIndex; // of an MPEG-2.5 layer II header at 8 kHz: 18 bytes a kbit/s
        size_t frameBytes;
        long endFromAudioEnd; // where the false frame ends, from the end of the audio
    };
    const Case cases[] = {
        {"a false frame past the end of the data", 14, 2880, 1000},
        {"a false frame ending inside the last real frame", 12, 2304, -36},
        {"no false header", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> junk = Pattern(2000, 23);
        for (uint8_t& b : junk)
            b &= 0x7F;
        if (c.frameBytes != 0) {
            const long at = long(junk.size() + audio.size()) + c.endFromAudioEnd - long(c.frameBytes);
            ASSERT_GE(at, 0);
            ASSERT_LE(size_t(at) + 4, junk.size());
            const uint8_t header[4] = {0xFF, 0xE5, uint8_t((c.bitRateIndex << 4) | (2 << 2)), 0xC0};
            std::memcpy(junk.data() + at, header, 4);
        }
        const std::string path = sScratch->Path() + "/junk_before_audio";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> whole = Concat(junk, audio);
        ASSERT_EQ(std::fwrite(whole.data(), 1, whole.size(), f), whole.size());
        std::fclose(f);

        OSStatus status = 0;
        AudioFileID audioFile = OpenPath(path, &status, kAudioFileMP3Type);
        EXPECT_EQ(status, 0);
        if (audioFile == nullptr)
            continue;
        EXPECT_EQ(GetFileProperty<SInt64>(audioFile, kAudioFilePropertyDataOffset), SInt64(junk.size()));
        ExtAudioFileRef file = nullptr;
        ASSERT_EQ(ExtAudioFileWrapAudioFileID(audioFile, false, &file), 0);
        const AudioStreamBasicDescription client = PCMFormat(8000, 1, 16, false, false);
        ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
        const std::vector<int16_t> decoded = ReadToEnd<int16_t>(file, 1, 1000);
        ExtAudioFileDispose(file);
        AudioFileClose(audioFile);
        ASSERT_EQ(decoded.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i + kLead < decoded.size(); ++i)
            worst = std::max(worst, std::abs(int(decoded[i]) - int(reference[i + kLead])));
        EXPECT_LE(worst, 1);
    }
}

// ffmpeg's MP3 files (its encoder names itself "Lavc" in the delay and
// padding extension) at a constant and a variable bit rate, 44.1 and 48 kHz,
// and at low constant bit rates at every rate, where ffmpeg writes its
// "Info" header (which counts no frames) in a frame of a higher bit rate
// than the audio's: the packet table states the priming and remainder, and
// a read through ExtAudioFile gives mpg123's gapless decode, the same length
// with no lag.
TEST_F(MPEGExtReads, FfmpegFilesAreTrimmedAsMpg123TrimsThem)
{
    TVX_SKIP_UNLESS_TOOLS("mpg123");
    struct Row {
        int rate;
        UInt32 channels;
        const char* mode;
    };
    const Row rows[] = {
        {44100, 2, "-b:a 128k"}, {44100, 2, "-q:a 4"},  {48000, 2, "-b:a 128k"}, {48000, 2, "-q:a 4"},
        {44100, 1, "-b:a 32k"},  {44100, 2, "-b:a 48k"}, {48000, 1, "-b:a 40k"},  {32000, 2, "-b:a 32k"},
        {22050, 1, "-b:a 8k"},   {22050, 2, "-b:a 32k"}, {16000, 1, "-b:a 16k"},  {12000, 2, "-b:a 24k"},
        {8000, 2, "-b:a 16k"},
    };
    const std::string tone = sScratch->Path() + "/tone.wav";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rate << " " << row.channels << " " << row.mode);
        const std::string mp3 = sScratch->Path() + "/ffmpeg_trimmed.mp3";
        RunText("ffmpeg -v error -y -i '" + tone + "' -ar " + std::to_string(row.rate) + " -ac " +
                std::to_string(row.channels) + " -c:a libmp3lame " + row.mode + " '" + mp3 + "'");
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(RunTool("mpg123 -q -e f32 -s '" + mp3 + "'", &bytes));
        std::vector<float> reference(bytes.size() / 4);
        std::memcpy(reference.data(), bytes.data(), reference.size() * 4);
        ASSERT_GT(reference.size(), size_t(row.rate) * row.channels);

        AudioFileID audioFile = OpenPath(mp3);
        ASSERT_NE(audioFile, nullptr);
        AudioFilePacketTableInfo info{};
        UInt32 size = sizeof info;
        EXPECT_EQ(AudioFileGetProperty(audioFile, kAudioFilePropertyPacketTableInfo, &size, &info), 0);
        EXPECT_EQ(info.mNumberValidFrames, SInt64(reference.size() / row.channels));
        AudioFileClose(audioFile);

        UInt32 channels = 0;
        ExtAudioFileRef file = OpenWithClient(mp3, true, channels);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(channels, row.channels);
        const std::vector<float> decoded = ReadToEnd<float>(file, channels, 4096);
        ExtAudioFileDispose(file);
        EXPECT_EQ(decoded.size(), reference.size());
        double worst = 0;
        for (size_t i = 0; i < std::min(decoded.size(), reference.size()); ++i)
            worst = std::max(worst, std::fabs(double(decoded[i]) - reference[i]));
        EXPECT_LE(worst, std::ldexp(1.0, -14));
    }
}

// lame's and ffmpeg's files (with and without ID3v2, layer III at 44.1 and
// 22.05 kHz, layer II at 22.05 kHz) with the header of one of their first
// twelve frames damaged: the version bit or bit 7 of the sync byte flipped,
// or the sync byte overwritten. Each opens and reads as mpg123 decodes the
// file with that frame taken out: at most the damaged frame lost, the
// encoder header's trim kept while its own frame is intact, the audio after
// the loss in mpg123's place. Where no header states the priming, our
// decoder trims its delay, which mpg123 keeps.
struct DamagedRow {
    const char* name;
    const char* command;   // makes "%o" from the tone "%i"
    bool tagged;           // the first frame holds an encoder header with the trim
    UInt32 decoderDelay;
};

const DamagedRow kDamagedRows[] = {
    {"lame-v2-44k", "lame --quiet -V 2 %i %o", true, 529},
    {"lame-v2-44k-id3v2", "lame --quiet -V 2 --tt damaged --id3v2-only %i %o", true, 529},
    {"ffmpeg-lame-44k", "ffmpeg -v error -y -i %i -c:a libmp3lame -q:a 2 -f mp3 %o", true, 529},
    {"lame-cbr-22k", "lame --quiet --resample 22.05 -b 64 %i %o", true, 529},
    {"lame-vbr-22k", "lame --quiet --resample 22.05 -V 4 %i %o", true, 529},
    {"ffmpeg-mp2-22k", "ffmpeg -v error -y -i %i -ar 22050 -c:a mp2 -b:a 96k -f mp2 %o", false, 241},
};

// Where each frame of an intact file starts (after its ID3v2 tag), and the
// file's end: the walk must land on it.
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& b)
{
    std::vector<size_t> at;
    size_t p = 0;
    if (b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0)
        p = 10 + ((size_t(b[6] & 127) << 21) | (size_t(b[7] & 127) << 14) | (size_t(b[8] & 127) << 7) | (b[9] & 127));
    while (p + 4 <= b.size()) {
        MPEGAudioHeaderInfo info;
        if (!DecodeMPEGAudioHeader(ReadBE32(b.data() + p), info) || info.mFrameSize == 0)
            break;
        at.push_back(p);
        p += info.mFrameSize;
    }
    at.push_back(p);
    return at;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

std::vector<float> Mpg123Decode(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(RunTool("mpg123 -q -e f32 -s '" + path + "'", &bytes));
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// A damaged-frame row's intact file, made from the tone, with where its
// frames start, its layout and mpg123's decode of it.
struct DamagedRowFile {
    std::string path;
    std::vector<uint8_t> intact;
    std::vector<size_t> starts;
    size_t channels = 0, fpp = 0;
    std::vector<float> whole;
};

void MakeDamagedRowFile(const std::string& scratch, const DamagedRow& row, DamagedRowFile& file)
{
    file.path = scratch + "/" + row.name + ".mp3";
    RunText(Substitute(row.command, scratch + "/tone.wav", file.path));
    file.intact = tvxtools::ReadFile(file.path);
    file.starts = FrameStarts(file.intact);
    ASSERT_EQ(file.starts.back(), file.intact.size()) << row.name;
    ASSERT_GT(file.starts.size(), 40u) << row.name;
    MPEGAudioHeaderInfo first;
    ASSERT_TRUE(DecodeMPEGAudioHeader(ReadBE32(file.intact.data() + file.starts[1]), first));
    file.channels = first.mFormat.mChannelsPerFrame;
    file.fpp = first.mFormat.mFramesPerPacket;
    file.whole = Mpg123Decode(file.path);
}

// Runs body(row, file) on every damaged-frame row's intact file, until a
// fatal failure.
template <class Body>
void ForEachDamagedRowFile(const std::string& scratch, Body&& body)
{
    for (const DamagedRow& row : kDamagedRows) {
        DamagedRowFile made;
        MakeDamagedRowFile(scratch, row, made);
        if (::testing::Test::HasFatalFailure())
            return;
        body(row, made);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Where frame k's audio lies in our decode of a file without it, in
// samples. Our output starts at the stream's first audio frame less the
// decoder delay and the priming the header states (lame's delay, 576);
// where no header trims it, mpg123's samples lead ours by the decoder delay
// (lead). The stretch from the frame before the loss to six frames after it
// is [from, to).
struct LostFramePlace {
    long lead, lostAt, from, to;
};

LostFramePlace PlaceOfLostFrame(const DamagedRow& row, const DamagedRowFile& file, size_t k)
{
    const bool trimmed = row.tagged && k > 0;
    const long channels = long(file.channels), fpp = long(file.fpp);
    const long lead = trimmed ? 0 : long(row.decoderDelay) * channels;
    const long shift = long(row.decoderDelay) + (trimmed ? 576 : 0);
    const long lostAt = ((long(k) - long(row.tagged) - 1) * fpp - shift) * channels;
    return {lead, lostAt, std::max(0L, lostAt - fpp * channels), std::max(0L, lostAt + 6 * fpp * channels)};
}

TEST_F(MPEGExtReads, OneDamagedHeaderAmongTheFirstFramesCostsThatFrame)
{
    if (!HaveTool("mpg123"))
        GTEST_SKIP() << "mpg123 is needed";
    const std::string damaged = sScratch->Path() + "/damaged.mp3", cut = sScratch->Path() + "/cut.mp3";
    ForEachDamagedRowFile(sScratch->Path(), [&](const DamagedRow& row, const DamagedRowFile& made) {
        const std::vector<uint8_t>& intact = made.intact;
        const std::vector<size_t>& starts = made.starts;
        const size_t channels = made.channels, fpp = made.fpp;
        const std::vector<float>& whole = made.whole;
        for (size_t k = 0; k < 12; ++k) {
            // mpg123's decode without the frame.
            std::vector<uint8_t> bytes(intact.begin(), intact.begin() + long(starts[k]));
            bytes.insert(bytes.end(), intact.begin() + long(starts[k + 1]), intact.end());
            WriteFile(cut, bytes);
            const std::vector<float> reference = Mpg123Decode(cut);
            // The frames after the loss whose main data began in the lost
            // frame have none in either decode: mpg123 takes the bytes of
            // the frames before the cut as theirs, which decodes as garbage,
            // while our decoder knows the loss. From the frame before the
            // lost one (the overlap) up to six frames after it, the audio is
            // compared with mpg123's decode of the damaged file instead,
            // which also knows it.
            const bool trimmed = row.tagged && k > 0;
            const LostFramePlace place = PlaceOfLostFrame(row, made, k);
            const size_t lead = size_t(place.lead);
            const size_t skipFrom = size_t(place.from), skipTo = size_t(place.to);
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE(testing::Message() << row.name << ", frame " << k << ", damage " << kind);
                bytes = intact;
                UInt8& at = bytes[starts[k] + (kind == 0 ? 1 : 0)];
                at = kind == 0 ? UInt8(at ^ 0x08) : kind == 1 ? UInt8(at ^ 0x80) : UInt8(0);
                WriteFile(damaged, bytes);
                UInt32 ch = 0;
                ExtAudioFileRef file = OpenWithClient(damaged, true, ch);
                if (file == nullptr)
                    continue; // the open's status is reported
                EXPECT_EQ(ch, channels);
                const std::vector<float> decoded = ReadToEnd<float>(file, ch, 4096);
                ExtAudioFileDispose(file);
                // Where the stream stops short of the length its header
                // states (the frame lost), our decoder's delay, padded at the
                // end as zeros, runs past mpg123's end.
                EXPECT_GE(decoded.size() + lead, reference.size());
                EXPECT_LE(decoded.size() + lead, reference.size() + row.decoderDelay * channels);
                size_t sound = 0;
                for (size_t i = reference.size() > lead ? reference.size() - lead : 0; i < decoded.size(); ++i)
                    sound += decoded[i] != 0.0f;
                EXPECT_EQ(sound, 0u) << "samples past mpg123's end";
                double worst = 0;
                size_t worstAt = 0;
                for (size_t i = 0; i < decoded.size() && i + lead < reference.size(); ++i) {
                    if (i >= skipFrom && i < skipTo)
                        continue;
                    const double e = std::fabs(double(decoded[i]) - reference[i + lead]);
                    if (e > worst) {
                        worst = e;
                        worstAt = i / channels;
                    }
                }
                EXPECT_LE(worst, std::ldexp(1.0, -14)) << "at frame " << worstAt;
                // A lost tag frame costs no audio.
                if (!row.tagged || trimmed) {
                    const std::vector<float> onDamaged = Mpg123Decode(damaged);
                    long lag = long(lead);
                    FindLag(decoded, onDamaged, long(skipTo), 4096, long(channels), long(lead + 4 * fpp * channels),
                            lag);
                    ExpectNoLouderThan(decoded, {{&onDamaged, long(lead)}, {&onDamaged, lag},
                                                 {&whole, long(lead + fpp * channels)}},
                                       long(channels), long(skipFrom), long(skipTo));
                }
            }
        }
    });
}

// The same files with one frame in the middle damaged (the sync byte
// overwritten, or the version bit flipped), which the file reader passes
// over. The frames after the loss whose main data began in the lost frame
// take none from the frames before it (they once did: garbage at over twice
// the tone's level, read with status 0): from the frame before the loss to
// six frames after it no granule is louder than mpg123's decode of the
// damaged file or the intact audio, and elsewhere the audio is mpg123's
// decode of that file.
TEST_F(MPEGExtReads, AFrameLostInTheMiddleTakesNoMainDataFromBeforeIt)
{
    if (!HaveTool("mpg123"))
        GTEST_SKIP() << "mpg123 is needed";
    const std::string damaged = sScratch->Path() + "/damaged_middle.mp3";
    ForEachDamagedRowFile(sScratch->Path(), [&](const DamagedRow& row, const DamagedRowFile& made) {
        const std::vector<size_t>& starts = made.starts;
        const long channels = long(made.channels), fpp = long(made.fpp);
        const size_t k = starts.size() / 2;
        {
            // The intact file loses nothing.
            UInt32 ch = 0;
            ExtAudioFileRef file = OpenWithClient(made.path, true, ch);
            ASSERT_NE(file, nullptr);
            std::vector<ExtAudioFileLostFrames> lost;
            ReadToEnd<float>(file, ch, 4096, &lost);
            ExtAudioFileDispose(file);
            EXPECT_TRUE(lost.empty());
        }
        const LostFramePlace place = PlaceOfLostFrame(row, made, k);
        const long lead = place.lead, lostAt = place.lostAt, from = place.from, to = place.to;
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(testing::Message() << row.name << ", frame " << k << (kind == 0 ? ", sync" : ", version"));
            std::vector<uint8_t> bytes = made.intact;
            if (kind == 0)
                bytes[starts[k]] = 0;
            else
                bytes[starts[k] + 1] ^= 0x08;
            WriteFile(damaged, bytes);
            const std::vector<float> reference = Mpg123Decode(damaged);
            UInt32 ch = 0;
            ExtAudioFileRef file = OpenWithClient(damaged, true, ch);
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(long(ch), channels);
            std::vector<ExtAudioFileLostFrames> lost;
            const std::vector<float> decoded = ReadToEnd<float>(file, ch, 4096, &lost);
            ASSERT_GT(long(decoded.size()), to + 8 * fpp * channels);
            // The reads name the lost frame, where the audio closes up over
            // it.
            ASSERT_EQ(lost.size(), 1u);
            EXPECT_EQ(lost[0].mFrameCount, fpp);
            EXPECT_NEAR(double(lost[0].mStartFrame), double(lostAt / channels), double(fpp));
            // A seek near the loss (its decoder starts some frames before
            // the target, over the loss) lands on the samples of the whole
            // read.
            for (long at : {lostAt / channels - fpp / 2, lostAt / channels + fpp / 2, lostAt / channels + 2 * fpp}) {
                ASSERT_EQ(ExtAudioFileSeek(file, at), 0);
                const std::vector<float> got = ReadToEnd<float>(file, ch, 1000);
                ASSERT_EQ(got.size(), decoded.size() - size_t(at * channels)) << "seek to " << at;
                EXPECT_LE(WorstDifference(got, decoded, at * channels, 0, long(got.size())), std::ldexp(1.0, -14))
                    << "seek to " << at;
            }
            ExtAudioFileDispose(file);
#ifdef TVX_TVCONVERT
            // The converter tool writes the same samples, and its one
            // warning names the stretch the reads name.
            const std::string wav = sScratch->Path() + "/damaged_middle.wav";
            const std::string warning = sScratch->Path() + "/damaged_middle.txt";
            ASSERT_TRUE(RunTool(std::string("'") + TVX_TVCONVERT + "' -q -f wav -d f32 '" + damaged + "' '" + wav +
                                "' 2>'" + warning + "'"));
            const std::vector<uint8_t> said = tvxtools::ReadFile(warning);
            const std::string line(said.begin(), said.end());
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
            EXPECT_NE(line.find("frames " + std::to_string(lost[0].mStartFrame) + " to "), std::string::npos) << line;
            UInt32 wavChannels = 0;
            ExtAudioFileRef converted = OpenWithClient(wav, true, wavChannels);
            ASSERT_NE(converted, nullptr);
            const std::vector<float> written = ReadToEnd<float>(converted, wavChannels, 4096);
            ExtAudioFileDispose(converted);
            EXPECT_EQ(written.size(), decoded.size());
            EXPECT_LE(WorstDifference(written, decoded, 0, 0, long(written.size())), 0.0) << "tvconvert";
#endif

            EXPECT_LE(WorstDifference(decoded, reference, lead, 0, from), std::ldexp(1.0, -14)) << "before the loss";
            // mpg123 may decode the damaged header's frame as a frame of
            // its own: past the stretch its audio lags ours by that.
            long lag = 0;
            ASSERT_TRUE(FindLag(decoded, reference, to, 4096, channels, lead + 4 * fpp * channels, lag));
            EXPECT_LE(WorstDifference(decoded, reference, lag, to, long(decoded.size())), std::ldexp(1.0, -14))
                << "after the loss";
            ExpectNoLouderThan(decoded, {{&reference, lead}, {&reference, lag}, {&made.whole, lead + fpp * channels}},
                               channels, from, to);
        }
    });
}

#ifdef TVX_TVCONVERT
// The converter tool delivers the same length as a read through the API.
TEST_F(MPEGExtReads, TvconvertWritesTheWholeFile)
{
    for (const MPEGRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::vector<int16_t> reference = Reference(row);
        const std::string wav = sScratch->Path() + "/" + row.name + ".wav";
        ASSERT_TRUE(RunTool(std::string("'") + TVX_TVCONVERT + "' -f wav -d s16 '" + Path(row) + "' '" + wav + "'"));
        std::string probe = RunText("ffprobe -v error -count_packets -show_entries stream=channels,duration_ts "
                                    "-of default=nw=1 '" + wav + "'");
        const long long channels = ProbeValue(probe, "channels");
        ASSERT_GT(channels, 0);
        EXPECT_EQ(ProbeValue(probe, "duration_ts"), (long long)(reference.size() / size_t(channels)));
    }
}
#endif

} // namespace

// Two encoder runs whose files are joined end to end (cat a.mp3 b.mp3).
struct JoinRow {
    const char* name;
    const char* first;  // makes "%o" from "%i"
    const char* second;
};

// Makes the row's two files (the first from firstInput, the second from
// secondInput) at a and b, and their join at joined.
void MakeJoinedFile(const JoinRow& row, const std::string& firstInput, const std::string& secondInput,
                    const std::string& a, const std::string& b, const std::string& joined)
{
    RunText(Substitute(row.first, firstInput, a));
    RunText(Substitute(row.second, secondInput, b));
    std::vector<uint8_t> bytes = tvxtools::ReadFile(a);
    const std::vector<uint8_t> second = tvxtools::ReadFile(b);
    bytes.insert(bytes.end(), second.begin(), second.end());
    WriteFile(joined, bytes);
}

// Two MP3 files joined end to end (cat a.mp3 b.mp3), each with its own
// encoder header and, for ffmpeg's, its own ID3v2 tag: the first file's
// header counts only its own frames, yet the whole stream reads. The first
// part is mpg123's gapless decode of the first file (its priming trimmed);
// after the first file's last frame comes mpg123's untrimmed decode of the
// second, all of it, and the length is what the read gives (the second
// file's encoder header frame is no packet). The packet table states the
// first file's priming (the encoder's delay; mpg123 trims the decoder's too)
// and no remainder.
TEST_F(MPEGExtReads, FilesJoinedEndToEndReadWhole)
{
    TVX_SKIP_UNLESS_TOOLS("mpg123");
    const JoinRow rows[] = {
        {"lame cbr + lame vbr", "lame --quiet -b 128 %i %o", "lame --quiet -V 4 %i %o"},
        {"ffmpeg + ffmpeg", "ffmpeg -v error -y -i %i -c:a libmp3lame -b:a 96k -f mp3 %o",
         "ffmpeg -v error -y -i %i -t 1.3 -c:a libmp3lame -q:a 4 -f mp3 %o"},
        {"lame 22.05 kHz, twice", "lame --quiet --resample 22.05 -b 64 %i %o",
         "lame --quiet --resample 22.05 -b 64 %i %o"},
    };
    const std::string tone = sScratch->Path() + "/tone.wav";
    const std::string a = sScratch->Path() + "/joined_a.mp3", b = sScratch->Path() + "/joined_b.mp3";
    const std::string joined = sScratch->Path() + "/joined.mp3";
    for (const JoinRow& row : rows) {
        SCOPED_TRACE(row.name);
        MakeJoinedFile(row, tone, tone, a, b, joined);

        const std::vector<float> firstTrimmed = Mpg123Decode(a);
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(RunTool("mpg123 -q --no-gapless -e f32 -s '" + a + "'", &pcm));
        std::vector<float> firstWhole(pcm.size() / 4);
        std::memcpy(firstWhole.data(), pcm.data(), firstWhole.size() * 4);
        ASSERT_TRUE(RunTool("mpg123 -q --no-gapless -e f32 -s '" + b + "'", &pcm));
        std::vector<float> secondWhole(pcm.size() / 4);
        std::memcpy(secondWhole.data(), pcm.data(), secondWhole.size() * 4);
        ASSERT_GT(firstTrimmed.size(), 10000u);
        ASSERT_GT(secondWhole.size(), 10000u);

        UInt32 channels = 0;
        ExtAudioFileRef file = OpenWithClient(joined, true, channels);
        ASSERT_NE(file, nullptr);
        const std::vector<float> decoded = ReadToEnd<float>(file, channels, 4096);
        SInt64 length = 0;
        UInt32 lengthSize = sizeof length;
        EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &lengthSize, &length), 0);
        EXPECT_EQ(length, SInt64(decoded.size() / channels)) << "the length is what a read gives";
        ExtAudioFileDispose(file);

        // The priming mpg123 trims: where its gapless decode starts in its
        // untrimmed one.
        size_t priming = 0;
        double best = 1e9;
        for (size_t p = 0; p + 4096 < firstWhole.size() && p < 4000 * channels; p += channels) {
            double worst = 0;
            for (size_t i = 0; i < 4096 && worst < best; ++i)
                worst = std::max(worst, std::fabs(double(firstWhole[p + i]) - firstTrimmed[i]));
            if (worst < best)
                best = worst, priming = p;
        }
        ASSERT_LE(best, std::ldexp(1.0, -14));
        const size_t secondAt = firstWhole.size() - priming;
        ASSERT_GE(decoded.size(), secondAt + secondWhole.size());
        // At most the decoder's delay beyond the second file's frames.
        EXPECT_LE(decoded.size(), secondAt + secondWhole.size() + 529 * channels);
        double worst = 0;
        for (size_t i = 0; i < firstTrimmed.size(); ++i)
            worst = std::max(worst, std::fabs(double(decoded[i]) - firstTrimmed[i]));
        for (size_t i = 0; i < secondWhole.size(); ++i)
            worst = std::max(worst, std::fabs(double(decoded[secondAt + i]) - secondWhole[i]));
        EXPECT_LE(worst, std::ldexp(1.0, -14));

        AudioFileID audioFile = OpenPath(joined);
        ASSERT_NE(audioFile, nullptr);
        AudioFilePacketTableInfo info{};
        UInt32 size = sizeof info;
        EXPECT_EQ(AudioFileGetProperty(audioFile, kAudioFilePropertyPacketTableInfo, &size, &info), 0);
        EXPECT_EQ(SInt64(info.mPrimingFrames) + 529, SInt64(priming / channels)); // the decoder trims its delay
        EXPECT_EQ(info.mRemainderFrames, 0u);
        AudioFileClose(audioFile);
    }
}

// A short MP3 (a few frames) joined with another of other channels or rate
// (cat jingle.mp3 song.mp3): the file is the first stream, which ends where
// the second begins. It reads whole with status 0, as mpg123 decodes the
// short file alone; it did not open for reading at all when fewer than ten
// packets came before the other stream's headers.
TEST_F(MPEGExtReads, AShortStreamBeforeAnotherOfOtherChannelsReadsWhole)
{
    TVX_SKIP_UNLESS_TOOLS("mpg123");
    const JoinRow rows[] = {
        {"mono jingle + stereo", "lame --quiet -m m -b 64 %i %o", "lame --quiet -b 128 %i %o"},
        {"22.05 kHz jingle + 44.1 kHz", "ffmpeg -v error -y -i %i -ar 22050 -c:a libmp3lame -b:a 64k -f mp3 %o",
         "ffmpeg -v error -y -i %i -c:a libmp3lame -b:a 128k -f mp3 %o"},
    };
    const std::string tone = sScratch->Path() + "/tone.wav";
    const std::string jingleWav = sScratch->Path() + "/jingle.wav";
    RunText("ffmpeg -v error -y -i '" + tone + "' -t 0.12 '" + jingleWav + "'");
    const std::string a = sScratch->Path() + "/short_a.mp3", b = sScratch->Path() + "/short_b.mp3";
    const std::string joined = sScratch->Path() + "/short_joined.mp3";
    for (const JoinRow& row : rows) {
        SCOPED_TRACE(row.name);
        MakeJoinedFile(row, jingleWav, tone, a, b, joined);
        ASSERT_LT(FrameStarts(tvxtools::ReadFile(a)).size(), 12u) << "the first file is short";

        const std::vector<float> reference = Mpg123Decode(a);
        ASSERT_FALSE(reference.empty());
        UInt32 channels = 0;
        ExtAudioFileRef file = OpenWithClient(joined, true, channels);
        ASSERT_NE(file, nullptr);
        const std::vector<float> decoded = ReadToEnd<float>(file, channels, 4096);
        ExtAudioFileDispose(file);
        ASSERT_EQ(decoded.size(), reference.size());
        double worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, std::fabs(double(decoded[i]) - reference[i]));
        EXPECT_LE(worst, std::ldexp(1.0, -14));
    }
}

// A lame CBR file (its "Info" header counts no frames, so the packet count
// comes from the bytes at the audio's bit rate) with the bit rate of one
// audio frame's header damaged to a higher one, as a flipped bit leaves it:
// the first audio frame (whose bit rate the count was taken at) or one in
// the middle (whose longer stated length swallowed the frames after it).
// The damaged frame alone is lost: before it the read is mpg123's decode of
// the intact file, after it the same one frame later, and the read keeps
// the length the header states (the encoder's padding makes up the frame).
TEST_F(MPEGExtReads, ADamagedBitRateCostsOnlyItsFrame)
{
    TVX_SKIP_UNLESS_TOOLS("mpg123");
    const std::string mp3 = sScratch->Path() + "/bitrate.mp3", damaged = sScratch->Path() + "/bitrate_damaged.mp3";
    RunText(Substitute("lame --quiet -b 128 %i %o", sScratch->Path() + "/tone.wav", mp3));
    const std::vector<uint8_t> intact = tvxtools::ReadFile(mp3);
    const std::vector<size_t> starts = FrameStarts(intact);
    ASSERT_GT(starts.size(), 40u);
    const std::vector<float> whole = Mpg123Decode(mp3);
    const size_t channels = 2, frame = 1152 * channels;
    for (size_t k : {size_t(1), size_t(20)}) { // frame 0 holds the "Info" header
        SCOPED_TRACE(testing::Message() << "frame " << k);
        std::vector<uint8_t> bytes = intact;
        ASSERT_EQ(bytes[starts[k] + 2] >> 4, 9); // 128 kbit/s
        bytes[starts[k] + 2] = uint8_t((bytes[starts[k] + 2] & 0x0F) | (0x0B << 4)); // 192 kbit/s
        WriteFile(damaged, bytes);

        UInt32 readChannels = 0;
        ExtAudioFileRef file = OpenWithClient(damaged, true, readChannels);
        ASSERT_NE(file, nullptr);
        const std::vector<float> decoded = ReadToEnd<float>(file, readChannels, 4096);
        ExtAudioFileDispose(file);
        ASSERT_EQ(readChannels, channels);
        ASSERT_EQ(decoded.size(), whole.size());
        // Our output starts at audio frame 1 less lame's delay and the
        // decoder's (576 + 529).
        const long lostAt = (long(k) - 1) * long(frame) - 1105 * long(channels);
        double worst = 0;
        for (long i = 0; i < std::max(0L, lostAt - long(frame)); ++i)
            worst = std::max(worst, std::fabs(double(decoded[size_t(i)]) - whole[size_t(i)]));
        for (size_t i = size_t(std::max(0L, lostAt + 3 * long(frame))); i + frame < decoded.size(); ++i)
            worst = std::max(worst, std::fabs(double(decoded[i]) - whole[i + frame]));
        EXPECT_LE(worst, std::ldexp(1.0, -14));
    }
}
