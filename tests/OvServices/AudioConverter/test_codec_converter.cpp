// The codec stage and the codec factories through AudioConverterNew, with a
// toy codec whose decoded samples are known exactly; the legacy decoder
// stage without the older architecture; the ring buffer storing through an
// attached converter.
#include "ConverterTestSupport.h"
#include "ToyCodec.h"

#include "OvServices/AudioConverter/BrevoDecoder.h"
#include "OvServices/AudioConverter/CodecConverter.h"
#include "OvServices/AudioConverter/CodecConverterFactory.h"
#include "Utility/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace convtest;

namespace {

constexpr OSStatus kFmt = static_cast<OSStatus>(TVX_FOURCC('f', 'm', 't', '?'));
constexpr OSStatus kNope = static_cast<OSStatus>(TVX_FOURCC('n', 'o', 'p', 'e'));

SInt16 Sample(UInt32 frame, UInt32 channel)
{
    return static_cast<SInt16>((frame * 7 + channel * 1000) % 30000 - 15000);
}

// Coded packets of the toy format: kFrames frames each, sample values known.
struct CodedSource {
    UInt32 channels;
    UInt32 packets;
    UInt32 next = 0;
    std::vector<UInt8> data;
    std::vector<AudioStreamPacketDescription> descriptions;

    CodedSource(UInt32 ch, UInt32 n) : channels(ch), packets(n)
    {
        for (UInt32 f = 0; f < n * toy::kFrames; ++f)
            for (UInt32 c = 0; c < ch; ++c) {
                const SInt16 v = Sample(f, c);
                data.push_back(static_cast<UInt8>(v));
                data.push_back(static_cast<UInt8>(v >> 8));
            }
        for (UInt32 p = 0; p < n; ++p)
            descriptions.push_back({SInt64(p) * toy::kFrames * 2 * ch, 0, toy::kFrames * 2 * ch});
    }

    // Hands out at most 2 packets per call.
    static OSStatus Proc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                         AudioStreamPacketDescription** outDescriptions, void* user)
    {
        auto* s = static_cast<CodedSource*>(user);
        const UInt32 n = std::min({*ioPackets, s->packets - s->next, 2u});
        *ioPackets = n;
        if (n == 0) {
            list->mBuffers[0].mDataByteSize = 0;
            list->mBuffers[0].mData = nullptr;
            return 0;
        }
        const AudioStreamPacketDescription& first = s->descriptions[s->next];
        s->batch.assign(s->descriptions.begin() + s->next, s->descriptions.begin() + s->next + n);
        for (AudioStreamPacketDescription& d : s->batch)
            d.mStartOffset -= first.mStartOffset;
        list->mBuffers[0].mData = s->data.data() + first.mStartOffset;
        list->mBuffers[0].mDataByteSize = n * toy::kFrames * 2 * s->channels;
        if (outDescriptions != nullptr)
            *outDescriptions = s->batch.data();
        s->next += n;
        return 0;
    }
    std::vector<AudioStreamPacketDescription> batch;
};

// Decodes to interleaved Int16 in requests of `request` frames; answers the
// frame counts of each call in `calls`.
OSStatus DecodeAll(AudioConverterRef c, CodedSource& src, UInt32 outChannels, UInt32 request,
                   std::vector<SInt16>& out, std::vector<UInt32>* calls = nullptr)
{
    std::vector<SInt16> block(size_t(request) * outChannels);
    for (int guard = 0; guard < 10000; ++guard) {
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = outChannels;
        list.mBuffers[0].mDataByteSize = static_cast<UInt32>(block.size() * 2);
        list.mBuffers[0].mData = block.data();
        UInt32 frames = request;
        const OSStatus status = AudioConverterFillComplexBuffer(c, CodedSource::Proc, &src, &frames, &list, nullptr);
        out.insert(out.end(), block.begin(), block.begin() + size_t(frames) * outChannels);
        if (calls)
            calls->push_back(frames);
        if (status != 0 || frames == 0)
            return status;
    }
    return -1;
}

