// The delay-line move of 2^29 floats and more: the byte count is formed in
// 64 bits, so the whole count moves (2 GiB: built with the large tests).
#include <gtest/gtest.h>

#include "FirLevels.h"

using namespace tvxtest;

TEST(DspFirMovesLarge, CountsFrom2To29FloatsMoveWhole) {
    const int64_t count = (int64_t(1) << 29) + 3;
    std::vector<float> v(size_t(count + 1));
    for (const auto* lv : runnableFirLevels()) {
        v[size_t(count)] = 7.0f;
        v[1] = 5.0f;
        ASSERT_EQ(lv->move(v.data() + 1, v.data(), int32_t(count)), kDspOk) << lv->level;
        EXPECT_EQ(v[0], 5.0f) << lv->level;
        EXPECT_EQ(v[size_t(count - 1)], 7.0f) << lv->level;
    }
}
