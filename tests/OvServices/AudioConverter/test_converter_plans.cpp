// The stages a converter is planned with, A-law and mu-law through the
// exported functions, channel maps and the reinterleaver.
#include "ConverterTestSupport.h"
#include "OracleTools.h"

#include "OvServices/AudioConverter/ConverterFactory.h"
#include "OvServices/AudioConverter/NonlinearPCMConverter.h"
#include "OvServices/AudioConverter/Reinterleaver.h"
#include "OvServices/AudioConverter/SampleRateStage.h"

#include <gtest/gtest.h>

#include <cstring>

#include <random>
#include <sstream>

using namespace convtest;

namespace {

// The kernel names of a chain's sample-format stages, with their scale or
// parameter, and the class names of the others.
std::string Plan(const Converter& c)
{
    struct Named {
        const void* kernel;
        const char* name;
    };
    // Kernels are recognised by address. One that is missing from this table prints as "?", so a
    // plan that starts using another kernel needs an entry here before a test can name it.
    static const Named kNames[] = {
        {reinterpret_cast<const void*>(ConvertInt16BEToFloat32), "ConvertInt16BEToFloat32"},
        {reinterpret_cast<const void*>(ConvertInt16ToFloat32), "ConvertInt16ToFloat32"},
        {reinterpret_cast<const void*>(ConvertFloat32ToFloat64), "ConvertFloat32ToFloat64"},
        {reinterpret_cast<const void*>(ConvertFloat32ToInt16), "ConvertFloat32ToInt16"},
        {reinterpret_cast<const void*>(ConvertFloat32ToInt32), "ConvertFloat32ToInt32"},
        {reinterpret_cast<const void*>(ConvertInt8ToFloat32), "ConvertInt8ToFloat32"},
        {reinterpret_cast<const void*>(SwapBytes16), "SwapBytes16"},
        {reinterpret_cast<const void*>(SwapBytes32), "SwapBytes32"},
        {reinterpret_cast<const void*>(SwapBytes64), "SwapBytes64"},
        {reinterpret_cast<const void*>(ConvertLowInt32ToFixed824), "ConvertLowInt32ToFixed824"},
        {reinterpret_cast<const void*>(ShiftInt32ToInt16BE), "ShiftInt32ToInt16BE"},
        {reinterpret_cast<const void*>(ConvertFloat32ToInt32Scaled), "ConvertFloat32ToInt32Scaled"},
        {reinterpret_cast<const void*>(ShiftInt16ToInt32), "ShiftInt16ToInt32"},
    };
    auto name = [](const void* k) -> std::string {
        for (const Named& n : kNames)
            if (n.kernel == k)
                return n.name;
        return "?";
    };
    std::ostringstream out;
    for (BufferedAudioConverter* s = c.Chain()->FirstStage(); s != nullptr; s = s->mNext) {
        if (s != c.Chain()->FirstStage())
            out << ", ";
        // A stage class is tried by cast and decides what follows the kernel name: nothing, a
        // scale or an integer parameter. Scales go through the stream's default six digits, so
        // 2^24 prints as 1.67772e+07.
        if (auto* p = dynamic_cast<PCMConverter2*>(s))
            out << name(reinterpret_cast<const void*>(p->Kernel()));
        else if (auto* p = dynamic_cast<PCMConverter_Scaled*>(s))
            out << name(reinterpret_cast<const void*>(p->Kernel())) << " " << p->Scale();
        else if (auto* p = dynamic_cast<PCMConverterI1*>(s))
            out << name(reinterpret_cast<const void*>(p->Kernel())) << " " << p->Parameter();
        else
            out << s->GetClassName();
    }
    return out.str();
}

// A stand-in rate stage: copies Float32 frames (enough to see where the
// planning puts it and to route its properties).
class TestRateStage : public CBRConverter {
public:
    TestRateStage(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out) : CBRConverter(in, out)
    {
    }
    const char* GetClassName() const override { return "TestRateStage"; }
    PlStringRef GetName() const override { return PLSTR("TestRateStage"); }
    // Lets the chain recognise this stage as the one that takes the rate properties, which the
    // quality round trip in the fixture's test depends on.
    BufferedAudioConverter* AsSampleRateConverter() override { return this; }
    // Copies frame for frame without resampling, so it fits only equal input and output layouts.
    // It shows where the stage sits, not what a rate change sounds like.
    void ConvertFrames(UInt32 frames, const AudioBufferList& in, AudioBufferList& out) override
    {
        for (UInt32 i = 0; i < in.mNumberBuffers; ++i)
            std::memcpy(out.mBuffers[i].mData, in.mBuffers[i].mData, size_t(frames) * mInputBytesPerFrame);
    }
    // The caller's value must have room for four bytes; the size is set on return and not checked
    // on entry. Other properties fall through to the base class.
    OSStatus GetProperty(UInt32 id, UInt32& size, void* value) override
    {
        if (id == kAudioConverterSampleRateConverterQuality) {
            std::memcpy(value, &mQuality, 4);
            size = 4;
            return 0;
        }
        return CBRConverter::GetProperty(id, size, value);
    }
    // Unlike the getter, this refuses every other property, and also a quality whose size is not
    // 4.
    OSStatus SetProperty(UInt32 id, UInt32 size, const void* value) override
    {
        if (id != kAudioConverterSampleRateConverterQuality || size != 4)
            return kConverterPropertyErr;
        std::memcpy(&mQuality, value, 4);
        return 0;
    }
    // Default reported until a quality is set, and distinct from the 127 the test sets.
    UInt32 mQuality = 64;
};

// The settings carry a quality over from one build of the chain to the next. Zero stands for none
// set and leaves the stage's own default of 64; after the test sets 127, a rebuilt stage starts
// with 127.
BufferedAudioConverter* MakeTestRateStage(const AudioStreamBasicDescription& in,
                                          const AudioStreamBasicDescription& out, const ConverterSettings& settings)
{
    auto* stage = new TestRateStage(in, out);
    if (settings.mRateQuality != 0)
        stage->mQuality = settings.mRateQuality;
    return stage;
}

// The maker is shared by all converters in the process, so it is put back after each test.
// RateChangesWithoutARateStage expects 44100 to 48000 to be refused and would fail if this maker
// stayed installed.
class WithRateStage : public ::testing::Test {
protected:
    void SetUp() override { mPrevious = SetSampleRateStageMaker(MakeTestRateStage); }
    void TearDown() override { SetSampleRateStageMaker(mPrevious); }
    SampleRateStageMaker mPrevious = nullptr;
};

// Stereo formats, as Pcm gives two channels unless told otherwise; a frame of this one is 4 bytes.
const AudioStreamBasicDescription kInt16BE = Pcm(kSigned | kPacked | kBig, 16, 2);
const AudioStreamBasicDescription kFloat32BE = Pcm(kFloat | kPacked | kBig, 32, 4);
const AudioStreamBasicDescription kFloat64 = Pcm(kFloat | kPacked, 64, 8);
const AudioStreamBasicDescription kFloat64BE = Pcm(kFloat | kPacked | kBig, 64, 8);
const AudioStreamBasicDescription kInt8 = Pcm(kSigned | kPacked, 8, 1);
const AudioStreamBasicDescription kInt32 = Pcm(kSigned | kPacked, 32, 4);
const AudioStreamBasicDescription kFixed824 = Pcm(kSigned | kPacked | Frac(24), 32, 4);
// Without kPacked the 20 bits sit at the low end of a 4-byte container, which is why plans from
// this format need a step that knows the bit count.
const AudioStreamBasicDescription kLow20BE = Pcm(kSigned | kBig, 20, 4);

TEST(ConverterPlans, StageSequences)
{
    struct Case {
        const char* name;
        AudioStreamBasicDescription in, out;
        const char* plan;
    };
    // The numbers after kernels follow from the formats. 8.24 has 24 fraction bits and a 16-bit
    // sample 15, so going between them shifts by 9; a float is scaled by 2^24; the 20 is the count
    // of significant bits. In the 6 to 2 and 2 to 6 cases the channel stage sits on the wider
    // side, so the sample kernel handles two channels either way.
    const Case cases[] = {
        {"Int16BE to Float64", kInt16BE, kFloat64, "ConvertInt16BEToFloat32, ConvertFloat32ToFloat64"},
        {"Float32BE to Int16", kFloat32BE, I16(), "SwapBytes32, ConvertFloat32ToInt16"},
        {"Int8 to Int32", kInt8, kInt32, "ConvertInt8ToFloat32, ConvertFloat32ToInt32"},
        {"20-bit low-aligned big-endian to Int16BE", kLow20BE, kInt16BE,
         "SwapBytes32, ConvertLowInt32ToFixed824 20, ShiftInt32ToInt16BE 9"},
        {"Int16 to Int16BE", I16(), kInt16BE, "SwapBytes16"},
        {"Float64BE to Float64", kFloat64BE, kFloat64, "SwapBytes64"},
        {"Float32 to 8.24", F32(), kFixed824, "ConvertFloat32ToInt32Scaled 1.67772e+07"},
        {"Int16 to 8.24", I16(), kFixed824, "ShiftInt16ToInt32 9"},
        {"identical", I16(), I16(), "BlockCopyConverter"},
        {"mono non-interleaved is interleaved", NonInterleaved(I16(1)), I16(1), "BlockCopyConverter"},
        {"6 to 2 channels", I16(6), F32(2), "Reinterleaver, ConvertInt16ToFloat32"},
        {"2 to 6 channels", I16(2), F32(6), "ConvertInt16ToFloat32, Reinterleaver"},
        {"interleaving only", F32(), NonInterleaved(F32()), "Reinterleaver"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Converter c(k.in, k.out);
        ASSERT_EQ(c.Status(), 0);
        EXPECT_EQ(Plan(c), k.plan);
        // Print shows the chain, then each stage: its class on one line,
        // its input and output formats on the next two.
        const std::string printed = c.Printed();
        EXPECT_EQ(printed.rfind("AudioConverter ", 0), 0u) << printed;
        std::istringstream lines(printed);
        std::string line, classes;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            // These detail lines also begin with two spaces, so they have to be skipped before the
            // check that takes a line for a stage heading.
            if (line.rfind("    Input:  ", 0) == 0 || line.rfind("    Output: ", 0) == 0 ||
                line.rfind("    Channel map:", 0) == 0)
                continue;
            ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
            // Takes the word from column 2 up to the next space, or the rest of the line if there
            // is none. Joined with spaces, the words must give the same list that StageNames reads
            // from the chain.
            classes += (classes.empty() ? "" : " ") + line.substr(2, line.find(' ', 2) - 2);
        }
        EXPECT_EQ(classes, c.StageNames()) << printed;
        EXPECT_NE(printed.find("    Input:  "), std::string::npos) << printed;
    }
}

TEST(ConverterPlans, RefusedFormats)
{
    // 16-bit samples without the signed flag, and fraction bits in an 8-bit container, are
    // refused, though unsigned 8-bit and 32-bit fixed point are accepted elsewhere in these tests.
    const AudioStreamBasicDescription unsigned16 = Pcm(kPacked, 16, 2);
    const AudioStreamBasicDescription fixed8 = Pcm(kSigned | kPacked | Frac(4), 8, 1);
    // A fraction shift beyond the container leaves no integer part.
    const AudioStreamBasicDescription shift40 = Pcm(kSigned | kPacked | Frac(40), 32, 4);
    const AudioStreamBasicDescription shift32 = Pcm(kSigned | kPacked | Frac(32), 32, 4);
    const AudioStreamBasicDescription f32 = F32(), i16 = I16();
    for (const auto& f : {unsigned16, fixed8, shift40, shift32}) {
        // Filled with a non-zero value so that the check for 0 shows that a failed creation clears
        // the reference. Each format is tried as output and then as input.
        AudioConverterRef ref = 12345;
        EXPECT_EQ(AudioConverterNew(&f32, &f, &ref), kAudioConverterErr_FormatNotSupported);
        EXPECT_EQ(ref, 0u);
        EXPECT_EQ(AudioConverterNew(&f, &i16, &ref), kAudioConverterErr_FormatNotSupported);
    }
    // Shifts the kernels cannot take are planned another way.
    const AudioStreamBasicDescription shift5 = Pcm(kSigned | kPacked | Frac(5), 32, 4);
    // Going straight from 15 fraction bits to 5 would need a shift of -10, where 8.24 needs +9.
    // The plan therefore goes through Float32 and scales by 2^5 = 32.
    Converter c(I16(), shift5);
    ASSERT_EQ(c.Status(), 0);
    EXPECT_EQ(Plan(c), "ConvertInt16ToFloat32, ConvertFloat32ToInt32Scaled 32");
    // Other format IDs.
    AudioConverterRef ref = 1;
    AudioStreamBasicDescription other = I16();
    // A compressed-looking description, 1024 frames per packet and no fixed packet size, under an
    // ID no factory is expected to handle.
    other.mFormatID = TVX_FOURCC('x', 'y', 'z', 'w');
    other.mFramesPerPacket = 1024;
    other.mBytesPerPacket = 0;
    EXPECT_EQ(AudioConverterNew(&other, &i16, &ref), kAudioConverterErr_FormatNotSupported);
    EXPECT_EQ(ref, 0u);
}

TEST(ConverterPlans, BufferSizePropertiesOfAStage)
{
    Converter c(I16(), F32());
    // The value goes both ways: it carries the byte count being asked about and is overwritten
    // with the answer. Here 4096 bytes are 1024 frames of 4 bytes, which become 1024 frames of 8.
    UInt32 value = 4096, size = 4;
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPropertyCalculateOutputBufferSize, &size, &value), 0);
    EXPECT_EQ(value, 8192u);
    value = 8192;
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPropertyCalculateInputBufferSize, &size, &value), 0);
    EXPECT_EQ(value, 4096u);
    // The minimum is a single frame: 4 bytes for the Int16 stereo input and 8 for the Float32
    // output.
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPropertyMinimumInputBufferSize, &size, &value), 0);
    EXPECT_EQ(value, 4u);
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPropertyMinimumOutputBufferSize, &size, &value), 0);
    EXPECT_EQ(value, 8u);
}

