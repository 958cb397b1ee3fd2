// Metadata items, free-form items, loudness boxes and the item writers over
// hand-made boxes, with the sizes that lie about their boxes.
#include "MP4Fixtures.h"

#include "OvServices/AudioFile/MP4/MP4Metadata.h"
#include "OvServices/AudioFile/MP4/MP4MovieReader.h"

#include <Tonivex/AudioFormat.h>

#include <gtest/gtest.h>

using namespace mp4test;

namespace {

// The escape ends at the n because that is no hexadecimal digit. Names that go on with a, b or c
// need the string split after \xA9, as is done for "cmt" and "alb" below.
const char kNam[] = "\xA9nam";
const char kGen[] = "\xA9gen";

// One metadata item: a box holding a 'data' box, which has a 4-byte type code, 4 zero bytes and
// then the payload. The payload begins at byte 24, after two headers of 8 bytes and these 8.
Bytes Item(const char* type, uint32_t wellKnown, const Bytes& payload)
{
    return Box(type, Box("data", Cat({U32(wellKnown), U32(0), payload})));
}

// A free-form item, found by its name instead of its box type. With 8 bytes of header and 28 of
// 'mean', the 'name' box starts at byte 36, which the test of lying sizes relies on.
Bytes Meaning(const char* name, const Bytes& payload)
{
    return Box("----", Cat({FullBox("mean", 0, 0, Text("com.jukon.player")), FullBox("name", 0, 0, Text(name)),
                            Box("data", Cat({U32(1), U32(0), payload}))}));
}

// Wraps items in a 'meta' box with a handler in front. The handler is a parameter so that a test
// can make a box that is not taken for metadata.
Bytes Meta(const Bytes& items, const char* handler = "mdir")
{
    return FullBox("meta", 0, 0, Cat({FullBox("hdlr", 0, 0, Cat({U32(0), Text(handler), Zeros(13)})),
                                      Box("ilst", items)}));
}

// The source is declared before the parser, which is given its address. Init() is left to the
// test, which may expect it to fail.
struct MetaFixture {
    MemorySource m;
    MP4BoxParser_JukonMeta meta;
    explicit MetaFixture(const Bytes& items, const char* handler = "mdir")
        : m(Meta(items, handler)), meta(&m.source, 0)
    {
    }
};

// Packs four characters with the first one highest, so "trkn" gives 0x74726B6E. Each goes through
// UInt8 first, as \xA9 would be negative in a signed char and its sign bits would spoil the
// result.
UInt32 Code(const char* s)
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt8(s[3]);
}

std::string NumberText(PlTypeRef v)
{
    if (v == nullptr || PlGetTypeID(v) != PlNumberGetTypeID())
        return "(none)";
    SInt64 x = 0;
    PlNumberGetValue(static_cast<PlNumberRef>(v), kPlNumberSInt64Type, &x);
    return std::to_string(x);
}

} // namespace