std::vector<SInt16> Expected(UInt32 frames, UInt32 channels, UInt32 from = 0, UInt32 sourceChannels = 0)
{
    std::vector<SInt16> e;
    for (UInt32 f = from; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            e.push_back(Sample(f, sourceChannels == 1 ? 0 : c));
    return e;
}

class CodecConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        toy::Register();
        toy::gFailProduce = false;
        toy::gEncoderRate = 44100.0;
    }
    void TearDown() override
    {
        toy::gFailProduce = false;
        toy::gCentreFirstLayout = false;
        toy::gAnswerFormatList = false;
    }
};

} // namespace

TEST_F(CodecConverterTest, DecoderCarriesOverFramesAndTrimsPrimingAlsoAfterReset)
{
    struct Row {
        UInt32 leading;
        UInt32 request;
    };
    for (const Row r : {Row{0, 250}, Row{0, 1000}, Row{250, 70}, Row{2112, 333}}) {
        SCOPED_TRACE(testing::Message() << "leading " << r.leading << " request " << r.request);
        Converter conv(toy::CodedFormat(2), I16(2));
        ASSERT_EQ(conv.Status(), 0);
        EXPECT_NE(conv.StageNames().find("CodecConverter"), std::string::npos) << conv.StageNames();
        if (r.leading != 0) {
            const AudioConverterPrimeInfo prime{r.leading, 0};
            ASSERT_EQ(AudioConverterSetProperty(conv.Ref(), 'prim', 8, &prime), 0);
            AudioConverterPrimeInfo back{};
            UInt32 size = 8;
            ASSERT_EQ(AudioConverterGetProperty(conv.Ref(), 'prim', &size, &back), 0);
            EXPECT_EQ(back.leadingFrames, r.leading);
        }
        for (int pass = 0; pass < 2; ++pass) {
            CodedSource src(2, 30);
            std::vector<SInt16> out;
            std::vector<UInt32> calls;
            EXPECT_EQ(DecodeAll(conv.Ref(), src, 2, r.request, out, &calls), 0);
            // Every call but the last two returns exactly what was asked.
            ASSERT_GE(calls.size(), 2u);
            for (size_t i = 0; i + 2 < calls.size(); ++i)
                EXPECT_EQ(calls[i], r.request) << i;
            EXPECT_EQ(out, Expected(30 * toy::kFrames, 2, r.leading));
            EXPECT_EQ(AudioConverterReset(conv.Ref()), 0);
        }
    }
}

// The chain plans its PCM stages from the decoder's own output layout: a
// decoder that puts the centre first, under an output layout of left,
// right, centre, has its channels put in that order.
TEST_F(CodecConverterTest, DecoderOutputLayoutPlansThePcmStages)
{
    for (bool centreFirst : {false, true}) {
        SCOPED_TRACE(centreFirst);
        toy::gCentreFirstLayout = centreFirst;
        Converter conv(toy::CodedFormat(3), I16(3));
        ASSERT_EQ(conv.Status(), 0);
        AudioChannelLayout leftRightCentre{};
        leftRightCentre.mChannelLayoutTag = (113u << 16) | 3;
        ASSERT_EQ(AudioConverterSetProperty(conv.Ref(), 'ocl ', 12, &leftRightCentre), 0);
        CodedSource src(3, 5);
        std::vector<SInt16> out;
        EXPECT_EQ(DecodeAll(conv.Ref(), src, 3, 256, out), 0);
        std::vector<SInt16> expected;
        for (UInt32 f = 0; f < 5 * toy::kFrames; ++f)
            for (UInt32 c : {0u, 1u, 2u})
                expected.push_back(Sample(f, centreFirst ? (c + 1) % 3 : c));
        EXPECT_EQ(out, expected);
    }
}

