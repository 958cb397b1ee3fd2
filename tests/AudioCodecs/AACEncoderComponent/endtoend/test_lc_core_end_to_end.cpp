// The LC core through the whole encoder: float PCM through AudioConverterNew
// to 'aac ' (ADTS), or through the encoder object where a test needs the
// core's own state, decoded by ffmpeg with every error fatal and read back
// by a test-side parser built on the decoder's own syntax readers.
//   - identical channels decode with the side signal 60 dB down;
//   - panned noise keeps its level difference in every band from the
//     intensity start up;
//   - block switching and TNS lower the noise before clicks against long
//     windows only without TNS;
//   - the decoded bandwidth is the core's planned one, within the taper to
//     its cut-off;
//   - the bits the core counts for a channel are the bits its stream takes.
#include "ConverterFeed.h"
#include "AudioCodecs/AACEncoderCoreLoop/CoreTestSupport.h"
#include "AudioCodecs/AACEncoderObject/EncoderObjectSupport.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACBandTables.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACChannelStream.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACJointStereo.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACSpectralData.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "DspLib/DspLib.h"

#include <Tonivex/AudioConverter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr UInt32 kLpcm = TVX_FOURCC('l', 'p', 'c', 'm');
constexpr UInt32 kAAC = TVX_FOURCC('a', 'a', 'c', ' ');

// ---------------------------------------------------------------------------
// Encoding through the converter: interleaved float at full scale 1 to ADTS
// at a constant bit rate.

struct ConverterStream {
    OSStatus status = -1;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> bytes;
};

ConverterStream EncodeThroughConverter(const std::vector<float>& pcm, UInt32 channels, double rate, UInt32 bitRate)
{
    ConverterStream out;
    AudioStreamBasicDescription from{};
    from.mSampleRate = rate;
    from.mFormatID = kLpcm;
    from.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    from.mFramesPerPacket = 1;
    from.mChannelsPerFrame = channels;
    from.mBitsPerChannel = 32;
    from.mBytesPerFrame = from.mBytesPerPacket = 4 * channels;
    AudioStreamBasicDescription to{};
    to.mSampleRate = rate;
    to.mFormatID = kAAC;
    to.mFramesPerPacket = 1024;
    to.mChannelsPerFrame = channels;
    AudioConverterRef enc = 0;
    OSStatus st = AudioConverterNew(&from, &to, &enc);
    if (st != 0) {
        out.status = st;
        return out;
    }
    const UInt32 adts = 2, constant = 0;
    st = AudioConverterSetProperty(enc, TVX_FOURCC('a', 'b', 's', 'f'), 4, &adts);
    if (st == 0)
        st = AudioConverterSetProperty(enc, TVX_FOURCC('a', 'c', 'b', 'f'), 4, &constant);
    if (st == 0)
        st = AudioConverterSetProperty(enc, kAudioConverterEncodeBitRate, 4, &bitRate);
    UInt32 maxPacket = 0, size = 4;
    if (st == 0)
        st = AudioConverterGetProperty(enc, kAudioConverterPropertyMaximumOutputPacketSize, &size, &maxPacket);
    tvxtest::MemoryPCMSource source{&pcm, channels};
    std::vector<uint8_t> buffer(size_t(maxPacket) * 8 + 1);
    for (int guard = 0; st == 0 && guard < 100000; ++guard) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = channels;
        list.mBuffers[0].mDataByteSize = UInt32(buffer.size());
        list.mBuffers[0].mData = buffer.data();
        UInt32 count = 8;
        AudioStreamPacketDescription descs[8];
        st = AudioConverterFillComplexBuffer(enc, tvxtest::MemoryPCMInput, &source, &count, &list, descs);
        if (st != 0 || count == 0)
            break;
        for (UInt32 i = 0; i < count; ++i) {
            const uint8_t* p = buffer.data() + descs[i].mStartOffset;
            out.packets.emplace_back(p, p + descs[i].mDataByteSize);
            out.bytes.insert(out.bytes.end(), p, p + descs[i].mDataByteSize);
        }
    }
    AudioConverterDispose(enc);
    out.status = st;
    return out;
}