TEST(MP4Metadata, ItemValues)
{
    // The list mixes good items with an unsuitable one and an empty one: the comment has a type
    // code of 7 where text is wanted, and the album has no payload.
    const Bytes items = Cat({Item(kNam, 1, Text("Caf\xC3\xA9")), Item("trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0}),
                             Item("gnre", 0, U16(1)), Item("cnID", 21, U32(0x87654321)), Item("tmpo", 21, U16(120)),
                             Item("stik", 21, U8(6)), Item("\xA9" "cmt", 7, Text("x")), Item("\xA9" "alb", 1, {}),
                             Item("covr", 13, {0xFF, 0xD8, 0xFF})});
    MetaFixture f(items);
    ASSERT_EQ(f.meta.Init(), 0);
    PlMutableDictionaryRef info =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    EXPECT_EQ(f.meta.AddItemToInfoDictionary(MP4Type(kNam), info), 0);
    EXPECT_EQ(DictString(info, "title"), "Caf\xC3\xA9");
    EXPECT_EQ(f.meta.AddItemToInfoDictionary(MP4Type("trkn"), info), 0);
    EXPECT_EQ(DictString(info, "track number"), "3/12");
    EXPECT_EQ(f.meta.AddItemToInfoDictionary(MP4Type("gnre"), info), 0);
    // The stored number is one more than the ID3v1 index, so 1 means index 0, Blues.
    EXPECT_EQ(DictString(info, "genre"), "Blues");
    EXPECT_EQ(f.meta.AddItemToInfoDictionary(MP4Type("tmpo"), info), 0);
    EXPECT_EQ(DictString(info, "tempo"), "120");
    // A present item with the wrong type code gives its own error, while an empty item, an absent
    // one and one that does not belong in the dictionary, such as cnID, all count as missing.
    EXPECT_EQ(f.meta.AddItemToInfoDictionary(MP4Type("\xA9" "cmt"), info), kMP4ItemDataTypeError);
    EXPECT_EQ(f.meta.AddItemToInfoDictionary(MP4Type("\xA9" "alb"), info), kMP4ItemMissingError);
    EXPECT_EQ(f.meta.AddItemToInfoDictionary(MP4Type("\xA9" "wrt"), info), kMP4ItemMissingError);
    EXPECT_EQ(f.meta.AddItemToInfoDictionary(MP4Type("cnID"), info), kMP4ItemMissingError);
    PlRelease(info);
    PlTypeRef id = f.meta.GetContentID();
    // The content ID is read as a signed 32-bit number, so 0x87654321 comes out as -2023406815.
    EXPECT_EQ(NumberText(id), std::to_string(SInt32(0x87654321)));
    PlRelease(id);
    EXPECT_EQ(f.meta.GetMediaKind(), 6u);
    PlTypeRef art = f.meta.GetArtwork();
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(PlDataGetLength(static_cast<PlDataRef>(art)), 3);
    PlRelease(art);

    // Another handler: not a metadata 'meta'.
    MetaFixture other(items, "pict");
    EXPECT_EQ(other.meta.Init(), kMP4ItemMissingError);
}

// The data are 16-bit big-endian words. With a first word of 0, bytes 2 and 3 hold the number and
// 4 and 5 the total; a total of 0 or none at all drops the slash, and a number of 0 gives no text.
TEST(MP4Metadata, TrackNumberTexts)
{
    struct Case {
        Bytes data;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 3, 0, 12, 0, 0}, "3/12"},
        {{0, 0, 0, 3, 0, 0, 0, 0}, "3"},
        {{0, 0, 0, 3}, "3"},
        {{0, 0, 0, 0, 0, 5}, nullptr},
        {{0, 2, 0, 0, 0, 4, 0, 9}, "4/9"},
        {{0, 9, 0, 1, 0, 2}, nullptr},
        {{0, 0, 1}, nullptr},
    };
    for (const Case& c : cases) {
        PlDataRef d = PlDataCreate(nullptr, c.data.data(), PlIndex(c.data.size()));
        PlStringRef s = MP4BoxParser_JukonMeta::FormatTrackNumber(d);
        // A null string is the expected answer for unusable data. CString turns it into "(null)",
        // so both kinds of case go through one comparison.
        EXPECT_EQ(c.text == nullptr ? std::string("(null)") : std::string(c.text), CString(s));
        PlRelease(s);
        PlRelease(d);
    }
}

TEST(MP4Metadata, SizesThatLieAboutTheirBoxes)
{
    // A data box claiming more payload than its item holds.
    Bytes lying = Item(kNam, 1, Text("abc"));
    // Byte 11 is the low byte of the 'data' box's size, after the item's 8-byte header. The true
    // size is 16 + 3 = 19, and 0x60 claims 96 in an item of 27 bytes.
    lying[11] = 0x60;
    // A 'name' box larger than its item.
    Bytes badName = Meaning("JuknSMPB", Text(" 00000000 00000840 000001CA 000000000000AC44"));
    // The low byte of the 'name' box's size: 8 for the item header, 28 for 'mean', then the fourth
    // byte of the field. The size goes from 20 to 240, more than the whole item of 116 bytes.
    badName[8 + 28 + 3] = 0xF0;
    // A gapless text too short to hold its fields.
    const Bytes shortText = Meaning("JuknSMPB", Text(" 00000000 0840"));
    MetaFixture f(Cat({lying, badName}));
    ASSERT_EQ(f.meta.Init(), 0);
    PlTypeRef v = nullptr;
    // A bad item counts as missing and does not make Init() fail, so the other items of a file
    // stay readable.
    EXPECT_EQ(f.meta.GetItemValue(MP4Type(kNam), v), kMP4ItemMissingError);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(f.meta.GetMeaningItemSize("JuknSMPB", 8), 0u);
    {
        MemorySource m(Meta(shortText));
        MP4BoxParser_JukonSMPBMeta smpb(&m.source, 0);
        ASSERT_EQ(smpb.Init(), 0);
        // A text that is too short still lets Init() succeed, and the table stays at zero instead
        // of being filled in part.
        EXPECT_EQ(smpb.GetPacketTableInfo().mNumberValidFrames, 0);
        EXPECT_EQ(smpb.GetPacketTableInfo().mPrimingFrames, 0);
    }
    {
        // The same item with a complete text, to show that the zeros above come from the short
        // text and not from the way the item was built.
        MemorySource m(Meta(Meaning("JuknSMPB", Text(" 00000000 00000840 000001CA 000000000000AC44 00000000"))));
        MP4BoxParser_JukonSMPBMeta smpb(&m.source, 0);
        ASSERT_EQ(smpb.Init(), 0);
        EXPECT_EQ(smpb.GetPacketTableInfo().mPrimingFrames, 0x840);
        EXPECT_EQ(smpb.GetPacketTableInfo().mRemainderFrames, 0x1CA);
        EXPECT_EQ(smpb.GetPacketTableInfo().mNumberValidFrames, 0xAC44);
        // JuknNORM is missing here.
        MP4BoxParser_JukonNORMMeta norm(&m.source, 0, 2);
        EXPECT_EQ(norm.Init(), kMP4ItemMissingError);
    }
}

