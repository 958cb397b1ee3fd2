// The main of every test program: starts the DSP library as the first codec,
// unit or converter of a user's process would, so that every test runs the
// library at the level that process gets (or at the level a test run asks
// for with TVX_TEST_DSP_LEVEL), not at the level 0 it holds at load.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "DspLib/Core/DspCpu.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    InitDspLibraryOnce();
    if (dspTestLevelRequest() != -1)
        std::fprintf(stderr, "TVX_TEST_DSP_LEVEL=%s: the DSP library runs at level %d\n",
                     std::getenv("TVX_TEST_DSP_LEVEL"), int(gDspCpuLevel));
    return RUN_ALL_TESTS();
}
