// The MPEG audio decoder component: its formats, properties and states as
// the AudioCodec calls see them, and whole streams made by ffmpeg decoded
// through those calls and compared with ffmpeg's own float decoders.
#include <Tonivex/AudioCodec.h>

#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/MPEGAudio/ACMP3Decoder.h"
#include "OvServices/AudioConverter/PCMKernels.h"
#include "Utility/LegacyComponentBridge.h"
#include "ToolSupport.h"

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr UInt32 kLpcm = TVX_FOURCC('l', 'p', 'c', 'm');
constexpr UInt32 kMp2 = TVX_FOURCC('.', 'm', 'p', '2');
constexpr UInt32 kMp3 = TVX_FOURCC('.', 'm', 'p', '3');
constexpr OSStatus kDat = kAudioCodecUnsupportedFormatError;

// Looks up a component by type, subtype and manufacturer and makes an instance that the caller
// must dispose of. Answers null both when nothing matches and when the instance cannot be made, so
// callers check for null before going on.
AudioCodec Open(UInt32 subtype)
{
    const AudioComponentDescription desc = {kAudioDecoderComponentType, subtype, TVX_FOURCC('n', 'r', 'l', 'o'), 0,
                                            0};
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    if (c == nullptr)
        return nullptr;
    AudioCodec codec = nullptr;
    return AudioComponentInstanceNew(c, &codec) == 0 ? codec : nullptr;
}

// Disposes of the codec at the end of the scope, also when a failed ASSERT returns early from the
// test. The destructor makes no null check, so a Closer is built after the codec has been checked.
struct Closer {
    AudioCodec codec;
    ~Closer() { AudioComponentInstanceDispose(codec); }
};

AudioStreamBasicDescription Input(UInt32 id, Float64 rate, UInt32 channels, UInt32 framesPerPacket = 0,
                                  UInt32 bytesPerPacket = 0)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = id;
    d.mSampleRate = rate;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = framesPerPacket;
    d.mBytesPerPacket = bytesPerPacket;
    return d;
}

// The sizes are those of interleaved samples: stereo float gives 32 / 8 * 2 = 8 bytes per frame,
// mono 16-bit gives 2. The extra flags change the flags alone, so a non-interleaved row keeps the
// interleaved sizes.
AudioStreamBasicDescription Output(Float64 rate, UInt32 channels, bool isFloat, UInt32 extraFlags = 0)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = kLpcm;
    d.mSampleRate = rate;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = isFloat ? 32 : 16;
    d.mFormatFlags = (isFloat ? 9u : 12u) | extraFlags;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = d.mBitsPerChannel / 8 * channels;
    return d;
}

// Reads a property of fixed size. Without a status pointer, a failing read is recorded as a
// non-fatal test failure that names the property, and the test goes on with whatever is in the
// zero-initialized value.
template <typename T>
T Get(AudioCodec codec, UInt32 id, OSStatus* status = nullptr)
{
    T value{};
    UInt32 size = sizeof(T);
    const OSStatus s = AudioCodecGetProperty(codec, id, &size, &value);
    if (status != nullptr)
        *status = s;
    else
        EXPECT_EQ(s, 0) << std::string(reinterpret_cast<const char*>(&id), 4);
    return value;
}

// Copies the text out before releasing the string, since the caller of the property owns the
// reference it gets. The buffer starts zeroed, so it is a terminated string from the outset.
std::string StringProperty(AudioCodec codec, UInt32 id)
{
    PlStringRef s = Get<PlStringRef>(codec, id);
    char buffer[128] = {};
    PlStringGetCString(s, buffer, sizeof(buffer), kPlStringEncodingUTF8);
    PlRelease(s);
    return buffer;
}

std::vector<AudioStreamBasicDescription> InputList(AudioCodec codec)
{
    // There is room for 16 formats, more than the longest list expected here (9). The codec writes
    // back the bytes it filled: 9 formats of 40 bytes give 360, and the list shrinks to 9 entries.
    std::vector<AudioStreamBasicDescription> list(16);
    UInt32 size = static_cast<UInt32>(list.size() * sizeof(list[0]));
    EXPECT_EQ(AudioCodecGetProperty(codec, 'ifm#', &size, list.data()), 0);
    list.resize(size / sizeof(list[0]));
    return list;
}

} // namespace

