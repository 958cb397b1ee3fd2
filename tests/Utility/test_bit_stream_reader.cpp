/*
 * Checks BitStreamReader against a slow reference that picks out one bit at a time, then on a few
 * fixed streams. Both tests hold it to the same rule at the end of a stream: missing bits read as
 * 0, and the count of remaining bits stays at 0.
 */
#include "Utility/BitStreamReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// Bit n of the stream, most significant first; 0 past the end.
UInt32 BitAt(const std::vector<UInt8>& bytes, uint64_t n)
{
    // Bit 0 is the top bit of byte 0. In 0xA5, bit 2 is reached by a shift of 5 and is 1.
    if (n / 8 >= bytes.size())
        return 0;
    return (bytes[n / 8] >> (7 - n % 8)) & 1;
}

} // namespace

TEST(BitStreamReader, MatchesABitByBitReference)
{
    // The fixed seed gives the same streams and read sizes on each run, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    for (UInt32 length = 0; length <= 13; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::vector<UInt8> bytes(length);
            for (UInt8& b : bytes)
                b = static_cast<UInt8>(random());
            // Over the end of a heap block of exactly the stream's size, so
            // that a read past it shows under ASan.
            std::unique_ptr<UInt8[]> block(new UInt8[length ? length : 1]);
            std::copy(bytes.begin(), bytes.end(), block.get());
            BitStreamReader reader(block.get(), length);
            uint64_t position = 0;
            // Going 40 bits past the end covers reads that straddle it as well as reads that start
            // beyond it.
            while (position < length * 8u + 40) {
                // Gives 0 to 32, the whole accepted range; EdgeCases shows that 33 is refused.
                const UInt32 n = random() % 33;
                UInt32 expected = 0;
                for (UInt32 i = 0; i < n; ++i)
                    expected = (expected << 1) | BitAt(bytes, position + i);
                ASSERT_EQ(reader.ReadBits(n), expected) << "length " << length << " at bit " << position << " n " << n;
                position += n;
                // The subtraction is unsigned and would wrap once position has passed the end.
                const uint64_t remaining = position < length * 8u ? length * 8u - position : 0;
                ASSERT_EQ(reader.BitsRemaining(), remaining);
            }
        }
    }
}

TEST(BitStreamReader, EdgeCases)
{
    const UInt8 one[] = {0xA5};
    BitStreamReader reader(one, 1);
    EXPECT_EQ(reader.ReadBits(8), 0xA5u);
    EXPECT_EQ(reader.ReadBits(4), 0u);
    EXPECT_EQ(reader.BitsRemaining(), 0u);

    try {
        reader.ReadBits(33);
        ADD_FAILURE() << "33 bits accepted";
    } catch (OSStatus status) {
        EXPECT_EQ(status, kTvxParamErr);
    }

    const UInt8 bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    BitStreamReader whole(bytes, sizeof(bytes));
    EXPECT_EQ(whole.ReadBits(32), 0x12345678u);
    EXPECT_EQ(whole.ReadBits(0), 0u);
    EXPECT_EQ(whole.ReadBits(32), 0x9A000000u); // missing low bits are 0
    whole.Restart();
    EXPECT_EQ(whole.ReadBits(12), 0x123u);
    EXPECT_EQ(whole.Position(), 12u);
    // Starts in the middle of byte 1 and takes the last 28 of the 40 bits, ending exactly at the
    // end of the stream.
    EXPECT_EQ(whole.ReadBits(28), 0x456789Au);

    BitStreamReader empty(nullptr, 0);
    EXPECT_EQ(empty.ReadBits(32), 0u);
}
