// The channel-layout properties through AudioFormatGetProperty: expansion of
// every tag and bitmap and back, counts, equality, hashes, validation, the
// channel maps and mixing matrices (against libswresample where both follow
// the same standard coefficients), the localized names, and the balance,
// fade and panning gains.
#include "OvServices/ChannelLayout/ChannelLayoutEngine.h"

#include <Tonivex/AudioFormat.h>

#include <Pellan/Pellan.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#if TVX_HAVE_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

using ChannelLayoutEngine::KnownTags;
using ChannelLayoutEngine::TagName;

// A layout record with room for its descriptions.
struct Layout {
    std::vector<UInt8> bytes;
    explicit Layout(UInt32 tag, UInt32 bitmap = 0, std::vector<UInt32> labels = {})
        : bytes(12 + 20 * labels.size(), 0)
    {
        auto* l = get();
        l->mChannelLayoutTag = tag;
        l->mChannelBitmap = bitmap;
        l->mNumberChannelDescriptions = UInt32(labels.size());
        for (size_t i = 0; i < labels.size(); ++i)
            l->mChannelDescriptions[i].mChannelLabel = labels[i];
    }
    Layout() = default;
    AudioChannelLayout* get() { return reinterpret_cast<AudioChannelLayout*>(bytes.data()); }
    UInt32 size() const { return UInt32(bytes.size()); }
    std::vector<UInt32> labels()
    {
        std::vector<UInt32> out;
        for (UInt32 i = 0; i < get()->mNumberChannelDescriptions; ++i)
            out.push_back(get()->mChannelDescriptions[i].mChannelLabel);
        return out;
    }
};

OSStatus Get(UInt32 id, UInt32 S, const void* spec, UInt32& size, void* data)
{
    return AudioFormatGetProperty(id, S, spec, &size, data);
}

Layout LayoutForTag(UInt32 tag, OSStatus* status = nullptr)
{
    UInt32 size = 0;
    OSStatus st = AudioFormatGetPropertyInfo(kAudioFormatProperty_ChannelLayoutForTag, 4, &tag, &size);
    Layout out;
    out.bytes.assign(size, 0);
    if (st == 0)
        st = Get(kAudioFormatProperty_ChannelLayoutForTag, 4, &tag, size, out.bytes.data());
    if (status != nullptr)
        *status = st;
    return out;
}

Layout LayoutForBitmap(UInt32 bitmap)
{
    UInt32 size = 0;
    EXPECT_EQ(0, AudioFormatGetPropertyInfo(kAudioFormatProperty_ChannelLayoutForBitmap, 4, &bitmap, &size));
    Layout out;
    out.bytes.assign(size, 0);
    EXPECT_EQ(0, Get(kAudioFormatProperty_ChannelLayoutForBitmap, 4, &bitmap, size, out.bytes.data()));
    return out;
}

UInt32 U32Answer(UInt32 id, Layout& layout, OSStatus expected = 0)
{
    UInt32 value = 0xDEADBEEF, size = 4;
    EXPECT_EQ(expected, Get(id, layout.size(), layout.bytes.data(), size, &value)) << std::hex << id;
    return value;
}

UInt32 Equivalent(Layout& a, Layout& b)
{
    const AudioChannelLayout* spec[2] = {a.get(), b.get()};
    UInt32 value = 7, size = 4;
    EXPECT_EQ(0, Get(kAudioFormatProperty_AreChannelLayoutsEquivalent, 16, spec, size, &value));
    return value;
}

UInt32 Hash(Layout& layout)
{
    UInt32 value = 0, size = 4;
    EXPECT_EQ(0, Get(kAudioFormatProperty_ChannelLayoutHash, 8, layout.bytes.data(), size, &value));
    return value;
}

std::string Text(PlStringRef s)
{
    char buffer[512] = {};
    if (s != nullptr) {
        PlStringGetCString(s, buffer, sizeof(buffer), kPlStringEncodingUTF8);
        PlRelease(s);
    }
    return buffer;
}

std::string NameOf(UInt32 id, UInt32 S, const void* spec, OSStatus expected = 0)
{
    PlStringRef name = nullptr;
    UInt32 size = 8;
    EXPECT_EQ(expected, Get(id, S, spec, size, &name)) << std::hex << id;
    return Text(name);
}

std::string LayoutName(Layout& l, bool simple = false)
{
    return NameOf(simple ? kAudioFormatProperty_ChannelLayoutSimpleName : kAudioFormatProperty_ChannelLayoutName,
                  l.size(), l.bytes.data());
}

std::string ShortName(UInt32 label)
{
    return NameOf(kAudioFormatProperty_ChannelShortName, 4, &label);
}

// ---- the layout engine over every tag ----

