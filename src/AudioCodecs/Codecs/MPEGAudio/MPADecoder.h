// MPEG audio frame decoder: the frame header, the decoder state, the bounded
// bit reader, the frame buffer that holds appended input, and the operations
// that find, check and decode one frame at a time.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstdint>
#include <cstring>

// Frame-decoder codes of MPADecodeFrame.
enum : int32_t {
    kMPAFrameDecoded = 0,
    kMPAMainDataMissing = 0x41010002,
    kMPANeedNextHeader = static_cast<int32_t>(0x81010001u),
    kMPANeedMoreInput = static_cast<int32_t>(0x81010003u),
    kMPANoFrame = static_cast<int32_t>(0xC1010001u),
    kMPAFrameTooLarge = static_cast<int32_t>(0xC1010003u),
    kMPABadOutputKind = static_cast<int32_t>(0xC0000001u),
};

constexpr uint32_t kMPAMaxPayload = 1792;
// The reservoir keeps at most the 511 bytes a frame may refer back to plus
// one whole payload, so main data that a stream legally carries is never
// dropped.
constexpr uint32_t kMPAReservoirSize = 511 + kMPAMaxPayload;
constexpr uint32_t kMPAFrameBufferSize = 8192;
constexpr uint32_t kMPAMaxFrameSamples = 2304;

enum : uint32_t { kMPAOutputInt16 = 0, kMPAOutputFloat32 = 1 };

struct MPAHeader {
    uint32_t syncword = 0;
    uint32_t version = 0;
    uint32_t layer = 0;
    uint32_t protection = 0;
    uint32_t bitRateIndex = 0;
    uint32_t sampleRateIndex = 0;
    uint32_t padding = 0;
    uint32_t privateBit = 0;
    uint32_t mode = 0;
    uint32_t modeExtension = 0;
    uint32_t copyright = 0;
    uint32_t original = 0;
    uint32_t emphasis = 0;
};

struct MPAFrameInfo {
    bool valid = false;
    uint32_t rateRow = 0;
    uint32_t layerIndex = 0;
    bool lsf = false;
    bool stereo = false;
    uint32_t channels = 0;
    uint32_t mode = 0;
    bool crcPresent = false;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
    uint32_t payloadBytes = 0;
    uint32_t slots = 0;
    uint32_t bound = 0;
    uint32_t sblimit = 0;
    uint32_t allocTable = 0;
    uint32_t samplesPerFrame = 0;
};

// Reads fields most significant bit first over a byte range. Reads past the
// end give zero bits and never touch memory outside the range; the position
// may run past the end, which callers check where it matters.
class MPABitReader {
public:
    void Set(const uint8_t* data, uint32_t length)
    {
        mData = data;
        mLength = length;
        mPos = 0;
    }
    uint32_t Peek(unsigned bits) const
    {
        if (bits == 0)
            return 0;
        const uint64_t byte = mPos >> 3;
        uint32_t window = 0;
        if (byte + 4 <= mLength) {
            const uint8_t* p = mData + byte;
            window = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        } else {
            for (uint64_t i = 0; i < 4; ++i)
                window = (window << 8) | (byte + i < mLength ? mData[byte + i] : 0u);
        }
        window <<= (mPos & 7);
        return window >> (32 - bits);
    }
    // Up to 24 bits.
    uint32_t Read(unsigned bits)
    {
        const uint32_t v = Peek(bits);
        mPos += bits;
        return v;
    }
    void Skip(uint64_t bits) { mPos += bits; }
    uint64_t Position() const { return mPos; }
    void SetPosition(uint64_t pos) { mPos = pos; }
    uint32_t Length() const { return mLength; }
    const uint8_t* Data() const { return mData; }

private:
    const uint8_t* mData = nullptr;
    uint32_t mLength = 0;
    uint64_t mPos = 0;
};

struct MPAGranuleInfo {
    uint32_t part2_3_length;
    uint32_t big_values;
    uint32_t global_gain;
    uint32_t scalefac_compress;
    uint32_t window_switching_flag;
    uint32_t block_type;
    uint32_t mixed_block_flag;
    uint32_t table_select[3];
    uint32_t subblock_gain[3];
    uint32_t region0_count;
    uint32_t region1_count;
    uint32_t preflag;
    uint32_t scalefac_scale;
    uint32_t count1table_select;
};

