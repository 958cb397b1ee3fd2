// The AC-3 pass-through codec through the AudioCodec calls: ffmpeg's AC-3
// streams wrapped into bursts equal to ffmpeg's IEC 61937 muxer byte for
// byte, frames given in stream order and pre-swapped, the 'dac3' cookie
// bare and inside atoms, the properties and the burst edge cases.
#include "AudioCodecs/KitCodecSupport.h"
#include "ToolSupport.h"

#include "OvServices/AudioFormat/AC3Headers.h"

using namespace kittest;
using namespace tvxtools;

namespace {

constexpr OSType kACDC = kAudioUnityCodecComponentType;
constexpr UInt32 kAC3 = TVX_FOURCC('a', 'c', '-', '3');
// One AC-3 frame of 1536 samples fills 1536 * 4 = 6144 bytes as two 16-bit channels, whatever the
// size of the coded frame.
constexpr UInt32 kBurst = 6144;
constexpr OSStatus kDat = kAudioCodecUnsupportedFormatError;
constexpr OSStatus kBuf = kAudioCodecNotEnoughBufferSpaceError;
// The switch for burst output reads 1 on a new codec. It can be changed until the codec is
// initialized.
constexpr UInt32 kPassThrough = TVX_FOURCC('!', 'd', 'd', ' ');
constexpr UInt32 kFormatList = TVX_FOURCC('a', 'c', 'f', 'l');
constexpr UInt32 kFormatInfo = TVX_FOURCC('a', 'c', 'f', 'i');

// The byte-size fields stay 0, as coded frames have no fixed size. 1536 is the sample count of an
// AC-3 frame.
AudioStreamBasicDescription AC3Format(Float64 rate, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kAC3;
    d.mFramesPerPacket = 1536;
    d.mChannelsPerFrame = channels;
    return d;
}

// A frame of n bytes in stream order with a sync header of bsmod.
Bytes SyntheticFrame(UInt32 n, UInt32 bsmod = 0)
{
    // The pattern gives neighbouring bytes different values, so a missing byte swap shows up. Byte
    // 4, the header's size code, comes from the pattern and not from n, so expected lengths of n *
    // 8 bits rest on the packet size.
    Bytes f(n);
    for (UInt32 i = 0; i < n; ++i)
        f[i] = uint8_t(i * 7 + 3);
    f[0] = 0x0B;
    f[1] = 0x77;
    // Byte 5 holds bsid in its upper five bits and bsmod in the lower three: bsid 8 with bsmod 2
    // gives 0x42.
    f[5] = uint8_t((8 << 3) | bsmod);
    return f;
}

Bytes Swapped(const Bytes& f)
{
    Bytes s(f);
    // Whole 16-bit words are swapped. The last byte of an odd frame has no partner and stays in
    // place.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        std::swap(s[i], s[i + 1]);
    return s;
}

// The 11-byte 'dac3' box: fscod, bsid 8, bsmod, acmod, lfeon, bit-rate code.
Bytes DAC3(UInt32 fscod, UInt32 bsmod, UInt32 acmod, UInt32 lfeon, UInt32 code)
{
    Bytes b;
    // The size counts the whole box: 4 bytes of size, 4 of type and 3 of payload.
    PutBE32(b, 11);
    PutBE32(b, TVX_FOURCC('d', 'a', 'c', '3'));
    // The fields fill 24 bits from the top, with the low 5 bits left 0. The arguments 1, 1, 7, 1,
    // 14 used below give 0x507DC0.
    const UInt32 bits = (fscod << 22) | (8 << 17) | (bsmod << 14) | (acmod << 11) | (lfeon << 10) | (code << 5);
    b.push_back(uint8_t(bits >> 16));
    b.push_back(uint8_t(bits >> 8));
    b.push_back(uint8_t(bits));
    return b;
}

class AC3Codec : public ::testing::Test {
protected:
    // Each test gets its own codec, and a failed assertion here keeps the test body from running.
    // Initialization is left to Init, so tests can also look at the state before it.
    void SetUp() override { ASSERT_NE(AudioCodec(mCodec), nullptr); }
    void Init(Float64 rate = 48000)
    {
        AudioStreamBasicDescription in = AC3Format(rate, 2);
        ASSERT_EQ(AudioCodecInitialize(mCodec, &in, nullptr, nullptr, 0), 0);
    }
    Codec mCodec{kACDC, kAC3};
};

// The frames of a raw AC-3 stream.
std::vector<Bytes> SplitFrames(const Bytes& stream)
{
    std::vector<Bytes> frames;
    size_t at = 0;
    // Ten bytes are what the header parser is given, so a shorter rest ends the walk.
    while (at + 10 <= stream.size()) {
        UInt32 frameBytes = 0;
        // The walk ends at the first bad header, at a size of 0, which would not advance, and at a
        // frame cut off by the end of the stream. Frames found before that are kept.
        if (ParseAC3SyncFrame(stream.data() + at, 10, nullptr, nullptr, &frameBytes, nullptr, nullptr) != 0 ||
            frameBytes == 0 || at + frameBytes > stream.size())
            break;
        frames.emplace_back(stream.begin() + at, stream.begin() + at + frameBytes);
        at += frameBytes;
    }
    return frames;
}

TEST(AC3PassThrough, BurstsEqualFFmpegSpdifMuxer)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    ScratchDir dir("tvx_ac3");
    struct Case {
        const char* name;
        int rate;
        const char* layout;
        const char* bitRate;
    };
    // The cases cover the three AC-3 sample rates and one, two and six channels. At 44.1 kHz
    // frames of one bit rate differ in size, so the burst's length field varies within a stream.
    const Case cases[] = {
        {"stereo48", 48000, "stereo", "192k"}, {"mono44", 44100, "mono", "96k"},
        {"surround48", 48000, "5.1", "448k"},  {"stereo32", 32000, "stereo", "128k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ac3 = dir.Path() + "/" + c.name + ".ac3";
        const std::string spdif = dir.Path() + "/" + c.name + ".spdif";
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                            ":duration=1' -af 'aformat=channel_layouts=" + c.layout + "' -c:a ac3 -b:a " + c.bitRate +
                            " '" + ac3 + "'"));
        // Stream copy keeps the coded frames as they are, so both sides wrap the same bytes and
        // can be compared exactly.
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + ac3 + "' -c copy -f spdif '" + spdif + "'"));
        const std::vector<Bytes> frames = SplitFrames(ReadFile(ac3));
        const Bytes expected = ReadFile(spdif);
        // One second holds about 31 frames at 48 kHz and 20 at 32 kHz. The bound rules out a
        // comparison of nearly empty data.
        ASSERT_GT(frames.size(), 10u);
        // Both byte orders have to give the same bursts, so one expected file serves both passes.
        for (bool preSwapped : {false, true}) {
            SCOPED_TRACE(preSwapped ? "pre-swapped" : "stream order");
            Codec codec(kACDC, kAC3);
            AudioStreamBasicDescription in = AC3Format(c.rate, 0);
            ASSERT_EQ(AudioCodecInitialize(codec, &in, nullptr, nullptr, 0), 0);
            Bytes bursts;
            for (const Bytes& frame : frames) {
                const Bytes f = preSwapped ? Swapped(frame) : frame;
                // The codec holds one frame at a time, so each append is followed by a produce
                // call before the next frame goes in.
                const Appended a = AppendPacket(codec, f.data(), UInt32(f.size()));
                ASSERT_EQ(a.result, 0);
                ASSERT_EQ(a.packets, 1u);
                const Produced p = ProduceOnce(codec, 1, kBurst);
                ASSERT_EQ(p.result, 0);
                ASSERT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketSuccess));
                bursts.insert(bursts.end(), p.bytes.begin(), p.bytes.end());
            }
            ASSERT_EQ(bursts.size(), expected.size());
            EXPECT_TRUE(bursts == expected);
        }
    }
}

