// G.711 companding blitters: A-law and mu-law bytes to and from native
// 16-bit linear PCM. A blitter has no state; the nonlinear PCM stage owns one
// and calls Convert for every buffer it converts.
#pragma once

#include <Tonivex/TonivexBase.h>

class NonlinearPCMBlitter {
public:
    virtual ~NonlinearPCMBlitter();

    // Converts count samples: an encoder reads native Int16 and writes one
    // byte per sample, a decoder reads bytes and writes native Int16.
    virtual void Convert(const void* src, void* dst, UInt32 count) const = 0;

    // The linear side of a nonlinear stream: 'lpcm', signed and packed native
    // 16-bit samples, interleaved, with the stream's rate and channel count.
    virtual AudioStreamBasicDescription GetPCMFormat(const AudioStreamBasicDescription& nonlinear) const;
};

class ALawEncoder : public NonlinearPCMBlitter {
public:
    void Convert(const void* src, void* dst, UInt32 count) const override;
};

class ALawDecoder : public NonlinearPCMBlitter {
public:
    void Convert(const void* src, void* dst, UInt32 count) const override;
};

class ULawEncoder : public NonlinearPCMBlitter {
public:
    void Convert(const void* src, void* dst, UInt32 count) const override;
};

class ULawDecoder : public NonlinearPCMBlitter {
public:
    void Convert(const void* src, void* dst, UInt32 count) const override;
};

// Single-sample forms of the four conversions.
UInt8 ALawEncodeSample(SInt16 x);
SInt16 ALawDecodeSample(UInt8 code);
UInt8 ULawEncodeSample(SInt16 x);
SInt16 ULawDecodeSample(UInt8 code);
