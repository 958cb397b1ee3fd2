// The iLBC decoder core: bit unpacking, LSF dequantisation and
// interpolation, residual decoding, concealment, enhancement, synthesis and
// the output high-pass filter.
#include "AudioCodecs/Codecs/iLBC/ILBCDecoderCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Concealment

ILBCConcealment::ILBCConcealment()
{
    std::fill(mPrevLpc, mPrevLpc + 11, 0.0f);
    mPrevLpc[0] = 1.0f;
}

void PitchCorrelation(float& cc, float& gain, float& periodicity, const float* buffer, uint32_t lag, uint32_t B,
                      uint32_t range)
{
    cc = gain = periodicity = 0.0f;
    if (lag >= B)
        return;
    if (int64_t(B) - int64_t(range) - int64_t(lag) < 0)
        range = B - lag;
    if (range < 1)
        return;
    float c = 0.0f, e = 0.0f, f = 0.0f;
    for (uint32_t n = B - range; n < B; ++n) {
        const float x = buffer[n];
        const float y = buffer[n - lag];
        c += x * y;
        e += y * y;
        f += x * x;
    }
    if (e > 0.0f) {
        cc = c * c / e;
        gain = std::fabs(c / e);
        // A silent end (f = 0) has no periodicity.
        if (f > 0.0f)
            periodicity = std::fabs(c) / (float(std::sqrt(double(e))) * float(std::sqrt(double(f))));
    }
}

void ILBCConcealment::ConcealResidual(float* out, float* lpcOut, uint32_t inlag, uint32_t B)
{
    ++mConsPLICount;
    uint32_t lag;
    float per;
    if (mPrevPLI != 1) {
        lag = inlag;
        per = 0.0f;
        float best = 0.0f;
        bool any = false;
        for (int32_t l = int32_t(inlag) - 3; l <= int32_t(inlag) + 3; ++l) {
            if (l < 1)
                continue;
            float cc, g, p;
            PitchCorrelation(cc, g, p, mPrevResidual, uint32_t(l), B, 60);
            if (!any || cc > best) {
                any = true;
                best = cc;
                lag = uint32_t(l);
                per = p;
            }
        }
    } else {
        lag = mPrevLag;
        per = mPer;
    }
    const float gain = mConsPLICount * B <= 320 ? 1.0f : 0.9f;
    const float p = float(std::sqrt(double(per)));
    float mix = 0.0f;
    if (p > 0.7f)
        mix = 1.0f;
    else if (p > 0.4f)
        mix = (p - 0.4f) / 0.29999998f;
    const uint32_t repLag = lag < 80 ? 2 * lag : lag;

    float noise[240];
    float energy = 0.0f;
    for (uint32_t i = 0; i < B; ++i) {
        mSeed = (mSeed * 69069u + 1u) & 0x7FFFFFFFu;
        const uint32_t randLag = 50 + mSeed % 70;
        noise[i] = i < randLag ? mPrevResidual[B + i - randLag] : noise[i - randLag];
        float pitch;
        if (i < repLag) {
            // A lag longer than the frame reads the last stored sample.
            pitch = repLag - i <= B ? mPrevResidual[B + i - repLag] : mPrevResidual[B - 1];
        } else {
            pitch = out[i - repLag];
        }
        const float g = i < 80 ? gain : (i < 160 ? 0.95f * gain : 0.9f * gain);
        out[i] = (mix * pitch + (1.0f - mix) * noise[i]) * g;
        energy += out[i] * out[i];
    }
    if (std::sqrt(double(energy / float(B))) < 30.0)
        std::memcpy(out, noise, B * sizeof(float));
    std::memcpy(lpcOut, mPrevLpc, 11 * sizeof(float));
    mPer = per;
    mPrevLag = lag;
    mPrevPLI = 1;
    std::memcpy(mPrevResidual, out, B * sizeof(float));
}

void ILBCConcealment::ConcealFrame(float* residual, float (*rows)[11], uint32_t samplesPerFrame, uint32_t subBlocks)
{
    float lpc[11];
    ConcealResidual(residual, lpc, mLastLag, samplesPerFrame);
    for (uint32_t k = 0; k < subBlocks; ++k)
        std::memcpy(rows[k], mPrevLpc, sizeof(lpc));
}

