// The interface that the AAC decoder components drive their decoder objects
// through, the output request that they hand to every access unit, and the
// handlers that receive the extension payloads of fill elements.
#pragma once

#include "AudioCodecs/Codecs/Base/ACBitStream.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <cstdint>

// The decoder's own failure status.
constexpr int32_t kAACDecoderFailure = -1;

// The most output channels a decoder object writes.
constexpr uint32_t kAACMaxOutputChannels = 12;

// formatFlags bits of an output request.
constexpr uint32_t kAACOutputFloat = 1u << 0;
constexpr uint32_t kAACOutputPlanar = 1u << 5;

struct AACOutputRequest {
    // Interleaved output uses buffers[0] only; planar output one per channel.
    void* buffers[kAACMaxOutputChannels];
    // Applied to every sample on output (the decoded samples are on a 16-bit
    // integer scale): 1/32768 for float output, 1.0 for 16-bit integers.
    float gain;
    uint32_t frames;      // written by the decoder
    uint16_t channels;    // written by the HE decoder only
    uint32_t formatFlags; // bit 0 float, bit 5 planar; else 16-bit signed
    uint32_t sbrDelay;    // written by the HE decoder only
    uint8_t downmixToStereo;
    // Bytes each output buffer holds; 0: the caller sized them for any
    // frame this decoder can produce. A frame that would not fit (a stream
    // turning to more channels or frames than the buffers were sized for)
    // is refused with nothing written.
    uint64_t capacityBytes;
};

// Whether a frame of `frames` samples per channel, in the request's output
// form, fits the request's buffers.
inline bool AACOutputFits(const AACOutputRequest& request, uint32_t channels, uint32_t frames, bool isFloat,
                          bool isPlanar)
{
    if (request.capacityBytes == 0)
        return true;
    const uint64_t need = uint64_t(frames) * (isFloat ? 4u : 2u) * (isPlanar ? 1u : channels);
    return need <= request.capacityBytes;
}

class AACDecoderBase {
public:
    virtual ~AACDecoderBase() = default;
    // 0 on success.
    virtual int32_t Configure(const AACDecoderConfig& config) = 0;
    virtual void Reset() = 0;
    // Decodes one raw_data_block; 0 on success, otherwise nothing is written.
    virtual int32_t DecodeAccessUnit(const uint8_t* data, uint32_t byteCount, AACOutputRequest& request) = 0;
};

// Receives the payload of one extension type of fill elements.
class AACExtensionPayloadHandler {
public:
    virtual ~AACExtensionPayloadHandler() = default;
    // bitsLeftInPayload: the payload bits after the extension type; on
    // return, the bits the handler left unread. channelElementKey: the key
    // of the channel element read last, 0xFFFFFFFF when none came before.
    virtual int32_t Parse(WordBitReader& reader, int32_t& bitsLeftInPayload, uint32_t channelElementKey) = 0;
    // The 4-bit extension_type served.
    virtual uint32_t GetExtensionType() const = 0;
};
