// Stream-level frame handling of the MPEG audio decoder: the input packets
// appended into the frame buffer, one frame decoded per produce call, the
// removal of the decoder delay at the start and the zero frames that replace
// it at the end of the stream. The decoder component is a thin layer over
// this: it owns the formats, the cookie and the properties, and passes its
// AppendInputData and ProduceOutputPackets calls here.
#pragma once

#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"

#include <Tonivex/TonivexBase.h>

#include <cstdint>

// Produce statuses.
enum : uint32_t {
    kMPAProduceFailure = 1,
    kMPAProduceSuccess = 2,
    kMPAProduceSuccessHasMore = 3,
    kMPAProduceNeedsMoreInput = 4,
    kMPAProduceEndOfStream = 5,
};

// Statuses thrown (as 32-bit integers, like every codec failure).
enum : OSStatus {
    kMPAStatusBadState = TVX_FOURCC('!', 's', 't', 't'),
    kMPAStatusBadData = TVX_FOURCC('!', 'd', 'a', 't'),
    kMPAStatusBuffer = TVX_FOURCC('!', 'b', 'u', 'f'),
};

constexpr uint32_t kMPALayer12DecoderDelay = 241;
constexpr uint32_t kMPALayer3DecoderDelay = 529;

// What the stream decoder needs of the component's current formats.
struct MPAStreamFormat {
    uint32_t inputBytesPerPacket = 0;    // 0: packets come with descriptions
    uint32_t inputFramesPerPacket = 1152;
    uint32_t inputChannels = 2;
    uint32_t outputBytesPerFrame = 8;
    uint32_t outputBitsPerChannel = 32;  // 32: float output, else 16-bit
};

// Frames per input packet from a magic cookie: 'frma' atoms are skipped;
// an MPEG Layer-3 wave format atom then gives the low byte of its
// frames-per-block field. Anything else leaves `current`.
uint32_t MPAFramesPerBlockFromCookie(const uint8_t* cookie, uint32_t size, uint32_t current);

class MPAStreamDecoder {
public:
    explicit MPAStreamDecoder(uint32_t decoderDelay);
    ~MPAStreamDecoder();
    MPAStreamDecoder(const MPAStreamDecoder&) = delete;
    MPAStreamDecoder& operator=(const MPAStreamDecoder&) = delete;

    // Replaces the frame buffer and decoder state with fresh ones and
    // resets. Throws kTvxMemFullErr (leaving no state) when they cannot be
    // made, so that the component's Initialize fails.
    void Initialize(const MPAStreamFormat& format, uint32_t framesPerBlock);
    bool HasState() const { return mFrameBuffer != nullptr; }
    // Clears the buffered byte count; the state stays until the next
    // Initialize or destruction.
    void Uninitialize() { mBytesBuffered = 0; }
    void Reset();

    void SetLeadingFrames(uint32_t leading);
    uint32_t LeadingFrames() const { return mLeadingFrames; }
    uint32_t DecoderDelay() const { return mDecoderDelay; }
    uint32_t BytesBuffered() const { return mBytesBuffered; }
    void SetInt16Converter(MPAFloatToInt16Proc proc);

    // The input appended from now on does not follow what was appended
    // before (its source passed over part of the stream): the frames after
    // the break use no main data from before it.
    void NoteInputBreak();
    // Takes at most one packet; see the component's AppendInputData.
    void AppendInputData(const void* data, uint32_t& ioByteSize, uint32_t& ioPackets,
                         const AudioStreamPacketDescription* descriptions);
    // Decodes at most one frame; returns a produce status.
    uint32_t ProduceOutputPackets(void* output, uint32_t& ioByteSize, uint32_t& ioPackets);

private:
    MPAFrameBuffer* mFrameBuffer = nullptr;
    MPAStreamFormat mFormat;
    MPAFloatToInt16Proc mToInt16 = nullptr;
    uint32_t mFramesPerBlock = 1;
    uint32_t mBytesBuffered = 0;
    uint32_t mFramesToDrop;
    uint32_t mDecoderDelay;
    uint32_t mLeadingFrames = 0;
    uint32_t mTrailingFramesLeft;
    bool mEndOfInput = false;
};
