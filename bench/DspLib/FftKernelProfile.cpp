// Calls one FFT kernel without callers (or the split kernel it is compared
// with) a given number of times on fixed data, for a cache simulator's
// counts (valgrind --tool=callgrind --cache-sim=yes --toggle-collect=...):
//   tvx_fft_kernel_profile phases ORDER APART REPS   two decimated calls and
//       the last stage (levels-2-3 copy), the last stage's destination APART
//       bytes past its source modulo 4 KiB
//   tvx_fft_kernel_profile splitWhole ORDER REPS     the split whole kernel L3
//   tvx_fft_kernel_profile level2 interleaved|split ORDER REPS   the level-2
//       whole kernels on interleaved points and on planes
//   tvx_fft_kernel_profile double interleaved|split LEVEL ORDER REPS
//       the in-cache double kernels of level 5 or 6
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DspLib/FFTDouble/DspFftDouble.h"
#include "DspLib/FFTDouble/DspFftInterleaved.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Phases.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplit.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"

namespace {

// Page-aligned storage of `count` elements and two spare pages.
template <typename T>
struct Pages {
    // Keeps the memory alive for p, which points inside it, so p is valid just as long as this
    // object. The vector starts out zeroed.
    std::vector<uint8_t> store;
    T* p;
    explicit Pages(size_t count) : store(count * sizeof(T) + 3 * 4096) {
        // Rounds up to a page boundary, so distances between buffers modulo 4 KiB are known and
        // cache counts don't depend on where the allocator put them. An address of 0x1010 becomes
        // 0x2000.
        p = reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(store.data()) + 4095) & ~uintptr_t(4095));
    }
};

// Returns the exit code 2, so callers can report bad arguments with a plain return.
int usage() {
    std::fprintf(stderr,
                 "usage: tvx_fft_kernel_profile phases ORDER APART REPS | splitWhole ORDER REPS |\n"
                 "       level2 interleaved|split ORDER REPS | double interleaved|split LEVEL ORDER REPS\n");
    return 2;
}

// Runs the level 3 kernels, either as two decimated calls plus a last stage or as the split whole
// transform. Tables and input are built once before the loop, so a simulator told to collect
// inside the kernels sees the repetitions alone.
int single(bool phases, int order, int apart, int reps) {
    // apart must be a multiple of 8, the size of one complex float. Text that std::atoi can't read
    // becomes 0, which the range of order turns away.
    if (order < 9 || order > 17 || apart < 0 || apart >= 4096 || apart % 8) return usage();
    // N is the full length and n the length of the eight sub-transforms: order 9 gives N = 512 and
    // n = 64.
    const int64_t N = int64_t(1) << order, n = N / 8;
    std::vector<float> sine(static_cast<size_t>(N / 4 + 64));
    // Each buffer has 2 floats per point; dst gets 1024 more, one page, so that it can be shifted
    // by up to 4088 bytes.
    Pages<float> tw(static_cast<size_t>(2 * N)), src(static_cast<size_t>(2 * N)), mid(static_cast<size_t>(2 * N)),
        dst(static_cast<size_t>(2 * N) + 1024), work(static_cast<size_t>(2 * N));
    std::vector<int32_t> list(static_cast<size_t>(N / 4 + 16)), subList(static_cast<size_t>(N / 32 + 16));
    dspFftBuildSineTable_f32_L1(order, sine.data());
    dspFftBuildTwiddles_f32_L3(order, sine.data(), uint32_t(order), tw.p);
    dspFftBuildBitRevTable_L1(order, list.data());
    // The decimated calls work at length N / 8, so they need a bit-reversal list for order - 3,
    // while the twiddle table built for the full order is shared.
    dspFftBuildBitRevTable_L1(order - 3, subList.data());
    // A fixed pattern from -0.5 to 0.46 instead of random numbers, so repeated runs do the same
    // work.
    for (int64_t k = 0; k < 2 * N; ++k) src.p[k] = float(k % 97) * 0.01f - 0.5f;
    // apart is in bytes and out counts floats, hence the division: 64 bytes are 16 floats.
    float* out = dst.p + apart / 4;
    for (int r = 0; r < reps; ++r) {
        if (phases) {
            dspFftRadix8ForwardDecimated_c32_L3(src.p, mid.p, uint64_t(n), tw.p, subList.data(), nullptr);
            // The second call starts 4 complex points into the source and writes from the middle
            // of mid, which holds 16n floats. Both calls must finish before the last stage, which
            // reads mid.
            dspFftRadix8ForwardDecimated_c32_L3(src.p + 8, mid.p + 8 * n, uint64_t(n), tw.p, subList.data(),
                                                nullptr);
            dspFftRadix8ForwardLastStage_c32_L3(mid.p, out, uint64_t(n), n, tw.p + (2 * n - 8));
        } else {
            dspFftRadix8ForwardSplit_f32_L3(src.p, src.p + N, out, out + N, int32_t(N), tw.p, list.data(), work.p);
        }
    }
    // Printing one output value uses the result of the transforms; with REPS 0 it is the 0 left by
    // the zeroed storage.
    std::printf("%g\n", double(out[3]));
    return 0;
}

