// Fuzz entries of parametric stereo and implicit SBR probing.
//
// FuzzPSPayload: byte 0 is the SBR range's end (k2, taken modulo 65); the
// rest are ps_data payloads, each preceded by its 8-bit length (the first 32
// of them), read into one record and run through parameter decoding, a
// frame of processing and the right-channel synthesis. Answers the frames
// run.
//
// FuzzProbeImplicitSBR: an ADTS stream. The configuration comes from the
// first frame's header; the probe runs on that frame's raw_data_block, and
// when it succeeds the stream's frames are decoded by the HE decoder object
// with the probed configuration. Answers the frames decoded.
#pragma once

#include <cstddef>
#include <cstdint>

size_t FuzzPSPayload(const uint8_t* data, size_t size);
size_t FuzzProbeImplicitSBR(const uint8_t* data, size_t size);
