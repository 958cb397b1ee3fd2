// The GSM 06.10 decoder component: WAV49 files that sox and ffmpeg's
// libgsm encoder write, read by the library's WAVE reader and decoded
// exactly as sox decodes them and as ffmpeg's own gsm_ms decoder does (the
// two agree bit for bit on these files); 33-byte frames of toast through an
// instance registered under 'agsm' against toast's decoding; the formats,
// the one-packet store and tvconvert decoding a GSM WAVE file.
#include "AudioCodecs/KitCodecSupport.h"
#include "ToolSupport.h"

#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"

using namespace kittest;
using namespace tvxtools;

namespace {

constexpr OSType kADEC = kAudioDecoderComponentType;
constexpr UInt32 kGSM = 0x6D730031;
constexpr UInt32 kAGSM = TVX_FOURCC('a', 'g', 's', 'm');
constexpr UInt32 kVMO = TVX_FOURCC('v', 'm', 'o', ' ');
constexpr OSStatus kDat = kAudioCodecUnsupportedFormatError;

// The fields left zero are those that have no meaning for a compressed format, such as bytes per
// frame and bits per channel. Callers also pass zero for bytes and frames when the decoder is to
// fill them in from its subtype.
AudioStreamBasicDescription GSMFormat(UInt32 id, Float64 rate, UInt32 bytes, UInt32 frames, UInt32 channels = 1)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = id;
    d.mBytesPerPacket = bytes;
    d.mFramesPerPacket = frames;
    d.mChannelsPerFrame = channels;
    return d;
}

// Registers the decoder class under another subtype (once per process).
AudioComponent RegisterVariant(UInt32 subtype)
{
    // The manufacturer 'test' is part of the search key as well as of the registration, so a later
    // call with the same subtype finds the component that the first one made. Two tests ask for
    // kAGSM and share one registration this way.
    const AudioComponentDescription desc = {kADEC, subtype, TVX_FOURCC('t', 'e', 's', 't'), 0, 0};
    if (AudioComponent found = AudioComponentFindNext(nullptr, &desc))
        return found;
    PlStringRef name = PlStringCreateWithCString(nullptr, "GSM variant", kPlStringEncodingUTF8);
    AudioComponent c = AudioComponentRegister(&desc, name, 0x10100, ACGSMDecoderFactory);
    // The string was created here, so this function gives up its own reference once registration
    // is done.
    PlRelease(name);
    return c;
}