TEST(ConverterPlans, BufferSizePropertiesGoToTheFirstAndLastStages)
{
    // Int16BE (4 bytes a frame) -> Float32 (8) -> Float64 (16).
    Converter c(kInt16BE, kFloat64);
    ASSERT_EQ(c.StageNames(), "PCMConverter2 PCMConverter2");
    struct Case {
        UInt32 id, in, out;
    };
    // Input questions answer with the first stage's 4-byte frame and output questions with the
    // last stage's 16, never with the 8-byte frame between them. The calculations span the whole
    // chain: 4096 / 4 * 16 = 16384. The maximum input size is the largest UInt32, meaning no
    // limit.
    const Case cases[] = {
        {kAudioConverterPropertyMinimumInputBufferSize, 0, 4},
        {kAudioConverterPropertyMinimumOutputBufferSize, 0, 16},
        {kAudioConverterPropertyMaximumInputPacketSize, 0, 4},
        {kAudioConverterPropertyMaximumOutputPacketSize, 0, 16},
        {kAudioConverterPropertyMaximumInputBufferSize, 0, 0xFFFFFFFFu},
        {kAudioConverterPropertyCalculateOutputBufferSize, 4096, 16384},
        {kAudioConverterPropertyCalculateInputBufferSize, 16384, 4096},
    };
    for (const Case& k : cases) {
        UInt32 value = k.in, size = 4;
        ASSERT_EQ(AudioConverterGetProperty(c.Ref(), k.id, &size, &value), 0);
        EXPECT_EQ(value, k.out);
    }
}

