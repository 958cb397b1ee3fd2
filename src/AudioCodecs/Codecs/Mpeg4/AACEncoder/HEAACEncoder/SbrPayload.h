// The SBR extension payload of one single channel or channel pair element:
// the writer of sbr_extension_data (header, grid, delta directions, inverse
// filtering, envelope, noise floor, add harmonics), its bit counts, the
// optional 10-bit CRC, and the finish that sizes the payload for the AAC fill
// element that will carry it.
#pragma once

#include <cstdint>

#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRHuffman.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bitbuffer.h"

// The frame driver's per-element records. They stay outside the SBREnc
// namespace, where the channel analysis declares them.

// The sbr_header values of an element, in bitstream order from the
// amplitude resolution on.
struct SBRHeaderRecord {
    uint32_t mark;            // 1 once configured
    uint8_t unused;
    uint8_t ampRes;           // bs_amp_res
    uint8_t startIndex;       // bs_start_freq
    uint8_t stopIndex;        // bs_stop_freq
    uint8_t xoverBand;        // bs_xover_band
    uint8_t extra1;           // bs_header_extra_1
    uint8_t freqScale;        // bs_freq_scale
    uint8_t alterScale;       // bs_alter_scale
    uint8_t noiseBands;       // bs_noise_bands
    uint8_t extra2;           // bs_header_extra_2
    uint8_t limiterBands;     // bs_limiter_bands
    uint8_t limiterGains;     // bs_limiter_gains
    uint8_t interpolFreq;     // bs_interpol_freq
    uint8_t smoothingMode;    // bs_smoothing_mode
};

// What one element carries from frame to frame and writes its payload into.
struct SBRElementState {
    SBRHeaderRecord* header;
    uint32_t headerBits;
    uint32_t crcBits;
    uint32_t dataBits;
    uint32_t alignBits;
    uint32_t countField;
    uint32_t escapeCount;
    uint32_t payloadBits;       // finished size, fill-element overhead included; 0: no payload
    float splitThreshold;
    uint16_t k0;
    uint16_t k2;
    int32_t configuredStereoMode; // 0 mono, 1 left/right, 3 switch
    int32_t currentStereoMode;    // this frame's mode, set by the pair analysis
    uint8_t patchMode;
    uint8_t masterCount;
    uint8_t masterTable[65];
    SBREnc::SBRBandRecord* bands; // derived tables of the element
    int32_t noiseFloorOffset;
    BitBuffer* payload;
    BitBuffer* second;
    uint8_t crcFlag;
    uint8_t sendHeader;
    uint8_t extendedData;
    uint8_t coupling;
    uint8_t previousCoupling;
    uint8_t dropped;            // the last payload was over the limits and is not sent
};


namespace SBREnc {

// Extension types of the fill element's extension payload.
constexpr uint32_t kSBRExtensionData = 13;
constexpr uint32_t kSBRExtensionDataCrc = 14;

// Size of an element's payload buffer in bits.
constexpr int32_t kSBRPayloadBufferBits = 8192;
// The largest payload one fill element carries: a count of 15 plus an
// escape count of at most 255 gives 269 bytes.
constexpr uint32_t kSBRMaxPayloadBytes = 269;
// Bits of the SBR CRC.
constexpr uint32_t kSBRCrcBits = 10;

// The 10-bit CRC of SBR payloads: generator x^10 + x^9 + x^5 + x^4 + x + 1,
// register starting at 0, bits taken most significant first from bit
// firstBit of the words (bit 31 of a word is its first bit) on, count bits.
uint32_t SBRPayloadCrc(const uint32_t* words, int32_t firstBit, int32_t count);

// Stereo mode of a single channel element (pairs: kSBRStereoLeftRight or
// kSBRStereoSwitch).
constexpr int32_t kSBRStereoMono = 0;

// The codebooks of one kind of value: time and frequency direction, and
// the bits of a frequency-coded first value.
struct SBRCodebookSet {
    SBRHuffmanTableId time;
    SBRHuffmanTableId freq;
    uint32_t startBits;
};
// Envelope values at amplitude resolution 0 (1.5 dB) or 1 (3.0 dB), plain
// or balance.
SBRCodebookSet SBREnvelopeBooks(uint32_t ampRes, bool balance);
// Noise floor values, plain or balance.
SBRCodebookSet SBRNoiseBooks(bool balance);
// The codeword length of a delta; a delta outside the book counts as its
// nearest end.
uint32_t SBRDeltaLength(SBRHuffmanTableId book, int32_t delta);

// Bits of a header as written: 16, 21 with extra 1, and 6 more with extra 2.
uint32_t SBRHeaderBits(const SBRHeaderRecord& header);

class SBREncBits {
public:
    virtual ~SBREncBits() = default;

