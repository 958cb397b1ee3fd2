// The property front: each row's checks in their fixed order and the statuses
// they give, the sizes of GetPropertyInfo, the small answers of the front
// ('bmtg', 'id3s', 'ptit') and AudioServicesSetProperty.
#include "AudioFormatTestSupport.h"

#include "OvServices/AudioFormat/AudioFormatInternal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <Tonivex/AudioFile.h>

using namespace aftest;

namespace {

// Short names for the statuses that recur in the tables, so that each row fits on one line.
constexpr OSStatus kSiz = kAudioFormatBadPropertySizeError;
constexpr OSStatus kSpc = kAudioFormatBadSpecifierSizeError;
constexpr OSStatus kWhat = kAudioFormatUnspecifiedError;
constexpr OSStatus kFmt = kAudioFormatUnsupportedDataFormatError;

// One call of AudioFormatGetProperty: the specifier is S bytes of a zeroed
// buffer whose first bytes are given (or null), the data a zeroed buffer of
// D bytes (or null).
struct Row {
    const char* id;
    // The size handed to the property. The buffer behind it is longer, so a row can state a size
    // that is too small without the test itself reading out of bounds.
    UInt32 S;
    // Passes a null pointer while S keeps its value, which separates the check of the pointer from
    // the check of the size.
    bool nullSpec;
    UInt32 D;
    OSStatus expected;
    const char* why;
    // Empty by default, which leaves the specifier all zero.
    Bytes head = {};
};

// Returns 512 bytes whatever S says, more than any S in the table. A property that looks past its
// stated size finds zeros there.
std::vector<uint8_t> Spec(const Row& r)
{
    std::vector<uint8_t> s(512, 0);
    std::copy(r.head.begin(), r.head.end(), s.begin());
    return s;
}

} // namespace

