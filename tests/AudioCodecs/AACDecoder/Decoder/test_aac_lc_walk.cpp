// The LC decoder object's configuration, raw_data_block walk and output on
// ffmpeg frames and on blocks assembled from their channel elements with
// other elements around them.
#include "AACDecoderTestSupport.h"
#include "AudioCodecs/AACDecoder/Syntax/AACTestSupport.h"
#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACPCMOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace aactest;

namespace {

// ---- fixtures ---------------------------------------------------------------

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<AdtsFrame> frames;
    const uint8_t* Frame(size_t i) const { return bytes.data() + frames[i].offset; }
    uint32_t Size(size_t i) const { return frames[i].size; }
};

Stream MakeStream(const std::string& source, const std::string& options)
{
    Stream s;
    s.bytes = EncodeAdts(source, options + " -aac_pns 0");
    s.frames = SplitAdts(s.bytes);
    return s;
}

const Stream& StereoStream()
{
    static const Stream s = MakeStream(ChannelSignals(2, "stereo", 44100, 1.0), "-b:a 128k");
    return s;
}

void Configure(AACLCDecoder& d, const Stream& s)
{
    ScopedDecoderConfig config;
    ASSERT_TRUE(ConfigFromAdts(s.bytes, config));
    ASSERT_EQ(d.Configure(config.c), 0);
}

// Planar float output at gain 1 of one access unit.
struct Output {
    std::vector<std::vector<float>> planes;
    AACOutputRequest request{};
    explicit Output(uint32_t channels, uint32_t formatFlags = kAACOutputFloat | kAACOutputPlanar)
        : planes(channels, std::vector<float>(1024, 12345.0f))
    {
        request.gain = 1.0f;
        request.formatFlags = formatFlags;
        request.frames = 777;
        for (uint32_t c = 0; c < channels; ++c)
            request.buffers[c] = planes[c].data();
    }
    bool Untouched() const
    {
        for (const auto& p : planes)
            for (float x : p)
                if (x != 12345.0f)
                    return false;
        return request.frames == 777;
    }
};

// Bits [begin, end) of the first channel element of a frame (id, tag and
// payload), past the fill and data stream elements before it.
struct ElementBits {
    size_t begin, end;
};
ElementBits FirstChannelElement(const uint8_t* p, uint32_t n, const AACFrameInfo* info, bool pair)
{
    WordBitReader r(p, n);
    for (;;) {
        const size_t begin = size_t(r.BitPosition());
        const uint32_t id = r.ReadBits(3);
        const uint32_t tag = r.ReadBits(4);
        if (id == 6) {
            const uint32_t count = tag == 15 ? 14 + r.ReadBits(8) : tag;
            r.SkipBits(8 * count);
            continue;
        }
        if (id == 4) {
            const bool align = r.ReadBits(1) != 0;
            uint32_t count = r.ReadBits(8);
            if (count == 255)
                count += r.ReadBits(8);
            if (align)
                r.SkipBits((8 - r.BitPosition() % 8) % 8);
            r.SkipBits(8 * count);
            continue;
        }
        EXPECT_EQ(id, pair ? 1u : 0u) << "at bit " << begin << " of " << n << " bytes";
        std::unique_ptr<AACSyntaxElement> e(pair ? static_cast<AACSyntaxElement*>(new AACChannelPairElement(info))
                                                 : new AACSingleChannelElement(info));
        EXPECT_EQ(e->Decode(r), 0);
        return {begin, size_t(r.BitPosition())};
    }
}