TEST_F(AC3Codec, BurstLayout)
{
    Init();
    for (UInt32 bsmod : {0u, 2u}) {
        const Bytes frame = SyntheticFrame(1536, bsmod);
        for (bool swapped : {false, true}) {
            const Bytes f = swapped ? Swapped(frame) : frame;
            ASSERT_EQ(AppendPacket(mCodec, f.data(), UInt32(f.size())).packets, 1u);
            const Produced p = ProduceOnce(mCodec, 1, kBurst);
            ASSERT_EQ(p.result, 0);
            EXPECT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketSuccess));
            EXPECT_EQ(p.packets, 1u);
            ASSERT_EQ(p.bytes.size(), kBurst);
            // Two sync words come first in little-endian order, then data type 1 with bsmod in the
            // upper byte, then the length in bits: 1536 * 8 = 0x3000, stored as 00 30. The payload
            // follows with its bytes swapped, so 0B 77 appears as 77 0B.
            const Bytes head = {0x72, 0xF8, 0x1F, 0x4E, 0x01, uint8_t(bsmod), 0x00, 0x30, 0x77, 0x0B, frame[3], frame[2]};
            EXPECT_TRUE(std::equal(head.begin(), head.end(), p.bytes.begin()));
            // The header takes 8 bytes and the frame 1536, so zero padding starts at 1544. This
            // also shows that nothing of an earlier burst is left behind.
            EXPECT_TRUE(std::all_of(p.bytes.begin() + 1544, p.bytes.end(), [](uint8_t b) { return b == 0; }));
        }
    }
    // An odd frame: the last byte has no word and is not carried.
    const Bytes odd = SyntheticFrame(1001);
    ASSERT_EQ(AppendPacket(mCodec, odd.data(), 1001).packets, 1u);
    const Produced p = ProduceOnce(mCodec, 1, kBurst);
    // The length field still counts all 1001 bytes, 8008 bits, although 1000 of them are carried.
    EXPECT_EQ(p.bytes[6] | (p.bytes[7] << 8), 1001 * 8);
    // Bytes 998 and 999 form the last whole word, so after the swap byte 999 stands at payload
    // position 998. Position 1000 is already padding.
    EXPECT_EQ(p.bytes[8 + 998], odd[999]);
    EXPECT_EQ(p.bytes[8 + 1000], 0);
}