// ---------------------------------------------------------------------------
// The test-side parser: each ADTS frame's elements read with the decoder's
// ics_info, section, scale-factor, TNS and spectral readers, noting for each
// channel stream the bits of its section data, scale-factor data and
// spectral data (what the core's channel count covers).

struct ChannelRecord {
    uint32_t elementType = 0; // 0 single, 1 pair, 3 LFE
    uint32_t elementIndex = 0;
    uint32_t position = 0;    // 0, or 1 for a pair's second channel
    uint8_t windowSequence = 0;
    uint8_t maxSfb = 0;
    bool tns = false;
    uint8_t longCodebooks[64] = {}; // per band of a long window
    int64_t countedPartBits = 0;
};

using FrameRecord = std::vector<ChannelRecord>;

class StreamParser {
public:
    explicit StreamParser(uint32_t rate) : mTable(FindAACBandTable(2, rate, 1024))
    {
        mTns.SetSampleRate(rate);
    }

    // Every frame of the ADTS stream; the failure text, or empty.
    std::string Parse(const std::vector<uint8_t>& s, std::vector<FrameRecord>* frames)
    {
        if (mTable == nullptr)
            return "no band table";
        size_t at = 0;
        while (at + 7 <= s.size()) {
            const uint8_t* h = s.data() + at;
            if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
                return "lost ADTS sync at byte " + std::to_string(at);
            const bool crc = (h[1] & 1) == 0;
            const size_t length = (size_t(h[3] & 3) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
            const size_t head = crc ? 9 : 7;
            if (length < head || at + length > s.size())
                return "bad ADTS length at byte " + std::to_string(at);
            std::vector<uint8_t> raw(s.begin() + ptrdiff_t(at + head), s.begin() + ptrdiff_t(at + length));
            FrameRecord f;
            const std::string e = ParseRawBlock(raw, &f);
            if (!e.empty())
                return "frame " + std::to_string(frames->size()) + ": " + e;
            frames->push_back(std::move(f));
            at += length;
        }
        return at == s.size() ? "" : "trailing bytes";
    }

private:
    std::string ParseRawBlock(std::vector<uint8_t>& raw, FrameRecord* f)
    {
        const int64_t limit = int64_t(raw.size()) * 8;
        raw.resize(raw.size() + 8, 0); // the reader loads whole words
        WordBitReader r(raw.data(), raw.size());
        uint32_t element = 0;
        for (;;) {
            if (r.BitPosition() + 3 > limit)
                return "no END element";
            const uint32_t id = r.ReadBits(3);
            if (id == 7)
                break;
            switch (id) {
            case 0:
            case 3: {
                r.ReadBits(4);
                AACIcsInfo ics = NewIcs();
                ChannelRecord c;
                c.elementType = id;
                c.elementIndex = element;
                if (!ReadChannel(r, ics, false, true, &c))
                    return "bad channel stream";
                f->push_back(c);
                break;
            }
            case 1: {
                r.ReadBits(4);
                const bool common = r.ReadBits(1) != 0;
                AACIcsInfo ics = NewIcs();
                if (common) {
                    AACMsMask ms;
                    if (ics.Read(r) != 0 || ms.Read(r, ics) != 0)
                        return "bad common ics_info";
                }
                AACIcsInfo second = ics;
                for (uint32_t k = 0; k < 2; ++k) {
                    ChannelRecord c;
                    c.elementType = 1;
                    c.elementIndex = element;
                    c.position = k;
                    if (!ReadChannel(r, k == 0 ? ics : second, common, k == 0, &c))
                        return "bad pair channel stream";
                    f->push_back(c);
                }
                break;
            }
            case 6: {
                uint32_t count = r.ReadBits(4);
                if (count == 15)
                    count += r.ReadBits(8) - 1;
                r.SkipBits(int64_t(count) * 8);
                --element; // fill is no channel element
                break;
            }
            default:
                return "unexpected element " + std::to_string(id);
            }
            ++element;
            if (r.BitPosition() > limit)
                return "element past the frame's end";
        }
        return "";
    }

    AACIcsInfo NewIcs() const
    {
        AACIcsInfo ics;
        ics.mLongBandCount = uint8_t(mTable->longBandCount);
        ics.mShortBandCount = uint8_t(mTable->shortBandCount);
        return ics;
    }

    bool ReadChannel(WordBitReader& r, AACIcsInfo& ics, bool common, bool intensityNotAllowed, ChannelRecord* c)
    {
        const uint32_t globalGain = r.ReadBits(8);
        if (!common && ics.Read(r) != 0)
            return false;
        const int64_t p0 = r.BitPosition();
        if (mSections.Read(r, ics, intensityNotAllowed) != 0)
            return false;
        const int64_t p1 = r.BitPosition();
        mScaleFactors.Read(r, globalGain, ics, mSections);
        const int64_t p2 = r.BitPosition();
        if (r.ReadBits(1) != 0) {
            if (ics.IsEightShort())
                return false;
            const uint32_t head = r.ReadBits(17);
            r.SkipBits(9 * int64_t(head >> 15));
        }
        c->tns = r.ReadBits(1) != 0;
        if (c->tns && mTns.Read(r, ics) != 0)
            return false;
        if (r.ReadBits(1) != 0)
            return false; // gain control
        const int64_t p3 = r.BitPosition();
        const AACBandOffsets bands = ics.IsEightShort() ? ShortBandOffsets(*mTable) : LongBandOffsets(*mTable);
        if (DecodeSpectralData(r, ics, mSections, mScaleFactors, bands, mSpectrum) != 0)
            return false;
        c->countedPartBits = (p1 - p0) + (p2 - p1) + (r.BitPosition() - p3);
        c->windowSequence = ics.WindowSequence();
        c->maxSfb = ics.MaxSfb();
        if (!ics.IsEightShort()) {
            uint32_t band = 0;
            for (uint32_t k = 0; k < mSections.mSectionCounts[0]; ++k) {
                const uint16_t w = mSections.mSections[k];
                for (uint32_t n = 0; n < AACSectionData::Length(w) && band < 64; ++n)
                    c->longCodebooks[band++] = AACSectionData::Codebook(w);
            }
        }
        return true;
    }

    const AACBandTable* mTable;
    AACSectionData mSections;
    AACScaleFactors mScaleFactors;
    AACTnsData mTns;
    alignas(16) float mSpectrum[1024] = {};
};

// ---------------------------------------------------------------------------
// Signals and measures.

// Pink noise of the core tests' filter bank, about unit variance.
std::vector<float> PinkNoise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    float state[7] = {};
    std::vector<float> out(n);
    for (float& v : out)
        v = 0.2f * aaccore_test::PinkSample(rng, state);
    return out;
}