TEST(ChannelLayoutEngine, EveryTagExpandsAndComesBack)
{
    ASSERT_EQ(84u, KnownTags().size()); // with the discrete family, 85 tag kinds
    for (UInt32 tag : KnownTags()) {
        SCOPED_TRACE(TagName(tag));
        OSStatus st;
        Layout expanded = LayoutForTag(tag, &st);
        ASSERT_EQ(0, st);
        const UInt32 n = tag & 0xFFFF;
        ASSERT_EQ(n, expanded.get()->mNumberChannelDescriptions);
        EXPECT_EQ(tag, expanded.get()->mChannelLayoutTag);

        // Counts of the tag alone and of the expansion.
        Layout bare(tag);
        EXPECT_EQ(n, U32Answer(kAudioFormatProperty_NumberOfChannelsForLayout, bare));
        EXPECT_EQ(n, U32Answer(kAudioFormatProperty_NumberOfChannelsForLayout, expanded));

        // The description layout that spells the tag out finds a tag with the
        // same channels (0x6A0002 Binaural finds Stereo, which precedes it),
        // is equivalent and hashes alike.
        Layout spelt(0, 0, expanded.labels());
        std::memcpy(spelt.get()->mChannelDescriptions, expanded.get()->mChannelDescriptions, 20 * n);
        const UInt32 found = U32Answer(kAudioFormatProperty_TagForChannelLayout, spelt);
        EXPECT_EQ(expanded.labels(), LayoutForTag(found).labels());
        EXPECT_LE(std::find(KnownTags().begin(), KnownTags().end(), found) - KnownTags().begin(),
                  std::find(KnownTags().begin(), KnownTags().end(), tag) - KnownTags().begin());
        EXPECT_EQ(1u, Equivalent(bare, spelt));
        EXPECT_EQ(Hash(bare), Hash(spelt));
        EXPECT_EQ(tag, U32Answer(kAudioFormatProperty_TagForChannelLayout, bare));

        // Validation: the tag alone, the tag with its descriptions, and the
        // description layout (refused only for Cube's coordinate channels).
        EXPECT_EQ(0, AudioFormatGetProperty(kAudioFormatProperty_ValidateChannelLayout, bare.size(),
                                            bare.bytes.data(), nullptr, nullptr));
        EXPECT_EQ(0, AudioFormatGetProperty(kAudioFormatProperty_ValidateChannelLayout, expanded.size(),
                                            expanded.bytes.data(), nullptr, nullptr));
        EXPECT_EQ(tag == 0x700008 ? kAudioFormatUnknownFormatError : 0,
                  AudioFormatGetProperty(kAudioFormatProperty_ValidateChannelLayout, spelt.size(),
                                         spelt.bytes.data(), nullptr, nullptr));

        // 'tagc' for the tag's count lists it.
        UInt32 tags[32], size = sizeof(tags);
        ASSERT_EQ(0, Get(kAudioFormatProperty_TagsForNumberOfChannels, 4, &n, size, tags));
        EXPECT_NE(tags + size / 4, std::find(tags, tags + size / 4, tag));

        // The name is the table's; where it ends in a list of short labels,
        // the list is the channel order (W X Y Z are the Ambisonic letters).
        EXPECT_EQ(TagName(tag), LayoutName(bare));
        const std::string name = TagName(tag);
        const size_t open = name.find('(');
        if (open != std::string::npos && name.find("channel)") == std::string::npos) {
            std::string list;
            for (UInt32 label : expanded.labels())
                list += (list.empty() ? "" : " ") + ShortName(label);
            EXPECT_EQ(name.substr(open + 1, name.size() - open - 2), list);
        }
    }
}

TEST(ChannelLayoutEngine, ExpansionsOfTagsAndBitmaps)
{
    Layout l = LayoutForTag(0x790006);
    ASSERT_EQ((std::vector<UInt32>{1, 2, 3, 4, 5, 6}), l.labels());
    const float azimuths[] = {-30, 30, 0, 0, -110, 110};
    for (int i = 0; i < 6; ++i) {
        const auto& d = l.get()->mChannelDescriptions[i];
        EXPECT_EQ(i == 3 ? 0u : 2u, d.mChannelFlags) << i; // LFE has no position
        EXPECT_EQ(azimuths[i], d.mCoordinates[0]);
        EXPECT_EQ(i == 3 ? 0.0f : 1.0f, d.mCoordinates[2]);
    }
    EXPECT_EQ((std::vector<UInt32>{0x10000, 0x10001, 0x10002, 0x10003}), LayoutForTag(0x930004).labels());
    Layout unknown(0xFFFF0003);
    EXPECT_EQ(3u, U32Answer(kAudioFormatProperty_NumberOfChannelsForLayout, unknown));
    OSStatus st;
    LayoutForTag(0xFFFF0003, &st);
    EXPECT_EQ(kAudioFormatUnknownFormatError, st);
    LayoutForTag(0x650003, &st); // right number, wrong count
    EXPECT_EQ(kAudioFormatUnknownFormatError, st);
    LayoutForTag(0x10000, &st);
    EXPECT_EQ(kAudioFormatUnsupportedDataFormatError, st);
    Layout cube = LayoutForTag(0x700008);
    EXPECT_EQ(100u, cube.get()->mChannelDescriptions[5].mChannelLabel);
    EXPECT_EQ(45.0f, cube.get()->mChannelDescriptions[5].mCoordinates[0]);
    EXPECT_EQ(45.0f, cube.get()->mChannelDescriptions[5].mCoordinates[1]);

    EXPECT_EQ((std::vector<UInt32>{1, 2, 3, 4, 5, 6}), LayoutForBitmap(0x3F).labels());
    EXPECT_EQ((std::vector<UInt32>{1, 2, 0xFFFFFFFF}), LayoutForBitmap(0x40003).labels());

    // Every bitmap with a tag comes back to it, and to the bitmap 'bmtg' gives.
    const UInt32 bitmaps[] = {3, 4, 7, 11, 15, 51, 55, 59, 63, 255, 259, 263, 267, 271, 319};
    for (UInt32 bitmap : bitmaps) {
        Layout b(0x10000, bitmap);
        const UInt32 tag = U32Answer(kAudioFormatProperty_TagForChannelLayout, b);
        // Only the mono tag spells its channel Mono rather than Center.
        std::vector<UInt32> tagLabels = LayoutForTag(tag).labels();
        EXPECT_EQ(LayoutForBitmap(bitmap).labels(), tag == 0x640001 ? std::vector<UInt32>{3} : tagLabels) << bitmap;
        UInt32 back = 0, size = 4;
        if (Get(kAudioFormatProperty_BitmapForLayoutTag, 4, &tag, size, &back) == 0) {
            EXPECT_EQ(bitmap, back);
        }
        Layout t(tag);
        EXPECT_EQ(tag == 0x640001 ? 0u : 1u, Equivalent(b, t)) << bitmap;
    }
    Layout noTag(0x10000, 0x30);
    U32Answer(kAudioFormatProperty_TagForChannelLayout, noTag, kAudioFormatUnknownFormatError);
}

