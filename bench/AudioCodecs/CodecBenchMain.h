// The start and run of a codec family's benchmark program: a leading
// --level=N runs the kernels at CPU level N instead of the library's pick,
// and the level in use is printed before anything else.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"

// Sets the library up and takes a leading --level=N out of the arguments.
inline void StartCodecBench(int& argc, char**& argv)
{
    InitDspLibraryOnce();
    if (argc > 1 && std::strncmp(argv[1], "--level=", 8) == 0) {
        gDspCpuLevel = std::atoi(argv[1] + 8);
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    std::printf("CPU level %d\n", int(gDspCpuLevel));
}

// Runs the registered benchmarks with the remaining arguments.
inline int RunCodecBench(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