TEST_F(WithRateStage, RateChangesPlanTheRateStageBetweenFormatSteps)
{
    Converter c(I16(2, 44100), I16(2, 48000));
    ASSERT_EQ(c.Status(), 0);
    // The rate stage works on Float32, so 16-bit samples are converted before it and back after
    // it.
    EXPECT_EQ(Plan(c), "ConvertInt16ToFloat32, TestRateStage, ConvertFloat32ToInt16");
    // Rate properties go to the rate stage and survive a rebuild.
    UInt32 quality = 127, size = 4;
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterSampleRateConverterQuality, 4, &quality), 0);
    const SInt32 swap[] = {1, 0};
    // Setting a map that is not the identity rebuilds the chain with a Reinterleaver at the end.
    // The quality set before must then come from the new rate stage.
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, sizeof(swap), swap), 0);
    EXPECT_EQ(Plan(c), "ConvertInt16ToFloat32, TestRateStage, ConvertFloat32ToInt16, Reinterleaver");
    // Cleared first, so that the 127 read back can come only from the converter.
    quality = 0;
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterSampleRateConverterQuality, &size, &quality), 0);
    EXPECT_EQ(quality, 127u);
    // Mono to stereo with a rate change: the channel stage comes last.
    Converter up(I16(1, 22050), F32(2, 44100));
    EXPECT_EQ(Plan(up), "ConvertInt16ToFloat32, TestRateStage, Reinterleaver");
}

