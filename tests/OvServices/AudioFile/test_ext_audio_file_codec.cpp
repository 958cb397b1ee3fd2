// Extended audio files of a compressed format: a test codec with priming
// and remainder frames and variable-size packets of 1024 frames. The files
// written are checked by decoding their packets independently of the
// converter; reading hides the priming and remainder frames, seeks land on
// the exact frame (inside a packet, across the priming, at and past the
// end), a layered file is read in its upper layer, and the statuses of
// unknown packet sizes, instrumentation and converter settings.
#include <Tonivex/AudioFormat.h>
#include <Tonivex/ExtAudioFile.h>

#include "ExtAudioFileTestSupport.h"
#include "PacketCodec.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tvxtest;

namespace {

// Buffer sizes below multiply frames by kChannels, and by 2 again for the bytes of a 16-bit
// sample, so one stereo frame takes 4 bytes.
constexpr UInt32 kChannels = 2;
// Not a multiple of the 1024-frame packet, so the last packet is part audio and part remainder:
// 2112 priming + 30000 input = 32112 frames, which need 32 packets (32768 frames) and leave 656
// over.
constexpr UInt32 kFrameCount = 30000;

// Stereo samples: a constant stretch (stored as constant packets) then noise.
std::vector<SInt16> Input(UInt32 frames)
{
    // Samples are interleaved: frame i starts at index i * kChannels. The fixed seed gives the
    // same samples on each call, so a test can compare against its own copy of the input.
    std::vector<SInt16> out(size_t(frames) * kChannels);
    uint32_t x = 12345;
    for (size_t i = 0; i < frames; ++i) {
        for (UInt32 ch = 0; ch < kChannels; ++ch) {
            // The generator advances in the constant stretch too, so the noise at a frame does not
            // depend on where that stretch ends. The high half of the state becomes the sample.
            x = x * 1664525u + 1013904223u;
            // The channels hold different constants, so swapped or merged channels would show.
            // With fewer than 5000 frames, as in Input(3000), the result has no noise at all.
            out[i * kChannels + ch] = i < 5000 ? SInt16(ch == 0 ? 1234 : -77) : SInt16(x >> 16);
        }
    }
    return out;
}

// Opens a file and gives it an interleaved 16-bit client format. Returns null when the open fails,
// which callers check before use; otherwise the caller owns the file and must dispose it. The
// client rate should match the rate of the layer that is read, or the frame counts the tests
// compare would be those of resampled audio.
ExtAudioFileRef OpenForReading(const std::string& path, Float64 clientRate = 44100)
{
    // The codec has to be known before the client format is set below, since that is where a
    // decoder for the coded packets is needed.
    pcodec::Register();
    PlURLRef url = URLForPath(path);
    ExtAudioFileRef file = nullptr;
    EXPECT_EQ(ExtAudioFileOpenURL(url, &file), 0);
    PlRelease(url);
    if (file == nullptr)
        return nullptr;
    AudioStreamBasicDescription client = pcodec::Int16Format(kChannels, clientRate);
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    return file;
}

// Encodes the whole input through ExtAudioFile and closes the file. An ASSERT in here leaves only
// this helper, not the calling test; a failed write then shows up in the caller's own checks.
void WriteCodedFile(const std::string& path, const std::vector<SInt16>& input)
{
    pcodec::Register();
    PlURLRef url = URLForPath(path);
    AudioStreamBasicDescription coded = pcodec::CodedFormat(kChannels, 44100);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileOXFType, &coded, nullptr, kAudioFileFlags_EraseFile, &file), 0);
    PlRelease(url);
    AudioStreamBasicDescription client = pcodec::Int16Format(kChannels, 44100);
    // Must come before the first write: the encoder follows from the client format, and without
    // one the packet size of the new file is unknown.
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    const size_t frames = input.size() / kChannels;
    for (size_t at = 0; at < frames;) {
        // 3001 frames share no boundary with packets of 1024, so writes begin and end inside
        // packets and the encoder has to carry frames over. For 30000 frames that is nine writes
        // of 3001 and one of 2991.
        UInt32 n = UInt32(std::min<size_t>(3001, frames - at));
        // The buffer type wants a mutable pointer, although a write only reads from it. The size
        // is in bytes: 3001 frames * 2 * 2 channels = 12004.
        OneBuffer b(const_cast<SInt16*>(&input[at * kChannels]), n * 2 * kChannels, kChannels);
        ASSERT_EQ(ExtAudioFileWrite(file, n, &b.list), 0);
        at += n;
    }
    // Dispose completes the file: the frames of the last, partly filled packet are still waiting
    // for it. Reading the file back before this call would miss them.
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

