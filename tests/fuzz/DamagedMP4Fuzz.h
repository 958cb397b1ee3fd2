// .m4a files with one damaged sample-size entry, read through ExtAudioFile:
// the damaged-stream entry (DamagedStreamFuzz.h) hands an input whose file
// (past the five control bytes) is an MP4 file, bytes 4 to 7 "ftyp", here.
// The file is read whole with the client sample type of control bit 0. With
// bit 5 of the control byte, one entry of its 'stsz' is damaged first (the
// entry by the first two seed bytes, the kind by the third: set to 0, its
// top bit set, or 100,000 too large). Where the file as given reads whole
// (every read status 0, nothing named as lost, its length delivered), the
// damaged one must open, read with status 0 to the same length, the frames
// read and those named as lost making it up, and lose no more than the
// frames of the damaged entry's chunk. The frames it reads are in frames,
// those it names as lost in lost, those of the file as given in intact.
#pragma once

#include "DamagedStreamFuzz.h"

#include <cstddef>
#include <cstdint>

bool IsMP4File(const uint8_t* bytes, size_t size);
DamagedStreamFuzzResult FuzzDamagedMP4(const uint8_t* data, size_t size);