TEST(ChannelLayoutEngine, TagsCountsEqualityHashesAndValidation)
{
    struct {
        std::vector<UInt32> labels;
        UInt32 tag;
    } cmpt[] = {
        {{1, 2}, 0x650002}, {{206, 207}, 0x690002}, {{3}, 0x640001}, {{301, 302}, 0x660002}, {{42, 4}, 0x950002}, {{3, 4}, 0x950002}, {{}, 0x930000},
        {{0x10000, 0x10001}, 0x930002}, {{2, 1}, 0},
    };
    for (auto& c : cmpt) {
        Layout l(0, 0, c.labels);
        const UInt32 tag = U32Answer(kAudioFormatProperty_TagForChannelLayout, l,
                                     c.tag == 0 ? kAudioFormatUnknownFormatError : 0);
        if (c.tag != 0) {
            EXPECT_EQ(c.tag, tag);
        }
    }
    UInt32 tags[16], six = 6, size = sizeof(tags);
    ASSERT_EQ(0, Get(kAudioFormatProperty_TagsForNumberOfChannels, 4, &six, size, tags));
    EXPECT_EQ((std::vector<UInt32>{0x6E0006, 0x790006, 0x7A0006, 0x7B0006, 0x7C0006, 0x8B0006, 0x8D0006, 0x9B0006,
                                   0xAA0006, 0xAB0006, 0xAC0006}),
              std::vector<UInt32>(tags, tags + size / 4));
    UInt32 three = 3, one = 0;
    size = 4;
    ASSERT_EQ(0, Get(kAudioFormatProperty_TagsForNumberOfChannels, 4, &three, size, &one));
    EXPECT_EQ(0x710003u, one);
    EXPECT_EQ(4u * 5, size); // every 3-channel tag counted, one written

    Layout stereo(0x650002), binaural(0x6A0002), spelt(0, 0, {1, 2});
    EXPECT_EQ(1u, Equivalent(stereo, spelt));
    EXPECT_EQ(1u, Equivalent(stereo, binaural));
    Layout p(0, 0, {100}), q(0, 0, {100});
    p.get()->mChannelDescriptions[0].mCoordinates[1] = 1;
    EXPECT_EQ(0u, Equivalent(p, q));
    q.get()->mChannelDescriptions[0].mCoordinates[1] = 1;
    EXPECT_EQ(1u, Equivalent(p, q));
    q.get()->mChannelDescriptions[0].mCoordinates[1] = p.get()->mChannelDescriptions[0].mCoordinates[1] = NAN;
    EXPECT_EQ(0u, Equivalent(p, q));

    EXPECT_EQ(21u, Hash(stereo));
    Layout coords(0, 0, {100});
    coords.get()->mChannelDescriptions[0].mCoordinates[0] = 1;   // 7
    coords.get()->mChannelDescriptions[0].mCoordinates[1] = 2;   // 22
    coords.get()->mChannelDescriptions[0].mCoordinates[2] = 0.5; // 6.5
    EXPECT_EQ(UInt32(7 + 22 + 6.5 + 700), Hash(coords));

    auto validate = [](Layout& l, UInt32 size) {
        return AudioFormatGetProperty(kAudioFormatProperty_ValidateChannelLayout, size, l.bytes.data(), nullptr,
                                      nullptr);
    };
    Layout swapped(0x650002, 0, {2, 1}), label100(0, 0, {100, 1}), wrongCount(0x650002, 0, {1});
    EXPECT_EQ(0, validate(stereo, 12));
    EXPECT_EQ(-50, validate(swapped, swapped.size()));
    EXPECT_EQ(kAudioFormatUnknownFormatError, validate(label100, label100.size()));
    EXPECT_EQ(-50, validate(wrongCount, wrongCount.size()));
    EXPECT_EQ(-50, validate(spelt, spelt.size() - 1)); // descriptions beyond the bytes given
    EXPECT_EQ(-50, validate(spelt, 12));
    EXPECT_EQ(-50, validate(spelt, 8));
    Layout bad(0x650003);
    EXPECT_EQ(kAudioFormatUnknownFormatError, validate(bad, 12));

    // Size rules of the rows that need the engine.
    UInt32 tag = 0x790006, small = 12 + 20 * 5;
    std::vector<UInt8> room(200);
    EXPECT_EQ(kAudioFormatBadPropertySizeError, Get(kAudioFormatProperty_ChannelLayoutForTag, 4, &tag, small, room.data()));
    UInt32 big = 200;
    EXPECT_EQ(0, Get(kAudioFormatProperty_ChannelLayoutForTag, 4, &tag, big, room.data()));
    EXPECT_EQ(200u, big);
}

// ---- channel maps and mixing matrices ----