class Block : public BitWriter {
public:
    void Copy(const uint8_t* src, size_t from, size_t to)
    {
        for (size_t b = from; b < to; ++b)
            Put((src[b / 8] >> (7 - b % 8)) & 1, 1);
    }
    void Align(uint32_t fill = 0)
    {
        while (Bits() % 8 != 0)
            Put(fill, 1);
    }
    void End()
    {
        Put(7, 3);
        Align();
    }
    // A program_config_element: one front pair, one back single channel
    // element, one LFE, and a comment of `comment` bytes.
    void ProgramConfig(uint32_t comment)
    {
        Put(5, 3);
        Put(0, 4);        // tag
        Put(1, 2);        // object type
        Put(4, 4);        // sampling frequency index
        Put(1, 4);        // front
        Put(0, 4);        // side
        Put(1, 4);        // back
        Put(1, 2);        // LFE
        Put(0, 3);        // associated data
        Put(0, 4);        // coupling
        Put(0, 3);        // no mixdowns
        Put(1, 1), Put(0, 4); // front: a pair, tag 0
        Put(0, 1), Put(0, 4); // back: a single channel element
        Put(0, 4);            // LFE tag
        Align(1);
        Put(comment, 8);
        for (uint32_t i = 0; i < comment; ++i)
            Put(0xA5, 8);
    }
    // count bytes; escaped: through count 15 and esc_count even below 15.
    void Fill(uint32_t count, uint32_t type, uint32_t filler = 0xA5, bool escaped = false)
    {
        Put(6, 3);
        if (count >= 15 || escaped) {
            Put(15, 4);
            Put(count - 14, 8);
        } else {
            Put(count, 4);
        }
        if (count == 0)
            return;
        Put(type, 4);
        Put(filler & 15, 4);
        for (uint32_t i = 1; i < count; ++i)
            Put(filler, 8);
    }
    void DataStream(bool align, uint32_t count, uint32_t padding = 1)
    {
        Put(4, 3);
        Put(3, 4);
        Put(align ? 1 : 0, 1);
        if (count >= 255) {
            Put(255, 8);
            Put(count - 255, 8);
        } else {
            Put(count, 8);
        }
        if (align)
            Align(padding);
        for (uint32_t i = 0; i < count; ++i)
            Put(0x5A, 8);
    }
};

// A block of the stereo stream's frame f: what `before` writes, the frame's
// channel pair element (its tag replaced by `tag` when not negative), what
// `after` writes, END.
template <class Before, class After>
std::vector<uint8_t> StereoBlock(size_t f, const AACFrameInfo* info, Before before, After after, int tag = -1)
{
    const Stream& s = StereoStream();
    const ElementBits e = FirstChannelElement(s.Frame(f), s.Size(f), info, true);
    Block b;
    before(b);
    if (tag < 0) {
        b.Copy(s.Frame(f), e.begin, e.end);
    } else {
        b.Put(1, 3);
        b.Put(uint32_t(tag), 4);
        b.Copy(s.Frame(f), e.begin + 7, e.end);
    }
    after(b);
    b.End();
    return b.Bytes();
}

const auto kNothing = [](Block&) {};

class RecordingHandler : public AACExtensionPayloadHandler {
public:
    RecordingHandler(uint32_t type, int32_t status = 0, int32_t leave = 0) : mType(type), mStatus(status), mLeave(leave)
    {
    }
    int32_t Parse(WordBitReader& reader, int32_t& bitsLeft, uint32_t key) override
    {
        mBitsLeft.push_back(bitsLeft);
        mKeys.push_back(key);
        const int32_t take = std::max(0, bitsLeft - mLeave);
        reader.SkipBits(take);
        bitsLeft -= take;
        mLeave = 0; // once
        return mStatus;
    }
    uint32_t GetExtensionType() const override { return mType; }
    uint32_t mType;
    int32_t mStatus, mLeave;
    std::vector<int32_t> mBitsLeft;
    std::vector<uint32_t> mKeys;
};

class AACLCWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
        ASSERT_GT(StereoStream().frames.size(), 40u);
        Configure(mDecoder, StereoStream());
        Configure(mReference, StereoStream());
    }
    // Decodes frame f of the stream with the reference decoder and `block`
    // with the decoder under test: the same samples.
    void ExpectSameAsFrame(size_t f, const std::vector<uint8_t>& block, const char* what)
    {
        Output want(2), got(2);
        ASSERT_EQ(mReference.DecodeAccessUnit(StereoStream().Frame(f), StereoStream().Size(f), want.request), 0);
        ASSERT_EQ(mDecoder.DecodeAccessUnit(block.data(), uint32_t(block.size()), got.request), 0)
            << what << " frame " << f;
        EXPECT_EQ(got.request.frames, 1024u);
        EXPECT_EQ(got.planes, want.planes) << what << " frame " << f;
    }
    AACLCDecoder mDecoder, mReference;
};

} // namespace

// ---- the walk ---------------------------------------------------------------

TEST_F(AACLCWalk, OtherElementsAroundTheChannelElementAreConsumedExactly)
{
    const AACFrameInfo* info = mDecoder.FrameInfo();
    struct Variant {
        const char* name;
        std::function<void(Block&)> before, after;
    };
    const Variant variants[] = {
        {"data stream aligned over one-bits", kNothing, [](Block& b) { b.DataStream(true, 3, 1); }},
        {"data stream unaligned", kNothing, [](Block& b) { b.DataStream(false, 5); }},
        {"data stream of 255 + 4 bytes", kNothing, [](Block& b) { b.DataStream(false, 259); }},
        {"fill of 14 bytes (count 15, esc_count 0)", kNothing, [](Block& b) { b.Fill(14, 1, 0xA5, true); }},
        {"fill of 40 bytes", kNothing, [](Block& b) { b.Fill(40, 0); }},
        {"empty fill", kNothing, [](Block& b) { b.Fill(0, 0); }},
        {"program config with a 3-byte comment", kNothing, [](Block& b) { b.ProgramConfig(3); }},
        {"program config first", [](Block& b) { b.ProgramConfig(3); }, kNothing},
        {"fill first", [](Block& b) { b.Fill(6, 0); }, kNothing},
    };
    size_t f = 0;
    for (const Variant& v : variants)
        for (int i = 0; i < 3; ++i, ++f)
            ExpectSameAsFrame(f, StereoBlock(f, info, v.before, v.after), v.name);
}

TEST_F(AACLCWalk, HandlersReceiveTheirPayloadsAndTheLastElementKey)
{
    const AACFrameInfo* info = mDecoder.FrameInfo();
    RecordingHandler sbr(13), fill(1), second13(13);
    ASSERT_EQ(mDecoder.AddExtensionPayloadHandler(&sbr), 0);
    ASSERT_EQ(mDecoder.AddExtensionPayloadHandler(&fill), 0);
    EXPECT_EQ(mDecoder.AddExtensionPayloadHandler(&second13), -1);
    // Before the channel element: no key; after it: the pair's key 1; a
    // type without handler (0) is skipped whole.
    ExpectSameAsFrame(0, StereoBlock(0, info, [](Block& b) { b.Fill(14, 13, 0xA5, true); },
                                     [](Block& b) { b.Fill(3, 1), b.Fill(9, 0), b.Fill(2, 13); }),
                      "handlers");
    ASSERT_EQ(sbr.mKeys.size(), 2u);
    EXPECT_EQ(sbr.mKeys[0], kAACNoElementKey);
    EXPECT_EQ(sbr.mBitsLeft[0], 14 * 8 - 4);
    EXPECT_EQ(sbr.mKeys[1], 1u);
    EXPECT_EQ(sbr.mBitsLeft[1], 12);
    ASSERT_EQ(fill.mKeys.size(), 1u);
    EXPECT_EQ(fill.mKeys[0], 1u);
    EXPECT_EQ(fill.mBitsLeft[0], 20);
    EXPECT_TRUE(second13.mKeys.empty());

    // A handler that leaves two bytes gets the next extension type of the
    // same fill element.
    RecordingHandler leaves(13, 0, 16);
    AACLCDecoder d;
    Configure(d, StereoStream());
    ASSERT_EQ(d.AddExtensionPayloadHandler(&leaves), 0);
    Output out(2);
    const std::vector<uint8_t> twice = StereoBlock(1, info, kNothing, [](Block& b) { b.Fill(6, 13, 0xDD); });
    ASSERT_EQ(d.DecodeAccessUnit(twice.data(), uint32_t(twice.size()), out.request), 0);
    ASSERT_EQ(leaves.mBitsLeft.size(), 2u); // 0xD is type 13 again
    EXPECT_EQ(leaves.mBitsLeft[0], 44);
    EXPECT_EQ(leaves.mBitsLeft[1], 12);

    // A failing handler's status ends the walk; nothing is written.
    RecordingHandler failing(13, -7);
    Configure(d, StereoStream()); // a new configuration forgets the handlers
    ASSERT_EQ(d.AddExtensionPayloadHandler(&failing), 0);
    Output failed(2);
    const std::vector<uint8_t> block = StereoBlock(2, info, kNothing, [](Block& b) { b.Fill(4, 13); });
    EXPECT_EQ(d.DecodeAccessUnit(block.data(), uint32_t(block.size()), failed.request), -7);
    EXPECT_TRUE(failed.Untouched());
    EXPECT_EQ(leaves.mBitsLeft.size(), 2u);
}

