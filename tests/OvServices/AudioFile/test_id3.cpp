// ID3 tags: tags written by an independent tool parse to the same frames and
// info entries; the walk's rules on hand-made tags; the creator; and hostile
// bytes, which give statuses and never reach outside the tag.
#include "ID3TestSupport.h"

#include <OvServices/AudioFile/FileMetadata.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace tvxtest;

namespace {

// Packs four characters with the first in the highest byte, so "TIT2" becomes 0x54495432. The
// casts through UInt8 keep a negative char from spreading its sign over the higher bytes. The text
// needs at least four characters.
constexpr UInt32 FCC(const char* s)
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt8(s[3]);
}
// Packs a three-letter 2.2 ID into the low 24 bits: "TT2" is 0x00545432. The zero top byte keeps
// it apart from every four-letter ID.
constexpr UInt32 TCC(const char* s)
{
    return (UInt32(UInt8(s[0])) << 16) | (UInt32(UInt8(s[1])) << 8) | UInt8(s[2]);
}

// Returns 0 if the call fails without writing, which looks the same as a real zero. Callers for
// whom the difference matters pass a status pointer.
UInt32 Get32(ID3ParserID p, UInt32 property, OSStatus* status = nullptr)
{
    UInt32 v = 0, size = 4;
    OSStatus st = ID3ParserGetProperty(p, 0, nullptr, property, &size, &v);
    if (status != nullptr)
        *status = st;
    return v;
}

// The specifier is a pair of words, 8 bytes in all. With a frame ID of 0 the index runs over all
// frames of the tag; with an ID it counts the frames of that ID.
OSStatus FrameInfo(ID3ParserID p, UInt32 frameID, UInt32 index, ID3FrameInfo& info)
{
    UInt32 spec[2] = {frameID, index};
    UInt32 size = sizeof(info);
    return ID3ParserGetProperty(p, 8, spec, kID3PropertyFrameInfo, &size, &info);
}

// The offset is the one a frame record reports, so callers normally run FrameInfo first. On
// success the caller owns the value and releases it.
OSStatus FrameData(ID3ParserID p, UInt32 offset, PlTypeRef& value)
{
    UInt32 size = sizeof(value);
    // Cleared beforehand so that a failed call that writes nothing leaves null here and not a
    // reference released earlier.
    value = nullptr;
    return ID3ParserGetProperty(p, 4, &offset, kID3PropertyFrameData, &size, &value);
}

// Opens a parser over a copy of the bytes and closes it at scope end. A limit n shows the parser
// just the first part of the bytes, which is how a tag is separated from the audio behind it.
struct Parser {
    // Must outlive the open parser, since its address is the read callback's context. The
    // destructor's body closes the parser before the members are destroyed.
    TagBytes bytes;
    ID3ParserID id = 0;
    OSStatus status;
    explicit Parser(const std::vector<uint8_t>& b, size_t n = SIZE_MAX) : bytes(b, n)
    {
        status = ID3ParserOpen(&bytes, &TagBytes::Read, &id);
    }
    // Runs after a failed open as well; closing an ID that is not open is accepted.
    ~Parser() { ID3ParserClose(id); }
};

// Holds one reference to a mutable dictionary and releases it at scope end. It should not be
// copied, because both copies would release the same reference.
struct Dict {
    PlMutableDictionaryRef d = PlDictionaryCreateMutable(kPlAllocatorDefault, 0, &kPlTypeDictionaryKeyCallBacks,
                                                         &kPlTypeDictionaryValueCallBacks);
    ~Dict() { PlRelease(d); }
    // Collects just the entries whose value is a string and leaves out numbers and nested
    // dictionaries. Values are given in hex, as the oracle prints them, so the comparison is exact
    // to the byte.
    std::map<std::string, std::string> Strings() const
    {
        std::map<std::string, std::string> out;
        PlIndex n = PlDictionaryGetCount(d);
        std::vector<const void*> k(static_cast<size_t>(n)), v(static_cast<size_t>(n));
        PlDictionaryGetKeysAndValues(d, k.data(), v.data());
        for (PlIndex i = 0; i < n; ++i)
            if (PlGetTypeID(v[i]) == PlStringGetTypeID())
                out[Utf8(static_cast<PlStringRef>(k[i]))] = ValueHex(v[i]);
        return out;
    }
};

// 2.3 names of the 2.2 frames the oracle writes (it reports them so).
std::string Upgraded(const std::string& id)
{
    static const std::map<std::string, std::string> m = {
        {"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TAL", "TALB"}, {"TCO", "TCON"}, {"TRK", "TRCK"},
        {"TYE", "TYER"}, {"COM", "COMM"}, {"TXX", "TXXX"}, {"WXX", "WXXX"}, {"WAR", "WOAR"},
        {"PIC", "APIC"}, {"GEO", "GEOB"}, {"ULT", "USLT"}, {"CNT", "PCNT"}};
    auto it = m.find(id);
    // IDs without an entry pass through unchanged, so the function can be applied to frames of
    // every version.
    return it == m.end() ? id : it->second;
}

// The oracle's picture type number becomes its description.
std::string WithPictureTypeName(std::string line)
{
    size_t at = line.find("picturetype=");
    if (at == std::string::npos)
        return line;
    // The key with its equals sign is 12 characters long, so the value starts there. Without a
    // following space end is npos, and the substring then runs to the end of the line.
    size_t start = at + 12, end = line.find(' ', start);
    std::string hex = line.substr(start, end - start);
    std::string digits;
    // The number is itself hex-coded text: "33" is the character '3', which means picture type 3.
    // Two hex digits give one decimal digit character.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        digits += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const char* name = ID3PictureTypeName(static_cast<UInt32>(std::stoi(digits)));
    // The name goes back in as hex, like the other texts in a line, and whatever followed the
    // number is kept.
    return line.substr(0, start) + Hex(reinterpret_cast<const uint8_t*>(name), std::strlen(name)) +
           (end == std::string::npos ? "" : line.substr(end));
}