TEST_F(AC3Codec, ProduceFailuresKeepTheFrame)
{
    Init();
    Produced none = ProduceOnce(mCodec, 1, kBurst);
    EXPECT_EQ(none.status, UInt32(kAudioCodecProduceOutputPacketNeedsMoreInputData));
    EXPECT_EQ(none.packets, 0u);
    EXPECT_TRUE(none.bytes.empty());

    const Bytes frame = SyntheticFrame(768);
    ASSERT_EQ(AppendPacket(mCodec, frame.data(), 768).packets, 1u);
    // One byte too little fails before the frame is consumed. The used size stays at 768, and the
    // same frame comes out once the buffer is large enough.
    EXPECT_EQ(ProduceOnce(mCodec, 1, kBurst - 1).result, kBuf);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyUsedInputBufferSize), 768u);
    EXPECT_EQ(ProduceOnce(mCodec, 1, kBurst).status, UInt32(kAudioCodecProduceOutputPacketSuccess));

    Bytes bad = frame;
    // Append does not look at the sync word, so the damaged frame is accepted and the error
    // appears on produce. The frame stays held after the error until a reset drops it.
    bad[0] = 0x12;
    ASSERT_EQ(AppendPacket(mCodec, bad.data(), 768).packets, 1u);
    EXPECT_EQ(ProduceOnce(mCodec, 1, kBurst).result, kDat);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyUsedInputBufferSize), 768u);
    ASSERT_EQ(AudioCodecReset(mCodec), 0);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyUsedInputBufferSize), 0u);

    Codec off(kACDC, kAC3);
    // The switch has to be cleared before initialization. Input is still accepted afterwards, and
    // the state error comes from the produce call.
    ASSERT_EQ(Set<UInt32>(off, kPassThrough, 0), 0);
    AudioStreamBasicDescription in = AC3Format(48000, 2);
    ASSERT_EQ(AudioCodecInitialize(off, &in, nullptr, nullptr, 0), 0);
    ASSERT_EQ(AppendPacket(off, frame.data(), 768).packets, 1u);
    EXPECT_EQ(ProduceOnce(off, 1, kBurst).result, kAudioCodecStateError);
}