std::vector<SInt32> ChannelMap(Layout& in, Layout& out, OSStatus expected = 0)
{
    const AudioChannelLayout* spec[2] = {in.get(), out.get()};
    UInt32 size = 0;
    EXPECT_EQ(0, AudioFormatGetPropertyInfo(kAudioFormatProperty_ChannelMap, 16, spec, &size));
    std::vector<SInt32> map(size / 4, 99);
    EXPECT_EQ(expected, Get(kAudioFormatProperty_ChannelMap, 16, spec, size, map.data()));
    return map;
}

std::vector<float> Matrix(Layout& in, Layout& out, OSStatus expected = 0)
{
    const AudioChannelLayout* spec[2] = {in.get(), out.get()};
    UInt32 size = 0;
    EXPECT_EQ(0, AudioFormatGetPropertyInfo(kAudioFormatProperty_MatrixMixMap, 16, spec, &size));
    std::vector<float> m(size / 4, 99);
    EXPECT_EQ(expected, Get(kAudioFormatProperty_MatrixMixMap, 16, spec, size, m.data()));
    return m;
}

TEST(ChannelMixing, ChannelMaps)
{
    struct {
        UInt32 in, out;
        std::vector<SInt32> map;
    } cases[] = {
        {0x640001, 0x790006, {0, 0, 0, 0, 0, 0}},
        {0x650002, 0x640001, {0}},
        {0x790006, 0x7C0006, {2, 0, 1, 4, 5, 3}},
        // Rear flavour read in the octagon's wide flavour: C L R Lw Rw Ls Rs Cs.
        {0x900008, 0x6F0008, {1, 2, 5, 6, 0, 7, 3, 4}},
    };
    for (auto& c : cases) {
        Layout in(c.in), out(c.out);
        EXPECT_EQ(c.map, ChannelMap(in, out)) << std::hex << c.in << " " << c.out;
    }
    Layout phones(0, 0, {301, 302}), stereo(0x650002), ambi(0x6B0004);
    EXPECT_EQ((std::vector<SInt32>{0, 1}), ChannelMap(phones, stereo));
    ChannelMap(stereo, ambi, kAudioFormatUnsupportedDataFormatError);
}

// The converter's map: the exact map where the output has every speaker,
// else each missing speaker on its nearest free one, and a count of the
// input speakers still left without a place.
TEST(ChannelMixing, NearestSpeakerMaps)
{
    const UInt32 kSide51 = 0x60F;  // ffmpeg's 5.1: L R C LFE Lsd Rsd
    const UInt32 kSideBack70 = 0x637; // 7.0: L R C Ls Rs Lsd Rsd
    const UInt32 kOctagonal = 0x737;  // L R C Ls Rs Cs Lsd Rsd
    const UInt32 k71 = 0x63F;         // L R C LFE Ls Rs Lsd Rsd
    const UInt32 kHexagonal = 0x137;  // L R C Ls Rs Cs
    struct {
        const char* what;
        Layout in, out;
        std::vector<SInt32> map;
        UInt32 unplaced;
    } cases[] = {
        {"5.1 to AAC's 5.1", Layout(0x790006), Layout(0x7C0006), {2, 0, 1, 4, 5, 3}, 0},
        {"5.1(side) to AAC's 5.1: side pair on the surround pair", Layout(0x10000, kSide51), Layout(0x7C0006),
         {2, 0, 1, 4, 5, 3}, 0},
        {"AAC's 5.1 to 5.1(side): the reverse", Layout(0x7C0006), Layout(0x10000, kSide51), {1, 2, 0, 5, 3, 4}, 0},
        {"quad(side) to quadraphonic", Layout(0x10000, 0x603), Layout(0x6C0004), {0, 1, 2, 3}, 0},
        {"7.0 to C L R Ls Rs Rls Rrs: side to surround, back to rear", Layout(0x10000, kSideBack70),
         Layout(0x8F0007), {2, 0, 1, 5, 6, 3, 4}, 0},
        {"octagonal to C L R Ls Rs Rls Rrs Cs", Layout(0x10000, kOctagonal), Layout(0x900008),
         {2, 0, 1, 6, 7, 3, 4, 5}, 0},
        {"a side pair onto the nearer of two free pairs", Layout(0, 0, {1, 2, 10, 11}),
         Layout(0, 0, {1, 2, 5, 6, 33, 34}), {0, 1, 2, 3, -1, -1}, 0},
        {"FL alone to mono", Layout(0x10000, 0x1), Layout(0x640001), {0}, 0},
        {"hexagonal to 5.1: the back centre has no place", Layout(0x10000, kHexagonal), Layout(0x7C0006),
         {2, 0, 1, 3, 4, -1}, 1},
        {"7.0 to C L R Ls Rs Cs LFE: one pair too many", Layout(0x10000, kSideBack70), Layout(0x8E0007),
         {2, 0, 1, 3, 4, -1, -1}, 2},
        {"7.1 to C L R Ls Rs Rls Rrs Cs: the LFE has no place", Layout(0x10000, k71), Layout(0x900008),
         {2, 0, 1, 6, 7, 4, 5, -1}, 1},
        {"5.1 to stereo: fewer channels keep L and R", Layout(0x790006), Layout(0x650002), {0, 1}, 4},
    };
    for (auto& c : cases) {
        std::vector<SInt32> map(c.out.labels().empty() ? 8 : c.out.labels().size(), -7);
        UInt32 count = UInt32(map.size()), unplaced = 99;
        EXPECT_EQ(0, ChannelLayoutEngine::NearestSpeakerChannelMap(*c.in.get(), *c.out.get(), count, map.data(),
                                                                   unplaced))
            << c.what;
        map.resize(count);
        EXPECT_EQ(c.map, map) << c.what;
        EXPECT_EQ(c.unplaced, unplaced) << c.what;
    }
}