TEST(MpegComponent, SubtypesChooseFormatsNamesAndDelay)
{
    struct Row {
        UInt32 subtype;
        size_t inputs;
        Float64 firstRate;
        UInt32 firstFrames;
        const char* formatName;
    };
    // Layer III lists nine inputs against six because it also takes the MPEG-2.5 rates, which is
    // why its list starts at 8000 rather than 16000. At these low rates a Layer III frame holds
    // 576 samples, half of the 1152 it holds at MPEG-1 rates.
    const Row rows[] = {
        {TVX_FOURCC('.', 'm', 'p', '1'), 6, 16000, 384, "MPEG Layer 1"},
        {kMp2, 6, 16000, 1152, "MPEG Layer 2"},
        {kMp3, 9, 8000, 576, "MPEG Layer 3"},
    };
    for (const Row& r : rows) {
        AudioCodec codec = Open(r.subtype);
        ASSERT_NE(codec, nullptr);
        Closer closer{codec};
        const auto inputs = InputList(codec);
        ASSERT_EQ(inputs.size(), r.inputs);
        EXPECT_EQ(inputs[0].mFormatID, r.subtype);
        EXPECT_EQ(inputs[0].mSampleRate, r.firstRate);
        EXPECT_EQ(inputs[0].mFramesPerPacket, r.firstFrames);
        EXPECT_EQ(inputs.back().mSampleRate, 48000);
        EXPECT_EQ(StringProperty(codec, 'lfor'), r.formatName);
        // The codec's own name stays the same for the three subtypes; the format name above is
        // what follows the subtype.
        EXPECT_EQ(StringProperty(codec, 'lnam'), "MPEG Layer 3 Decoder");

        // A codec that was just opened already has usable formats, 44100 Hz stereo in and
        // interleaved float out, before anything is set.
        const AudioStreamBasicDescription in = Get<AudioStreamBasicDescription>(codec, 'ifmt');
        EXPECT_EQ(in.mSampleRate, 44100);
        EXPECT_EQ(in.mChannelsPerFrame, 2u);
        const AudioStreamBasicDescription out = Get<AudioStreamBasicDescription>(codec, 'ofmt');
        EXPECT_EQ(out.mFormatFlags, 9u);
        EXPECT_EQ(out.mBytesPerFrame, 8u);
        EXPECT_EQ(out.mSampleRate, 44100);

        EXPECT_EQ(Get<UInt32>(codec, 'tbuf'), 8192u);
        EXPECT_EQ(Get<UInt32>(codec, 'pakb'), 8192u);
        EXPECT_EQ(Get<UInt32>(codec, 'prmm'), 2u);
        EXPECT_EQ(Get<UInt32>(codec, 'vpk?'), 1u);
        EXPECT_EQ(Get<Float64>(codec, 'cisr'), 44100);
        EXPECT_EQ(Get<AudioChannelLayout>(codec, 'ocl ').mChannelLayoutTag, 0x650002u);
        // The decoder drops its own start-up delay before it hands out frames, so it reports no
        // leading frames to trim. Frames set here by a client are cut in addition, as the run with
        // 100 leading frames shows further down.
        const AudioCodecPrimeInfo prime = Get<AudioCodecPrimeInfo>(codec, 'prim');
        EXPECT_EQ(prime.leadingFrames, 0u);
        EXPECT_EQ(prime.trailingFrames, 0u);
        UInt32 cookieSize = 0;
        Boolean writable = 0;
        EXPECT_EQ(AudioCodecGetPropertyInfo(codec, 'kuki', &cookieSize, &writable), 0);
        // No cookie has been set yet, so 256 is not the size of a stored one; the format rules
        // check that a cookie of 300 bytes is refused.
        EXPECT_EQ(cookieSize, 256u);
    }
}