// Many rows break two rules at once, and the status tells which check runs first. 'bmtg' shows the
// method: S = 3 with a null specifier gives the specifier size error, S = 4 with null and D = 3
// gives the parameter error, and only a valid specifier with D = 3 gives the property size error.
// Reordering the checks of a property therefore changes what callers see, even if each check stays
// the same.
TEST(AudioFormatFront, ChecksInTheirOrder)
{
    // Four-character codes are 32-bit numbers, so on a little-endian machine the last letter comes
    // first in memory.
    const Bytes lpcm = {'m', 'c', 'p', 'l'};      // 'lpcm' in native order
    const Bytes alaw = {'w', 'a', 'l', 'a'};      // 'alaw'
    // 101 and 2 are the high and low halves of the tag, each stored with its low byte first.
    const Bytes stereoTag = {2, 0, 101, 0};       // (101 << 16) + 2
    const Bytes noBitmapTag = {2, 0, 102, 0};     // (102 << 16) + 2
    // Unlike the codes above, this record has its letters in reading order. The four bytes it
    // announces would end at byte 12, past the 8 that the row passes.
    const Bytes aacRecord = {'a', 'a', 'c', ' ', 0, 0, 1, 4}; // L = 4 but only 8 bytes given
    // The count 1 sits at byte 8. The 12 bytes given end right after it and leave no room for the
    // description it announces.
    const Bytes oneDescription = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // The order differs from one property to the next, so read the rows of one ID together. In
    // 'aebr' a null specifier with S = 0 means that none was given and the call goes on, while
    // null with S = 4 is a parameter error. Rows that expect 0 prove that the sizes used beside
    // them are valid ones.
    const Row rows[] = {
        {"zzzz", 4, false, 4, kAudioFormatUnsupportedPropertyError, "unknown ID"},
        {"nrmm", 4, false, 4, kAudioFormatUnsupportedPropertyError, "answered by GetPropertyInfo only"},
        {"admp", 4, true, 39, kSiz, "D before the specifier"},
        {"admp", 4, true, 40, kTvxParamErr, "null specifier"},
        {"admp", 3, false, 40, kSpc, "short packet"},
        {"admp", 4, false, 40, kWhat, "no MPEG header"},
        {"bmtg", 3, true, 3, kSpc, "S before the null specifier"},
        {"bmtg", 4, true, 3, kTvxParamErr, "null specifier before D"},
        {"bmtg", 4, false, 3, kSiz, "D"},
        {"bmtg", 4, false, 4, kFmt, "a tag without a bitmap", noBitmapTag},
        {"bmtg", 4, false, 4, 0, "a tag with a bitmap", stereoTag},
        {"alou", 7, true, 4, kSpc, "S first"},
        {"alou", 8, true, 4, kTvxParamErr, "null specifier"},
        {"alou", 8, false, 4, kSiz, "D"},
        {"avde", 3, true, 12, kSpc, "S first"},
        {"avde", 4, true, 12, kTvxParamErr, "null specifier"},
        {"aecl", 39, true, 4, kSpc, "S first"},
        {"aecl", 40, true, 4, kTvxParamErr, "null specifier"},
        {"aebr", 4, true, 16, kTvxParamErr, "null specifier with S"},
        {"aebr", 0, true, 16, kFmt, "no encoder named"},
        {"chls", 87, true, 18, kSpc, "S first"},
        {"chls", 88, true, 18, kTvxParamErr, "null specifier"},
        {"chls", 88, false, 18, 0, "a format of no kind"},
        {"clsc", 4, true, 8, kSpc, "S first"},
        {"clsc", 8, true, 8, kTvxParamErr, "null specifier"},
        {"clsc", 8, false, 8, kSiz, "D"},
        {"drct", 71, true, 3, kTvxParamErr, "null specifier first"},
        {"drct", 71, false, 3, kSpc, "S before D"},
        {"drct", 72, false, 3, kSiz, "D"},
        {"drct", 72, false, 4, kFmt, "no decoder for a zero format"},
        {"edcl", 20, true, 31, kSiz, "D first"},
        {"edcl", 20, true, 32, kTvxParamErr, "null specifier"},
        {"escl", 20, false, 32, -206, "not an ES descriptor"},
        {"essd", 20, true, 41, kSiz, "D first"},
        {"essd", 20, true, 40, kTvxParamErr, "null specifier"},
        {"edsd", 20, false, 40, -206, "not a decoder configuration"},
        {"eesd", 20, true, 64, kTvxParamErr, "null specifier"},
        {"esde", 20, true, 64, kTvxParamErr, "null specifier"},
        {"fexf", 8, true, 8, kTvxParamErr, "null specifier first"},
        {"fvbr", 8, false, 8, kSpc, "S before D"},
        {"fvbr", 4, false, 8, kSiz, "D"},
        {"fvbr", 4, false, 4, 0, "linear PCM", lpcm},
        {"flst", 0, true, 48, kWhat, "null specifier first"},
        {"ofls", 0, false, 48, kSpc, "S = 0"},
        {"fmti", 0, true, 39, kSiz, "D"},
        {"fpfl", 0, true, 8, kTvxParamErr, "null specifier first"},
        {"fpfl", 0, false, 8, kSpc, "S = 0"},
        {"fpfl", 48, false, 8, kSiz, "D"},
        {"hvdc", 2, true, 0, kSpc, "S first"},
        {"hvec", 4, true, 0, kTvxParamErr, "null specifier"},
        {"hvdc", 4, false, 0, kFmt, "no decoder of linear PCM", lpcm},
        {"hvdc", 4, false, 0, 0, "A-law decodes", alaw},
        {"id3d", 9, true, 8, kSpc, "S first"},
        {"id3d", 10, true, 8, kTvxParamErr, "null specifier"},
        {"id3d", 10, false, 8, kWhat, "no tag"},
        {"id3s", 9, true, 4, kSpc, "S first"},
        {"id3s", 10, true, 4, kTvxParamErr, "null specifier"},
        {"id3s", 10, false, 4, kWhat, "no tag"},
        {"isfi", 48, true, 4, kTvxParamErr, "null specifier"},
        {"ismc", 48, true, 64, kTvxParamErr, "null specifier"},
        {"lbld", 0, true, 8, kSpc, "S = 0 first"},
        {"ldlb", 8, true, 8, kTvxParamErr, "null specifier"},
        {"ldlb", 8, false, 8, kTvxParamErr, "no data object"},
        {"ptit", 0, true, 16, kSpc, "S = 0 first"},
        {"ptit", 4, true, 16, kTvxParamErr, "null specifier"},
        {"ptit", 4, false, 15, kSiz, "D"},
        {"ptit", 4, false, 16, -1, "a text too short"},
        {"scdb", 4, true, 4, kSpc, "S first"},
        {"vldb", 8, true, 4, kTvxParamErr, "null specifier"},
        {"scdb", 8, false, 4, 0, "no dictionary: 0 dB"},
        {"xhas", 7, true, 40, kSpc, "S first"},
        {"xhcl", 8, true, 32, kTvxParamErr, "null specifier"},
        {"xhmc", 8, false, 64, kSpc, "the setup bytes lie beyond the specifier", aacRecord},
        {"xhpf", 8, false, 4, 0, "a format of no kind"},
        {"cheq", 15, true, 3, kSiz, "D before S"},
        {"cheq", 15, true, 4, kSpc, "S before the null specifier"},
        {"chha", 8, true, 4, kTvxParamErr, "null specifier"},
        {"cmpt", 11, true, 4, kSpc, "S below 12 before the null specifier"},
        {"cmpt", 12, false, 4, kSpc, "S below the descriptions it names", oneDescription},
        {"nchm", 12, false, 3, kSiz, "D first"},
        {"cnam", 5, true, 8, kTvxParamErr, "null specifier before S"},
        {"csnm", 5, false, 8, kSpc, "S neither 4 nor 20"},
        {"fnam", 39, true, 4, kSpc, "S first"},
        {"fnam", 40, false, 4, kSiz, "D last"},
        {"lonm", 11, true, 8, kSpc, "S before the null specifier"},
        {"tagc", 3, true, 4, kSpc, "S first"},
        {"balf", 24, true, 4, kTvxParamErr, "null specifier"},
        {"panm", 31, false, 4, kSpc, "S"},
        {"mmap", 16, true, 4, kTvxParamErr, "null specifier"},
        {"chmp", 15, false, 4, kSpc, "S"},
        {"cmpl", 3, false, 4, kSpc, "S"},
        {"cmpb", 4, true, 4, kTvxParamErr, "null specifier"},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> spec = Spec(r);
        // Both buffers are fresh for each row, so nothing that one property writes can change the
        // outcome of the next. 4096 bytes is far more than the largest D in the table.
        std::vector<uint8_t> data(4096, 0);
        UInt32 size = r.D;
        const OSStatus st =
            AudioFormatGetProperty(Code(r.id), r.S, r.nullSpec ? nullptr : spec.data(), &size, data.data());
        EXPECT_EQ(st, r.expected) << r.id << ": " << r.why;
    }

    // Null size or data pointers: -50 before anything else, except for the
    // rows that answer by their status alone.
    UInt32 size = 40;
    uint8_t buffer[64] = {};
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, nullptr, buffer), kTvxParamErr);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, nullptr), kTvxParamErr);
    // Even an unknown ID gets the parameter error here, so the pointers are checked before the ID
    // is looked up.
    EXPECT_EQ(AudioFormatGetProperty(Code("zzzz"), 0, nullptr, &size, nullptr), kTvxParamErr);
    const UInt32 alawID = Code("alaw");
    // The answer of this property is its status, so it needs neither a size nor a buffer and has
    // to be exempt from the null check.
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_HardwareDecoderCapable, 4, &alawID, nullptr, nullptr), 0);
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_FormatInfo, 0, nullptr, nullptr), kTvxParamErr);
}

