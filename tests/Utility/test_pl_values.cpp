// The typed wrappers over Pellan dictionaries, arrays and strings.
#include "Utility/OvPlValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The caller owns the new string and has to release it.
PlStringRef Text(const char* s) { return PlStringCreateWithCString(nullptr, s, kPlStringEncodingUTF8); }

TEST(OvPlValues, SettersNeedAMutableDictionary) {
    OvPlDictionary empty(static_cast<PlDictionaryRef>(nullptr), false);
    EXPECT_FALSE(empty.AddUInt32(PLSTR("n"), 1));
    EXPECT_FALSE(empty.AddCString(PLSTR("s"), "x"));
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_FALSE(empty.HasKey(PLSTR("n")));

    PlDictionaryRef frozen = PlDictionaryCreate(nullptr, nullptr, nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                &kPlTypeDictionaryValueCallBacks);
    // Passing true makes the wrapper release the dictionary when it is destroyed, so the test does
    // not release frozen itself.
    OvPlDictionary readOnly(frozen, true);
    EXPECT_FALSE(readOnly.AddFloat64(PLSTR("x"), 1.0));
    EXPECT_FALSE(readOnly.AddValue(PLSTR("x"), PLSTR("v")));

    // The refused adds must leave no entry behind: the size of 1 at the end counts just the pair
    // stored under "name".
    OvPlDictionary d;
    EXPECT_FALSE(d.AddValue(PLSTR("x"), nullptr));
    EXPECT_FALSE(d.AddCString(PLSTR("x"), nullptr));
    EXPECT_FALSE(d.AddCString(PLSTR("x"), "caf\xC3\xA9")); // not ASCII
    EXPECT_TRUE(d.AddCString(PLSTR("name"), "Bit Rate"));
    EXPECT_EQ(d.Size(), 1u);
}

