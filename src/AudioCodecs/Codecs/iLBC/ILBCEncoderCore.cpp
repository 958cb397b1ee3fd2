// The iLBC encoder core: construction of the per-mode encoders and the frame
// pipeline from samples to packet.
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMeanGrid[10] = {57, 89, 133, 193, 251, 307, 371, 429, 498, 557};

} // namespace

void ILBCEncoderCore::FinishConstruction(uint32_t key)
{
    std::memcpy(mLsfQOld, kILBCLsfMean, sizeof(mLsfQOld));
    const uint32_t last = (mLsfVectors - 1);
    std::memcpy(mGridLsf[0] + 10 * last, kMeanGrid, sizeof(kMeanGrid));
    mSplitIndices[0][3 * last] = 64;
    mSplitIndices[0][3 * last + 1] = 128;
    mSplitIndices[0][3 * last + 2] = 128;
    mTables = AcquireILBCTables(this, key, mSteps, mWeights, mCodebook);
    try {
        BuildGridTable();
    } catch (...) {
        DropILBCTableReference(mTables);
        mTables = nullptr;
        throw;
    }
}

ILBCEncoderCore::~ILBCEncoderCore()
{
    DropILBCTableReference(mTables);
}

ILBCEncoderCore20ms::ILBCEncoderCore20ms()
{
    mFrameLength = 160;
    mSubFrames = 4;
    mCodedSubFrames = 2;
    mPacketBytes = 38;
    mLsfVectors = 1;
    mNewFrameOffset = 140;
    mSteps = 4;
    mStateLength = 57;
    mExtensionLength = 23;
    mExtensionBaseSize = 63;
    mWeights = kILBCLsfWeights20ms;
    mBits = &kILBCBits20ms;
    FinishConstruction(1);
}

ILBCEncoderCore30ms::ILBCEncoderCore30ms()
{
    mFrameLength = 240;
    mSubFrames = 6;
    mCodedSubFrames = 4;
    mPacketBytes = 50;
    mLsfVectors = 2;
    mNewFrameOffset = 60;
    mSteps = 6;
    mStateLength = 58;
    mExtensionLength = 22;
    mExtensionBaseSize = 64;
    mWeights = kILBCLsfWeights30ms;
    mSymmetricWindow = kILBCLpcWindow;
    mBits = &kILBCBits30ms;
    FinishConstruction(0);
}

std::unique_ptr<ILBCEncoderCore> CreateILBCEncoderCore(uint32_t mode)
{
    if (mode == 20)
        return std::make_unique<ILBCEncoderCore20ms>();
    if (mode == 30)
        return std::make_unique<ILBCEncoderCore30ms>();
    return nullptr;
}

