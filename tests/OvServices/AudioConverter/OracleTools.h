// Runs sox, ffmpeg and python3 on raw sample buffers, as independent
// references for the converter tests.
#pragma once

#include "ToolSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

using Bytes = std::vector<uint8_t>;

// True when the program is on the PATH.
using tvxtools::HaveTool;

// sox converting raw samples without dither: inArgs and outArgs are the
// encoding options of each side ("-e signed-integer -b 16 -L"), effects are
// appended. Returns false when sox is missing or fails.
bool Sox(const Bytes& in, const std::string& inArgs, const std::string& outArgs, Bytes& out,
         int channels = 1, const std::string& outChannelsAndEffects = "");

// ffmpeg converting between two raw formats ("s16le", "f32be", ...).
bool Ffmpeg(const Bytes& in, const std::string& inFormat, const std::string& outFormat, Bytes& out,
            int channels = 1);

// Runs a python3 script that reads stdin and writes stdout (the system's
// interpreter, which still carries audioop).
bool Python(const std::string& script, const Bytes& in, Bytes& out);

}  // namespace oracle
