// Shared fixtures of the psychoacoustic stage tests: a stereo encoder
// configuration with its parameter set-up, threshold records and block
// parameter record, and small helpers.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"
#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace aacpsy_test {

// Runs a scope with the plain kernel forms (state 0) or the vector forms.
class KernelForm {
public:
    explicit KernelForm(bool plain)
    {
        InitDspLibraryOnce();
        mSaved = gDspLibraryState;
        if (plain)
            gDspLibraryState = 0;
    }
    ~KernelForm() { gDspLibraryState = mSaved; }
    KernelForm(const KernelForm&) = delete;
    KernelForm& operator=(const KernelForm&) = delete;

private:
    int32_t mSaved;
};

struct ErrorText {
    std::string message;
    std::string file;
    bool present = false;
};

inline ErrorText TakeError(ErrorRecord* e)
{
    ErrorText t;
    if (e != nullptr) {
        t.present = true;
        t.message = e->message != nullptr ? e->message : "";
        t.file = e->file != nullptr ? e->file : "";
    }
    DeleteError(e);
    return t;
}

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