// Feeds packets in strict alternation, one append and then one produce, because the decoder holds
// a single packet and takes no second one until the first has been decoded. The argument frames is
// the PCM frame count of one packet. The checks do not stop the loop, so a bad packet is reported
// and the rest still run.
std::vector<int16_t> DecodePackets(AudioCodec codec, const std::vector<Bytes>& packets, UInt32 frames)
{
    std::vector<int16_t> out;
    for (const Bytes& p : packets) {
        const Appended a = Append(codec, p.data(), UInt32(p.size()), 1);
        EXPECT_EQ(a.packets, 1u);
        // Output is mono 16-bit, so a packet needs two bytes per frame: 320 frames ask for 640
        // bytes. The result counts each PCM frame as a packet, which is why r.packets is compared
        // with frames.
        const Produced r = ProduceOnce(codec, 1, 2 * frames);
        EXPECT_EQ(r.status, UInt32(kAudioCodecProduceOutputPacketSuccess));
        EXPECT_EQ(r.packets, frames);
        const std::vector<int16_t> s = AsSamples(r.bytes);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Captures what the command prints and reads it as 16-bit samples, so commands must write raw PCM
// to standard output. A failing command is recorded with EXPECT, since a fatal gtest assertion
// cannot be used in a function that returns a value.
std::vector<int16_t> Tool(const std::string& command)
{
    Bytes bytes;
    EXPECT_TRUE(RunTool(command, &bytes)) << command;
    return AsSamples(bytes);
}

TEST(GSMDecoder, WAV49FilesDecodeAsSoxAndFFmpegDo)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    ScratchDir dir("tvx_gsm");
    const std::string source = "-f lavfi -i 'sine=frequency=330:sample_rate=8000:duration=3,volume=0.6' ";
    const std::string pcm = dir.Path() + "/src.wav";
    // The added 1900 Hz tone swells and fades once a second, so the signal changes from frame to
    // frame. Three seconds at 8000 Hz are 24000 samples, or 75 packets of 320, well above the 30
    // asked for below.
    ASSERT_TRUE(RunTool("ffmpeg -v error -y " + source +
                        "-af 'aeval=val(0)+0.2*sin(2*PI*1900*t)*sin(2*PI*t)' -c:a pcm_s16le '" + pcm + "'"));
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {
        {"sox", "sox '" + pcm + "' -e gsm-full-rate '%s'"},
        {"ffmpeg", "ffmpeg -v error -y -i '" + pcm + "' -c:a libgsm_ms '%s'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/" + c.name + ".wav";
        std::string command = c.command;
        // The output path is known only inside the loop, so it replaces the two characters of the
        // placeholder in a copy of the command.
        command.replace(command.find("%s"), 2, path);
        ASSERT_TRUE(RunTool(command));
        const FilePackets file = ReadFilePackets(path);
        ASSERT_EQ(file.status, 0);
        ASSERT_EQ(file.format.mFormatID, kGSM);
        // A WAV49 packet joins two GSM frames of 260 bits: 520 bits are 65 bytes, which decode to
        // 2 * 160 = 320 samples.
        ASSERT_EQ(file.format.mBytesPerPacket, 65u);
        ASSERT_GT(file.packets.size(), 30u);
        Codec codec(kADEC, kGSM);
        ASSERT_EQ(AudioCodecInitialize(codec, &file.format, nullptr, nullptr, 0), 0);
        const std::vector<int16_t> ours = DecodePackets(codec, file.packets, 320);
        std::vector<int16_t> sox = Tool("sox '" + path + "' -t s16 -");
        std::vector<int16_t> ffmpeg = Tool("ffmpeg -v error -c:a gsm_ms -i '" + path + "' -f s16le - 2>/dev/null");
        // The three-iterator std::equal reads as many samples from ours as the reference holds, so
        // ours must be at least as long before the comparison runs. The ffmpeg length check below
        // does the same job.
        ASSERT_GE(ours.size(), sox.size());
        // The readers cut the last block's padding differently; the samples
        // they give are ours exactly.
        EXPECT_TRUE(std::equal(sox.begin(), sox.end(), ours.begin())) << "sox";
        ASSERT_LE(ffmpeg.size(), ours.size());
        EXPECT_TRUE(std::equal(ffmpeg.begin(), ffmpeg.end(), ours.begin())) << "ffmpeg gsm_ms";
    }
}

TEST(GSMDecoder, ToastFramesThroughAnAGSMInstance)
{
    TVX_SKIP_UNLESS_TOOLS("toast", "sox");
    ScratchDir dir("tvx_toast");
    const std::string raw = dir.Path() + "/in.raw";
    const std::string gsm = dir.Path() + "/in.gsm";
    // Two seconds at 8000 Hz are 16000 samples, exactly 100 frames of 160, so no partly filled
    // frame arises and the decoded lengths can be compared too.
    ASSERT_TRUE(RunTool("sox -n -r 8000 -c 1 -t s16 '" + raw + "' synth 2 sine 200-2400 gain -4"));
    ASSERT_TRUE(RunTool("toast -l -c '" + raw + "' > '" + gsm + "'"));
    const Bytes frames = ReadFile(gsm);
    // The toast output is a plain run of 33-byte frames with no header. This check keeps the
    // slicing below inside the buffer, as each step takes a full 33 bytes.
    ASSERT_EQ(frames.size() % 33, 0u);
    std::vector<Bytes> packets;
    for (size_t at = 0; at < frames.size(); at += 33)
        packets.emplace_back(frames.begin() + at, frames.begin() + at + 33);

    AudioComponent variant = RegisterVariant(kAGSM);
    ASSERT_NE(variant, nullptr);
    AudioCodec codec = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(variant, &codec), 0);
    // The current input format starts as the WAVE entry; the subtype's own
    // format is taken.
    AudioStreamBasicDescription in = GSMFormat(kAGSM, 8000, 0, 0);
    ASSERT_EQ(AudioCodecInitialize(codec, &in, nullptr, nullptr, 0), 0);
    const AudioStreamBasicDescription current = Get<AudioStreamBasicDescription>(codec, kAudioCodecPropertyCurrentInputFormat);
    EXPECT_EQ(current.mBytesPerPacket, 33u);
    EXPECT_EQ(current.mFramesPerPacket, 160u);
    const std::vector<int16_t> ours = DecodePackets(codec, packets, 160);
    // The instance was opened by hand and not through the Codec wrapper, so it is disposed here,
    // after its last use.
    AudioComponentInstanceDispose(codec);
    const std::vector<int16_t> toast = Tool("toast -d -l -c '" + gsm + "'");
    EXPECT_EQ(ours, toast);
}

// The codec member is built before SetUp runs, and gtest makes a new fixture for each test, so
// formats and stored packets do not carry over. A failed open stops the test body from running.
class GSMCodec : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(AudioCodec(mCodec), nullptr); }
    Codec mCodec{kADEC, kGSM};
};