TEST_F(AACLCWalk, BadBlocksFailWithNothingWritten)
{
    const AACFrameInfo* info = mDecoder.FrameInfo();
    const Stream& s = StereoStream();
    const ElementBits e = FirstChannelElement(s.Frame(3), s.Size(3), info, true);
    Block noEnd;
    noEnd.Copy(s.Frame(3), e.begin, e.end);
    noEnd.Align(0);
    Block sceFirst; // an element without an object is not skipped past its tag
    sceFirst.Put(0, 3), sceFirst.Put(0, 4);
    Block coupling;
    coupling.Put(2, 3), coupling.Put(0, 4);
    for (Block* b : {&sceFirst, &coupling}) {
        b->Copy(s.Frame(3), e.begin, e.end);
        b->End();
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
    };
    const Case cases[] = {
        {"empty buffer", {}},
        {"missing END", noEnd.Bytes()},
        {"single channel element without an object", sceFirst.Bytes()},
        {"coupling channel element", coupling.Bytes()},
        {"duplicated channel pair", StereoBlock(3, info, kNothing, [&](Block& b) { b.Copy(s.Frame(3), e.begin, e.end); })},
        {"data stream longer than the block", StereoBlock(3, info, kNothing, [](Block& b) {
             b.Put(4, 3), b.Put(0, 4), b.Put(0, 1), b.Put(200, 8);
         })},
        {"fill longer than the block", StereoBlock(3, info, kNothing, [](Block& b) { b.Put(6, 3), b.Put(14, 4); })},
        {"END missing after a fill", StereoBlock(3, info, kNothing, [](Block& b) { b.Fill(2, 0); })},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block = c.block;
        if (std::string(c.name) == "END missing after a fill")
            block.pop_back(); // END and padding gone
        Output out(2);
        EXPECT_EQ(mDecoder.DecodeAccessUnit(block.empty() ? nullptr : block.data(), uint32_t(block.size()),
                                            out.request),
                  -1)
            << c.name;
        EXPECT_TRUE(out.Untouched()) << c.name;
        mDecoder.Reset();
        mReference.Reset();
        ExpectSameAsFrame(4, std::vector<uint8_t>(s.Frame(4), s.Frame(4) + s.Size(4)), c.name);
        mDecoder.Reset();
        mReference.Reset();
    }
    // Before any configuration, and after a failed one.
    AACLCDecoder fresh;
    Output out(2);
    EXPECT_EQ(fresh.DecodeAccessUnit(s.Frame(0), s.Size(0), out.request), -1);
    ScopedDecoderConfig bad;
    ASSERT_TRUE(ConfigFromAdts(s.bytes, bad));
    bad.c.frameLengthFlag = 1;
    EXPECT_EQ(mDecoder.Configure(bad.c), -1);
    EXPECT_EQ(mDecoder.DecodeAccessUnit(s.Frame(0), s.Size(0), out.request), -1);
    EXPECT_TRUE(out.Untouched());
}