TEST(MpegComponent, FormatRules)
{
    struct Row {
        const char* name;
        UInt32 subtype;
        bool input;
        AudioStreamBasicDescription format;
        OSStatus status;
        UInt32 storedFrames; // input rows that pass
    };
    // A packet may hold several whole MPEG frames up to a limit: 8 * 576 = 4608 samples pass,
    // while 9 * 576 = 5184 and 5 * 1152 = 5760 do not. What is stored is the length of one frame,
    // so 2304 comes back as 1152.
    const Row rows[] = {
        {"two Layer II frames per packet", kMp2, true, Input(kMp2, 44100, 2, 2304), 0, 1152},
        {"five Layer II frames per packet", kMp2, true, Input(kMp2, 44100, 2, 5 * 1152), kDat, 0},
        {"not a multiple", kMp2, true, Input(kMp2, 44100, 2, 1000), kDat, 0},
        {"eight LSF Layer III frames", kMp3, true, Input(kMp3, 22050, 2, 8 * 576), 0, 576},
        {"nine LSF Layer III frames", kMp3, true, Input(kMp3, 22050, 2, 9 * 576), kDat, 0},
        {"MPEG-2.5 only in Layer III", kMp2, true, Input(kMp2, 8000, 1), kDat, 0},
        {"MPEG-2.5 Layer III", kMp3, true, Input(kMp3, 8000, 1), 0, 576},
        {"unlisted rate", kMp3, true, Input(kMp3, 96000, 2), kDat, 0},
        {"other format ID", kMp3, true, Input(kMp2, 44100, 2), kDat, 0},
        {"three channels", kMp3, true, Input(kMp3, 44100, 3), kDat, 0},
        {"packet too large", kMp3, true, Input(kMp3, 44100, 2, 1152, 4609), kDat, 0},
        {"float output", kMp3, false, Output(44100, 2, true), 0, 0},
        {"16-bit output", kMp3, false, Output(22050, 1, false), 0, 0},
        {"non-interleaved output", kMp3, false, Output(44100, 2, true, kAudioFormatFlagIsNonInterleaved), kDat, 0},
        {"output rate without MPEG rate", kMp3, false, Output(96000, 2, true), kDat, 0},
        {"three output channels", kMp3, false, Output(44100, 3, true), kDat, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row gets a fresh codec, so a format accepted in one row cannot influence the next.
        AudioCodec codec = Open(r.subtype);
        ASSERT_NE(codec, nullptr);
        Closer closer{codec};
        EXPECT_EQ(AudioCodecSetProperty(codec, r.input ? 'ifmt' : 'ofmt', sizeof(r.format), &r.format), r.status);
        if (r.status != 0)
            continue;
        if (r.input) {
            const auto in = Get<AudioStreamBasicDescription>(codec, 'ifmt');
            EXPECT_EQ(in.mFramesPerPacket, r.storedFrames);
            EXPECT_EQ(Get<UInt32>(codec, 'pakf'), r.storedFrames);
            // Accepting an input format also moves the output format to the same rate and channel
            // count, since the decoder converts neither in this step.
            const auto out = Get<AudioStreamBasicDescription>(codec, 'ofmt');
            EXPECT_EQ(out.mSampleRate, r.format.mSampleRate);
            EXPECT_EQ(out.mChannelsPerFrame, r.format.mChannelsPerFrame);
        } else {
            const auto out = Get<AudioStreamBasicDescription>(codec, 'ofmt');
            EXPECT_EQ(out.mBytesPerFrame, r.format.mBitsPerChannel / 8 * r.format.mChannelsPerFrame);
        }
    }

    // Output formats for an input format.
    AudioCodec codec = Open(kMp3);
    ASSERT_NE(codec, nullptr);
    Closer closer{codec};
    // The array serves both ways: the input format goes in through the first slot, and the codec
    // overwrites the array with the matching output formats, two of 40 bytes each.
    AudioStreamBasicDescription formats[2] = {Input(kMp3, 22050, 1), {}};
    UInt32 size = sizeof(formats);
    ASSERT_EQ(AudioCodecGetProperty(codec, 'of4i', &size, formats), 0);
    EXPECT_EQ(size, 80u);
    for (const AudioStreamBasicDescription& f : formats) {
        EXPECT_EQ(f.mFormatID, kLpcm);
        EXPECT_EQ(f.mSampleRate, 22050);
        // The input is mono, so a frame is one sample and this holds for either sample width.
        EXPECT_EQ(f.mBytesPerFrame, f.mBitsPerChannel / 8);
    }
    // One byte too few for two formats. The first slot has to be filled again before each call
    // because the successful call replaced it with an output format.
    size = 79;
    formats[0] = Input(kMp3, 22050, 1);
    EXPECT_EQ(AudioCodecGetProperty(codec, 'of4i', &size, formats), kAudioCodecBadPropertySizeError);
    size = sizeof(formats);
    formats[0] = Input(kMp2, 22050, 1);
    EXPECT_EQ(AudioCodecGetProperty(codec, 'of4i', &size, formats), kDat);

    // The decoder converts no rates; a failed Initialize leaves it open to
    // changes, a successful one refuses them.
    const AudioStreamBasicDescription in = Input(kMp3, 44100, 2);
    // 44100 Hz in and 48000 Hz out are each acceptable alone; it is the pair that Initialize
    // refuses.
    const AudioStreamBasicDescription out = Output(48000, 2, true);
    EXPECT_EQ(AudioCodecInitialize(codec, &in, &out, nullptr, 0), kDat);
    EXPECT_EQ(Get<UInt32>(codec, 'init'), 0u);
    const UInt8 bigCookie[300] = {};
    EXPECT_EQ(AudioCodecSetProperty(codec, 'kuki', sizeof(bigCookie), bigCookie), kAudioCodecBadPropertySizeError);
    // This property cannot be set even while the codec is uninitialized, hence a different error
    // from the state error expected below.
    EXPECT_EQ(AudioCodecSetProperty(codec, 'pakb', 4, &size), kAudioCodecIllegalOperationError);
    EXPECT_EQ(AudioCodecInitialize(codec, &in, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Get<UInt32>(codec, 'init'), 1u);
    const AudioCodecPrimeInfo prime = {10, 0};
    EXPECT_EQ(AudioCodecSetProperty(codec, 'prim', sizeof(prime), &prime), kAudioCodecStateError);
    // Even an unknown property gets the state error, which shows that the initialized state is
    // checked before the property ID.
    EXPECT_EQ(AudioCodecSetProperty(codec, 'zzzz', 4, &size), kAudioCodecStateError);
    EXPECT_EQ(AudioCodecUninitialize(codec), 0);
    // The same value that was refused above is accepted once the codec is uninitialized, so
    // priming has to be set before Initialize.
    EXPECT_EQ(AudioCodecSetProperty(codec, 'prim', sizeof(prime), &prime), 0);
    EXPECT_EQ(Get<AudioCodecPrimeInfo>(codec, 'prim').leadingFrames, 10u);
}

TEST(MpegComponent, ExportedEntriesAndFormatInformation)
{
    // The three exported names are one entry of the older call form (its
    // open is covered with the framework's entry layer).
    ACMP3Decoder decoder(nullptr);
    for (AudioCodecComponentEntryProc entry : {ACMP3DecoderEntry, ACMPADecoderEntry, MPADecoderEntry}) {
        LegacyParamBlock block;
        block.mWhat = kLegacyVersionSelect;
        // The entry takes its object as an untyped pointer, so the cast to the base class decides
        // which address goes in. It must be the ComponentBase address, as that is what the entry
        // is handed elsewhere.
        EXPECT_EQ(entry(&block, static_cast<ComponentBase*>(&decoder)), 0x10101);
        block.mWhat = kLegacyCanDoSelect;
        // The first parameter of a can-do call is the selector being asked about.
        block.mParams[0] = 7;
        EXPECT_EQ(entry(&block, static_cast<ComponentBase*>(&decoder)), 1);
    }
    EXPECT_EQ(decoder.DecoderDelay(), 529u);

    AudioCodec codec = Open(kMp3);
    ASSERT_NE(codec, nullptr);
    Closer closer{codec};
    // Mirrors the layout that the property expects: a 40-byte format, an 8-byte pointer, a 4-byte
    // size and 4 bytes of padding make 56 with 64-bit pointers. The assertion below catches a
    // platform where this differs.
    struct {
        AudioStreamBasicDescription format;
        const void* cookie;
        UInt32 cookieSize;
    } info = {Input(kMp3, 22050, 0), nullptr, 0};
    UInt32 size = 56;
    ASSERT_EQ(sizeof(info), 56u);
    ASSERT_EQ(AudioCodecGetProperty(codec, 'acfi', &size, &info), 0);
    // The frame count went in as zero and is derived from the rate: 22050 Hz is a low-rate Layer
    // III stream, hence 576.
    EXPECT_EQ(info.format.mFramesPerPacket, 576u);
    info.format = Input(kMp3, 96000, 2);
    EXPECT_EQ(AudioCodecGetProperty(codec, 'acfi', &size, &info), kDat);
}

namespace {

// Runs the command through the shell with its output discarded. A missing program and a failing
// one both answer false.
bool RunTool(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector and no error, so callers check the size of
// what they got.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process ID keeps test processes running at the same time from overwriting each other's
// files. Callers append the extension.
std::string TempBase(const char* name)
{
    return std::string(::testing::TempDir()) + "tvx_mpeg_component_" + std::to_string(::getpid()) + "_" + name;
}

// Decodes a whole stream through the AudioCodec calls, appending it in
// chunks; answers the output bytes.
std::vector<uint8_t> DecodeThroughCalls(AudioCodec codec, const std::vector<uint8_t>& stream, UInt32 bytesPerFrame,
                                        UInt32 framesPerPacket, int* failures)
{
    std::vector<uint8_t> result;
    // Holds exactly one packet, matching the single packet requested in each pass below.
    std::vector<uint8_t> out(framesPerPacket * bytesPerFrame);
    size_t at = 0;
    bool ended = false;
    // The bound ends the loop even if the codec never reports an end.
    for (int guard = 0; guard < 1000000; ++guard) {
        UInt32 bytes = static_cast<UInt32>(out.size()), packets = 1, status = 0;
        // The return value and the status must agree: -50 goes with the failure status, and 0 with
        // any other.
        EXPECT_EQ(AudioCodecProduceOutputPackets(codec, out.data(), &bytes, &packets, nullptr, &status),
                  status == kAudioCodecProduceOutputPacketFailure ? -50 : 0);
        if (status == kAudioCodecProduceOutputPacketFailure)
            ++*failures;
        result.insert(result.end(), out.begin(), out.begin() + bytes);
        // A failure is counted but still leads to more input, so one bad frame does not stop the
        // decoding of the rest.
        if (status == kAudioCodecProduceOutputPacketNeedsMoreInputData ||
            status == kAudioCodecProduceOutputPacketFailure) {
            if (ended)
                break;
            // Chunks ignore frame boundaries, so the codec has to join frames split between two
            // appends. A stream of 2500 bytes taken whole each time goes in as 1000, 1000, 500 and
            // then 0 bytes.
            const size_t n = std::min<size_t>(1000, stream.size() - at);
            AudioStreamPacketDescription d{0, 0, static_cast<UInt32>(n)};
            UInt32 inBytes = static_cast<UInt32>(n), inPackets = n ? 1 : 0;
            // An empty append marks the end of the stream; the dummy byte gives it a valid address
            // to pass.
            const uint8_t dummy = 0;
            EXPECT_EQ(AudioCodecAppendInputData(codec, n ? stream.data() + at : &dummy, &inBytes, &inPackets, &d), 0);
            // Advances by what the codec reports as taken, so any bytes it left are offered again
            // in the next append.
            at += inBytes;
            ended = n == 0;
        } else if (status == kAudioCodecProduceOutputPacketSuccess && ended && bytes == 0) {
            // After the end was signalled, a success without bytes means that the codec has been
            // drained.
            break;
        }
    }
    return result;
}

// Copies instead of casting the pointer, which avoids alignment and aliasing trouble; an
// incomplete last sample is dropped.
std::vector<float> Floats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

} // namespace

TEST(MpegComponent, StreamsDecodeThroughTheCodecCallsLikeFfmpeg)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Row {
        const char* name;
        UInt32 subtype;
        const char* encoder;
        const char* decoder;
        UInt32 framesPerPacket;
        UInt32 delay;
    };
    // The delay is the number of frames the decoder drops at the start. Turning off the Xing
    // header keeps an information frame out of the stream, from which ffmpeg could otherwise trim
    // its own output.
    const Row rows[] = {
        {"mp2", kMp2, "-c:a mp2 -b:a 192k -f mp2", "mp2float", 1152, 241},
        {"mp3", kMp3, "-c:a libmp3lame -b:a 128k -write_xing 0 -f mp3", "mp3float", 1152, 529},
    };
    // The two channels carry different signals, so swapped or mixed channels would show up as
    // errors.
    const char* source = "-f lavfi -i \"aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*3100*t)|"
                         "0.15*sin(2*PI*660*t+1)+0.05*(random(0)-0.5):s=44100:d=1.2\"";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string base = TempBase(r.name);
        // An ffmpeg built without this encoder skips the one row, whereas a failure to decode the
        // coded file below fails the test.
        if (!RunTool(std::string("ffmpeg -y -v error ") + source + " " + r.encoder + " " + base + ".coded")) {
            std::printf("[ skipped %s: encoder not available ]\n", r.name);
            continue;
        }
        ASSERT_TRUE(RunTool(std::string("ffmpeg -y -v error -c:a ") + r.decoder + " -i " + base +
                            ".coded -f f32le -c:a pcm_f32le " + base + ".f32"));
        const std::vector<uint8_t> stream = ReadFile(base + ".coded");
        const std::vector<float> ref = Floats(ReadFile(base + ".f32"));
        std::remove((base + ".coded").c_str());
        std::remove((base + ".f32").c_str());
        ASSERT_GT(ref.size(), 10000u);

        // Float output, then 16-bit output, then float with 100 leading
        // frames set through 'prim'.
        struct Run {
            bool isFloat;
            UInt32 leading;
        };
        // Filled by the first run and used as the reference by the other two, so the plain float
        // run has to stay first.
        std::vector<float> floatRun;
        for (const Run run : {Run{true, 0}, Run{false, 0}, Run{true, 100}}) {
            AudioCodec codec = Open(r.subtype);
            ASSERT_NE(codec, nullptr);
            Closer closer{codec};
            if (run.leading != 0) {
                const AudioCodecPrimeInfo prime = {run.leading, 0};
                ASSERT_EQ(AudioCodecSetProperty(codec, 'prim', sizeof(prime), &prime), 0);
            }
            const AudioStreamBasicDescription in = Input(r.subtype, 44100, 2);
            const AudioStreamBasicDescription out = Output(44100, 2, run.isFloat);
            ASSERT_EQ(AudioCodecInitialize(codec, &in, &out, nullptr, 0), 0);
            int failures = 0;
            const std::vector<uint8_t> bytes =
                DecodeThroughCalls(codec, stream, out.mBytesPerFrame, r.framesPerPacket, &failures);
            EXPECT_EQ(failures, 0);
            // Samples are interleaved stereo, so 241 frames are 482 floats and 529 frames are
            // 1058.
            const size_t skip = size_t(r.delay) * 2;
            if (run.isFloat && run.leading == 0) {
                floatRun = Floats(bytes);
                // Everything ffmpeg decoded, less the delay at the start,
                // plus as many zero frames at the end.
                ASSERT_EQ(floatRun.size(), ref.size());
                double maxError = 0;
                for (size_t i = 0; i + skip < ref.size(); ++i)
                    maxError = std::max(maxError, std::fabs(double(floatRun[i]) - ref[i + skip]));
                // Two independent decoders round differently, so a small error is allowed here,
                // unlike in the comparisons between this codec's own runs.
                EXPECT_LT(maxError, 1e-4);
                for (size_t i = ref.size() - skip; i < ref.size(); ++i)
                    ASSERT_EQ(floatRun[i], 0.0f) << i;
            } else if (!run.isFloat) {
                ASSERT_EQ(bytes.size(), floatRun.size() * 2);
                std::vector<int16_t> expected(floatRun.size());
                // The reference comes from the same decoder's float output through the conversion
                // kernel, so the 16-bit run must match it byte for byte.
                ConvertFloat32ToInt16(floatRun.data(), expected.data(), static_cast<UInt32>(floatRun.size()));
                EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);
            } else {
                const std::vector<float> shifted = Floats(bytes);
                // 100 leading frames are 200 floats, cut from the start without being made up for
                // at the end, so the output is shorter by that much.
                const size_t lead = size_t(run.leading) * 2;
                ASSERT_EQ(shifted.size() + lead, floatRun.size());
                EXPECT_TRUE(std::equal(shifted.begin(), shifted.end(), floatRun.begin() + lead));
            }
        }
    }
}