void ILBCEncodeFrame(ILBCEncoderCore& core, uint8_t* packet, const float* samples)
{
    const uint32_t B = core.mFrameLength;
    const uint32_t L = core.mStateLength;
    const uint32_t D = core.mExtensionLength;
    const uint32_t subFrames = core.mSubFrames;
    float* frame = core.mLpcBuffer + core.mNewFrameOffset;

    ILBCHighPassInput(samples, B, frame, core.mHighPass);

    float lsf[20];
    core.AnalyzeLpc(lsf);
    core.QuantizeLsf(lsf);
    // The synthesis filters are the ones the decoder will use: the quantized
    // LSFs after the stability check, read from the shared tables while this
    // and the previous frame's vectors are plain codebook vectors.
    float weighting[6][11];
    const uint32_t altered = CheckLsfStability(core.mLsfQ, core.mLsfVectors);
    if (altered || core.mLsfAltered)
        core.InterpolateLsf(weighting);
    else
        core.InterpolateLsfFromTables(weighting);
    core.mLsfAltered = uint8_t(altered);

    float residual[240], squared[240];
    for (uint32_t n = 0; n < subFrames; ++n) {
        const float* memory = n == 0 ? core.mAnalysisMemory : frame + 40 * n - 10;
        ILBCEncoderFilters::AnalysisFilterSubframe(frame + 40 * n, core.mSynthesis[n], 40, residual + 40 * n,
                                                   squared + 40 * n, memory);
    }
    std::memcpy(core.mAnalysisMemory, frame + B - 10, sizeof(core.mAnalysisMemory));

    const uint32_t start = ILBCClassifyFrame(core, squared);
    core.mStart = start;
    const uint32_t pos = core.ChooseStateFirst(squared);
    const uint32_t base = (start - 1) * 40;

    float decoded[240] = {};
    SearchStateScale(residual + pos, core.mSynthesis[start - 1], weighting[start - 1], core.mScaleIndex, core.mLevels,
                     L, core.mStateFirst);
    ConstructStateVector(core.mScaleIndex, core.mLevels, core.mSynthesis[start - 1], decoded + pos, L,
                         core.mStateLevels, core.mStateScales);

    float mem[147];
    float target[40];
    if (core.mStateFirst) {
        std::fill(mem, mem + 147 - L, 0.0f);
        std::memcpy(mem + 147 - L, decoded + pos, L * sizeof(float));
        SearchCodebook(L, core.mExtensionIndices, core.mExtensionGains, residual + pos + L, mem + 147 - 85, 85, D, 3,
                       weighting[start], 0);
        ConstructExtensionForward(core, decoded + pos + L, mem + 147 - 85);
    } else {
        for (uint32_t j = 0; j < D; ++j)
            target[j] = residual[pos - 1 - j];
        std::fill(mem, mem + 147, 0.0f);
        for (uint32_t k = 0; k < L; ++k)
            mem[146 - k] = decoded[pos + k];
        SearchCodebook(L, core.mExtensionIndices, core.mExtensionGains, target, mem + 147 - 85, 85, D, 3,
                       weighting[start - 1], 0);
        ConstructExtensionReversed(core, decoded + pos - D, mem + 147 - 85);
    }

    uint32_t coded = 0;
    if (start + 1 < subFrames) {
        std::fill(mem, mem + 67, 0.0f);
        std::memcpy(mem + 67, decoded + base, 80 * sizeof(float));
        for (uint32_t sb = start + 1; sb < subFrames; ++sb) {
            SearchCodebook(L, core.mSubIndices[coded], core.mSubGains[coded], residual + 40 * sb, mem, 147, 40, 3,
                           weighting[sb], coded + 1);
            ConstructSubframe(core, mem, coded);
            std::memcpy(decoded + 40 * sb, mem + 107, 40 * sizeof(float));
            ++coded;
        }
    }
    if (start > 1) {
        float reversed[240];
        for (uint32_t k = 0; k < base; ++k)
            reversed[k] = residual[base - 1 - k];
        std::fill(mem, mem + 147, 0.0f);
        const uint32_t count = std::min<uint32_t>(40 * (subFrames + 1 - start), 147);
        for (uint32_t k = 0; k < count; ++k)
            mem[146 - k] = decoded[base + k];
        for (uint32_t i = 0; i + 1 < start; ++i) {
            SearchCodebook(L, core.mSubIndices[coded], core.mSubGains[coded], reversed + 40 * i, mem, 147, 40, 3,
                           weighting[start - 2 - i], coded + 1);
            ConstructSubframe(core, mem, coded);
            for (uint32_t j = 0; j < 40; ++j)
                decoded[base - 1 - 40 * i - j] = mem[107 + j];
            ++coded;
        }
    }
    std::memcpy(core.mLastDecoded, decoded, B * sizeof(float));

    ConvertFirstSubframeIndices(core.mSubIndices[0]);
    core.mCurrentSplit = core.mSplitIndices[core.mParity ^ 1];
    ILBCPackFrame(core, packet);
    core.mParity ^= 1;
}

void ILBCPackFrame(const ILBCEncoderCore& core, uint8_t* packet)
{
    const uint32_t bytes = core.mPacketBytes;
    std::memset(packet, 0, bytes);
    uint32_t bitPos = 0;
    auto put = [&](uint32_t value, const uint8_t* widths, unsigned c) {
        const uint32_t b = widths[c];
        if (b == 0)
            return;
        uint32_t lower = 0;
        for (unsigned k = c + 1; k < 5; ++k)
            lower += widths[k];
        const uint32_t field = (value >> lower) & ((1u << b) - 1u);
        for (uint32_t i = 0; i < b; ++i, ++bitPos) {
            const uint32_t bit = (field >> (b - 1 - i)) & 1u;
            packet[bitPos >> 3] = uint8_t(packet[bitPos >> 3] | (bit << (7 - (bitPos & 7))));
        }
    };
    const ILBCBitAllocation& a = *core.mBits;
    for (unsigned c = 0; c < 3; ++c) {
        for (uint32_t k = 0; k < 3 * core.mLsfVectors; ++k)
            put(core.mCurrentSplit[k], a.mLsf[k], c);
        put(core.mStart, a.mStart, c);
        put(core.mStateFirst, a.mStateFirst, c);
        put(core.mScaleIndex, a.mScale, c);
        for (uint32_t k = 0; k < core.mStateLength; ++k)
            put(core.mLevels[k], a.mState, c);
        for (unsigned k = 0; k < 3; ++k)
            put(core.mExtensionIndices[k], a.mExtensionIndex[k], c);
        for (unsigned k = 0; k < 3; ++k)
            put(core.mExtensionGains[k], a.mExtensionGain[k], c);
        for (uint32_t i = 0; i < core.mCodedSubFrames; ++i)
            for (unsigned k = 0; k < 3; ++k)
                put(core.mSubIndices[i][k], a.mIndex[i][k], c);
        for (uint32_t i = 0; i < core.mCodedSubFrames; ++i)
            for (unsigned k = 0; k < 3; ++k)
                put(core.mSubGains[i][k], a.mGain[i][k], c);
    }
    // The last bit of the packet stays 0.
}