// ---------------------------------------------------------------------------
// Construction

ILBCDecoderCore::ILBCDecoderCore()
{
    std::memcpy(mLsfOld, kILBCLsfMean, sizeof(mLsfOld));
    for (auto& row : mOldRows) {
        std::fill(row, row + 11, 0.0f);
        row[0] = 1.0f;
    }
}

ILBCDecoderCore::~ILBCDecoderCore() = default;

ILBCDecoderCore20ms::ILBCDecoderCore20ms()
{
    mSamplesPerFrame = 160;
    mSubBlocks = 4;
    mCodedSubBlocks = 2;
    mBytesPerPacket = 38;
    mWords = 10;
    mLsfSets = 1;
    mBits = &kILBCBits20ms;
    mSteps = 4;
    mWeights = kILBCLsfWeights20ms;
    mStateLength = 57;
    mExtensionLength = 23;
    mExtensionBaseSize = 63;
    mIndexRecords[0][0] = 64;
    mIndexRecords[0][1] = 128;
    mIndexRecords[0][2] = 128;
    mTables = AcquireILBCTables(this, 1, mSteps, mWeights, mCodebook);
    try {
        mEnhancer = std::make_unique<ILBCEnhancer20ms>();
    } catch (...) {
        DropILBCTableReference(mTables);
        throw;
    }
}

ILBCDecoderCore20ms::~ILBCDecoderCore20ms()
{
    DropILBCTableReference(mTables);
}

ILBCDecoderCore30ms::ILBCDecoderCore30ms()
{
    mSamplesPerFrame = 240;
    mSubBlocks = 6;
    mCodedSubBlocks = 4;
    mBytesPerPacket = 50;
    mWords = 13;
    mLsfSets = 2;
    mBits = &kILBCBits30ms;
    mSteps = 6;
    mWeights = kILBCLsfWeights30ms;
    mStateLength = 58;
    mExtensionLength = 22;
    mExtensionBaseSize = 64;
    mIndexRecords[0][3] = 64;
    mIndexRecords[0][4] = 128;
    mIndexRecords[0][5] = 128;
    mTables = AcquireILBCTables(this, 0, mSteps, mWeights, mCodebook);
    try {
        mEnhancer = std::make_unique<ILBCEnhancer30ms>();
    } catch (...) {
        DropILBCTableReference(mTables);
        throw;
    }
}

ILBCDecoderCore30ms::~ILBCDecoderCore30ms()
{
    DropILBCTableReference(mTables);
}

std::unique_ptr<ILBCDecoderCore> CreateILBCDecoderCore(uint32_t mode)
{
    if (mode == 20)
        return std::make_unique<ILBCDecoderCore20ms>();
    if (mode == 30)
        return std::make_unique<ILBCDecoderCore30ms>();
    return nullptr;
}

// ---------------------------------------------------------------------------
// LSFs

void ILBCDecoderCore::DecodeLsf(const uint32_t* record)
{
    for (uint32_t m = 0; m < mLsfSets; ++m)
        for (unsigned s = 0; s < 3; ++s) {
            const uint32_t d = kILBCSplitDim[s];
            const uint32_t index = std::min(record[3 * m + s], kILBCSplitSize[s] - 1);
            const float* entry = mCodebook + kILBCSplitOffset[s] + index * d;
            for (uint32_t c = 0; c < d; ++c)
                mLsfDeq[10 * m + kILBCSplitFirstLsf[s] + c] = entry[c];
        }
    const uint32_t altered = CheckLsfStability(mLsfDeq, mLsfSets);
    mUsedTables = !(altered || mLsfAltered);
    if (mUsedTables)
        InterpolateLsfFromTables();
    else
        InterpolateLsf();
    mLsfAltered = uint8_t(altered);
}

void ILBCDecoderCore20ms::InterpolateLsf()
{
    for (uint32_t k = 0; k < 4; ++k)
        InterpolateLsfToLpc(mRows[k], mLsfOld, mLsfDeq, mWeights[k]);
    std::memcpy(mLsfOld, mLsfDeq, sizeof(mLsfOld));
}