// Reads up to maxFrames from frame `from` in reads of 500 frames.
std::vector<SInt16> ReadFrom(ExtAudioFileRef file, SInt64 from, size_t maxFrames)
{
    // Seek and Tell count client frames of valid audio, so 0 is the first frame after the priming.
    // The position is checked at both ends of the read, and also holds for a seek past the end,
    // where it stays at the requested frame.
    EXPECT_EQ(ExtAudioFileSeek(file, from), 0);
    SInt64 told = -1;
    ExtAudioFileTell(file, &told);
    EXPECT_EQ(told, from);
    std::vector<SInt16> out;
    std::vector<SInt16> buffer(500 * kChannels);
    // The limit is checked between reads, so the result can exceed maxFrames by up to 499 frames
    // when that is not a multiple of 500. Callers either pass a multiple, such as 3000, or ask for
    // more than the file has left.
    while (out.size() < maxFrames * kChannels) {
        // Built anew for each read, because a read replaces the byte size in the list with what it
        // delivered; a short read would otherwise shrink the room offered to the next one.
        OneBuffer b(buffer.data(), UInt32(buffer.size() * 2), kChannels);
        UInt32 n = 500;
        EXPECT_EQ(ExtAudioFileRead(file, &n, &b.list), 0);
        // Zero frames with a zero status is the end of the file. A short read alone does not end
        // the loop.
        if (n == 0)
            break;
        EXPECT_EQ(b.list.mBuffers[0].mDataByteSize, n * 2 * kChannels);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * kChannels);
    }
    ExtAudioFileTell(file, &told);
    EXPECT_EQ(told, from + SInt64(out.size() / kChannels));
    return out;
}

// Cuts the expected frames out of a reference, clamped as a read at the end of the file is. With
// 30000 stereo frames, from 29999 and count 3000 give samples 59998 to 60000, one frame; from
// 35000 gives an empty vector.
std::vector<SInt16> Frames(const std::vector<SInt16>& all, size_t from, size_t count)
{
    // From here on `from` is a sample index, no longer a frame number, and the line below relies
    // on that.
    from = std::min(from * kChannels, all.size());
    size_t end = std::min(all.size(), from + count * kChannels);
    return std::vector<SInt16>(all.begin() + SInt64(from), all.begin() + SInt64(end));
}

} // namespace