// Both variants run on tables from the level 3 twiddle builder and on the same source numbers,
// read as pairs or as two planes of N floats.
int level2(bool split, int order, int reps) {
    if (order < 3 || order > 17) return usage();
    const int64_t N = int64_t(1) << order;
    std::vector<float> sine(static_cast<size_t>(N / 4 + 64));
    Pages<float> tw(static_cast<size_t>(2 * N)), src(static_cast<size_t>(2 * N)), dst(static_cast<size_t>(2 * N)),
        work(static_cast<size_t>(2 * N));
    std::vector<int32_t> list(static_cast<size_t>(N / 4 + 16));
    dspFftBuildSineTable_f32_L1(order, sine.data());
    dspFftBuildTwiddles_f32_L3(order, sine.data(), uint32_t(order), tw.p);
    dspFftBuildBitRevTable_L1(order, list.data());
    for (int64_t k = 0; k < 2 * N; ++k) src.p[k] = float(k % 97) * 0.01f - 0.5f;
    for (int r = 0; r < reps; ++r) {
        if (split)
            dspFftRadix8ForwardSplit_f32_L2(src.p, src.p + N, dst.p, dst.p + N, int32_t(N), tw.p, list.data(), work.p);
        else
            dspFftRadix8Forward_c32_L2(src.p, dst.p, uint64_t(N), tw.p, list.data(), nullptr);
    }
    std::printf("%g\n", double(dst.p[3]));
    return 0;
}

// Transforms doubles with the in-cache kernels of level 5 or 6. The order starts at 7 for both
// layouts, so the two can be compared at each accepted order.
int twice(bool split, int level, int order, int reps) {
    if ((level != 5 && level != 6) || order < 7 || order > 17) return usage();
    const int64_t n = int64_t(1) << order;
    std::vector<double> sine(static_cast<size_t>(n / 4 + 64));
    Pages<double> tw(static_cast<size_t>(2 * n)), src(static_cast<size_t>(2 * n)), dst(static_cast<size_t>(2 * n)),
        work(static_cast<size_t>(2 * n));
    std::vector<int32_t> list(static_cast<size_t>(n / 4 + 16));
    dspFftBuildSineTable_f64_L1(order, sine.data());
    // Twiddles and bit-reversal list must come from the same level as the kernel called below;
    // level 6 has its own list builder, level 5 uses the one of level 1.
    if (level == 5) {
        dspFftBuildTwiddles_f64_L5(order, sine.data(), uint32_t(order), tw.p);
        dspFftBuildBitRevTable_L1(order, list.data());
    } else {
        dspFftBuildTwiddles_f64_L6(order, sine.data(), uint32_t(order), tw.p);
        dspFftBuildBitRevTable_L6(order, list.data());
    }
    for (int64_t k = 0; k < 2 * n; ++k) src.p[k] = double(k % 101) * 0.01 - 0.5;
    uint8_t* w = reinterpret_cast<uint8_t*>(work.p);
    for (int r = 0; r < reps; ++r) {
        if (split)
            (level == 5 ? dspFftSplitKernelForward_f64_L5 : dspFftSplitKernelForward_f64_L6)(
                src.p, src.p + n, dst.p, dst.p + n, int32_t(n), tw.p, list.data(), w);
        else
            (level == 5 ? dspFftKernelForward_c64_L5 : dspFftKernelForward_c64_L6)(src.p, dst.p, n, tw.p,
                                                                                   list.data(), w);
    }
    std::printf("%g\n", dst.p[3]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments the mode is empty, matches nothing below and ends in the usage text.
    const std::string mode = argc > 1 ? argv[1] : "";
    // argc counts the program name and the mode, so three numbers make 5.
    if (mode == "phases" && argc == 5) return single(true, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    // Passes 0 for apart, which leaves the destination on a page boundary.
    if (mode == "splitWhole" && argc == 4) return single(false, std::atoi(argv[2]), 0, std::atoi(argv[3]));
    if (mode == "level2" && argc == 5) {
        const std::string kind = argv[2];
        // Checked here because the call below passes on a bool, which would turn a misspelt word
        // into interleaved.
        if (kind != "interleaved" && kind != "split") return usage();
        return level2(kind == "split", std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (mode == "double" && argc == 6) {
        const std::string kind = argv[2];
        if (kind != "interleaved" && kind != "split") return usage();
        return twice(kind == "split", std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    return usage();
}
