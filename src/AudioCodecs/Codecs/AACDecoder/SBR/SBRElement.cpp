/*
 * Adds spectral band replication (SBR) to an AAC core decoder, from extension payload bits to
 * finished PCM. While the core decodes an access unit, the payload handlers pass SBR data to the
 * element matching the key, which stores header, grid and envelopes; afterwards the elements turn
 * the core channels into output samples. An element uses SBR data in mState 2 and otherwise runs
 * its channels with SBR inactive. Parsing and processing share the per-frame marks in the key map,
 * so BeginFrame must come before core decoding and Process after it. From 88200 Hz on, dual-rate
 * output can take its low band from the filtered core instead.
 */
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRElement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACPCMOutput.h"
#include "AudioCodecs/Codecs/AACDecoder/PS/SBRParametricStereoElement.h"
#include "DspLib/Core/DspCpu.h"
#include "DspLib/DspLib.h"

// A mode of 0 gives a rate ratio of 1 and a mode of 1 a ratio of 2. The band object is kept as a
// plain pointer, so it has to outlive the element.
SBRElement::SBRElement(const SBRFrequencyBand* band, const SBRConfig& config, uint32_t elementType)
    : mBand(band), mConfig(config), mElementType(elementType), mRateRatio(config.mode + 1)
{
    const uint32_t channels = elementType == kSBRElementPair ? 2 : 1;
    for (uint32_t c = 0; c < channels; ++c)
        mChannels.push_back(std::make_unique<SBRChannel>(config.mode != 0, config.timeSlots, c == 0));
}

SBRElement::~SBRElement() = default;

// Picks the limit for the table derivation: 35 at 44100 Hz, 48 at other rates below 48000 Hz and
// 32 from there up. A missing band counts as rate 0 and gives 48, but DeriveFrequencyTables then
// refuses to work.
uint32_t SBRElement::GetMaxBandWidth() const
{
    const uint32_t rate = mBand != nullptr ? mBand->SBRRate() : 0;
    if (rate == 44100)
        return 35;
    return rate < 48000 ? 48 : 32;
}

// Has to run before a header is applied, because DeriveFrequencyTables uses the limit stored here.
// The first channel that fails ends the loop, leaving the ones after it without new banks.
int32_t SBRElement::Prepare()
{
    mMaxBandWidth = GetMaxBandWidth();
    ClearBandSplitEdges();
    for (auto& c : mChannels)
        if (c->SetUp() != 0)
            return -1;
    return 0;
}

// The output rate is the core rate times the ratio: 2 x 44100 = 88200 Hz qualifies, 2 x 24000 =
// 48000 Hz does not. The edges start out cleared and stay so until a header supplies a crossover.
void SBRElement::EnableBandSplit(bool on)
{
    mBandSplit = on && mRateRatio * mConfig.coreSampleRate >= 88200;
    ClearBandSplitEdges();
    if (UsesBandSplit())
        for (auto& c : mChannels)
            c->EnableCoreDelayLine();
}

void SBRElement::ClearBandSplitEdges()
{
    mCoreBand = SBRBandEdges{};
    mHighBand = SBRBandEdges{};
    for (auto& c : mChannels)
        c->SetLowBandClear(0);
}

void SBRElement::SetBandSplitEdges()
{
    if (!UsesBandSplit())
        return;
    // The crossover in Hz at the output rate; the core band runs up to it,
    // the SBR band down to it, both with a transition of 0.066 F_x.
    const float fx = float(mConfig.coreSampleRate) * 0.5f * float(mRateRatio) / 64.0f * float(mTables.kx);
    // With a 48000 Hz core, a ratio of 2 and kx = 32, fx is 24000 Hz: the core fades out from
    // 22416 to 24000 Hz while the SBR band fades in over the same span.
    mCoreBand = SBRBandEdges{0.934f * fx, fx, 90.0f};
    mHighBand = SBRBandEdges{fx, 0.934f * fx, 90.0f};
    // Divides the lower edge by the QMF band width at twice the core rate. For a 48000 Hz core a
    // band is 750 Hz wide, so 22416 Hz gives 29.888, cut to 29: bands 0 to 28 are emptied and the
    // band where the transition starts is kept.
    const uint32_t clear = static_cast<uint32_t>(64.0f / float(mConfig.coreSampleRate) * mCoreBand.low);
    for (auto& c : mChannels)
        c->SetLowBandClear(clear);
}

// Each channel delays its core samples and writes twice as many zero-stuffed ones: an output frame
// of 2048 makes n 1024. This has to see the slots before RunChannel points them at the SBR output.
void SBRElement::FeedCoreBand(float* const* channelSlots, float* const* buffers)
{
    if (mElementType == kSBRElementLfe)
        return;
    const uint32_t n = mConfig.outputFrameLength / 2;
    for (uint32_t c = 0; c < ChannelCount(); ++c)
        if (channelSlots[c] != nullptr && buffers[c] != nullptr)
            mChannels[c]->FeedCoreBand(channelSlots[c], n, buffers[c]);
}