TEST(OvPlValues, NumbersAndTheirTexts) {
    OvPlDictionary d;
    // Above the signed 32-bit range: read back as a signed number this would be -16, so the check
    // shows that the value stays unsigned.
    ASSERT_TRUE(d.AddUInt32(PLSTR("big"), 0xFFFFFFF0u));
    ASSERT_TRUE(d.AddFloat32(PLSTR("f"), 0.25f));
    ASSERT_TRUE(d.AddFloat64(PLSTR("d"), 2.75));
    uint32_t u = 0;
    float f = 0;
    EXPECT_TRUE(d.GetUInt32(PLSTR("big"), u));
    EXPECT_EQ(u, 0xFFFFFFF0u);
    EXPECT_TRUE(d.GetUInt32(PLSTR("d"), u)); // another type converts to a 32-bit integer
    // 2.75 loses its fraction; rounding to the nearest integer would give 3.
    EXPECT_EQ(u, 2u);
    EXPECT_TRUE(d.GetFloat32(PLSTR("f"), f));
    EXPECT_EQ(f, 0.25f);
    EXPECT_FALSE(d.GetUInt32(PLSTR("missing"), u));

    struct Case {
        const char* text;
        bool uintParsed;
        uint32_t uintValue;
        bool floatParsed;
        float floatValue;
    };
    // Both readings skip leading spaces and stop at the first character that does not fit, so
    // "0.125" is a valid integer 0 while "abc" is a failure. 4294967295 is the largest 32-bit
    // value, and one more is refused instead of wrapping to 0. As a float it becomes 4294967296,
    // because a float holds 24 significant bits.
    const Case cases[] = {
        {"42", true, 42, true, 42.0f},
        {"  7 apples", true, 7, true, 7.0f},
        {"4294967295", true, 4294967295u, true, 4294967296.0f},
        {"4294967296", false, 0, true, 4294967296.0f},
        {"-1", false, 0, true, -1.0f},
        {"0.125", true, 0, true, 0.125f},
        {"abc", false, 0, false, 0},
        {"", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PlStringRef s = Text(c.text);
        // The dictionary keeps its own reference, so the local one can be dropped at once. Each
        // pass replaces the string of the pass before under the same key.
        ASSERT_TRUE(d.AddValue(PLSTR("s"), s));
        PlRelease(s);
        EXPECT_FALSE(d.GetUInt32(PLSTR("s"), u)); // a string is no number
        // No case expects 12345, so a getter that reports success without writing its result is
        // caught.
        u = 12345;
        EXPECT_EQ(d.GetUInt32FromString(PLSTR("s"), u), c.uintParsed);
        if (c.uintParsed) {
            EXPECT_EQ(u, c.uintValue);
        }
        EXPECT_EQ(d.GetFloat32FromString(PLSTR("s"), f), c.floatParsed);
        if (c.floatParsed) {
            EXPECT_EQ(f, c.floatValue);
        }
    }
    EXPECT_FALSE(d.GetUInt32FromString(PLSTR("big"), u)); // a number is no string
}

TEST(OvPlValues, TypedLookupsAndNestedWrappers) {
    OvPlDictionary outer;
    OvPlDictionary inner;
    OvPlArray list;
    ASSERT_TRUE(inner.AddUInt32(PLSTR("n"), 5));
    ASSERT_TRUE(list.AppendUInt32(9));
    ASSERT_TRUE(list.AppendValue(inner.GetDictionary()));
    ASSERT_TRUE(outer.AddValue(PLSTR("inner"), inner.GetDictionary()));
    ASSERT_TRUE(outer.AddValue(PLSTR("list"), list.GetArray()));
    ASSERT_TRUE(outer.AddCString(PLSTR("text"), "hi"));

    PlStringRef s = nullptr;
    PlArrayRef a = nullptr;
    PlDictionaryRef dict = nullptr;
    EXPECT_TRUE(outer.GetString(PLSTR("text"), s));
    EXPECT_FALSE(outer.GetString(PLSTR("list"), s));
    EXPECT_TRUE(outer.GetArray(PLSTR("list"), a));
    // The same object comes back, not a copy with equal content.
    EXPECT_EQ(a, list.GetArray());
    EXPECT_FALSE(outer.GetArray(PLSTR("inner"), a));
    EXPECT_TRUE(outer.GetDictionary(PLSTR("inner"), dict));
    EXPECT_FALSE(outer.GetDictionary(PLSTR("text"), dict));

    EXPECT_FALSE(list.GetDictionary(0, dict)); // a number
    EXPECT_TRUE(list.GetDictionary(1, dict));
    EXPECT_FALSE(list.GetDictionary(2, dict));
    // Starts out empty and is filled by the fetch below. It stays read-only although inner, which
    // it then refers to, is itself mutable.
    OvPlDictionary element(static_cast<PlDictionaryRef>(nullptr), false);
    ASSERT_TRUE(list.GetDictionary(1, element));
    EXPECT_FALSE(element.IsMutable());
    EXPECT_TRUE(element.HasKey(PLSTR("n")));

    // The fetched wrapper retains what it holds when it releases on destroy.
    PlIndex before = PlGetRetainCount(inner.GetDictionary());
    {
        // Owner begins mutable, with a dictionary of its own, so that the fetch has both a content
        // and a mutable state to replace.
        OvPlDictionary owner(PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                       &kPlTypeDictionaryValueCallBacks),
                             true, true);
        // The added retain balances the release that owner makes later; without it, destroying
        // owner would take away a reference that inner or outer still counts on.
        outer.GetOvPlDictionary(PLSTR("inner"), owner);
        EXPECT_EQ(owner.GetDictionary(), inner.GetDictionary());
        EXPECT_FALSE(owner.IsMutable());
        EXPECT_EQ(PlGetRetainCount(inner.GetDictionary()), before + 1);
        // A missing key empties the wrapper instead of leaving the old content in place, and gives
        // back the retain on inner.
        outer.GetOvPlDictionary(PLSTR("missing"), owner);
        EXPECT_EQ(owner.GetDictionary(), nullptr);
        EXPECT_EQ(PlGetRetainCount(inner.GetDictionary()), before);
        // Fetched once more so that owner holds inner when the scope ends; the count checked after
        // the block then shows that the destructor releases it.
        outer.GetOvPlDictionary(PLSTR("inner"), owner);
    }
    EXPECT_EQ(PlGetRetainCount(inner.GetDictionary()), before);
    {
        // A wrapper that does not release on destroy. The append through it is refused even though
        // list is mutable, and the size of list after the block confirms that nothing was added.
        OvPlArray borrowed(static_cast<PlArrayRef>(nullptr), false);
        outer.GetOvPlArray(PLSTR("list"), borrowed);
        EXPECT_EQ(borrowed.Size(), 2u);
        EXPECT_FALSE(borrowed.AppendUInt32(1));
    }
    EXPECT_EQ(list.Size(), 2u);

    const void* keys[3];
    const void* values[3];
    // This has to stop the test on failure: the getters below write one pointer per entry into
    // arrays of three, and a larger dictionary would overrun them.
    ASSERT_EQ(outer.Size(), 3u);
    outer.GetKeysAndValues(keys, values);
    // The positions checked here and below fit the order of insertion as well as the alphabetical
    // one: inner, list, text.
    EXPECT_TRUE(PlEqual(keys[2], PLSTR("text")));
    EXPECT_EQ(values[1], list.GetArray());
    outer.GetKeys(keys);
    EXPECT_TRUE(PlEqual(keys[0], PLSTR("inner")));
    // Copying the wrapper shares the dictionary instead of duplicating its entries.
    OvPlDictionary copy(outer);
    EXPECT_EQ(copy.GetDictionary(), outer.GetDictionary());
}