const float h = 0.70710677f;

TEST(ChannelMixing, RuleCases)
{
    Layout s51(0x790006), stereo(0x650002), mono(0x640001), ms(0x680002), ambi(0x6B0004), s50(0x750005),
        quad(0x6C0004), s80(0x900008), octo(0x6F0008);
    // 5.1 to stereo: rows L R C LFE Ls Rs, columns L R.
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1, h, h, 0, 0, h, 0, 0, h}), Matrix(s51, stereo));
    std::vector<float> up(12, 0);
    up[0] = up[7] = 1;
    EXPECT_EQ(up, Matrix(stereo, s51)); // the superset rule
    EXPECT_EQ((std::vector<float>{h, h}), Matrix(stereo, mono));
    EXPECT_EQ((std::vector<float>{h, h, h, -h}), Matrix(ms, stereo));
    const std::vector<float> decode = Matrix(ambi, s50);
    EXPECT_FLOAT_EQ(0.4563f, decode[0 * 5 + 3]);
    EXPECT_FLOAT_EQ(-0.433f, decode[2 * 5 + 3]);
    EXPECT_EQ(0.0f, decode[3 * 5 + 0]); // Z is not decoded
    Matrix(ambi, stereo, kAudioFormatUnsupportedDataFormatError);
    Matrix(s80, octo, kAudioFormatUnsupportedDataFormatError);

    const AudioChannelLayout* spec[2] = {quad.get(), s51.get()};
    UInt32 size = 0;
    EXPECT_EQ(0, AudioFormatGetPropertyInfo(kAudioFormatProperty_MatrixMixMap, 16, spec, &size));
    EXPECT_EQ(4u * 24, size);
    std::vector<float> m(23);
    size = 4 * 23;
    EXPECT_EQ(kAudioFormatBadPropertySizeError, Get(kAudioFormatProperty_MatrixMixMap, 16, spec, size, m.data()));
}

#if TVX_HAVE_SWRESAMPLE
// Our label in a libswresample channel bit.
uint64_t AvChannel(UInt32 label)
{
    switch (label) {
    case 1: return AV_CH_FRONT_LEFT;
    case 2: return AV_CH_FRONT_RIGHT;
    case 3: return AV_CH_FRONT_CENTER;
    case 4: return AV_CH_LOW_FREQUENCY;
    case 42: return AV_CH_FRONT_CENTER;
    case 5: return AV_CH_SIDE_LEFT; // Ls at 110 degrees
    case 6: return AV_CH_SIDE_RIGHT;
    case 7: return AV_CH_FRONT_LEFT_OF_CENTER;
    case 8: return AV_CH_FRONT_RIGHT_OF_CENTER;
    case 33: return AV_CH_BACK_LEFT; // Rls at 150 degrees
    case 34: return AV_CH_BACK_RIGHT;
    default: return 0;
    }
}

// The unnormalised matrix of libswresample (centre and surround at -3 dB,
// LFE dropped), as gains from input channel i to output channel j in our
// channel orders.
std::vector<float> SwrMatrix(UInt32 inTag, UInt32 outTag)
{
    Layout in = LayoutForTag(inTag), out = LayoutForTag(outTag);
    uint64_t inMask = 0, outMask = 0;
    for (UInt32 l : in.labels())
        inMask |= AvChannel(l);
    for (UInt32 l : out.labels())
        outMask |= AvChannel(l);
    AVChannelLayout a, b;
    av_channel_layout_from_mask(&a, inMask);
    av_channel_layout_from_mask(&b, outMask);
    std::vector<double> m(64 * 64, 0);
    EXPECT_EQ(0, swr_build_matrix2(&a, &b, M_SQRT1_2, M_SQRT1_2, 0, 1e9, 1, m.data(), 64, AV_MATRIX_ENCODING_NONE,
                                   nullptr));
    std::vector<float> gains;
    for (UInt32 li : in.labels())
        for (UInt32 lo : out.labels()) {
            const int ii = av_channel_layout_index_from_channel(&a, AVChannel(__builtin_ctzll(AvChannel(li))));
            const int oo = av_channel_layout_index_from_channel(&b, AVChannel(__builtin_ctzll(AvChannel(lo))));
            gains.push_back(float(m[size_t(oo) * 64 + size_t(ii)]));
        }
    return gains;
}

TEST(ChannelMixing, AgreesWithLibswresample)
{
    struct {
        UInt32 in, out;
        // Cells (input label, output label) where our rules differ, with our
        // gain; every other cell agrees.
        std::vector<std::vector<float>> differences;
    } cases[] = {
        {0x790006, 0x650002, {}},
        {0x750005, 0x650002, {}},
        {0x650002, 0x640001, {}},
        {0x800008, 0x790006, {}},
        {0x790006, 0x640001, {}},
        // 7.1 with the centre pair to stereo: our rule pans Lc and Rc at
        // +-30 degrees between L and R ("Lc to L 0.866, Lc to R 0.5, Rc to L
        // 0.5, Rc to R 0.866" when the output has L and R but no C), where
        // libswresample sends each centre channel to its own side at unity.
        {0x7E0008, 0x650002, {{7, 1, 0.8660254f}, {7, 2, 0.5f}, {8, 1, 0.5f}, {8, 2, 0.8660254f}}},
    };
    for (auto& c : cases) {
        Layout in(c.in), out(c.out);
        const std::vector<float> ours = Matrix(in, out), theirs = SwrMatrix(c.in, c.out);
        ASSERT_EQ(ours.size(), theirs.size());
        const std::vector<UInt32> li = LayoutForTag(c.in).labels(), lo = LayoutForTag(c.out).labels();
        for (size_t i = 0; i < li.size(); ++i)
            for (size_t j = 0; j < lo.size(); ++j) {
                float expected = theirs[i * lo.size() + j];
                for (auto& d : c.differences)
                    if (UInt32(d[0]) == li[i] && UInt32(d[1]) == lo[j]) {
                        EXPECT_GT(std::fabs(expected - d[2]), 1e-3) << "listed difference is none";
                        expected = d[2];
                    }
                EXPECT_NEAR(expected, ours[i * lo.size() + j], 1e-6)
                    << std::hex << c.in << "->" << c.out << std::dec << " in " << li[i] << " out " << lo[j]
                    << " swr " << theirs[i * lo.size() + j];
            }
    }
}
#endif