// Adds one filter per channel, so the resampler's channels follow the element order with LFE left
// out. ProcessHighRate builds its buffer list in the same order.
int32_t SBRElement::AddBandFilters(PolyphaseResampler& resampler, const SBRBandEdges& edges, uint32_t taps,
                                   uint32_t outputRate, uint32_t kind)
{
    if (mElementType == kSBRElementLfe)
        return 0;
    const double rate = outputRate;
    // Cutoff and width are fractions of half the rate, the cutoff being the middle of the
    // transition. For 22416 to 24000 Hz at 96000 Hz they are 0.4835 and 0.033. The high band has
    // its edges the other way round, hence the fabs.
    const KaiserFilterSpec spec((double(edges.low) + edges.high) / rate, taps,
                                std::fabs(double(edges.high) - edges.low) / (rate * 0.5), kind);
    for (uint32_t c = 0; c < ChannelCount(); ++c)
        if (const int32_t status = resampler.AddChannel(spec); status != 0)
            return status;
    return 0;
}

int32_t SBRElement::AddCoreBandFilters(PolyphaseResampler& resampler, uint32_t taps, uint32_t outputRate)
{
    return AddBandFilters(resampler, mCoreBand, taps, outputRate, 0);
}

int32_t SBRElement::AddHighBandFilters(PolyphaseResampler& resampler, uint32_t taps, uint32_t outputRate)
{
    return AddBandFilters(resampler, mHighBand, taps, outputRate, 1);
}

int32_t SBRElement::ResetChannels()
{
    for (auto& c : mChannels)
        c->Reset();
    return 0;
}

// Drops back to mState 1, so the channels run without SBR until tables have been derived again.
int32_t SBRElement::Reset(bool keepHeader)
{
    mErrorFlag = 0;
    mErrorCount = 0;
    if (keepHeader) {
        // A kept header marked as changed makes the next payload derive the tables again even if
        // it carries no header of its own. A word from SetHeader has zeros in its top four bits
        // and so takes this route.
        mHeaderStatus = (mHeader.word >> 28) == 2 ? kSBRHeaderUnchanged : kSBRHeaderChanged;
    } else {
        mHeader.word = 0x30000000u;
        mHeader.state = 0;
        mHeaderStatus = kSBRHeaderNone;
    }
    mState = 1;
    // Equal kx and k2 leave the SBR range empty. mPreviousKx has to agree with them, because the
    // next ApplyHeader clears QMF values starting from the old bottom of the range.
    mTables.kx = 32;
    mTables.k2 = 32;
    mPreviousKx = 32;
    mCoupling = 0;
    ClearBandSplitEdges();
    return ResetChannels();
}

// Compares whole bytes with the bits rounded up: 45 bits count as 6 bytes, so a 6-byte payload
// passes and a 7-byte one sets the error flag. Nothing is checked when an error is already noted
// or the element is not in mState 2.
void SBRElement::CheckPayloadLength(int64_t bitsConsumed, int64_t payloadBytes)
{
    if (mErrorFlag == 0 && mState == 2 && (bitsConsumed + 7) / 8 != payloadBytes)
        mErrorFlag = 1;
}

// Packs a header given as one byte per field into the header word. The masks keep a value that is
// too large out of its neighbours; r[4] and r[8] are not read, and bits 13 to 15 and 6 to 7 stay
// 0. The changed status makes the next payload derive the tables.
void SBRElement::SetHeader(const uint8_t* r)
{
    mHeader.word = (uint32_t(r[0] & 1) << 27) | (uint32_t(r[1] & 15) << 23) | (uint32_t(r[2] & 15) << 19) |
                   (uint32_t(r[3] & 7) << 16) | (uint32_t(r[5] & 3) << 11) | (uint32_t(r[6] & 1) << 10) |
                   (uint32_t(r[7] & 3) << 8) | (uint32_t(r[9] & 3) << 4) | (uint32_t(r[10] & 3) << 2) |
                   (uint32_t(r[11] & 1) << 1) | uint32_t(r[12] & 1);
    mHeader.state = 2;
    mHeaderStatus = kSBRHeaderChanged;
}

// Works on a local table set and stores it once every channel has accepted it, so a failure leaves
// mTables and mPreviousKx as they were. A channel reached before the failure has already taken the
// new tables; the caller then drops to mState 1, which keeps SBR inactive.
int32_t SBRElement::DeriveFrequencyTables()
{
    if (mBand == nullptr)
        return -1;
    SBRFrequencyTables t;
    if (DeriveSBRFrequencyTables(*mBand, mHeader.word, mRateRatio, mMaxBandWidth, t) != 0)
        return -1;
    for (auto& c : mChannels)
        if (c->ApplyHeader(mHeader.word, *mBand, t, mPreviousKx) != 0)
            return -1;
    mTables = t;
    mPreviousKx = t.kx;
    return 0;
}

