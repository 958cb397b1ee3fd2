// ADTS streams made by ffmpeg's AAC encoder, walked element by element with
// the channel-stream readers and tools: every raw data block must end, after
// its END element and byte alignment, exactly at the end of its frame. A
// wrong codeword, length or band offset anywhere throws the walk off.
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACBandTables.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACChannelStream.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACJointStereo.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>

namespace {

struct WalkStats {
    int frames = 0;
    int badFrames = 0;
    int eightShortWindows = 0;
    int noiseChannels = 0;
    int intensityPairs = 0;
    int tnsChannels = 0;
    std::array<int, 3> msPresent{};
    std::set<unsigned> codebooks;
    int lfeElements = 0;
    // Of mono streams: the line of the largest magnitude of each long frame.
    std::vector<int> peakLines;
};

void NoteSections(const AACChannelStream& ch, const AACIcsInfo& ics, WalkStats& stats)
{
    for (unsigned g = 0; g < ics.GroupCount(); ++g)
        for (unsigned s = 0; s < ch.Sections().mSectionCounts[g]; ++s)
            stats.codebooks.insert(AACSectionData::Codebook(ch.Sections().mSections[g * kAACGroupStride + s]));
    if (ch.Sections().mNoiseFlag)
        ++stats.noiseChannels;
    if (ch.mTnsData.mPresent)
        ++stats.tnsChannels;
    if (ics.IsEightShort())
        ++stats.eightShortWindows;
}

// One raw_data_block; true when it ends at the frame's last byte.
bool WalkRawDataBlock(const uint8_t* data, size_t length, const AACFrameInfo& info, WalkStats& stats)
{
    WordBitReader reader(data, length);
    std::unique_ptr<AACChannelStream> first(new AACChannelStream(&info, true));
    std::unique_ptr<AACChannelStream> second(new AACChannelStream(&info, false));
    AACIcsInfo ics[2];
    for (AACIcsInfo& i : ics) {
        i.mLongBandCount = static_cast<uint8_t>(info.bandTable->longBandCount);
        i.mShortBandCount = static_cast<uint8_t>(info.bandTable->shortBandCount);
    }
    AACMsMask mask;
    for (int elements = 0; elements < 64; ++elements) {
        const uint32_t id = reader.ReadBits(3);
        if (id == 7) {
            const int64_t end = (reader.BitPosition() + 7) / 8;
            return end == static_cast<int64_t>(length);
        }
        if (id == 0 || id == 3) { // single channel, LFE
            reader.ReadBits(4);
            if (first->Read(reader, ics[0], false) != 0)
                return false;
            NoteSections(*first, ics[0], stats);
            if (id == 3) {
                ++stats.lfeElements;
                continue;
            }
            first->ApplyNoise(ics[0]);
            ApplyTns(first->mTnsData, ics[0], first->BandOffsets(ics[0]), first->Spectrum());
            if (!ics[0].IsEightShort()) {
                const float* x = first->Spectrum();
                int peak = 0;
                for (int k = 1; k < 1024; ++k)
                    if (std::fabs(x[k]) > std::fabs(x[peak]))
                        peak = k;
                stats.peakLines.push_back(peak);
            }
        } else if (id == 1) { // channel pair
            reader.ReadBits(4);
            const bool common = reader.ReadBits(1) != 0;
            mask.mPresent = 0;
            if (common) {
                if (ics[0].Read(reader) != 0 || mask.Read(reader, ics[0]) != 0)
                    return false;
                ics[1].Assign(ics[0]);
            }
            if (first->Read(reader, ics[0], common) != 0 || second->Read(reader, ics[1], common) != 0)
                return false;
            ++stats.msPresent[mask.mPresent];
            NoteSections(*first, ics[0], stats);
            NoteSections(*second, ics[1], stats);
            if (second->Sections().mIntensityFlag)
                ++stats.intensityPairs;
            if (common && ApplyMidSide(mask, ics[0], *first, *second) != 0)
                return false;
            first->ApplyNoise(ics[0]);
            second->ApplyNoise(ics[1]);
            if (common)
                ApplyIntensity(mask, ics[0], *first, *second);
            ApplyTns(first->mTnsData, ics[0], first->BandOffsets(ics[0]), first->Spectrum());
            ApplyTns(second->mTnsData, ics[1], second->BandOffsets(ics[1]), second->Spectrum());
        } else if (id == 4) { // data stream
            reader.ReadBits(4);
            const bool align = reader.ReadBits(1) != 0;
            uint32_t count = reader.ReadBits(8);
            if (count == 255)
                count += reader.ReadBits(8);
            if (align)
                reader.SkipBits((8 - reader.BitPosition() % 8) % 8);
            reader.SkipBits(8 * int64_t(count));
        } else if (id == 6) { // fill
            uint32_t count = reader.ReadBits(4);
            if (count == 15)
                count += reader.ReadBits(8) - 1;
            reader.SkipBits(8 * int64_t(count));
        } else {
            return false; // coupling and program config: not made by this encoder
        }
        if (reader.BitPosition() > 8 * static_cast<int64_t>(length))
            return false;
    }
    return false;
}

WalkStats WalkAdts(const std::vector<uint8_t>& stream)
{
    WalkStats stats;
    size_t at = 0;
    while (at + 7 <= stream.size()) {
        const uint8_t* h = stream.data() + at;
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) {
            ++stats.badFrames;
            break;
        }
        const bool crc = (h[1] & 1) == 0;
        const uint32_t profile = h[2] >> 6;
        const uint32_t rateIndex = (h[2] >> 2) & 15;
        const size_t frameLength = (size_t(h[3] & 3) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
        const size_t header = crc ? 9 : 7;
        if (profile != 1 || rateIndex > 11 || frameLength <= header || at + frameLength > stream.size()) {
            ++stats.badFrames;
            break;
        }
        MP4DecoderConfig config;
        ClearDecoderConfig(config);
        config.audioObjectType = MP4AudioObjectType(2);
        config.samplingFrequency.deserialize(rateIndex, false);
        std::unique_ptr<AACFrameInfo> info = CreateAACFrameInfo(config);
        if (!info || !WalkRawDataBlock(h + header, frameLength - header, *info, stats))
            ++stats.badFrames;
        ++stats.frames;
        at += frameLength;
    }
    return stats;
}

std::vector<uint8_t> Encode(const std::string& source, const std::string& options)
{
    std::vector<uint8_t> out;
    tvxtools::RunTool("ffmpeg -hide_banner -loglevel error -f lavfi -i \"" + source + "\" -c:a aac " + options +
                          " -f adts - 2>/dev/null",
                      &out);
    return out;
}

class AACFfmpegStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    }
};

