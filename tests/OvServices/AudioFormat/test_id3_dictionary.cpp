// 'id3d': the dictionary of an ID3 tag's frames against what mutagen reads
// from the same tag.
#include "OvServices/AudioFile/ID3TestSupport.h"

#include <Tonivex/AudioFormat.h>

#include <gtest/gtest.h>

#include <set>

using namespace tvxtest;

namespace {

// "FRAME <id> <fields>" for every frame filed in the dictionary: a
// dictionary under a frame ID holds the frames by their identifiers.
std::multiset<std::string> Describe(PlDictionaryRef d)
{
    // A multiset, because the dictionary promises no order and two frames may give the same line.
    // Both must count in the comparison.
    std::multiset<std::string> lines;
    const PlIndex n = PlDictionaryGetCount(d);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    PlDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (PlIndex i = 0; i < n; ++i) {
        const std::string key = Utf8(static_cast<PlStringRef>(keys[size_t(i)]));
        const void* v = values[size_t(i)];
        if (PlGetTypeID(v) == PlDictionaryGetTypeID()) {
            auto sub = static_cast<PlDictionaryRef>(v);
            const PlIndex m = PlDictionaryGetCount(sub);
            std::vector<const void*> subValues(static_cast<size_t>(m));
            // The inner keys are not asked for: the frames are compared by their frame ID and
            // fields, and the identifiers they are filed under stay out of the lines.
            PlDictionaryGetKeysAndValues(sub, nullptr, subValues.data());
            for (const void* frame : subValues)
                lines.insert("FRAME " + key + " " + DescribeValue(frame));
        } else {
            lines.insert("FRAME " + key + " " + DescribeValue(v));
        }
    }
    return lines;
}

// mutagen gives a picture's type as its number, the parser as its name.
std::string PictureTypeAsName(std::string line)
{
    const std::string field = "picturetype=";
    const size_t at = line.find(field);
    if (at == std::string::npos)
        return line;
    const size_t begin = at + field.size();
    // The field may be the last on the line; end is then npos, and both uses of it below allow for
    // that.
    const size_t end = line.find(' ', begin);
    const std::string hex = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // The field holds the text of the number in hex, two digits per character: "3137" becomes "17"
    // and then the number 17. The name found for it is put back in hex as well, to match the lines
    // from Describe.
    std::string digits;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        digits += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    const char* name = ID3PictureTypeName(UInt32(std::stoul(digits)));
    return line.substr(0, begin) + Hex(reinterpret_cast<const uint8_t*>(name), std::strlen(name)) +
           (end == std::string::npos ? "" : line.substr(end));
}

} // namespace

TEST(ID3Dictionary, AgreesWithMutagen)
{
    TVX_SKIP_UNLESS_TOOLS("python3:mutagen.id3");
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        TempFile file;
        RunCommand("/usr/bin/python3 " + OraclePath() + " write " + std::to_string(version) + " " + file.path);
        const std::vector<uint8_t> bytes = file.Read();
        // The tag header alone takes 10 bytes, so this stops the test when the script wrote
        // nothing useful.
        ASSERT_GT(bytes.size(), 10u);
        PlDictionaryRef dictionary = nullptr;
        UInt32 size = 8;
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_ID3TagToDictionary, UInt32(bytes.size()), bytes.data(),
                                         &size, &dictionary),
                  0);
        // mutagen shows the frames of version 2.2 under their later names:
        // compare the frame contents and the count of frames per key.
        std::multiset<std::string> expected;
        // rfind with position 0 tests for the prefix; other lines of the dump are left out.
        for (const std::string& line : OracleDump(version, file.path))
            if (line.rfind("FRAME ", 0) == 0)
                expected.insert(PictureTypeAsName(line));
        const std::multiset<std::string> ours = Describe(dictionary);
        if (version == 2) {
            // Position 6 is just past "FRAME ", so the search finds the space after the frame ID
            // and keeps the text from there on. "FRAME TT2 x" and "FRAME TIT2 x" both become " x".
            auto strip = [](const std::multiset<std::string>& in) {
                std::multiset<std::string> out;
                for (const std::string& l : in)
                    out.insert(l.substr(l.find(' ', 6)));
                return out;
            };
            EXPECT_EQ(strip(ours), strip(expected));
            // Three-character keys.
            for (const std::string& l : ours)
                EXPECT_EQ(l.find(' ', 6), 9u) << l;
        } else {
            EXPECT_EQ(ours, expected);
        }
        PlRelease(dictionary);
    }
}

TEST(ID3Dictionary, FramesWithIdentifiers)
{
    // Two comment frames with different descriptions land under "COMM" by
    // their identifiers; a tag without frames is 'what'.
    auto comm = [](const std::string& description, const std::string& text) {
        // The length is given because the literal starts with a zero byte, which would otherwise
        // end it at once. The layout is the encoding byte, the language, the description, a zero
        // byte and the text.
        std::string body = std::string("\0eng", 4) + description + std::string(1, '\0') + text;
        std::string frame = "COMM";
        const uint32_t n = uint32_t(body.size());
        // Frame sizes in this version are plain big-endian numbers with 8 bits per byte, unlike
        // the tag size below.
        frame += char(n >> 24);
        frame += char(n >> 16);
        frame += char(n >> 8);
        frame += char(n);
        frame += std::string(2, '\0');
        return frame + body;
    };
    // The frames take 23 and 24 bytes, and the 20 zero bytes after them are padding, 67 in all.
    const std::string frames = comm("one", "first") + comm("two", "second") + std::string(20, '\0');
    std::string tag = std::string("ID3\3\0\0", 6);
    const uint32_t n = uint32_t(frames.size());
    // The tag size uses 7 bits per byte, with the top bit clear. For 67 the four bytes are 0, 0, 0
    // and 67.
    tag += char((n >> 21) & 0x7F);
    tag += char((n >> 14) & 0x7F);
    tag += char((n >> 7) & 0x7F);
    tag += char(n & 0x7F);
    tag += frames;
    PlDictionaryRef dictionary = nullptr;
    UInt32 size = 8;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_ID3TagToDictionary, UInt32(tag.size()), tag.data(), &size,
                                     &dictionary),
              0);
    ASSERT_EQ(PlDictionaryGetCount(dictionary), 1);
    // The inner dictionary belongs to the outer one and is not released separately.
    auto sub = static_cast<PlDictionaryRef>(PlDictionaryGetValue(dictionary, PLSTR("COMM")));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(PlDictionaryGetCount(sub), 2);
    EXPECT_TRUE(PlDictionaryContainsKey(sub, PLSTR("one")));
    EXPECT_TRUE(PlDictionaryContainsKey(sub, PLSTR("two")));
    PlRelease(dictionary);

    // The size byte 0x14 is 20 and matches the padding that follows, so the tag is well formed and
    // merely has no frames.
    const std::string empty = std::string("ID3\3\0\0\0\0\0\x14", 10) + std::string(20, '\0');
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_ID3TagToDictionary, UInt32(empty.size()), empty.data(), &size,
                                     &dictionary),
              kAudioFormatUnspecifiedError);
}
