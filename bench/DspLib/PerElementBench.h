// Shared pieces of the kernel-variant benchmarks that register their cases
// at run time: the ns-per-element counter and the main that registers them.
#pragma once

#include <benchmark/benchmark.h>

namespace tvxbench {

// Runs fn once per iteration and reports ns per element of st.range(0).
template <class Fn>
void perElement(benchmark::State& st, const Fn& fn) {
    for (auto _ : st) {
        fn();
        benchmark::ClobberMemory();
    }
    st.counters["ns/elem"] = benchmark::Counter(double(st.iterations()) * double(st.range(0)),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// main() of a benchmark whose cases registerAll() adds.
inline int runRegistered(int argc, char** argv, void (*registerAll)()) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace tvxbench
