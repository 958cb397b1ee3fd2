/*
 * Takes one block through ReallocateBuffer's cases in turn: growth with clearing, shrinking,
 * release by size zero and allocation from null. Each step starts from the pointer the last one
 * left. A second test, left out of address sanitizer builds, checks a request that cannot be met.
 */
#include "Utility/OvMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TVX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_UNDER_ASAN 1
#endif
#endif

TEST(ReallocateBuffer, ReplacesTheBlock)
{
    void* block = std::malloc(16); // freed by the first call (the sanitizer build checks)
    std::memset(block, 0xAB, 16);
    ReallocateBuffer(&block, 32768, true);
    ASSERT_NE(block, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < 32768; ++i)
        ASSERT_EQ(bytes[i], 0u) << i;

    ReallocateBuffer(&block, 100, false);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 100); // writable over its whole size

    ReallocateBuffer(&block, 0, true);
    EXPECT_EQ(block, nullptr);
    ReallocateBuffer(&block, 8, false); // from null
    EXPECT_NE(block, nullptr);
    ReallocateBuffer(&block, 0, false);
}

#if !defined(TVX_UNDER_ASAN)
TEST(ReallocateBuffer, FailedAllocationThrowsAndLeavesNull)
{
    void* block = std::malloc(16);
    // Half the size_t range is more than malloc can supply. The null pointer afterwards means the
    // caller has nothing left to free.
    EXPECT_THROW(ReallocateBuffer(&block, ~size_t{0} / 2, true), std::bad_alloc);
    EXPECT_EQ(block, nullptr);
}
#endif