// Goes around ExtAudioFile for reading: the AudioFile calls deliver raw packets, so nothing hides
// the priming or the remainder and both can be inspected.
TEST(ExtAudioFileCodec, EncodedPacketsHoldPrimingInputAndRemainder)
{
    TempFile target({}, ".oxf");
    const std::vector<SInt16> input = Input(kFrameCount);
    WriteCodedFile(target.path, input);

    // The packets, decoded here without a converter: priming silence, the
    // input, the remainder silence.
    PlURLRef url = URLForPath(target.path);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
    PlRelease(url);
    AudioFilePacketTableInfo info{};
    UInt32 size = sizeof info;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info), 0);
    EXPECT_EQ(info.mNumberValidFrames, SInt64(kFrameCount));
    EXPECT_EQ(info.mPrimingFrames, pcodec::kPriming);
    // The stream is 2112 + 30000 = 32112 frames. Rounding up to whole packets gives 32, and the
    // remainder is 32768 - 32112 = 656 frames.
    const UInt32 total = pcodec::kPriming + kFrameCount;
    const UInt32 packets = (total + pcodec::kFrames - 1) / pcodec::kFrames;
    EXPECT_EQ(info.mRemainderFrames, packets * pcodec::kFrames - total);
    SInt64 packetCount = 0;
    // The size is both input and output, so it is set again before each property call; 8 is the
    // size of the SInt64 that receives the count.
    size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packetCount), 0);
    ASSERT_EQ(packetCount, SInt64(packets));
    // Larger than the cookie on purpose, so that the size returned below shows the cookie's real
    // length and not the length of the buffer.
    std::vector<UInt8> cookie(16);
    size = UInt32(cookie.size());
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &size, cookie.data()), 0);
    EXPECT_EQ(size, pcodec::kCookieSize);
    EXPECT_EQ(cookie[0], 'P');

    std::vector<SInt16> decoded;
    // Packets vary in size, so the buffer is made for the worst case, each packet at its maximum.
    // The descriptions then tell where each one starts and how long it is.
    std::vector<UInt8> bytes(size_t(packets) * pcodec::MaxPacketSize(kChannels));
    std::vector<AudioStreamPacketDescription> d(packets);
    // On input these are the room in bytes and the packets wanted, on output what was read. All
    // the packets have to arrive in this one call.
    UInt32 byteCount = UInt32(bytes.size()), n = packets;
    ASSERT_EQ(AudioFileReadPacketData(file, false, &byteCount, d.data(), 0, &n, bytes.data()), 0);
    ASSERT_EQ(n, packets);
    std::vector<SInt16> frames(pcodec::kFrames * kChannels);
    size_t constantPackets = 0;
    for (UInt32 i = 0; i < n; ++i) {
        ASSERT_TRUE(pcodec::DecodePacket(&bytes[size_t(d[i].mStartOffset)], d[i].mDataByteSize, kChannels,
                                         frames.data()));
        // A first byte of 1 marks a packet stored as a constant. The comparison adds 0 or 1 to the
        // count.
        constantPackets += bytes[size_t(d[i].mStartOffset)] == 1;
        decoded.insert(decoded.end(), frames.begin(), frames.end());
    }
    // Packets 0 and 1 lie wholly in the priming. The constant stretch covers stream frames 2112 to
    // 7111, which holds packets 3, 4 and 5 whole; packet 2 mixes silence with the constants and
    // packet 6 runs into the noise. That makes five.
    EXPECT_GE(constantPackets, 5u) << "the silence and the constant stretch";
    AudioFileClose(file);
    // Checked before the loops below, which index up to this size.
    ASSERT_EQ(decoded.size(), size_t(packets) * pcodec::kFrames * kChannels);
    for (size_t i = 0; i < size_t(pcodec::kPriming) * kChannels; ++i)
        ASSERT_EQ(decoded[i], 0) << i;
    EXPECT_EQ(Frames(decoded, pcodec::kPriming, kFrameCount), input);
    // Samples 64224 to 65535, the 656 remainder frames of both channels.
    for (size_t i = size_t(total) * kChannels; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], 0) << i;
}