// A plain TEST and not the fixture, so no rate stage is available.
TEST(ConverterPlans, RateChangesWithoutARateStage)
{
    struct Case {
        Float64 in, out;
        OSStatus status;
    };
    // The first pair has acceptable rates and fails for want of a rate stage. The other two must
    // name the side whose rate is out of range instead of giving that general answer.
    const Case cases[] = {
        {44100, 48000, kAudioConverterErr_FormatNotSupported},
        {500, 2000000, kAudioConverterErr_InputSampleRateOutOfRange},
        {384000, 100, kAudioConverterErr_OutputSampleRateOutOfRange},
    };
    for (const Case& k : cases) {
        AudioConverterRef ref = 1;
        const AudioStreamBasicDescription in = I16(2, k.in), out = I16(2, k.out);
        EXPECT_EQ(AudioConverterNew(&in, &out, &ref), k.status) << k.in << " -> " << k.out;
        EXPECT_EQ(ref, 0u);
    }
    // The rate stage's properties answer 'prop' without one.
    Converter c(I16(), F32());
    UInt32 quality = 0, size = 4;
    EXPECT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterSampleRateConverterQuality, &size, &quality),
              kAudioConverterErr_PropertyNotSupported);
}

TEST(ConverterPlans, SampleRateConverterWorkingFormat)
{
    AudioStreamBasicDescription w{};
    // The working format is Float32 with the source's channel count and layout, and its rate is
    // left at 0. Non-interleaved data counts one channel per frame, hence 4 bytes here in spite of
    // three channels.
    SampleRateConverterWorkingFormat(NonInterleaved(I16(3, 96000)), w);
    EXPECT_EQ(w.mSampleRate, 0.0);
    EXPECT_EQ(w.mFormatID, TVX_FOURCC('l', 'p', 'c', 'm'));
    EXPECT_EQ(w.mFormatFlags, kFloat | kPacked | kNonInter);
    EXPECT_EQ(w.mBytesPerFrame, 4u);
    EXPECT_EQ(w.mBytesPerPacket, 4u);
    EXPECT_EQ(w.mChannelsPerFrame, 3u);
    EXPECT_EQ(w.mBitsPerChannel, 32u);
    EXPECT_EQ(w.mFramesPerPacket, 1u);
    // Reuses w with the first answer still in it, so the non-interleaved flag and the frame size
    // have to be replaced, not merged. Interleaved stereo gives 2 * 4 = 8 bytes.
    SampleRateConverterWorkingFormat(kInt8, w);
    EXPECT_EQ(w.mFormatFlags, kFloat | kPacked);
    EXPECT_EQ(w.mBytesPerFrame, 8u);
}

// ---- A-law and mu-law ---------------------------------------------------------------

TEST(ConverterNonlinear, AllCodesAgainstAudioop)
{
    TVX_SKIP_UNLESS_TOOLS("python3");
    Bytes codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = uint8_t(i);
    // Every 16-bit value in ascending order: index i holds i - 32768, so the first half of the
    // array is the negative inputs. The checks below depend on this order.
    Bytes linear(65536 * 2);
    for (int i = 0; i < 65536; ++i) {
        const int16_t v = int16_t(i - 32768);
        std::memcpy(&linear[i * 2], &v, 2);
    }
    for (const char* law : {"alaw", "ulaw"}) {
        SCOPED_TRACE(law);
        // The law's name does double duty: its four letters form the format ID and it is also
        // spliced into the audioop function names, alaw2lin and lin2alaw for instance.
        const UInt32 id = TVX_FOURCC(law[0], law[1], law[2], law[3]);
        const std::string py = std::string("import sys, audioop\nd = sys.stdin.buffer.read()\n");
        Bytes refDecoded;
        ASSERT_TRUE(oracle::Python(py + "sys.stdout.buffer.write(audioop." + law + "2lin(d, 2))\n", codes, refDecoded));

        // Both sides run at the same rate, so the companding stage is the whole chain.
        Converter decoder(Nonlinear(id, 1), I16(1, 8000));
        ASSERT_EQ(decoder.Status(), 0);
        EXPECT_EQ(decoder.StageNames(), "NonlinearPCMConverter");
        Bytes decoded;
        ASSERT_EQ(Convert(decoder, Drive::FillComplex, codes, decoded), 0);
        EXPECT_EQ(decoded, refDecoded);

        // Encoding: positive inputs as audioop; a negative input uses its
        // exact magnitude, so it gives audioop's code of the magnitude with
        // the sign bit flipped (mu-law never writes the all-zero byte).
        Bytes magnitudes(linear.size()), ofMagnitude;
        for (int i = 0; i < 65536; ++i) {
            const int16_t x = int16_t(i - 32768);
            // -32768 has no positive counterpart in 16 bits, so it is paired with 32767.
            const int16_t m = x >= 0 ? x : int16_t(x == -32768 ? 32767 : -x);
            std::memcpy(&magnitudes[i * 2], &m, 2);
        }
        ASSERT_TRUE(oracle::Python(py + "sys.stdout.buffer.write(audioop.lin2" + law + "(d, 2))\n", magnitudes,
                                   ofMagnitude));
        Converter encoder(I16(1, 8000), Nonlinear(id, 1));
        ASSERT_EQ(encoder.Status(), 0);
        Bytes encoded;
        ASSERT_EQ(Convert(encoder, Drive::ConvertBuffer, linear, encoded), 0);
        ASSERT_EQ(encoded.size(), 65536u);
        for (int i = 0; i < 65536; ++i) {
            uint8_t want = ofMagnitude[i];
            // Indices below 32768 are the negative inputs. For mu-law, -32768 takes the code of
            // 32767, which is 0x80; flipping the sign bit gives 0x00, and the encoder must write
            // 0x02 in its place.
            if (i < 32768)
                want ^= 0x80;
            if (id == TVX_FOURCC('u', 'l', 'a', 'w') && want == 0)
                want = 0x02;
            ASSERT_EQ(encoded[i], want) << "input " << i - 32768;
        }
    }
}