void FFT(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> x = a[i + k], y = a[i + k + len / 2] * u;
                a[i + k] = x + y;
                a[i + k + len / 2] = x - y;
                u *= w;
            }
        }
    }
}

// Mean power spectrum (1024 bins of a 2048-point windowed FFT, hop 1024) of one
// channel of interleaved samples, from frame `from` to frame `to`.
std::vector<double> PowerSpectrum(const std::vector<float>& pcm, uint32_t channels, uint32_t channel, size_t from,
                                  size_t to)
{
    std::vector<double> p(1024, 0.0);
    std::vector<std::complex<double>> a(2048);
    size_t blocks = 0;
    for (size_t at = from; at + 2048 <= to; at += 1024, ++blocks) {
        for (size_t i = 0; i < 2048; ++i) {
            // Blackman-Harris: side lobes 92 dB down, so that the measure's
            // own leakage stays below the levels it reads.
            const double t = 2.0 * M_PI * (double(i) + 0.5) / 2048.0;
            const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
            a[i] = w * double(pcm[(at + i) * channels + channel]);
        }
        FFT(a);
        for (size_t k = 0; k < 1024; ++k)
            p[k] += std::norm(a[k]);
    }
    for (double& v : p)
        v /= double(std::max<size_t>(blocks, 1));
    return p;
}

