/*
 * Puts spectral band replication (SBR) around an AAC core encoder: the core codes the spectrum up
 * to a crossover and SBR describes what lies above it. Opening runs in order: PrepareOpen shortens
 * the packet for the core, SetUpExtension needs the finished core to choose the SBR bands and move
 * its band edges, and FinishOpen builds the input filter and delays from those edges. For a frame,
 * GetWriteBlock lends out SBR's input buffers, PrepareFrame feeds them to the core's ring and to
 * the SBR encoder, and WriteElementExtension emits the result. The rate queries work from two
 * static tables.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/HEAACEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bandwidth.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psymain.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/toolmain.h"
#include "DspLib/DspLib.h"

using namespace SBREnc;

uint32_t NonLfeChannelCount(uint32_t tag);

namespace {

constexpr OSStatus kWrongStateStatus = 0x21737474; // '!stt'

// Bit rates are per non-LFE channel. Rows must stay in ascending sample rate, because
// GetSampleRateForBitRate stops at the first row above its limit.
const HEAACRateRow kDualRateRows[] = {
    {16000, 10000, 32000, 10000, 24000},  {22050, 10000, 32000, 12000, 24000},
    {24000, 12000, 32000, 16000, 24000},  {32000, 12000, 40000, 16000, 28000},
    {44100, 16000, 40000, 24000, 32000},  {48000, 16000, 40000, 24000, 32000},
    {88200, 32000, 160000, 48000, 64000}, {96000, 32000, 160000, 48000, 64000},
};

// The row count 6 and last index 5 are written out in FindHERow, GetSampleRates and
// GetSampleRateRange, so a change in length must be carried there.
const HEAACRateRow kSingleRateRows[] = {
    {16000, 10000, 32000, 10000, 24000}, {22050, 10000, 32000, 12000, 24000}, {24000, 12000, 32000, 16000, 24000},
    {32000, 12000, 32000, 16000, 24000}, {44100, 16000, 40000, 24000, 32000}, {48000, 16000, 40000, 24000, 32000},
};

} // namespace

AACHighEfficiencyEncoder::AACHighEfficiencyEncoder()
{
    mRateTable = GetRateTable(&mRateTableRows, 0);
    mHighEfficiency = 1;
    mObjectType = 2;
}

AACHighEfficiencyEncoder::~AACHighEfficiencyEncoder() { Close(); }

// Works in two modes: with rows set it returns the whole table and its length and ignores the
// rate; otherwise it returns the matching row or null. A packet of 1024 frames selects the
// single-rate table, and other lengths the dual-rate one.
const HEAACRateRow* AACHighEfficiencyEncoder::FindHERow(double rate, uint32_t framesPerPacket, uint32_t* rows) const
{
    const HEAACRateRow* table = framesPerPacket == 1024 ? kSingleRateRows : kDualRateRows;
    const uint32_t n = framesPerPacket == 1024 ? 6 : 8;
    if (rows != nullptr) {
        *rows = n;
        return table;
    }
    // The match is exact, with no rounding to a neighbour: 88200 is found for 2048 frames but
    // gives null for 1024.
    for (uint32_t i = 0; i < n; ++i)
        if (table[i].sampleRate == rate)
            return &table[i];
    return nullptr;
}

void AACHighEfficiencyEncoder::GetSampleRates(std::vector<double>* rates)
{
    if (rates == nullptr)
        return;
    for (const HEAACRateRow& r : kSingleRateRows)
        rates->push_back(r.sampleRate);
    // Adds just the rates above 48000, here 88200 and 96000, since the lower ones are in both
    // tables and would appear twice. The caller's vector is appended to, not cleared.
    for (const HEAACRateRow& r : kDualRateRows)
        if (r.sampleRate > kSingleRateRows[5].sampleRate)
            rates->push_back(r.sampleRate);
}

AACBitRateRange* AACHighEfficiencyEncoder::GetApplicableBitRateRange(AACBitRateRange* range, double rate, uint32_t tag,
                                                                     uint32_t framesPerPacket)
{
    if (range == nullptr)
        return range;
    *range = {0.0, 0.0};
    // An unlisted rate leaves the range at 0 to 0, which is how callers see that the combination
    // is not supported.
    if (const HEAACRateRow* row = FindHERow(rate, framesPerPacket)) {
        const uint32_t n = NonLfeChannelCount(tag);
        *range = {double(row->minimum) * n, double(row->maximum) * n};
    }
    return range;
}

// The upper end is the row's default rate, so GetDefaultBitRate returns the top of this range for
// the same arguments.
AACBitRateRange* AACHighEfficiencyEncoder::GetRecommendedBitRateRange(AACBitRateRange* range, double rate,
                                                                      uint32_t tag, uint32_t framesPerPacket)
{
    if (range == nullptr)
        return range;
    *range = {0.0, 0.0};
    if (const HEAACRateRow* row = FindHERow(rate, framesPerPacket)) {
        const uint32_t n = NonLfeChannelCount(tag);
        *range = {double(row->lowerRecommended) * n, double(row->defaultRate) * n};
    }
    return range;
}

uint32_t AACHighEfficiencyEncoder::GetDefaultBitRate(double rate, uint32_t tag, uint32_t framesPerPacket)
{
    const HEAACRateRow* row = FindHERow(rate, framesPerPacket);
    return row == nullptr ? 0 : row->defaultRate * NonLfeChannelCount(tag);
}

// Picks the rate whose lower recommended bit rate is nearest, as a ratio, to the bit rate per
// channel. For 64000 over two channels, dual rate, limit 48000: p is 32000, the 24000 and 32000
// rows give 32000/16000 = 2, and 44100 and 48000 give 32000/24000 = 1.33, so 48000 is returned.
// The result is 0 when no row fits.
double AACHighEfficiencyEncoder::GetSampleRateForBitRate(double maximumRate, uint32_t bitRate, uint32_t tag,
                                                         uint32_t framesPerPacket)
{
    const uint32_t n = NonLfeChannelCount(tag);
    if (n == 0)
        return 0.0;
    const double p = double(bitRate) / n;
    uint32_t rows = 0;
    const HEAACRateRow* table = FindHERow(0.0, framesPerPacket, &rows);
    const HEAACRateRow* chosen = nullptr;
    double best = 0.0;
    for (uint32_t i = 0; i < rows; ++i) {
        const HEAACRateRow& row = table[i];
        if (row.sampleRate > maximumRate)
            break;
        if (p < row.minimum || p > row.maximum)
            continue;
        // Larger over smaller keeps the ratio at 1 or above whichever side p lies on. The test
        // above has already held p to at least the row's minimum, so the divisor is not zero.
        const double d = std::max(p, double(row.lowerRecommended)) / std::min(p, double(row.lowerRecommended));
        // The "or equal" lets a later row win a tie, which favours the higher sample rate.
        if (chosen == nullptr || d <= best) {
            chosen = &row;
            best = d;
        }
    }
    return chosen == nullptr ? 0.0 : chosen->sampleRate;
}

AACBitRateRange* AACHighEfficiencyEncoder::GetSampleRateRange(AACBitRateRange* range)
{
    if (range != nullptr)
        *range = {kSingleRateRows[0].sampleRate, kSingleRateRows[5].sampleRate};
    return range;
}

uint32_t AACHighEfficiencyEncoder::WriteElementExtension(BitBuffer* buffer, uint32_t elementIndex)
{
    return mSbr != nullptr ? mSbr->WriteFillElements(buffer, elementIndex) : 0;
}

// ---- opening ----

int32_t AACHighEfficiencyEncoder::PrepareOpen(AACEncoderConfig* config)
{
    // The client's packet length is saved before the config is overwritten below with the core's
    // shorter one; the SBR encoder and PrepareFrame go on using the full length.
    mOutputSampleRate = config->outputSampleRate;
    mInputFrameLength = config->framesPerPacket;
    SetFramesPerPacket(mInputFrameLength);
    config->ermdFlag = mErmdFlag;
    // The shift gives the core's rate: 48000 stays 48000 at ratio 1 and becomes 24000 at ratio 2.
    mFrequencyBands.reset(NewSBRFrequencyBand(mOutputSampleRate >> (mRateRatio - 1)));
    if (!mFrequencyBands || mInputFrameLength % mRateRatio != 0 || mInputFrameLength == 0)
        return 1;
    // With 2048 frames and ratio 2 the core is opened for 1024. The check above refuses lengths
    // that would not divide evenly.
    config->framesPerPacket = mInputFrameLength / mRateRatio;
    return 0;
}

// Translates the bit encoder's element words into the list shared by the band set-up, the
// crossover and the SBR encoder. For elements other than pairs secondChannel is 0, which is also a
// real channel number, so users must look at the type first.
void AACHighEfficiencyEncoder::BuildElementList()
{
    mElementList = ChannelElementList{};
    mElementList.channelCount = mCore->channelCount;
    const ElementConfig& map = mCore->bitEncoder->elementConfig;
    for (int32_t i = 0; i < map.elementCount && i < int32_t(kMaxChannelElements); ++i) {
        const uint32_t* w = map.elements[i]->word;
        ChannelElement& e = mElementList.elements[mElementList.elementCount++];
        e.type = w[kCoreElemType];
        e.tag = w[kCoreElemTag];
        e.firstChannel = w[kCoreElemChannel];
        e.secondChannel = e.type == kCoreCpe ? w[kCoreElemSecond] : 0;
    }
}

int32_t AACHighEfficiencyEncoder::SetUpExtension(float coreSampleRate, uint8_t flag)
{
    if (mCore == nullptr || mCore->psy == nullptr || mCore->psy->configuration == nullptr)
        return 1;
    // The list has to exist before ConfigureBands walks it. ConfigureBands also uses the frequency
    // bands that PrepareOpen created.
    BuildElementList();
    mSbr = std::make_unique<SBREncodeFrame>(mInputFrameLength, mCore->channelCount, mOutputSampleRate);
    mSbr->Create(mObjectType, uint16_t(mRateRatio), flag, 0);
    return ConfigureBands(coreSampleRate);
}

// Chooses start and stop bands for each single or pair element, configures SBR with them, then
// moves the core's band edges to match. Here k counts SBR elements while i counts core elements;
// they drift apart as soon as another element type is skipped.
int32_t AACHighEfficiencyEncoder::ConfigureBands(float coreRate)
{
    SBRElementConfigTable& table = *mSbr->GetElementConfig();
    table.value = uint32_t(coreRate);
    const uint32_t layout = uint32_t(std::max(mCore->bitEncoder->elementConfig.channelMode, 0));
    const float* weights = GetElementWeights(layout);
    // Width of one band in Hz: at 48000 it is 24000/64 = 375 for ratio 2 and 24000/32 = 750 for
    // ratio 1.
    const float bandHz = float(mOutputSampleRate) * 0.5f / float(mRateRatio * 32);
    PsyConfig* psy = mCore->psy->configuration;
    const bool singleRate = uint32_t(coreRate) == mOutputSampleRate;
    uint32_t k = 0;
    struct Pending {
        uint32_t element;
        bool pair;
    } pending[kSBRMaxElements];
    for (int32_t i = 0; i < mElementList.elementCount; ++i) {
        const ChannelElement& el = mElementList.elements[i];
        if (el.type != kElementSCE && el.type != kElementCPE)
            continue;
        if (k >= kSBRMaxElements || el.firstChannel >= kMaxPsyChannels)
            return 1;
        SBRElementConfig& c = table.elements[k];
        const float passEdge = psy->channel[el.firstChannel].plan.passEdge;
        uint32_t k0 = 0, k2 = 0;
        if (singleRate) {
            const float stopHz = float(mOutputSampleRate) * 0.5f * 0.90621316f;
            c.stopIndex = mFrequencyBands->StopIndexFromFrequency(stopHz, k2);
            c.startIndex = mFrequencyBands->StartIndexFromFrequency(passEdge, k0);
            const uint32_t m = mFrequencyBands->MaxBandRange();
            // The stop band is fixed first here, so a range that is too wide is narrowed by
            // raising the start. With k2 = 30, k0 = 5 and m = 20, k0 becomes 11.
            if (k2 - k0 > m)
                k0 = k2 - m + 1;
            // The raised band may not be one that an index can express, so it is looked up again
            // and k0 takes the band actually chosen.
            c.startIndex = mFrequencyBands->StartIndexFromFrequency(bandHz * float(k0), k0);
        } else {
            c.startIndex = mFrequencyBands->StartIndexFromFrequency(passEdge, k0);
            const float stopHz = ElementBandwidth(int32_t(mCore->bitRate), float(mOutputSampleRate), layout, k, 0, 0, 0);
            // The start comes first at dual rate because the stop is looked up relative to it. The
            // maximum keeps the requested stop from falling below the start edge.
            c.stopIndex = mFrequencyBands->StopIndexForStart(std::max(stopHz, bandHz * float(k0)), c.startIndex, k2);
        }
        c.k0 = k0;
        c.k2 = k2;
        c.startFrequency = bandHz * float(k0);
        c.stopFrequency = bandHz * float(k2);
        pending[k] = {k, el.type == kElementCPE};
        ++k;
    }
    // Each element once more with the final table (the first pass may have
    // moved a start band).
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t e = 0; e < k; ++e) {
            // Elements after the fifth share the fifth weight.
            ErrorRecord* r = mSbr->ConfigureElement(*mFrequencyBands, table, e, float(mCore->bitRate),
                                                    weights[e < 5 ? e : 4], pending[e].pair ? 1 : 0);
            if (r != nullptr) {
                // A returned record belongs to the caller and must be deleted even when the error
                // is ignored, as it is in the first pass.
                DeleteErrorRecord(r);
                if (pass == 1)
                    return 1;
            }
        }
    // Kept for GetBandPassCentre, which starts the client-rate filter's transition at the highest
    // stop frequency.
    mStopFrequency = 0.0f;
    for (uint32_t e = 0; e < k; ++e)
        mStopFrequency = std::max(mStopFrequency, table.elements[e].stopFrequency);
    ApplyCrossover(coreRate);
    return 0;
}

// Makes the core end where SBR begins, by writing each element's start frequency into its
// channels' bandwidth plans. It must skip the same element types in the same order as
// ConfigureBands, or k would pick another element's entry.
void AACHighEfficiencyEncoder::ApplyCrossover(float coreRate)
{
    PsyConfig* psy = mCore->psy->configuration;
    const SBRElementConfigTable& table = *mSbr->GetElementConfig();
    const int32_t rate = int32_t(coreRate);
    uint32_t k = 0;
    for (int32_t i = 0; i < mElementList.elementCount; ++i) {
        const ChannelElement& el = mElementList.elements[i];
        if (el.type != kElementSCE && el.type != kElementCPE)
            continue;
        const float x = table.elements[k++].startFrequency;
        for (uint32_t c : {el.firstChannel, el.secondChannel}) {
            if (c >= kMaxPsyChannels)
                continue;
            BandwidthPlan& plan = psy->channel[c].plan;
            plan.cutoff = x;
            plan.bandwidth = x;
            plan.passEdge = x;
            // Mirrors the pass edge about half the core rate. With a core rate of 24000 and x =
            // 9000 the stop edge is 15000, which folds back to 9000, so aliasing from the
            // transition band stays at or above the crossover.
            plan.stopEdge = float(rate) - x;
            for (sfbParam* record : {plan.shortSfbParam, plan.longSfbParam}) {
                if (record == nullptr)
                    continue;
                ReleaseSfbTaper(record);
                // The line and cutoff updates both take the plan, so the new edges must already be
                // stored in it.
                UpdateSfbParamLines(&plan, record);
                SetCutoffBand(&plan, record);
            }
            // A single element's secondChannel is 0; going on would overwrite channel 0's plan
            // with this element's crossover.
            if (el.type == kElementSCE)
                break;
        }
    }
    AverageBandwidthRatio(psy->channel, &mElementList, &psy->averageBandwidthRatio);
}

// Builds the low-pass that brings the input down to the core's rate. Edges are per channel but the
// tap count is shared, taken from the narrowest transition. It reads the plans after
// ApplyCrossover has changed them, and fails if no channel has a usable transition band.
int32_t AACHighEfficiencyEncoder::CreateInputFilter(float coreRate)
{
    mInputFilter = std::make_unique<PolyphaseResampler>(mOutputSampleRate, uint32_t(coreRate));
    PsyConfig* psy = mCore->psy->configuration;
    const double rate = mOutputSampleRate;
    // The narrowest transition band over the channels sets the taps.
    double narrowest = -1.0;
    float attenuation = 60.0f;
    for (uint32_t c = 0; c < mCore->channelCount && c < kMaxPsyChannels; ++c) {
        const BandwidthPlan& p = psy->channel[c].plan;
        const double w = std::fabs(double(p.stopEdge) - p.passEdge);
        if (p.passEdge > 0.0f && p.stopEdge > 0.0f && (narrowest < 0.0 || w < narrowest)) {
            narrowest = w;
            attenuation = p.stopAttenuation > 0.0f ? p.stopAttenuation : 60.0f;
        }
    }
    if (narrowest <= 0.0)
        return 1;
    KaiserFilterSpec design;
    design.InitFromAttenuation(0.5, attenuation, narrowest / (rate * 0.5), 0);
    // Held to a frame's length, as the client-rate filters are.
    const uint32_t taps = std::min<uint32_t>(design.taps, mInputFrameLength + 1);
    for (uint32_t c = 0; c < mCore->channelCount; ++c) {
        const BandwidthPlan& p = psy->channel[std::min<uint32_t>(c, kMaxPsyChannels - 1)].plan;
        // Cutoff and width are fractions of the Nyquist frequency. Edges 9000 and 15000 at 48000
        // give 24000/48000 = 0.5 and 6000/24000 = 0.25.
        const double cutoff = (double(p.passEdge) + p.stopEdge) / rate;
        const double width = std::fabs(double(p.stopEdge) - p.passEdge) / (rate * 0.5);
        if (mInputFilter->AddChannel(KaiserFilterSpec(cutoff, taps, width, 0)) != 0)
            return 1;
    }
    return 0;
}

uint32_t AACHighEfficiencyEncoder::GetInputPathDelay() const
{
    if (!mInputFilter)
        return 0;
    uint32_t delay = 0;
    mInputFilter->GetDelay(&delay, nullptr);
    // Scaled from core samples to output-rate samples, the unit GetTotalBaseDelay adds up in.
    return mRateRatio * delay;
}

uint32_t AACHighEfficiencyEncoder::ComputeExtensionDelay() const
{
    // The delay of a band split at each element's start band (pass edge
    // 0.934 of it, 90 dB), as a decoder's output stage at these rates has.
    PolyphaseResampler split(mOutputSampleRate, mOutputSampleRate);
    const double rate = mOutputSampleRate;
    for (uint32_t k = 0; k < mSbr->GetElementCount(); ++k) {
        // 0.015625 is 1/64, the share of the half rate that one band covers: start band 24 at
        // 96000 lies at 24 * 48000 / 64 = 18000 Hz.
        const double stop = mSbr->GetStartBand(k) * rate * 0.5 * 0.015625;
        const double pass = 0.934 * stop;
        if (stop <= 0.0)
            continue;
        KaiserFilterSpec design;
        design.InitFromAttenuation((pass + stop) / rate, 90.0, (stop - pass) / (rate * 0.5), 0);
        // The split never processes audio; it exists to have its delay read. If a channel cannot
        // be added, the delay comes from those added so far.
        if (split.AddChannel(design) != 0)
            break;
    }
    uint32_t delay = 0;
    if (split.ChannelCount() > 0)
        split.GetDelay(&delay, nullptr);
    return delay;
}

int32_t AACHighEfficiencyEncoder::FinishOpen(AACEncoderConfig* config, bool)
{
    if (!mSbr)
        return 1;
    mExtensionDelay = config->inputSampleRate >= 88200 ? ComputeExtensionDelay() : 0;
    // PrepareFrame decides between filtering and copying by whether this pointer is set, so a
    // filter from an earlier opening must not survive into a ratio of 1.
    mInputFilter.reset();
    if (mRateRatio == 2 && CreateInputFilter(mInfoSampleRate) != 0)
        return 1;
    uint32_t filterDelay = 0;
    if (mInputFilter)
        mInputFilter->GetDelay(&filterDelay, nullptr);
    // The core's priming in core samples: its delay and one frame.
    const uint32_t corePriming = mInfoDelay + mFramesPerPacket;
    mSbr->SetDelay(corePriming, filterDelay, GetFramesPerPacket(), mRateRatio);
    // Init gets plain pointers; the element list and the frequency bands remain owned by this
    // object.
    if (ErrorRecord* e = mSbr->Init(&mElementList, mFrequencyBands.get())) {
        DeleteErrorRecord(e);
        return 1;
    }
    return 0;
}

void AACHighEfficiencyEncoder::Close()
{
    mFrequencyBands.reset();
    mInputFilter.reset();
    mSbr.reset();
    AACEncoder::Close();
}

uint32_t AACHighEfficiencyEncoder::GetTotalBaseDelay(AACEncoderConfig* config)
{
    // The core's delay counts core samples and is scaled here, while the input path's is already
    // scaled. At ratio 2, a core delay of 1600 and a filter delay of 30 give 3200 + 60 = 3260.
    return GetBaseDelay(config) * mRateRatio + GetInputPathDelay();
}

// ---- client-rate filter ----

uint32_t AACHighEfficiencyEncoder::GetBandPassTapCount(uint32_t inputRate)
{
    double width = 0.0;
    const double centre = GetBandPassCentre(&width, inputRate, 0);
    KaiserFilterSpec spec;
    spec.InitFromAttenuation(centre, 60.0, width, 0);
    return spec.taps;
}

double AACHighEfficiencyEncoder::GetBandPassCentre(double* width, uint32_t inputRate, uint32_t)
{
    // A low-pass from the highest SBR stop frequency to the output's
    // Nyquist frequency.
    const double stop = mOutputSampleRate * 0.5;
    // Until ConfigureBands has set a stop frequency, 0.9 of Nyquist stands in. The cap at 0.95
    // keeps the transition from shrinking to nothing: at 48000 the pass edge is at most 22800,
    // leaving 1200 Hz.
    const double pass = std::min<double>(mStopFrequency > 0.0f ? mStopFrequency : stop * 0.9, stop * 0.95);
    if (width != nullptr)
        *width = (stop - pass) / (inputRate * 0.5);
    return (pass + stop) / inputRate;
}

// ---- frames ----

int32_t AACHighEfficiencyEncoder::GetWriteBlock(float** blocks)
{
    if (!mSbr)
        return 1;
    // The caller writes straight into the SBR encoder's input buffers, which is why PrepareFrame
    // ignores its own input arguments.
    ErrorRecord* e = mSbr->GetInputPointers(blocks, mCore->channelCount);
    if (e != nullptr) {
        DeleteErrorRecord(e);
        return 1;
    }
    return 0;
}

uint32_t AACHighEfficiencyEncoder::PrepareFrame(float* input, uint32_t sampleCount)
{
    (void)input;
    (void)sampleCount;
    if (!mSbr)
        return 0;
    // The position moves before the write, so afterwards it still points at the newest block.
    // Wrapping goes to 0 without carrying a remainder, which relies on whole blocks filling the
    // ring.
    mInput.writePos += int32_t(mInput.blockSamples);
    if (mInput.writePos >= int32_t(mInput.capacity))
        mInput.writePos = 0;
    float* ring[kMaxChannels];
    // Channels lie one after another inside a block: with blockFrames 1024 and writePos 2048,
    // channel 1 starts at 3072.
    for (uint32_t c = 0; c < mInput.channels; ++c)
        ring[c] = mInput.storage.data() + mInput.writePos + c * mInput.blockFrames;
    float* sbrInput[kMaxChannels];
    if (ErrorRecord* e = mSbr->GetInputPointers(sbrInput, mCore->channelCount)) {
        DeleteErrorRecord(e);
        ACThrow(kWrongStateStatus);
    }
    if (mInputFilter) {
        // The core's samples are taken from the shared input buffers before EncodeFrame works on
        // that frame.
        if (mInputFilter->Process(sbrInput, ring, mInputFrameLength, mInput.blockFrames) != 0)
            return 1;
    } else {
        for (uint32_t c = 0; c < mInput.channels; ++c)
            std::memcpy(ring[c], sbrInput[c], sizeof(float) * std::min(mInputFrameLength, mInput.blockFrames));
    }
    // True for a single counter value, for example 2 with a lookahead of 3; SBR headers are forced
    // into that frame.
    const bool force = mCore->frameCounter == int32_t(mCore->lookaheadFrames) - 1;
    if (force)
        mSbr->ForceHeaders();
    if (ErrorRecord* e = mSbr->EncodeFrame(nullptr, mCore->lookaheadFrames, force ? 1 : 0)) {
        DeleteErrorRecord(e);
        return 1;
    }
    return 0;
}