TEST_F(GSMCodec, OnePacketStore)
{
    ASSERT_EQ(AudioCodecInitialize(mCodec, nullptr, nullptr, nullptr, 0), 0);
    Bytes packet(65, 0);
    Appended a = Append(mCodec, packet.data(), 65, 1);
    EXPECT_EQ(a.packets, 1u);
    EXPECT_EQ(a.bytes, 65u);
    // The store is full, so the call succeeds in taking nothing: both counts come back as zero and
    // the caller has to offer the same packet again later.
    a = Append(mCodec, packet.data(), 65, 1);
    EXPECT_EQ(a.packets, 0u);
    EXPECT_EQ(a.bytes, 0u);
    // Too small an output is "needs more input", and the packet stays.
    Produced p = ProduceOnce(mCodec, 1, 639);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketNeedsMoreInputData));
    EXPECT_TRUE(p.bytes.empty());
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyUsedInputBufferSize), 65u);
    // 320 frames of two bytes are 640 bytes, one more than the call above offered. The packet that
    // stayed in the store is now decoded and its place freed.
    p = ProduceOnce(mCodec, 1, 640);
    EXPECT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketSuccess));
    EXPECT_EQ(p.packets, 320u);
    EXPECT_EQ(p.bytes.size(), 640u);
    // Fewer bytes than a packet: nothing taken.
    a = Append(mCodec, packet.data(), 64, 1);
    EXPECT_EQ(a.packets, 0u);
    // Shows that the short append left nothing behind, since a stored packet would have been
    // decoded here.
    EXPECT_EQ(ProduceOnce(mCodec, 1, 640).status, UInt32(kAudioCodecProduceOutputPacketNeedsMoreInputData));
    // Refills the store so that the reset has a packet to drop; the used size must then fall from
    // 65 to 0.
    ASSERT_EQ(Append(mCodec, packet.data(), 65, 1).packets, 1u);
    ASSERT_EQ(AudioCodecReset(mCodec), 0);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyUsedInputBufferSize), 0u);
    // A null buffer is refused.
    UInt32 bytes = 65, packets = 1;
    // Both counts describe one whole packet, so the null pointer is the one thing wrong with the
    // call.
    EXPECT_EQ(AudioCodecAppendInputData(mCodec, nullptr, &bytes, &packets, nullptr), -50);
}

TEST_F(GSMCodec, Formats)
{
    // Zero packet fields take the subtype's defaults; two channels are refused.
    AudioStreamBasicDescription in = GSMFormat(kGSM, 8000, 0, 0);
    ASSERT_EQ(Set(mCodec, kAudioCodecPropertyCurrentInputFormat, in), 0);
    AudioStreamBasicDescription current = Get<AudioStreamBasicDescription>(mCodec, kAudioCodecPropertyCurrentInputFormat);
    EXPECT_EQ(current.mBytesPerPacket, 65u);
    EXPECT_EQ(current.mFramesPerPacket, 320u);
    in.mChannelsPerFrame = 2;
    EXPECT_EQ(Set(mCodec, kAudioCodecPropertyCurrentInputFormat, in), kDat);
    // Another entry's format is refused: decoding follows the subtype.
    EXPECT_EQ(Set(mCodec, kAudioCodecPropertyCurrentInputFormat, GSMFormat(kAGSM, 8000, 33, 160)), kDat);
    EXPECT_EQ(Set(mCodec, kAudioCodecPropertyCurrentInputFormat, GSMFormat(kVMO, 8000, 34, 160)), kDat);
    // The right format ID with the packet shape of 'agsm' is refused too: zero fields are filled
    // in, but nonzero ones have to match the subtype.
    EXPECT_EQ(Set(mCodec, kAudioCodecPropertyCurrentInputFormat, GSMFormat(kGSM, 8000, 33, 160)), kDat);

    // Rates at Initialize.
    AudioStreamBasicDescription out = PCM16(0, 1);
    in = GSMFormat(kGSM, 8000, 65, 320);
    // The output rate of zero means "as the input", so 8000 is read back below.
    ASSERT_EQ(AudioCodecInitialize(mCodec, &in, &out, nullptr, 0), 0);
    EXPECT_EQ(Get<AudioStreamBasicDescription>(mCodec, kAudioCodecPropertyCurrentOutputFormat).mSampleRate, 8000);
    ASSERT_EQ(AudioCodecUninitialize(mCodec), 0);
    out = PCM16(16000, 1);
    // The decoder does no rate conversion, so 16000 Hz out of 8000 Hz in fails, and the failed
    // call leaves the codec uninitialized.
    EXPECT_EQ(AudioCodecInitialize(mCodec, &in, &out, nullptr, 0), kDat);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyIsInitialized), 0u);
    out = PCM16(8000, 1);
    out.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    EXPECT_EQ(Set(mCodec, kAudioCodecPropertyCurrentOutputFormat, out), kDat);

    // Properties.
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyMaximumPacketByteSize), 65u);
    EXPECT_EQ(Get<UInt32>(mCodec, kAudioCodecPropertyPacketFrameSize), 320u);
    EXPECT_EQ(Get<UInt32>(mCodec, TVX_FOURCC('a', 'i', 'c', 'l')), 0x640001u);
    EXPECT_EQ(Set<UInt32>(mCodec, kAudioCodecPropertyMaximumPacketByteSize, 1), kAudioCodecIllegalOperationError);
    struct {
        AudioStreamBasicDescription format;
        const void* cookie;
        UInt32 size;
    } info{};
    info.format.mFormatID = kAGSM;
    // The size of the struct above with 8-byte pointers: 40 for the format, 8 for the cookie
    // pointer, 4 for the size and 4 of tail padding.
    UInt32 size = 56;
    // The format ID goes in and the other fields come back. This instance answers for 'agsm'
    // although it refuses that format as its input.
    ASSERT_EQ(AudioCodecGetProperty(mCodec, TVX_FOURCC('a', 'c', 'f', 'i'), &size, &info), 0);
    EXPECT_EQ(info.format.mBytesPerPacket, 33u);
    EXPECT_EQ(info.format.mChannelsPerFrame, 1u);
    PlStringRef name = Get<PlStringRef>(mCodec, kAudioCodecPropertyFormatName);
    ASSERT_NE(name, nullptr);
    PlRelease(name);
}