// ---- names ----

TEST(ChannelNames, EveryLabelHasItsNames)
{
    const struct {
        UInt32 label;
        const char *name, *shortName;
    } labels[] = {
        {0, "Unused", "_"}, {1, "Left", "L"}, {2, "Right", "R"}, {3, "Center", "C"}, {4, "LFE Screen", "LFE"},
        {5, "Left Surround", "Ls"}, {6, "Right Surround", "Rs"}, {7, "Left Center", "Lc"}, {8, "Right Center", "Rc"},
        {9, "Center Surround", "Cs"}, {10, "Left Surround Direct", "Lsd"}, {11, "Right Surround Direct", "Rsd"},
        {12, "Top Center Surround", "Ts"}, {13, "Vertical Height Left", "Vhl"}, {14, "Vertical Height Center", "Vhc"},
        {15, "Vertical Height Right", "Vhr"}, {16, "Top Back Left", "Tbl"}, {17, "Top Back Center", "Tbc"},
        {18, "Top Back Right", "Tbr"}, {33, "Rear Surround Left", "Rls"}, {34, "Rear Surround Right", "Rrs"},
        {35, "Left Wide", "Lw"}, {36, "Right Wide", "Rw"}, {37, "LFE2", "LFE2"}, {38, "Left Total", "Lt"},
        {39, "Right Total", "Rt"}, {40, "Hearing Impaired", "HI"}, {41, "Narration", "VI-N"}, {42, "Mono", "Mono"},
        {43, "Dialog Centric Mix", "Dlg"}, {44, "Center Surround Direct", "Csd"}, {45, "Haptic", "Haptic"},
        {200, "Ambisonic W", "W"}, {201, "Ambisonic X", "X"}, {202, "Ambisonic Y", "Y"}, {203, "Ambisonic Z", "Z"},
        {204, "Mid", "Mid"}, {205, "Side", "Side"}, {206, "X", "X"}, {207, "Y", "Y"},
        {301, "Headphones Left", "phoneL"}, {302, "Headphones Right", "phoneR"}, {304, "Click Track", "Click"},
        {305, "Foreign Language", "Lang"}, {400, "Discrete", "Discrete"}, {0x10005, "Discrete-5", "Discrete-5"},
        {0xFFFFFFFF, "Unknown", "?"}, {99999, "Discrete-34463", "AAAAA - NOTE"}, {19, nullptr, nullptr},
        {100, nullptr, nullptr},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.label);
        const OSStatus nameStatus = l.name ? 0 : kAudioFormatUnknownFormatError;
        EXPECT_EQ(l.name ? l.name : "", NameOf(kAudioFormatProperty_ChannelName, 4, &l.label, nameStatus));
        AudioChannelDescription d = {l.label, 0, {0, 0, 0}};
        EXPECT_EQ(l.name ? l.name : "", NameOf(kAudioFormatProperty_ChannelName, 20, &d, nameStatus));
        EXPECT_EQ(l.shortName ? l.shortName : "",
                  NameOf(kAudioFormatProperty_ChannelShortName, 4, &l.label,
                         l.shortName ? 0 : kAudioFormatUnknownFormatError));
    }
    AudioChannelDescription placed = {0xFFFFFFFF, 2 | 4, {30, 0, 1}};
    EXPECT_EQ("Unknown (30\u00B0, 0\u00B0, 1m)", NameOf(kAudioFormatProperty_ChannelName, 20, &placed));
    AudioChannelDescription rect = {0xFFFFFFFF, 1, {0.5f, -1, 2}};
    EXPECT_EQ("Unknown (0.5, -1, 2)", NameOf(kAudioFormatProperty_ChannelName, 20, &rect));
    AudioChannelDescription leftPlaced = {1, 2, {30, 0, 1}};
    EXPECT_EQ("Left", NameOf(kAudioFormatProperty_ChannelName, 20, &leftPlaced));
}

// The words come from the localized tables: in German the label names that
// the table translates change, the composed parts around them stay, and keys
// without a translation come back as they are.
TEST(ChannelNames, LocalizedWords)
{
#if defined(_WIN32)
    // The language comes from the stand-in's TVX_UI_LANGUAGE; on Windows it is
    // the system's, fixed for the process (tvx_windows_string_resource_tests
    // runs the lookup in English and in German).
    GTEST_SKIP() << "the Windows interface language is the system's";
#endif
    ::setenv("TVX_UI_LANGUAGE", "1031", 1);
    const UInt32 left = 1, center = 3, haptic = 45;
    EXPECT_EQ("Links", NameOf(kAudioFormatProperty_ChannelName, 4, &left));
    EXPECT_EQ("Mitte", NameOf(kAudioFormatProperty_ChannelName, 4, &center));
    EXPECT_EQ("Haptic", NameOf(kAudioFormatProperty_ChannelName, 4, &haptic));
    Layout single(0, 0, {1});
    EXPECT_EQ("Links", LayoutName(single));
    ::unsetenv("TVX_UI_LANGUAGE");
    EXPECT_EQ("Left", NameOf(kAudioFormatProperty_ChannelName, 4, &left));
}