// endBit is an absolute reader position. A read error or an overrun gives 1 with mErrorFlag set.
// In mState 1 the channel data is left unread, which is not an error by itself.
int32_t SBRElement::ReadExtensionData(WordBitReader& reader, int64_t endBit)
{
    mErrorFlag = 0;
    if (reader.ReadBits(1) != 0) {
        ReadSBRHeader(mHeader, reader);
        mHeaderStatus = (mHeader.word & sbrheader::kResetBit) != 0 ? kSBRHeaderChanged : kSBRHeaderUnchanged;
        // The overran status replaces the changed one, so the step below does not derive tables
        // from bits that lie beyond the payload.
        if (reader.BitPosition() > endBit) {
            mHeaderStatus = kSBRHeaderOverran;
            mErrorFlag = 1;
        }
    }
    // The status may also be left over from Reset or SetHeader, so this can run for a payload
    // without a header. It has to come before the channel data, whose reading depends on mTables.
    if (mHeaderStatus == kSBRHeaderChanged) {
        mState = 2;
        if (DeriveFrequencyTables() != 0)
            mState = 1;
        else
            SetBandSplitEdges();
    }
    if (mState == 2 && ReadChannelElementData(reader, endBit) != 0) {
        mErrorFlag = 1;
        return 1;
    }
    if (reader.BitPosition() > endBit || mHeaderStatus == kSBRHeaderOverran) {
        mErrorFlag = 1;
        return 1;
    }
    return 0;
}

int32_t SBRElement::ReadChannelElementData(WordBitReader& reader, int64_t endBit)
{
    if (reader.ReadBits(1) != 0)
        reader.SkipBits(4);
    SBRChannel& ch = *mChannels[0];
    SBRChannelData& d = ch.Data();
    // The grid comes first because the envelope and noise reads below depend on it. A bad grid
    // drops the element to mState 1, and SBR stays off until a changed header derives the tables
    // again.
    if (ReadSBRGrid(d.grid, reader, mConfig.timeSlots) != 0) {
        mState = 1;
        return -1;
    }
    d.grid.ampRes = ResolvedAmpRes(d.grid);
    // The OR keeps a concealment mark that is still pending from an earlier frame.
    d.concealment = static_cast<uint8_t>(d.concealment | mErrorFlag);
    ch.Envelope().coupling = kSBRNoCoupling;
    ch.ReadChannelData(reader, mTables, d.grid.ampRes, false);
    if (reader.ReadBits(1) != 0)
        return ReadSBRExtensionData(reader, endBit);
    return 0;
}

SBRChannelPairElement::SBRChannelPairElement(const SBRFrequencyBand* band, const SBRConfig& config)
    : SBRElement(band, config, kSBRElementPair)
{
}

// Reads both channels in bitstream order, which differs by mode: coupled data has envelope and
// noise of the first channel, then those of the second; uncoupled data has both envelopes, then
// both noise sets. Moving one of these calls would make the fields after it misread.
int32_t SBRChannelPairElement::ReadChannelElementData(WordBitReader& reader, int64_t endBit)
{
    if (reader.ReadBits(1) != 0)
        reader.SkipBits(8);
    mCoupling = static_cast<uint8_t>(reader.ReadBits(1));
    SBRChannel& c0 = *mChannels[0];
    SBRChannel& c1 = *mChannels[1];
    SBRChannelData& d0 = c0.Data();
    SBRChannelData& d1 = c1.Data();
    if (ReadSBRGrid(d0.grid, reader, mConfig.timeSlots) != 0) {
        mState = 1;
        return -1;
    }
    d0.grid.ampRes = ResolvedAmpRes(d0.grid);
    d0.concealment = static_cast<uint8_t>(d0.concealment | mErrorFlag);
    d1.concealment = static_cast<uint8_t>(d1.concealment | mErrorFlag);
    if (mCoupling != 0) {
        c0.Envelope().coupling = kSBRCoupledLevel;
        c1.Envelope().coupling = kSBRCoupledBalance;
        // Coupled channels send one grid and one set of invf values, so the second channel takes
        // copies. The grid copy has to be in place before the d1 reads below.
        d1.grid = d0.grid;
        ReadSBRDtdf(d0, reader, d0.grid);
        ReadSBRDtdf(d1, reader, d1.grid);
        ReadSBRInvf(d0, reader, mTables.numNoise);
        std::memcpy(d1.invf, d0.invf, sizeof(d1.invf));
        ReadSBREnvelope(d0, reader, d0.grid, d0.grid.ampRes, mTables, false);
        ReadSBRNoise(d0, reader, d0.grid, mTables, false);
        ReadSBREnvelope(d1, reader, d1.grid, d1.grid.ampRes, mTables, true);
        ReadSBRNoise(d1, reader, d1.grid, mTables, true);
    } else {
        c0.Envelope().coupling = kSBRNoCoupling;
        c1.Envelope().coupling = kSBRNoCoupling;
        // Without coupling the second channel has its own grid, sent right after the first and
        // ahead of the dtdf data of both.
        if (ReadSBRGrid(d1.grid, reader, mConfig.timeSlots) != 0) {
            mState = 1;
            return -1;
        }
        d1.grid.ampRes = ResolvedAmpRes(d1.grid);
        ReadSBRDtdf(d0, reader, d0.grid);
        ReadSBRDtdf(d1, reader, d1.grid);
        ReadSBRInvf(d0, reader, mTables.numNoise);
        ReadSBRInvf(d1, reader, mTables.numNoise);
        ReadSBREnvelope(d0, reader, d0.grid, d0.grid.ampRes, mTables, false);
        ReadSBREnvelope(d1, reader, d1.grid, d1.grid.ampRes, mTables, false);
        ReadSBRNoise(d0, reader, d0.grid, mTables, false);
        ReadSBRNoise(d1, reader, d1.grid, mTables, false);
    }
    ReadSBRHarmonics(d0, reader, d0.grid, mTables);
    ReadSBRHarmonics(d1, reader, d1.grid, mTables);
    if (reader.ReadBits(1) != 0)
        return ReadSBRExtension(reader, endBit);
    return 0;
}