std::vector<uint8_t> OracleTag(int version, std::string& path)
{
    // The list is static so that the temporary files exist until the process ends. Callers hand
    // the returned path to a later dump, which would find nothing if the file went with this
    // function.
    static std::vector<std::unique_ptr<TempFile>> files;
    files.push_back(std::make_unique<TempFile>(std::vector<uint8_t>{}, ".id3"));
    path = files.back()->path;
    std::string cmd = "/usr/bin/python3 " + OraclePath() + " write " + std::to_string(version) + " " + path;
    // A failure of the tool is recorded, but the function goes on and returns whatever the file
    // holds, possibly nothing; the callers' own checks then stop the test.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return files.back()->Read();
}

// A small 2.3 or 2.4 tag of hand-made frames (ID, payload), with padding.
std::vector<uint8_t> MakeTag(int version, const std::vector<std::pair<std::string, std::string>>& frames,
                             size_t padding = 0, bool syncSafeSizes = true)
{
    std::vector<uint8_t> body;
    for (const auto& f : frames) {
        body.insert(body.end(), f.first.begin(), f.first.end());
        uint32_t n = static_cast<uint32_t>(f.second.size());
        // A 2.2 frame header has 6 bytes: a three-letter ID and a 24-bit size, with no flags.
        // Later versions use 10 bytes: a four-letter ID, a 32-bit size and two flag bytes.
        if (version == 2) {
            body.push_back(static_cast<uint8_t>(n >> 16));
            body.push_back(static_cast<uint8_t>(n >> 8));
            body.push_back(static_cast<uint8_t>(n));
        } else {
            // Spreads the size over four bytes of 7 bits each. For 255 (0xFF), bit 7 moves up one
            // place and the low seven bits stay, giving 0x17F or the bytes 00 00 01 7F. With
            // syncSafeSizes false a 2.4 frame gets the plain number instead.
            if (version == 4 && syncSafeSizes)
                n = ((n & 0xFE00000) << 3) | ((n & 0x1FC000) << 2) | ((n & 0x3F80) << 1) | (n & 0x7F);
            for (int s = 24; s >= 0; s -= 8)
                body.push_back(static_cast<uint8_t>(n >> s));
            body.push_back(0);
            body.push_back(0);
        }
        body.insert(body.end(), f.second.begin(), f.second.end());
    }
    // Padding is part of the body, so the size in the tag header includes it.
    body.resize(body.size() + padding, 0);
    // The size in the header leaves out the header's own 10 bytes and is always written 7 bits to
    // a byte, whatever the frame sizes use. A body of 128 bytes is written as 00 00 01 00.
    uint32_t n = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> tag = {'I', 'D', '3', static_cast<uint8_t>(version), 0, 0,
                                static_cast<uint8_t>((n >> 21) & 0x7F), static_cast<uint8_t>((n >> 14) & 0x7F),
                                static_cast<uint8_t>((n >> 7) & 0x7F), static_cast<uint8_t>(n & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

// Puts the encoding byte that starts a text frame in front of the text. The text must already be
// in that encoding, as nothing is converted.
std::string Text(int encoding, const std::string& s)
{
    return std::string(1, static_cast<char>(encoding)) + s;
}

} // namespace

// Tags that mutagen writes (2.2 frame bodies included) parse to the frames
// and info entries mutagen reads back from them.
class ID3FromIndependentTool : public testing::TestWithParam<int> {};

TEST_P(ID3FromIndependentTool, SameFramesAndInfoEntries)
{
    TVX_SKIP_UNLESS_TOOLS("python3:mutagen.id3");
    const int version = GetParam();
    std::string path;
    std::vector<uint8_t> file = OracleTag(version, path);
    std::vector<std::string> lines = OracleDump(version, path);
    ASSERT_FALSE(lines.empty());
    // The first line of the dump is "SIZE " and a number; the five skipped characters are that
    // word and its space.
    const UInt32 expectedSize = static_cast<UInt32>(std::stoul(lines[0].substr(5)));

    // The tag is skipped exactly: the audio follows it.
    UInt32 kind = 0;
    UInt32 size = GetID3TagSize(static_cast<UInt32>(file.size()), file.data(), &kind);
    ASSERT_EQ(size, expectedSize);
    EXPECT_EQ(kind, version == 1 ? kID3TagKindV1 : kID3TagKindV2);
    ASSERT_EQ(std::string(file.begin() + size, file.end()), "AUDIO");

    // The parser is given the tag alone, without the five audio bytes.
    Parser p(file, size);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(Get32(p.id, kID3PropertyTagVersion), static_cast<UInt32>(version));
    EXPECT_EQ(Get32(p.id, kID3PropertyTagSize), expectedSize);

    // Multisets ignore the order of the frames but still count repeated ones, so a frame lost or
    // read twice shows up.
    std::multiset<std::string> expectedFrames, frames;
    std::map<std::string, std::string> expectedInfo;
    for (const std::string& line : lines) {
        if (line.rfind("FRAME ", 0) == 0)
            expectedFrames.insert(WithPictureTypeName(line.substr(6)));
        if (line.rfind("INFO ", 0) == 0) {
            // An info key can contain spaces while its hex value cannot, so the line is split at
            // the last space.
            size_t sp = line.rfind(' ');
            expectedInfo[line.substr(5, sp - 5)] = line.substr(sp + 1);
        }
    }
    const UInt32 count = Get32(p.id, kID3PropertyFrameCount);
    // A version 1 tag has six fixed fields, which count as frames whether filled or not. The
    // frames the tool prints need not match them one to one, so just the number is checked here.
    if (version == 1) {
        EXPECT_EQ(count, 6u);
    } else {
        EXPECT_EQ(count, expectedFrames.size());
        for (UInt32 i = 0; i < count; ++i) {
            ID3FrameInfo info{};
            // Frame ID 0 lets the index walk over every frame; the offset found is then the key
            // for the frame's value.
            ASSERT_EQ(FrameInfo(p.id, 0, i, info), 0);
            PlTypeRef value = nullptr;
            ASSERT_EQ(FrameData(p.id, info.offset, value), 0) << FrameIDText(info.frameID);
            // The IDs of a 2.2 tag are renamed first, because the oracle reports its frames under
            // the later names.
            frames.insert(Upgraded(FrameIDText(info.frameID)) + " " + DescribeValue(value));
            PlRelease(value);
        }
        EXPECT_EQ(frames, expectedFrames);
    }

    Dict info;
    ASSERT_EQ(ID3TagToInfoDictionary(info.d, p.id), 0);
    EXPECT_EQ(info.Strings(), expectedInfo);

    if (version >= 2) {
        // The player's comments: normalisation, gapless and loudness texts.
        Dict norm;
        UInt32 offset = 0;
        ASSERT_EQ(ReadNormalisationComment(p.id, norm.d, &offset), 0);
        // The two numbers of the pair are joined as decimal text, each followed by a space, which
        // makes 10 characters here and 12 for the peak positions.
        EXPECT_EQ(norm.Strings().at("tl ave perceived power coeff"), Hex((const uint8_t*)"1000 1200 ", 10));
        EXPECT_EQ(norm.Strings().at("tl peak amplitude msec"), Hex((const uint8_t*)"15000 15100 ", 12));
        // The offset is that of the first comment frame "JuknNORM".
        ID3FrameInfo fi{};
        ASSERT_EQ(FrameInfo(p.id, version == 2 ? TCC("COM") : FCC("COMM"), 0, fi), 0);
        PlTypeRef first = nullptr;
        ASSERT_EQ(FrameData(p.id, offset, first), 0);
        // The hex is "JuknNORM", so the returned offset does lead to a normalisation comment when
        // used as a frame offset.
        EXPECT_NE(DescribeValue(first).find("identifier=4a756b6e4e4f524d"), std::string::npos);
        PlRelease(first);
    }
    if (version >= 3) {
        AudioFilePacketTableInfo gapless{};
        ASSERT_EQ(ReadGaplessComment(p.id, gapless), 0);
        EXPECT_EQ(gapless.mPrimingFrames, 2112u);
        EXPECT_EQ(gapless.mRemainderFrames, 448u);
        EXPECT_EQ(gapless.mNumberValidFrames, 10667424);
        Dict loud;
        ASSERT_EQ(ID3LoudnessToInfoDictionary(p.id, loud.d), 0);
        EXPECT_TRUE(PlDictionaryContainsKey(loud.d, PLSTR("tovelle info")));
        // The loudness values sit in a nested dictionary that still belongs to the outer one, so
        // it is not released here.
        auto main = static_cast<PlDictionaryRef>(PlDictionaryGetValue(loud.d, PLSTR("main loudness parameters")));
        ASSERT_NE(main, nullptr);
        float v = 0;
        PlNumberGetValue(static_cast<PlNumberRef>(PlDictionaryGetValue(main, PLSTR("aa itu loudness"))),
                         kPlNumberFloat32Type, &v);
        EXPECT_FLOAT_EQ(v, -22);
        UInt32 loudOffset = 0, lengthPlusOne = 0;
        ASSERT_EQ(FindLoudnessComment(p.id, &loudOffset, &lengthPlusOne), 0);
        EXPECT_EQ(lengthPlusOne, 23u);

        // A frame that occurs once has no second instance; comments do.
        ID3FrameInfo fi{};
        // An index above 0 for a frame that may occur once is refused as an invalid index. For
        // comments, which may repeat, an index past the last one means that there is no such
        // frame; the tag holds four, numbered 0 to 3.
        EXPECT_EQ(FrameInfo(p.id, FCC("TIT2"), 1, fi), kID3InvalidFrameIndexError);
        EXPECT_EQ(FrameInfo(p.id, FCC("WOAR"), 1, fi), kID3InvalidFrameIndexError);
        ASSERT_EQ(FrameInfo(p.id, FCC("COMM"), 3, fi), 0);
        EXPECT_EQ(FrameInfo(p.id, FCC("COMM"), 4, fi), kID3NoFrameError);
        // A 2.2 ID asked of a later tag is translated.
        ID3FrameInfo byShort{}, byLong{};
        ASSERT_EQ(FrameInfo(p.id, TCC("TT2"), 0, byShort), 0);
        ASSERT_EQ(FrameInfo(p.id, FCC("TIT2"), 0, byLong), 0);
        EXPECT_EQ(byShort.offset, byLong.offset);
    }
    if (version == 2) {
        ID3FrameInfo a{}, b{};
        ASSERT_EQ(FrameInfo(p.id, FCC("TALB"), 0, a), 0);
        ASSERT_EQ(FrameInfo(p.id, TCC("TAL"), 0, b), 0);
        // Translation works the other way as well: a four-letter ID finds the 2.2 frame, and the
        // record carries the three-letter ID that is stored in the tag.
        EXPECT_EQ(a.frameID, TCC("TAL"));
        EXPECT_EQ(a.offset, b.offset);
    }
    // Checked while the parser is still open, so the calls must have given back the bytes they
    // borrowed without waiting for the close.
    EXPECT_EQ(p.bytes.outstanding, 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, ID3FromIndependentTool, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<int>& i) { return "v" + std::to_string(i.param); });

TEST(ID3, FooterIsPartOfTheTagSize)
{
    // Sizes of bytes that hold no tag, or only part of a header; a footer
    // adds its 10 bytes.
    struct Case {
        // The rows for full headers pass an explicit length of 10, because a string built from a
        // plain literal ends at its first zero byte.
        std::string bytes;
        // Size 0 means no tag. The size bytes 00 00 01 00 stand for 128, so the header makes 138
        // and the footer flag 148. Three letters "TAG" are enough for 128, so the answer can
        // exceed the bytes passed in.
        UInt32 size;
    } cases[] = {{"ID", 0},
                 {"ID3\x04\x00\x00\x00\x00\x01", 0},
                 {"ID3\xFF\x00\x00\x00\x00\x01\x00", 0},
                 {std::string("ID3\x04\x00\x00\x00\x00\x01\x00", 10), 138},
                 {std::string("ID3\x04\x00\x10\x00\x00\x01\x00", 10), 148},
                 {"TAG", 128},
                 {"RIFF....", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GetID3TagSize(static_cast<UInt32>(c.bytes.size()), c.bytes.data(), nullptr), c.size) << c.bytes;

    TVX_SKIP_UNLESS_TOOLS("python3:mutagen.id3");
    std::string path;
    std::vector<uint8_t> file = OracleTag(4, path);
    UInt32 size = GetID3TagSize(static_cast<UInt32>(file.size()), file.data(), nullptr);
    // Flag a footer and append it: header bytes with "3DI".
    std::vector<uint8_t> tagged(file.begin(), file.begin() + size);
    // Byte 5 of the header holds the flags. The bit has to be set before the footer is copied from
    // the header, so that both carry the same flags.
    tagged[5] |= 0x10;
    std::vector<uint8_t> footer(tagged.begin(), tagged.begin() + 10);
    std::memcpy(footer.data(), "3DI", 3);
    tagged.insert(tagged.end(), footer.begin(), footer.end());
    tagged.insert(tagged.end(), {'A', 'U', 'D', 'I', 'O'});
    UInt32 withFooter = GetID3TagSize(static_cast<UInt32>(tagged.size()), tagged.data(), nullptr);
    // The size field itself was not changed, so the extra 10 bytes come from the flag alone.
    ASSERT_EQ(withFooter, size + 10);
    EXPECT_EQ(std::string(tagged.begin() + withFooter, tagged.end()), "AUDIO");
    Parser p(tagged, withFooter);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(Get32(p.id, kID3PropertyTagSize), withFooter);
    // The footer belongs to the tag size but must not be taken for another frame.
    EXPECT_EQ(Get32(p.id, kID3PropertyFrameCount), 24u);

    // A creator over the tag drops the footer and adds its frame into the
    // padding; the reference tool reads every frame of the result.
    ID3Creator c(tagged.data(), withFooter);
    // The creator's size is the one from before the footer was added.
    EXPECT_EQ(c.GetSize(), size);
    // The arguments are the text and its length, the encoding, and the identifier and its length.
    // The size staying the same afterwards shows that the frame took its room from the padding.
    ASSERT_EQ(c.AddCommentFrame("added", 5, 0, "new", 3), 0);
    EXPECT_EQ(c.GetSize(), size);
    std::vector<uint8_t> out(c.GetSize());
    ASSERT_EQ(c.GetTagBytes(out.data(), c.GetSize()), 0);
    // The flag must go together with the footer; otherwise a reader would skip 10 bytes of audio.
    EXPECT_EQ(out[5] & 0x10, 0);
    TempFile f(out, ".id3");
    std::vector<std::string> lines = OracleDump(4, f.path);
    // The 24 frames of the original and the added comment.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("FRAME", 0) == 0; }),
              25);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FRAME COMM identifier=6e6577 language=656e67 text=6164646564"),
              lines.end());
}

TEST(ID3, Version1Fields)
{
    std::vector<uint8_t> tag(128, 0);
    // Field offsets in the 128 bytes are title 3, artist 33, album 63, year 93, comment 97 and
    // genre 127. The text fields take 30 bytes and the year takes 4.
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, "Hello", 5);
    std::memset(tag.data() + 8, ' ', 25); // five letters and 25 blanks
    // The artist field starts with a zero byte: empty.
    std::memcpy(tag.data() + 34, "ignored", 7);
    tag[127] = 200; // no such genre
    Parser p(tag);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(Get32(p.id, kID3PropertyTagVersion), 1u);
    EXPECT_EQ(Get32(p.id, kID3PropertyTagSize), 128u);
    EXPECT_EQ(Get32(p.id, kID3PropertyFrameCount), 6u);
    PlTypeRef v = nullptr;
    // A field's offset serves as its frame offset. The title's 25 trailing blanks are cut off,
    // leaving "Hello".
    ASSERT_EQ(FrameData(p.id, 3, v), 0);
    EXPECT_EQ(Utf8(static_cast<PlStringRef>(v)), "Hello");
    PlRelease(v);
    ASSERT_EQ(FrameData(p.id, 33, v), 0);
    EXPECT_EQ(Utf8(static_cast<PlStringRef>(v)), "");
    PlRelease(v);
    // Even an empty version 1 comment gives a comment value, with an empty identifier and the
    // language "eng" filled in, since the tag itself stores neither.
    ASSERT_EQ(FrameData(p.id, 97, v), 0);
    EXPECT_EQ(DescribeValue(v), "identifier= language=656e67 text=");
    PlRelease(v);
    // The two failures differ: offset 127 is a real field whose number has no genre name, while
    // offset 50 lies inside the artist field and starts no field at all.
    EXPECT_EQ(FrameData(p.id, 127, v), kAudioFileUnspecifiedError);
    EXPECT_EQ(FrameData(p.id, 50, v), kID3NoFrameError);
    ID3FrameInfo fi{};
    // Version 1 fields answer to the four-letter and to the three-letter IDs alike, as the year
    // lookup below shows.
    ASSERT_EQ(FrameInfo(p.id, FCC("COMM"), 0, fi), 0);
    EXPECT_EQ(fi.offset, 97u);
    EXPECT_EQ(fi.totalSize, 30u);
    ASSERT_EQ(FrameInfo(p.id, TCC("TYE"), 0, fi), 0);
    EXPECT_EQ(fi.offset, 93u);
    EXPECT_EQ(FrameInfo(p.id, FCC("COMM"), 1, fi), kID3NoFrameError);
    // The six fields have the indexes 0 to 5, so 6 is the first one past the end.
    EXPECT_EQ(FrameInfo(p.id, 0, 6, fi), kID3NoFrameError);
    EXPECT_EQ(FrameInfo(p.id, FCC("APIC"), 0, fi), kID3NoFrameError);
    tag[127] = 17;
    Parser rock(tag);
    ASSERT_EQ(FrameData(rock.id, 127, v), 0);
    EXPECT_EQ(Utf8(static_cast<PlStringRef>(v)), "Rock");
    PlRelease(v);
}