// 'flst' of an encoding stage is its codec's list for the output
// description and the codec's cookie, through the format services' query;
// a codec without one gives a single item of the output description.
TEST_F(CodecConverterTest, FormatListComesFromTheCodec)
{
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers);
        toy::gAnswerFormatList = answers;
        Converter conv(I16(2), toy::CodedFormat(2));
        ASSERT_EQ(conv.Status(), 0);
        UInt32 size = 0;
        Boolean writable = true;
        ASSERT_EQ(AudioConverterGetPropertyInfo(conv.Ref(), 'flst', &size, &writable), 0);
        EXPECT_EQ(size, answers ? 96u : 48u);
        std::vector<UInt8> items(96);
        size = 96;
        ASSERT_EQ(AudioConverterGetProperty(conv.Ref(), 'flst', &size, items.data()), 0);
        ASSERT_EQ(size, answers ? 96u : 48u);
        AudioStreamBasicDescription first{};
        std::memcpy(&first, items.data(), 40);
        EXPECT_EQ(first.mFormatID, toy::kFormat);
        EXPECT_EQ(first.mChannelsPerFrame, 2u);
        if (answers) {
            AudioStreamBasicDescription second{};
            std::memcpy(&second, items.data() + 48, 40);
            EXPECT_EQ(second.mSampleRate, 1001.0) << "the codec's one-byte cookie reached it";
        } else {
            UInt32 tag = 0;
            std::memcpy(&tag, items.data() + 40, 4);
            EXPECT_EQ(tag, 0xFFFF0002u);
        }
        size = 47;
        EXPECT_EQ(AudioConverterGetProperty(conv.Ref(), 'flst', &size, items.data()),
                  OSStatus(TVX_FOURCC('!', 's', 'i', 'z')));
    }
}

TEST_F(CodecConverterTest, NegotiationPicksTheNearestCandidate)
{
    // The toy decoder offers interleaved Int16 and Float32.
    struct Row {
        AudioStreamBasicDescription wanted;
        UInt32 codecBits;
    };
    for (const Row r : {Row{F32(2), 32}, Row{I16(2), 16}, Row{Pcm(kSigned | kPacked, 24, 3), 32},
                        Row{NonInterleaved(F32(2)), 32}}) {
        Converter conv(toy::CodedFormat(2), r.wanted);
        ASSERT_EQ(conv.Status(), 0);
        const CodecConverter* stage = conv.Chain()->CodecStage()->AsCodecConverter();
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->OutputFormat().mBitsPerChannel, r.codecBits);
    }
    // The scores themselves: a float wanted format ranks the float candidate
    // first; an exact match scores 1.
    AudioStreamBasicDescription i16 = toy::PcmFormat(false, 2), f32 = toy::PcmFormat(true, 2);
    const AudioStreamBasicDescription coded = toy::CodedFormat(2);
    const Float64 si = ScorePCMCandidate(i16, toy::PcmFormat(true, 2), coded, 0);
    const Float64 sf = ScorePCMCandidate(f32, toy::PcmFormat(true, 2), coded, 0);
    EXPECT_LT(si, sf);
    EXPECT_EQ(sf, 1.0);
}

TEST_F(CodecConverterTest, CookieChangingTheChannelsRebuildsThePcmStages)
{
    Converter conv(toy::CodedFormat(2), I16(2));
    ASSERT_EQ(conv.Status(), 0);
    const std::string before = conv.StageNames();
    const UInt8 cookie = 1;
    ASSERT_EQ(AudioConverterSetProperty(conv.Ref(), 'dmgc', 1, &cookie), 0);
    EXPECT_NE(conv.StageNames(), before);
    EXPECT_EQ(conv.InputFormat().mChannelsPerFrame, 1u);
    EXPECT_EQ(conv.OutputFormat().mChannelsPerFrame, 2u);
    // Mono packets now come out on both channels.
    CodedSource src(1, 6);
    std::vector<SInt16> out;
    EXPECT_EQ(DecodeAll(conv.Ref(), src, 2, 256, out), 0);
    EXPECT_EQ(out, Expected(6 * toy::kFrames, 2, 0, 1));

    // A later rebuild (a channel map) keeps the open codec and its cookie.
    const int made = toy::gInstancesMade;
    const SInt32 map[2] = {0, 0};
    ASSERT_EQ(AudioConverterSetProperty(conv.Ref(), 'chmp', sizeof(map), map), 0);
    EXPECT_EQ(toy::gInstancesMade, made);
    UInt8 kept = 0;
    UInt32 size = 1;
    ASSERT_EQ(AudioConverterGetProperty(conv.Ref(), 'cmgc', &size, &kept), static_cast<OSStatus>('prop'));
    AudioCodec codec = conv.Chain()->CodecStage()->AsCodecConverter()->Codec();
    ASSERT_EQ(AudioCodecGetProperty(codec, 'kuki', &size, &kept), 0);
    EXPECT_EQ(kept, 1);
}