TEST(MP4Metadata, Loudness)
{
    // 'tlou' version 0: one base, true-peak system 2, programme loudness.
    const Bytes tlou = FullBox("tlou", 0, 0, {0, 0, 0, 0, 0, 0x23, 1, 1, 0x80, 0x23});
    const Bytes linf = FullBox("linf", 0, 0, {0, 0, 0x81, 0x80, 2, 4, 0x40, 5, 0x30});
    PlDictionaryRef expected = nullptr;
    {
        PlDataRef data = PlDataCreate(nullptr, tlou.data(), PlIndex(tlou.size()));
        UInt32 size = 8;
        // The expected dictionary is made by the AudioFormat call from the same box bytes, header
        // included, so the test need not list the values. The specifier is the data reference
        // itself, a pointer of 8 bytes.
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_LoudnessDictionaryFromBox, 8, &data, &size, &expected),
                  0);
        PlRelease(data);
    }
    // The smallest set of tables that lets the provider start: one packet of 5 bytes. No media
    // data exist, since the test reads just the track's user data.
    const Bytes tables = Cat({AACStsd(), Stts({{1, 1024}}), Stsc({{1, 1}}), Stsz(0, {5}), Stco({100})});
    // In the second case "before" means precedence and not position: 'ludt' comes first in the
    // user data, yet the 'linf' value must be the one returned.
    struct Case {
        const char* name;
        Bytes udta;
        OSStatus status;
    } cases[] = {
        {"ludt", Box("udta", Cat({Box("ludt", tlou), Box("free", {})})), 0},
        {"linf before ludt", Box("udta", Cat({Box("ludt", tlou), linf})), 0},
        {"no loudness", Box("udta", Cat({Box("free", Zeros(4)), Box("free", {})})), kTvxParamErr},
    };
    for (const Case& c : cases) {
        const Bytes trak = Trak(tables, c.udta);
        MP4Parser_PacketProvider p(trak.data(), uint32_t(trak.size()), 0);
        ASSERT_EQ(p.Init(), 0);
        PlDictionaryRef out = nullptr;
        EXPECT_EQ(GetLoudnessInfo(p, out), c.status) << c.name;
        if (std::string(c.name) == "ludt") {
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(PlEqual(out, expected));
        } else if (c.status == 0) {
            ASSERT_NE(out, nullptr) << c.name;
            PlStringRef key = PlStringCreateWithCString(nullptr, "main loudness parameters", kPlStringEncodingASCII);
            // Values looked up in a dictionary are borrowed, so the result and the peak below it
            // are not released; the key strings made for the lookup are.
            const void* main = PlDictionaryGetValue(out, key);
            PlRelease(key);
            ASSERT_NE(main, nullptr);
            PlStringRef peakKey = PlStringCreateWithCString(nullptr, "aa itu true peak", kPlStringEncodingASCII);
            const void* peak = PlDictionaryGetValue(static_cast<PlDictionaryRef>(main), peakKey);
            PlRelease(peakKey);
            ASSERT_NE(peak, nullptr);
            float value = 0;
            PlNumberGetValue(static_cast<PlNumberRef>(peak), kPlNumberFloat32Type, &value);
            EXPECT_FLOAT_EQ(value, -1.5f);
        }
        PlRelease(out);
    }
    PlRelease(expected);

    // A 'linf' measurement count beyond its box: only the pairs there are read.
    Bytes lying = FullBox("linf", 0, 0, {0, 0, 0x00, 0x80, 200, 4, 0x40});
    // The count byte claims 200 pairs and one follows. The call must still succeed with what the
    // box really contains.
    const Bytes trak = Trak(tables, Box("udta", Cat({lying, Box("free", {})})));
    MP4Parser_PacketProvider p(trak.data(), uint32_t(trak.size()), 0);
    ASSERT_EQ(p.Init(), 0);
    PlDictionaryRef out = nullptr;
    EXPECT_EQ(GetLoudnessInfo(p, out), 0);
    PlRelease(out);
}