// One open file serves the whole test, so each seek also has to undo the decoder state and
// position that the reads before it left behind.
TEST(ExtAudioFileCodec, ReadingHidesPrimingAndSeeksToTheFrame)
{
    TempFile target({}, ".oxf");
    const std::vector<SInt16> input = Input(kFrameCount);
    WriteCodedFile(target.path, input);
    ExtAudioFileRef file = OpenForReading(target.path);
    ASSERT_NE(file, nullptr);
    AudioConverterRef converter = 0;
    UInt32 size = sizeof converter;
    // The file is coded and the client is PCM, so setting the client format in OpenForReading must
    // have made a converter.
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_AudioConverter, &size, &converter), 0);
    EXPECT_NE(converter, 0u);
    SInt64 length = 0;
    size = 8;
    // The length counts valid frames only: 30000, and not the 32768 frames that the packets decode
    // to.
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &length), 0);
    EXPECT_EQ(length, SInt64(kFrameCount));

    // From the start: the first valid frame first, the last valid frame last.
    EXPECT_EQ(ReadFrom(file, 0, kFrameCount + 100), input);
    // Seeks: inside the first packet, at packet boundaries, inside the
    // priming span of the stream (frame 10000 reads from packet 9, whose
    // first frame is 7104 frames into the valid audio, and discards 2896),
    // near, at and past the end; backwards after forwards.
    const SInt64 seeks[] = {1, 1023, 1024, 2111, 2112, 10000, 29000, kFrameCount - 1, kFrameCount,
                            kFrameCount + 5000, 500, 0};
    // Each seek is followed by up to six reads of 500 frames. Seeking to 29999 yields one frame;
    // 30000 and 35000 yield none and are not errors.
    for (SInt64 at : seeks) {
        std::vector<SInt16> got = ReadFrom(file, at, 3000);
        EXPECT_EQ(got, Frames(input, size_t(at), 3000)) << "seek to " << at;
    }
    // A Float32 client: the decoder's 16-bit output converted after it.
    AudioStreamBasicDescription asFloat = NativePCM(44100, kChannels, 32, true);
    // The client format is changed on a file that has already been read, so the converter has to
    // be set up for the new format. The seek after it gives a known start, as the last read
    // stopped at frame 3000.
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof asFloat, &asFloat), 0);
    ASSERT_EQ(ExtAudioFileSeek(file, 10000), 0);
    std::vector<float> floats(3000 * kChannels);
    OneBuffer b(floats.data(), UInt32(floats.size() * 4), kChannels);
    UInt32 n = 3000;
    // A single call has to deliver all 3000 frames, although they span several packets of 1024.
    // Frame 10000 is beyond the constant stretch, so a wrong offset would show in the noise.
    ASSERT_EQ(ExtAudioFileRead(file, &n, &b.list), 0);
    ASSERT_EQ(n, 3000u);
    // A 16-bit value divided by 32768 is exact in a float, which is why the comparison needs no
    // tolerance.
    for (size_t i = 0; i < floats.size(); ++i)
        ASSERT_EQ(floats[i], input[10000 * kChannels + i] / 32768.0f) << i;
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