void ILBCDecoderCore20ms::InterpolateLsfFromTables()
{
    const uint32_t* previous = mIndexRecords[mParity];
    const uint32_t* current = mIndexRecords[mParity ^ 1];
    for (uint32_t k = 0; k < 4; ++k)
        TableLsfToLpc(*this, mRows[k], previous, current, k);
    std::memcpy(mLsfOld, mLsfDeq, sizeof(mLsfOld));
}

void ILBCDecoderCore30ms::InterpolateLsf()
{
    InterpolateLsfToLpc(mRows[0], mLsfOld, mLsfDeq, mWeights[0]);
    for (uint32_t k = 1; k < 6; ++k)
        InterpolateLsfToLpc(mRows[k], mLsfDeq, mLsfDeq + 10, mWeights[k]);
    std::memcpy(mLsfOld, mLsfDeq + 10, sizeof(mLsfOld));
}

void ILBCDecoderCore30ms::InterpolateLsfFromTables()
{
    const uint32_t* previous = mIndexRecords[mParity];
    const uint32_t* current = mIndexRecords[mParity ^ 1];
    TableLsfToLpc(*this, mRows[0], previous + 3, current, 0);
    for (uint32_t k = 1; k < 6; ++k)
        TableLsfToLpc(*this, mRows[k], current, current + 3, k);
    std::memcpy(mLsfOld, mLsfDeq + 10, sizeof(mLsfOld));
}

// ---------------------------------------------------------------------------
// Unpacking

namespace {

// Fields most significant bit first over the packet's bytes; bytes past the
// packet read as 0.
class PacketBits {
public:
    PacketBits(const uint8_t* data, uint32_t size) : mData(data), mSize(size)
    {
        // A packet of the usual sizes is read from a zero-padded copy, so
        // that each field is one unchecked 32-bit window.
        if (size <= kCopy) {
            std::memcpy(mCopy, data, size);
            std::memset(mCopy + size, 0, sizeof(mCopy) - size);
            mPadded = true;
        }
    }
    uint32_t Read(uint32_t bits)
    {
        if (bits == 0)
            return 0;
        const uint32_t byte = mPos >> 3;
        if (bits <= 25 && (mPadded ? byte < kCopy : byte + 4 <= mSize)) {
            // The field from a 32-bit window at its first byte.
            const uint8_t* p = (mPadded ? mCopy : mData) + byte;
            const uint32_t window = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            const uint32_t shift = mPos & 7;
            mPos += bits;
            return (window << shift) >> (32 - bits);
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < bits; ++i) {
            const uint32_t at = mPos >> 3;
            const uint32_t bit = at < mSize ? (mData[at] >> (7 - (mPos & 7))) & 1u : 0u;
            v = (v << 1) | bit;
            ++mPos;
        }
        return v;
    }

private:
    static constexpr uint32_t kCopy = 64;
    const uint8_t* mData;
    uint32_t mSize;
    uint32_t mPos = 0;
    bool mPadded = false;
    uint8_t mCopy[kCopy + 4];
};

inline void Field(PacketBits& bits, uint32_t& field, uint8_t count)
{
    if (count > 0)
        field = (field << count) + bits.Read(count);
}

} // namespace

uint32_t UnpackILBCFrame(ILBCDecoderCore& core, const uint8_t* packet)
{
    uint32_t* record = core.mIndexRecords[core.mParity ^ 1];
    core.mRecord = record;
    std::fill(record, record + 6, 0u);
    std::memset(core.mSubIndices, 0, sizeof(core.mSubIndices));
    std::memset(core.mSubGains, 0, sizeof(core.mSubGains));
    std::memset(core.mExtensionIndices, 0, sizeof(core.mExtensionIndices));
    std::memset(core.mExtensionGains, 0, sizeof(core.mExtensionGains));
    std::memset(core.mLevels, 0, sizeof(core.mLevels));
    core.mStart = core.mStateFirst = core.mScaleIndex = 0;

    const ILBCBitAllocation& b = *core.mBits;
    PacketBits bits(packet, core.mBytesPerPacket);
    for (unsigned c = 0; c < 3; ++c) {
        for (uint32_t k = 0; k < 3 * core.mLsfSets; ++k)
            Field(bits, record[k], b.mLsf[k][c]);
        Field(bits, core.mStart, b.mStart[c]);
        Field(bits, core.mStateFirst, b.mStateFirst[c]);
        Field(bits, core.mScaleIndex, b.mScale[c]);
        for (uint32_t k = 0; k < core.mStateLength; ++k)
            Field(bits, core.mLevels[k], b.mState[c]);
        for (unsigned k = 0; k < 3; ++k)
            Field(bits, core.mExtensionIndices[k], b.mExtensionIndex[k][c]);
        for (unsigned k = 0; k < 3; ++k)
            Field(bits, core.mExtensionGains[k], b.mExtensionGain[k][c]);
        for (uint32_t i = 0; i < core.mCodedSubBlocks; ++i)
            for (unsigned k = 0; k < 3; ++k)
                Field(bits, core.mSubIndices[i][k], b.mIndex[i][k][c]);
        for (uint32_t i = 0; i < core.mCodedSubBlocks; ++i)
            for (unsigned k = 0; k < 3; ++k)
                Field(bits, core.mSubGains[i][k], b.mGain[i][k][c]);
    }
    return core.IsValidStart(core.mStart) ? 1 : 0;
}