TEST(ID3, WalkAndValueRules)
{
    // Genre references.
    struct Genre {
        // A number in parentheses is looked up in the genre table and wins over text behind it, so
        // "(147)Synth" gives entry 147. A number outside the table or an empty pair of parentheses
        // gives no value, and plain text is taken as it is.
        std::string text;
        const char* value; // null: no value
    } genres[] = {{"(17)", "Rock"}, {"(200)", nullptr}, {"Rock", "Rock"}, {"((17)", "Rock"}, {"()", nullptr},
                  {"(147)Synth", "Synthpop"}};
    for (const Genre& g : genres) {
        Parser p(MakeTag(3, {{"TCON", Text(0, g.text)}}, 20));
        ID3FrameInfo fi{};
        // The frame is found even if its text leads to no genre; the failure comes when the value
        // is asked for.
        ASSERT_EQ(FrameInfo(p.id, FCC("TCON"), 0, fi), 0);
        PlTypeRef v = nullptr;
        OSStatus st = FrameData(p.id, fi.offset, v);
        if (g.value == nullptr) {
            EXPECT_EQ(st, kAudioFileUnspecifiedError) << g.text;
        } else {
            ASSERT_EQ(st, 0) << g.text;
            EXPECT_EQ(Utf8(static_cast<PlStringRef>(v)), g.value);
        }
        PlRelease(v);
    }

    // Zero padding ends the walk; frames after it are not counted.
    Parser padded(MakeTag(3, {{"TIT2", Text(0, "a")}, {"TALB", Text(0, "b")}}, 64));
    EXPECT_EQ(Get32(padded.id, kID3PropertyFrameCount), 2u);

    // 2.4 sizes: the 7-bit reading of 00 00 01 7F is 255, the plain one 383.
    // Whichever reading leads to a known frame is taken; padding after the
    // 7-bit reading keeps it.
    std::string payload383(383, 'x'), payload255(255, 'x');
    // In each row the first frame's size bytes are 00 00 01 7F, so the header alone does not
    // settle the reading; what follows the frame does. In row 0 the plain 383 reaches "TALB"; in
    // row 1 the 7-bit 255 does. In row 2 both readings land in the padding and 255 is kept. In row
    // 3 the plain reading reaches the unknown "yyyy", so neither fits.
    struct Size24 {
        std::vector<uint8_t> tag;
        UInt32 frames;
        OSStatus status;
    } sizes[] = {
        {MakeTag(4, {{"TIT2", Text(0, payload383.substr(1))}, {"TALB", Text(0, "b")}}, 0, false), 2, 0},
        {MakeTag(4, {{"TIT2", Text(0, payload255.substr(1))}, {"TALB", Text(0, "b")}}, 200, true), 2, 0},
        {MakeTag(4, {{"TIT2", Text(0, payload255.substr(1))}}, 300, true), 1, 0},
        {MakeTag(4, {{"TIT2", Text(0, payload383.substr(1))}, {"yyyy", "zzzzzzzzzz"}}, 0, false), 0,
         kAudioFileUnspecifiedError},
    };
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
        Parser p(sizes[i].tag);
        // Opening does not walk the frames, so even the row with no usable reading opens. The
        // error appears when the count is asked for.
        ASSERT_EQ(p.status, 0);
        OSStatus st = 0;
        UInt32 n = Get32(p.id, kID3PropertyFrameCount, &st);
        EXPECT_EQ(st, sizes[i].status) << i;
        if (st == 0) {
            EXPECT_EQ(n, sizes[i].frames) << i;
            ID3FrameInfo fi{};
            EXPECT_EQ(FrameInfo(p.id, 0, 0, fi), 0);
            // The total size includes the 10-byte frame header, so the plain reading gives 393 and
            // the 7-bit one 265.
            EXPECT_EQ(fi.totalSize, (i == 0 ? 383u : 255u) + 10) << i;
        }
    }

    // A frame whose size runs past the tag, counted with its header, ends the
    // walk without a record.
    std::vector<uint8_t> over = MakeTag(3, {{"TIT2", Text(0, "abc")}});
    // Offset 17 is the lowest byte of the first frame's size: 10 bytes of tag header, 4 of frame
    // ID and 3 higher size bytes come before it. The size goes from 4 to 5.
    over[17] += 1; // the frame claims one byte more than the tag holds
    Parser p(over);
    EXPECT_EQ(Get32(p.id, kID3PropertyFrameCount), 0u);

    // Property and specifier errors.
    Parser good(MakeTag(3, {{"TIT2", Text(0, "a")}}, 10));
    // One byte less than a 32-bit property needs.
    UInt32 small = 3, v32 = 0;
    EXPECT_EQ(ID3ParserGetProperty(good.id, 0, nullptr, kID3PropertyTagVersion, &small, &v32), kID3SizeError);
    UInt32 spec = 0, size = sizeof(ID3FrameInfo);
    ID3FrameInfo fi{};
    // A frame record needs the 8-byte pair of ID and index, so a 4-byte specifier is refused. Size
    // and property are right in this call, which leaves the specifier as the cause.
    EXPECT_EQ(ID3ParserGetProperty(good.id, 4, &spec, kID3PropertyFrameInfo, &size, &fi), kID3SpecifierError);
    size = 8;
    PlTypeRef value = nullptr;
    EXPECT_EQ(ID3ParserGetProperty(good.id, 0, nullptr, kID3PropertyFrameData, &size, &value), kID3SpecifierError);
    size = 4;
    EXPECT_EQ(ID3ParserGetProperty(good.id, 0, nullptr, 'abcd', &size, &v32), kID3PropertyError);
    EXPECT_EQ(ID3ParserGetProperty(good.id, 0, nullptr, kID3PropertyTagVersion, nullptr, &v32),
              kAudioFileUnspecifiedError);
    EXPECT_EQ(ID3ParserGetProperty(0, 0, nullptr, kID3PropertyTagVersion, &size, &v32), kAudioFileUnspecifiedError);
    // Closing an ID that was never opened is not an error, which lets cleanup code close without
    // checking.
    EXPECT_EQ(ID3ParserClose(123456), 0);

    // What cannot be opened.
    ID3ParserID id = 0;
    // The first has 9 bytes, one short of a header. The second has a full header that claims 5
    // more bytes, none of which follow. The third starts with no tag mark.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{'I', 'D', '3', 3, 0, 0, 0, 0, 0},
                                     std::vector<uint8_t>{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 5},
                                     std::vector<uint8_t>(20, 'x')}) {
        TagBytes b(bad);
        EXPECT_EQ(ID3ParserOpen(&b, &TagBytes::Read, &id), kAudioFileUnspecifiedError);
        // A failed open must also return what it borrowed, since the caller gets no parser to
        // close.
        EXPECT_EQ(b.outstanding, 0);
    }
    EXPECT_EQ(ID3ParserOpen(nullptr, nullptr, &id), kAudioFileUnspecifiedError);
}