// The lag (0 to maxLag) at which channel 0 of the decoded samples best
// matches channel 0 of the input over its first second, by the DSP
// library's cross-correlation.
size_t FindDelay(const std::vector<float>& input, const std::vector<float>& decoded, uint32_t channels,
                 size_t maxLag)
{
    const size_t n = 44100;
    std::vector<float> a(n), b(n + maxLag, 0.0f), r(maxLag + 1);
    for (size_t i = 0; i < n && i * channels < input.size(); ++i)
        a[i] = input[i * channels];
    for (size_t i = 0; i < b.size() && i * channels < decoded.size(); ++i)
        b[i] = decoded[i * channels];
    if (dspCrossCorrelate_f32(a.data(), int32_t(n), b.data(), int32_t(b.size()), r.data(), int32_t(r.size()), 0) != 0)
        return 0;
    return size_t(std::max_element(r.begin(), r.end()) - r.begin());
}

// An encoder object whose core gets no TNS (its tool flags without the TNS
// bit) and, once opened, codes long windows only (every channel's block
// switching held off). The switch is undone before the core is released,
// which frees the block-switching records only of channels that have one.
class LongWindowsOnlyEncoder : public AACLowComplexityEncoder {
public:
    ~LongWindowsOnlyEncoder() override { HoldLongWindows(false); }
    void SetToolFlags(AACEncoderCoreConfig* config, uint32_t channels, bool lowDelay) override
    {
        AACLowComplexityEncoder::SetToolFlags(config, channels, lowDelay);
        config->toolFlags &= ~4u;
    }
    void HoldLongWindows(bool hold)
    {
        if (Core() == nullptr)
            return;
        for (uint32_t c = 0; c < Core()->channelCount; ++c)
            Core()->psy->psyChannels[c]->noBlockSwitching = hold ? 1 : 0;
    }
};

// The encoder object driven as the component drives it: opened, then
// `afterOpen`, leadingFrames zero frames before the input (16-bit scale,
// interleaved), whole packets and three packets of zeros after it;
// `afterPacket` after each packet that has bytes. The failure text, or empty.
std::string EncodeWithObject(AACEncoder& enc, const aacobj::StreamSettings& s, const std::vector<float>& x,
                             std::vector<uint8_t>* stream, const std::function<void()>& afterOpen = nullptr,
                             const std::function<void()>& afterPacket = nullptr)
{
    AACEncoderConfig config = aacobj::MakeConfig(s);
    if (enc.Open(&config, true) != 0)
        return "Open failed";
    if (afterOpen)
        afterOpen();
    const uint32_t per = enc.GetInputSamplesPerFrame();
    std::vector<float> in(size_t(config.leadingFrames) * s.channels, 0.0f);
    in.insert(in.end(), x.begin(), x.end());
    in.resize(((in.size() + per - 1) / per + 3) * per, 0.0f);
    std::vector<uint8_t> packet(enc.GetMaxFrameBits() / 8 + 1);
    std::vector<float> frame(per);
    for (size_t at = 0; at + per <= in.size(); at += per) {
        std::copy(in.begin() + ptrdiff_t(at), in.begin() + ptrdiff_t(at + per), frame.begin());
        uint32_t bytes = 0;
        if (enc.EncodeFrame(frame.data(), per, &bytes, packet.data()) != 0)
            return "frame at sample " + std::to_string(at) + " failed";
        if (bytes == 0)
            continue;
        stream->insert(stream->end(), packet.begin(), packet.begin() + bytes);
        if (afterPacket)
            afterPacket();
    }
    return "";
}

} // namespace