TEST_F(CodecConverterTest, ProduceFailuresGiveNope)
{
    toy::gFailProduce = true;
    {
        Converter conv(toy::CodedFormat(2), I16(2));
        ASSERT_EQ(conv.Status(), 0);
        CodedSource src(2, 10);
        std::vector<SInt16> out;
        EXPECT_EQ(DecodeAll(conv.Ref(), src, 2, 400, out), kNope);
        EXPECT_TRUE(out.empty());
    }
    {
        Converter conv(I16(2), toy::CodedFormat(2));
        ASSERT_EQ(conv.Status(), 0);
        std::vector<SInt16> pcm(2000);
        struct In {
            std::vector<SInt16>* pcm;
            bool given = false;
        } in{&pcm};
        auto proc = [](AudioConverterRef, UInt32* n, AudioBufferList* list, AudioStreamPacketDescription**,
                       void* user) -> OSStatus {
            auto* s = static_cast<In*>(user);
            *n = s->given ? 0 : 1000;
            list->mBuffers[0].mData = s->given ? nullptr : s->pcm->data();
            list->mBuffers[0].mDataByteSize = s->given ? 0 : 4000;
            s->given = true;
            return 0;
        };
        std::vector<UInt8> coded(4096);
        AudioStreamPacketDescription d[4];
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {2, 4096, coded.data()};
        UInt32 packets = 4;
        EXPECT_EQ(AudioConverterFillComplexBuffer(conv.Ref(), proc, &in, &packets, &list, d), kNope);
        EXPECT_EQ(packets, 0u);
    }
}

TEST_F(CodecConverterTest, EncoderRoundTripsAndRefusesTwoOutputBuffers)
{
    Converter enc(I16(2), toy::CodedFormat(2));
    ASSERT_EQ(enc.Status(), 0);
    const UInt32 frames = 1234;
    std::vector<SInt16> pcm = Expected(frames, 2);
    struct In {
        std::vector<SInt16>* pcm;
        UInt32 at = 0;
    } in{&pcm};
    auto proc = [](AudioConverterRef, UInt32* n, AudioBufferList* list, AudioStreamPacketDescription**,
                   void* user) -> OSStatus {
        auto* s = static_cast<In*>(user);
        const UInt32 left = static_cast<UInt32>(s->pcm->size() / 2) - s->at;
        *n = std::min(*n, std::min(left, 77u));
        list->mBuffers[0].mData = *n ? s->pcm->data() + 2 * s->at : nullptr;
        list->mBuffers[0].mDataByteSize = *n * 4;
        s->at += *n;
        return 0;
    };

    // Two caller buffers for one coded stream.
    {
        std::vector<UInt8> a(4096), b(4096);
        std::vector<unsigned char> memory(sizeof(UInt32) * 2 + 2 * sizeof(AudioBuffer));
        auto* two = reinterpret_cast<AudioBufferList*>(memory.data());
        two->mNumberBuffers = 2;
        two->mBuffers[0] = {2, 4096, a.data()};
        two->mBuffers[1] = {2, 4096, b.data()};
        AudioStreamPacketDescription d[4];
        UInt32 packets = 4;
        EXPECT_EQ(AudioConverterFillComplexBuffer(enc.Ref(), proc, &in, &packets, two, d), kTvxParamErr);
    }

    CodedSource decoded(2, 0);
    for (int guard = 0; guard < 100; ++guard) {
        std::vector<UInt8> coded(3 * 400);
        AudioStreamPacketDescription d[3];
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {2, static_cast<UInt32>(coded.size()), coded.data()};
        UInt32 packets = 3;
        ASSERT_EQ(AudioConverterFillComplexBuffer(enc.Ref(), proc, &in, &packets, &list, d), 0);
        if (packets == 0)
            break;
        for (UInt32 p = 0; p < packets; ++p) {
            ASSERT_LE(d[p].mStartOffset + d[p].mDataByteSize, list.mBuffers[0].mDataByteSize);
            decoded.descriptions.push_back(
                {SInt64(decoded.data.size()), 0, d[p].mDataByteSize});
            decoded.data.insert(decoded.data.end(), coded.begin() + d[p].mStartOffset,
                                coded.begin() + d[p].mStartOffset + d[p].mDataByteSize);
        }
    }
    ASSERT_EQ(decoded.data.size(), size_t(frames) * 4);
    EXPECT_EQ(std::memcmp(decoded.data.data(), pcm.data(), decoded.data.size()), 0);
    EXPECT_EQ(decoded.descriptions.size(), (frames + toy::kFrames - 1) / toy::kFrames);
}

