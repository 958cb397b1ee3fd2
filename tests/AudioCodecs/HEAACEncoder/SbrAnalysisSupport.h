// Shared set-up of the SBR analysis tests: one element's band record at a
// chosen SBR rate, a channel analyser without a coder, and test signals on
// the 16-bit sample scale.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"

namespace sbrtest {

constexpr uint32_t kFrame = 2048; // SBR-rate samples per frame

struct Element {
    SBREnc::SBRBandRecord bands{};
    SBREnc::SBRChannelSetup setup{};
    uint32_t k0 = 0, k2 = 0;
};

// The tables of bs_start_freq / bs_stop_freq at an SBR rate, frequency scale
// 2 with alter scale, as the encoder builds them.
inline Element MakeElement(uint32_t sbrRate, uint32_t start, uint32_t stop, uint32_t noiseBands = 2,
                           uint32_t scale = 2)
{
    Element el;
    SBRFrequencyBand band(sbrRate / 2);
    el.k0 = band.StartBand(start);
    el.k2 = band.StopBand(stop);
    uint8_t master[65];
    uint32_t count = 0;
    EXPECT_EQ(band.MasterTable(el.k0, el.k2, scale, 1, count, master), kSBRMasterOK);
    el.bands.qmfBands = 64;
    el.bands.ampRes = 1;
    EXPECT_EQ(SBREnc::SBRDeriveBandTables(master, count, 0, el.bands), SBREnc::kSBRTablesOK);
    EXPECT_GE(SBREnc::SBRCountPatches(band, master, count, el.k2, el.bands), 1);
    el.setup.bands = &el.bands;
    // The split threshold of a 64 kbit/s element at 44.1 kHz.
    el.setup.splitThreshold = 0.0212f;
    el.setup.ampRes = 1;
    el.setup.noiseBands = static_cast<uint8_t>(noiseBands);
    el.setup.noiseFloorOffset = -3;
    el.setup.timeStep = 2;
    return el;
}

// An analyser of `channels` channels of one element (no coder).
inline std::unique_ptr<SBREnc::SBREncodeChannel> MakeAnalyser(const Element& el, uint32_t channels,
                                                                 uint32_t delay = 0)
{
    auto a = std::make_unique<SBREnc::SBREncodeChannel>(2, 16, 2, nullptr);
    for (uint32_t c = 0; c < channels; ++c) {
        ErrorRecord* e = a->InitChannel(nullptr, el.setup, c, kFrame, delay);
        EXPECT_EQ(e, nullptr);
        DeleteErrorRecord(e);
    }
    return a;
}

inline std::vector<float> Noise(size_t n, float rms, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, rms);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(rng);
    return x;
}

// Analyses one frame of a single channel and returns its error text (empty
// on success).
inline std::string EncodeFrame(SBREnc::SBREncodeChannel& a, const float* frame, uint32_t channel = 0)
{
    ErrorRecord* e = a.EncodeSingle(nullptr, frame, kFrame, 0, channel);
    std::string text = e != nullptr && e->message != nullptr ? e->message : (e != nullptr ? "error" : "");
    DeleteErrorRecord(e);
    return text;
}

} // namespace sbrtest