// What the Huffman decoding found out about one granule and channel.
struct MPASpectrumBounds {
    uint32_t count;
    uint32_t nsb;
    uint32_t nzEnd;
    bool beyondLong;
    uint32_t longBands;
    uint32_t shortBands;
    uint32_t windowBands[3];
};

struct MPAKernels;

struct MPADecoderState {
    // The kernel forms this decoder runs (MPAKernels.h), chosen when it is
    // made.
    const MPAKernels* kernels;
    MPAHeader header;
    MPAFrameInfo info;

    uint8_t payload[kMPAMaxPayload];
    uint32_t payloadLength;
    MPABitReader reader;
    uint16_t crc;

    // Layer III
    uint8_t reservoir[kMPAReservoirSize];
    uint32_t reservoirFill;
    uint32_t main_data_begin;
    uint32_t scfsi[2];
    MPAGranuleInfo granule[2][2];
    uint8_t scalefacLong[2][2][22];
    uint8_t scalefacShort[2][2][13][3];
    uint8_t isLimitLong[22];
    uint8_t isLimitShort[13];
    int16_t values[580];
    MPASpectrumBounds bounds[2][2];
    alignas(16) float spectrum[2][576];
    float reorder[576];
    float overlap[2][32][18];

    // Layers I and II
    uint8_t allocation[2][32];
    uint8_t scfsi2[2][32];
    uint16_t scaleIndex[2][32][3];

    // Synthesis
    alignas(16) float subband[2][36][32];
    alignas(16) float v[2][1024];
    uint16_t vPos[2];

    uint32_t samplesPerChannel;
};

// Converts float samples to 16-bit integers for output kind 0; supplied by
// the component (the library's float-to-Int16 conversion).
typedef void (*MPAFloatToInt16Proc)(const float* in, int16_t* out, uint32_t count);

constexpr uint32_t kMPAMaxInputBreaks = 8;

struct MPAFrameBuffer {
    MPADecoderState* mDecoder = nullptr;
    MPAHeader mReference;
    uint32_t mReferenceWord = 0;
    bool mSynced = false;
    uint64_t mCount = 0;
    uint8_t mBytes[kMPAFrameBufferSize];
    MPAFloatToInt16Proc mToInt16 = nullptr;
    // Offsets into mBytes, ascending, where input begins that does not
    // follow the bytes before it (the source passed over a stretch of the
    // stream): main data held from before such a point is not the data the
    // frames after it refer to.
    uint64_t mBreaks[kMPAMaxInputBreaks] = {};
    uint32_t mBreakCount = 0;
};

// Marks the end of the bytes held as a break: what is appended next does
// not follow them.
void MPANoteInputBreak(MPAFrameBuffer* buffer);
// Empties the frame buffer (bytes and breaks).
void MPAEmptyFrameBuffer(MPAFrameBuffer* buffer);

int32_t MPAParseHeader(uint32_t word, MPAHeader* header);
int32_t MPACheckHeader(const MPAHeader& header, MPAFrameInfo* info);

int32_t MPADecoderCreate(MPADecoderState** state);
void MPADecoderDestroy(MPADecoderState* state);
void MPADecoderReset(MPADecoderState* state);
// Sets the synthesis and transform overlap to what silence leaves (as after
// a reset), keeping the main data held.
void MPADecoderSilenceSynthesis(MPADecoderState* state);

int32_t MPADecodePayload(MPADecoderState* state, float* output);
int32_t MPADecodeFrame(MPAFrameBuffer* buffer, void* output, uint32_t capacity, uint32_t* bytesWritten,
                       uint32_t outputKind);

// Layer decoders and synthesis (internal to the frame decoder).
int32_t DecodeLayer1(MPADecoderState* state);
int32_t DecodeLayer2(MPADecoderState* state);
int32_t DecodeLayer3Frame(MPADecoderState* state);
void DecodeLayer3Granule(MPADecoderState* state, uint32_t gr);
int32_t SynthesizeFrame(MPADecoderState* state, float* output);