// The count comes from earlier frames: errors in frames 1 and 2 make frame 3 begin with a reset
// that keeps the header. Frame 3 then runs in mState 1 even if its own payload was good.
int32_t SBRElement::PrepareFrame()
{
    if (mErrorCount >= 2)
        return Reset(true);
    return 0;
}

// Returns 0 whatever the reset reports, so an LFE element does not stop the frame here.
int32_t SBRLfeElement::PrepareFrame()
{
    if (mErrorCount >= 2)
        Reset(true);
    return 0;
}

// Counts errors in a row: one good frame sets the count back to 0, so an error in every second
// frame does not reach the limit of 2 in PrepareFrame.
void SBRElement::CountError()
{
    mLastErrorFlag = mErrorFlag;
    mErrorCount = mErrorFlag != 0 ? mErrorCount + 1 : 0;
}

// slot comes in pointing at core samples and leaves pointing at the channel's own output buffer,
// which is reused for the next frame. A failed envelope does not stop the frame: the channel still
// runs its filter banks, with SBR inactive.
int32_t SBRElement::RunChannel(SBRChannel& ch, float*& slot, int32_t envelopeStatus)
{
    const bool active = mState == 2 && envelopeStatus == 0;
    const int32_t status = ch.ProcessFrame(slot, mHeader.word, mTables, active);
    slot = ch.Output();
    // Depends on mState alone, so the bookkeeping for the next frame is also done after a failed
    // envelope or a failed bank.
    if (mState == 2)
        ch.EndFrame(mTables);
    return status;
}

int32_t SBRElement::ProcessFrame(float** channelSlots)
{
    SBRChannel& ch = *mChannels[0];
    int32_t envelope = 0;
    if (mState == 2) {
        SBRChannelData& d = ch.Data();
        envelope = ch.DecodeEnvelopes(mTables, d.grid, d.grid.ampRes >= 2 ? 0 : d.grid.ampRes, mErrorFlag, nullptr);
    }
    const int32_t status = RunChannel(ch, channelSlots[0], envelope);
    CountError();
    return status;
}

// Decodes the first envelope before the second, each with access to the other's state. Both
// channels then run with one shared envelope status, so a failure in either turns SBR off for the
// pair and not for one side.
int32_t SBRChannelPairElement::ProcessFrame(float** channelSlots)
{
    SBRChannel& c0 = *mChannels[0];
    SBRChannel& c1 = *mChannels[1];
    int32_t envelope = 0;
    if (mState == 2) {
        const SBRChannelData& d0 = c0.Data();
        const SBRChannelData& d1 = c1.Data();
        envelope = c0.DecodeEnvelopes(mTables, d0.grid, d0.grid.ampRes >= 2 ? 0 : d0.grid.ampRes, mErrorFlag,
                                      &c1.Envelope());
        if (envelope == 0) {
            const SBRGrid& g1 = mCoupling != 0 ? d0.grid : d1.grid;
            envelope = c1.DecodeEnvelopes(mTables, g1, g1.ampRes >= 2 ? 0 : g1.ampRes, mErrorFlag, &c0.Envelope());
        }
        // Coupled channels hold a level and a balance, which yield left and right values only
        // together, so this waits until both are decoded.
        if (envelope == 0 && mCoupling != 0)
            envelope = DequantiseSBRCoupledStereo(c0.Envelope(), c1.Envelope(), mTables);
    }
    int32_t status = RunChannel(c0, channelSlots[0], envelope);
    if (status == 0)
        status = RunChannel(c1, channelSlots[1], envelope);
    CountError();
    return status;
}

void SBRDecoder::Clear()
{
    mElements.clear();
    mKeyMap.clear();
    mParametricStereo = 0;
    mHighRate = 0;
    mDelay = 0;
    mCoreResampler.reset();
    mHighBandResampler.reset();
    mBandInput.clear();
    mCoreBand.clear();
}

// The low 7 bits of the map value hold the element's position and bit 7 marks that its payload has
// come this frame, so positions must stay below 128. Elements have to be added in core channel
// order, because processing hands out the slots by position.
void SBRDecoder::AddElement(uint32_t key, std::unique_ptr<SBRElement> element)
{
    mKeyMap[static_cast<uint8_t>(key & 0x7F)] = static_cast<uint8_t>(mElements.size());
    mElements.push_back(std::move(element));
}