TEST_F(AC3Codec, AppendTakesOneFrameAtATime)
{
    Init();
    const Bytes two = SyntheticFrame(2000);
    // Two packets offered without descriptions: the first one only.
    Appended a = Append(mCodec, two.data(), 2000, 2);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.packets, 1u);
    EXPECT_EQ(a.bytes, 1000u);
    // While a frame is held nothing more is taken.
    a = Append(mCodec, two.data(), 1000, 1);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.packets, 0u);
    EXPECT_EQ(a.bytes, 0u);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyUsedInputBufferSize), 1000u);
    const Produced p = ProduceOnce(mCodec, 1, kBurst);
    // The burst reports 1000 * 8 = 8000 bits, so the held packet was not changed by the refused
    // append.
    EXPECT_EQ(p.bytes[6] | (p.bytes[7] << 8), 8000);

    // Packets above 8192 bytes, and frames the burst cannot carry.
    for (UInt32 size : {9000u, 6137u}) {
        const Bytes big = SyntheticFrame(size);
        a = AppendPacket(mCodec, big.data(), size);
        EXPECT_EQ(a.result, kBuf) << size;
        a = Append(mCodec, big.data(), size, 1);
        EXPECT_EQ(a.result, kBuf) << size;
        EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyUsedInputBufferSize), 0u);
    }
    // A frame of 6136 bytes fills the burst to its last byte with no padding.
    const Bytes largest = SyntheticFrame(6136);
    EXPECT_EQ(AppendPacket(mCodec, largest.data(), 6136).packets, 1u);
    EXPECT_EQ(ProduceOnce(mCodec, 1, kBurst).bytes.size(), kBurst);

    // A description past the bytes offered, or of no bytes, takes nothing.
    const AudioStreamPacketDescription past = {100, 0, 1000};
    a = Append(mCodec, two.data(), 1000, 1, &past);
    EXPECT_EQ(a.packets, 0u);
    const AudioStreamPacketDescription empty = {0, 0, 0};
    a = Append(mCodec, two.data(), 1000, 1, &empty);
    EXPECT_EQ(a.packets, 0u);
}

