// ADTS and MPEG audio streams with damaged frame headers, read through
// ExtAudioFile. The first byte chooses the client sample type, how many
// headers the entry damages itself (so that even small mutations reach the
// resynchronisation) and whether the stream starts mid-frame (bytes cut from
// its front, junk put before it, or both), and (bit 5, MPEG audio) whether
// one header among the stream's first twelve frames is damaged; the next four
// seed which headers, bits and bytes; the rest is the file.
//
// With bit 5 of the control byte, an ADTS stream also has the payload of one
// of its first six frames damaged (a few bits flipped, its header intact).
//
// The check: a scanner of its own, written from the header syntax, finds the
// frames whose header and length are intact (a header that parses, of the
// file's rate and channel count and, for MPEG audio, its layer, whose frame
// ends where the next such header or the file ends). A read from the start that ends with 0 frames and status
// 0 has delivered at least those frames' samples, less the priming and two
// frames for every place the chain breaks (the frames on either side of
// damage are not always tellable from it), and less the intact ADTS frames
// whose payload the decoder refuses: the converter passes over fewer than
// four such packets in a row without a status, as ffmpeg's decoder drops
// them. A read that fails with a status is an answer; a short read reported
// as success is not. A stream whose only damage is one header among its
// first frames must open, be described by its own frames, keep the trim its
// encoder header states (unless the damage is in that header's frame) and
// read. For ADTS, the frames read and those the reads name as left out
// (ExtAudioFile's lost frames) make up the length it promises. With that one
// MPEG audio header damaged and nothing else, in a stream that is otherwise
// one chain of intact frames, the stream is also parsed by
// AudioFileStream in pieces and its packets decoded by a converter of their
// own: no frame of it louder than twice the undamaged stream's decode
// around its place (the frames after a skipped frame take no main data from
// before it).
#pragma once

#include <cstddef>
#include <cstdint>

struct DamagedStreamFuzzResult {
    const char* failure = nullptr; // null when every check held
    long long frames = 0;          // frames delivered
    long long intact = 0;          // intact frames the scanner found
    long long refused = 0;         // of those, ADTS frames the decoder refuses
    long long lost = 0;            // frames the reads named as left out
};

DamagedStreamFuzzResult FuzzDamagedStream(const uint8_t* data, size_t size);
