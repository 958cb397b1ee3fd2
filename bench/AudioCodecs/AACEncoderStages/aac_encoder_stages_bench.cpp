// Per-frame time of the encoder's psychoacoustic and stereo stages on a
// stereo 44.1 kHz frame at 128 kbit/s (thresholds, TNS, coding bands and the
// output records, M/S analysis and decision, intensity stereo), beside
// libavcodec's native AAC encoder encoding whole stereo frames of the same
// kind of material.
#include "AACEncoderPeer.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cod_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_stereo.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_compute.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/tns_enc.h"
#include "DspLib/Core/DspCpu.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using aacpeer::kFrames;
using aacpeer::kRate;
using aacpeer::MakeSamples;

// Sine-windowed transform of 2048 samples of one channel into 1024 lines.
void Transform(const float* interleaved, int32_t channel, float* out)
{
    for (int32_t k = 0; k < 1024; ++k) {
        double s = 0.0;
        for (int32_t i = 0; i < 2048; ++i)
            s += double(interleaved[2 * i + channel]) * std::sin(3.14159265358979 / 2048 * (i + 0.5)) *
                 std::cos(3.14159265358979 / 1024 * (i + 0.5 + 512) * (k + 0.5));
        out[k] = float(s);
    }
}

struct StageSet {
    PsyConfig* config = nullptr;
    PsyModelConfig model{};
    ThresholdChannel* thr[2] = {};
    PsyBlockParam* block = nullptr;
    PsyChannel* psy[2] = {};
    CodingChannel* coding[2] = {};
    TnsChannel* tns[2] = {};
    PsyOutChannel* out[2] = {};
    PsyOutChannel* msOut[2] = {};
    MidSideChannel* ms = nullptr;
    MsState* msState = nullptr;
    MsFrequencyRecord* freq = nullptr;
    IntensityState* is = nullptr;
    std::vector<float> spectra[kFrames][2];
    std::vector<float> work[2], mid, side, copy;
    float pe[4][120] = {};

    StageSet()
    {
        InitDspLibraryOnce();
        PsyChannelSetup s{};
        s.layoutIndex = 1;
        s.list.elementCount = 1;
        s.list.elements[0] = ChannelElement{kElementCPE, 0, 0, 1, 0};
        s.list.channelCount = 2;
        CreatePsyConfig(&config, 1024, kRate, 128000, int32_t(kRate), &s, 0, 1, 64, 2, 0, 0);
        for (auto& t : thr)
            CreateThresholdChannel(&t);
        InitPsyParams(config->blockParam, 2, 1024, kRate, kRate, 64000, nullptr, 1, 64, 0, 0, 0, thr, &model, 0);
        CreatePsyBlockParam(&block, config->blockParam);
        for (int32_t c = 0; c < 2; ++c) {
            CreatePsyChannel(&psy[c], 1024, 0, 64000, 1, 64);
            CreateCodingChannel(&coding[c], config);
            CreateTnsChannel(&tns[c], int32_t(kRate), 64000, 1, 2, 1024);
            CreatePsyOutChannel(&out[c]);
            CreatePsyOutChannel(&msOut[c]);
            thr[c]->lineEnergy = static_cast<float*>(AllocZeroedAligned(1024, sizeof(float)));
            work[c].resize(1024);
        }
        CreateMidSideChannel(config, &ms);
        int32_t noRecord = 1;
        CreateMsState(&msState, 64, 0, 0, config, kRate, 64000, &noRecord);
        BuildMsFrequencyRecord(&freq, kRate, 1024, 0);
        CreateIntensityState(&is, 64000, 1024, 0, 0, config);
        mid.resize(1024);
        side.resize(1024);
        copy.resize(1024);
        const std::vector<float> x = MakeSamples(kFrames + 1);
        for (int32_t f = 0; f < kFrames; ++f)
            for (int32_t c = 0; c < 2; ++c) {
                spectra[f][c].resize(1024);
                Transform(x.data() + size_t(f) * 2048, c, spectra[f][c].data());
            }
    }
    ~StageSet()
    {
        DeleteIntensityState(&is);
        FreeMsFrequencyRecord(freq);
        FreeMsState(&msState);
        DeleteMidSideChannel(ms);
        for (int32_t c = 0; c < 2; ++c) {
            DeleteTnsChannel(&tns[c]);
            DeleteCodingChannel(coding[c]);
            FreeAligned(out[c]);
            FreeAligned(msOut[c]);
            DeletePsyChannel(psy[c]);
        }
        DeletePsyBlockParam(block);
        for (auto* t : thr)
            DeleteThresholdChannel(t);
        DeletePsyConfig(config);
    }