// Identical channels: the decoded side signal is at least 60 dB below the
// mid signal, at low and high rates and at three sample rates.
TEST(LCEndToEnd, EqualChannelsDecodeWithoutSide)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Case {
        double rate;
        UInt32 bitRate;
    };
    for (const Case& t : {Case{44100, 64000}, Case{44100, 192000}, Case{48000, 128000}, Case{32000, 96000}}) {
        SCOPED_TRACE(testing::Message() << t.rate << " Hz, " << t.bitRate << " bit/s");
        const size_t n = size_t(t.rate * 3);
        const std::vector<float> noise = PinkNoise(n, 7);
        std::vector<float> pcm(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const double x = 0.3 * std::sin(2 * M_PI * 660.0 * double(i) / t.rate) + noise[i] +
                             ((i % 9000) < 40 ? 0.6 * std::sin(0.7 * double(i)) : 0.0);
            pcm[2 * i] = pcm[2 * i + 1] = float(x);
        }
        const ConverterStream s = EncodeThroughConverter(pcm, 2, t.rate, t.bitRate);
        ASSERT_EQ(s.status, 0);
        std::vector<float> out;
        ASSERT_EQ(aacobj::FFmpegDecode(s.bytes, "aac", &out), "");
        double mid = 0.0, side = 0.0;
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            mid += double(out[i] + out[i + 1]) * (out[i] + out[i + 1]);
            side += double(out[i] - out[i + 1]) * (out[i] - out[i + 1]);
        }
        ASSERT_GT(mid, 1.0);
        EXPECT_LT(10.0 * std::log10(std::max(side, 1e-300) / mid), -60.0);
    }
}

// One noise panned between the channels: from the lowest band that carries
// intensity positions in most long frames up to the coded bandwidth, each
// band's decoded level difference stays within 1.5 dB of the pan.
TEST(LCEndToEnd, PannedNoiseKeepsItsBandLevels)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Case {
        double panDb;
        UInt32 bitRate;
    };
    constexpr double kRate = 44100;
    for (const Case& t : {Case{-3.0, 64000}, Case{4.0, 96000}, Case{0.0, 64000}}) {
        SCOPED_TRACE(testing::Message() << "pan " << t.panDb << " dB, " << t.bitRate << " bit/s");
        const size_t n = size_t(kRate * 6);
        const std::vector<float> noise = PinkNoise(n, 11);
        const float gain = float(std::pow(10.0, t.panDb / 20.0));
        std::vector<float> pcm(n * 2);
        for (size_t i = 0; i < n; ++i) {
            pcm[2 * i] = noise[i];
            pcm[2 * i + 1] = gain * noise[i];
        }
        const ConverterStream s = EncodeThroughConverter(pcm, 2, kRate, t.bitRate);
        ASSERT_EQ(s.status, 0);
        std::vector<float> out;
        ASSERT_EQ(aacobj::FFmpegDecode(s.bytes, "aac", &out), "");
        std::vector<FrameRecord> frames;
        StreamParser parser{uint32_t(kRate)};
        ASSERT_EQ(parser.Parse(s.bytes, &frames), "");
        // Intensity bands of the second channel in long frames after the
        // first few, and the narrowest coded bandwidth of those frames.
        size_t longFrames = 0, intensity[64] = {};
        uint32_t codedBands = 64;
        for (size_t f = 8; f < frames.size() - 4; ++f) {
            ASSERT_EQ(frames[f].size(), 2u);
            const ChannelRecord& r = frames[f][1];
            if (r.windowSequence == kAACEightShortSequence)
                continue;
            ++longFrames;
            codedBands = std::min<uint32_t>(codedBands, std::min(frames[f][0].maxSfb, r.maxSfb));
            for (uint32_t b = 0; b < r.maxSfb; ++b)
                intensity[b] += r.longCodebooks[b] >= kAACIntensityOutOfPhaseCodebook;
        }
        ASSERT_GT(longFrames, 100u);
        uint32_t start = 0;
        while (start < codedBands && 2 * intensity[start] < longFrames)
            ++start;
        ASSERT_LT(start + 3, codedBands) << "too few intensity bands";
        const AACBandTable& table = *FindAACBandTable(2, uint32_t(kRate), 1024);
        const std::vector<double> left = PowerSpectrum(out, 2, 0, 8 * 1024, out.size() / 2 - 4096);
        const std::vector<double> right = PowerSpectrum(out, 2, 1, 8 * 1024, out.size() / 2 - 4096);
        for (uint32_t b = start; b < codedBands; ++b) {
            double l = 0.0, r = 0.0;
            for (uint32_t k = table.longOffsets[b]; k < table.longOffsets[b + 1]; ++k) {
                l += left[k];
                r += right[k];
            }
            ASSERT_GT(l, 0.0) << "band " << b;
            EXPECT_NEAR(10.0 * std::log10(r / l), t.panDb, 1.5)
                << "band " << b << " (" << table.longOffsets[b] * kRate / 2048 << " Hz), intensity in "
                << intensity[b] << " of " << longFrames << " frames";
        }
    }
}