// Writes items from a dictionary, puts them into one user data box and reads them back through the
// parsers, so writers and readers are checked against each other.
TEST(MP4Metadata, WritersRoundTrip)
{
    struct Entry {
        const char* key;
        const char* value;
    } entries[] = {{"title", "Title \xC3\xA9"}, {"genre", "Blues"}, {"track number", "3/12"}, {"tempo", "120"}};
    PlMutableDictionaryRef info =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    for (const Entry& e : entries) {
        PlStringRef k = PlStringCreateWithCString(nullptr, e.key, kPlStringEncodingUTF8);
        PlStringRef v = PlStringCreateWithCString(nullptr, e.value, kPlStringEncodingUTF8);
        PlDictionarySetValue(info, k, v);
        PlRelease(k);
        PlRelease(v);
    }
    Bytes items;
    for (const char* type : {kNam, kGen, "trkn", "tmpo"}) {
        UInt32 size = 0;
        // The first call has no buffer and just reports the size; the second fills a buffer of
        // exactly that size. One byte less must be refused.
        ASSERT_EQ(MakeMetadataItem(nullptr, 0, info, Code(type), size), 0) << type;
        Bytes item(size);
        ASSERT_EQ(MakeMetadataItem(item.data(), size, info, Code(type), size), 0);
        EXPECT_EQ(MakeMetadataItem(item.data(), size - 1, info, Code(type), size), kMP4ItemMissingError);
        Append(items, item);
    }
    // The ID3v1 genre name became a 'gnre' item with its index + 1.
    EXPECT_NE(std::search(items.begin(), items.end(), std::begin("gnre"), std::end("gnre") - 1), items.end());
    UInt32 size = 0;
    // Two different failures: the first type is known but the dictionary has no album, while the
    // second type is not one the writer can make.
    EXPECT_EQ(MakeMetadataItem(nullptr, 0, info, MP4Type("\xA9" "alb"), size), kMP4DictionaryValueMissingError);
    EXPECT_EQ(MakeMetadataItem(nullptr, 0, info, MP4Type("zzzz"), size), kMP4ItemMissingError);
    // Two box headers of 8 bytes, 8 bytes of type code and zeros, and a one-byte value make 25.
    Bytes stik(25);
    ASSERT_EQ(MakeMediaKindItem(stik.data(), 25, 2, MP4Type("stik"), size), 0);
    Append(items, stik);
    const char norm[] = " 00000100 00000200 00000300 00000400 00000500 00000600 0000000A 0000000B 0000000C 0000000D";
    // The header of a free-form item is 72 bytes: 8 for the item, 28 for 'mean', 20 for 'name'
    // with its eight letters, and 16 up to the payload. It is told the text's length because the
    // sizes it writes include the text appended next.
    Bytes meaning(8 + 64);
    MakeMeaningItemHeader(meaning.data(), "JuknNORM", 8, UInt32(std::strlen(norm)));
    meaning.insert(meaning.end(), norm, norm + std::strlen(norm));
    Append(items, meaning);

    // 62 bytes go in front of the items. They are written once all the items have been collected,
    // since the box sizes in them depend on the items' total.
    Bytes udta(62);
    MakeUserDataMetaHeader(udta.data(), UInt32(items.size()));
    Append(udta, items);
    MemorySource m(udta);
    // Offset 8 steps over the 'udta' header to the 'meta' box inside.
    MP4BoxParser_JukonMeta meta(&m.source, 8);
    ASSERT_EQ(meta.Init(), 0);
    PlMutableDictionaryRef back =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    meta.AddItemsToInfoDictionary(back);
    for (const Entry& e : entries)
        EXPECT_EQ(DictString(back, e.key), e.value) << e.key;
    EXPECT_EQ(meta.GetMediaKind(), 2u);
    MP4BoxParser_JukonNORMMeta n(&m.source, 8, 2);
    ASSERT_EQ(n.Init(), 0);
    PlMutableDictionaryRef d =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    n.AddNormValues(d);
    // The third pair of values, 0x500 and 0x600, in decimal.
    EXPECT_EQ(DictString(d, "tl max perceived power msec"), "1280 1536");
    PlRelease(d);
    PlRelease(back);

    // A genre that is no ID3v1 name stays a text item; a track without a
    // total keeps its number.
    PlStringRef k = PlStringCreateWithCString(nullptr, "genre", kPlStringEncodingUTF8);
    PlStringRef v = PlStringCreateWithCString(nullptr, "Not A Genre", kPlStringEncodingUTF8);
    // Setting an existing key replaces its value, so the genre and the track number change while
    // the title and tempo stay.
    PlDictionarySetValue(info, k, v);
    PlRelease(k);
    PlRelease(v);
    k = PlStringCreateWithCString(nullptr, "track number", kPlStringEncodingUTF8);
    v = PlStringCreateWithCString(nullptr, "5", kPlStringEncodingUTF8);
    PlDictionarySetValue(info, k, v);
    PlRelease(k);
    PlRelease(v);
    Bytes items2;
    for (const char* type : {kGen, "trkn"}) {
        ASSERT_EQ(MakeMetadataItem(nullptr, 0, info, Code(type), size), 0);
        Bytes item(size);
        ASSERT_EQ(MakeMetadataItem(item.data(), size, info, Code(type), size), 0);
        Append(items2, item);
    }
    // Bytes 4 to 7 of the first item are its type: the text form this time, not 'gnre'.
    EXPECT_EQ(std::memcmp(&items2[4], kGen, 4), 0);
    Bytes udta2(62);
    MakeUserDataMetaHeader(udta2.data(), UInt32(items2.size()));
    Append(udta2, items2);
    MemorySource m2(udta2);
    MP4BoxParser_JukonMeta meta2(&m2.source, 8);
    ASSERT_EQ(meta2.Init(), 0);
    PlMutableDictionaryRef back2 =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    meta2.AddItemsToInfoDictionary(back2);
    EXPECT_EQ(DictString(back2, "genre"), "Not A Genre");
    EXPECT_EQ(DictString(back2, "track number"), "5");
    PlRelease(back2);
    PlRelease(info);
}