    // bits of sbr_single_channel_element (no header flag, no extended data).
    virtual uint32_t WriteSingleData(SBRElementState& element, const SBREnvelopeData& channel);
    // bs_header_flag, and the header when the element sends one this frame
    // (the flag is cleared then).
    virtual void WriteHeaderFlag(SBRElementState& element);
    virtual uint32_t CountGridBits(const SBREnvelopeData& channel);
    // The low-delay grid (time step 1): bs_frame_class in 1 bit, FIXFIX
    // (0) as in the ordinary grid, LD_TRAN (1) the 4-bit transient position
    // and one frequency resolution bit per envelope.
    virtual uint32_t CountGridBitsLowDelay(const SBREnvelopeData& channel);
    virtual void WriteGrid(BitBuffer* buffer, const SBREnvelopeData& channel);
    virtual void WriteGridLowDelay(BitBuffer* buffer, const SBREnvelopeData& channel);
    // Header flag, header, the element and bs_extended_data; returns the
    // data bits, measured from before the header flag (with the CRC's 10).
    virtual uint32_t WriteSingleElement(SBRElementState& element, const SBREnvelopeData& channel);
    // Resets the buffer and writes the extension type, with the CRC flag a
    // 10-bit placeholder after it.
    virtual void StartPayload(BitBuffer* buffer, bool crc);
    // Aligns, fills in the CRC, sets the count fields and the reported size.
    // A payload over 269 bytes or over the buffer is not sent: the buffer is
    // emptied, the reported size is 0 and the element's dropped flag is set.
    virtual void FinishPayload(SBRElementState& element, uint32_t dataBits);

    uint32_t WritePairElement(SBRElementState& element, const SBREnvelopeData& left,
                              const SBREnvelopeData& right);
    // The bits WritePairElement would write, without writing.
    uint32_t CountPairBits(const SBRElementState& element, const SBREnvelopeData& left,
                           const SBREnvelopeData& right);
    void WriteHeader(BitBuffer* buffer, const SBRHeaderRecord& header);
    void WriteDtdf(BitBuffer* buffer, const SBREnvelopeData& channel);
    uint32_t WritePairData(SBRElementState& element, const SBREnvelopeData& left,
                           const SBREnvelopeData& right);
    void WriteSingleChannel(BitBuffer* buffer, const SBREnvelopeData& channel);
    uint32_t CountNoiseBits(const SBREnvelopeData& channel);
    uint32_t CountEnvelopeBits(const SBREnvelopeData& channel);

protected:
    uint8_t mLowDelay = 0;

private:
    void Put(BitBuffer* buffer, uint32_t value, int32_t n);
    // Writes (or, with a null buffer, counts) one Huffman-coded delta.
    uint32_t PutDelta(BitBuffer* buffer, SBRHuffmanTableId book, int32_t delta);
    // The parts of a channel's data: written into buffer, or only counted
    // when buffer is null.
    uint32_t GridBits(BitBuffer* buffer, const SBREnvelopeData& channel);
    uint32_t LowDelayGridBits(BitBuffer* buffer, const SBREnvelopeData& channel);
    // tmp of a FIXFIX grid: the smallest i with 2^i >= the envelope count.
    static uint32_t FixFixEnvelopeField(const SBRGrid& grid);
    uint32_t EnvelopeBits(BitBuffer* buffer, const SBREnvelopeData& channel);
    uint32_t NoiseBits(BitBuffer* buffer, const SBREnvelopeData& channel);
    uint32_t InvfBits(BitBuffer* buffer, const SBREnvelopeData& channel);
    uint32_t HarmonicBits(BitBuffer* buffer, const SBREnvelopeData& channel);
    uint32_t DtdfBits(BitBuffer* buffer, const SBREnvelopeData& channel);
    uint32_t HeaderFlagBits(BitBuffer* buffer, const SBRElementState& element);
    uint32_t PairDataBits(BitBuffer* buffer, const SBRElementState& element, const SBREnvelopeData& left,
                          const SBREnvelopeData& right);

    int32_t mWritten = 0;   // bits written since StartPayload
    bool mOverflow = false; // a write would have gone past the buffer
};

} // namespace SBREnc