TEST(ConverterNonlinear, PlansAroundTheCompandingStage)
{
    const UInt32 alaw = TVX_FOURCC('a', 'l', 'a', 'w'), ulaw = TVX_FOURCC('u', 'l', 'a', 'w');
    AudioStreamBasicDescription stereoALaw = Nonlinear(alaw, 2, 44100);
    stereoALaw.mBytesPerFrame = stereoALaw.mBytesPerPacket = 0; // completed by the factory
    stereoALaw.mBitsPerChannel = 0;
    // The companding stage takes native 16-bit samples, so Float32 is reduced to Int16 before it;
    // in the decoder below, the byte swap to big-endian comes after it for the same reason.
    Converter enc(F32(), stereoALaw);
    ASSERT_EQ(enc.Status(), 0);
    EXPECT_EQ(Plan(enc), "ConvertFloat32ToInt16, NonlinearPCMConverter");
    // Read back from the converter because the caller's copy was left with zeros: one byte per
    // channel makes a stereo frame of 2 bytes.
    const AudioStreamBasicDescription out = enc.OutputFormat();
    EXPECT_EQ(out.mBytesPerFrame, 2u);
    EXPECT_EQ(out.mBitsPerChannel, 8u);

    Converter dec(Nonlinear(ulaw, 1), Pcm(kSigned | kPacked | kBig, 16, 2, 1, 8000));
    ASSERT_EQ(dec.Status(), 0);
    EXPECT_EQ(Plan(dec), "NonlinearPCMConverter, SwapBytes16");

    // Non-interleaved stereo PCM from mu-law: decoded, then split.
    Converter split(Nonlinear(ulaw, 2), NonInterleaved(I16(2, 8000)));
    ASSERT_EQ(split.Status(), 0);
    EXPECT_EQ(Plan(split), "NonlinearPCMConverter, Reinterleaver");
    // Codes alternate left and right. 0xFF and 0x7F are the two codes of zero, 0x80 and 0x00 the
    // largest magnitudes of either sign. The planes are expected back in interleaved order.
    Bytes codes = {0xFF, 0x80, 0x00, 0x7F}, pcm;
    ASSERT_EQ(Convert(split, Drive::FillComplex, codes, pcm), 0);
    const int16_t want[] = {0, 32124, -32124, 0};
    ASSERT_EQ(pcm.size(), sizeof(want));
    EXPECT_EQ(std::memcmp(pcm.data(), want, sizeof(want)), 0);

    // The nonlinear factories are added once per format.
    ConverterFactoryList& list = GetConverterFactoryList();
    // Taken after mu-law converters have been made, so the factory for this pair is already listed
    // and creating one more must not lengthen the list.
    const size_t count = list.mFactories.size();
    Converter again(Nonlinear(ulaw, 1), I16(1, 8000));
    EXPECT_EQ(list.mFactories.size(), count);
}

TEST(ConverterNonlinear, DecodableAndEncodableFormats)
{
    UInt32 size = 0;
    // The size has to be asked for first; it is in bytes and decides how many 4-byte IDs the
    // vector holds.
    ASSERT_EQ(DecodableFormatsInfo(size), 0);
    std::vector<UInt32> ids(size / 4);
    ASSERT_EQ(DecodableFormats(size, ids.data()), 0);
    // The IDs are expected in ascending numeric order, which for these codes is also alphabetical.
    const std::vector<UInt32> expected = {TVX_FOURCC('a', 'l', 'a', 'w'), TVX_FOURCC('l', 'p', 'c', 'm'),
                                          TVX_FOURCC('u', 'l', 'a', 'w')};
    EXPECT_EQ(ids, expected);
    // Room for one ID too few must give a size error and not a shortened list.
    UInt32 small = size - 4;
    EXPECT_EQ(DecodableFormats(small, ids.data()), kAudioConverterErr_BadPropertySizeError);
    ASSERT_EQ(EncodableFormatsInfo(size), 0);
    // Cleared so that the encodable list cannot pass on what the decodable call left in the
    // vector.
    ids.assign(size / 4, 0);
    ASSERT_EQ(EncodableFormats(size, ids.data()), 0);
    EXPECT_EQ(ids, expected);
}

TEST(ConverterNonlinear, FactoryPreferences)
{
    ConverterFactoryList& list = GetConverterFactoryList();
    // Two factories for the same pair; the preference list picks between them.
    static ConverterFactory* second = new NonlinearPCMConverterFactory(TVX_FOURCC('a', 'l', 'a', 'w'),
                                                                        kOvFormatLinearPCM);
    ConverterFactory* first = FindConverterFactories(list, TVX_FOURCC('a', 'l', 'a', 'w'), kOvFormatLinearPCM, 0,
                                                     nullptr);
    ASSERT_NE(first, nullptr);
    // The list is shared with every converter in the process, so it is saved before the extra
    // factory goes in and restored at the end. The ASSERT that could leave the test early comes
    // before the change.
    std::vector<ConverterFactory*> saved = list.mFactories;
    list.mFactories.push_back(second);
    const AudioClassDescription prefer = second->ClassDescription();
    // Equal class descriptions: the earlier factory wins.
    EXPECT_EQ(FindConverterFactories(list, TVX_FOURCC('a', 'l', 'a', 'w'), kOvFormatLinearPCM, 1, &prefer), first);
    // A preference that matches no factory does not make the search fail; the first factory for
    // the pair is still returned.
    const AudioClassDescription none{1, 2, 3};
    EXPECT_EQ(FindConverterFactories(list, TVX_FOURCC('a', 'l', 'a', 'w'), kOvFormatLinearPCM, 1, &none), first);
    list.mFactories = saved;
}

// ---- channel maps and the reinterleaver ---------------------------------------------------

