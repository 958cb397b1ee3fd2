// Shared by the PureVoice tests: speech from espeak-ng at 8 kHz, the
// coder cores driven frame by frame, libavcodec's qcelp decoder as the
// independent decoder, and the segmental SNR.
#pragma once

#include "AudioCodecs/Codecs/PureVoice/PureVoiceCore.h"
#include "ToolSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pvtest {

using Packet = std::vector<uint8_t>;

// About 14 seconds of English speech at 8000 Hz, made once per process.
inline const std::vector<int16_t>& Speech()
{
    static std::vector<int16_t> sSpeech = [] {
        std::vector<int16_t> s;
        if (!tvxtools::HaveTool("espeak-ng") || !tvxtools::HaveTool("ffmpeg"))
            return s;
        tvxtools::ScratchDir dir("tvx_purevoice_speech");
        const std::string wav = dir.Path() + "/speech.wav";
        const std::string text =
            "The quick brown fox jumps over the lazy dog. Speech coding squeezes the voice into a few "
            "thousand bits every second, frame by frame. Silence costs almost nothing; vowels and hissing "
            "consonants need more. Seven silver swans swam silently seaward.";
        if (!tvxtools::RunTool("espeak-ng -w '" + wav + "' \"" + text + "\""))
            return s;
        std::vector<uint8_t> raw;
        if (!tvxtools::RunTool("ffmpeg -v error -i '" + wav + "' -ar 8000 -ac 1 -f s16le -", &raw))
            return s;
        s.resize(raw.size() / 2);
        std::memcpy(s.data(), raw.data(), s.size() * 2);
        return s;
    }();
    return sSpeech;
}

// libavcodec's qcelp decoder; counts the warnings it logs (erasures and
// refused frames).
class AvQcelp {
public:
    AvQcelp()
    {
        av_log_set_callback(&AvQcelp::Log);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_QCELP);
        mContext = avcodec_alloc_context3(codec);
        mContext->sample_rate = 8000;
        mContext->ch_layout.nb_channels = 1;
        mOk = codec != nullptr && avcodec_open2(mContext, codec, nullptr) == 0;
        mPacket = av_packet_alloc();
        mFrame = av_frame_alloc();
        sWarnings = 0;
    }
    ~AvQcelp()
    {
        avcodec_free_context(&mContext);
        av_packet_free(&mPacket);
        av_frame_free(&mFrame);
        av_log_set_callback(av_log_default_callback);
    }
    bool Ok() const { return mOk; }
    // 160 samples at the coder's scale (16-bit PCM / 4); empty when refused.
    std::vector<float> Decode(const Packet& p)
    {
        std::vector<float> out;
        std::vector<uint8_t> data(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(data.data(), p.data(), p.size());
        mPacket->data = data.data();
        mPacket->size = int(p.size());
        if (avcodec_send_packet(mContext, mPacket) < 0)
            return out;
        while (avcodec_receive_frame(mContext, mFrame) == 0) {
            const float* s = reinterpret_cast<const float*>(mFrame->extended_data[0]);
            for (int i = 0; i < mFrame->nb_samples; ++i)
                out.push_back(s[i] * 8192.0f);
            av_frame_unref(mFrame);
        }
        return out;
    }
    static int Warnings() { return sWarnings; }

private:
    static void Log(void*, int level, const char*, va_list)
    {
        if (level <= AV_LOG_WARNING)
            ++sWarnings;
    }
    static inline int sWarnings = 0;
    AVCodecContext* mContext = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
    bool mOk = false;
};

// Segmental SNR in dB over 160-sample segments of a against the reference,
// skipping segments of the reference below the energy floor; each segment
// clamped to [-10, 40] dB.
inline double SegmentalSnr(const std::vector<float>& ref, const std::vector<float>& a, double floor = 1e4)
{
    double total = 0;
    int count = 0;
    const size_t n = std::min(ref.size(), a.size());
    for (size_t s = 0; s + 160 <= n; s += 160) {
        double e = 0, d = 0;
        for (size_t k = s; k < s + 160; ++k) {
            e += double(ref[k]) * ref[k];
            d += (double(ref[k]) - a[k]) * (double(ref[k]) - a[k]);
        }
        if (e / 160 < floor)
            continue;
        total += std::clamp(10.0 * std::log10(e / std::max(d, 1e-9)), -10.0, 40.0);
        ++count;
    }
    return count > 0 ? total / count : 0.0;
}

struct Config : PureVoice::PureVoiceCoderConfig {
    Config(int minRate_ = 1, int maxRate_ = 4, int mode = 0, float target = 14.4f, float snr = 10.0f)
    {
        minRate = minRate_;
        maxRate = maxRate_;
        targetRate = target;
        snrThreshold = snr;
        weightingFactor = 0.78f;
        postFilterOn = 1;
        encoderMode = mode;
        pitchPreFilterOn = 1;
    }
};

// The encoder core over a whole signal: packets (rate byte + payload) and
// the local decoder's frames.
struct Encoded {
    std::vector<Packet> packets;
    std::vector<float> local;
};

inline Packet PacketOf(const PureVoice::PureVoiceFrameRecord& r)
{
    static const int kSizes[5] = {1, 4, 8, 17, 35};
    Packet p(static_cast<size_t>(kSizes[r.rate]));
    p[0] = uint8_t(r.rate);
    std::memcpy(p.data() + 1, r.payload, p.size() - 1);
    return p;
}

inline Encoded EncodeAll(const std::vector<int16_t>& pcm, const PureVoice::PureVoiceCoderConfig& cfg)
{
    using namespace PureVoice;
    Encoded e;
    auto state = std::make_unique<PureVoiceEncoderState>();
    PvCreateCoderStates(state.get(), nullptr, cfg);
    PureVoiceFrameRecord record{};
    float input[220] = {};
    for (size_t s = 0; s < pcm.size(); s += 160) {
        for (int k = 0; k < 160; ++k)
            input[60 + k] = s + k < pcm.size() ? float(pcm[s + k] / 4) : 0.0f;
        float out[160];
        PvEncodeFrame(input, record, cfg, *state, out);
        state->frameCount += 1;
        std::memmove(input, input + 160, sizeof(float) * 60);
        e.packets.push_back(PacketOf(record));
        e.local.insert(e.local.end(), out, out + 160);
    }
    return e;
}

inline std::vector<float> DecodeAll(const std::vector<Packet>& packets, const PureVoice::PureVoiceCoderConfig& cfg,
                                    std::vector<int>* rates = nullptr)
{
    using namespace PureVoice;
    auto state = std::make_unique<PureVoiceDecoderState>();
    PvCreateCoderStates(nullptr, state.get(), cfg);
    std::vector<float> out;
    PureVoiceFrameRecord record{};
    for (const Packet& p : packets) {
        std::memset(record.payload, 0, sizeof(record.payload));
        record.rateByte = p.empty() ? 14 : p[0];
        if (p.size() > 1)
            std::memcpy(record.payload, p.data() + 1, std::min<size_t>(p.size() - 1, 34));
        float frame[160];
        PvDecodeFrame(frame, record, cfg, *state);
        if (rates != nullptr)
            rates->push_back(record.rate);
        out.insert(out.end(), frame, frame + 160);
    }
    return out;
}

// The input at the coder's scale, delayed by the encoder's 60-sample
// look-ahead so that it lines up with decoded frames.
inline std::vector<float> DelayedInput(const std::vector<int16_t>& pcm)
{
    std::vector<float> v(60, 0.0f);
    for (int16_t s : pcm)
        v.push_back(float(s / 4));
    return v;
}

} // namespace pvtest