int32_t SBRDecoder::Prepare(uint32_t outputRate, uint32_t frameLength)
{
    for (auto& e : mElements) {
        const int32_t status = e->Prepare();
        if (status != 0)
            return status;
        e->Reset(false);
    }
    mOutputRate = outputRate;
    mFrameLength = frameLength;
    mCoreResampler.reset();
    mHighBandResampler.reset();
    mBandInput.clear();
    mCoreBand.clear();
    // From 88200 Hz on the low band comes from the core (band split). Only
    // for dual-rate SBR: the core band is zero-stuffed to twice the core
    // rate, and a single-rate channel's output holds only frameLength
    // samples. Parametric stereo never takes this path.
    mHighRate = 0;
    // Switched off everywhere first, so that the early returns below leave no element with a split
    // from an earlier set-up.
    for (auto& e : mElements)
        e->EnableBandSplit(false);
    if (outputRate < 88200 || mParametricStereo != 0)
        return 0;
    for (const auto& e : mElements)
        if (e->GetElementType() != kSBRElementLfe && e->RateRatio() != 2)
            return 0;
    mHighRate = 1;
    for (auto& e : mElements)
        e->EnableBandSplit(true);
    mBandInput.resize(kAACMaxOutputChannels);
    mCoreBand.resize(kAACMaxOutputChannels);
    uint32_t index = 0;
    // LFE positions keep empty buffers, and ProcessHighRate leaves them out for that reason. With
    // a frameLength of 1024 the others get 2048 samples, one output frame.
    for (const auto& e : mElements) {
        for (uint32_t c = 0; c < e->ChannelCount() && index + c < kAACMaxOutputChannels; ++c)
            if (e->GetElementType() != kSBRElementLfe) {
                mBandInput[index + c].assign(2 * size_t(frameLength), 0.0f);
                mCoreBand[index + c].assign(2 * size_t(frameLength), 0.0f);
            }
        index += e->ChannelCount();
    }
    return 0;
}

// The old resampler is dropped at once. If no element has set edges the pointer stays null, and
// ProcessHighRate skips that filter.
int32_t SBRDecoder::BuildBandResampler(std::unique_ptr<PolyphaseResampler>& resampler, bool highBand)
{
    resampler.reset();
    // The narrowest band among the elements with set edges fixes the common
    // tap count.
    const SBRBandEdges* narrowest = nullptr;
    for (const auto& e : mElements) {
        if (e->GetElementType() == kSBRElementLfe)
            continue;
        const SBRBandEdges& edges = highBand ? e->HighBandEdges() : e->CoreBandEdges();
        if (!edges.IsSet())
            continue;
        // The narrowest transition asks for the most taps, so its count also serves the wider
        // ones.
        if (narrowest == nullptr ||
            std::fabs(edges.high - edges.low) < std::fabs(narrowest->high - narrowest->low))
            narrowest = &edges;
    }
    if (narrowest == nullptr)
        return 0;
    const double rate = mOutputRate;
    KaiserFilterSpec spec;
    spec.InitFromAttenuation((double(narrowest->low) + narrowest->high) / rate, narrowest->attenuation,
                             std::fabs(double(narrowest->high) - narrowest->low) / (rate * 0.5),
                             highBand ? 1u : 0u);
    // A low crossover asks for more taps than one frame holds; the filter
    // runs on whole frames, so it is held to 2 x frameLength + 1 taps.
    const uint32_t taps = std::min<uint32_t>(spec.taps, 2 * mFrameLength + 1);
    // Equal input and output rates make the resampler a plain filter. Each element brings its own
    // edges but shares the tap count, with a limit of 2049 for a frameLength of 1024.
    auto made = std::make_unique<PolyphaseResampler>(mOutputRate, mOutputRate);
    for (const auto& e : mElements) {
        const int32_t status = highBand ? e->AddHighBandFilters(*made, taps, mOutputRate)
                                        : e->AddCoreBandFilters(*made, taps, mOutputRate);
        if (status != 0)
            return status;
    }
    if (made->ChannelCount() != 0)
        resampler = std::move(made);
    return 0;
}

int32_t SBRDecoder::BuildCoreResampler() { return BuildBandResampler(mCoreResampler, false); }

int32_t SBRDecoder::BuildHighBandResampler() { return BuildBandResampler(mHighBandResampler, true); }

// Clears the marks and keeps the positions. Without it an element would refuse every payload after
// its first.
void SBRDecoder::BeginFrame()
{
    mPayloadSeen = 0;
    for (auto& entry : mKeyMap)
        entry.second = static_cast<uint8_t>(entry.second & 0x7F);
}

void SBRDecoder::ResetElements()
{
    for (auto& e : mElements)
        e->Reset(false);
}

// Gives the element's position, or -1 when the tag is unknown or the element has already had its
// payload this frame.
int32_t SBRDecoder::FindElement(uint32_t key)
{
    key &= 0x7F;
    auto it = mKeyMap.find(static_cast<uint8_t>(key));
    if (it == mKeyMap.end() && mCoreElements != nullptr) {
        // The core adopted this tag for the element at some position: the
        // SBR element of that position follows it.
        for (size_t i = 0; i < mCoreElements->size() && i < mElements.size(); ++i) {
            if (((*mCoreElements)[i].key & 0x7F) != key)
                continue;
            for (auto old = mKeyMap.begin(); old != mKeyMap.end(); ++old)
                if ((old->second & 0x7F) == i) {
                    // The mark moves to the new entry, so a renamed element cannot take a second
                    // payload in the same frame. Erasing makes the iterator invalid, which is why
                    // the loop is left straight after.
                    const uint8_t mark = old->second & 0x80;
                    mKeyMap.erase(old);
                    it = mKeyMap.emplace(static_cast<uint8_t>(key), static_cast<uint8_t>(i | mark)).first;
                    break;
                }
            break;
        }
    }
    if (it == mKeyMap.end() || (it->second & 0x80) != 0)
        return -1;
    return it->second & 0x7F;
}