TEST_F(AC3Codec, InitializeRatesAndFormats)
{
    Codec c(kACDC, kAC3);
    AudioStreamBasicDescription in = AC3Format(44100, 2);
    AudioStreamBasicDescription out{};
    UInt32 size = sizeof out;
    ASSERT_EQ(AudioCodecGetProperty(c, kAudioCodecPropertyCurrentOutputFormat, &size, &out), 0);
    // Input at 44.1 kHz and output at 48 kHz is refused, because the burst runs at the rate of the
    // stream it carries.
    out.mSampleRate = 48000;
    EXPECT_EQ(AudioCodecInitialize(c, &in, &out, nullptr, 0), kDat);
    // Here both rates agree, but 22050 Hz is not one of the supported rates. After both failures
    // the codec still counts as uninitialized and can be initialized with valid formats.
    in.mSampleRate = out.mSampleRate = 22050;
    EXPECT_EQ(AudioCodecInitialize(c, &in, &out, nullptr, 0), kDat);
    EXPECT_EQ(Get<UInt32>(c, kAudioCodecPropertyIsInitialized), 0u);
    in.mSampleRate = 44100;
    ASSERT_EQ(AudioCodecInitialize(c, &in, nullptr, nullptr, 0), 0);
    const AudioStreamBasicDescription current = Get<AudioStreamBasicDescription>(c, kAudioCodecPropertyCurrentOutputFormat);
    EXPECT_EQ(current.mSampleRate, 44100);
    EXPECT_EQ(current.mFormatID, TVX_FOURCC('c', 'a', 'c', '3'));
    EXPECT_EQ(current.mBytesPerPacket, kBurst);
    // 6144 bytes over 1536 frames give 4 bytes per frame.
    EXPECT_EQ(current.mBytesPerFrame, 4u);
    EXPECT_EQ(Set<UInt32>(c, kPassThrough, 1), kAudioCodecStateError);

    Codec d(kACDC, kAC3);
    AudioStreamBasicDescription big = AC3Format(48000, 2);
    // The largest AC-3 frame has 1920 words, or 3840 bytes, so 3841 is the first packet size to be
    // refused. Seven channels are likewise one more than the format carries.
    big.mBytesPerPacket = 3841;
    EXPECT_EQ(Set(d, kAudioCodecPropertyCurrentInputFormat, big), kDat);
    big.mBytesPerPacket = 0;
    big.mChannelsPerFrame = 7;
    EXPECT_EQ(Set(d, kAudioCodecPropertyCurrentInputFormat, big), kDat);

    // 'of4i': the burst format at the input's rate.
    AudioStreamBasicDescription q[1] = {AC3Format(32000, 6)};
    size = sizeof q;
    ASSERT_EQ(AudioCodecGetProperty(d, kAudioCodecPropertyOutputFormatsForInputFormat, &size, q), 0);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(q[0].mFormatID, TVX_FOURCC('c', 'a', 'c', '3'));
    EXPECT_EQ(q[0].mSampleRate, 32000);
}

TEST_F(AC3Codec, Properties)
{
    EXPECT_EQ(Get<UInt32>(mCodec, kPassThrough), 1u);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyMaximumPacketByteSize), 8192u);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyPacketFrameSize), 1536u);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyRequiresPacketDescription), 1u);
    UInt32 counts[6];
    UInt32 size = sizeof counts;
    ASSERT_EQ(AudioCodecGetProperty(mCodec, kAudioCodecPropertyAvailableChannelCounts, &size, counts), 0);
    EXPECT_EQ(counts[5], 6u);
    UInt32 tags[14];
    size = sizeof tags;
    ASSERT_EQ(AudioCodecGetProperty(mCodec, TVX_FOURCC('a', 'i', 'c', 'l'), &size, tags), 0);
    // The low 16 bits of a layout tag give the channel count, so this last tag has 6 channels and
    // 0x640001 below has one.
    EXPECT_EQ(tags[13], 0x7B0006u);
    // 'icl ' sets the input channels and the output layout.
    const UInt32 mono[3] = {0x640001, 0, 0};
    ASSERT_EQ(AudioCodecSetProperty(mCodec, TVX_FOURCC('i', 'c', 'l', ' '), 12, mono), 0);
    UInt32 layout[3];
    size = sizeof layout;
    ASSERT_EQ(AudioCodecGetProperty(mCodec, TVX_FOURCC('o', 'c', 'l', ' '), &size, layout), 0);
    EXPECT_EQ(layout[0], 0x640001u);
    EXPECT_EQ(Get<AudioStreamBasicDescription>(mCodec, kAudioCodecPropertyCurrentInputFormat).mChannelsPerFrame, 1u);
    EXPECT_EQ(Set<UInt32>(mCodec, kPassThrough + 0, UInt32(1)), 0);
    // A value of 2 bytes does not match the UInt32 property and is refused by size.
    EXPECT_EQ(AudioCodecSetProperty(mCodec, kPassThrough, 2, mono), kAudioCodecBadPropertySizeError);
    EXPECT_EQ(Set<UInt32>(mCodec, kAudioCodecPropertyMaximumPacketByteSize, 1), kAudioCodecIllegalOperationError);
    PlStringRef name = Get<PlStringRef>(mCodec, kAudioCodecPropertyCodecName);
    ASSERT_NE(name, nullptr);
    // The name comes back as a reference that the caller has to release.
    PlRelease(name);
}

