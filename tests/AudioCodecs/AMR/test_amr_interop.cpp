// AMR-NB streams of ffmpeg's opencore-amrnb encoder (all eight modes, and
// with DTX for SID frames) in .amr and 3GP files, read by the library's
// readers and decoded by the component, equal to opencore-amrnb decoding
// the same frames directly less the 40-sample delay; the same frames packed
// in the three payload formats, 1 to 15 frames a packet, with lost packets;
// the distance to ffmpeg's own amrnb decoder; tvconvert decoding the files.
#include "AudioCodecs/KitCodecSupport.h"
#include "ToolSupport.h"

#include <Tonivex/ExtAudioFile.h>

#include <opencore-amrnb/interf_dec.h>

#include <cmath>
#include <cstdio>

using namespace kittest;
using namespace tvxtools;

namespace {

constexpr OSType kADEC = kAudioDecoderComponentType;
constexpr UInt32 kSAMR = TVX_FOURCC('s', 'a', 'm', 'r');
constexpr UInt32 kDelay = 40;
// Speech bits of frame types 0-8 (3GPP TS 26.101); 15 carries none.
constexpr UInt32 kBits[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};
const char* const kRates[8] = {"4.75k", "5.15k", "5.9k", "6.7k", "7.4k", "7.95k", "10.2k", "12.2k"};

UInt32 FrameType(const Bytes& storageFrame)
{
    return (storageFrame[0] >> 3) & 0x0F;
}

UInt32 SpeechBits(UInt32 type)
{
    return type < 9 ? kBits[type] : 0;
}

// The storage-format frames of packets that hold one or more.
std::vector<Bytes> SplitFrames(const std::vector<Bytes>& packets)
{
    std::vector<Bytes> frames;
    for (const Bytes& p : packets) {
        for (size_t at = 0; at < p.size();) {
            const size_t n = 1 + (SpeechBits((p[at] >> 3) & 0x0F) + 7) / 8;
            frames.emplace_back(p.begin() + at, p.begin() + std::min(p.size(), at + n));
            at += n;
        }
    }
    return frames;
}

// opencore-amrnb's decoding of storage-format frames.
std::vector<int16_t> DirectDecode(const std::vector<Bytes>& frames)
{
    void* state = Decoder_Interface_init();
    std::vector<int16_t> out;
    int16_t pcm[160];
    for (const Bytes& f : frames) {
        Decoder_Interface_Decode(state, f.data(), pcm, 0);
        out.insert(out.end(), pcm, pcm + 160);
    }
    Decoder_Interface_exit(state);
    return out;
}

std::vector<int16_t> Drop(const std::vector<int16_t>& s, size_t n)
{
    return std::vector<int16_t>(s.begin() + std::min(n, s.size()), s.end());
}

// Appends bits of value, most significant first.
struct BitPacker {
    Bytes bytes;
    UInt32 bits = 0;
    void Put(UInt32 value, UInt32 n)
    {
        for (UInt32 i = n; i-- > 0;) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void SpeechOf(const Bytes& frame)
    {
        const UInt32 n = SpeechBits(FrameType(frame));
        for (UInt32 k = 0; k < n; ++k)
            Put((frame[1 + k / 8] >> (7 - k % 8)) & 1, 1);
    }
    void Align() { bits = UInt32(bytes.size()) * 8; }
};

// A packet of frames in a payload format (0 storage, 1 bandwidth-efficient,
// 2 octet-aligned).
Bytes Pack(UInt32 payload, const std::vector<Bytes>& frames)
{
    if (payload == 0) {
        Bytes out;
        for (const Bytes& f : frames)
            out.insert(out.end(), f.begin(), f.end());
        return out;
    }
    BitPacker p;
    const bool octets = payload == 2;
    p.Put(15, octets ? 8 : 4);
    for (size_t k = 0; k < frames.size(); ++k) {
        const UInt32 follows = k + 1 < frames.size() ? 1 : 0;
        p.Put(follows, 1);
        p.Put(FrameType(frames[k]), 4);
        p.Put(1, 1);
        if (octets)
            p.Put(0, 2);
    }
    for (const Bytes& f : frames) {
        p.SpeechOf(f);
        if (octets)
            p.Align();
    }
    return p.bytes;
}

// Decodes packets through the component; an empty packet is lost.
std::vector<int16_t> ComponentDecode(AudioCodec codec, const std::vector<Bytes>& packets, UInt32 framesPerPacket)
{
    if (framesPerPacket == 0)
        framesPerPacket = Get<UInt32>(codec, kAudioCodecPropertyPacketFrameSize) / 160;
    std::vector<int16_t> out;
    const uint8_t dummy = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        const AudioStreamPacketDescription d = {0, 0, UInt32(p.size())};
        const Appended a = p.empty() ? Append(codec, &dummy, 1, 1, &d) : Append(codec, p.data(), UInt32(p.size()), 1, &d);
        EXPECT_EQ(a.packets, 1u) << "packet " << i;
        while (true) {
            const Produced r = ProduceOnce(codec, 1, 320 * framesPerPacket);
            EXPECT_EQ(r.result, 0) << "packet " << i;
            const std::vector<int16_t> s = AsSamples(r.bytes);
            out.insert(out.end(), s.begin(), s.end());
            if (r.result != 0 || r.status != kAudioCodecProduceOutputPacketSuccessHasMore)
                break;
        }
    }
    return out;
}

double SNR(const std::vector<int16_t>& x, const std::vector<int16_t>& ref)
{
    double signal = 0, noise = 0;
    const size_t n = std::min(x.size(), ref.size());
    for (size_t i = 0; i < n; ++i) {
        signal += double(ref[i]) * ref[i];
        noise += (double(x[i]) - ref[i]) * (double(x[i]) - ref[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

class AMRStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!HaveFFmpeg())
            return;
        sDir = new ScratchDir("tvx_amr");
        sSource = sDir->Path() + "/speech.wav";
        // A voiced-like signal with pauses, so that DTX has silence to code.
        RunTool("ffmpeg -v error -y -f lavfi -i \"aevalsrc='(0.4*sin(2*PI*180*t)+0.2*sin(2*PI*720*t)+"
                "0.1*sin(2*PI*2300*t))*gt(sin(2*PI*0.7*t),0)':s=8000:d=4\" -c:a pcm_s16le '" + sSource + "'");
    }
    static void TearDownTestSuite()
    {
        delete sDir;
        sDir = nullptr;
    }
    void SetUp() override
    {
        TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    }
    static std::string Encode(const std::string& name, const std::string& options)
    {
        const std::string path = sDir->Path() + "/" + name;
        EXPECT_TRUE(RunTool("ffmpeg -v error -y -i '" + sSource + "' -c:a libopencore_amrnb " + options + " '" + path + "'"));
        return path;
    }
    static inline ScratchDir* sDir = nullptr;
    static inline std::string sSource;
};

TEST_F(AMRStreams, AMRFilesOfEveryModeEqualDirectDecoding)
{
    for (int mode = 0; mode <= 8; ++mode) {
        const bool dtx = mode == 8;
        SCOPED_TRACE(dtx ? "dtx" : kRates[mode]);
        const std::string path =
            Encode("m" + std::to_string(mode) + ".amr", std::string("-b:a ") + kRates[dtx ? 7 : mode] + (dtx ? " -dtx 1" : ""));
        const FilePackets file = ReadFilePackets(path);
        ASSERT_EQ(file.status, 0);
        ASSERT_EQ(file.format.mFormatID, kSAMR);
        const std::vector<Bytes> frames = SplitFrames(file.packets);
        ASSERT_GE(frames.size(), 200u);
        if (dtx) {
            const size_t sid =
                std::count_if(frames.begin(), frames.end(), [](const Bytes& p) { return FrameType(p) == 8; });
            EXPECT_GT(sid, 5u) << "SID frames";
        } else {
            EXPECT_EQ(FrameType(frames[0]), UInt32(mode));
        }
        // The reader gathers frames into packets and says so in its cookie.
        Codec codec(kADEC, kSAMR);
        ASSERT_EQ(AudioCodecInitialize(codec, &file.format, nullptr, file.cookie.data(), UInt32(file.cookie.size())), 0);
        const std::vector<int16_t> ours = ComponentDecode(codec, file.packets, 0);
        const std::vector<int16_t> direct = DirectDecode(frames);
        EXPECT_EQ(ours, Drop(direct, kDelay));

        // ffmpeg's own (floating-point) decoder: a close match, within the
        // bound of each mode measured on a first run less 3 dB. Its SID
        // frames are not decoded by ffmpeg, so DTX is left out here.
        if (dtx)
            continue;
        const double kBound[8] = {24.7, 24.4, 27.7, 27.5, 27.3, 23.5, 26.8, 25.2};
        Bytes native;
        ASSERT_TRUE(RunTool("ffmpeg -v quiet -c:a amrnb -i '" + path + "' -f s16le -", &native));
        const double snr = SNR(ours, Drop(AsSamples(native), kDelay));
        std::printf("SNR against ffmpeg's amrnb at %s: %.2f dB\n", kRates[mode], snr);
        EXPECT_GT(snr, kBound[mode]);
    }
}

TEST_F(AMRStreams, ThreeGPFileWithItsCookie)
{
    const std::string path = Encode("t.3gp", "-b:a 7.95k");
    const FilePackets file = ReadFilePackets(path);
    ASSERT_EQ(file.status, 0);
    ASSERT_FALSE(file.cookie.empty());
    Codec codec(kADEC, kSAMR);
    ASSERT_EQ(AudioCodecInitialize(codec, &file.format, nullptr, file.cookie.data(), UInt32(file.cookie.size())), 0);
    EXPECT_EQ(Get<UInt32>(codec, kAudioCodecPropertyRequiresPacketDescription), 1u);
    const std::vector<int16_t> ours = ComponentDecode(codec, file.packets, 0);
    EXPECT_EQ(ours, Drop(DirectDecode(SplitFrames(file.packets)), kDelay));
}

TEST_F(AMRStreams, PayloadFormatsOfOneToFifteenFrames)
{
    std::vector<Bytes> frames;
    for (const char* options : {"-b:a 12.2k -dtx 1", "-b:a 4.75k"}) {
        const FilePackets file = ReadFilePackets(Encode(std::string("p") + options[5] + ".amr", options));
        ASSERT_EQ(file.status, 0);
        const std::vector<Bytes> split = SplitFrames(file.packets);
        frames.insert(frames.end(), split.begin(), split.end());
    }
    const Bytes noData = {0x7C};
    for (UInt32 payload = 0; payload < 3; ++payload) {
        for (UInt32 n = 1; n <= 15; ++n) {
            SCOPED_TRACE(std::to_string(payload) + " / " + std::to_string(n));
            std::vector<Bytes> packets;
            std::vector<Bytes> expectedFrames;
            for (size_t at = 0, index = 0; at + n <= frames.size(); at += n, ++index) {
                const std::vector<Bytes> group(frames.begin() + at, frames.begin() + at + n);
                // Every seventh packet is lost.
                if (index % 7 == 3) {
                    packets.emplace_back();
                    expectedFrames.insert(expectedFrames.end(), n, noData);
                } else {
                    packets.push_back(Pack(payload, group));
                    expectedFrames.insert(expectedFrames.end(), group.begin(), group.end());
                }
            }
            Codec codec(kADEC, kSAMR);
            ASSERT_EQ(Set<UInt32>(codec, TVX_FOURCC('s', 'a', 'p', 'f'), payload), 0);
            AudioStreamBasicDescription in{};
            in.mSampleRate = 8000;
            in.mFormatID = kSAMR;
            in.mFramesPerPacket = 160 * n;
            in.mChannelsPerFrame = 1;
            ASSERT_EQ(AudioCodecInitialize(codec, &in, nullptr, nullptr, 0), 0);
            const std::vector<int16_t> ours = ComponentDecode(codec, packets, n);
            const std::vector<int16_t> direct = DirectDecode(expectedFrames);
            ASSERT_EQ(ours.size() + kDelay, direct.size());
            EXPECT_TRUE(ours == Drop(direct, kDelay));
        }
    }
}

TEST_F(AMRStreams, TvconvertDecodesAMRAnd3GP)
{
    for (const char* name : {"tool.amr", "tool.3gp"}) {
        SCOPED_TRACE(name);
        const std::string path = Encode(name, "-b:a 10.2k");
        const std::string out = sDir->Path() + "/" + name + ".wav";
        ASSERT_TRUE(RunTool(std::string(TVX_TVCONVERT) + " -q '" + path + "' '" + out + "'"));
        const FilePackets file = ReadFilePackets(path);
        Bytes pcm;
        ASSERT_TRUE(RunTool("sox '" + out + "' -t s16 -", &pcm));
        EXPECT_EQ(AsSamples(pcm), Drop(DirectDecode(SplitFrames(file.packets)), kDelay));
    }
}

// The storage-format frames of an .amr file's bytes, walked from the magic
// line by the frame sizes of the table of contents.
std::vector<Bytes> StorageFrames(const Bytes& file)
{
    std::vector<Bytes> frames;
    for (size_t at = 6; at < file.size();) {
        const size_t n = 1 + (SpeechBits(FrameType(Bytes(1, file[at]))) + 7) / 8;
        if (at + n > file.size())
            break;
        frames.emplace_back(file.begin() + at, file.begin() + at + n);
        at += n;
    }
    return frames;
}

Bytes Join(const std::vector<Bytes>& frames)
{
    Bytes out = {'#', '!', 'A', 'M', 'R', '\n'};
    for (const Bytes& f : frames)
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

// ffmpeg's .amr files damaged (a frame whose table of contents says a type
// that is not accepted, or type 15 in the middle of the stream) or cut to 1
// to 14 frames: tvconvert decodes every intact frame, 160 x frames - 40
// samples equal to opencore-amrnb's decoding of those frames.
TEST_F(AMRStreams, DamagedAndShortFilesDecodeEveryIntactFrame)
{
    const std::string source = Encode("damage.amr", "-b:a 12.2k");
    Bytes original;
    ASSERT_TRUE(RunTool("cat '" + source + "'", &original));
    const std::vector<Bytes> frames = StorageFrames(original);
    ASSERT_GT(frames.size(), 150u);
    struct Case {
        std::string what;
        Bytes file;
        std::vector<Bytes> intact;
    };
    std::vector<Case> cases;
    for (const size_t at : {size_t(1), size_t(37), size_t(120), frames.size() - 3}) {
        for (const uint8_t type : {uint8_t(13), uint8_t(15)}) {
            std::vector<Bytes> damaged = frames;
            damaged[at][0] = uint8_t((damaged[at][0] & ~0x78) | (type << 3));
            std::vector<Bytes> intact = frames;
            intact.erase(intact.begin() + long(at));
            cases.push_back({"type " + std::to_string(type) + " at frame " + std::to_string(at), Join(damaged), intact});
        }
    }
    for (size_t n = 1; n <= 14; ++n) {
        const std::vector<Bytes> first(frames.begin(), frames.begin() + long(n));
        cases.push_back({std::to_string(n) + " frames", Join(first), first});
    }
    // The F bit of a table of contents, which storage-format frames keep at
    // 0, set in the first frame (whose fixed bits the ones after it confirm)
    // and in one further on: that frame alone is lost.
    for (const size_t at : {size_t(0), size_t(57)}) {
        std::vector<Bytes> damaged = frames;
        damaged[at][0] ^= 0x80;
        std::vector<Bytes> intact = frames;
        intact.erase(intact.begin() + long(at));
        cases.push_back({"the F bit of frame " + std::to_string(at), Join(damaged), intact});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = sDir->Path() + "/case.amr";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.file.data(), 1, c.file.size(), f);
        std::fclose(f);
        const std::string out = sDir->Path() + "/case.wav";
        ASSERT_TRUE(RunTool(std::string(TVX_TVCONVERT) + " -q '" + path + "' '" + out + "' >/dev/null 2>&1"));
        Bytes pcm;
        ASSERT_TRUE(RunTool("sox '" + out + "' -t s16 -", &pcm));
        const std::vector<int16_t> ours = AsSamples(pcm);
        EXPECT_EQ(ours.size(), 160 * c.intact.size() - kDelay);
        EXPECT_TRUE(ours == Drop(DirectDecode(c.intact), kDelay));
    }
}

// ffmpeg's .amr files of 1 to 1007 frames, whose last packet holds fewer
// than 15: ExtAudioFile's length is the frames its reads deliver, 160 x
// frames - 40.
TEST_F(AMRStreams, TheLengthIsTheFramesTheReadsDeliver)
{
    const std::string path = sDir->Path() + "/long.amr";
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i 'sine=frequency=300:duration=20.2:sample_rate=8000' "
                        "-c:a libopencore_amrnb -b:a 7.95k '" + path + "'"));
    Bytes original;
    ASSERT_TRUE(RunTool("cat '" + path + "'", &original));
    const std::vector<Bytes> frames = StorageFrames(original);
    ASSERT_GE(frames.size(), 1007u);
    for (const size_t n : {size_t(1), size_t(14), size_t(15), size_t(16), size_t(1007)}) {
        SCOPED_TRACE(std::to_string(n) + " frames");
        const std::string cut = sDir->Path() + "/cut.amr";
        const Bytes bytes = Join(std::vector<Bytes>(frames.begin(), frames.begin() + long(n)));
        FILE* f = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        PlURLRef url = PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(cut.c_str()),
                                                               PlIndex(cut.size()), false);
        ExtAudioFileRef file = nullptr;
        ASSERT_EQ(ExtAudioFileOpenURL(url, &file), 0);
        PlRelease(url);
        AudioStreamBasicDescription client{8000, kAudioFormatLinearPCM, 12, 2, 1, 2, 1, 16, 0};
        ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
        SInt64 length = 0;
        UInt32 size = sizeof length;
        ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &length), 0);
        std::vector<int16_t> chunk(4096);
        SInt64 read = 0;
        for (;;) {
            AudioBufferList list{1, {{1, UInt32(chunk.size() * 2), chunk.data()}}};
            UInt32 got = UInt32(chunk.size());
            ASSERT_EQ(ExtAudioFileRead(file, &got, &list), 0);
            if (got == 0)
                break;
            read += got;
        }
        ExtAudioFileDispose(file);
        EXPECT_EQ(read, SInt64(160 * n - kDelay));
        EXPECT_EQ(length, read);
    }
}

} // namespace