TEST(OvPlValues, StringExport) {
    // The size goes in as the room in the buffer and comes out as the bytes written, both counting
    // the terminator. With room for 3, "hello" gives "he" and its terminator, so 3 comes out.
    struct Case {
        const char* text; // null for no string
        uint32_t size;
        PlStringEncoding encoding;
        const char* expected;
        uint32_t sizeOut;
    };
    // The accented letter takes two bytes in UTF-8, so "caf", the letter and the terminator need 6
    // bytes. With 5 the letter is dropped whole and 4 bytes are used. In ISO Latin 1 it takes one
    // byte, and all five characters plus the terminator make 6.
    const Case cases[] = {
        {"hello", 10, kPlStringEncodingUTF8, "hello", 6},
        {"hello", 3, kPlStringEncodingUTF8, "he", 3},
        {"hello", 1, kPlStringEncodingUTF8, "", 1},
        {nullptr, 8, kPlStringEncodingUTF8, "", 1},
        {"caf\xC3\xA9!", 5, kPlStringEncodingUTF8, "caf", 4},   // no half character
        {"caf\xC3\xA9!", 32, kPlStringEncodingASCII, "caf", 4}, // stops at what has no form
        {"caf\xC3\xA9!", 32, kPlStringEncodingISOLatin1, "caf\xE9!", 6},
    };
    for (const Case& c : cases) {
        PlStringRef s = c.text ? Text(c.text) : nullptr;
        char buffer[32];
        // If no terminator were written, the comparison below would run on into these bytes and
        // fail.
        std::memset(buffer, 'x', sizeof buffer);
        uint32_t size = c.size;
        OvPlString::GetCString(s, buffer, size, c.encoding);
        EXPECT_STREQ(buffer, c.expected) << (c.text ? c.text : "(null)");
        EXPECT_EQ(size, c.sizeOut);
        PlRelease(s);
    }
    // With no room at all, not even the terminator may be written.
    char untouched = 'x';
    uint32_t zero = 0;
    OvPlString::GetCString(PLSTR("abc"), &untouched, zero, kPlStringEncodingUTF8);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(OvPlString::GetByteLength(PLSTR("caf\xC3\xA9"), kPlStringEncodingUTF8), 5u);
    // Two bytes for each character, with no byte order mark or terminator counted.
    EXPECT_EQ(OvPlString::GetByteLength(PLSTR("ab"), kPlStringEncodingUTF16BE), 4u);
    EXPECT_EQ(OvPlString::GetByteLength(nullptr, kPlStringEncodingUTF8), 0u);
}

} // namespace