Bytes Int16Frames(std::initializer_list<int16_t> values)
{
    // Values are laid out in the order given and in the host's byte order, so a caller writes them
    // frame by frame: {1, 2, 3, 4} is two stereo frames.
    Bytes b(values.size() * 2);
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

TEST(ConverterChannels, MapsAndLayouts)
{
    // Entry n of a map names the input channel that feeds output n, and -1 means silence. With
    // {-1, 0} the frame (1, 2) becomes (0, 1): the right output carries the left input.
    const SInt32 swap[] = {1, 0}, silentLeft[] = {-1, 0}, both0[] = {0, 0};
    struct Case {
        const char* name;
        AudioStreamBasicDescription in, out;
        const SInt32* map;
        Bytes input, output;
    };
    const Case cases[] = {
        {"2 to 1: the left channel", I16(2), I16(1), nullptr, Int16Frames({1, 2, 3, 4}), Int16Frames({1, 3})},
        {"1 to 2: both carry it", I16(1), I16(2), nullptr, Int16Frames({5, 6}), Int16Frames({5, 5, 6, 6})},
        {"swap", I16(2), I16(2), swap, Int16Frames({1, 2, 3, 4}), Int16Frames({2, 1, 4, 3})},
        {"silent left", I16(2), I16(2), silentLeft, Int16Frames({1, 2, 3, 4}), Int16Frames({0, 1, 0, 3})},
        {"4 to 2, both from 0", I16(4), I16(2), both0, Int16Frames({1, 2, 3, 4, 5, 6, 7, 8}),
         Int16Frames({1, 1, 5, 5})},
        {"stereo split", I16(2), NonInterleaved(I16(2)), nullptr, Int16Frames({1, 2, 3, 4}),
         Int16Frames({1, 2, 3, 4})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Converter c(k.in, k.out);
        ASSERT_EQ(c.Status(), 0);
        if (k.map != nullptr) {
            // The map has one 4-byte entry per output channel, so its size follows the output
            // format, not the input. Cases without a map test the defaults for differing channel
            // counts.
            ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, 4 * k.out.mChannelsPerFrame,
                                                k.map),
                      0);
        }
        Bytes out;
        ASSERT_EQ(Convert(c, Drive::FillComplex, k.input, out), 0);
        EXPECT_EQ(out, k.output) << c.Printed();
    }
}

TEST(ConverterChannels, ChannelMapPropertyOfTheChain)
{
    Converter c(I16(2), F32(2));
    // Filled with 7 so that the identity map 0, 1 must have been written by the call. The chain
    // has no Reinterleaver yet and still has to answer.
    SInt32 map[2] = {7, 7};
    UInt32 size = sizeof(map);
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterChannelMap, &size, map), 0);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 1);
    // The map it already has: nothing is rebuilt.
    BufferedAudioConverter* before = c.Chain()->FirstStage();
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, sizeof(map), map), 0);
    EXPECT_EQ(c.Chain()->FirstStage(), before);
    // With two input channels the valid entries are 0 and 1, so 2 is refused. The size is judged
    // too: at this point a 4-byte map for two outputs is a size error.
    const SInt32 bad[] = {0, 2};
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, sizeof(bad), bad), kTvxParamErr);
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, 4, bad),
              kAudioConverterErr_BadPropertySizeError);
    const SInt32 swap[] = {1, 0};
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, sizeof(swap), swap), 0);
    EXPECT_EQ(Plan(c), "ConvertInt16ToFloat32, Reinterleaver");
    EXPECT_NE(c.Printed().find("  Channel map: 1 0\n"), std::string::npos) << c.Printed();
    // Now the reinterleaver answers and checks entries itself.
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, sizeof(bad), bad), kTvxParamErr);
    // A partial entry is not copied.
    const SInt32 odd[] = {0, 0x7FFF0000};
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, 6, odd), 0);
    // Reset before each query because the size is written to as well as read.
    size = sizeof(map);
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterChannelMap, &size, map), 0);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 0);
}

TEST(ConverterChannels, AgainstSoxRemix)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    // Four channels of noise; output channels take inputs 2, 0 and 3.
    Bytes in(4 * 2 * 3000);
    std::mt19937 rng(9);
    for (auto& b : in)
        b = uint8_t(rng());
    Bytes ref;
    // Sox counts channels from 1, so its "remix 3 1 4" is the map {2, 0, 3} below.
    ASSERT_TRUE(oracle::Sox(in, "-e signed-integer -b 16 -L", "-e signed-integer -b 16 -L", ref, 4, "remix 3 1 4"));
    const SInt32 map[] = {2, 0, 3};
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "non-interleaved" : "interleaved");
        // Both layouts are checked against one interleaved reference, so the planar run has to end
        // up with the same bytes in the same order.
        Converter c(planar ? NonInterleaved(I16(4)) : I16(4), planar ? NonInterleaved(I16(3)) : I16(3));
        ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, sizeof(map), map), 0);
        Bytes out;
        ASSERT_EQ(Convert(c, planar ? Drive::FillComplexPlanar : Drive::FillComplex, in, out), 0);
        EXPECT_EQ(out, ref);
    }
}

TEST(ConverterChannels, UnmappedOutputOfALongCallIsSilent)
{
    // Non-interleaved input, 4-byte samples, 4096 frames: more than the
    // shared silence block holds, so the general path fills the silence.
    Converter c(NonInterleaved(F32(2)), F32(3));
    // The silent channel lies between two mapped ones, so a fill that strays from its own samples
    // damages a neighbour.
    const SInt32 map[] = {0, -1, 1};
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterChannelMap, sizeof(map), map), 0);
    std::vector<float> samples(2 * 4096);
    // Values start at 1, so no input sample is zero and the middle channel cannot look silent by
    // chance. The first output frame is 1, 0, 2.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i + 1);
    Bytes in(samples.size() * 4), out;
    std::memcpy(in.data(), samples.data(), in.size());
    ASSERT_EQ(Convert(c, Drive::FillComplexPlanar, in, out, 4096), 0);
    ASSERT_EQ(out.size(), 3u * 4 * 4096);
    std::vector<float> got(3 * 4096);
    std::memcpy(got.data(), out.data(), out.size());
    for (size_t f = 0; f < 4096; ++f) {
        ASSERT_EQ(got[3 * f], samples[2 * f]);
        ASSERT_EQ(got[3 * f + 1], 0.0f);
        ASSERT_EQ(got[3 * f + 2], samples[2 * f + 1]);
    }
}