TEST_F(AC3Codec, Cookies)
{
    // Before any cookie: 11 bytes reported, none written.
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioCodecGetPropertyInfo(mCodec, kAudioCodecPropertyMagicCookie, &size, &writable), 0);
    // The info call reports the size a cookie would have, while the read sets the size to what was
    // written, 0 here.
    EXPECT_EQ(size, 11u);
    uint8_t room[64];
    size = 11;
    ASSERT_EQ(AudioCodecGetProperty(mCodec, kAudioCodecPropertyMagicCookie, &size, room), 0);
    EXPECT_EQ(size, 0u);

    // fscod 3 is ignored by SetMagicCookie and refused by 'acfi'.
    const Bytes reserved = DAC3(3, 0, 2, 0, 10);
    // The call returns success although nothing is stored, so the read after it is what shows that
    // the box was ignored.
    ASSERT_EQ(AudioCodecSetProperty(mCodec, kAudioCodecPropertyMagicCookie, 11, reserved.data()), 0);
    size = 11;
    ASSERT_EQ(AudioCodecGetProperty(mCodec, kAudioCodecPropertyMagicCookie, &size, room), 0);
    EXPECT_EQ(size, 0u);
    // The caller fills in the cookie pointer and size, and the codec fills in the format. With
    // 64-bit pointers this takes 40 + 8 + 4 bytes and 4 of padding, the 56 passed as size.
    struct {
        AudioStreamBasicDescription format;
        const void* cookie;
        UInt32 size;
    } info{};
    info.cookie = reserved.data();
    info.size = 11;
    size = 56;
    EXPECT_EQ(AudioCodecGetProperty(mCodec, kFormatInfo, &size, &info), kAudioCodecUnspecifiedError);

    // 5.1 at 44.1 kHz, bsmod 1: bare, in a 'dac3' atom run, inside an 'ac-3' atom.
    const Bytes box = DAC3(1, 1, 7, 1, 14);
    // The run holds a 12-byte 'frma' atom, then the box, then an 8-byte atom of type 0 that ends
    // it. The box has to be found by stepping over the first atom.
    Bytes run;
    PutBE32(run, 12);
    PutBE32(run, TVX_FOURCC('f', 'r', 'm', 'a'));
    PutBE32(run, kAC3);
    run.insert(run.end(), box.begin(), box.end());
    PutBE32(run, 8);
    PutBE32(run, 0);
    Bytes wrapped;
    PutBE32(wrapped, 8 + 11);
    PutBE32(wrapped, kAC3);
    wrapped.insert(wrapped.end(), box.begin(), box.end());
    for (const Bytes* cookie : std::vector<const Bytes*>{&box, &run, &wrapped}) {
        Codec c(kACDC, kAC3);
        ASSERT_EQ(AudioCodecSetProperty(c, kAudioCodecPropertyMagicCookie, UInt32(cookie->size()), cookie->data()), 0);
        size = sizeof room;
        ASSERT_EQ(AudioCodecGetProperty(c, kAudioCodecPropertyMagicCookie, &size, room), 0);
        ASSERT_EQ(size, 11u);
        // Whatever wrapped it, the 11 bytes of the box alone are stored and returned.
        EXPECT_TRUE(std::equal(box.begin(), box.end(), room)) << "the parsed box is kept";
        const AudioStreamBasicDescription in = Get<AudioStreamBasicDescription>(c, kAudioCodecPropertyCurrentInputFormat);
        // The cookie also sets the input format: fscod 1 means 44.1 kHz, and acmod 7 is five
        // channels, to which lfeon adds the sixth. The output keeps two channels, because the
        // burst travels as a stereo stream.
        EXPECT_EQ(in.mSampleRate, 44100);
        EXPECT_EQ(in.mChannelsPerFrame, 6u);
        EXPECT_EQ(Get<AudioStreamBasicDescription>(c, kAudioCodecPropertyCurrentOutputFormat).mChannelsPerFrame, 2u);
        UInt32 layout[3];
        size = sizeof layout;
        ASSERT_EQ(AudioCodecGetProperty(c, TVX_FOURCC('i', 'c', 'l', ' '), &size, layout), 0);
        EXPECT_EQ(layout[0], 0x7B0006u);

        info = {};
        info.cookie = cookie->data();
        info.size = UInt32(cookie->size());
        size = 56;
        ASSERT_EQ(AudioCodecGetProperty(c, kFormatInfo, &size, &info), 0);
        EXPECT_EQ(info.format.mSampleRate, 44100);
        EXPECT_EQ(info.format.mFormatID, kAC3);
        EXPECT_EQ(info.format.mChannelsPerFrame, 6u);
        EXPECT_EQ(info.format.mFramesPerPacket, 1536u);

        AudioFormatListItem item[1];
        std::memset(item, 0, sizeof item);
        UInt32 cookieSize = UInt32(cookie->size());
        const void* address = cookie->data();
        // The list item carries the cookie on the way in: its size in the first 4 bytes and its
        // address at offset 8. The reply overwrites the same memory with the format and layout
        // tag.
        std::memcpy(item, &cookieSize, 4);
        std::memcpy(reinterpret_cast<uint8_t*>(item) + 8, &address, sizeof address);
        size = sizeof item;
        ASSERT_EQ(AudioCodecGetProperty(c, kFormatList, &size, item), 0);
        EXPECT_EQ(size, 48u);
        EXPECT_EQ(item[0].mASBD.mChannelsPerFrame, 6u);
        EXPECT_EQ(item[0].mChannelLayoutTag, 0x7B0006u);
    }

    // Atom runs that name no box, or a box cut short.
    Bytes cut(wrapped.begin(), wrapped.end() - 1);
    Bytes huge = run;
    // This is the low byte of the first atom's big-endian size. It turns 12 into 240, far past the
    // 31 bytes of the run.
    huge[3] = 0xF0;
    Bytes tiny = run;
    // A size of 4 is smaller than the 8-byte atom header itself, so it cannot lead to a next atom.
    tiny[3] = 4;
    for (const Bytes* bad : std::vector<const Bytes*>{&cut, &huge, &tiny}) {
        info = {};
        info.cookie = bad->data();
        info.size = UInt32(bad->size());
        size = 56;
        EXPECT_EQ(AudioCodecGetProperty(mCodec, kFormatInfo, &size, &info), kAudioCodecUnspecifiedError);
    }
    // 'acfl' with no cookie.
    AudioFormatListItem item{};
    // The zeroed item passes a null cookie of size 0.
    size = sizeof item;
    EXPECT_EQ(AudioCodecGetProperty(mCodec, kFormatList, &size, &item), kAudioCodecUnspecifiedError);
}

TEST(AC3PassThrough, ConstructorAndEntry)
{
    // Only the 'ac-3' subtype is served.
    AudioComponentDescription desc = {kACDC, TVX_FOURCC('x', 'a', 'c', '3'), TVX_FOURCC('t', 'e', 's', 't'), 0, 0};
    PlStringRef name = PlStringCreateWithCString(nullptr, "other", kPlStringEncodingUTF8);
    // Registration succeeds for any subtype, since the factory is not asked to check it. The
    // refusal comes when an instance is created.
    AudioComponent comp = AudioComponentRegister(&desc, name, 1, ACAC3DecoderFactory);
    PlRelease(name);
    ASSERT_NE(comp, nullptr);
    AudioComponentInstance instance = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(comp, &instance), kDat);
    // The legacy version selector answers the base version.
    const AudioComponentDescription ac3 = {kACDC, kAC3, TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    UInt32 version = 0;
    ASSERT_EQ(AudioComponentGetVersion(AudioComponentFindNext(nullptr, &ac3), &version), 0);
    EXPECT_EQ(version, 0x10100u);
}

} // namespace