TEST_F(AACLCWalk, InstanceTagsAreAdoptedByTheFirstBlockAfterConfigureOrReset)
{
    const AACFrameInfo* info = mDecoder.FrameInfo();
    const Stream& s = StereoStream();
    EXPECT_TRUE(mDecoder.AdoptsElementTags());
    for (size_t f = 0; f < 4; ++f)
        ExpectSameAsFrame(f, StereoBlock(f, info, kNothing, kNothing, 5), "tag 5");
    EXPECT_FALSE(mDecoder.AdoptsElementTags());
    EXPECT_EQ(mDecoder.Elements()[0].key, (5u << 2) | 1);
    // Tag 0 is no longer accepted...
    Output out(2);
    EXPECT_EQ(mDecoder.DecodeAccessUnit(s.Frame(4), s.Size(4), out.request), -1);
    EXPECT_TRUE(out.Untouched());
    // ...until a reset re-arms the adoption.
    mDecoder.Reset();
    mReference.Reset();
    EXPECT_TRUE(mDecoder.AdoptsElementTags());
    ExpectSameAsFrame(5, std::vector<uint8_t>(s.Frame(5), s.Frame(5) + s.Size(5)), "tag 0 after reset");
    EXPECT_EQ(mDecoder.Elements()[0].key, 1u);

    // A failed first block keeps the adoption armed.
    AACLCDecoder d;
    Configure(d, s);
    const std::vector<uint8_t> cut = StereoBlock(0, info, kNothing, [](Block& b) { b.Put(2, 3); }, 9);
    EXPECT_EQ(d.DecodeAccessUnit(cut.data(), uint32_t(cut.size()), out.request), -1);
    EXPECT_TRUE(d.AdoptsElementTags());

    // ffmpeg decodes the rewritten stream to the same samples.
    tvxtools::ScratchDir dir("aac_lc_tags");
    std::vector<uint8_t> rewritten = s.bytes;
    for (size_t f = 0; f < s.frames.size(); ++f) {
        // The tag: four bits after the pair's id.
        const size_t at = 8 * s.frames[f].offset + FirstChannelElement(s.Frame(f), s.Size(f), info, true).begin + 3;
        for (size_t b = 0; b < 4; ++b) {
            const size_t bit = at + b;
            const uint8_t mask = uint8_t(0x80 >> (bit % 8));
            rewritten[bit / 8] = uint8_t(((5 >> (3 - b)) & 1) ? rewritten[bit / 8] | mask : rewritten[bit / 8] & ~mask);
        }
    }
    ASSERT_TRUE(WriteBytes(dir.Path() + "/a.aac", s.bytes));
    ASSERT_TRUE(WriteBytes(dir.Path() + "/b.aac", rewritten));
    int ca = 0, cb = 0;
    EXPECT_EQ(FFmpegDecode(dir.Path() + "/a.aac", &ca), FFmpegDecode(dir.Path() + "/b.aac", &cb));
    const PlanarDecode ours = DecodeWithLC(rewritten), original = DecodeWithLC(s.bytes);
    ASSERT_EQ(ours.status, 0);
    EXPECT_EQ(ours.samples, original.samples);
}

// ---- configuration --------------------------------------------------------

