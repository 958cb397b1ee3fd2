// The 32-bit header that opens every MPEG-1, MPEG-2 and MPEG-2.5 audio frame
// of layers I, II and III: its decoder, shared by the MPEG audio file class,
// its stream parser and whoever else must describe MPEG audio from a frame.
#pragma once

#include <Tonivex/AudioFile.h>

#include <cstddef>

enum : UInt32 {
    kMPEGFormatLayer1 = 0x2E6D7031, // '.mp1'
    kMPEGFormatLayer2 = 0x2E6D7032, // '.mp2'
    kMPEGFormatLayer3 = 0x2E6D7033, // '.mp3'
};

struct MPEGAudioHeaderInfo {
    UInt32 mHeader;           // the header word, first byte most significant
    UInt8 mVersion;           // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    UInt8 mLayer;             // 1 to 3
    UInt32 mFrameSize;        // bytes, padding included
    UInt32 mMaxFrameSize;     // at the highest bit rate of the row, with this header's padding
    UInt32 mBitRate;          // bit/s
    UInt32 mKilobitRate;      // kbit/s
    AudioStreamBasicDescription mFormat; // sample rate, format ID, frames per packet, channels
};

struct MPEGAudioHeaderRecord {
    bool mValid;
    MPEGAudioHeaderInfo mInfo;
};

// True for a usable header: sync, version and layer not reserved, a bit-rate
// index other than 0 (free format) and 15, a sample-rate index other than 3.
bool DecodeMPEGAudioHeader(UInt32 header, MPEGAudioHeaderInfo& info);
// Clears the record, then decodes the first four bytes (big-endian) when
// there are at least four.
void ReadMPEGAudioHeader(const void* bytes, UInt32 count, MPEGAudioHeaderRecord& record);
// True when the count bytes at p start with an MPEG audio frame whose end
// is the start of another of the same version, layer and sample rate: the
// bytes are MPEG audio there, not a chance sync in other data.
bool MPEGFramePairAt(const UInt8* p, size_t count);
// '.mp1', '.mp2' or '.mp3' for layers 1 to 3, else 0.
UInt32 MPEGAudioFormatID(const MPEGAudioHeaderRecord& record);
// The byte at i is 0xFF and the top three bits of the next are set.
inline bool HasMPEGSync(const UInt8* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }
inline UInt32 ReadBE32(const UInt8* p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}