TEST_F(CodecConverterTest, EncoderSnapsTheOutputRateWithinTenHertz)
{
    struct Row {
        Float64 asked;
        OSStatus status;
        Float64 got;
    };
    for (const Row r : {Row{44110.0, 0, 44100.0}, Row{44090.5, 0, 44100.0}, Row{48000.0, kFmt, 0},
                        Row{0.0, 0, 44100.0}}) {
        SCOPED_TRACE(r.asked);
        Converter conv(I16(2, 44100.0), toy::CodedFormat(2, r.asked));
        ASSERT_EQ(conv.Status(), r.status);
        if (r.status == 0) {
            EXPECT_EQ(conv.OutputFormat().mSampleRate, r.got);
        }
    }
    // The snapping rule on the codec itself.
    const AudioComponentDescription desc{kAudioEncoderComponentType, toy::kFormat, toy::kMaker, 0, 0};
    AudioCodec codec = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &desc), &codec), 0);
    toy::gEncoderRate = 32000.0;
    for (const Float64 rate : {8000.0, 32000.0, 96000.0}) {
        Float64 r = rate;
        EXPECT_EQ(SnapSampleRate(codec, r, false), 0);
        EXPECT_EQ(r, 32000.0);
    }
    Float64 unchanged = 1234.0;
    EXPECT_NE(SnapSampleRate(codec, unchanged, true), 0); // no 'aisr'
    EXPECT_EQ(unchanged, 1234.0);
    AudioComponentInstanceDispose(codec);
}