TEST(ID3, GenreAndPictureTables)
{
    EXPECT_STREQ(ID3GenreName(0), "Blues");
    EXPECT_STREQ(ID3GenreName(147), "Synthpop");
    // The name lookup answers an index past the last entry, 147, with the first name. It cannot be
    // used to find out whether a number is valid.
    EXPECT_STREQ(ID3GenreName(148), "Blues");
    EXPECT_STREQ(ID3GenreName(118), "Rythmic Soul");
    EXPECT_STREQ(ID3GenreName(123), "A Cappella");
    EXPECT_STREQ(ID3GenreName(144), "Trash Metal");
    // The search by name distinguishes case and gives -1 when nothing matches, so callers must
    // check the sign before using the result as an index.
    EXPECT_EQ(ID3GenreIndex("Rock"), 17);
    EXPECT_EQ(ID3GenreIndex("rock"), -1);
    EXPECT_STREQ(ID3PictureTypeName(6), "Media (e.g. lable side of CD)");
    EXPECT_STREQ(ID3PictureTypeName(20), "Publisher/Studio logotype");
    // Type 20 is the last one with a name of its own; anything above it is expected to read as
    // "Other".
    EXPECT_STREQ(ID3PictureTypeName(21), "Other");

    // The list against mutagen's, apart from the customary spellings kept
    // here where it has modernised them.
    TVX_SKIP_UNLESS_TOOLS("python3:mutagen.id3");
    std::istringstream in(RunCommand(
        "/usr/bin/python3 -c 'import mutagen.id3 as m; print(\"\\n\".join(m.TCON.GENRES[:148]))'"));
    UInt32 i = 0;
    for (std::string name; std::getline(in, name); ++i) {
        // Entries at these indexes are spelled differently on purpose and are skipped. The
        // continue still advances i, so the later names stay lined up with their numbers.
        static const std::set<UInt32> kCustomary = {40, 59, 67, 84, 85, 118, 123, 144};
        if (kCustomary.count(i) != 0)
            continue;
        EXPECT_EQ(name, ID3GenreName(i)) << i;
    }
    // Also fails if the command printed nothing, in which case the loop would have compared no
    // names at all.
    EXPECT_EQ(i, kID3GenreCount);
}