void RestoreFirstSubframeIndices(uint32_t* indices)
{
    for (unsigned k = 1; k < 3; ++k) {
        if (indices[k] >= 44 && indices[k] < 108)
            indices[k] += 64;
        else if (indices[k] >= 108 && indices[k] < 128)
            indices[k] += 128;
    }
}

// ---------------------------------------------------------------------------
// Residual

void DecodeResidual(ILBCDecoderCore& core, float* residual)
{
    const uint32_t L = core.mStateLength;
    const uint32_t D = 80 - L;
    const uint32_t start = core.mStart;
    const uint32_t base = (start - 1) * 40;
    const uint32_t p = core.mStateFirst ? base : base + D;
    ConstructStateVector(core.mScaleIndex, core.mLevels, core.mRows[start - 1], residual + p, L, core.mStateLevels,
                         core.mStateScales);

    float mem[147];
    if (core.mStateFirst) {
        std::fill(mem, mem + 147 - L, 0.0f);
        std::memcpy(mem + 147 - L, residual + p, L * sizeof(float));
        ConstructExtensionForward(core, residual + p + L, mem + 147 - 85);
    } else {
        std::fill(mem, mem + 147, 0.0f);
        for (uint32_t k = 0; k < L; ++k)
            mem[146 - k] = residual[p + k];
        ConstructExtensionReversed(core, residual + p - D, mem + 147 - 85);
    }

    uint32_t coded = 0;
    if (start + 1 < core.mSubBlocks) {
        std::fill(mem, mem + 67, 0.0f);
        std::memcpy(mem + 67, residual + base, 80 * sizeof(float));
        for (uint32_t sb = start + 1; sb < core.mSubBlocks; ++sb) {
            ConstructSubframe(core, mem, coded++);
            std::memcpy(residual + sb * 40, mem + 107, 40 * sizeof(float));
        }
    }
    if (start > 1) {
        std::fill(mem, mem + 147, 0.0f);
        const uint32_t count = std::min<uint32_t>(147, (core.mSubBlocks + 1 - start) * 40);
        for (uint32_t k = 0; k < count; ++k)
            mem[146 - k] = residual[base + k];
        for (uint32_t i = 0; i + 1 < start; ++i) {
            ConstructSubframe(core, mem, coded++);
            for (uint32_t j = 0; j < 40; ++j)
                residual[base - 1 - 40 * i - j] = mem[107 + j];
        }
    }
}

// ---------------------------------------------------------------------------
// Synthesis and output

namespace {

// One sample of the synthesis filter, in place.
inline float SynthesisStep(const float* a, float* x, uint32_t i)
{
    float acc = x[i];
    for (uint32_t k = 1; k <= kILBCOrder; ++k)
        acc -= a[k] * x[int32_t(i) - int32_t(k)];
    x[i] = acc;
    return acc;
}

// One sample of the output high-pass.
inline float HighPassStep(float x, float* state)
{
    constexpr float b0 = 0.93980581f, b1 = -1.8795834f, b2 = 0.93980581f;
    constexpr float a1 = -1.9330735f, a2 = 0.93589199f;
    const float y = b0 * x + state[0];
    state[0] = b1 * x - a1 * y + state[1];
    state[1] = b2 * x - a2 * y;
    return y;
}

} // namespace

