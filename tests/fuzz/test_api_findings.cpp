// The findings of the fuzz campaigns in the API families, each on a case made
// here (the fuzz inputs themselves run in APIEntriesFuzz.FindingsStayMended):
// a file's maximum packet size no reader could buffer is a status at open,
// not an allocation of gigabytes; a decoder handed a packet shorter than it
// reads drops it and goes on with the next instead of asking for it forever;
// a linear PCM description whose frame cannot hold its channels is refused.
#include "FuzzInput.h"

#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace fuzztest;

namespace {

constexpr UInt32 kIMA4 = TVX_FOURCC('i', 'm', 'a', '4');

// 16-bit mono at 8 kHz, the output of every case here.
AudioStreamBasicDescription Int16Mono8k()
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = 8000;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = 1;
    d.mBitsPerChannel = 16;
    d.mBytesPerFrame = d.mBytesPerPacket = 2;
    return d;
}

void PutBE(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// An OXF file of one description chunk and a data chunk of `dataBytes` bytes.
std::vector<uint8_t> OXFFile(UInt32 formatID, UInt32 bytesPerPacket, UInt32 framesPerPacket, UInt32 bits,
                             size_t dataBytes)
{
    std::vector<uint8_t> b;
    PutTag(b, "oxff");
    PutBE(b, 1, 2);
    PutBE(b, 0, 2);
    PutTag(b, "desc");
    PutBE(b, 32, 8);
    uint64_t rate;
    const double hz = 8000.0;
    std::memcpy(&rate, &hz, 8);
    PutBE(b, rate, 8);
    PutBE(b, formatID, 4);
    PutBE(b, formatID == kAudioFormatLinearPCM ? UInt32(kAudioFormatFlagIsSignedInteger) : 0u, 4);
    PutBE(b, bytesPerPacket, 4);
    PutBE(b, framesPerPacket, 4);
    PutBE(b, 1, 4); // channels
    PutBE(b, bits, 4);
    PutTag(b, "data");
    PutBE(b, 4 + dataBytes, 8);
    PutBE(b, 0, 4); // edit count
    for (size_t i = 0; i < dataBytes; ++i)
        b.push_back(uint8_t(i * 37));
    return b;
}

// Hands one packet per call, each with its description.
struct PacketFeed {
    std::vector<std::vector<uint8_t>> packets;
    size_t next = 0;
    AudioStreamPacketDescription description{};
    static OSStatus Proc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                         AudioStreamPacketDescription** descriptions, void* user)
    {
        auto* f = static_cast<PacketFeed*>(user);
        if (f->next == f->packets.size()) {
            *ioPackets = 0;
            list->mBuffers[0].mData = nullptr;
            list->mBuffers[0].mDataByteSize = 0;
            return 0;
        }
        std::vector<uint8_t>& p = f->packets[f->next++];
        list->mBuffers[0].mData = p.data();
        list->mBuffers[0].mDataByteSize = UInt32(p.size());
        f->description = AudioStreamPacketDescription{0, 0, UInt32(p.size())};
        if (descriptions != nullptr)
            *descriptions = &f->description;
        *ioPackets = 1;
        return 0;
    }
};

// Decodes the packets from iLBC (20 ms frames of 38 bytes, sizes described) to
// 16-bit samples; a fill that does not end within 64 calls fails the test.
std::vector<int16_t> DecodeILBC(const std::vector<std::vector<uint8_t>>& packets)
{
    AudioStreamBasicDescription in{};
    in.mSampleRate = 8000;
    in.mFormatID = TVX_FOURCC('i', 'l', 'b', 'c');
    in.mChannelsPerFrame = 1;
    const AudioStreamBasicDescription out = Int16Mono8k();
    AudioConverterRef c = 0;
    EXPECT_EQ(AudioConverterNew(&in, &out, &c), 0);
    if (c == 0)
        return {};
    PacketFeed feed{packets};
    std::vector<int16_t> decoded, block(1000);
    for (int call = 0;; ++call) {
        if (call == 64) {
            ADD_FAILURE() << "the conversion never ends";
            break;
        }
        AudioBufferList list{1, {{1, UInt32(block.size() * 2), block.data()}}};
        UInt32 frames = UInt32(block.size());
        const OSStatus status = AudioConverterFillComplexBuffer(c, PacketFeed::Proc, &feed, &frames, &list, nullptr);
        EXPECT_EQ(status, 0);
        if (status != 0 || frames == 0)
            break;
        decoded.insert(decoded.end(), block.begin(), block.begin() + frames);
    }
    AudioConverterDispose(c);
    return decoded;
}

} // namespace

// The decoder takes whole packets only; a described packet shorter than its
// frame once waited in the converter for ever, offered again on every pass
// while the decoder asked for more. The short packet is dropped: the output
// is that of the whole packets alone, before, between and after it.
TEST(APIFindings, ADecoderRefusingAShortPacketGoesOnWithTheNext)
{
    std::vector<std::vector<uint8_t>> whole;
    for (int p = 0; p < 4; ++p) {
        std::vector<uint8_t> packet(38);
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = uint8_t(i * 53 + p * 101 + 7);
        whole.push_back(packet);
    }
    const std::vector<int16_t> reference = DecodeILBC(whole);
    ASSERT_GE(reference.size(), 3u * 160u); // four frames less the decoder's leading delay
    for (size_t shortBytes : {1, 20, 37}) {
        for (size_t at : {0, 2, 4}) {
            SCOPED_TRACE(std::to_string(shortBytes) + " bytes before packet " + std::to_string(at));
            std::vector<std::vector<uint8_t>> packets = whole;
            packets.insert(packets.begin() + at, std::vector<uint8_t>(shortBytes, 0x5A));
            EXPECT_EQ(DecodeILBC(packets), reference);
        }
    }
}