TEST(ID3Creator, CommentFramesReadByIndependentTool)
{
    // 45 characters of text and the terminating zero.
    const std::string norm = std::string(" 00000001 00000002 00000003 00000004 00000005") + '\0';
    ASSERT_EQ(norm.size(), 46u);
    ID3Creator c(3);
    ASSERT_EQ(c.AddCommentFrame(norm.data(), 46, 0, "JuknNORM", 8), 0);
    // The parts are the tag header, frame header, encoding byte, language, identifier, the zero
    // that ends it, and the text: 79 bytes in all, with no padding added.
    EXPECT_EQ(c.GetSize(), 10u + 10 + 1 + 3 + 8 + 1 + 46);
    std::vector<uint8_t> tag(c.GetSize());
    ASSERT_EQ(c.GetTagBytes(tag.data(), c.GetSize()), 0);
    // A buffer one byte too small is refused as a whole; the tag is not handed out in part.
    EXPECT_EQ(c.GetTagBytes(tag.data(), c.GetSize() - 1), kAudioFileUnspecifiedError);
    EXPECT_EQ(GetID3TagSize(static_cast<UInt32>(tag.size()), tag.data(), nullptr), c.GetSize());

    // Update the text in place; a longer one than the frame holds is refused.
    const std::string next = std::string(" 0000000A 0000000B 0000000C 0000000D 0000000E") + '\0';
    ASSERT_EQ(c.WriteCommentText(next.data(), 46, 0), 0);
    std::string tooLong(47, 'z');
    EXPECT_EQ(c.WriteCommentText(tooLong.data(), 47, 0), kAudioFileUnspecifiedError);
    ID3Creator none(3);
    // A creator without a comment has nothing to update and answers -1, which differs from the
    // status for a text that does not fit.
    EXPECT_EQ(none.WriteCommentText(next.data(), 46, 0), -1);
    EXPECT_EQ(none.OverwriteCommentText(next.data(), 46, 0), -1);
    // Three bytes are less than a tag header, so the creator is invalid, and adding a frame to it
    // fails as well.
    ID3Creator invalid("ID3", 3);
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(invalid.AddCommentFrame("a", 1, 0, "", 0), -1);

    // A creator over the tag bytes finds the comment again, and adds a
    // loudness comment into new space.
    ASSERT_EQ(c.GetTagBytes(tag.data(), c.GetSize()), 0);
    ID3Creator again(tag.data(), static_cast<UInt32>(tag.size()));
    // The comment is the first frame, directly behind the 10-byte tag header. With no padding
    // left, the next frame has to make the tag longer.
    EXPECT_EQ(again.GetNormalizationCommentOffset(), 10u);
    EXPECT_EQ(again.GetPadding(), 0u);
    const std::string loud = std::string("FFFF 01 01 04 70") + '\0';
    ASSERT_EQ(again.AddCommentFrame(loud.data(), static_cast<UInt32>(loud.size()), 0, "JuknLOUD", 8), 0);
    const std::string loud2 = std::string("FFFF 01 01 04 74") + '\0';
    // Overwriting with 5 bytes is refused and with the same 17 bytes accepted. It works on the
    // comment added last: the dump at the end shows the new loudness text next to an unchanged
    // normalisation text.
    EXPECT_EQ(again.OverwriteCommentText(loud2.data(), 5, 0), kAudioFileUnspecifiedError);
    ASSERT_EQ(again.OverwriteCommentText(loud2.data(), static_cast<UInt32>(loud2.size()), 0), 0);

    for (UInt32 version : {2u, 3u, 4u}) {
        SCOPED_TRACE(version);
        ID3Creator v(version);
        ASSERT_EQ(v.AddCommentFrame("first", 5, 0, "", 0), 0);
        // The o with its two dots takes two bytes in UTF-8, so the five letters count as 6.
        // Lengths are in bytes throughout.
        ASSERT_EQ(v.AddCommentFrame("Zw\xc3\xb6lf", 6, 3, "desc", 4), 0);
        std::vector<uint8_t> bytes(v.GetSize());
        ASSERT_EQ(v.GetTagBytes(bytes.data(), v.GetSize()), 0);
        Parser p(bytes);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(Get32(p.id, kID3PropertyFrameCount), 2u);
        Dict info;
        ASSERT_EQ(ID3TagToInfoDictionary(info.d, p.id), 0);
        // Of the two comments, the one with an empty identifier supplies the info entry.
        EXPECT_EQ(info.Strings().at("comments"), Hex((const uint8_t*)"first", 5));
        // The checks above need no outside tool and run for each version regardless; just the
        // comparison with the dump is skipped.
        if (!HaveMutagen())
            continue;
        TempFile f(bytes, ".id3");
        std::vector<std::string> lines = OracleDump(static_cast<int>(version), f.path);
        ASSERT_EQ(lines.size(), 4u); // size, two frames, the comment entry
        EXPECT_EQ(lines[0], "SIZE " + std::to_string(bytes.size()));
        // Index 1 is the first comment and index 2 the second, whose identifier hex reads "desc".
        EXPECT_EQ(lines[2], "FRAME COMM identifier=64657363 language=656e67 text=5a77c3b66c66");
    }

    if (HaveMutagen()) {
        EXPECT_EQ(again.GetTagBytes(tag.data(), 0), kAudioFileUnspecifiedError);
        std::vector<uint8_t> both(again.GetSize());
        ASSERT_EQ(again.GetTagBytes(both.data(), again.GetSize()), 0);
        TempFile f(both, ".id3");
        std::vector<std::string> lines = OracleDump(3, f.path);
        // The size line and two frames. There is no info line this time, as both comments carry an
        // identifier.
        ASSERT_EQ(lines.size(), 3u);
        // The text was stored with its terminating zero, which the tool does not report, so 45 of
        // the 46 bytes are compared. The loudness text loses its last byte for the same reason.
        const std::string nextHex = Hex((const uint8_t*)next.data(), 45);
        const std::string loudHex = Hex((const uint8_t*)loud2.data(), loud2.size() - 1);
        std::multiset<std::string> got(lines.begin() + 1, lines.end());
        std::multiset<std::string> want = {
            "FRAME COMM identifier=4a756b6e4e4f524d language=656e67 text=" + nextHex,
            "FRAME COMM identifier=4a756b6e4c4f5544 language=656e67 text=" + loudHex};
        EXPECT_EQ(got, want);
    }
}