TEST(MpegComponent, CookieFramesPerBlockLetsProduceReportMore)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    const std::string base = TempBase("cookie");
    ASSERT_TRUE(RunTool("ffmpeg -y -v error -f lavfi -i \"sine=f=440:r=44100:d=0.3\" -ac 2 -c:a mp2 -b:a 192k "
                        "-f mp2 " +
                        base + ".mp2"));
    const std::vector<uint8_t> stream = ReadFile(base + ".mp2");
    std::remove((base + ".mp2").c_str());
    // The append below reads 1400 bytes straight from this buffer, so the stream must be longer
    // than that.
    ASSERT_GT(stream.size(), 1400u);

    // A 'frma' atom, then a Layer-3 wave format atom whose frames-per-block
    // field (low byte at offset 34) says 2, then the end atom.
    std::vector<uint8_t> cookie = {0, 0, 0, 12, 'f', 'r', 'm', 'a', '.', 'm', 'p', '2'};
    std::vector<uint8_t> wave(40, 0);
    wave[3] = 40;
    wave[4] = 'm';
    wave[5] = 's';
    wave[6] = 0x00;
    wave[7] = 0x55;
    // Offset 34 is the 8-byte atom header, 18 bytes of general wave format, then an ID (2), flags
    // (4) and block size (2). The field is little-endian, unlike the atom sizes.
    wave[34] = 2;
    cookie.insert(cookie.end(), wave.begin(), wave.end());
    cookie.insert(cookie.end(), {0, 0, 0, 8, 0, 0, 0, 0});

    for (bool withCookie : {false, true}) {
        SCOPED_TRACE(withCookie ? "two frames per block" : "no cookie");
        AudioCodec codec = Open(kMp2);
        ASSERT_NE(codec, nullptr);
        Closer closer{codec};
        const AudioStreamBasicDescription in = Input(kMp2, 44100, 2);
        // The size stays at 60 even when the pointer is null, and Initialize must still succeed as
        // if there were no cookie.
        ASSERT_EQ(AudioCodecInitialize(codec, &in, nullptr, withCookie ? cookie.data() : nullptr,
                                       static_cast<UInt32>(cookie.size())),
                  0);
        if (withCookie) {
            std::vector<uint8_t> back(cookie.size());
            UInt32 size = static_cast<UInt32>(back.size());
            ASSERT_EQ(AudioCodecGetProperty(codec, 'kuki', &size, back.data()), 0);
            EXPECT_EQ(back, cookie);
        }
        // About two and a quarter frames in one packet.
        AudioStreamPacketDescription d{0, 0, 1400};
        UInt32 bytes = 1400, packets = 1;
        ASSERT_EQ(AudioCodecAppendInputData(codec, stream.data(), &bytes, &packets, &d), 0);
        EXPECT_EQ(packets, 1u);
        // The whole packet is buffered before any output is asked for.
        EXPECT_EQ(Get<UInt32>(codec, 'ubuf'), 1400u);
        std::vector<float> out(1152 * 2);
        UInt32 outBytes = static_cast<UInt32>(out.size() * 4), outPackets = 1, status = 0;
        ASSERT_EQ(AudioCodecProduceOutputPackets(codec, out.data(), &outBytes, &outPackets, nullptr, &status), 0);
        // The packet still holds a second frame after this output in both passes. Only the
        // cookie's two frames per block make the codec answer 3, more output to come, in place of
        // the plain success 2.
        EXPECT_EQ(status, withCookie ? 3u : 2u);
        EXPECT_LT(Get<UInt32>(codec, 'ubuf'), 1400u);
    }
}
