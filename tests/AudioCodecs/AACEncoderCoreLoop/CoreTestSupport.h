// Shared fixtures of the encoder core tests: a core opened through the
// interface for a layout, rate, bit rate, quality and strategy; a test-side
// frame writer (elements in configuration order, fill, END, byte alignment,
// an ADTS header); signals made at test time; the independent decoders.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aacencifc.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_aac.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/prconfig.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace aaccore_test {

inline std::string Message(ErrorRecord* e)
{
    std::string text = e != nullptr && e->message != nullptr ? e->message : "";
    DeleteError(e);
    return text;
}

struct CoreSettings {
    uint32_t channels = 2;
    bool hasLfe = false;
    bool twoPairs = false;
    int32_t channelConfiguration = -1; // -1: the layout's own (0 from 7 channels on)
    uint32_t sampleRate = 44100;
    uint32_t bitRate = 128000;
    uint32_t quality = 64;
    uint16_t strategy = 0;
    uint32_t packetSizeLimit = 0;
    uint32_t msAllowed = 1;
    uint32_t tnsAllowed = 1;
    uint32_t intensityAllowed = 0;
    uint32_t scalingMode = 2; // below 2 the input gain control runs
};

inline int32_t DefaultChannelConfiguration(const CoreSettings& s)
{
    if (s.channelConfiguration >= 0)
        return s.channelConfiguration;
    switch (s.channels) {
    case 1: case 2: case 3: case 5: return int32_t(s.channels);
    case 4: return s.twoPairs ? 0 : 4;
    case 6: return s.hasLfe ? 6 : 0;
    case 8: return s.hasLfe ? 7 : 0;
    default: return 0;
    }
}

// A core and the parameter set and configuration it was opened with.
struct Core {
    CoreParameterSet* params = nullptr;
    AACEncoderCoreConfig config{};
    EncoderCoreInstance* core = nullptr;
    std::string error;
    int32_t channelConfiguration = 0;