TEST(ChannelNames, LayoutNames)
{
    struct {
        Layout layout;
        const char *name, *simple;
    } cases[] = {
        {Layout(0x790006), "5.1 (L R C LFE Ls Rs)", "5.1"},
        {Layout(0x6C0004), "Quadraphonic", "Quadraphonic"},
        {Layout(0x650002), "Stereo (L R)", "Stereo"},
        {Layout(0x660002), "Stereo Headphones", "Stereo"},
        {Layout(0x6B0004), "Ambisonic B Format (W X Y Z)", "Ambisonic B Format"},
        {Layout(0x820008), "SMPTE DTV (L R C LFE Ls Rs Lt Rt)", "SMPTE DTV"},
        {Layout(0xB00007), "7.1 (Lc C Rc L R Ls Rs)", "7.0"},
        {Layout(0xB50009), "8.1 (Lc C Rc L R Ls Cs Rs LFE)", "8.1"},
        {Layout(0, 0, {2, 1}), "2.0 (R L)", "2.0"},
        {Layout(0, 0, {3}), "Center", "Center"},
        {Layout(0x10000, 0x10), "Left Surround", "Left Surround"},
        {Layout(0x10000, 0x3F), "5.1 (L R C LFE Ls Rs)", "5.1"},
        {Layout(0x10000, 0x30 | 0x8), "2.1 (LFE Ls Rs)", "2.1"},
        {Layout(0x930003), "3 Discrete Channels", "3 Discrete Channels"},
        {Layout(0x930001), "1 Discrete Channel", "1 Discrete Channel"},
        {Layout(0, 0, {0x10002, 0x10003}), "2 Channels (Discrete 2-3)", "2 Channels (Discrete 2-3)"},
        {Layout(0, 0, {400, 400, 400}), "3 Channels (Discrete)", "3 Channels (Discrete)"},
        {Layout(0, 0, {}), "0 Discrete Channels", "0 Discrete Channels"}, // finds the tag 0x930000
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.name, LayoutName(c.layout));
        EXPECT_EQ(c.simple, LayoutName(c.layout, true));
    }
    Layout unknown(0x650003), badLabel(0, 0, {1, 19});
    NameOf(kAudioFormatProperty_ChannelLayoutName, 12, unknown.bytes.data(), kAudioFormatUnknownFormatError);
    NameOf(kAudioFormatProperty_ChannelLayoutName, badLabel.size(), badLabel.bytes.data(),
           kAudioFormatUnknownFormatError);
    // Descriptions beyond the specifier's bytes are not read.
    NameOf(kAudioFormatProperty_ChannelLayoutName, badLabel.size() - 20, badLabel.bytes.data(),
           kAudioFormatBadSpecifierSizeError);
}

TEST(ChannelNames, FormatNames)
{
    auto format = [](const char* id, UInt32 flags, UInt32 bits, UInt32 channels, Float64 rate) {
        AudioStreamBasicDescription d{};
        d.mFormatID = (UInt32(UInt8(id[0])) << 24) | (UInt32(UInt8(id[1])) << 16) | (UInt32(UInt8(id[2])) << 8) |
                      UInt8(id[3]);
        d.mFormatFlags = flags;
        d.mBitsPerChannel = bits;
        d.mChannelsPerFrame = channels;
        d.mSampleRate = rate;
        return NameOf(kAudioFormatProperty_FormatName, 40, &d);
    };
    EXPECT_EQ("Linear PCM, 16 bit little-endian signed integer, 2 channels, 44100 Hz", format("lpcm", 0xC, 16, 2, 44100));
    EXPECT_EQ("Linear PCM, 32 bit big-endian floating point", format("lpcm", 3, 32, 0, 0));
    EXPECT_EQ("Linear PCM, 8 bit unsigned integer, 1 channels", format("lpcm", 0, 8, 1, 0));
    EXPECT_EQ("Linear PCM, 48000 Hz", format("lpcm", 0xC, 0, 0, 48000));
    const struct {
        const char* id;
        const char* name;
    } bases[] = {
        {"ulaw", "\u03BC-Law 2:1"}, {"alaw", "A-Law 2:1"}, {"ima4", "IMA 4:1"}, {"cac3", "IMA4"}, {"celp", "CELP"},
        {"hvxc", "HVXC"}, {"twvq", "TwinVQ"}, {"QDMC", "QDesign"}, {"QDM2", "QDesign Music 2"},
        {"Qclp", "Qualcomm PureVoice\u2122"}, {"aac ", "AAC"}, {"ac-3", "AC3"}, {"VXA3", "VEXA 3:1"},
        {"VXA6", "VEXA 6:1"}, {".mp3", "MPEG Layer 3"}, {"ms\0U", "MPEG Layer 3"},
    };
    for (const auto& b : bases)
        EXPECT_EQ(std::string(b.name) + ", 2 channels", format(b.id, 0, 16, 2, 0)) << b.id;
    AudioStreamBasicDescription unnamed{};
    unnamed.mFormatID = 0x7a7a7a7a;
    NameOf(kAudioFormatProperty_FormatName, 40, &unnamed, kAudioFormatUnsupportedDataFormatError);
}

// ---- balance, fade and panning ----