// headBits counts payload bits read before this call and goes into both sides of the length check.
// With bitsLeft 42 and headBits 14 the payload is 7 bytes: 38 consumed bits make 52, rounded up to
// 7 bytes, and pass; 30 make 44, or 6 bytes, and count as an error. On -1 the reader and bitsLeft
// are untouched.
int32_t SBRDecoder::ParsePayload(WordBitReader& reader, int32_t& bitsLeft, uint32_t key, int32_t headBits)
{
    const int64_t start = reader.BitPosition();
    const int32_t index = FindElement(key);
    if (index < 0)
        return -1;
    SBRElement& e = *mElements[static_cast<size_t>(index)];
    const int64_t end = start + std::max(bitsLeft, 0);
    e.ParsePayload(reader, end);
    const int64_t consumed = reader.BitPosition() - start;
    if (reader.BitPosition() <= end)
        e.CheckPayloadLength(consumed + headBits, (int64_t(std::max(bitsLeft, 0)) + headBits) / 8);
    mKeyMap[static_cast<uint8_t>(key & 0x7F)] = static_cast<uint8_t>(index | 0x80);
    // Moves the reader to the end of the payload, so the core goes on at the right bit even if the
    // element stopped early.
    if (consumed < bitsLeft)
        reader.SkipBits(bitsLeft - consumed);
    bitsLeft = 0;
    mPayloadSeen = 1;
    return 0;
}

// Marks the element as served too, so ProcessElements does not count it as missing and a further
// payload this frame is refused.
int32_t SBRDecoder::MarkPayloadError(uint32_t key)
{
    const int32_t index = FindElement(key);
    if (index < 0)
        return -1;
    mElements[static_cast<size_t>(index)]->MarkError();
    mKeyMap[static_cast<uint8_t>(key & 0x7F)] = static_cast<uint8_t>(index | 0x80);
    return 0;
}

int32_t SBRDecoder::Process(float** channelSlots)
{
    if (mElements.empty())
        return -1;
    if (mHighRate != 0)
        return ProcessHighRate(channelSlots);
    return ProcessElements(channelSlots);
}

// Filters the core band from the slots, runs the SBR elements, filters their output and adds the
// two. The order matters: ProcessElements replaces the slots with SBR output and clears the header
// status tested here.
int32_t SBRDecoder::ProcessHighRate(float** channelSlots)
{
    // A changed header rebuilds the filters; their delay is reported for
    // that frame only.
    mDelay = 0;
    if (mElements[0]->GetHeaderStatus() == kSBRHeaderChanged) {
        int32_t status = BuildCoreResampler();
        if (status == 0)
            status = BuildHighBandResampler();
        if (status != 0)
            return status;
        if (mCoreResampler)
            mCoreResampler->GetDelay(&mDelay, nullptr);
    }
    const uint32_t length = 2 * mFrameLength;
    // The resampler channels in element order: every non-LFE position.
    float* inputs[kAACMaxOutputChannels];
    float* outputs[kAACMaxOutputChannels];
    uint32_t positions[kAACMaxOutputChannels];
    uint32_t count = 0;
    {
        uint32_t index = 0;
        for (const auto& e : mElements) {
            for (uint32_t c = 0; c < e->ChannelCount(); ++c)
                if (e->GetElementType() != kSBRElementLfe && index + c < mBandInput.size() &&
                    !mBandInput[index + c].empty())
                    positions[count++] = index + c;
            index += e->ChannelCount();
        }
    }
    if (mCoreResampler) {
        uint32_t index = 0;
        // Positions without a band buffer stay null, and FeedCoreBand passes over them.
        float* buffers[kAACMaxOutputChannels] = {};
        for (uint32_t p = 0; p < count; ++p)
            buffers[positions[p]] = mBandInput[positions[p]].data();
        for (const auto& e : mElements) {
            if (index + e->ChannelCount() > kAACMaxOutputChannels)
                return -1;
            e->FeedCoreBand(channelSlots + index, buffers + index);
            index += e->ChannelCount();
        }
        for (uint32_t p = 0; p < count; ++p) {
            inputs[p] = mBandInput[positions[p]].data();
            outputs[p] = mCoreBand[positions[p]].data();
        }
        // Filters and buffers are matched by index alone, so with a different count channels would
        // meet the wrong filter.
        if (mCoreResampler->ChannelCount() != count)
            return -1;
        if (const int32_t status = mCoreResampler->Process(inputs, outputs, length, length); status != 0)
            return status;
    }
    if (const int32_t status = ProcessElements(channelSlots); status != 0)
        return status;
    if (mHighBandResampler) {
        if (mHighBandResampler->ChannelCount() != count)
            return -1;
        for (uint32_t p = 0; p < count; ++p) {
            // The filter writes into the slot itself, so its input has to be a copy. mBandInput is
            // free for this because the core band has already been filtered.
            std::memcpy(mBandInput[positions[p]].data(), channelSlots[positions[p]], length * sizeof(float));
            inputs[p] = mBandInput[positions[p]].data();
            outputs[p] = channelSlots[positions[p]];
        }
        if (const int32_t status = mHighBandResampler->Process(inputs, outputs, length, length); status != 0)
            return status;
    }
    if (mCoreResampler) {
        if (gDspLibraryState == -1)
            InitDspLibraryOnce();
        for (uint32_t p = 0; p < count; ++p) {
            float* out = channelSlots[positions[p]];
            const float* core = mCoreBand[positions[p]].data();
            if (gDspLibraryState >= 1)
                dspAdd_f32(out, core, out, static_cast<int32_t>(length));
            else
                AddChannelBuffers(&out, &core, &out, 1, length);
        }
    }
    return 0;
}