    explicit Core(const CoreSettings& s)
    {
        EXPECT_EQ(CreateParameterSet(&params), nullptr);
        const uint32_t adts = 1, fpp = 1024, controlMode = s.strategy;
        const float rate = float(s.sampleRate);
        SetParameter(params, kCoreParamAdts, &adts);
        SetParameter(params, kCoreParamOutputSampleRate, &rate);
        SetParameter(params, kCoreParamFramesPerPacket, &fpp);
        SetParameter(params, kCoreParamQuality, &s.quality);
        SetParameter(params, kCoreParamBitRateControlMode, &controlMode);
        const uint32_t objectType = 2;
        SetParameter(params, kCoreParamObjectType, &objectType);
        channelConfiguration = DefaultChannelConfiguration(s);
        config.parameters = params;
        config.coreSampleRate = rate;
        config.bitRate = s.bitRate;
        const uint32_t full = s.channels - (s.hasLfe ? 1 : 0);
        config.bitRatePerChannel = s.bitRate / std::max(full, 1u);
        config.objectType = 2;
        config.vbrQualityIndex = -1;
        ErrorRecord* e = BuildElementConfig(&config.channelMapping, int32_t(s.channels), channelConfiguration,
                                            s.hasLfe, s.twoPairs, 0, s.tnsAllowed, s.msAllowed,
                                            s.intensityAllowed);
        if (e == nullptr)
            e = OpenCore(&core, &config, s.strategy, s.packetSizeLimit, 0, int32_t(s.sampleRate), s.scalingMode, 0,
                         nullptr);
        error = Message(e);
    }
    ~Core()
    {
        CloseCore(core);
        FreeElementConfig(&config.channelMapping);
        DeleteParameterSet(params);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
};

inline uint32_t SfIndexOf(uint32_t rate)
{
    const int32_t i = SampleRateIndex(float(rate));
    return i < 0 ? 15u : uint32_t(i);
}

// Per written frame: its bytes and the bits the loop was allowed.
struct WrittenFrame {
    std::vector<uint8_t> bytes;
    int32_t loopBits = 0;
    int32_t maxBits = 0;
    int32_t minBits = 0;
    int32_t blockBits = 0;
    int32_t usedBits = 0; // raw data block without fill and alignment
};

// The test-side frame writer: the coded channels in element order, a PCE
// first when the channel configuration is 0, fill for what the reservoir
// cannot hold, END and byte alignment, behind an ADTS header.
inline ErrorRecord* WriteCoreFrame(EncoderCoreInstance* core, int32_t channelConfiguration, WrittenFrame* out)
{
    std::unique_ptr<BitBuffer, void (*)(BitBuffer*)> b(CreateBitBuffer(8 * 8192 + 4000), DeleteBitBuffer);
    BitEncoderState* be = core->bitEncoder;
    const ElementConfig& map = be->elementConfig;
    if (ErrorRecord* e = WriteAdtsHeader(b.get(), 0, 1, 0x7FF, 1, uint32_t(channelConfiguration),
                                         uint32_t(be->sfIndex), false, 0, 0, 0, 0, 0, nullptr))
        return e;
    std::vector<ProgramElement> program;
    for (int32_t i = 0; i < map.elementCount; ++i) {
        const uint32_t* w = map.elements[i]->word;
        if (w[kCoreElemType] != kCorePce)
            program.push_back({w[kCoreElemType], w[kCoreElemTag]});
    }
    for (int32_t i = 0; i < map.elementCount; ++i) {
        const uint32_t* w = map.elements[i]->word;
        ErrorRecord* e = nullptr;
        switch (w[kCoreElemType]) {
        case kCorePce: {
            ProgramConfig pc{};
            pc.objectType = 1;
            pc.sfIndex = uint32_t(be->sfIndex);
            int32_t bits = 0;
            e = WritePceElement(&pc, core->channelCount, program.data(), uint32_t(program.size()), b.get(), &bits);
            break;
        }
        case kCoreSce:
            e = WriteSce(w[kCoreElemTag], GetCoreChannelView(core, w[kCoreElemChannel]), 2, false, b.get());
            break;
        case kCoreLfe:
            e = WriteLfe(w[kCoreElemTag], GetCoreChannelView(core, w[kCoreElemChannel]), 2, b.get());
            break;
        case kCoreCpe:
            e = WriteCpe(w[kCoreElemTag], GetCoreChannelView(core, w[kCoreElemChannel]),
                         GetCoreChannelView(core, w[kCoreElemSecond]), CoreElementHasCommonWindow(core, uint32_t(i)),
                         2, false, b.get());
            break;
        default: break;
        }
        if (e != nullptr)
            return e;
    }
    const int32_t used = GetBitsHeld(b.get()) - 56 + 3; // with END
    out->usedBits = used;
    out->blockBits = be->blockBits;
    out->maxBits = be->maxFrameBits;
    out->minBits = be->minFrameBits;
    out->loopBits = be->loopBits;
    const int32_t fill = SettleReservoir(be->reservoir, be->blockBits - used);
    const int32_t left = WriteFillElements(b.get(), nullptr, fill);
    (void)left;
    WriteBits(b.get(), 7, 3);
    WriteBits(b.get(), 0, (8 - GetBitsHeld(b.get()) % 8) % 8);
    const int32_t held = GetBitsHeld(b.get());
    MoveWritePosition(b.get(), -held);
    if (ErrorRecord* e = WriteAdtsHeader(b.get(), uint32_t(held / 8), 1, 0x7FF, 1, uint32_t(channelConfiguration),
                                         uint32_t(be->sfIndex), false, 0, 0, 0, 0, 0, nullptr))
        return e;
    MoveWritePosition(b.get(), held - 56);
    out->bytes.resize(size_t(held / 8));
    for (auto& byte : out->bytes)
        byte = uint8_t(ReadBits(b.get(), 8));
    return nullptr;
}

// Planar input of `frames` frames of 1024 samples per channel, on the
// 16-bit scale: fn(channel, sample index) gives the value.
using SignalFn = std::function<float(uint32_t, size_t)>;

struct EncodedStream {
    std::vector<uint8_t> adts;
    std::vector<WrittenFrame> frames;
    std::string error;
};

// Called after each frame is quantised, before it is written.
using FrameHook = std::function<void(EncoderCoreInstance*, size_t frame)>;

inline EncodedStream EncodeSignal(Core& c, size_t frames, const SignalFn& fn, const FrameHook& hook = nullptr)
{
    EncodedStream out;
    if (c.core == nullptr) {
        out.error = "no core: " + c.error;
        return out;
    }
    const uint32_t n = c.core->channelCount;
    std::vector<float> block(size_t(1024) * n);
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t ch = 0; ch < n; ++ch)
            for (size_t k = 0; k < 1024; ++k)
                block[ch * 1024 + k] = fn(ch, f * 1024 + k);
        std::string e = Message(EncodeCoreFrame(c.core, block.data()));
        if (e.empty())
            e = Message(QuantizeCoreFrame(c.core, 0));
        if (e.empty() && hook)
            hook(c.core, f);
        WrittenFrame w;
        if (e.empty())
            e = Message(WriteCoreFrame(c.core, c.channelConfiguration, &w));
        if (e.empty())
            e = Message(FinishCoreFrame(c.core, uint32_t(w.bytes.size()), 0));
        if (!e.empty()) {
            out.error = "frame " + std::to_string(f) + ": " + e;
            return out;
        }
        out.adts.insert(out.adts.end(), w.bytes.begin(), w.bytes.end());
        out.frames.push_back(std::move(w));
    }
    return out;
}