namespace {

// Interleaves and deinterleaves planes of one sample width with the
// converter's kernels and checks every sample against the plain definition,
// with guard samples after each output so that a vector step that writes
// past the end (or past a plane) is seen. Every buffer starts `offset` bytes
// past an aligned address: a caller's samples need not be aligned to their
// width (the sanitizer builds catch a misaligned load or store).
template <typename T>
void CheckInterleavingKernels(void (*interleave)(UInt32, const void* const*, void*, UInt32),
                              void (*deinterleave)(UInt32, const void*, void* const*, UInt32), size_t offset)
{
    // Counted in samples, not bytes, so the guarded stretch grows with the sample width.
    constexpr UInt32 kGuard = 16;
    const T guard = T(0x5A5A5A5A5A5A5A5Aull);
    // Samples kept as bytes, read and written whatever their alignment.
    struct Samples {
        // The extra alignof(T) bytes keep the storage non-empty even for zero samples at offset 0,
        // so data() gives a usable address for the empty runs.
        Samples(size_t n, T fill, size_t offset) : bytes(n * sizeof(T) + offset + alignof(T)), at(offset)
        {
            for (size_t i = 0; i < n; ++i)
                set(i, fill);
        }
        unsigned char* data() { return bytes.data() + at; }
        T get(size_t i) const
        {
            T v;
            std::memcpy(&v, bytes.data() + at + i * sizeof(T), sizeof v);
            return v;
        }
        void set(size_t i, T v) { std::memcpy(bytes.data() + at + i * sizeof(T), &v, sizeof v); }
        std::vector<unsigned char> bytes;
        // Kept as an offset and not as a pointer, because the vectors below are filled with copies
        // of one Samples object and a stored pointer would still lead to the original's bytes.
        size_t at;
    };
    for (UInt32 channels = 1; channels <= 11; ++channels) {
        // The counts lie around a block of 16 to exercise vector loops and their leftovers; 0 must
        // write nothing, and 4099 adds a long run with an odd tail.
        for (UInt32 frames : {0u, 1u, 7u, 15u, 16u, 17u, 24u, 37u, 4099u}) {
            SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, " << channels << " channels, " << frames
                                            << " frames, offset " << offset);
            std::vector<Samples> planes(channels, Samples(frames, 0, offset));
            std::vector<const void*> sources(channels);
            for (UInt32 c = 0; c < channels; ++c) {
                for (UInt32 f = 0; f < frames; ++f)
                    planes[c].set(f, T(0x0101010101010101ull * (c + 1) + f * 131u));
                sources[c] = planes[c].data();
            }
            Samples joined(size_t(channels) * frames + kGuard, guard, offset);
            interleave(channels, sources.data(), joined.data(), frames);
            for (UInt32 f = 0; f < frames; ++f)
                for (UInt32 c = 0; c < channels; ++c)
                    ASSERT_EQ(joined.get(size_t(f) * channels + c), planes[c].get(f))
                        << "frame " << f << " channel " << c;
            for (UInt32 g = 0; g < kGuard; ++g)
                ASSERT_EQ(joined.get(size_t(channels) * frames + g), guard);

            std::vector<Samples> split(channels, Samples(frames + kGuard, guard, offset));
            std::vector<void*> destinations(channels);
            for (UInt32 c = 0; c < channels; ++c)
                destinations[c] = split[c].data();
            // Starts from the joined samples that have just been verified, so a mismatch from here
            // on is the deinterleaving kernel's.
            deinterleave(channels, joined.data(), destinations.data(), frames);
            for (UInt32 c = 0; c < channels; ++c) {
                for (UInt32 f = 0; f < frames; ++f)
                    ASSERT_EQ(split[c].get(f), planes[c].get(f)) << "frame " << f << " channel " << c;
                for (UInt32 g = 0; g < kGuard; ++g)
                    ASSERT_EQ(split[c].get(frames + g), guard);
            }
        }
    }
}

} // namespace

TEST(ConverterChannels, InterleavingKernelsAgainstAPlainLoop)
{
    // An offset of 1 misaligns all three sample widths, since they are 2, 4 and 8 bytes.
    for (size_t offset : {size_t(0), size_t(1)}) {
        CheckInterleavingKernels<UInt16>(InterleaveChannels16, DeinterleaveChannels16, offset);
        CheckInterleavingKernels<UInt32>(InterleaveChannels32, DeinterleaveChannels32, offset);
        CheckInterleavingKernels<UInt64>(InterleaveChannels64, DeinterleaveChannels64, offset);
    }
}

