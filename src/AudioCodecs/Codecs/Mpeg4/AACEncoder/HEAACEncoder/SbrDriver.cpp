/*
 * Drives the SBR side of the encoder frame by frame: it owns the planar input, the element states
 * and the channel analysis object that does the coding. Create allocates the storage,
 * ConfigureElement settles an element's header and master table, SetDelay fixes the input delay
 * and Init derives the band tables and prepares the channels, in that order before the first
 * EncodeFrame. Within a frame the header decision comes first, then the elements are coded in list
 * order, and their payloads wait in the element states until WriteFillElements or CopyPayload
 * fetches them. Functions returning an ErrorRecord report success as null.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrDriver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_aac.h"
#include "DspLib/DspLib.h"

namespace SBREnc {

namespace {

const char kSource[] = "sbrEncodeFrame";
constexpr OSStatus kWrongStateStatus = 0x21737474; // '!stt'

// SBR elements of 0 to 8 channels before the element list is known.
const uint32_t kElementsForChannels[9] = {0, 1, 1, 2, 2, 3, 3, 4, 4};

// Releases an element state together with the header, band record and two bit buffers it owns.
// Null is accepted because the callers pass table slots that may never have been filled.
void FreeElement(SBRElementState* e)
{
    if (e == nullptr)
        return;
    delete e->header;
    delete e->bands;
    DeleteBitBuffer(e->payload);
    DeleteBitBuffer(e->second);
    delete e;
}

} // namespace

// Channel counts above 8 are cut to 8, which bounds both the kElementsForChannels lookup in Create
// and the eight plane pointers in EncodeFrame.
SBREncodeFrame::SBREncodeFrame(uint32_t frameLength, uint32_t channels, uint32_t sampleRate)
    : mFrameLength(frameLength), mChannelCount(channels > 8 ? 8 : channels), mSampleRate(sampleRate)
{
}

SBREncodeFrame::~SBREncodeFrame()
{
    delete mConfig;
    for (SBRElementState*& e : mElements) {
        FreeElement(e);
        e = nullptr;
    }
    delete mChannel;
    delete[] mInput;
}

void SBREncodeFrame::Create(uint32_t ignored, uint16_t bandFactor, uint8_t crc, uint32_t tuningFlags)
{
    (void)ignored;
    mTuningFlags = tuningFlags;
    mBandFactor = bandFactor;
    mConfig = new SBRElementConfigTable();
    // Zeroed and planar, one run of mFrameLength floats per channel and at least one run even for
    // zero channels. Stereo at 2048 samples takes 4096 floats, with channel 1 starting at 2048.
    mInput = new float[size_t(mFrameLength) * std::max<uint32_t>(mChannelCount, 1)]();
    mElementCount = kElementsForChannels[mChannelCount];
    CreateElements(crc);
    mTimeStep = 2;
    const bool powerOfTwo = (mFrameLength & (mFrameLength - 1)) == 0;
    SBREncode* coder = new SBREncode();
    // The 16 or 15 follows from the frame length, 2048 / 128 = 16 and 1920 / 128 = 15; the
    // power-of-two test tells the two lengths apart.
    mChannel = new (std::nothrow) SBREncodeChannel(2, powerOfTwo ? 16 : 15, bandFactor, coder);
    if (mChannel == nullptr) {
        // The coder is deleted here only when the channel object could not be allocated. After a
        // success the driver keeps no pointer of its own to it.
        delete coder;
        throw std::bad_alloc();
    }
}

void SBREncodeFrame::CreateElements(uint8_t crc)
{
    for (uint32_t i = 0; i < mElementCount && i < kSBRMaxElements; ++i) {
        FreeElement(mElements[i]);
        SBRElementState* e = new SBRElementState();
        // Entered in the table before its parts are allocated, so that a throw further down leaves
        // the state where the destructor finds it.
        mElements[i] = e;
        e->header = new SBRHeaderRecord();
        e->bands = new SBRBandRecord();
        e->payload = CreateBitBuffer(kSBRPayloadBufferBits);
        e->second = CreateBitBuffer(kSBRPayloadBufferBits);
        if (e->payload == nullptr || e->second == nullptr)
            throw std::bad_alloc();
        e->crcFlag = crc;
        e->patchMode = 2;
        e->noiseFloorOffset = -3;
    }
}

// Derives the header from how scarce the bits are: a falls as the bit rate rises, and c is the
// number of bits per sample at half the SBR rate. A high a or a low c leads to fewer noise bands,
// a coarser frequency scale and, for a pair, the per-frame trial of separate against coupled
// coding.
ErrorRecord* SBREncodeFrame::ConfigureHeader(SBRElementState* element, const SBRElementConfig& config, float bitRate,
                                             float weight, uint8_t isPair)
{
    if (element == nullptr || element->header == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory  ");
    const float fs = static_cast<float>(mSampleRate);
    const float n = static_cast<float>(mFrameLength);
    // Integer division: 44100 and 48000 Hz give 1, 24000 Hz gives 2, and rates above 48000 Hz give
    // 0, which makes both a and the split threshold 0.
    const uint32_t rateSteps = mSampleRate > 0 ? 48000u / mSampleRate : 0u;
    float a = static_cast<float>(rateSteps) * (24000.0f / std::max(bitRate, 1.0f));
    // The floor keeps the square below away from zero for frames of about 10 ms or less. With 2048
    // samples at 44100 Hz this is 0.0464 - 0.01 = 0.0364 s, so at 32000 bit/s, where a is 0.75,
    // the threshold comes to about 0.042.
    const float frameSeconds = std::max(0.0001f, n / fs - 0.01f);
    element->splitThreshold = 7.5e-5f / (frameSeconds * frameSeconds) * a;
    // The weight is applied after the split threshold is set, so it sways the band and stereo
    // choices but not the threshold.
    a *= weight;

    SBRHeaderRecord& h = *element->header;
    h.ampRes = 1;
    h.extra1 = 0;
    h.extra2 = 0;
    h.startIndex = static_cast<uint8_t>(config.startIndex);
    h.stopIndex = static_cast<uint8_t>(config.stopIndex);
    h.xoverBand = 0;
    element->k0 = static_cast<uint16_t>(config.k0);
    element->k2 = static_cast<uint16_t>(config.k2);
    element->configuredStereoMode = isPair ? kSBRStereoLeftRight : kSBRStereoMono;
    int32_t noiseBands = 3;
    int32_t freqScale = 1;
    const float c = bitRate / (fs * 0.5f);
    const float m = static_cast<float>(3 - mTimeStep);
    const float t1 = mTimeStep == 1 ? 1.5f : 0.9f;
    const float t2 = mTimeStep == 1 ? 0.75f : 0.5f;
    // At 44100 Hz, weight 1 and time step 2, 32000 bit/s gives a = 0.75 and c = 1.45 and keeps 3
    // noise bands with scale 1. At 16000 bit/s a = 1.5 and c = 0.73, which lands here with 2 and
    // 2.
    if (a >= 1.0f || m * t1 > c) {
        noiseBands = 2;
        freqScale = 2;
        if (isPair)
            element->configuredStereoMode = kSBRStereoSwitch;
    }
    // Adds to the step above, because whatever passes this test has passed the earlier one too. In
    // the same example 10000 bit/s gives a = 2.4 and ends at 1 noise band with scale 3.
    if (a > 2.0f || m * t2 > c) {
        noiseBands -= 1;
        freqScale += 1;
    }
    // This window and the next replace the scale chosen above but leave the noise band count and
    // the stereo mode as they are.
    if (bitRate > 20001.0f && bitRate < 55999.0f && mSampleRate >= 22001 && mSampleRate <= 24000)
        freqScale = 0;
    if ((mTuningFlags & 5u) != 0 && bitRate >= 17999.0f && bitRate <= 28001.0f && mSampleRate >= 44001 &&
        mSampleRate <= 48009)
        freqScale = 0;
    h.freqScale = static_cast<uint8_t>(freqScale);
    h.alterScale = 1;
    h.noiseBands = static_cast<uint8_t>(noiseBands);
    h.limiterBands = 2;
    h.limiterGains = 2;
    h.interpolFreq = 1;
    h.smoothingMode = 0;
    // With the flag at 0 a decoder assumes scale 2, alter scale 1 and 2 noise bands, so any other
    // combination has to set it.
    h.extra1 = (h.freqScale == 2 && h.alterScale == 1 && h.noiseBands == 2) ? 0 : 1;
    element->noiseFloorOffset = mTimeStep == 1 ? -10 : -3;
    element->currentStereoMode = element->configuredStereoMode;
    element->bands->qmfBands = static_cast<uint8_t>(mBandFactor * 32);
    element->bands->ampRes = h.ampRes;
    return nullptr;
}

// Needs the element state made by Create. ConfigureHeader runs first because the master table
// depends on the frequency scale it picks.
ErrorRecord* SBREncodeFrame::ConfigureElement(SBRFrequencyBand& band, SBRElementConfigTable& table, uint32_t index,
                                              float bitRate, float weight, uint8_t isPair)
{
    if (index >= kSBRMaxElements || mElements[index] == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    SBRElementState& e = *mElements[index];
    SBRElementConfig& config = table.elements[index];
    if (ErrorRecord* r = ConfigureHeader(&e, config, bitRate, weight, isPair))
        return ChainErrorRecord(kSource, __LINE__, nullptr, r);
    SBRHeaderRecord& h = *e.header;
    // Moving the start band while the master table cannot be built: no
    // bands lowers the start index, a band of zero width raises it. The
    // index stays within 0..15 and no index is tried twice.
    uint32_t k0 = config.k0;
    int32_t startIndex = static_cast<int32_t>(config.startIndex);
    bool tried[16] = {};
    uint32_t count = 0;
    for (;;) {
        if (startIndex >= 0 && startIndex < 16)
            tried[startIndex] = true;
        const int32_t status = band.MasterTable(k0, config.k2, h.freqScale, h.alterScale, count, e.masterTable);
        if (status == kSBRMasterOK)
            break;
        const int32_t next = status == kSBRMasterNoBands ? startIndex - 1 : startIndex + 1;
        if ((status != kSBRMasterNoBands && status != kSBRMasterZeroWidth) || next < 0 || next > 15 ||
            tried[next])
            return CreateErrorRecord(kSource, __LINE__, nullptr, "no SBR master table for this start band");
        startIndex = next;
        k0 = band.StartBand(static_cast<uint32_t>(startIndex));
    }
    e.masterCount = static_cast<uint8_t>(count);
    // The start band moved, so the caller's table is updated in place to the range really used.
    // With 64 QMF bands at 44100 Hz, k0 = 20 means 20 * 44100 / 128 = 6890.6 Hz.
    if (k0 != config.k0) {
        config.k0 = k0;
        config.startFrequency = static_cast<float>(k0) * static_cast<float>(mSampleRate) /
                                static_cast<float>(2 * mBandFactor * 32);
        uint32_t ignored = 0;
        config.startIndex = band.StartIndexFromFrequency(config.startFrequency, ignored);
        e.k0 = static_cast<uint16_t>(k0);
    }
    h.startIndex = static_cast<uint8_t>(config.startIndex);
    // Stays 1 until SetUpElements has prepared the element's channels.
    h.mark = 1;
    return nullptr;
}

// Splits the master table at the crossover band into the tables of e.bands. The two fields set
// afterwards come from the driver and the header, not from the master table.
ErrorRecord* SBREncodeFrame::DeriveBandTables(SBRElementState& e)
{
    if (SBRDeriveBandTables(e.masterTable, e.masterCount, e.header->xoverBand, *e.bands) != kSBRTablesOK)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid SBR frequency tables");
    e.bands->qmfBands = static_cast<uint8_t>(mBandFactor * 32);
    e.bands->ampRes = e.header->ampRes;
    return nullptr;
}

// The master table holds masterCount + 1 borders, so its entry at masterCount is the upper edge of
// the SBR range.
ErrorRecord* SBREncodeFrame::CountPatches(SBRElementState& e, const SBRFrequencyBand& band)
{
    // More than five patches, or none, is a configuration the decoders
    // refuse: the element fails here rather than send it.
    if (SBRCountPatches(band, e.masterTable, e.masterCount, e.masterTable[e.masterCount], *e.bands) < 1)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid SBR patch configuration");
    return nullptr;
}

// The scalars are copies, while bands points at the element's own record and so shows later
// changes to the tables.
SBRChannelSetup SBREncodeFrame::SetupOf(const SBRElementState& e) const
{
    SBRChannelSetup s{};
    s.bands = e.bands;
    s.splitThreshold = e.splitThreshold;
    s.ampRes = e.header->ampRes;
    s.noiseBands = e.header->noiseBands;
    s.noiseFloorOffset = e.noiseFloorOffset;
    s.timeStep = mTimeStep;
    return s;
}

ErrorRecord* SBREncodeFrame::InitChannel(SBRElementState& e, uint32_t channel)
{
    if (ErrorRecord* r = mChannel->InitChannel(&e, SetupOf(e), channel, mFrameLength, mDelay))
        return ChainErrorRecord(kSource, __LINE__, nullptr, r);
    return nullptr;
}

ErrorRecord* SBREncodeFrame::ResetChannel(SBRElementState& e, uint32_t channel)
{
    SBRChannelRecord* record = mChannel->GetChannelRecord(channel);
    if (record == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    if (ErrorRecord* r = mChannel->ResetChannel(&e, SetupOf(e), *record))
        return ChainErrorRecord(kSource, __LINE__, nullptr, r);
    return nullptr;
}

ErrorRecord* SBREncodeFrame::SetUpElements(const ChannelElementList* list, SBRFrequencyBand* band, bool reset)
{
    if (list == nullptr || band == nullptr || mChannel == nullptr || list->elementCount < 0 ||
        list->elementCount > int32_t(kMaxChannelElements))
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    // Counts the elements that carry SBR and indexes their states; LFE and PCE entries take none.
    // The list SCE, CPE, CPE, LFE uses states 0 to 2.
    uint32_t met = 0;
    for (int32_t i = 0; i < list->elementCount; ++i) {
        const ChannelElement& el = list->elements[i];
        if (el.type == kElementLFE || el.type == kElementPCE)
            continue;
        if (el.type != kElementSCE && el.type != kElementCPE)
            return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
        // Channels are numbered as the element list numbers them, here and
        // per frame; a pair's channels follow each other.
        const uint32_t first = el.firstChannel;
        const bool pair = el.type == kElementCPE;
        // Refuses a list with more SBR elements than Create made states for, a channel beyond the
        // input planes and a pair whose channels are not adjacent.
        if (met >= kSBRMaxElements || mElements[met] == nullptr || first + (pair ? 2 : 1) > mChannelCount ||
            (pair && el.secondChannel != first + 1))
            return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
        SBRElementState& e = *mElements[met];
        // The channels receive these tables through SetupOf, so deriving and checking them has to
        // come before the channel loop.
        if (ErrorRecord* r = DeriveBandTables(e))
            return ChainErrorRecord(kSource, __LINE__, nullptr, r);
        if (ErrorRecord* r = CountPatches(e, *band))
            return ChainErrorRecord(kSource, __LINE__, nullptr, r);
        for (uint32_t c = first; c < first + (pair ? 2u : 1u); ++c) {
            ErrorRecord* r = reset ? ResetChannel(e, c) : InitChannel(e, c);
            if (r != nullptr)
                return ChainErrorRecord(kSource, __LINE__, nullptr, r);
        }
        e.header->mark = 0;
        ++met;
    }
    mElementCount = met;
    // Kept by pointer and walked again in each EncodeFrame, so the list must stay alive and
    // unchanged between set-ups.
    mList = list;
    return nullptr;
}

ErrorRecord* SBREncodeFrame::Init(const ChannelElementList* list, SBRFrequencyBand* band)
{
    mFrameCounter = 0;
    mForcedCount = 0;
    mForcedLimit = 3;
    // About one second of frames: 44100 / 2048 is 21.5, cut to 21.
    mHeaderPeriod = mFrameLength > 0 ? static_cast<uint32_t>(static_cast<float>(mSampleRate) /
                                                            static_cast<float>(mFrameLength))
                                     : 1;
    if (mHeaderPeriod < 1)
        mHeaderPeriod = 1;
    if (ErrorRecord* r = SetUpElements(list, band, false))
        return ChainErrorRecord(kSource, __LINE__, nullptr, r);
    return nullptr;
}

// Resets the existing channels instead of initialising them and leaves the header counters alone.
// The old element count is put back, so a list with another number of SBR elements makes the next
// EncodeFrame report a mismatch.
ErrorRecord* SBREncodeFrame::Reset(const ChannelElementList* list, SBRFrequencyBand* band)
{
    const uint32_t count = mElementCount;
    ErrorRecord* r = SetUpElements(list, band, true);
    mElementCount = count;
    return r != nullptr ? ChainErrorRecord(kSource, __LINE__, nullptr, r) : nullptr;
}

void SBREncodeFrame::SetDelay(uint32_t coreDelay, uint32_t resamplerDelay, uint32_t furtherDelay, uint32_t ratio)
{
    if (mTimeStep == 2) {
        // Signed 64-bit arithmetic lets a negative result be caught and set to 0. With ratio 2, a
        // 2048 frame and no other delays, a core delay of 1600 gives 3200 - 2048 + 385 = 1537, and
        // one of 800 gives -63 and therefore 0.
        const int64_t d = int64_t(ratio) * coreDelay - int64_t(mFrameLength) + 385 + resamplerDelay + furtherDelay;
        mDelay = d > 0 ? static_cast<uint32_t>(d) : 0u;
    } else {
        mDelay = ratio == 1 ? 0 : resamplerDelay + 384;
    }
}

// Sends when the counter meets the phase and otherwise advances it modulo the period. With phase 0
// and a period of 21, headers go out in frames 0, 21 and 42.
bool SBREncodeFrame::PeriodicHeader(uint32_t phase)
{
    if (mFrameCounter == phase) {
        // The period shrinks by the phase; it never reaches 0.
        mHeaderPeriod = mHeaderPeriod > phase ? mHeaderPeriod - phase : 1;
        ++mFrameCounter;
        return true;
    }
    mFrameCounter = (mFrameCounter + 1) % std::max<uint32_t>(mHeaderPeriod, 1);
    return false;
}

// Sends until mForcedLimit headers have been counted; the first call after that returns false and
// leaves forced mode with the periodic counters cleared. A nonzero argument sends regardless of
// the limit.
bool SBREncodeFrame::ForcedHeader(uint32_t forced)
{
    if (forced) {
        ++mForcedCount;
        return true;
    }
    if (mForcedCount < mForcedLimit) {
        ++mForcedCount;
        return true;
    }
    mForcedMode = 0;
    mHeaderPhase = 0;
    mFrameCounter = 0;
    return false;
}

// Advances the header counters, so a second call within a frame would shift the schedule. The
// phase is latched at the first periodic decision and later arguments are ignored; forced has an
// effect only in forced mode.
bool SBREncodeFrame::DecideHeader(uint32_t phase, uint32_t forced)
{
    if (mForcedMode) {
        const bool send = ForcedHeader(forced);
        ++mFrameCounter;
        return send;
    }
    if (mHeaderPhase < 0)
        mHeaderPhase = static_cast<int32_t>(phase & 0xFF);
    return PeriodicHeader(static_cast<uint32_t>(mHeaderPhase));
}

int32_t SBREncodeFrame::ForceHeaders()
{
    mForcedMode = 1;
    mForcedCount = 0;
    mHeaderPhase = 0;
    return 0;
}

// Points into the element's own header record, so the pointer is good only until the element
// states are recreated or destroyed. Null stands for an index without a state.
const uint8_t* SBREncodeFrame::GetHeaderFields(uint32_t element) const
{
    const SBRElementState* e = GetElementState(element);
    return e != nullptr ? &e->header->ampRes : nullptr;
}

const SBRBandRecord* SBREncodeFrame::GetBandRecord(uint32_t element) const
{
    const SBRElementState* e = GetElementState(element);
    return e != nullptr ? e->bands : nullptr;
}

uint32_t SBREncodeFrame::GetStartBand(uint32_t element) const
{
    const SBRElementState* e = GetElementState(element);
    return e != nullptr ? e->k0 : 0;
}

// Lets a caller fill the planes directly and then pass null to EncodeFrame. Entries beyond the
// channel count are left untouched.
ErrorRecord* SBREncodeFrame::GetInputPointers(float** pointers, uint32_t count)
{
    if (pointers == nullptr || mInput == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    for (uint32_t i = 0; i < count && i < mChannelCount; ++i)
        pointers[i] = mInput + size_t(i) * mFrameLength;
    return nullptr;
}

ErrorRecord* SBREncodeFrame::EncodeSingleElement(SBRElementState* element, uint32_t channel)
{
    ErrorRecord* r =
        mChannel->EncodeSingle(element, mInput + size_t(channel) * mFrameLength, mFrameLength, mDelay, channel);
    return r != nullptr ? ChainErrorRecord(kSource, __LINE__, nullptr, r) : nullptr;
}

ErrorRecord* SBREncodeFrame::EncodeFrame(const float* interleaved, uint32_t phase, uint32_t forced)
{
    if (mList == nullptr || mChannel == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    // With a null pointer the planes are taken as they stand, already filled through
    // GetInputPointers.
    if (interleaved != nullptr) {
        float* planes[8];
        GetInputPointers(planes, mChannelCount);
        dspDeinterleave_f32(interleaved, int32_t(mChannelCount), int32_t(mFrameLength), planes);
    }
    // Decided before any coding, because a frame with a header may not predict its first envelope
    // from the previous frame.
    const bool send = DecideHeader(phase, forced);
    for (uint32_t i = 0; i < mElementCount; ++i)
        if (mElements[i] != nullptr)
            mElements[i]->sendHeader = send ? 1 : 0;
    ErrorRecord* failure = nullptr;
    uint32_t met = 0;
    for (int32_t i = 0; i < mList->elementCount; ++i) {
        const ChannelElement& el = mList->elements[i];
        if (el.type == kElementLFE || el.type == kElementPCE)
            continue;
        ErrorRecord* r = nullptr;
        if (el.type != kElementSCE && el.type != kElementCPE) {
            r = CreateErrorRecord(kSource, __LINE__, nullptr, "unknown element type");
            // One record is returned, so a failure remembered from an earlier element is released
            // first.
            DeleteErrorRecord(failure);
            return r;
        }
        SBRElementState* e = met < kSBRMaxElements ? mElements[met] : nullptr;
        if (e == nullptr) {
            DeleteErrorRecord(failure);
            ACThrow(kWrongStateStatus);
        }
        if (el.type == kElementSCE) {
            r = EncodeSingleElement(e, el.firstChannel);
        } else {
            // Renewed from the configuration in each frame, so a change to the current mode does
            // not carry over.
            e->currentStereoMode = e->configuredStereoMode;
            r = mChannel->EncodePair(e, mInput + size_t(el.firstChannel) * mFrameLength, mFrameLength, mDelay,
                                     el.firstChannel, e->currentStereoMode);
        }
        if (r != nullptr) {
            // A failed element sends nothing this frame, and the frame
            // reports the first failure.
            e->payloadBits = 0;
            ResetBitBuffer(e->payload);
            if (failure == nullptr)
                failure = ChainErrorRecord(kSource, __LINE__, nullptr, r);
            else
                DeleteErrorRecord(r);
        }
        ++met;
    }
    // Set-up and frame must agree on the number of SBR elements, otherwise some state would hold a
    // payload of another frame.
    if (failure == nullptr && met != mElementCount)
        failure = CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    return failure;
}

uint32_t SBREncodeFrame::GetTotalPayloadBits() const
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < mElementCount && i < kSBRMaxElements; ++i)
        if (mElements[i] != nullptr)
            total += mElements[i]->payloadBits;
    return total;
}

uint32_t SBREncodeFrame::WriteFillElements(BitBuffer* writer, uint32_t element)
{
    SBRElementState* e = element < mElementCount ? GetElementState(element) : nullptr;
    if (writer == nullptr || e == nullptr || e->payloadBits == 0)
        return 0;
    // The global function of the same name wraps the payload and returns the bits it could not
    // place; the difference is what was written.
    const int32_t left = ::WriteFillElements(writer, e->payload, int32_t(e->payloadBits));
    return e->payloadBits - uint32_t(left);
}

// Copies the bare payload bits without fill element framing, and returns 0 for an element that has
// nothing this frame.
uint32_t SBREncodeFrame::CopyPayload(BitBuffer* writer, uint32_t element)
{
    SBRElementState* e = element < mElementCount ? GetElementState(element) : nullptr;
    if (writer == nullptr || e == nullptr || e->payloadBits == 0)
        return 0;
    const int32_t n = GetBitsHeld(e->payload);
    CopyBits(writer, e->payload, n);
    return uint32_t(n);
}

// Halves the rate by taking every second sample of the analysis buffers and interleaves the
// result, so 2n - 1 samples are spanned per channel. A channel without a buffer leaves its slots
// in out unwritten.
void SBREncodeFrame::GatherInput(float* out, uint32_t channels, uint32_t n) const
{
    for (uint32_t c = 0; c < channels; ++c) {
        const float* a = GetAnalysisBuffer(c);
        if (a == nullptr)
            continue;
        for (uint32_t i = 0; i < n; ++i)
            out[i * channels + c] = a[2 * i];
    }
}

float* SBREncodeFrame::GetAnalysisBuffer(uint32_t channel) const
{
    return mChannel != nullptr ? mChannel->GetAnalysisBuffer(channel) : nullptr;
}

SBRChannelRecord* SBREncodeFrame::GetChannel(uint32_t channel) const
{
    return mChannel != nullptr ? mChannel->GetChannelRecord(channel) : nullptr;
}

} // namespace SBREnc