inline bool WriteBytes(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Decodes with ffmpeg (every error fatal) into interleaved float samples;
// the error text when it fails.
inline std::string FfmpegDecode(const std::vector<uint8_t>& adts, std::vector<float>* pcm)
{
    tvxtools::ScratchDir dir("tvx_aaccore");
    const std::string in = dir.Path() + "/s.aac", outPath = dir.Path() + "/s.f32";
    if (!WriteBytes(in, adts.data(), adts.size()))
        return "cannot write";
    std::vector<uint8_t> text;
    const bool ok = tvxtools::RunTool("ffmpeg -nostdin -hide_banner -v error -err_detect explode -xerror -f aac -i '" +
                                          in + "' -f f32le -acodec pcm_f32le '" + outPath + "' 2>&1",
                                      &text);
    std::string message(text.begin(), text.end());
    if (!ok || !message.empty())
        return message.empty() ? "ffmpeg failed" : message;
    if (pcm != nullptr) {
        const std::vector<uint8_t> bytes = tvxtools::ReadFile(outPath);
        pcm->resize(bytes.size() / 4);
        std::memcpy(pcm->data(), bytes.data(), pcm->size() * 4);
    }
    return "";
}

// Decodes with faad to a WAVE file; the error text when it fails.
inline std::string FaadDecode(const std::vector<uint8_t>& adts)
{
    if (!tvxtools::HaveTool("faad"))
        return "";
    tvxtools::ScratchDir dir("tvx_aaccore_faad");
    const std::string in = dir.Path() + "/s.aac", outPath = dir.Path() + "/s.wav";
    if (!WriteBytes(in, adts.data(), adts.size()))
        return "cannot write";
    std::vector<uint8_t> text;
    const bool ok = tvxtools::RunTool("faad -q -o '" + outPath + "' '" + in + "' 2>&1", &text);
    std::string message(text.begin(), text.end());
    if (!ok || message.find("rror") != std::string::npos)
        return message.empty() ? "faad failed" : message;
    return "";
}

// Pink noise by a filter bank over white noise.
inline float PinkSample(std::mt19937& rng, float* state)
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    const float w = n(rng);
    state[0] = 0.99886f * state[0] + w * 0.0555179f;
    state[1] = 0.99332f * state[1] + w * 0.0750759f;
    state[2] = 0.96900f * state[2] + w * 0.1538520f;
    state[3] = 0.86650f * state[3] + w * 0.3104856f;
    state[4] = 0.55000f * state[4] + w * 0.5329522f;
    state[5] = -0.7616f * state[5] - w * 0.0168980f;
    const float v = state[0] + state[1] + state[2] + state[3] + state[4] + state[5] + state[6] + w * 0.5362f;
    state[6] = w * 0.115926f;
    return v;
}

// Noise sources keep their state per channel; samples are asked for in
// order, channel by channel within a frame, so each channel has its own
// generator.
struct NoiseBank {
    std::mt19937 rng[8];
    float pink[8][7] = {};
    NoiseBank()
    {
        for (uint32_t c = 0; c < 8; ++c)
            rng[c].seed(1234 + c);
    }
};

inline float Tone(double frequency, double rate, size_t i, float amplitude = 8000.0f)
{
    return amplitude * float(std::sin(2.0 * M_PI * frequency * double(i) / rate));
}

} // namespace aaccore_test
