// Shared fixtures of the psychoacoustic stage tests: a stereo encoder
// configuration with its parameter set-up, threshold records and block
// parameter record, and small helpers.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "../AACEncoderFront/FrontTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace aacpsy_test {

using aacfront_test::ErrorText;
using aacfront_test::KernelForm;
using aacfront_test::TakeError;

// A psychoacoustic channel record of 1024 lines.
struct TestPsyChannel {
    PsyChannel* psy = nullptr;
    explicit TestPsyChannel(int32_t quality = 64)
    {
        EXPECT_EQ(CreatePsyChannel(&psy, 1024, 0, 64000, 0, quality), nullptr);
    }
    ~TestPsyChannel() { DeletePsyChannel(psy); }
    TestPsyChannel(const TestPsyChannel&) = delete;
    TestPsyChannel& operator=(const TestPsyChannel&) = delete;
};

inline PsyChannelSetup StereoSetup()
{
    PsyChannelSetup s{};
    s.layoutIndex = 1;
    s.list.elementCount = 1;
    s.list.elements[0].type = kElementCPE;
    s.list.elements[0].firstChannel = 0;
    s.list.elements[0].secondChannel = 1;
    s.list.channelCount = 2;
    return s;
}

// A stereo configuration at a rate and bit rate per channel with its
// parameter set-up, two threshold records with their buffers and the block
// parameter record.
struct StereoModel {
    PsyConfig* config = nullptr;
    ThresholdChannel* thr[2] = {nullptr, nullptr};
    PsyBlockParam* block = nullptr;
    PsyModelConfig model{};
    float sampleRate;

    explicit StereoModel(float sr, int32_t bitRate = 64000, int32_t quality = 64) : sampleRate(sr)
    {
        const PsyChannelSetup s = StereoSetup();
        EXPECT_EQ(CreatePsyConfig(&config, 1024, sr, bitRate * 2, int32_t(sr), &s, 0, 1, quality, 2, 0, 0),
                  nullptr);
        for (auto& t : thr)
            EXPECT_EQ(CreateThresholdChannel(&t), nullptr);
        EXPECT_EQ(InitPsyParams(config->blockParam, 2, 1024, sr, sr, bitRate, nullptr, 1, quality, 0, 0, 0, thr,
                                &model, 0),
                  nullptr);
        EXPECT_EQ(CreatePsyBlockParam(&block, config->blockParam), nullptr);
    }
    ~StereoModel()
    {
        DeletePsyBlockParam(block);
        for (auto* t : thr)
            DeleteThresholdChannel(t);
        DeletePsyConfig(config);
    }
    StereoModel(const StereoModel&) = delete;
    StereoModel& operator=(const StereoModel&) = delete;
};

} // namespace aacpsy_test