// A tag header that claims more bytes than are held: the creator places new
// frames behind the bytes it has, never behind the claimed size.
TEST(ID3Creator, ClaimedSizeBeyondTheBytesHeld)
{
    // The title frame takes 10 + 2 bytes behind the 10-byte header, which puts the comment frame
    // at offset 22.
    std::vector<uint8_t> tag = MakeTag(3, {{"TIT2", Text(0, "a")}, {"COMM", Text(0, std::string("eng") + "JuknNORM" + '\0' + "xyz")}}, 40);
    std::vector<uint8_t> claimed = tag;
    claimed[6] = 0x7F; // about 256 MB
    claimed.resize(tag.size() - 30); // and 30 bytes of the padding missing
    ID3Creator c(claimed.data(), static_cast<UInt32>(claimed.size()));
    ASSERT_TRUE(c.IsValid());
    // Of the 40 padding bytes 10 are still there. The padding is counted from the bytes held, not
    // from the size in the header.
    EXPECT_EQ(c.GetPadding(), 10u);
    EXPECT_EQ(c.GetNormalizationCommentOffset(), 22u);
    // The recorded comment holds 3 text bytes.
    EXPECT_EQ(c.WriteCommentText("abcd", 4, 0), kAudioFileUnspecifiedError);
    // A text of exactly the recorded length fits; one byte more was refused above, as it would run
    // into the bytes behind the frame.
    EXPECT_EQ(c.WriteCommentText("abc", 3, 0), 0);
    // The new frame needs 10 + 1 + 3 + 1 + 5 = 20 bytes, more than the 10 of padding, so the tag
    // has to grow.
    ASSERT_EQ(c.AddCommentFrame("hello", 5, 0, "", 0), 0);
    std::vector<uint8_t> out(c.GetSize());
    ASSERT_EQ(c.GetTagBytes(out.data(), c.GetSize()), 0);
    // The claimed size must be replaced by the real one, or readers would skip far past the end of
    // the tag.
    EXPECT_EQ(GetID3TagSize(static_cast<UInt32>(out.size()), out.data(), nullptr), out.size());
    Parser p(out);
    EXPECT_EQ(Get32(p.id, kID3PropertyFrameCount), 3u);
    Dict info;
    ASSERT_EQ(ID3TagToInfoDictionary(info.d, p.id), 0);
    // The normalisation comment comes first in the tag, yet the entry is taken from the comment
    // without an identifier.
    EXPECT_EQ(info.Strings().at("comments"), Hex((const uint8_t*)"hello", 5));
}