TEST_F(AACFfmpegStreams, MonoSineWalksAndPeaksAtItsLine)
{
    const std::vector<uint8_t> s = Encode("sine=frequency=1000:sample_rate=44100:duration=1", "-b:a 128k");
    ASSERT_FALSE(s.empty());
    const WalkStats st = WalkAdts(s);
    EXPECT_GT(st.frames, 40);
    EXPECT_EQ(st.badFrames, 0);
    // Line k of a long window is centred on (k + 1/2)·fs/2048: 1 kHz at
    // 44.1 kHz is line 45.9.
    ASSERT_GT(st.peakLines.size(), 10u);
    for (size_t i = 3; i < st.peakLines.size(); ++i)
        EXPECT_TRUE(st.peakLines[i] == 45 || st.peakLines[i] == 46) << i << " " << st.peakLines[i];
}

struct StreamCase {
    const char* name;
    const char* source;
    const char* options;
};

const StreamCase kStreamCases[] = {
    {"stereo48k_high_rate",
     "aevalsrc=0.45*sin(2*PI*440*t)+0.3*sin(2*PI*3300*t)+0.1*(random(0)-0.5)|"
     "0.4*sin(2*PI*660*t)+0.2*(random(1)-0.5):s=48000:d=1.5",
     "-b:a 320k"},
    {"stereo22k_low_rate_noise",
     "aevalsrc=0.2*sin(2*PI*300*t)+0.5*(random(0)-0.5)|0.2*sin(2*PI*300*t)+0.45*(random(0)-0.5)+0.05*(random(1)-0.5)"
     ":s=22050:d=2",
     "-b:a 24k"},
    // Noise in opposite phase: out-of-phase intensity bands (codebook 14).
    {"stereo44k_antiphase_noise",
     "aevalsrc=0.3*sin(2*PI*300*t)+0.5*(random(0)-0.5)|0.3*sin(2*PI*300*t)-0.3*(random(0)-0.5):s=44100:d=2",
     "-b:a 48k"},
    {"clicks32k",
     "aevalsrc=if(lt(mod(t\\,0.2)\\,0.003)\\,0.9*sin(2*PI*3000*t)\\,0.01*sin(2*PI*500*t))|"
     "if(lt(mod(t+0.1\\,0.2)\\,0.003)\\,0.8\\,0.01*sin(2*PI*700*t)):s=32000:d=2",
     "-b:a 96k"},
    {"surround51_8k",
     "aevalsrc=0.3*sin(2*PI*200*t)|0.3*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|0.3*sin(2*PI*50*t)|"
     "0.2*(random(0)-0.5)|0.2*(random(1)-0.5):s=8000:d=1",
     "-b:a 64k"},
    {"mono96k", "aevalsrc=0.5*sin(2*PI*12000*t)+0.2*(random(0)-0.5):s=96000:d=0.5", "-b:a 160k"},
    {"mono11k", "aevalsrc=0.5*sin(2*PI*1200*t)*sin(2*PI*3*t)+0.1*(random(0)-0.5):s=11025:d=1", "-b:a 32k"},
};

TEST_F(AACFfmpegStreams, EveryFrameEndsAtItsEnd)
{
    WalkStats total;
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> s = Encode(c.source, c.options);
        ASSERT_FALSE(s.empty());
        const WalkStats st = WalkAdts(s);
        EXPECT_GT(st.frames, 5);
        EXPECT_EQ(st.badFrames, 0);
        total.eightShortWindows += st.eightShortWindows;
        total.noiseChannels += st.noiseChannels;
        total.intensityPairs += st.intensityPairs;
        total.tnsChannels += st.tnsChannels;
        total.lfeElements += st.lfeElements;
        for (int k = 0; k < 3; ++k)
            total.msPresent[k] += st.msPresent[k];
        total.codebooks.insert(st.codebooks.begin(), st.codebooks.end());
    }
    // The streams reach every tool the readers serve.
    for (unsigned cb = 0; cb <= 15; ++cb) {
        if (cb != 12) {
            EXPECT_EQ(total.codebooks.count(cb), 1u) << cb;
        }
    }
    EXPECT_GT(total.eightShortWindows, 0);
    EXPECT_GT(total.noiseChannels, 0);
    EXPECT_GT(total.intensityPairs, 0);
    EXPECT_GT(total.tnsChannels, 0);
    EXPECT_GT(total.lfeElements, 0);
    EXPECT_GT(total.msPresent[1] + total.msPresent[2], 0);
}

} // namespace