std::vector<float> Balance(float balance, float fade, UInt32 type, Layout& layout, OSStatus expected = 0)
{
    struct {
        Float32 b, f;
        UInt32 type;
        const AudioChannelLayout* layout;
    } record = {balance, fade, type, layout.get()};
    UInt32 size = 0;
    EXPECT_EQ(0, AudioFormatGetPropertyInfo(kAudioFormatProperty_BalanceFade, 24, &record, &size));
    std::vector<float> gains(size / 4, 99);
    EXPECT_EQ(expected, Get(kAudioFormatProperty_BalanceFade, 24, &record, size, gains.data()));
    return gains;
}

std::vector<float> Pan(UInt32 mode, UInt32 flags, float c0, float c1, float c2, Layout& layout,
                       OSStatus expected = 0)
{
    struct {
        UInt32 mode, flags;
        Float32 c[3];
        Float32 scale;
        const AudioChannelLayout* layout;
    } record = {mode, flags, {c0, c1, c2}, 1.0f, layout.get()};
    UInt32 size = 0;
    EXPECT_EQ(0, AudioFormatGetPropertyInfo(kAudioFormatProperty_PanningMatrix, 32, &record, &size));
    std::vector<float> gains(size / 4, 99);
    EXPECT_EQ(expected, Get(kAudioFormatProperty_PanningMatrix, 32, &record, size, gains.data()));
    return gains;
}

TEST(BalanceAndPanning, BalanceAndFade)
{
    Layout stereo(0x650002), s51(0x790006), quad(0x6C0004);
    EXPECT_EQ((std::vector<float>{1, 0}), Balance(-1, 0, 0, stereo));
    EXPECT_EQ((std::vector<float>{0.5f, 1}), Balance(0.5f, 0, 0, stereo));
    // The fade is ignored without rear channels.
    EXPECT_EQ(Balance(0.3f, 0, 0, stereo), Balance(0.3f, -1, 0, stereo));
    // L R C LFE Ls Rs faded fully back: the front is silent, LFE has no
    // position, the surrounds keep the side gains.
    EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 1, 0.5f}), Balance(-0.5f, -1, 0, s51));
    // Equal power keeps the summed power of each pair at 2 across the range.
    for (float b = -1; b <= 1.0001f; b += 0.125f) {
        const std::vector<float> g = Balance(b, 0, 1, stereo);
        EXPECT_NEAR(2.0, double(g[0]) * g[0] + double(g[1]) * g[1], 1e-5) << b;
        const std::vector<float> q = Balance(0, b, 1, quad); // L R Ls Rs
        EXPECT_NEAR(2.0, double(q[0]) * q[0] + double(q[2]) * q[2], 1e-5) << b;
    }
    EXPECT_EQ((std::vector<float>{1, 1}), Balance(0, 0, 1, stereo));
    Balance(0, 0, 2, stereo, -50);
}

TEST(BalanceAndPanning, Panning)
{
    Layout stereo(0x650002), twoDescribed(0, 0, {1, 2}), s50(0x750005), oct(0x6F0008);
    // Pairwise at the front between L (-30) and R (30): equal gains.
    std::vector<float> g = Pan(4, 2, 0, 0, 1, stereo);
    EXPECT_NEAR(std::cos(M_PI / 4), g[0], 1e-6);
    EXPECT_NEAR(std::sin(M_PI / 4), g[1], 1e-6);
    // Pairwise panning keeps the power constant across a speaker pair, and a
    // source at a speaker feeds only that speaker.
    for (float az = -30; az <= 30; az += 5) {
        g = Pan(4, 2, az, 0, 1, stereo);
        EXPECT_NEAR(1.0, double(g[0]) * g[0] + double(g[1]) * g[1], 1e-5) << az;
    }
    for (float az : {-135.0f, -90.0f, 0.0f, 45.0f, 180.0f}) {
        g = Pan(4, 2, az, 0, 1, oct);
        double power = 0;
        for (float x : g)
            power += double(x) * x;
        EXPECT_NEAR(1.0, power, 1e-5) << az;
    }
    g = Pan(4, 2, 110, 0, 1, s50); // Rs of L R C Ls Rs
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0, 1}), g);
    // Distance: 2 / (d^2 + 1).
    g = Pan(4, 2, -30, 0, 3, stereo);
    EXPECT_NEAR(0.2, g[0], 1e-6);

    // Sound field on stereo: a source hard left gives [1, 0].
    g = Pan(3, 2, -90, 0, 1, stereo);
    EXPECT_NEAR(1.0, g[0], 1e-6);
    EXPECT_EQ(0.0f, g[1]);
    Pan(3, 2, 0, 0, 1, twoDescribed, kAudioFormatUnsupportedDataFormatError);
    Pan(3, 0, 0, 0, 1, stereo, kAudioFormatUnsupportedDataFormatError);
    Pan(3, 1, 0, 0, 0, s50, kAudioFormatUnsupportedDataFormatError); // a source at the listener
    Pan(5, 2, 0, 0, 1, stereo, kAudioFormatUnsupportedDataFormatError);
    Pan(4, 2, 400, 0, 1, stereo, kAudioFormatUnsupportedDataFormatError);
    // Sound field over five speakers: no negative gains survive.
    g = Pan(3, 2, 30, 0, 1, s50);
    for (float x : g)
        EXPECT_GE(x, 0.0f);
    EXPECT_GT(g[1], g[0]);

    Layout wide(0x930041); // 65 channels
    Pan(4, 2, 0, 0, 1, wide, kAudioFormatUnsupportedDataFormatError);
}

} // namespace