TEST(ExtAudioFileCodec, LayeredFileIsReadInItsUpperLayer)
{
    // A file of the base layer (44100 Hz, 1024 frames per packet) whose
    // cookie names a layered stream: written at the upper layer's rate with
    // its packet-table info in upper-layer frames, which the file rescales
    // to its base layer when it closes.
    pcodec::Register();
    const std::vector<SInt16> input = Input(kFrameCount);
    const UInt32 total = pcodec::kPriming + kFrameCount;
    const UInt32 packets = (total + pcodec::kFrames - 1) / pcodec::kFrames;
    const UInt32 remainder = packets * pcodec::kFrames - total;
    // Filled with zeros for the whole packet count, so the priming in front and the remainder
    // behind are silent once the input has been copied to frame 2112.
    std::vector<SInt16> stream(size_t(packets) * pcodec::kFrames * kChannels, 0);
    std::copy(input.begin(), input.end(), stream.begin() + size_t(pcodec::kPriming) * kChannels);
    TempFile target({}, ".oxf");
    {
        PlURLRef url = URLForPath(target.path);
        // The upper layer has twice the rate and twice the frames per packet, so a packet lasts
        // equally long in both layers: 2048 / 88200 s = 1024 / 44100 s.
        AudioStreamBasicDescription upper = pcodec::CodedFormat(kChannels, 88200, 2 * pcodec::kFrames);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileOXFType, &upper, kAudioFileFlags_EraseFile, &file), 0);
        PlRelease(url);
        std::vector<UInt8> cookie = pcodec::MakeCookie(kChannels, true, 44100);
        // The cookie is set before any packet is written. It is what tells the file that there are
        // two layers; the format given at creation names only the upper one.
        ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(cookie.size()), cookie.data()),
                  0);
        // The cookie's two layers became the file's format list.
        UInt32 size = 0, writable = 0;
        ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyFormatList, &size, &writable), 0);
        EXPECT_EQ(size, 2 * sizeof(AudioFormatListItem));
        std::vector<UInt8> bytes;
        std::vector<AudioStreamPacketDescription> d;
        for (UInt32 p = 0; p < packets; ++p) {
            std::vector<UInt8> packet = pcodec::EncodePacket(&stream[size_t(p) * pcodec::kFrames * kChannels], kChannels);
            // The description is added before the bytes, since bytes.size() is this packet's start
            // offset only until the packet is appended.
            d.push_back({SInt64(bytes.size()), 0, UInt32(packet.size())});
            bytes.insert(bytes.end(), packet.begin(), packet.end());
        }
        UInt32 n = packets;
        ASSERT_EQ(AudioFileWritePackets(file, false, UInt32(bytes.size()), d.data(), 0, &n, bytes.data()), 0);
        // Everything is doubled: 60000 valid + 4224 priming + 1312 remainder = 65536 frames, which
        // is 32 packets of 2048.
        AudioFilePacketTableInfo info{SInt64(2 * kFrameCount), 2 * pcodec::kPriming, 2 * remainder};
        ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyPacketTableInfo, sizeof info, &info), 0);
        // Closing is the step that rescales the table, so the checks below open the file again
        // rather than ask this one.
        ASSERT_EQ(AudioFileClose(file), 0);
    }
    {
        PlURLRef url = URLForPath(target.path);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
        PlRelease(url);
        AudioStreamBasicDescription format{};
        UInt32 size = sizeof format;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format), 0);
        // The data format is now that of the base layer, and the three packet-table counts are
        // halved with it: 60000, 4224 and 1312 have become 30000, 2112 and 656.
        EXPECT_EQ(format.mSampleRate, 44100.0);
        EXPECT_EQ(format.mFramesPerPacket, pcodec::kFrames);
        AudioFilePacketTableInfo info{};
        size = sizeof info;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info), 0);
        EXPECT_EQ(info.mNumberValidFrames, SInt64(kFrameCount));
        EXPECT_EQ(info.mPrimingFrames, pcodec::kPriming);
        EXPECT_EQ(info.mRemainderFrames, remainder);
        AudioFormatListItem items[2] = {};
        size = sizeof items;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFormatList, &size, items), 0);
        ASSERT_EQ(size, sizeof items);
        // The format list still offers both layers, with the upper one first.
        EXPECT_EQ(items[0].mASBD.mSampleRate, 88200.0);
        EXPECT_EQ(items[1].mASBD.mSampleRate, 44100.0);
        AudioFileClose(file);
    }
    // Read through ExtAudioFile: the upper layer, every frame twice.
    ExtAudioFileRef file = OpenForReading(target.path, 88200);
    ASSERT_NE(file, nullptr);
    AudioStreamBasicDescription fileFormat{};
    UInt32 size = sizeof fileFormat;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &fileFormat), 0);
    EXPECT_EQ(fileFormat.mSampleRate, 88200.0);
    EXPECT_EQ(fileFormat.mFramesPerPacket, 2 * pcodec::kFrames);
    SInt64 length = 0;
    size = 8;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &length), 0);
    EXPECT_EQ(length, SInt64(2 * kFrameCount));
    std::vector<SInt16> doubled;
    // The expected audio repeats each input frame as a pair, both channels together: frames 0 and
    // 1 are input frame 0, frames 2 and 3 are input frame 1, and so on.
    for (size_t i = 0; i < kFrameCount; ++i)
        for (int r = 0; r < 2; ++r)
            doubled.insert(doubled.end(), input.begin() + SInt64(i * kChannels), input.begin() + SInt64((i + 1) * kChannels));
    EXPECT_EQ(ReadFrom(file, 0, 2 * kFrameCount + 10), doubled);
    // Both targets are odd, so they land on the second frame of a pair: 20001 is the repeat of
    // input frame 10000. From 59993 only 7 frames are left, and the read must stop there.
    for (SInt64 at : {SInt64(20001), SInt64(2 * kFrameCount - 7)})
        EXPECT_EQ(ReadFrom(file, at, 3000), Frames(doubled, size_t(at), 3000)) << at;
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

