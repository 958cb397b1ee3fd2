// MP3 files read through ExtAudioFile with the built-in decoder: the LAME
// delay and padding are trimmed, and the samples agree with ffmpeg's
// decoding of the same file.
#include <Tonivex/ExtAudioFile.h>

#include "ScannedFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tvxtest;

// Encodes a generated 1.3 second tone with lame at three settings and decodes each result twice,
// once to raw bytes with the ffmpeg tool and once through ExtAudioFile. The client format takes
// its rate and channel count from ffprobe, so the two decodes can be compared sample by sample.
// The stated length is checked first, then the number of samples read, then the largest difference
// between them.
TEST(MP3Decoding, ExtAudioFileReadsWhatFfmpegDecodes)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg");
    const tvxtools::ScratchDir scratch("tvx_mp3_decoding");
    const std::string dir = scratch.Path();
    const char* const options[] = {"-b 128", "-V 2", "--abr 56 -m m"};
    int index = 0;
    for (const char* option : options) {
        SCOPED_TRACE(option);
        std::string wav = dir + "/tone.wav", mp3 = dir + "/file" + std::to_string(index++) + ".mp3";
        RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=330:duration=1.3' -ac 2 -ar 44100 '" + wav + "'");
        RunText("lame --quiet " + std::string(option) + " '" + wav + "' '" + mp3 + "'");
        std::vector<uint8_t> reference;
        ASSERT_TRUE(RunTool("ffmpeg -v error -i '" + mp3 + "' -f s16le -", &reference));
        std::string streamText =
            RunText("ffprobe -v error -show_entries stream=channels,sample_rate -of default=nw=1 '" + mp3 + "'");
        // The last option encodes to mono although the WAV is stereo, so the channel count is
        // probed for each file.
        UInt32 channels = UInt32(ProbeValue(streamText, "channels"));
        double rate = double(ProbeValue(streamText, "sample_rate"));

        PlURLRef url = URLForPath(mp3);
        ExtAudioFileRef file = nullptr;
        ASSERT_EQ(ExtAudioFileOpenURL(url, &file), 0);
        PlRelease(url);
        AudioStreamBasicDescription client{};
        client.mSampleRate = rate;
        client.mFormatID = kAudioFormatLinearPCM;
        client.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        client.mFramesPerPacket = 1;
        client.mChannelsPerFrame = channels;
        client.mBitsPerChannel = 16;
        client.mBytesPerFrame = client.mBytesPerPacket = 2 * channels;
        ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
        SInt64 length = 0;
        UInt32 size = sizeof length;
        ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &length), 0);
        // The reference is counted in bytes, at two per sample: 229320 bytes in stereo are 229320
        // / 4 = 57330 frames.
        EXPECT_EQ(length, SInt64(reference.size() / (2 * channels)));
        std::vector<int16_t> decoded;
        for (;;) {
            std::vector<int16_t> block(1000 * channels);
            // Built anew on each pass, so every read is offered the full 1000 frames whatever the
            // previous one left in the list.
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0].mNumberChannels = channels;
            list.mBuffers[0].mDataByteSize = UInt32(block.size() * 2);
            list.mBuffers[0].mData = block.data();
            UInt32 frames = 1000;
            ASSERT_EQ(ExtAudioFileRead(file, &frames, &list), 0);
            // Zero frames with status 0 marks the end of the file.
            if (frames == 0)
                break;
            // A read may deliver fewer frames than asked, and the rest of the block is then not
            // audio.
            decoded.insert(decoded.end(), block.begin(), block.begin() + frames * channels);
        }
        ExtAudioFileDispose(file);
        // This must stop the test on a mismatch, since the loop below indexes the reference by the
        // decoded length.
        ASSERT_EQ(decoded.size() * 2, reference.size());
        int worst = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            int16_t r;
            std::memcpy(&r, reference.data() + 2 * i, 2);
            worst = std::max(worst, std::abs(int(decoded[i]) - int(r)));
        }
        // One 16-bit step is allowed for rounding that differs between decoders.
        EXPECT_LE(worst, 1);
    }
}
