// Runs planar audio through a DSP engine in blocks of a given size (the
// engines may change their input, so a copy is handed in).
#pragma once

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace dyntest {

using Planes = std::vector<std::vector<float>>;

inline Planes RunEngine(DspAlgorithms& engine, Planes in, uint32_t block = 512)
{
    Planes out(in.size(), std::vector<float>(in[0].size()));
    for (size_t done = 0; done < in[0].size(); done += block) {
        const uint32_t n = uint32_t(std::min<size_t>(block, in[0].size() - done));
        std::vector<float*> ip, op;
        for (size_t c = 0; c < in.size(); ++c) {
            ip.push_back(in[c].data() + done);
            op.push_back(out[c].data() + done);
        }
        EXPECT_EQ(engine.ProcessNonInterleaved(ip.data(), op.data(), n), n);
    }
    return out;
}

} // namespace dyntest