// Clicks over quiet noise: with block switching and TNS the coding noise in
// the 5 to 20 ms before each click is well below that of long windows only
// without TNS; the streams show the tools in use and out of use.
TEST(LCEndToEnd, BlockSwitchingAndTnsLowerThePreEcho)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    constexpr uint32_t kRate = 44100;
    constexpr size_t kPeriod = 11111; // not a multiple of the frame
    const size_t n = kRate * 5;
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 20.0f);
    std::vector<float> x(n * 2);
    std::vector<size_t> clicks;
    for (size_t i = 0; i < n; ++i) {
        const size_t at = i % kPeriod;
        if (at == 0 && i > 0)
            clicks.push_back(i);
        const float click = i > 0 && at < 256 ? 20000.0f * std::exp(-float(at) / 40.0f) * std::sin(0.9f * float(at))
                                              : 0.0f;
        x[2 * i] = click + g(rng);
        x[2 * i + 1] = 0.8f * click + g(rng);
    }
    aacobj::StreamSettings settings;
    settings.bitRate = 128000;
    struct Result {
        double preEcho = 0.0;
        size_t shortFrames = 0, tnsFrames = 0;
    } result[2];
    for (int longOnly = 0; longOnly < 2; ++longOnly) {
        SCOPED_TRACE(longOnly ? "long windows only, no TNS" : "block switching and TNS");
        std::vector<uint8_t> stream;
        if (longOnly) {
            LongWindowsOnlyEncoder enc;
            ASSERT_EQ(EncodeWithObject(enc, settings, x, &stream, [&] { enc.HoldLongWindows(true); }), "");
        } else {
            ASSERT_EQ(EncodeWithObject(*CreateAACEncoder(aacobj::kSubtypeLC), settings, x, &stream), "");
        }
        std::vector<float> y;
        ASSERT_EQ(aacobj::FFmpegDecode(stream, "aac", &y), "");
        std::vector<FrameRecord> frames;
        StreamParser parser(kRate);
        ASSERT_EQ(parser.Parse(stream, &frames), "");
        for (const FrameRecord& f : frames) {
            result[longOnly].shortFrames += f[0].windowSequence == kAACEightShortSequence;
            result[longOnly].tnsFrames += f[0].tns || f[1].tns;
        }
        std::vector<float> scaled(x);
        for (float& v : scaled)
            v /= 32768.0f;
        const size_t delay = FindDelay(scaled, y, 2, 4096);
        const size_t from = size_t(0.020 * kRate), to = size_t(0.005 * kRate);
        for (size_t c : clicks)
            for (size_t i = c - from; i < c - to; ++i)
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    if ((i + delay) * 2 + ch >= y.size())
                        continue;
                    const double d = double(y[(i + delay) * 2 + ch]) - scaled[i * 2 + ch];
                    result[longOnly].preEcho += d * d;
                }
    }
    EXPECT_GT(result[0].shortFrames, 10u);
    EXPECT_GT(result[0].tnsFrames, 5u);
    EXPECT_EQ(result[1].shortFrames, 0u);
    EXPECT_EQ(result[1].tnsFrames, 0u);
    ASSERT_GT(result[1].preEcho, 0.0);
    const double gainDb = 10.0 * std::log10(result[0].preEcho / result[1].preEcho);
    std::printf("pre-echo with block switching and TNS against long windows only: %.1f dB\n", gainDb);
    EXPECT_LT(gainDb, -6.0);
}

