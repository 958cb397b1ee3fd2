// The SBR encoder's channel records, their initialisation, and the per-frame
// analysis of a single channel element and of a channel pair.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AudioCodecs/Codecs/AACDecoder/Filterbank/QMFBank.h"
#include "Utility/OvMemory.h"

namespace SBREnc {

namespace {

// Turns each frame of input samples into subband energies, a time grid and tonality data, then
// hands the channel record to the element coder. A channel is set up once and can later be given
// new band tables without losing its signal history. Per frame, control runs from the delay line
// through the filter bank and the energy columns to transient detection, frame generation,
// tonality extraction and coding. These steps share the channel's analysis state, so their order
// matters: each reads what an earlier one left there. After coding, the energy halves are swapped
// so that this frame becomes the next one's past.
const char* const kSource = "sbrEncodeChannel";

// Zeroed storage on a 16-byte boundary; null when memory runs out.
float* AllocFloats(size_t count)
{
    // Rounds the size up to whole 16-byte units: 5 floats are 20 bytes and take 32. A count of
    // zero still requests 16 bytes, so a null result means failure and not an empty request.
    const size_t bytes = ((count * sizeof(float) + 15) / 16) * 16;
    void* p = OvAlignedAlloc(16, bytes == 0 ? 16 : bytes);
    if (p != nullptr)
        std::memset(p, 0, bytes == 0 ? 16 : bytes);
    return static_cast<float*>(p);
}

// Accepts a partly built state, since initialisation can stop after some of the allocations. The
// real, imaginary and energy pointers all lie inside the one energies block, so freeing its
// storage releases them together.
void FreeAnalysisState(SBRAnalysisState* state)
{
    if (state == nullptr)
        return;
    delete state->qmf;
    OvAlignedFree(state->energies.storage);
    OvAlignedFree(state->detector.transients);
    OvAlignedFree(state->detector.thresholds);
    OvAlignedFree(state->delayLine);
    delete state;
}

void FreeChannelRecord(SBRElementCoder* coder, SBRChannelRecord* record)
{
    if (record == nullptr)
        return;
    // The coder lets go of its per-channel data first, while the record's envelope and analysis
    // state still exist. The envelope also holds pointers into the analysis state, so neither may
    // be used once this function has run.
    if (coder != nullptr)
        coder->ReleaseChannelCoding(*record);
    delete record->envelope;
    FreeAnalysisState(record->analysis);
    delete record;
}

// Two frames match when envelope count, transient envelope, borders and frequency resolutions all
// agree. The cap on the loops keeps the reads within the envelope limit even for a larger count.
bool SameFrameInfo(const SBRFrameInfo& a, const SBRFrameInfo& b)
{
    if (a.envelopeCount != b.envelopeCount || a.transientEnvelope != b.transientEnvelope)
        return false;
    // There is one more border than there are envelopes, because the end of the last one counts
    // too: 2 envelopes compare borders 0, 1 and 2, but only resolutions 0 and 1.
    for (uint32_t e = 0; e <= a.envelopeCount && e <= kSBRMaxEnvelopes; ++e)
        if (a.borders[e] != b.borders[e])
            return false;
    for (uint32_t e = 0; e < a.envelopeCount && e < kSBRMaxEnvelopes; ++e)
        if (a.freqRes[e] != b.freqRes[e])
            return false;
    return true;
}

} // namespace

// Takes ownership of the coder, which the destructor deletes. A null coder is accepted: the
// analysis then runs without any payload being started or coded.
SBREncodeChannel::SBREncodeChannel(uint16_t timeStep, uint16_t timeSlots, uint16_t bandFactor, SBRElementCoder* coder)
    : mCoder(coder), mChannels{}, mTimeStep(timeStep), mTimeSlots(timeSlots), mBandFactor(bandFactor),
      mCovarianceLength(13), mFlag(0)
{
}

SBREncodeChannel::~SBREncodeChannel()
{
    // The channels go before the coder, because releasing a record calls into it.
    for (SBRChannelRecord*& record : mChannels) {
        FreeChannelRecord(mCoder, record);
        record = nullptr;
    }
    delete mCoder;
}

// Exchanges column pointers and copies no energies. With an offset of 16, columns 16 to 31 become
// 0 to 15, and the old columns land in the upper half, where the next frame overwrites them. A
// column's address therefore changes from frame to frame, while its index keeps its meaning.
void SBREncodeChannel::SwapEnergyHalves(SBREnergyBuffer& energies)
{
    const uint32_t half = energies.newColumnOffset;
    for (uint32_t c = 0; c < half && c + half < kSBREnergyColumns; ++c)
        std::swap(energies.energy[c], energies.energy[c + half]);
}

// The caller's pointer stays null until the state and its filter bank both exist, so a failure
// leaves nothing to clean up. The bank has 32 bands per unit of band factor, for example 64 for a
// factor of 2.
ErrorRecord* SBREncodeChannel::CreateAnalysisState(SBRAnalysisState*& state)
{
    state = nullptr;
    SBRAnalysisState* s = new (std::nothrow) SBRAnalysisState();
    if (s == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    // A thrown allocation failure and a null return are brought to the same error path, so no
    // exception of that kind leaves this function and the state is deleted in both cases.
    try {
        s->qmf = CreateQMFBank(static_cast<uint32_t>(mBandFactor) * 32u, 0);
    } catch (const std::bad_alloc&) {
        s->qmf = nullptr;
    }
    if (s->qmf == nullptr) {
        delete s;
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    }
    state = s;
    return nullptr;
}

ErrorRecord* SBREncodeChannel::InitAnalysisState(SBRAnalysisState& state, const SBRChannelSetup& setup,
                                                 uint32_t frameLength, uint32_t delay)
{
    // Keep the bank; everything else starts from zero.
    QMFAnalysisBank* qmf = state.qmf;
    // The buffers must be released before the state is cleared, since clearing wipes the only
    // pointers to them. The bank's pointer is saved beforehand and put back afterwards for the
    // same reason.
    OvAlignedFree(state.energies.storage);
    OvAlignedFree(state.detector.transients);
    OvAlignedFree(state.detector.thresholds);
    OvAlignedFree(state.delayLine);
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    state.qmf = qmf;
    if (qmf != nullptr)
        qmf->Reset();

    SBRFrameGenerator& g = state.generator;
    g.staticFraming = 0;
    g.staticEnvelopes = 2;
    g.fixFixFreqRes = 1;
    g.dmin = 4;
    g.dmax = 12;
    g.allowSpread = 1;
    g.previousClass = kSBRFixFix;

    state.delayLength = frameLength + delay + kSBRDelayExtra;
    state.delayLine = AllocFloats(state.delayLength);

    const uint32_t nb = static_cast<uint32_t>(mBandFactor) * 32u;
    SBREnergyBuffer& e = state.energies;
    // One block holds three equal parts: real values, imaginary values and energies, each with
    // kSBRQmfSlots rows of nb floats. For row i they start at i, kSBRQmfSlots + i and 2 *
    // kSBRQmfSlots + i rows into the block.
    e.storage = AllocFloats(static_cast<size_t>(3) * kSBRQmfSlots * nb);
    state.detector.transients = AllocFloats(kSBRTransientBuffer);
    state.detector.thresholds = AllocFloats(kSBRMaxQmfBands);
    // On failure, the buffers that were obtained stay attached to the state and are released with
    // it, so nothing is freed here.
    if (state.delayLine == nullptr || e.storage == nullptr || state.detector.transients == nullptr ||
        state.detector.thresholds == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    for (uint32_t i = 0; i < kSBRQmfSlots; ++i) {
        e.real[i] = e.storage + static_cast<size_t>(i) * nb;
        e.imag[i] = e.storage + static_cast<size_t>(kSBRQmfSlots + i) * nb;
        e.energy[i] = e.storage + static_cast<size_t>(2 * kSBRQmfSlots + i) * nb;
    }
    e.splitConstants[0] = 1.0f;
    e.splitConstants[1] = 1.0f;
    e.splitConstants[2] = 0.0f;
    // New energies go behind those of the previous frame. With 16 time slots, the past occupies
    // columns 0 to 15, the new frame 16 to 31, and the filter bank delivers 32 slots per frame.
    e.newColumnOffset = mTimeSlots;
    e.columnCount = 2u * mTimeSlots;
    e.reserved = 0;
    e.timeStep = mTimeStep;
    e.qmfSlots = 2u * mTimeSlots;
    e.qmfBands = nb;

    SBRTransientDetector& d = state.detector;
    d.transientThreshold = 13000.0f;
    // The exclusive or maps a time step of 2 to 1 and of 1 to 2, so step 2 uses the whole
    // transient buffer and step 1 half of it. Only these two steps suit the formula; a step of 3
    // would make the divisor zero.
    d.bufferLength = kSBRTransientBuffer / (mTimeStep ^ 3u);
    d.flag = 1;

    SBRTonalityState& t = state.tonality;
    t.enabled = 1;
    t.windowCount = kSBRTonalityWindows;
    t.newWindows = 2;
    t.firstNewWindow = 2;
    // Two windows of 14 slots per frame, the second ending at the frame's
    // last slot: 16 slots apart in 32-slot frames.
    t.windowStep = static_cast<uint32_t>(mTimeSlots) * mTimeStep - 16u;
    t.transientOffset = mFlag ? 0 : 4;
    t.noiseWeight = 0.25f;
    t.noiseThreshold = 2.0f;
    t.noiseOffset = 1.0f;
    // The part that depends on the band tables lives in a separate function, so that a later reset
    // can repeat it without touching the buffers.
    return ReinitAnalysisState(state, setup);
}

// Refreshes only what follows from the setup: split threshold, source band map, noise bands and
// noise limit. The delay line, the energies and the filter bank keep their contents. At least one
// noise band must result, otherwise the setup is refused.
ErrorRecord* SBREncodeChannel::ReinitAnalysisState(SBRAnalysisState& state, const SBRChannelSetup& setup)
{
    if (setup.bands == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    state.detector.splitThreshold = setup.splitThreshold;
    SBRTonalityState& t = state.tonality;
    SBRSourceBandMap(*setup.bands, t.sourceBand);
    NoiseBandTable(t, *setup.bands, setup.noiseBands);
    if (t.noiseBandCount < 1)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid noise band table");
    // The offset counts in thirds of a power of two: 0 gives a limit of 1.0, 3 gives 2.0 and 6
    // gives 4.0.
    t.noiseMaxLevel = static_cast<float>(std::pow(2.0, setup.noiseFloorOffset / 3.0));
    return nullptr;
}

// The energy columns hold the analysis filter bank's bands: every band
// table the channel reads must end within them.
bool SBREncodeChannel::BandsFitAnalysis(const SBRBandRecord& bands) const
{
    const uint32_t analysisBands = static_cast<uint32_t>(mBandFactor) * 32u;
    // A table of n bands has n + 1 borders, so the entry at index n is the upper edge. With a band
    // factor of 2, an edge of 64 still fits and 65 does not. An empty low table is accepted, an
    // empty high table is not.
    return bands.highCount != 0 && bands.highTable[bands.highCount] <= analysisBands &&
           (bands.lowCount == 0 || bands.lowTable[bands.lowCount] <= analysisBands);
}

// Builds a channel from nothing and discards the signal history of any record already in that
// place. The steps depend on one another: the analysis state yields the noise band count, and the
// coder is called only once the envelope is attached to the record.
ErrorRecord* SBREncodeChannel::InitChannel(SBRElementState* element, const SBRChannelSetup& setup, uint32_t channel,
                                           uint32_t frameLength, uint32_t delay)
{
    if (channel >= kSBRMaxChannels || setup.bands == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    FreeChannelRecord(mCoder, mChannels[channel]);
    mChannels[channel] = nullptr;

    SBRChannelRecord* record = new (std::nothrow) SBRChannelRecord();
    if (record == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    // The record is stored before it is complete, so every error return below leaves it owned by
    // this object, to be freed by the next initialisation or the destructor.
    mChannels[channel] = record;
    const SBRBandRecord& bands = *setup.bands;
    if (!BandsFitAnalysis(bands))
        return CreateErrorRecord(kSource, __LINE__, nullptr, "band table beyond the analysis bands");
    record->lowCount = bands.lowCount;
    record->highCount = bands.highCount;
    record->lowTable = bands.lowTable;
    record->highTable = bands.highTable;
    record->element = element;
    record->timeStep = setup.timeStep;
    record->bands = setup.bands;
    record->index = channel;

    if (ErrorRecord* e = CreateAnalysisState(record->analysis))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    if (ErrorRecord* e = InitAnalysisState(*record->analysis, setup, frameLength, delay))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);

    SBREnvelopeData* env = new (std::nothrow) SBREnvelopeData();
    if (env == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    record->envelope = env;
    env->fixFixFreqRes = 1;
    env->harmonicsMode = 2;
    env->highCount = bands.highCount;
    env->addHarmonicFlag = 0;
    env->ampRes = setup.ampRes;
    // These point into the analysis state rather than at separate objects, so they hold only as
    // long as that state does.
    env->grid = &record->analysis->grid;
    env->frameInfo = &record->analysis->frameInfo;
    const uint32_t nq = record->analysis->tonality.noiseBandCount;
    if (mCoder != nullptr)
        if (ErrorRecord* e = mCoder->InitChannelCoding(*record, nq, false))
            return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    env->noiseBandCount = nq;
    return nullptr;
}

// Switches a running channel to new band tables while keeping its delay line, filter bank and past
// energies. The pointers and the band range are checked before the first field changes, so a setup
// refused there leaves the channel as it was. The coder is told through its last argument, true
// here and false at first initialisation, which case it is dealing with.
ErrorRecord* SBREncodeChannel::ResetChannel(SBRElementState* element, const SBRChannelSetup& setup,
                                            SBRChannelRecord& channel)
{
    if (setup.bands == nullptr || channel.analysis == nullptr || channel.envelope == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    const SBRBandRecord& bands = *setup.bands;
    if (!BandsFitAnalysis(bands))
        return CreateErrorRecord(kSource, __LINE__, nullptr, "band table beyond the analysis bands");
    channel.lowCount = bands.lowCount;
    channel.highCount = bands.highCount;
    channel.lowTable = bands.lowTable;
    channel.highTable = bands.highTable;
    channel.bands = setup.bands;
    channel.element = element;
    if (ErrorRecord* e = ReinitAnalysisState(*channel.analysis, setup))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    const uint32_t nq = channel.analysis->tonality.noiseBandCount;
    channel.envelope->highCount = bands.highCount;
    channel.envelope->ampRes = setup.ampRes;
    channel.envelope->noiseBandCount = nq;
    if (mCoder != nullptr)
        if (ErrorRecord* e = mCoder->InitChannelCoding(channel, nq, true))
            return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    return nullptr;
}

SBRChannelRecord* SBREncodeChannel::GetChannelRecord(uint32_t index) const
{
    // Null stands both for an index out of range and for a channel that was not set up. The pair
    // path relies on this when it asks for firstChannel + 1.
    return index < kSBRMaxChannels ? mChannels[index] : nullptr;
}

float* SBREncodeChannel::GetAnalysisBuffer(uint32_t channel) const
{
    const SBRChannelRecord* record = GetChannelRecord(channel);
    return record != nullptr && record->analysis != nullptr ? record->analysis->delayLine : nullptr;
}

float SBREncodeChannel::EnvelopeActivity(uint32_t channel) const
{
    const SBRChannelRecord* record = GetChannelRecord(channel);
    return record != nullptr && mCoder != nullptr ? mCoder->EnvelopeActivity(*record) : 0.0f;
}

// Each column averages the energy of two neighbouring filter bank slots, so column 3 comes from
// slots 6 and 7. If a band holds 3 + 4i in the first slot and 0 in the second, the result is (9 +
// 16) * 0.5 = 12.5. Only the new half is written.
void SBREncodeChannel::ComputeEnergies(SBREnergyBuffer& energies)
{
    const uint32_t nb = energies.qmfBands;
    const uint32_t columns = energies.qmfSlots / 2;
    for (uint32_t c = 0; c < columns; ++c) {
        float* out = energies.energy[energies.newColumnOffset + c];
        const float* r0 = energies.real[2 * c];
        const float* i0 = energies.imag[2 * c];
        const float* r1 = energies.real[2 * c + 1];
        const float* i1 = energies.imag[2 * c + 1];
        for (uint32_t b = 0; b < nb; ++b)
            out[b] = (r0[b] * r0[b] + i0[b] * i0[b] + r1[b] * r1[b] + i1[b] * i1[b]) * 0.5f;
    }
}

ErrorRecord* SBREncodeChannel::Analyse(uint32_t frameLength, uint32_t delay, SBRChannelRecord& channel)
{
    SBRAnalysisState* s = channel.analysis;
    if (s == nullptr || s->delayLine == nullptr || channel.input == nullptr ||
        frameLength + delay + kSBRDelayExtra > s->delayLength)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    float* line = AnalysisInput(s->delayLine);
    // The last delay samples of the old contents move to the front and the new frame follows them,
    // so the filter bank reads a signal that runs on without a gap. The regions overlap when the
    // delay exceeds the frame length, which is why memmove is needed.
    std::memmove(line, line + frameLength, delay * sizeof(float));
    std::memcpy(line + delay, channel.input, frameLength * sizeof(float));

    SBREnergyBuffer& e = s->energies;
    const uint32_t slots = frameLength / e.qmfBands;
    // The frame must supply exactly the slots that the energy layout was set up for: 2048 samples
    // over 64 bands make 32 slots, which matches 16 time slots. Any other count would not agree
    // with the column arithmetic.
    if (slots != e.qmfSlots)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    if (s->qmf->ProcessSlots(line, slots, e.real, e.imag) != 0)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "QMF analysis failed");
    ComputeEnergies(e);
    return nullptr;
}

// Expects the energies of the current frame to be in place. The detector's results from the
// previous frame are cleared first, so that an old transient cannot influence this grid.
ErrorRecord* SBREncodeChannel::AnalyseSingle(SBRChannelRecord& channel)
{
    SBRAnalysisState& s = *channel.analysis;
    s.detector.position = 0;
    s.detector.transientFlag = 0;
    if (ErrorRecord* e = DetectTransient(s.energies, s.detector))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    // Splitting is considered only for frames without a transient, and before the grid is
    // generated.
    if (s.detector.transientFlag == 0)
        SplitFrame(channel);
    if (ErrorRecord* e = GenerateFrame(channel))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    channel.envelope->grid = &s.grid;
    channel.envelope->frameInfo = &s.frameInfo;
    return nullptr;
}

// Runs each stage for both channels before the next one starts, and gives each channel its own
// grid. The mode is both input and output: it may be lowered from switch to left/right, but is not
// raised again here, so the caller has to set it anew for a frame that may switch.
ErrorRecord* SBREncodeChannel::AnalysePair(SBRChannelRecord& left, SBRChannelRecord& right, int32_t& stereoMode)
{
    SBRChannelRecord* both[2] = {&left, &right};
    for (SBRChannelRecord* c : both) {
        c->analysis->detector.position = 0;
        c->analysis->detector.transientFlag = 0;
    }
    for (SBRChannelRecord* c : both)
        if (ErrorRecord* e = DetectTransient(c->analysis->energies, c->analysis->detector))
            return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    for (SBRChannelRecord* c : both)
        if (c->analysis->detector.transientFlag == 0)
            SplitFrame(*c);
    if (ErrorRecord* e = GenerateFrame(left))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    left.envelope->grid = &left.analysis->grid;
    left.envelope->frameInfo = &left.analysis->frameInfo;
    if (stereoMode != kSBRStereoLeftRight && stereoMode != kSBRStereoSwitch)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "Invaid stereo Mode");
    if (ErrorRecord* e = GenerateFrame(right))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    right.envelope->grid = &right.analysis->grid;
    right.envelope->frameInfo = &right.analysis->frameInfo;
    // Coupled channels share one grid in the bitstream, so differing frame layouts rule coupling
    // out. If the left channel has 2 envelopes and the right has 1, a switch mode of 3 becomes 1.
    if (!SameFrameInfo(left.analysis->frameInfo, right.analysis->frameInfo))
        stereoMode = kSBRStereoLeftRight;
    return nullptr;
}

// The payload is started before the analysis, so a failed analysis leaves it started but without
// coded data from this call. The input is used in place and must stay valid until the call
// returns.
ErrorRecord* SBREncodeChannel::EncodeSingle(SBRElementState* element, const float* input, uint32_t frameLength,
                                            uint32_t delay, uint32_t channel)
{
    SBRChannelRecord* record = GetChannelRecord(channel);
    if (record == nullptr || input == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    if (mCoder != nullptr)
        mCoder->StartPayload(element);
    record->input = input;
    if (ErrorRecord* e = Analyse(frameLength, delay, *record))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    if (ErrorRecord* e = AnalyseSingle(*record))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    if (ErrorRecord* e = ExtractTonalityData(*record))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    // The coder's error is held back until the halves are swapped. Returning at once would leave
    // the previous frame in the past half, and the next analysis would overwrite the energies of
    // this one.
    ErrorRecord* coded = mCoder != nullptr ? mCoder->EncodeSingleElement(element, *record) : nullptr;
    SwapEnergyHalves(record->analysis->energies);
    if (coded != nullptr)
        return ChainErrorRecord(kSource, __LINE__, nullptr, coded);
    return nullptr;
}

// Processes two neighbouring channels as one element, with both analysed in full before the coder
// sees either.
ErrorRecord* SBREncodeChannel::EncodePair(SBRElementState* element, const float* input, uint32_t frameLength,
                                          uint32_t delay, uint32_t firstChannel, int32_t& stereoMode)
{
    SBRChannelRecord* left = GetChannelRecord(firstChannel);
    SBRChannelRecord* right = GetChannelRecord(firstChannel + 1);
    if (left == nullptr || right == nullptr || input == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    if (mCoder != nullptr)
        mCoder->StartPayload(element);
    left->input = input;
    // The channels lie one after the other and not interleaved, so the input must hold 2 *
    // frameLength samples: with 2048 per channel, the right one starts at sample 2048.
    right->input = input + frameLength;
    if (ErrorRecord* e = Analyse(frameLength, delay, *left))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    if (ErrorRecord* e = Analyse(frameLength, delay, *right))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    if (ErrorRecord* e = AnalysePair(*left, *right, stereoMode))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    if (ErrorRecord* e = ExtractTonalityData(*left))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    if (ErrorRecord* e = ExtractTonalityData(*right))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    ErrorRecord* coded = mCoder != nullptr ? mCoder->EncodePairElement(element, *left, *right) : nullptr;
    // Both channels are swapped, even after a coding error, so their histories stay at the same
    // frame.
    SwapEnergyHalves(left->analysis->energies);
    SwapEnergyHalves(right->analysis->energies);
    if (coded != nullptr)
        return ChainErrorRecord(kSource, __LINE__, nullptr, coded);
    return nullptr;
}

} // namespace SBREnc
