#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRChannel.h"

#include <algorithm>
#include <cstring>

SBRChannel::SBRChannel(bool dualRate, uint32_t timeSlots, bool firstChannel)
    : mDualRate(dualRate), mFirstChannel(firstChannel), mTimeSlots(timeSlots),
      mOutputFrameLength((dualRate ? 64u : 32u) * 2 * timeSlots), mMatrix(kSBRFrameRows * 128, 0.0f),
      mOutput(mOutputFrameLength, 0.0f)
{
    for (uint32_t r = 0; r < kSBRFrameRows; ++r) {
        mRowsRe[r] = mMatrix.data() + 128 * r;
        mRowsIm[r] = mMatrix.data() + 128 * r + 64;
    }
    ResetSBREnvelopeState(mEnvelope, mTimeSlots);
}

SBRChannel::~SBRChannel() = default;

void SBRChannel::ClearMatrix() { std::fill(mMatrix.begin(), mMatrix.end(), 0.0f); }

int32_t SBRChannel::SetUp()
{
    mAnalysis.reset(CreateQMFBank(32, 0));
    mSynthesis.reset(CreateQMFSynthesisBank(mDualRate ? 64 : 32, 0));
    if (!mAnalysis || !mSynthesis)
        return -1;
    Reset();
    return 0;
}

void SBRChannel::Reset()
{
    ClearMatrix();
    if (mAnalysis)
        mAnalysis->Reset();
    if (mSynthesis)
        mSynthesis->Reset();
    std::fill(mOutput.begin(), mOutput.end(), 0.0f);
    const SBRGrid keep = SBRGrid{};
    mData = SBRChannelData{};
    mData.grid = keep;
    ResetSBREnvelopeState(mEnvelope, mTimeSlots);
    ResetSBRHFGenerator(mGenerator);
    ResetSBRHFAdjuster(mAdjuster);
}

int32_t SBRChannel::ReadChannelData(WordBitReader& reader, const SBRFrequencyTables& tables, uint32_t ampRes,
                                    bool balance)
{
    ReadSBRDtdf(mData, reader, mData.grid);
    ReadSBRInvf(mData, reader, tables.numNoise);
    ReadSBREnvelope(mData, reader, mData.grid, ampRes, tables, balance);
    ReadSBRNoise(mData, reader, mData.grid, tables, balance);
    ReadSBRHarmonics(mData, reader, mData.grid, tables);
    return 0;
}

int32_t SBRChannel::ApplyHeader(uint32_t headerWord, const SBRFrequencyBand& band, const SBRFrequencyTables& tables,
                                uint32_t previousKx)
{
    // No stale high band of the old range may remain below the new one.
    if (tables.kx > previousKx)
        for (uint32_t r = 0; r < kSBRFrameRows; ++r) {
            std::memset(mRowsRe[r] + previousKx, 0, (tables.kx - previousKx) * sizeof(float));
            std::memset(mRowsIm[r] + previousKx, 0, (tables.kx - previousKx) * sizeof(float));
        }
    ResetSBRHFAdjuster(mAdjuster);
    return SetUpSBRHFGenerator(mGenerator, headerWord, band, tables);
}

int32_t SBRChannel::DecodeEnvelopes(const SBRFrequencyTables& tables, const SBRGrid& grid, uint32_t ampRes,
                                    uint8_t errorFlag, const SBREnvelopeState* other)
{
    uint8_t concealment = static_cast<uint8_t>(errorFlag != 0 || mData.concealment != 0);
    int32_t status = DecodeSBREnvelope(mEnvelope, tables, grid, ampRes, mData, concealment, other);
    if (concealment != 0)
        std::memcpy(mData.invf, mData.invfPrevious, sizeof(mData.invf));
    const int32_t noise =
        DecodeSBRNoise(mEnvelope, tables, mData, mEnvelope.coupling == kSBRCoupledBalance, concealment);
    if (status == 0)
        status = noise;
    mData.concealment = concealment;
    MapSBRSinusoids(mData, tables, mEnvelope.grid);
    return status;
}

int32_t SBRChannel::ProcessFrame(const float* core, uint32_t headerWord, const SBRFrequencyTables& tables,
                                 bool sbrActive)
{
    if (!mAnalysis || !mSynthesis)
        return -1;
    const uint32_t slots = 2 * mTimeSlots;
    for (uint32_t s = 0; s < slots; ++s) {
        const OSStatus st = mAnalysis->ProcessSlot(core + 32 * s, mRowsRe[6 + s], mRowsIm[6 + s]);
        if (st != 0)
            return st;
    }
    const uint32_t top = mDualRate ? 64 : 32;
    if (sbrActive) {
        GenerateSBRHighBand(mGenerator, mEnvelope.grid, mData.invf, mData.invfPrevious, tables.numNoise, mRowsRe,
                            mRowsIm, top);
        AdjustSBRHighBand(mAdjuster, headerWord, tables, mGenerator, mEnvelope, mData, mRowsRe, mRowsIm);
    } else {
        for (uint32_t r = 0; r < kSBRFrameRows; ++r) {
            std::memset(mRowsRe[r] + 32, 0, 32 * sizeof(float));
            std::memset(mRowsIm[r] + 32, 0, 32 * sizeof(float));
        }
        ResetSBRHFGenerator(mGenerator);
    }
    KeepSBRHistory(mGenerator, mRowsRe, mRowsIm);
    if (const int32_t rows = ProcessRows(mRowsRe, mRowsIm); rows != 0)
        return rows;
    // The band-split path takes the low band from the core instead.
    if (mLowBandClear != 0)
        for (uint32_t s = 0; s < slots; ++s) {
            std::memset(mRowsRe[s], 0, mLowBandClear * sizeof(float));
            std::memset(mRowsIm[s], 0, mLowBandClear * sizeof(float));
        }
    for (uint32_t s = 0; s < slots; ++s) {
        const OSStatus st = mSynthesis->ProcessSlot(mRowsRe[s], mRowsIm[s], mOutput.data() + top * s);
        if (st != 0)
            return st;
    }
    for (uint32_t r = 0; r < 6; ++r) {
        std::memcpy(mRowsRe[r], mRowsRe[slots + r], 64 * sizeof(float));
        std::memcpy(mRowsIm[r], mRowsIm[slots + r], 64 * sizeof(float));
    }
    return 0;
}

void SBRChannel::EndFrame(const SBRFrequencyTables& tables)
{
    std::memcpy(mData.invfPrevious, mData.invf, std::min<uint32_t>(tables.numNoise, kSBRMaxNoiseBands));
    EndSBREnvelopeFrame(mEnvelope);
}

void SBRChannel::FeedCoreBand(const float* core, uint32_t count, float* out)
{
    if (mCoreDelay.empty())
        EnableCoreDelayLine();
    count = std::min<uint32_t>(count, kSBRCoreDelayRoom - kSBRCoreDelay);
    std::memcpy(mCoreDelay.data() + kSBRCoreDelay, core, size_t(count) * sizeof(float));
    for (uint32_t n = 0; n < count; ++n) {
        out[2 * n] = 2.0f * mCoreDelay[n];
        out[2 * n + 1] = 0.0f;
    }
    std::memmove(mCoreDelay.data(), mCoreDelay.data() + count, kSBRCoreDelay * sizeof(float));
}