// Pink noise through the converter: the highest frequency of the decoded
// spectrum within 60 dB of the pass band is at or above the audio bandwidth
// the core planned for that rate and bit rate (asked of an encoder object
// opened alike), within the taper from the bandwidth to the cut-off, and not
// above the cut-off but for the spread of the transform's windows.
TEST(LCEndToEnd, DecodedBandwidthIsThePlannedBandwidth)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Case {
        uint32_t rate;
        uint32_t channels;
        UInt32 bitRate;
    };
    for (const Case& t : {Case{44100, 2, 64000}, Case{44100, 2, 96000}, Case{48000, 2, 96000}, Case{24000, 2, 48000},
                          Case{44100, 1, 48000}, Case{48000, 1, 40000}, Case{22050, 1, 24000},
                          Case{16000, 1, 20000}}) {
        SCOPED_TRACE(testing::Message() << t.rate << " Hz, " << t.channels << " ch, " << t.bitRate << " bit/s");
        aacobj::StreamSettings settings;
        settings.rate = t.rate;
        settings.channels = t.channels;
        settings.bitRate = t.bitRate;
        std::unique_ptr<AACEncoder> enc = CreateAACEncoder(aacobj::kSubtypeLC);
        AACEncoderConfig config = aacobj::MakeConfig(settings);
        ASSERT_EQ(enc->Open(&config, true), 0);
        const BandwidthPlan& plan = enc->Core()->psy->configuration->channel[0].plan;
        ASSERT_GT(plan.bandwidth, 0.0f);
        ASSERT_GE(plan.cutoff, plan.bandwidth);
        const double nyquist = t.rate / 2.0;

        const size_t n = t.rate * 4;
        std::mt19937 rng(5);
        std::vector<float> pcm(n * t.channels);
        for (uint32_t ch = 0; ch < t.channels; ++ch) {
            const std::vector<float> noise = PinkNoise(n, 21 + ch);
            for (size_t i = 0; i < n; ++i)
                pcm[i * t.channels + ch] = noise[i];
        }
        const ConverterStream s = EncodeThroughConverter(pcm, t.channels, t.rate, t.bitRate);
        ASSERT_EQ(s.status, 0);
        std::vector<float> out;
        ASSERT_EQ(aacobj::FFmpegDecode(s.bytes, "aac", &out), "");
        const size_t frames = out.size() / t.channels;
        ASSERT_GT(frames, n / 2);
        for (uint32_t ch = 0; ch < t.channels; ++ch) {
            const std::vector<double> p = PowerSpectrum(out, t.channels, ch, 8192, frames - 4096);
            const double binHz = double(t.rate) / 2048.0;
            double pass = 0.0;
            size_t count = 0;
            for (size_t k = size_t(1000 / binHz); k < size_t(0.5 * plan.bandwidth / binHz); ++k, ++count)
                pass += p[k];
            pass /= double(count);
            size_t edge = 0;
            for (size_t k = 0; k < p.size(); ++k)
                if (p[k] >= pass * 1e-6)
                    edge = k;
            const double edgeHz = (double(edge) + 1.0) * binHz;
            EXPECT_GE(edgeHz, plan.bandwidth - 2 * binHz) << "channel " << ch;
            // Above the cut-off only the spread of the coding noise by the
            // transform's windows, within 24 bins at -60 dB.
            EXPECT_LE(edgeHz, std::min(plan.cutoff + 24 * binHz, nyquist))
                << "channel " << ch << ", cut-off " << plan.cutoff << " Hz";
        }
    }
}