// Most properties report a fixed size even with no specifier, so a caller can ask for the size
// first. The last rows check that a refused call leaves the size alone. 'nrmm' is answered here
// with 4, though AudioFormatGetProperty rejects the same ID.
TEST(AudioFormatFront, InfoSizes)
{
    const UInt32 lpcm = Code("lpcm");
    struct Info {
        const char* id;
        const void* spec;
        UInt32 S;
        OSStatus status;
        UInt32 size;
    } rows[] = {
        {"essd", nullptr, 0, 0, 40}, {"admp", nullptr, 0, 0, 40},  {"fmti", nullptr, 0, 0, 40},
        {"id3d", nullptr, 0, 0, 8},  {"lbld", nullptr, 0, 0, 8},   {"ptit", nullptr, 0, 0, 16},
        {"xhas", nullptr, 0, 0, 40}, {"xhcl", nullptr, 0, 0, 32},  {"xhpf", nullptr, 0, 0, 4},
        {"hvdc", nullptr, 0, 0, 0},  {"vacl", nullptr, 0, 0, 0},   {"nrmm", nullptr, 0, 0, 4},
        {"fvbr", nullptr, 0, 0, 4},  {"aesr", &lpcm, 4, 0, 16},    {"cnam", nullptr, 0, 0, 8},
        {"zzzz", nullptr, 0, kAudioFormatUnsupportedPropertyError, 77},
        {"chls", nullptr, 87, kSpc, 77},
        {"flst", nullptr, 56, kWhat, 77},
    };
    for (const Info& r : rows) {
        // 77 is none of the sizes on offer, so finding it afterwards shows that nothing was
        // stored.
        UInt32 size = 77;
        EXPECT_EQ(AudioFormatGetPropertyInfo(Code(r.id), r.S, r.spec, &size), r.status) << r.id;
        EXPECT_EQ(size, r.size) << r.id;
    }
    // 'acif' lists linear PCM, A-law and mu-law at least, sorted; the size
    // must be exact.
    UInt32 size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_DecodeFormatIDs, 0, nullptr, &size), 0);
    // Three IDs of four bytes each. The number is a lower bound because the list may hold more
    // formats.
    ASSERT_GE(size, 12u);
    std::vector<UInt32> ids(size / 4);
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecodeFormatIDs, 0, nullptr, &size, ids.data()), 0);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_NE(std::find(ids.begin(), ids.end(), Code("ulaw")), ids.end());
    size += 4;
    // The vector grows along with the size, so the buffer really is as large as stated and the
    // refusal comes from the mismatch alone. A larger buffer is not accepted as good enough.
    ids.push_back(0);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecodeFormatIDs, 0, nullptr, &size, ids.data()), kSiz);
}