TEST_F(CodecConverterTest, FormatAnswersFromTheFactoryList)
{
    AudioClassDescription found[4];
    UInt32 size = sizeof(found);
    ASSERT_EQ(ListDecoders(toy::kFormat, &size, found), 0);
    ASSERT_EQ(size, 12u);
    EXPECT_EQ(found[0].mType, kAudioDecoderComponentType);
    EXPECT_EQ(found[0].mManufacturer, toy::kMaker);
    EXPECT_EQ(ListDecoders(toy::kFormat, nullptr, nullptr), 0);
    EXPECT_EQ(ListDecoders(TVX_FOURCC('n', 'o', 'n', 'e'), nullptr, nullptr), kFmt);
    EXPECT_EQ(ListDecoders(toy::kFormat, nullptr, found), static_cast<OSStatus>(TVX_FOURCC('!', 's', 'i', 'z')));
    size = 0;
    ASSERT_EQ(ListEncodersInfo(toy::kFormat, size), 0);
    EXPECT_EQ(size, 12u);

    const UInt32 id = toy::kFormat;
    EXPECT_NE(FindEncoderFactoryForSpecifier(4, &id), nullptr);
    EXPECT_EQ(FindEncoderFactoryForSpecifier(5, &id), nullptr);
    const AudioClassDescription preferred{kAudioEncoderComponentType, toy::kFormat, toy::kMaker};
    EXPECT_NE(FindEncoderFactoryForSpecifier(12, &preferred), nullptr);

    UInt32 ids[64];
    UInt32 idsSize = 0;
    ASSERT_EQ(DecodableFormatsInfo(idsSize), 0);
    ASSERT_LE(idsSize, sizeof(ids));
    ASSERT_EQ(DecodableFormats(idsSize, ids), 0);
    EXPECT_NE(std::find(ids, ids + idsSize / 4, toy::kFormat), ids + idsSize / 4);

    // A cookie naming one channel completes a description of the format.
    AudioStreamBasicDescription d{};
    d.mFormatID = toy::kFormat;
    d.mSampleRate = 44100;
    const UInt8 cookie = 1;
    ASSERT_EQ(FillFormatInfoThroughConverter(1, &cookie, d), 0);
    EXPECT_EQ(d.mChannelsPerFrame, 1u);
    EXPECT_EQ(d.mFramesPerPacket, toy::kFrames);
    AudioStreamBasicDescription untouched{};
    untouched.mFormatID = toy::kFormat;
    EXPECT_EQ(FillFormatInfoThroughConverter(0, nullptr, untouched), 0);
    EXPECT_EQ(untouched.mFramesPerPacket, 0u);
}

// ---- Legacy decoder stage -----------------------------------------------------------