namespace {

std::vector<uint32_t> Keys(const AACLCDecoder& d)
{
    std::vector<uint32_t> keys;
    for (const AACElementEntry& e : d.Elements()) {
        keys.push_back(e.key);
        EXPECT_EQ(e.element->mElementType, e.key & 3);
    }
    return keys;
}

void ClearedConfig(ScopedDecoderConfig& c, uint32_t channelConfiguration, uint32_t rate = 48000)
{
    ClearDecoderConfig(c.c);
    c.c.audioObjectType = MP4AudioObjectType(2);
    c.c.samplingFrequency.Set(rate);
    c.c.channelConfiguration = channelConfiguration;
}

} // namespace

TEST(AACLCConfiguration, ElementListsOfEveryChannelConfiguration)
{
    const std::vector<uint32_t> k51 = {0, 1, 5, 3}, k71 = {0, 1, 5, 9, 3};
    const std::vector<uint32_t> lists[16] = {
        {}, {0}, {1}, {0, 1}, {0, 1, 4}, {0, 1, 5}, k51, k71, k51, k51, k51, {0, 1, 5, 4, 3}, k71, k51,
        {0, 1, 5, 3, 9}, k51,
    };
    const uint32_t channels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 6, 6, 6, 7, 8, 6, 8, 6};
    for (uint32_t cc = 1; cc < 16; ++cc) {
        ScopedDecoderConfig c;
        ClearedConfig(c, cc);
        AACLCDecoder d;
        ASSERT_EQ(d.Configure(c.c), 0) << cc;
        EXPECT_EQ(Keys(d), lists[cc]) << cc;
        EXPECT_EQ(d.ChannelCount(), channels[cc]) << cc;
        EXPECT_TRUE(d.AdoptsElementTags());
    }
    ScopedDecoderConfig c;
    ClearedConfig(c, 16);
    AACLCDecoder d;
    EXPECT_EQ(d.Configure(c.c), -1);
}

TEST(AACLCConfiguration, ProgramConfigElementLists)
{
    ScopedDecoderConfig c;
    ClearedConfig(c, 0);
    c.c.pce.front.count = 1;
    c.c.pce.front.isPair[0] = 1;
    c.c.pce.front.tag[0] = 2;
    c.c.pce.back.count = 1;
    c.c.pce.back.tag[0] = 1;
    c.c.pce.lfe.count = 1;
    c.c.pce.lfe.tag[0] = 3;
    AACLCDecoder d;
    ASSERT_EQ(d.Configure(c.c), 0);
    EXPECT_EQ(Keys(d), (std::vector<uint32_t>{(2 << 2) | 1, (1 << 2) | 0, (3 << 2) | 3}));
    EXPECT_EQ(d.ChannelCount(), 4u);
    EXPECT_FALSE(d.AdoptsElementTags());
    const uint8_t roles[4] = {kAACRolePairLeft, kAACRolePairRight, kAACRoleSingle, kAACRoleLfe};
    EXPECT_EQ(std::memcmp(d.ChannelRoles(), roles, 4), 0);

    // Coupling channel elements are refused.
    c.c.pce.coupling.count = 1;
    EXPECT_EQ(d.Configure(c.c), -1);
    EXPECT_EQ(d.ChannelCount(), 0u);
    c.c.pce.coupling.count = 0;

    // Up to 12 output channels: six pairs pass, seven do not.
    c.c.pce.back.count = 0;
    c.c.pce.lfe.count = 0;
    c.c.pce.front.count = 6;
    for (uint32_t i = 0; i < 16; ++i)
        c.c.pce.front.isPair[i] = 1, c.c.pce.front.tag[i] = i;
    ASSERT_EQ(d.Configure(c.c), 0);
    EXPECT_EQ(d.ChannelCount(), 12u);
    c.c.pce.front.count = 7;
    EXPECT_EQ(d.Configure(c.c), -1);
    c.c.pce.front.count = 15;
    c.c.pce.side.count = 15;
    c.c.pce.lfe.count = 3;
    EXPECT_EQ(d.Configure(c.c), -1);
    EXPECT_EQ(d.ChannelCount(), 0u);
}

