/*
 * Checks how OvXException stores its text and status, and how OvComponentStatusLadder turns what a
 * callable returns or throws into one status.
 */
#include "Utility/OvException.h"

#include <gtest/gtest.h>

#include <string>

TEST(OvXException, TextIsCutTo255CharactersAndTerminated)
{
    // 300 characters exceed the 255 that are kept, so the cut has to happen and strlen depends on
    // the terminator behind it.
    std::string longText(300, 'x');
    OvXException e(longText.c_str(), -50);
    EXPECT_EQ(std::strlen(e.Operation()), 255u);
    EXPECT_EQ(std::string(e.Operation()), std::string(255, 'x'));
    EXPECT_EQ(e.Status(), -50);

    OvXException empty(nullptr, 1);
    EXPECT_STREQ(empty.Operation(), "");
}

TEST(ComponentStatusLadder, MapsEachCarrier)
{
    // Local to this test, so no handler elsewhere can name the type and only a catch-all can turn
    // it into -1.
    struct Unknown {};
    struct Case {
        const char* name;
        OSStatus (*fn)();
        OSStatus expected;
    };
    const Case cases[] = {
        {"success", [] { return OSStatus(0); }, 0},
        {"returned status", [] { return OSStatus(-1234); }, -1234},
        {"OvXException", []() -> OSStatus { throw OvXException("op", 'fmt?'); }, 'fmt?'},
        {"memory", []() -> OSStatus { throw std::bad_alloc(); }, -108},
        {"int32", []() -> OSStatus { throw int32_t(-66); }, -66},
        {"int16 -50", []() -> OSStatus { throw int16_t(-50); }, -50},
        {"unknown", []() -> OSStatus { throw Unknown(); }, -1},
        {"OvException is not on the ladder", []() -> OSStatus { throw OvException(7); }, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OvComponentStatusLadder(c.fn), c.expected) << c.name;
}