    StereoChannelView View(PsyOutChannel* o, float* spectrum, float* energy, float* threshold, float* pev)
    {
        StereoChannelView v{spectrum, energy, threshold, pev, int32_t(o->windowSequence), int32_t(o->bandsPerWindow),
                            int32_t(o->bandsPerWindow), int32_t(o->groupCount), o->groupLength, o->bandWidth,
                            o->bandStart, o->bandFlags, {}};
        return v;
    }

    void Frame(int32_t f)
    {
        const ChannelCodecParams* params = &config->channel[0];
        for (int32_t c = 0; c < 2; ++c) {
            const float* x = spectra[f][c].data();
            std::memcpy(work[c].data(), x, 1024 * sizeof(float));
            std::memcpy(psy[c]->spectrum[0], x, 1024 * sizeof(float));
            for (int32_t i = 0; i < 1024; ++i)
                thr[c]->lineEnergy[i] = 2.0f * x[i] * x[i];
            ComputeChannelThresholds(psy[c], 0, 0, block, thr[c], 64);
            AnalyseTnsChannel(tns[c], work[c].data(), params->plan.longSfbParam, 0, 4, 1024, 64);
            DecideTnsChannel(tns[c], nullptr, 1, 0, work[c].data(), copy.data(), params->plan.longSfbParam, 0, 1024,
                             &block->tnsLong);
            ApplyTnsBandWeights(tns[c], 0, block->numSfb, thr[c]->threshold);
            ComputeCodingBands(coding[c], work[c].data(), thr[c]->threshold, 0, params, 1);
            BuildPsyOut(out[c], config, 0, psy[c], coding[c], tns[c], 0, 1, block);
        }
        AnalyseMidSide(ms, psy[0], psy[1], thr[0], thr[1], work[0].data(), work[1].data(), mid.data(), side.data(),
                       0, params, msState->corrModel, block);
        BuildPsyOut(msOut[0], config, 1, psy[0], ms->midCoding, tns[0], 0, 1, block);
        BuildPsyOut(msOut[1], config, 1, psy[1], ms->sideCoding, tns[1], 0, 1, block);
        // Intensity analysis, the M/S decision, then the intensity choice.
        IntensityChannelView iv[2];
        for (int32_t c = 0; c < 2; ++c)
            iv[c] = IntensityChannelView{0, int32_t(out[c]->bandsPerWindow), int32_t(out[c]->bandsPerWindow), 1,
                                         out[c]->groupLength, params->plan.longSfbParam->sfbTable->bandOffset,
                                         thr[c]->lineEnergy, {}, 0, {work[c].data(), nullptr}, out[c]->energy,
                                         out[c]->allowedDistortion, tns[c]};
        DeleteErrorRecord(AnalyseIntensity(is, &iv[0], &iv[1]));
        float* power[2] = {thr[0]->lineEnergy, thr[1]->lineEnergy};
        StereoChannelView l = View(out[0], work[0].data(), out[0]->energy, out[0]->allowedDistortion, pe[0]);
        StereoChannelView r = View(out[1], work[1].data(), out[1]->energy, out[1]->allowedDistortion, pe[1]);
        StereoChannelView m = View(msOut[0], mid.data(), msOut[0]->energy, msOut[0]->allowedDistortion, pe[2]);
        StereoChannelView s = View(msOut[1], side.data(), msOut[1]->energy, msOut[1]->allowedDistortion, pe[3]);
        l.power[0] = power[0];
        r.power[0] = power[1];
        DeleteErrorRecord(MsStereoDecision(msState, &l, &r, &m, &s, freq, 0, 64));
        DeleteErrorRecord(DecideIntensity(is, pe[0], pe[1], &iv[0], &iv[1]));
        DeleteErrorRecord(ApplyIntensity(is, work[0].data(), work[1].data(), out[0]->energy, out[1]->energy,
                                         out[0]->allowedDistortion, out[1]->allowedDistortion, pe[0], pe[1], &iv[0],
                                         out[0]->bandFlags, out[1]->bandFlags));
    }
};

void BM_EncoderStagesPerFrame(benchmark::State& state)
{
    StageSet set;
    int32_t f = 0;
    for (auto _ : state) {
        set.Frame(f);
        f = (f + 1) % kFrames;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EncoderStagesPerFrame)->Unit(benchmark::kMicrosecond);

void BM_LibavcodecAacEncodePerFrame(benchmark::State& state) { aacpeer::EncodeFrames(state); }
BENCHMARK(BM_LibavcodecAacEncodePerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