TEST(AACLCConfiguration, RefusedConfigurations)
{
    struct Case {
        const char* name;
        uint32_t objectType, rate, frameLengthFlag;
    };
    for (const Case& k : {Case{"main", 1, 48000, 0}, Case{"LTP", 4, 48000, 0}, Case{"SBR", 5, 48000, 0},
                          Case{"7350 Hz", 2, 7350, 0}, Case{"960-sample frames", 2, 48000, 1}}) {
        ScopedDecoderConfig c;
        ClearedConfig(c, 2, k.rate);
        c.c.audioObjectType = MP4AudioObjectType(k.objectType);
        c.c.frameLengthFlag = k.frameLengthFlag;
        AACLCDecoder d;
        EXPECT_EQ(d.Configure(c.c), -1) << k.name;
    }
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    for (const char* profile : {"-profile:a aac_main", "-profile:a aac_ltp -strict -2"}) {
        const std::vector<uint8_t> s = EncodeAdts("sine=d=0.2", profile);
        ScopedDecoderConfig c;
        ASSERT_TRUE(ConfigFromAdts(s, c)) << profile;
        AACLCDecoder d;
        EXPECT_EQ(d.Configure(c.c), -1) << profile;
    }
}

TEST(AACLCConfiguration, TnsLimitsAndSbrConfig)
{
    for (auto [rate, longBands] : {std::pair<uint32_t, int>{8000, 39}, {44100, 42}, {96000, 31}, {64000, 34}}) {
        ScopedDecoderConfig c;
        ClearedConfig(c, 2, rate);
        AACLCDecoder d;
        ASSERT_EQ(d.Configure(c.c), 0);
        const auto& pair = static_cast<const AACChannelPairElement&>(*d.Elements()[0].element);
        EXPECT_EQ(pair.mChannel.mTnsData.mMaxBandsLong, longBands) << rate;
        EXPECT_EQ(pair.mChannel2.mTnsData.mMaxBandsLong, longBands) << rate;
        EXPECT_EQ(pair.mChannel.mTnsData.mMaxOrderLong, 12);
        EXPECT_EQ(pair.mChannel.mTnsData.mMaxOrderShort, 7);
    }
    ScopedDecoderConfig c;
    ClearedConfig(c, 2, 44000);
    c.c.extensionSamplingFrequency.Set(88000);
    std::unique_ptr<SBRConfig> sbr(CreateSBRConfig(c.c));
    ASSERT_NE(sbr, nullptr);
    EXPECT_EQ(sbr->mode, 1u);
    EXPECT_EQ(sbr->outputFrameLength, 2048u);
    EXPECT_EQ(sbr->coreSampleRate, 44100u);
    EXPECT_EQ(sbr->timeSlots, 16u);
    c.c.extensionSamplingFrequency.Set(44000);
    sbr.reset(CreateSBRConfig(c.c));
    EXPECT_EQ(sbr->mode, 0u);
    EXPECT_EQ(sbr->outputFrameLength, 1024u);
}

TEST_F(AACLCWalk, SecondConfigureReplacesTheFirstAndResetClearsTheOverlap)
{
    const Stream& s = StereoStream();
    ScopedDecoderConfig c;
    ClearedConfig(c, 6, 44100);
    ASSERT_EQ(mDecoder.Configure(c.c), 0);
    EXPECT_EQ(mDecoder.ChannelCount(), 6u);
    Configure(mDecoder, s);
    EXPECT_EQ(mDecoder.ChannelCount(), 2u);
    for (size_t f = 0; f < 3; ++f)
        ExpectSameAsFrame(f, std::vector<uint8_t>(s.Frame(f), s.Frame(f) + s.Size(f)), "reconfigured");
    // After a reset frame 8 decodes as the first frame of a fresh decoder.
    mDecoder.Reset();
    AACLCDecoder fresh;
    Configure(fresh, s);
    Output a(2), b(2);
    ASSERT_EQ(mDecoder.DecodeAccessUnit(s.Frame(8), s.Size(8), a.request), 0);
    ASSERT_EQ(fresh.DecodeAccessUnit(s.Frame(8), s.Size(8), b.request), 0);
    EXPECT_EQ(a.planes, b.planes);
}