// For every channel of every frame, the bits the core counted for its
// section, scale-factor and spectral data (CountChannelBits, kept as the
// loop's channel bits) are the bits that data takes in the written stream,
// read back with the decoder's syntax readers: mono, stereo (intensity and
// M/S on) and 5.1 with its LFE, at each quality, on material that switches
// windows and turns TNS on. The stereo stream through the converter is the
// object's stream byte for byte, so the count holds for it as well.
TEST(LCEndToEnd, CountedChannelBitsAreTheWrittenBits)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    struct Case {
        uint32_t channels;
        UInt32 bitRate;
        uint32_t quality;
    };
    constexpr uint32_t kRate = 44100;
    const size_t n = kRate * 3;
    for (const Case& t : {Case{2, 128000, 32}, Case{2, 128000, 64}, Case{2, 64000, 96}, Case{1, 48000, 64},
                          Case{6, 320000, 64}}) {
        SCOPED_TRACE(testing::Message() << t.channels << " ch, " << t.bitRate << " bit/s, quality " << t.quality);
        std::vector<float> x(n * t.channels);
        const std::vector<float> noise = PinkNoise(n * t.channels, 9);
        for (size_t i = 0; i < n; ++i)
            for (uint32_t ch = 0; ch < t.channels; ++ch) {
                const size_t at = (i + 700 * ch) % 9001;
                const double click = at < 200 ? 0.9 * std::exp(-double(at) / 30.0) * std::sin(1.1 * double(at)) : 0.0;
                const double v = 0.1 * std::sin(2 * M_PI * (330.0 + 110 * ch) * double(i) / kRate) +
                                 0.1 * noise[i] + 0.03 * noise[(i * t.channels + ch) % noise.size()] + click;
                x[i * t.channels + ch] = float(v * 32768.0);
            }
        aacobj::StreamSettings settings;
        settings.channels = t.channels;
        settings.bitRate = t.bitRate;
        settings.quality = t.quality;
        std::unique_ptr<AACEncoder> enc = CreateAACEncoder(aacobj::kSubtypeLC);
        std::vector<uint8_t> stream;
        std::vector<std::vector<int32_t>> counted; // per packet, per core channel
        ASSERT_EQ(EncodeWithObject(*enc, settings, x, &stream, nullptr, [&] {
                      const EncoderCoreInstance* core = enc->Core();
                      counted.emplace_back(core->loop->channelBits, core->loop->channelBits + core->channelCount);
                  }),
                  "");
        EXPECT_EQ(aacobj::FFmpegDecode(stream, "aac", nullptr), "");
        std::vector<FrameRecord> frames;
        StreamParser parser(kRate);
        ASSERT_EQ(parser.Parse(stream, &frames), "");
        ASSERT_EQ(frames.size(), counted.size());
        // The stream's channel order by the core's element list.
        const ElementConfig& map = enc->Core()->bitEncoder->elementConfig;
        std::vector<uint32_t> order;
        for (int32_t i = 0; i < map.elementCount; ++i) {
            const uint32_t* w = map.elements[i]->word;
            if (w[kCoreElemType] == kCorePce)
                continue;
            order.push_back(w[kCoreElemChannel]);
            if (w[kCoreElemType] == kCoreCpe)
                order.push_back(w[kCoreElemSecond]);
        }
        ASSERT_EQ(order.size(), t.channels);
        size_t shortFrames = 0, tnsFrames = 0, intensityFrames = 0, coded = 0;
        for (size_t f = 0; f < frames.size(); ++f) {
            ASSERT_EQ(frames[f].size(), t.channels) << "frame " << f;
            for (size_t k = 0; k < frames[f].size(); ++k) {
                const ChannelRecord& r = frames[f][k];
                ASSERT_EQ(r.countedPartBits, counted[f][order[k]]) << "frame " << f << ", stream channel " << k;
                shortFrames += r.windowSequence == kAACEightShortSequence;
                tnsFrames += r.tns;
                coded += r.maxSfb > 0;
                for (uint32_t b = 0; b < r.maxSfb && r.windowSequence != kAACEightShortSequence; ++b)
                    if (r.longCodebooks[b] >= kAACIntensityOutOfPhaseCodebook) {
                        ++intensityFrames;
                        break;
                    }
            }
        }
        EXPECT_GT(shortFrames, 4u);
        EXPECT_GT(tnsFrames, 4u);
        EXPECT_GT(2 * coded, frames.size() * t.channels);
        if (t.channels == 2 && t.quality > 63) {
            EXPECT_GT(intensityFrames, 4u);
        }
        if (t.channels == 2 && t.quality == 64) {
            std::vector<float> scaled(x);
            for (float& v : scaled)
                v /= 32768.0f;
            const ConverterStream s = EncodeThroughConverter(scaled, 2, kRate, t.bitRate);
            ASSERT_EQ(s.status, 0);
            ASSERT_GE(s.bytes.size(), stream.size() - 3000);
            EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + ptrdiff_t(stream.size() - 3000), s.bytes.begin()))
                << "the converter's stream differs from the object's";
        }
    }
}
