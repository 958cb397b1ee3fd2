// Shared fixtures of the encoder object tests: input made by sox as WAVE
// and read back as float, a stream encoded through Open and EncodeFrame in
// any of the three stream forms, ADTS framing of raw packets, and the
// independent decoders (ffmpeg with every error fatal, faad).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"
#include "ToolSupport.h"

namespace aacobj {

constexpr uint32_t kSubtypeLC = 0x61616320; // 'aac '

// A layout tag for a channel count: the AAC layouts of the rate rules.
inline uint32_t LayoutFor(uint32_t channels)
{
    switch (channels) {
    case 1: return kLayoutTagMono;
    case 2: return kLayoutTagStereo;
    case 3: return 0x720003;
    case 4: return 0x740004;
    case 5: return 0x780005;
    case 6: return kLayoutTagAAC51;
    case 7: return kLayoutTagAAC61; // no channel configuration: a program config element
    default: return kLayoutTagAAC71;
    }
}

// Interleaved input on the 16-bit scale: sox writes a WAVE file of the
// synth expression, which sox reads back as 32-bit float.
inline std::vector<float> SoxInput(const std::string& synth, uint32_t rate, uint32_t channels, double seconds)
{
    tvxtools::ScratchDir dir("tvx_aacobj_in");
    const std::string wav = dir.Path() + "/in.wav";
    char head[256];
    std::snprintf(head, sizeof(head), "sox -n -r %u -c %u -b 16 '%s' synth %.3f ", rate, channels, wav.c_str(),
                  seconds);
    std::vector<uint8_t> bytes;
    if (!tvxtools::RunTool(std::string(head) + synth + " 2>/dev/null") ||
        !tvxtools::RunTool("sox '" + wav + "' -t f32 - 2>/dev/null", &bytes))
        return {};
    std::vector<float> x(bytes.size() / 4);
    std::memcpy(x.data(), bytes.data(), x.size() * 4);
    for (float& v : x)
        v *= 32768.0f;
    return x;
}

struct StreamSettings {
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t layoutTag = 0; // 0: LayoutFor(channels)
    uint32_t bitRate = 128000;
    uint16_t format = kAACStreamADTS;
    bool writeHeader = true;
    uint32_t delayMode = 0;
    uint32_t quality = 64;
    uint32_t packetSizeLimit = 0;
    uint32_t spop = 0;
    uint16_t controlMode = 0;
    uint16_t vbrQuality = 0; // variable rate (control mode 3)
};

inline AACEncoderConfig MakeConfig(const StreamSettings& s)
{
    AACEncoderConfig c{};
    c.inputSampleRate = s.rate;
    c.outputSampleRate = s.rate;
    c.bitRate = s.bitRate;
    c.channelLayoutTag = s.layoutTag != 0 ? s.layoutTag : LayoutFor(s.channels);
    c.bitstreamFormat = s.format;
    c.bitRateControlMode = s.controlMode;
    c.quality = s.quality;
    c.packetSizeLimit = s.packetSizeLimit;
    c.framesPerPacket = 1024;
    c.delayMode = s.delayMode;
    c.spop = s.spop;
    c.vbrQuality = s.vbrQuality;
    return c;
}

struct Encoded {
    int32_t openStatus = -1;
    std::vector<std::vector<uint8_t>> packets; // one per EncodeFrame call
    std::vector<uint8_t> bytes;                // all packets in order
    uint32_t priming = 0;
    uint32_t leadingFrames = 0;
    uint32_t lookahead = 0;
    uint32_t failedFrames = 0;
    uint32_t maxFrameBits = 0;
};

// The component's part: leadingFrames zero frames before the input, whole
// packets of input, and zero packets after it to drain the encoder.
inline Encoded EncodeThrough(AACEncoder& enc, const StreamSettings& s, const std::vector<float>& input,
                             uint32_t tailPackets = 3)
{
    Encoded out;
    AACEncoderConfig config = MakeConfig(s);
    out.openStatus = enc.Open(&config, s.writeHeader);
    if (out.openStatus != 0)
        return out;
    out.priming = enc.GetPrimingFrames(&config);
    out.leadingFrames = config.leadingFrames;
    out.lookahead = enc.GetLookaheadFrames();
    out.maxFrameBits = enc.GetMaxFrameBits();
    const uint32_t ch = s.channels;
    std::vector<float> x(size_t(config.leadingFrames) * ch, 0.0f);
    x.insert(x.end(), input.begin(), input.end());
    const uint32_t per = enc.GetInputSamplesPerFrame();
    x.resize(((x.size() + per - 1) / per + tailPackets) * per, 0.0f);
    std::vector<uint8_t> packet(out.maxFrameBits / 8 + 1);
    std::vector<float> frame(per);
    for (size_t at = 0; at + per <= x.size(); at += per) {
        std::copy(x.begin() + ptrdiff_t(at), x.begin() + ptrdiff_t(at + per), frame.begin());
        uint32_t bytes = 0;
        if (enc.EncodeFrame(frame.data(), per, &bytes, packet.data()) != 0) {
            ++out.failedFrames;
            out.packets.emplace_back();
            continue;
        }
        out.packets.emplace_back(packet.begin(), packet.begin() + bytes);
        out.bytes.insert(out.bytes.end(), packet.begin(), packet.begin() + bytes);
    }
    return out;
}

inline Encoded Encode(const StreamSettings& s, const std::vector<float>& input, uint32_t tailPackets = 3)
{
    std::unique_ptr<AACEncoder> enc = CreateAACEncoder(kSubtypeLC);
    return EncodeThrough(*enc, s, input, tailPackets);
}

inline uint32_t SfIndex(uint32_t rate)
{
    const uint32_t rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (uint32_t i = 0; i < 12; ++i)
        if (rates[i] == rate)
            return i;
    return 15;
}

// Raw packets behind ADTS headers of their own (channel configuration as
// given; 0 when a program config element is in the packets).
inline std::vector<uint8_t> WrapInADTS(const std::vector<std::vector<uint8_t>>& packets, uint32_t rate,
                                       uint32_t channelConfiguration)
{
    std::vector<uint8_t> out;
    for (const auto& p : packets) {
        if (p.empty())
            continue;
        const uint32_t len = uint32_t(p.size()) + 7;
        const uint32_t sf = SfIndex(rate);
        const uint8_t h[7] = {0xFF, 0xF1, uint8_t((1 << 6) | (sf << 2) | (channelConfiguration >> 2)),
                              uint8_t(((channelConfiguration & 3) << 6) | (len >> 11)), uint8_t((len >> 3) & 0xFF),
                              uint8_t(((len & 7) << 5) | 0x1F), 0xFC};
        out.insert(out.end(), h, h + 7);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline std::string WriteTemp(const tvxtools::ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& b)
{
    const std::string path = dir.Path() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    return path;
}

// ffmpeg with every error fatal: interleaved float output and its channel
// count; the error text when it fails.
inline std::string FFmpegDecode(const std::vector<uint8_t>& stream, const char* demuxer, std::vector<float>* pcm,
                                int* channels = nullptr)
{
    tvxtools::ScratchDir dir("tvx_aacobj_ff");
    const std::string in = WriteTemp(dir, "s.aac", stream), out = dir.Path() + "/s.f32";
    std::vector<uint8_t> text;
    const bool ok = tvxtools::RunTool("ffmpeg -nostdin -hide_banner -v error -err_detect explode -xerror -f " +
                                          std::string(demuxer) + " -i '" + in + "' -f f32le -acodec pcm_f32le '" +
                                          out + "' 2>&1",
                                      &text);
    const std::string message(text.begin(), text.end());
    if (!ok || !message.empty())
        return message.empty() ? "ffmpeg failed" : message;
    if (channels != nullptr)
        *channels = std::atoi(tvxtools::Output("ffprobe -v error -f " + std::string(demuxer) +
                                               " -show_entries stream=channels -of csv=p=0 '" + in + "'")
                                  .c_str());
    if (pcm != nullptr) {
        const std::vector<uint8_t> bytes = tvxtools::ReadFile(out);
        pcm->resize(bytes.size() / 4);
        std::memcpy(pcm->data(), bytes.data(), pcm->size() * 4);
    }
    return "";
}

// faad to WAVE; its error text, or empty. infoOnly: only `faad -i`.
inline std::string FaadDecode(const std::vector<uint8_t>& stream, bool infoOnly = false, std::string* info = nullptr)
{
    if (!tvxtools::HaveTool("faad"))
        return "";
    tvxtools::ScratchDir dir("tvx_aacobj_faad");
    const std::string in = WriteTemp(dir, "s.aac", stream), out = dir.Path() + "/s.wav";
    std::vector<uint8_t> text;
    const bool ok = tvxtools::RunTool(std::string("faad ") + (infoOnly ? "-i " : "-q ") + "-o '" + out + "' '" + in +
                                          "' 2>&1",
                                      &text);
    const std::string message(text.begin(), text.end());
    if (info != nullptr)
        *info = message;
    if (!ok || message.find("rror") != std::string::npos)
        return message.empty() ? "faad failed" : message;
    return "";
}

} // namespace aacobj