TEST(GSMDecoder, VmoPacketsThroughAVmoInstance)
{
    // A 'vmo ' packet is a byte of its own and a frame whose magic nibble
    // is rebuilt: it decodes as that frame does through 'agsm'.
    Bytes frame(33);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 37 + 11);
    // GSM frames in this layout open with the magic nibble 0xD. For i = 0 the pattern gives 0x0B,
    // so the byte becomes 0xDB, and the vmo packet below starts with 0x4B: same low nibble,
    // different high one.
    frame[0] = 0xD0 | (frame[0] & 0x0F);
    Bytes vmo(34);
    vmo[0] = uint8_t(0x40 | (frame[0] & 0x0F));
    // The 32 bytes after the first move up by one, to positions 2 to 33. Position 1 is then the
    // extra byte, which has no counterpart in the frame and must not affect the samples.
    std::copy(frame.begin() + 1, frame.end(), vmo.begin() + 2);
    vmo[1] = 0x55;
    std::vector<int16_t> decoded[2];
    const UInt32 subtypes[2] = {kAGSM, kVMO};
    for (int k = 0; k < 2; ++k) {
        AudioCodec codec = nullptr;
        ASSERT_EQ(AudioComponentInstanceNew(RegisterVariant(subtypes[k]), &codec), 0);
        AudioStreamBasicDescription in = GSMFormat(subtypes[k], 8000, 0, 0);
        ASSERT_EQ(AudioCodecInitialize(codec, &in, nullptr, nullptr, 0), 0);
        decoded[k] = DecodePackets(codec, {k == 0 ? frame : vmo}, 160);
        AudioComponentInstanceDispose(codec);
    }
    // The two decodings are compared with each other, not with a reference; the checks in
    // DecodePackets make sure that each one did yield its 160 samples.
    EXPECT_EQ(decoded[0], decoded[1]);
}

TEST(GSMDecoder, TvconvertDecodesGSMWave)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    ScratchDir dir("tvx_gsm_tool");
    const std::string gsm = dir.Path() + "/in.wav";
    const std::string out = dir.Path() + "/out.wav";
    // At 8000 Hz, 1.5 seconds are 12000 samples, or 37.5 packets of 320, so the last packet is
    // partly padding. The comparison at the end covers length as well, so the tool has to stop
    // where sox stops.
    ASSERT_TRUE(RunTool("sox -n -r 8000 -c 1 -e gsm-full-rate '" + gsm + "' synth 1.5 sine 440 gain -3"));
    ASSERT_TRUE(RunTool(std::string(TVX_TVCONVERT) + " -q '" + gsm + "' '" + out + "'"));
    const std::vector<int16_t> ours = Tool("sox '" + out + "' -t s16 -");
    const std::vector<int16_t> sox = Tool("sox '" + gsm + "' -t s16 -");
    EXPECT_EQ(ours, sox);
}

} // namespace
