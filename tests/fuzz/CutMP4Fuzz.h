// MP4-family files cut short at a point the input chooses, as a download
// that stopped leaves them: the first four bytes give the cut (a share of
// the file's length), the rest is the file. The cut file is opened through
// the callbacks under each of the family's types, every packet is read, and
// the audio read through ExtAudioFile to the end; then, as an .m4a with 1000
// bytes of its audio data zeroed where the cut share points, read to the
// end past the packets the decoder refuses (seeking a packet past each read
// that fails, as the ExtAudioFile guide says).
//
// Besides running under the sanitizers, the entry checks that the packets a
// cut file offers lie inside the bytes that are there: their count and
// their bytes in all are bounded by the cut length, and no read delivers
// more than asked; that a read failing on damaged packets leaves the
// position where it began, and that reading past them delivers the frames
// of the undamaged file less those of the packets the damage touches and
// one more for each seek.
#pragma once

#include <cstddef>
#include <cstdint>

struct CutMP4FuzzResult {
    const char* failure = nullptr; // null when every check held
    long long packets = 0;         // packets read
    long long frames = 0;          // frames ExtAudioFile delivered
    long long damagedFrames = 0;   // frames read past the zeroed bytes
    long long damagedSeeks = 0;    // reads that failed there and were passed by a seek
};

CutMP4FuzzResult FuzzCutMP4(const uint8_t* data, size_t size);