TEST(AudioFormatFront, SmallAnswers)
{
    // 'bmtg'.
    const UInt32 tag = (137u << 16) + 5;
    UInt32 bitmap = 0, size = 4;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_BitmapForLayoutTag, 4, &tag, &size, &bitmap), 0);
    EXPECT_EQ(bitmap, 0x10Fu);

    // 'id3s': a version 1 tag leaves the size as it was.
    UInt32 value = 0;
    // 99 is not the size of the answer, yet the call succeeds: this property does not check D, and
    // for this tag it does not store a size either.
    size = 99;
    const char v1[10] = {'T', 'A', 'G', 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_ID3TagSize, 10, v1, &size, &value), 0);
    // A version 1 tag has a fixed length of 128 bytes, so the bytes after "TAG" play no part.
    EXPECT_EQ(value, 128u);
    EXPECT_EQ(size, 99u);
    // Bytes 8 and 9 are the last two of the four size bytes, which carry seven bits each. s8 = 1
    // is thus 128, and the 10-byte header makes 138. Flag 0x10 announces a footer of ten more
    // bytes: 5 + 10 + 10 = 25. The refused rows mark the limits: in version 2 a size of 6 is too
    // small and 7 is enough.
    struct V2 {
        uint8_t version, flags, s8, s9;
        OSStatus status;
        UInt32 value;
    } v2[] = {{3, 0, 1, 0, 0, 138}, {3, 0x10, 0, 5, 0, 25}, {3, 0, 0, 10, kWhat, 0}, {2, 0, 0, 7, 0, 17},
              {2, 0, 0, 6, kWhat, 0}};
    for (const V2& k : v2) {
        const uint8_t header[10] = {'I', 'D', '3', k.version, 0, k.flags, 0, 0, k.s8, k.s9};
        // Reset for each header, so the expected 0 of the refused rows shows that no size was
        // stored.
        value = 0;
        size = 4;
        EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_ID3TagSize, 10, header, &size, &value), k.status);
        EXPECT_EQ(value, k.value);
    }

    // 'ptit' stores 16 as the size whatever the parser answers.
    const std::string text = " 00000840 000001C0 0000000000A2C5A0 00000000";
    AudioFilePacketTableInfo info{};
    // Larger than the 16 bytes needed, and accepted: this property asks for a minimum and then
    // stores the size it used.
    size = 64;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_PacketTableInfoFromText, UInt32(text.size()), text.data(),
                                     &size, &info),
              0);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(info.mPrimingFrames, 0x840u);
    EXPECT_EQ(info.mRemainderFrames, 0x1C0u);
    EXPECT_EQ(info.mNumberValidFrames, 0xA2C5A0);
    size = 64;
    // Twenty characters end one digit into the third number, so the parser fails. The size is set
    // back to 64 beforehand to show that 16 is stored on failure too.
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_PacketTableInfoFromText, 20, text.data(), &size, &info), -1);
    EXPECT_EQ(size, 16u);

    // The memory-block reader refuses an offset and count whose sum would
    // wrap in 32 bits.
    const uint8_t block[100] = {};
    MemoryBlock b{block, 100};
    const void* bytes = nullptr;
    UInt32 available = 0;
    // In 32 bits 0xFFFFFFF0 + 0x20 wraps round to 0x10, which would look like a valid end within
    // the 100 bytes.
    EXPECT_EQ(ReadFromMemoryBlock(&b, 0, 0xFFFFFFF0u, 0x20, &bytes, &available), -24);
    // An offset past the end is refused even when no bytes are asked for.
    EXPECT_EQ(ReadFromMemoryBlock(&b, 0, 101, 0, &bytes, &available), -24);
    // 60 + 41 is 101, one byte too many. The next call asks for 40 and ends exactly at the end of
    // the block, which is allowed.
    EXPECT_EQ(ReadFromMemoryBlock(&b, 0, 60, 41, &bytes, &available), -24);
    ASSERT_EQ(ReadFromMemoryBlock(&b, 0, 60, 40, &bytes, &available), 0);
    // The reader hands out a pointer into the block itself, not a copy, so the block has to
    // outlive any use of it.
    EXPECT_EQ(bytes, block + 60);
    EXPECT_EQ(available, 40u);
    // With 1 as the second argument the same offset and count that were refused above give status
    // 0.
    EXPECT_EQ(ReadFromMemoryBlock(&b, 1, 0xFFFFFFF0u, 0x20, &bytes, &available), 0);

    EXPECT_NE(GetLibraryBundle(), nullptr);
    // Repeated calls return the same object.
    EXPECT_EQ(GetLibraryBundle(), GetLibraryBundle());
}