TEST(MP4Metadata, ReaderTakesGaplessTextWithoutRollGroup)
{
    // No roll group: the edit list says nothing, the gapless item does.
    std::vector<uint32_t> sizes(50, 9);
    // One chunk of 50 packets, each of 9 bytes and 1024 frames: 450 bytes, the payload size of
    // 'mdat', and 51200 frames.
    const Bytes tables = Cat({AACStsd(), Stts({{50, 1024}}), Stsc({{1, 50}}), Stsz(0, sizes), Stco({32})});
    const Bytes udta = Box("udta", Cat({Meta(Cat({Item(kNam, 1, Text("Gapless")),
                                                  Meaning("JuknSMPB", Text(" 00000000 00000840 000001CA 000000000000AC44"))})),
                                        Box("free", {})}));
    // The track does have an edit list, with a start of 1024. Without a roll group the provider
    // must ignore it, so a priming of 1024 in the result would show that the wrong source was
    // used.
    const Bytes file = Cat({Box("ftyp", Cat({Text("M4A "), U32(0), Text("M4A ")})), Box("mdat", Zeros(450)),
                            Box("moov", Cat({Mvhd(44100, 50 * 1024), Trak(tables, Edts(44100, 1024)), udta}))});
    MemorySource m(file);
    MP4MovieReader reader(&m.source);
    ASSERT_EQ(reader.Open(), 0);
    EXPECT_EQ(reader.GetMajorBrand(), MP4Type("M4A "));
    EXPECT_EQ(reader.GetMovieTimeScale(), 44100u);
    EXPECT_FALSE(reader.Provider()->HasEditInformation());
    AudioFilePacketTableInfo info{};
    ASSERT_TRUE(reader.GetPacketTableInfo(info));
    // The three values are taken as the text gives them. Their sum, 2112 + 458 + 44100 = 46670,
    // differs from the 51200 frames of the packets, and that is no reason to refuse them.
    EXPECT_EQ(info.mPrimingFrames, 0x840);
    EXPECT_EQ(info.mRemainderFrames, 0x1CA);
    EXPECT_EQ(info.mNumberValidFrames, 0xAC44);
    PlMutableDictionaryRef dictionary = nullptr;
    ASSERT_EQ(reader.CopyInfoDictionary(&dictionary), 0);
    EXPECT_EQ(DictString(dictionary, "title"), "Gapless");
    PlRelease(dictionary);
    EXPECT_EQ(reader.Provider()->GetPacketCount(), 50u);
}