// The reader buffers at least one packet whole, sized by the file's maximum
// packet size; a header claiming packets of gigabytes once sized that buffer.
// Such a file is refused with a status; files of ordinary packets still open
// and read.
TEST(APIFindings, ExtAudioFileRefusesAMaximumPacketSizeNoReaderCanBuffer)
{
    struct Case {
        const char* what;
        UInt32 formatID, bytesPerPacket, framesPerPacket, bits;
        OSStatus expected;
    };
    const Case cases[] = {
        {"ulaw packets of one byte", kAudioFormatULaw, 1, 1, 8, 0},
        {"ima4 packets of 34 bytes", kIMA4, 34, 64, 0, 0},
        {"ulaw packets of 4286512542 bytes", kAudioFormatULaw, 0xFF7EFD9Eu, 1, 8,
         kExtAudioFileError_InvalidDataFormat},
        {"ima4 packets of 2^31 bytes", kIMA4, 0x80000000u, 64, 0,
         kExtAudioFileError_InvalidDataFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = OXFFile(c.formatID, c.bytesPerPacket, c.framesPerPacket, c.bits, 340);
        Input in{bytes.data(), bytes.size()};
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, kAudioFileOXFType, &file), 0);
        ExtAudioFileRef ext = nullptr;
        const OSStatus status = ExtAudioFileWrapAudioFileID(file, false, &ext);
        EXPECT_EQ(status, c.expected);
        if (status == 0) {
            ASSERT_NE(ext, nullptr);
            const AudioStreamBasicDescription client = Int16Mono8k();
            EXPECT_EQ(ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
            std::vector<int16_t> samples(4096);
            AudioBufferList list{1, {{1, UInt32(samples.size() * 2), samples.data()}}};
            UInt32 frames = UInt32(samples.size());
            EXPECT_EQ(ExtAudioFileRead(ext, &frames, &list), 0);
            EXPECT_EQ(frames, c.formatID == kAudioFormatULaw ? 340u : 640u);
            ExtAudioFileDispose(ext);
        } else {
            EXPECT_EQ(ext, nullptr);
        }
        AudioFileClose(file);
    }
}

// A converter's stages size their reads by channels and sample width: a
// description of 8 interleaved 32-bit channels in 4-byte frames once made the
// deinterleaving stage read eight times the caller's buffer. Such frames are
// refused at creation; frames that hold their channels (packed, aligned high
// in a wider word, one plane per channel) are not.
TEST(APIFindings, PCMFramesThatCannotHoldTheirChannelsAreRefused)
{
    struct Case {
        const char* what;
        UInt32 flags, channels, bits, bytesPerFrame;
        bool accepted;
    };
    const UInt32 kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    const UInt32 kPlanar = kInt | kAudioFormatFlagIsNonInterleaved;
    const Case cases[] = {
        {"8 interleaved 32-bit channels in 4 bytes", kInt, 8, 32, 4, false},
        {"8 interleaved channels, no bits, 4 bytes", kInt, 8, 0, 4, false},
        {"2 interleaved 16-bit channels in 3 bytes", kInt, 2, 16, 3, false},
        {"one plane of 32 bits in 2 bytes", kPlanar, 8, 32, 2, false},
        {"8 interleaved 32-bit channels in 32 bytes", kInt, 8, 32, 32, true},
        {"8 planes of 32 bits", kPlanar, 8, 32, 4, true},
        {"2 interleaved 24-bit channels in 6 bytes", kInt, 2, 24, 6, true},
        {"2 interleaved 24-bit channels high in 8 bytes", kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh,
         2, 24, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioStreamBasicDescription in{};
        in.mSampleRate = 8000;
        in.mFormatID = kAudioFormatLinearPCM;
        in.mFormatFlags = c.flags;
        in.mFramesPerPacket = 1;
        in.mChannelsPerFrame = c.channels;
        in.mBitsPerChannel = c.bits;
        in.mBytesPerFrame = in.mBytesPerPacket = c.bytesPerFrame;
        AudioStreamBasicDescription out{};
        out.mSampleRate = 8000;
        out.mFormatID = kAudioFormatLinearPCM;
        out.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        out.mFramesPerPacket = 1;
        out.mChannelsPerFrame = c.channels;
        out.mBitsPerChannel = 32;
        out.mBytesPerFrame = out.mBytesPerPacket = 4;
        for (bool forward : {true, false}) {
            AudioConverterRef converter = 0;
            const OSStatus status = forward ? AudioConverterNew(&in, &out, &converter)
                                            : AudioConverterNew(&out, &in, &converter);
            EXPECT_EQ(status == 0, c.accepted) << status << (forward ? " as input" : " as output");
            if (!c.accepted) {
                EXPECT_EQ(status, -50);
            }
            if (converter != 0)
                AudioConverterDispose(converter);
        }
    }
}