// Both samples are read before the sum is written at the same index, so out may be one of the
// inputs, as it is in ProcessHighRate.
void AddChannelBuffers(float* const* a, const float* const* b, float* const* out, uint32_t channelCount,
                       uint32_t length)
{
    for (uint32_t k = 0; k < channelCount; ++k)
        for (uint32_t i = 0; i < length; ++i)
            out[k][i] = a[k][i] + b[k][i];
}

int32_t SBRDecoder::ProcessElements(float** channelSlots)
{
    // An element with a decoded header but without a payload in this frame
    // has nothing new to decode: it conceals. An LFE element never carries
    // SBR data, and one without a header has nothing to conceal.
    std::vector<uint8_t> seen(mElements.size(), 0);
    for (const auto& entry : mKeyMap)
        if ((entry.second & 0x80) != 0)
            seen[entry.second & 0x7F] = 1;
    uint32_t index = 0;
    for (size_t i = 0; i < mElements.size(); ++i) {
        SBRElement& e = *mElements[i];
        if (seen[i] == 0 && e.GetElementType() != kSBRElementLfe && e.GetSBRState() == 2)
            e.MarkError();
        // The header change of this frame has been applied; a reset in
        // PrepareFrame marks the kept header for the next payload.
        e.ClearHeaderStatus();
        // Each element gets the slots from its first channel on. The first failure ends the frame,
        // and the slots of later elements still point at core samples.
        int32_t status = e.PrepareFrame();
        if (status == 0)
            status = e.ProcessFrame(channelSlots + index);
        if (status != 0)
            return status;
        index += e.ChannelCount();
    }
    return 0;
}

// Needs at least one bit after the 10-bit checksum; otherwise it gives -1 with nothing read. A
// mismatch still consumes the payload and returns the marking status, so the core can go on while
// the element conceals.
int32_t SBRPayloadHandlerWithCRC::Parse(WordBitReader& reader, int32_t& bitsLeft, uint32_t key)
{
    if (bitsLeft <= 10)
        return -1;
    const uint32_t expected = reader.ReadBits(10);
    const int32_t n = bitsLeft - 10;
    const uint32_t crc = ComputeSBRCRC(reader, n);
    // Computing the checksum moved the reader over the n bits, so they are put back for the parser
    // or the skip below.
    reader.UnreadBits(n);
    if (crc != expected) {
        const int32_t status = mDecoder->MarkPayloadError(key);
        reader.SkipBits(n);
        bitsLeft = 0;
        return status;
    }
    bitsLeft = n;
    return mDecoder->ParsePayload(reader, bitsLeft, key, 14);
}

AACDecoderCore::AACDecoderCore() : mSBRHandler(&mSBR), mSBRCrcHandler(&mSBR) {}

AACDecoderCore::~AACDecoderCore() { mSBR.Clear(); }