namespace {
// -1 means not called yet. The notifier passes a UInt8, which can never produce that value.
int gNotified = -1;
void Notified(UInt8 enabled) { gNotified = enabled; }
} // namespace

TEST(AudioFormatFront, SetProperty)
{
    // Registered before the refused calls, so that a notification sent by mistake from one of them
    // would show up in gNotified.
    SetTovelleChangeNotifier(Notified);
    // 7 rather than 1, to show that any non-zero value is stored and announced as 1.
    const UInt32 on = 7, off = 0;
    const UInt16 shortValue = 1;
    EXPECT_EQ(AudioServicesSetProperty(kAudioServicesProperty_EnableNormalization, 0, nullptr, 2, &shortValue), kSiz);
    EXPECT_EQ(AudioServicesSetProperty(kAudioServicesProperty_EnableNormalization, 0, nullptr, 4, nullptr), kSiz);
    EXPECT_EQ(AudioServicesSetProperty(Code("zzzz"), 0, nullptr, 4, &on), kAudioServicesUnsupportedPropertyError);
    // An unknown ID with null data gives the size error, so the data is checked before the ID.
    EXPECT_EQ(AudioServicesSetProperty(Code("zzzz"), 0, nullptr, 4, nullptr), kSiz);
    // All four refused calls come before this line; none of them may have reached the notifier.
    EXPECT_EQ(gNotified, -1);
    ASSERT_EQ(AudioServicesSetProperty(kAudioServicesProperty_EnableNormalization, 0, nullptr, 4, &on), 0);
    EXPECT_EQ(IsTovelleEnabled(), 1);
    EXPECT_EQ(gNotified, 1);
    ASSERT_EQ(AudioServicesSetProperty(kAudioServicesProperty_EnableNormalization, 0, nullptr, 4, &off), 0);
    EXPECT_EQ(IsTovelleEnabled(), 0);
    EXPECT_EQ(gNotified, 0);
    // The notifier is a global setting, so it is taken out again before other tests run. The
    // switch itself stays off after this test.
    SetTovelleChangeNotifier(nullptr);
}
