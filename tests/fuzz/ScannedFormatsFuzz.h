// Arbitrary bytes as an MPEG audio, ADTS, AMR or AC-3 file and stream: the
// first byte chooses the type hint and the feeding, the rest is the file.
// Opened through the callback form (every property asked, every packet
// read) and parsed as a stream (whole, byte by byte through its start and
// in small pieces after it, or in larger pieces; then ended). Answers the
// number of packets read and delivered.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzScannedFormats(const uint8_t* data, size_t size);
