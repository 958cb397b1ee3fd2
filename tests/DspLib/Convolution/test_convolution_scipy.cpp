// A table of convolutions and correlations at every level against scipy's
// signal.convolve and signal.correlate (run with /usr/bin/python3).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ConvolutionLevels.h"
#include "ConvolutionReference.h"
#include "DspGuarded.h"
#include "ToolSupport.h"

using namespace tvxtest;

namespace {

struct Case {
    int32_t kind, len1, len2, dstLen, lowLag;
};

}  // namespace

TEST(DspConvolutionScipy, TableAgainstScipy) {
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal");
    const Case cases[] = {{0, 1, 1, 1, 0},       {0, 40, 7, 46, 0},       {0, 449, 64, 512, 0},
                          {0, 600, 200, 799, 0}, {0, 5000, 100, 5099, 0}, {1, 400, 400, 383, -200},
                          {1, 400, 400, 384, -200}, {1, 300, 900, 1199, -299}, {1, 900, 300, 1199, -899},
                          {1, 50, 80, 200, -100}};
    TestRng rng(61);
    std::vector<std::vector<float>> in1, in2;
    std::string blob;
    for (const auto& c : cases) {
        const auto a = noise(rng, c.len1), b = noise(rng, c.len2);
        blob.append(reinterpret_cast<const char*>(&c), sizeof c);
        blob.append(reinterpret_cast<const char*>(a.data()), a.size() * 4);
        blob.append(reinterpret_cast<const char*>(b.data()), b.size() * 4);
        in1.push_back(a);
        in2.push_back(b);
    }
    char dir[] = "/tmp/tvx_conv_scipy_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string inPath = std::string(dir) + "/in.bin", outPath = std::string(dir) + "/out.bin";
    std::ofstream(inPath, std::ios::binary).write(blob.data(), std::streamsize(blob.size()));
    const std::string cmd = "/usr/bin/python3 " TVX_CONVOLUTION_SCIPY_SCRIPT " " + inPath + " " + outPath;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream rs(outPath, std::ios::binary);
    std::vector<double> scipy;
    double v;
    while (rs.read(reinterpret_cast<char*>(&v), 8)) scipy.push_back(v);
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    rmdir(dir);
    for (const auto* lv : runnableConvolutionLevels()) {
        size_t pos = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            std::vector<float> dst(size_t(c.dstLen));
            const DspStatus st =
                c.kind == 0 ? lv->convolve(in1[i].data(), c.len1, in2[i].data(), c.len2, dst.data())
                            : lv->correlate(in1[i].data(), c.len1, in2[i].data(), c.len2, dst.data(), c.dstLen, c.lowLag);
            ASSERT_EQ(st, kDspOk);
            ASSERT_LE(pos + dst.size(), scipy.size());
            // scipy computes in double: the untightened bound of the float result.
            const long double tol = fftBound(in1[i], in2[i], 1 << 13) / kFftTighten;
            for (size_t k = 0; k < dst.size(); ++k)
                EXPECT_LE(std::fabs(dst[k] - scipy[pos + k]), tol) << "level " << lv->level << " case " << i << " k " << k;
            pos += dst.size();
        }
        EXPECT_EQ(pos, scipy.size());
    }
}