// ---- output forms and downmix through the decoder -------------------------

TEST(AACLCOutput, FormsGainsAndDownmixOfDecodedStreams)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    struct Layout {
        const char* name;
        int channels;
    };
    for (const Layout& l : {Layout{"mono", 1}, Layout{"stereo", 2}, Layout{"5.1", 6}, Layout{"7.1", 8},
                            Layout{"6.0", 6}, Layout{"2.1", 3}}) {
        SCOPED_TRACE(l.name);
        const Stream s = MakeStream(ChannelSignals(l.channels, l.name, 48000, 0.3), "-b:a 256k");
        ASSERT_GT(s.frames.size(), 5u);
        // One decoder per output form, fed the same frames.
        const uint32_t forms[4] = {kAACOutputFloat | kAACOutputPlanar, kAACOutputFloat, kAACOutputPlanar, 0};
        AACLCDecoder planar, decoders[4], downmix;
        Configure(planar, s);
        for (AACLCDecoder& d : decoders)
            Configure(d, s);
        Configure(downmix, s);
        const uint32_t n = planar.ChannelCount();
        ASSERT_EQ(n, uint32_t(l.channels));
        for (size_t f = 0; f < 4; ++f) {
            Output ref(n);
            ASSERT_EQ(planar.DecodeAccessUnit(s.Frame(f), s.Size(f), ref.request), 0);
            for (int k = 0; k < 4; ++k) {
                const bool isFloat = (forms[k] & kAACOutputFloat) != 0, isPlanar = (forms[k] & kAACOutputPlanar) != 0;
                const float gain = isFloat ? 1.0f / 32768.0f : 1.0f;
                std::vector<std::vector<uint8_t>> buffers(isPlanar ? n : 1,
                                                          std::vector<uint8_t>((isPlanar ? 1 : n) * 1024 * 4));
                AACOutputRequest r{};
                r.gain = gain;
                r.formatFlags = forms[k];
                for (size_t b = 0; b < buffers.size(); ++b)
                    r.buffers[b] = buffers[b].data();
                ASSERT_EQ(decoders[k].DecodeAccessUnit(s.Frame(f), s.Size(f), r), 0);
                ASSERT_EQ(r.frames, 1024u);
                // The same writer over the reference planes.
                std::vector<std::vector<uint8_t>> want(buffers.size(), std::vector<uint8_t>(buffers[0].size()));
                void* wantPointers[12] = {};
                for (size_t b = 0; b < want.size(); ++b)
                    wantPointers[b] = want[b].data();
                std::vector<float*> planes;
                for (auto& p : ref.planes)
                    planes.push_back(p.data());
                WriteDecodedPCM(planes.data(), wantPointers, n, 1024, isFloat, isPlanar, gain);
                EXPECT_EQ(buffers, want) << "form " << forms[k] << " frame " << f;
            }
            // The stereo downmix equals the mix of the per-channel decode.
            Output mixed(2);
            mixed.request.downmixToStereo = 1;
            ASSERT_EQ(downmix.DecodeAccessUnit(s.Frame(f), s.Size(f), mixed.request), 0);
            std::vector<const float*> in;
            for (auto& p : ref.planes)
                in.push_back(p.data());
            std::vector<float> left(1024), right(1024);
            float* out[2] = {left.data(), right.data()};
            DownmixToStereo(in.data(), out, n, 1024, planar.ChannelRoles());
            EXPECT_EQ(mixed.planes[0], left);
            EXPECT_EQ(mixed.planes[1], right);
        }
    }
}