TEST(ExtAudioFileCodec, UnknownPacketSizesAndPCMOnlyLength)
{
    pcodec::Register();
    // A compressed file without packets has no maximum packet size: it opens
    // (directly and wrapped) and reads as 0 frames.
    TempFile empty({}, ".oxf");
    {
        PlURLRef url = URLForPath(empty.path);
        AudioStreamBasicDescription coded = pcodec::CodedFormat(kChannels, 44100);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileOXFType, &coded, kAudioFileFlags_EraseFile, &file), 0);
        PlRelease(url);
        ASSERT_EQ(AudioFileClose(file), 0);
    }
    // Kept for two opens, the direct one and the one to be wrapped, and released after the second.
    PlURLRef url = URLForPath(empty.path);
    ExtAudioFileRef ext = nullptr;
    // Shared by both ways of opening. Setting the client format has to succeed although there is
    // no packet to take a size from, and the frame count must drop from 4096 to 0 with a zero
    // status.
    auto readsNothing = [&](ExtAudioFileRef e) {
        AudioStreamBasicDescription client = pcodec::Int16Format(kChannels, 44100);
        ASSERT_EQ(ExtAudioFileSetProperty(e, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
        std::vector<UInt8> bytes(4096 * client.mBytesPerFrame);
        OneBuffer b(bytes.data(), UInt32(bytes.size()), kChannels);
        UInt32 frames = 4096;
        EXPECT_EQ(ExtAudioFileRead(e, &frames, &b.list), 0);
        EXPECT_EQ(frames, 0u);
    };
    ASSERT_EQ(ExtAudioFileOpenURL(url, &ext), 0);
    readsNothing(ext);
    ExtAudioFileDispose(ext);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
    PlRelease(url);
    ASSERT_EQ(ExtAudioFileWrapAudioFileID(file, false, &ext), 0);
    readsNothing(ext);
    // Disposing the wrapper leaves the wrapped AudioFileID open, so it is closed separately and
    // after the wrapper that uses it.
    ExtAudioFileDispose(ext);
    AudioFileClose(file);

    // A new compressed file takes its packet size from its encoder: without
    // a client format there is none to write with.
    TempFile unsized({}, ".oxf");
    {
        PlURLRef made = URLForPath(unsized.path);
        AudioStreamBasicDescription coded = pcodec::CodedFormat(kChannels, 44100);
        ASSERT_EQ(ExtAudioFileCreateWithURL(made, kAudioFileOXFType, &coded, nullptr, kAudioFileFlags_EraseFile, &ext),
                  0);
        PlRelease(made);
        UInt8 bytes[64] = {};
        OneBuffer b(bytes, sizeof bytes, kChannels);
        // The buffer has room for far more than one frame, so the status is about the missing
        // encoder and not about the size of the list.
        EXPECT_EQ(ExtAudioFileWrite(ext, 1, &b.list), kExtAudioFileError_MaxPacketSizeUnknown);
        // The refused write leaves the file in a state that can still be disposed without an
        // error.
        EXPECT_EQ(ExtAudioFileDispose(ext), 0);
    }

    // The length of a compressed file can only be read.
    TempFile target({}, ".oxf");
    WriteCodedFile(target.path, Input(3000));
    ext = OpenForReading(target.path);
    ASSERT_NE(ext, nullptr);
    // Starts as 1, so that the check below passes only if the call really cleared it.
    Boolean writable = 1;
    UInt32 size = 0;
    ASSERT_EQ(ExtAudioFileGetPropertyInfo(ext, kExtAudioFileProperty_FileLengthFrames, &size, &writable), 0);
    EXPECT_FALSE(writable);
    SInt64 frames = 100;
    EXPECT_EQ(ExtAudioFileSetProperty(ext, kExtAudioFileProperty_FileLengthFrames, 8, &frames),
              kExtAudioFileError_InvalidDataFormat);
    ExtAudioFileDispose(ext);
}

TEST(ExtAudioFileCodec, InstrumentationAndConverterSettings)
{
    TempFile target({}, ".oxf");
    const std::vector<SInt16> input = Input(kFrameCount);
    WriteCodedFile(target.path, input);
    ExtAudioFileRef file = OpenForReading(target.path);
    ASSERT_NE(file, nullptr);
    UInt32 size = 0;
    UInt32 on = 1;
    // The switch can be set but not queried: both the info call and the get call refuse it as an
    // invalid property, while the set that follows succeeds.
    EXPECT_EQ(ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_InstrumentationOn, &size, nullptr),
              kExtAudioFileError_InvalidProperty);
    size = 4;
    EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_InstrumentationOn, &size, &on),
              kExtAudioFileError_InvalidProperty);
    // Switched on before the read, so that there is I/O and conversion to measure.
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_InstrumentationOn, 4, &on), 0);
    EXPECT_EQ(ReadFrom(file, 0, kFrameCount).size(), input.size());
    PlDictionaryRef data = nullptr;
    size = 4;
    // The value is a pointer of 8 bytes, and room for only 4 is refused before anything is stored.
    EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_InstrumentationData, &size, &data),
              kExtAudioFileError_InvalidPropertySize);
    size = 8;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_InstrumentationData, &size, &data), 0);
    ASSERT_NE(data, nullptr);
    // Borrowed from the dictionary, so it is not released here and must not be used after the
    // dictionary is. The dictionary itself belongs to the caller.
    auto ms = static_cast<PlNumberRef>(PlDictionaryGetValue(data, PLSTR("ms in I/O")));
    ASSERT_NE(ms, nullptr);
    // Starts below the accepted range, so an untouched value would fail. Zero is allowed, since a
    // short read can take less than a millisecond.
    SInt64 value = -1;
    ASSERT_TRUE(PlNumberGetValue(ms, kPlNumberSInt64Type, &value));
    EXPECT_GE(value, 0);
    EXPECT_NE(PlDictionaryGetValue(data, PLSTR("converter")), nullptr);
    PlRelease(data);

    // Converter settings: the test codec has none to give; setting none
    // changes nothing and the file still reads.
    Boolean writable = 1;
    ASSERT_EQ(ExtAudioFileGetPropertyInfo(file, kExtAudioFileProperty_ConverterConfig, &size, &writable), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(writable);
    // A dummy that is not null and is never dereferenced: the null found afterwards must then have
    // been stored by the call.
    PlTypeRef settings = reinterpret_cast<PlTypeRef>(uintptr_t(1));
    size = 8;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_ConverterConfig, &size, &settings), 0);
    EXPECT_EQ(settings, nullptr);
    settings = nullptr;
    // Accepted even though the property has just been reported as not writable. The read that
    // follows shows that the converter still works and seeks correctly.
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ConverterConfig, 8, &settings), 0);
    EXPECT_EQ(ReadFrom(file, 20000, 500), Frames(input, 20000, 500));
    ASSERT_EQ(ExtAudioFileDispose(file), 0);

    // Without a converter there are no converter settings.
    TempFile pcm({}, ".oxf");
    {
        PlURLRef url = URLForPath(pcm.path);
        AudioStreamBasicDescription f = pcodec::Int16Format(kChannels, 44100);
        ExtAudioFileRef made = nullptr;
        // File and client use the same PCM format, so no converter is needed. This is also why the
        // write below works without a client format being set, unlike the compressed file.
        ASSERT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileOXFType, &f, nullptr, kAudioFileFlags_EraseFile, &made), 0);
        PlRelease(url);
        OneBuffer b(const_cast<SInt16*>(input.data()), 400 * 2 * kChannels, kChannels);
        ASSERT_EQ(ExtAudioFileWrite(made, 400, &b.list), 0);
        ASSERT_EQ(ExtAudioFileDispose(made), 0);
    }
    file = OpenForReading(pcm.path);
    ASSERT_NE(file, nullptr);
    size = 8;
    EXPECT_NE(ExtAudioFileGetProperty(file, kExtAudioFileProperty_ConverterConfig, &size, &settings), 0);
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