// Random mutations and truncations of real tags: every call answers a
// status, and (under the address sanitizer) nothing is read outside the
// bytes the callback lends.
TEST(ID3, MutatedTagsStayInBounds)
{
    std::vector<std::vector<uint8_t>> seeds;
    // The length of 7 is given explicitly to keep the two zero bytes behind the UTF-16 byte order
    // mark.
    seeds.push_back(MakeTag(4, {{"TIT2", Text(3, "x")}, {"COMM", Text(1, std::string("eng\xff\xfe\x00\x00", 7))}}, 10));
    seeds.push_back(MakeTag(2, {{"TT2", Text(1, "\xff\xfe" "a\0")}, {"PIC", Text(0, "PNG\x03" "d\0xyz")}}, 6));
    if (HaveMutagen()) {
        for (int v : {1, 2, 3, 4}) {
            std::string path;
            std::vector<uint8_t> file = OracleTag(v, path);
            // Removes the five bytes "AUDIO" that the tool's files have behind the tag.
            file.resize(file.size() - 5);
            seeds.push_back(file);
        }
    }
    // A fixed seed makes a failing run repeatable, as long as the list of seeds is the same; it is
    // shorter where the tool is absent.
    std::mt19937 rng(99);
    int opened = 0;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        std::vector<uint8_t> bytes = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // Mostly the header and frame headers near the start.
            size_t at = (rng() % 3 == 0) ? rng() % bytes.size() : rng() % std::min<size_t>(bytes.size(), 64);
            // A quarter of the edits write 0xFF, which turns size bytes into very large values
            // more often than random bytes would.
            bytes[at] = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
        }
        // One run in four is cut to a random length. The + 1 allows the full length, and a cut to
        // zero bytes can occur too.
        size_t keep = rng() % 4 == 0 ? rng() % (bytes.size() + 1) : bytes.size();
        Parser p(bytes, keep);
        if (p.status == 0) {
            ++opened;
            OSStatus st = 0;
            UInt32 n = Get32(p.id, kID3PropertyFrameCount, &st);
            // A damaged tag may report a large count, so the walk stops after 64 frames to keep
            // the 4000 rounds short.
            for (UInt32 i = 0; st == 0 && i < n && i < 64; ++i) {
                ID3FrameInfo fi{};
                if (FrameInfo(p.id, 0, i, fi) != 0)
                    break;
                PlTypeRef v = nullptr;
                // The status is of no interest, since damaged frames may fail. The value is null
                // in that case and otherwise has to be released.
                FrameData(p.id, fi.offset, v);
                PlRelease(v);
            }
            Dict info, norm;
            // These calls walk the same tag for different purposes. Their statuses are ignored,
            // because the test is about which bytes they touch.
            ID3TagToInfoDictionary(info.d, p.id);
            ReadNormalisationComment(p.id, norm.d, nullptr);
            AudioFilePacketTableInfo g{};
            ReadGaplessComment(p.id, g);
            ID3LoudnessToInfoDictionary(p.id, info.d);
        }
        // Holds for tags that failed to open as well, so an error path that keeps borrowed bytes
        // is noticed here.
        EXPECT_EQ(p.bytes.outstanding, 0);
        // The creator runs on the same bytes even if the parser refused them, since it has its own
        // reading of the header and frames.
        ID3Creator c(p.bytes.data.get(), p.bytes.size);
        c.WriteCommentText("0123456789", 10, 0);
        c.AddCommentFrame("t", 1, 1, "d", 1);
        std::vector<uint8_t> out(c.GetSize());
        c.GetTagBytes(out.data(), c.GetSize());
    }
    // Guards the test itself: if nearly all mutated tags were refused at opening, the frame walk
    // would hardly be exercised and the loop would pass without proving much.
    EXPECT_GT(opened, 1000);
}