TEST(ConverterChannels, LayoutsSelectTheChannels)
{
    // 5.1 (C L R Ls Rs LFE) to stereo by layouts: left and right are picked.
    Converter c(I16(6), I16(2));
    // A layout starts with 12 bytes holding the tag, a bitmap and the number of descriptions, 20
    // bytes each. Tags need just the header, so 12 is the size passed below although the buffer
    // has room for one description.
    std::vector<uint8_t> layout(12 + 20);
    // The low 16 bits of a tag give its channel count, 6 and 2 here, which is what the converter
    // compares with its formats.
    const UInt32 tag51 = 0x7C0006, stereo = 0x650002;
    std::memcpy(layout.data(), &tag51, 4);
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterInputChannelLayout, 12, layout.data()), 0);
    // A layout of another channel count is refused.
    std::memcpy(layout.data(), &stereo, 4);
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterInputChannelLayout, 12, layout.data()), kTvxParamErr);
    // Eight bytes are less than the header, so the size is refused before the contents matter.
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterInputChannelLayout, 8, layout.data()),
              kAudioConverterErr_BadPropertySizeError);
    // The buffer still holds the stereo tag that the input side refused; for the two-channel
    // output it fits.
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterOutputChannelLayout, 12, layout.data()), 0);
    Bytes out;
    ASSERT_EQ(Convert(c, Drive::FillComplex, Int16Frames({1, 2, 3, 4, 5, 6}), out), 0);
    // The input frame is C = 1, L = 2, R = 3, so the stereo output is 2, 3. Without layouts the
    // first two channels would be the likely but wrong choice.
    EXPECT_EQ(out, Int16Frames({2, 3}));
    UInt32 size = 0;
    Boolean writable = 0;
    ASSERT_EQ(AudioConverterGetPropertyInfo(c.Ref(), kAudioConverterInputChannelLayout, &size, &writable), 0);
    EXPECT_EQ(size, 12u);
    EXPECT_TRUE(writable);
    AudioChannelLayout got{};
    size = sizeof(got);
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterInputChannelLayout, &size, &got), 0);
    // The two refused calls in between must not have replaced the input layout.
    EXPECT_EQ(got.mChannelLayoutTag, tag51);
    EXPECT_NE(c.Printed().find("  Input layout tag:  0x7c0006\n"), std::string::npos);

    // Layouts by descriptions: right and left of a described stereo pair.
    Converter d(I16(2), I16(2));
    std::vector<uint8_t> described(12 + 2 * 20, 0);
    const UInt32 two = 2, right = 2, left = 1;
    // The count sits at offset 8 and the descriptions begin at 12 and 32, each with its label
    // first. The tag stays 0, which makes the descriptions count.
    std::memcpy(&described[8], &two, 4);
    std::memcpy(&described[12], &right, 4);
    std::memcpy(&described[32], &left, 4);
    ASSERT_EQ(AudioConverterSetProperty(d.Ref(), kAudioConverterInputChannelLayout, UInt32(described.size()),
                                        described.data()),
              0);
    std::memcpy(layout.data(), &stereo, 4);
    ASSERT_EQ(AudioConverterSetProperty(d.Ref(), kAudioConverterOutputChannelLayout, 12, layout.data()), 0);
    // Two channels on both sides plan no mapping from layouts.
    EXPECT_EQ(d.StageNames(), "BlockCopyConverter");
}

// A speaker the output layout lacks goes to its nearest free speaker there;
// one with no place is refused before anything is converted, and the
// converter keeps the layouts it had.
TEST(ConverterChannels, SpeakersWithoutTwinGoToTheNearestOrAreRefused)
{
    // Tag 0x10000 says that the speakers are given by the mask at offset 4. Channels then follow
    // the mask's bits from the lowest up.
    auto bitmap = [](UInt32 mask) {
        std::vector<uint8_t> l(12, 0);
        const UInt32 tag = 0x10000;
        std::memcpy(l.data(), &tag, 4);
        std::memcpy(l.data() + 4, &mask, 4);
        return l;
    };
    auto tagged = [](UInt32 tag) {
        std::vector<uint8_t> l(12, 0);
        std::memcpy(l.data(), &tag, 4);
        return l;
    };
    {
        // ffmpeg's 5.1 WAVE mask (L R C LFE, side pair) into AAC's order.
        Converter c(I16(6), I16(6));
        // 0x60F sets bits 0 to 3 and then 9 and 10, six channels in all. The side pair has no
        // exact match in the output layout and lands on its surrounds.
        const auto side51 = bitmap(0x60F), aac51 = tagged(0x7C0006);
        ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterInputChannelLayout, 12, side51.data()), 0);
        ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterOutputChannelLayout, 12, aac51.data()), 0);
        Bytes out;
        ASSERT_EQ(Convert(c, Drive::FillComplex, Int16Frames({1, 2, 3, 4, 5, 6}), out), 0);
        // The input is L 1, R 2, C 3, LFE 4 and the side pair 5, 6; the output order is C, L, R,
        // Ls, Rs, LFE.
        EXPECT_EQ(out, Int16Frames({3, 1, 2, 5, 6, 4}));
    }
    {
        // Hexagonal (L R C Ls Rs Cs) has no place for its back centre in 5.1.
        Converter c(I16(6), I16(6));
        const auto aac51 = tagged(0x7C0006), hexagonal = bitmap(0x137), wave51 = tagged(0x790006);
        ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterOutputChannelLayout, 12, aac51.data()), 0);
        // An accepted input layout is set first, so there is something to fall back on when the
        // next one is refused.
        ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterInputChannelLayout, 12, wave51.data()), 0);
        EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterInputChannelLayout, 12, hexagonal.data()),
                  kAudioConverterErr_FormatNotSupported);
        AudioChannelLayout got{};
        UInt32 size = sizeof got;
        ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterInputChannelLayout, &size, &got), 0);
        // The refusal has to come before any state changes: both the stored tag and the conversion
        // below still follow the earlier layout.
        EXPECT_EQ(got.mChannelLayoutTag, 0x790006u);
        Bytes out;
        ASSERT_EQ(Convert(c, Drive::FillComplex, Int16Frames({1, 2, 3, 4, 5, 6}), out), 0);
        EXPECT_EQ(out, Int16Frames({3, 1, 2, 5, 6, 4}));
        // Fewer channels asked for keep those the output has (L and R).
        Converter d(I16(6), I16(2));
        const auto stereo = tagged(0x650002);
        // The very mask refused above is accepted here. No output layout is set yet, and the
        // stereo one that follows has fewer channels than the input, so speakers without a place
        // are dropped instead of causing an error.
        ASSERT_EQ(AudioConverterSetProperty(d.Ref(), kAudioConverterInputChannelLayout, 12, hexagonal.data()), 0);
        ASSERT_EQ(AudioConverterSetProperty(d.Ref(), kAudioConverterOutputChannelLayout, 12, stereo.data()), 0);
    }
}

} // namespace