int32_t AACDecoderCore::Configure(const AACDecoderConfig& config)
{
    int32_t status = mCore.Configure(config);
    if (status != 0)
        return status;
    // The handlers are registered for streams without SBR too. No element exists then, and
    // FindElement answers their payloads with -1.
    status = mCore.AddExtensionPayloadHandler(&mSBRHandler);
    if (status == 0)
        status = mCore.AddExtensionPayloadHandler(&mSBRCrcHandler);
    if (status != 0)
        return status;
    mCoreRequest = AACOutputRequest{};
    // The SBR channels work on planar floats; the caller's gain and format are applied at the end
    // of DecodeAccessUnit.
    mCoreRequest.gain = 1.0f;
    mCoreRequest.formatFlags = kAACOutputFloat | kAACOutputPlanar;
    mCoreRequest.frames = mCore.FrameLength();
    mCoreRequest.channels = static_cast<uint16_t>(mCore.ChannelCount());
    if (mCore.ChannelCount() > kAACMaxOutputChannels)
        return kAACDecoderFailure;
    // Old elements hold a plain pointer to mFrequencyBand, so they have to go before it is
    // replaced below.
    mSBR.Clear();
    mSBR.SetCoreElements(&mCore.Elements());
    const uint32_t ext = config.extensionObjectType.Get();
    if ((ext != 5 && ext != 29) || config.sbrPresent <= 0) {
        mConfigured = 1;
        return 0;
    }
    // Equal rates keep the output at the core frame length; otherwise DecodeAccessUnit doubles it.
    mSingleRateSBR = static_cast<uint8_t>(config.samplingFrequency.Get() > 0 &&
                                          config.samplingFrequency.Get() == config.extensionSamplingFrequency.Get());
    mSBRConfig.reset(CreateSBRConfig(config));
    if (!mSBRConfig)
        return kAACDecoderFailure;
    mFrequencyBand.reset(NewSBRFrequencyBand(mSBRConfig->coreSampleRate));
    if (!mFrequencyBand)
        return kAACDecoderFailure;
    // Parametric stereo: one element under key 0 on the mono core.
    if (config.psPresent == 1) {
        mSBR.AddElement(0, std::make_unique<SBRParametricStereoElement>(mFrequencyBand.get(), *mSBRConfig));
        mSBR.SetParametricStereo(true);
    }
    for (const AACElementEntry& e : mCore.Elements()) {
        if (config.psPresent == 1)
            break;
        // The low two bits of the key select the element type: a key of 5 gives 5 & 3 = 1, a pair.
        const uint32_t id = e.key & 3;
        std::unique_ptr<SBRElement> element;
        if (id == 1)
            element = std::make_unique<SBRChannelPairElement>(mFrequencyBand.get(), *mSBRConfig);
        else if (id == 3)
            element = std::make_unique<SBRLfeElement>(mFrequencyBand.get(), *mSBRConfig);
        else
            element = std::make_unique<SBRSingleChannelElement>(mFrequencyBand.get(), *mSBRConfig);
        mSBR.AddElement(e.key, std::move(element));
    }
    status = mSBR.Prepare(config.extensionSamplingFrequency.Get(), mCore.FrameLength());
    if (status != 0)
        return status;
    mCoreBuffers.assign(size_t(mCore.ChannelCount()) * mCore.FrameLength(), 0.0f);
    mDownmix.assign(2 * 2048, 0.0f);
    mConfigured = 1;
    return 0;
}

// Drops the SBR headers as well, so output goes on without SBR until a new header arrives. The
// elements themselves stay.
void AACDecoderCore::Reset()
{
    if (mConfigured == 0)
        return;
    mCore.Reset();
    mSBR.BeginFrame();
    mSBR.ResetElements();
}

int32_t AACDecoderCore::DecodeAccessUnit(const uint8_t* data, uint32_t byteCount, AACOutputRequest& request)
{
    if (mConfigured == 0)
        return kAACDecoderFailure;
    const uint32_t channels = mCore.ChannelCount();
    const uint32_t frameLength = mCore.FrameLength();
    if (mCoreBuffers.size() < size_t(channels) * frameLength)
        mCoreBuffers.assign(size_t(channels) * frameLength, 0.0f);
    for (uint32_t c = 0; c < kAACMaxOutputChannels; ++c)
        mCoreRequest.buffers[c] = c < channels ? mCoreBuffers.data() + size_t(c) * frameLength : nullptr;
    mCoreRequest.downmixToStereo = 0;
    // Has to come before the core decodes, because the payload handlers set the marks that this
    // clears.
    mSBR.BeginFrame();
    int32_t status = mCore.DecodeAccessUnit(data, byteCount, mCoreRequest);
    if (status != 0)
        return status;
    // A local copy, since Process redirects these pointers to the SBR output while mCoreRequest
    // keeps the core buffers.
    float* slots[kAACMaxOutputChannels];
    for (uint32_t c = 0; c < kAACMaxOutputChannels; ++c)
        slots[c] = static_cast<float*>(mCoreRequest.buffers[c]);
    status = mSBR.Process(slots);
    if (status != 0)
        return status;
    // A 1024-sample core frame gives 2048 samples, or 1024 at single rate. The sizes go into the
    // request before its buffers are checked, so the caller sees them even when that check fails.
    const uint32_t frames = (2 - mSingleRateSBR) * frameLength;
    const uint32_t outputChannels = mSBR.ParametricStereo() ? 2 : channels;
    request.channels = static_cast<uint16_t>(outputChannels);
    request.sbrDelay = mSBR.Delay();
    request.frames = frames;
    const bool isFloat = (request.formatFlags & kAACOutputFloat) != 0;
    const bool isPlanar = (request.formatFlags & kAACOutputPlanar) != 0;
    float* const* out = slots;
    uint32_t outChannels = outputChannels;
    float* downmix[2] = {mDownmix.data(), mDownmix.data() + 2048};
    // Downmixing waits until here because SBR needs each core channel by itself.
    if (request.downmixToStereo != 0 && !mSBR.ParametricStereo()) {
        DownmixToStereo(slots, downmix, channels, frames, mCore.ChannelRoles());
        out = downmix;
        outChannels = 2;
        request.channels = 2;
    }
    // Interleaved output uses buffers[0] alone; planar output needs one buffer per channel,
    // counted after the downmix.
    for (uint32_t c = 0; c < (isPlanar ? outChannels : 1); ++c)
        if (request.buffers[c] == nullptr)
            return kAACDecoderFailure;
    if (!AACOutputFits(request, outChannels, frames, isFloat, isPlanar))
        return kAACDecoderFailure;
    WriteDecodedPCM(out, request.buffers, outChannels, frames, isFloat, isPlanar, request.gain);
    return 0;
}
