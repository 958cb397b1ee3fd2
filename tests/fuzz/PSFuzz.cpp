#include "PSFuzz.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACImplicitSBR.h"
#include "AudioCodecs/Codecs/AACDecoder/PS/PSProcessor.h"
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRElement.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

namespace {
// Frames run per input. The processor carries its state (parameter history,
// the hybrid filters' and decorrelator's delays) across far fewer frames
// than this; more frames of the same input repeat that work.
constexpr size_t kMaxPSFrames = 32;
} // namespace

size_t FuzzPSPayload(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t upperBand = static_cast<uint8_t>(data[0] % 65);
    SBRConfig config{1, 2048, 22050, 5, 16};
    PSDataRecord record;
    PSProcessor ps(&config);
    ps.Initialize(record);
    ps.SetUpperBand(upperBand);
    std::vector<float> re(42 * 64), im(42 * 64);
    float* rowsRe[42];
    float* rowsIm[42];
    for (int r = 0; r < 42; ++r) {
        rowsRe[r] = re.data() + 64 * r;
        rowsIm[r] = im.data() + 64 * r;
    }
    size_t at = 1, frames = 0;
    while (at < size && frames < kMaxPSFrames) {
        size_t length = data[at++];
        if (length > size - at)
            length = size - at;
        // Exactly the payload's bytes, so that a read past them shows.
        std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        WordBitReader reader(payload.empty() ? nullptr : payload.data(), payload.size());
        if (ReadPSData(record, reader) != 0 || ps.DecodeParameters(record) != 0)
            std::abort();
        if (record.numEnvelopes < 1 || record.numEnvelopes > 5 ||
            record.border_position[record.numEnvelopes] != 32)
            std::abort();
        for (uint32_t e = 0; e < record.numEnvelopes; ++e)
            if (record.border_position[e + 1] <= record.border_position[e])
                std::abort();
        for (size_t i = 0; i < re.size(); ++i) {
            re[i] = static_cast<float>((i * 7 + frames * 13) % 29) - 14.0f;
            im[i] = static_cast<float>((i * 11 + frames * 5) % 31) - 15.0f;
        }
        if (ps.ProcessFrame(record, rowsRe, rowsIm, upperBand) != 0 || ps.SynthesizeRight() != 0)
            std::abort();
        for (uint32_t i = 0; i < 2048; ++i)
            if (!std::isfinite(ps.RightPcm()[i]))
                std::abort();
        ++frames;
    }
    return frames;
}

size_t FuzzProbeImplicitSBR(const uint8_t* data, size_t size)
{
    ScopedDecoderConfig config;
    UInt32 header = 0, payload = 0;
    if (size < 7 || ADTSFrameToDecoderConfig(data, UInt32(size), header, config.c, &payload) != 0 || payload == 0 ||
        header > size || payload > size - header)
        return 0;
    std::vector<uint8_t> first(data + header, data + header + payload);
    WordBitReader reader(first.data(), first.size());
    if (ProbeImplicitSBR(reader, config.c) != 0)
        return 0;
    if (config.c.sbrPresent == 1 && config.c.extensionSamplingFrequency.Get() != 2 * config.c.samplingFrequency.Get())
        std::abort();
    AACDecoderCore decoder;
    if (decoder.Configure(config.c) != 0)
        return 0;
    std::vector<float> planes(size_t(kAACMaxOutputChannels) * 2048);
    AACOutputRequest request{};
    request.gain = 1.0f / 32768.0f;
    request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
    for (uint32_t c = 0; c < kAACMaxOutputChannels; ++c)
        request.buffers[c] = planes.data() + size_t(c) * 2048;
    size_t at = 0, decoded = 0;
    while (at + 7 <= size && decoded < 64) {
        // 13-bit frame length of the ADTS header.
        const size_t length = (size_t(data[at + 3] & 3) << 11) | (size_t(data[at + 4]) << 3) | (data[at + 5] >> 5);
        const size_t headerSize = (data[at + 1] & 1) != 0 ? 7 : 9;
        if (length <= headerSize || length > size - at)
            break;
        std::vector<uint8_t> unit(data + at + headerSize, data + at + length);
        at += length;
        if (decoder.DecodeAccessUnit(unit.data(), uint32_t(unit.size()), request) == 0) {
            if (config.c.psPresent == 1 && request.channels != 2)
                std::abort();
            ++decoded;
        } else {
            decoder.Reset();
        }
    }
    return decoded;
}