TEST(ExtAudioFileCodec, OXFWritableFormatsAreTheConvertersFormats)
{
    pcodec::Register();
    // The union of the converters' input and output formats, as the format
    // services list them.
    std::vector<UInt32> expected;
    for (UInt32 property : {kAudioFormatProperty_DecodeFormatIDs, kAudioFormatProperty_EncodeFormatIDs}) {
        // Sizes are in bytes, and each format ID takes 4.
        UInt32 size = 0;
        ASSERT_EQ(AudioFormatGetPropertyInfo(property, 0, nullptr, &size), 0);
        std::vector<UInt32> ids(size / 4);
        ASSERT_EQ(AudioFormatGetProperty(property, 0, nullptr, &size, ids.data()), 0);
        expected.insert(expected.end(), ids.begin(), ids.end());
    }
    // A format with both a decoder and an encoder appears twice in the joined list. Sorting brings
    // the duplicates together for unique, and the file type's own list is expected in that same
    // ascending order.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    // Makes sure the test codec takes part, so the comparison also covers a format that was
    // registered at run time.
    ASSERT_NE(std::find(expected.begin(), expected.end(), pcodec::kFormat), expected.end());

    UInt32 type = kAudioFileOXFType, size = 0;
    ASSERT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableFormatIDs, 4, &type, &size), 0);
    ASSERT_EQ(size, expected.size() * 4);
    std::vector<UInt32> ids(expected.size());
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableFormatIDs, 4, &type, &size, ids.data()), 0);
    EXPECT_EQ(ids, expected);

    AudioFileTypeAndFormatID pair{kAudioFileOXFType, pcodec::kFormat};
    // Room for two descriptions, so that the returned size shows that exactly one exists.
    AudioStreamBasicDescription d[2] = {};
    size = sizeof d;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof pair, &pair,
                                     &size, d),
              0);
    ASSERT_EQ(size, sizeof(AudioStreamBasicDescription));
    EXPECT_EQ(d[0].mFormatID, pcodec::kFormat);
    pair.mFormatID = TVX_FOURCC('z', 'z', 'z', 'z');
    // The successful call above reduced the size to one description, so it is restored before the
    // unknown format is tried.
    size = sizeof d;
    EXPECT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof pair, &pair,
                                     &size, d),
              kAudioFileUnsupportedDataFormatError);
}