TEST(LegacyDecoderStage, AbsentArchitectureFailsCleanly)
{
    EXPECT_FALSE(BrevoProceduresAvailable());
    for (UInt32 f : {TVX_FOURCC('t', 'w', 'o', 's'), TVX_FOURCC('m', 'p', '4', 'a'), TVX_FOURCC('f', 'l', '3', '2')})
        EXPECT_FALSE(BrevoFactoryMayServe(f));
    EXPECT_TRUE(BrevoFactoryMayServe(TVX_FOURCC('l', 'g', 'c', 'y')));

    // A caller registers its own component as a legacy decompressor.
    const AudioComponentDescription desc{TVX_FOURCC('s', 'd', 'e', 'c'), TVX_FOURCC('l', 'g', 'c', 'y'), toy::kMaker,
                                         0, 0};
    ASSERT_NE(AudioComponentRegister(&desc, PLSTR("test: legacy"), 1, toy::Factory<true>), nullptr);
    UInt32 size = 0;
    ASSERT_EQ(ListDecodersInfo(TVX_FOURCC('l', 'g', 'c', 'y'), size), 0);
    EXPECT_EQ(size, 12u);

    struct Row {
        UInt32 channels;
        Float64 rate;
        OSStatus status;
    };
    for (const Row r : {Row{2, 22050, -223}, Row{1, 0, -223}, Row{3, 22050, kFmt}, Row{2, 96000, kFmt}}) {
        AudioStreamBasicDescription in{};
        in.mFormatID = TVX_FOURCC('l', 'g', 'c', 'y');
        in.mSampleRate = r.rate;
        in.mChannelsPerFrame = r.channels;
        in.mFramesPerPacket = 0;
        AudioConverterRef c = 0;
        const auto start = std::chrono::steady_clock::now();
        const AudioStreamBasicDescription out = I16(2, 22050);
        EXPECT_EQ(AudioConverterNew(&in, &out, &c), r.status);
        EXPECT_EQ(c, 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// ---- Ring buffer through a converter --------------------------------------------------

TEST(RingBufferConverter, StoresThroughTheAttachedConverterAcrossTheWrap)
{
    // Interleaved Int16 stereo in, non-interleaved Float32 stored.
    const AudioStreamBasicDescription source = I16(2);
    const AudioStreamBasicDescription stored = NonInterleaved(F32(2));
    AudioConverterRef c = 0;
    ASSERT_EQ(AudioConverterNew(&source, &stored, &c), 0);
    AudioRingBuffer ring;
    ring.Allocate(2, 4, 256);
    ring.mSourceFormat = source;
    ring.mStoredFormat = stored;
    ring.AttachConverter(c);

    const std::vector<SInt16> pcm = Expected(400, 2);
    for (UInt32 start : {0u, 200u}) {
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {2, 800, const_cast<SInt16*>(pcm.data()) + 2 * start};
        ASSERT_EQ(ring.Store(&list, 200, start), 0);
    }
    SInt64 s = 0, e = 0;
    ASSERT_EQ(ring.GetTimeBounds(s, e), 0);
    EXPECT_EQ(s, 400 - 256);
    EXPECT_EQ(e, 400);

    std::vector<float> left(200), right(200);
    std::vector<unsigned char> memory(sizeof(UInt32) * 2 + 2 * sizeof(AudioBuffer));
    auto* out = reinterpret_cast<AudioBufferList*>(memory.data());
    out->mNumberBuffers = 2;
    out->mBuffers[0] = {1, 800, left.data()};
    out->mBuffers[1] = {1, 800, right.data()};
    ASSERT_EQ(ring.Fetch(out, 200, 200), 0);
    for (UInt32 f = 0; f < 200; ++f) {
        ASSERT_EQ(left[f], Sample(200 + f, 0) / 32768.0f) << f;
        ASSERT_EQ(right[f], Sample(200 + f, 1) / 32768.0f) << f;
    }
    // A list of the stored layout is not the source layout.
    EXPECT_EQ(ring.Store(out, 10, 400), kTvxParamErr);
    // Deallocate disposes the converter.
    ring.Deallocate();
    EXPECT_EQ(ring.AttachedConverter(), 0u);
    EXPECT_NE(AudioConverterReset(c), 0);
}

// An input procedure whose buffer holds bytes past its packet descriptions:
// the described packets decode and the stray bytes, which belong to no
// packet, are dropped (they once kept the stage feeding them forever).
TEST_F(CodecConverterTest, BytesPastTheDescribedPacketsAreDropped)
{
    struct PaddedSource : CodedSource {
        using CodedSource::CodedSource;
        std::vector<UInt8> padded;
        static OSStatus Proc(AudioConverterRef c, UInt32* ioPackets, AudioBufferList* list,
                             AudioStreamPacketDescription** outDescriptions, void* user)
        {
            auto* s = static_cast<PaddedSource*>(user);
            const OSStatus status = CodedSource::Proc(c, ioPackets, list, outDescriptions, user);
            if (*ioPackets != 0) {
                const auto* bytes = static_cast<const UInt8*>(list->mBuffers[0].mData);
                s->padded.assign(bytes, bytes + list->mBuffers[0].mDataByteSize);
                s->padded.insert(s->padded.end(), 37, 0xA5);
                list->mBuffers[0].mData = s->padded.data();
                list->mBuffers[0].mDataByteSize = static_cast<UInt32>(s->padded.size());
            }
            return status;
        }
    };
    Converter conv(toy::CodedFormat(2), I16(2));
    ASSERT_EQ(conv.Status(), 0);
    PaddedSource src(2, 12);
    std::vector<SInt16> out, block(size_t(250) * 2);
    for (int guard = 0; guard < 1000; ++guard) {
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        list.mBuffers[0].mDataByteSize = static_cast<UInt32>(block.size() * 2);
        list.mBuffers[0].mData = block.data();
        UInt32 frames = 250;
        ASSERT_EQ(AudioConverterFillComplexBuffer(conv.Ref(), PaddedSource::Proc, &src, &frames, &list, nullptr), 0);
        out.insert(out.end(), block.begin(), block.begin() + size_t(frames) * 2);
        if (frames == 0)
            break;
    }
    EXPECT_EQ(out, Expected(12 * toy::kFrames, 2));
}
