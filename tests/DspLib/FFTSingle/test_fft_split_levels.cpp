// The split-complex FFT at every level for every order up to 24 against
// FFTW in double precision (orders above 24 are in the large tests).
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define TVX_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested because a compiler without __has_feature cannot parse the call, even
// behind a defined() check on the same line.
#define TVX_SANITIZED_BUILD 1
#endif
#endif

#include "SplitSweep.h"

using namespace splittest;

namespace {

// Checks the split FFT at levels 0 to 6 by handing each level and order to the shared sweep, then
// prints the worst errors it reports. Levels the machine does not support are skipped, and so are
// orders 21 to 24 in an address-sanitized build.
class SplitLevelSweep : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(SplitLevelSweep, MatchesFftw) {
    const int level = std::get<0>(GetParam()), order = std::get<1>(GetParam());
    if (!tvxtest::dspLevelSupported(level)) GTEST_SKIP() << "level " << level << " not supported here";
#ifdef TVX_SANITIZED_BUILD
    if (order > 20) GTEST_SKIP() << "orders above 20 run in the optimised build only";
#endif
    SweepResult r;
    sweepLevelOrder(level, order, kSweepLimits, order <= 22, &r);
    std::printf("level %d order %d: worst normwise %.3g (%.3g of bound), per bin %.3g (%.3g of bound)\n", level,
                order, r.worst.norm, r.worst.norm / normBound(order, 1.0), r.worst.bin,
                r.worst.bin / binBound(order, 1.0));
}

// Range leaves out its end, so this makes 7 levels by 25 orders, 175 cases.
INSTANTIATE_TEST_SUITE_P(Orders, SplitLevelSweep,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Range(0, 25)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "L" + std::to_string(std::get<0>(info.param)) + "_Order" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