TEST(ExtAudioFileCodec, PacketTableOverrideChangesWhatIsHidden)
{
    TempFile target({}, ".oxf");
    const std::vector<SInt16> input = Input(kFrameCount);
    WriteCodedFile(target.path, input);
    PlURLRef url = URLForPath(target.path);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(url, &file), 0);
    PlRelease(url);
    // No priming: the encoder's silence is delivered; the remainder stays
    // hidden (valid frames grow by the priming).
    AudioFilePacketTableInfo info{0, 0, UInt32(-1)};
    // A field of all ones keeps the file's own value, here for the remainder. The valid count of 0
    // is not taken over: it is derived as 32768 - 0 - 656 = 32112.
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_PacketTable, sizeof info, &info), 0);
    UInt32 size = sizeof info;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_PacketTable, &size, &info), 0);
    EXPECT_EQ(info.mPrimingFrames, 0u);
    EXPECT_EQ(info.mNumberValidFrames, SInt64(kFrameCount + pcodec::kPriming));
    AudioStreamBasicDescription client = pcodec::Int16Format(kChannels, 44100);
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    std::vector<SInt16> expected(size_t(pcodec::kPriming) * kChannels, 0);
    expected.insert(expected.end(), input.begin(), input.end());
    // Asks for 100 frames beyond the end. If the remainder were no longer hidden, its silence
    // would be appended and the sizes would differ.
    EXPECT_EQ(ReadFrom(file, 0, kFrameCount + pcodec::kPriming + 100), expected);
    // Both -1: the file's own values again.
    info = {0, UInt32(-1), UInt32(-1)};
    // This time the converter already exists, and the hidden priming has to come back all the
    // same.
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_PacketTable, sizeof info, &info), 0);
    size = sizeof info;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_PacketTable, &size, &info), 0);
    EXPECT_EQ(info.mPrimingFrames, pcodec::kPriming);
    EXPECT_EQ(info.mNumberValidFrames, SInt64(kFrameCount));
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}