void DecoderSynthesisFilter(const float* a, float* x, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        SynthesisStep(a, x, i);
}

void HighPassOutput(const float* in, uint32_t count, float* out, float* state)
{
    for (uint32_t n = 0; n < count; ++n)
        out[n] = HighPassStep(in[n], state);
}

void ILBCDecoderCore::SynthesizeWithRows(const uint32_t (*plan)[2], uint32_t count, float* out)
{
    // The high-pass takes each sample as soon as the synthesis filter has
    // made it, so that the two recursions overlap; the sums are those of
    // the two filters run one after the other. The newest synthesized
    // sample and the high-pass state stay in registers, so that neither
    // recursion waits for its own stores.
    constexpr float b0 = 0.93980581f, b1 = -1.8795834f, b2 = 0.93980581f;
    constexpr float a1 = -1.9330735f, a2 = 0.93589199f;
    float* data = Data();
    float newest = data[-1];
    float h0 = mHighPass[0], h1 = mHighPass[1];
    for (uint32_t i = 0; i < count; ++i) {
        const float* a = plan[i][0] ? mOldRows[plan[i][1]] : mRows[plan[i][1]];
        float* x = data + 40 * i;
        for (uint32_t j = 0; j < 40; ++j) {
            float* at = x + j;
            float acc = at[0];
            acc -= a[1] * newest;
            acc -= a[2] * at[-2];
            acc -= a[3] * at[-3];
            acc -= a[4] * at[-4];
            acc -= a[5] * at[-5];
            acc -= a[6] * at[-6];
            acc -= a[7] * at[-7];
            acc -= a[8] * at[-8];
            acc -= a[9] * at[-9];
            acc -= a[10] * at[-10];
            at[0] = acc;
            newest = acc;
            const float y = b0 * acc + h0;
            h0 = b1 * acc - a1 * y + h1;
            h1 = b2 * acc - a2 * y;
            out[40 * i + j] = y;
        }
    }
    mHighPass[0] = h0;
    mHighPass[1] = h1;
}

void ILBCDecoderCore20ms::SynthesizeFrame(float* out)
{
    static constexpr uint32_t kPlan[4][2] = {{1, 3}, {0, 0}, {0, 1}, {0, 2}};
    SynthesizeWithRows(kPlan, 4, out);
}

void ILBCDecoderCore30ms::SynthesizeFrame(float* out)
{
    static constexpr uint32_t kPlan[6][2] = {{1, 4}, {1, 5}, {0, 0}, {0, 1}, {0, 2}, {0, 3}};
    SynthesizeWithRows(kPlan, 6, out);
}

uint32_t ILBCDecodeFrame(ILBCDecoderCore& core, float* out, const uint8_t* packet)
{
    const uint32_t B = core.mSamplesPerFrame;
    const uint32_t valid = UnpackILBCFrame(core, packet);
    float* history = core.mEnhancer->History();
    std::memmove(history, history + B, (640 - B) * sizeof(float));
    float* residual = history + 640 - B;
    if (valid) {
        RestoreFirstSubframeIndices(core.mSubIndices[0]);
        core.DecodeLsf(core.mRecord);
        DecodeResidual(core, residual);
        core.mConsPLICount = 0;
        core.mPrevPLI = 0;
        std::memcpy(core.mPrevLpc, core.mRows[core.mSubBlocks - 1], sizeof(core.mPrevLpc));
        std::memcpy(core.mPrevResidual, residual, B * sizeof(float));
    } else {
        core.ConcealFrame(residual, core.mRows, B, core.mSubBlocks);
        core.mLsfAltered = 1;
        core.mUsedTables = false;
    }
    float* data = core.Data();
    core.mLastLag = core.mEnhancer->EnhanceFrame(data, residual, core.mPrevEnhPl);
    core.mPrevEnhPl = valid ? 0 : 1;
    core.SynthesizeFrame(out);
    std::memcpy(core.mOldRows, core.mRows, core.mSubBlocks * 11 * sizeof(float));
    std::memcpy(core.mSynth, data + B - 16, 16 * sizeof(float));
    core.mParity ^= 1;
    return valid;
}
