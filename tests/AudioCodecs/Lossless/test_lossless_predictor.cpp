// The predictor at every CPU level against a plain reference written from
// the algorithm: one step at a time, the adaptation walking the
// coefficients until the error changes sign. Inputs range from ordinary
// signals to full-scale 32-bit values, whose sums wrap, and coefficients
// at the ends of their 16-bit range.
#include "AudioCodecs/Codecs/Lossless/NLLSCore.h"
#include "AudioCodecs/Codecs/Lossless/NLLSPredictorKernels.h"

#include "DspLib/Core/DspCpu.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

SInt32 Wrap(int64_t x)
{
    return SInt32(UInt32(uint64_t(x)));
}

SInt32 Extend(SInt32 x, UInt32 bits)
{
    if (bits == 0 || bits >= 32)
        return x;
    return SInt32(UInt32(x) << (32 - bits)) >> (32 - bits);
}

// The predictor of one channel, decode or encode, orders 1 to 30.
void Reference(bool decode, const std::vector<SInt32>& in, std::vector<SInt32>& out, std::vector<SInt16>& c,
               UInt32 order, UInt32 bits, UInt32 shift)
{
    const size_t count = in.size();
    out.assign(count, 0);
    if (count == 0)
        return;
    const std::vector<SInt32>& history = decode ? out : in;
    out[0] = in[0];
    for (size_t i = 1; i <= order && i < count; ++i)
        out[i] = decode ? Extend(Wrap(int64_t(out[i - 1]) + in[i]), bits) : Extend(Wrap(int64_t(in[i]) - in[i - 1]), bits);
    for (size_t j = order + 1; j < count; ++j) {
        const SInt32 top = history[j - order - 1];
        SInt32 sum = 0;
        for (UInt32 k = 0; k < order; ++k)
            sum = Wrap(int64_t(sum) + int64_t(c[k]) * Wrap(int64_t(history[j - 1 - k]) - top));
        const SInt32 prediction = Wrap(int64_t(sum) + SInt32(1u << ((shift - 1) & 31))) >> shift;
        SInt32 e;
        if (decode) {
            e = in[j];
            out[j] = Extend(Wrap(int64_t(e) + top + prediction), bits);
        } else {
            e = Extend(Wrap(int64_t(in[j]) - prediction - top), bits);
            out[j] = e;
        }
        const bool positive = e > 0;
        for (int k = int(order) - 1; k >= 0 && e != 0; --k) {
            const SInt32 d = Wrap(int64_t(top) - history[j - 1 - k]);
            const SInt32 s = (d > 0) - (d < 0);
            c[k] = SInt16(c[k] + (positive ? -s : s));
            const SInt32 term = Wrap(int64_t(positive ? s : -s) * d) >> shift;
            e = Wrap(int64_t(e) - Wrap(int64_t(order - k) * term));
            if (positive ? e <= 0 : e >= 0)
                break;
        }
    }
}

struct Signal {
    const char* name;
    std::vector<SInt32> values;
};

std::vector<Signal> Signals(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<Signal> out;
    Signal walk{"walk", {}}, full{"full scale", {}}, sparse{"mostly zero", {}}, wide{"span 2^25", {}};
    SInt32 x = 0;
    for (size_t i = 0; i < count; ++i) {
        x += SInt32(rng() % 2001) - 1000;
        walk.values.push_back(x);
        full.values.push_back(SInt32(rng()));
        sparse.values.push_back(rng() % 8 == 0 ? SInt32(rng() % 7) - 3 : 0);
        // The widest span that encoding still takes the shorter adaptation
        // for: the largest shares and errors it sees.
        wide.values.push_back(SInt32(rng() % ((1u << 25) + 1)) - (1 << 24));
    }
    out.push_back(walk);
    out.push_back(full);
    out.push_back(sparse);
    out.push_back(wide);
    return out;
}

std::vector<SInt16> Coefficients(UInt32 order, uint32_t seed, bool extreme)
{
    std::mt19937 rng(seed);
    std::vector<SInt16> c(32, 0);
    for (UInt32 k = 0; k < order; ++k)
        c[k] = extreme ? (rng() % 2 ? SInt16(32767) : SInt16(-32768)) : SInt16(SInt32(rng() % 4001) - 2000);
    return c;
}

std::vector<int> Levels()
{
    InitDspLibraryOnce();
    std::vector<int> levels = {0};
    if (__builtin_cpu_supports("sse4.1"))
        levels.push_back(4);
    if (__builtin_cpu_supports("avx"))
        levels.push_back(5);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("fma"))
        levels.push_back(6);
    return levels;
}

struct LevelScope {
    explicit LevelScope(int level) : mSaved(gDspCpuLevel) { gDspCpuLevel = level; }
    ~LevelScope() { gDspCpuLevel = mSaved; }
    int32_t mSaved;
};

struct Case {
    UInt32 order;
    UInt32 bits;
    UInt32 shift;
};

// Orders 4 and 8 have the vector loop; 1 and 5 stay scalar beside them.
constexpr Case kCases[] = {{4, 16, 9}, {8, 17, 9}, {8, 24, 9},  {4, 32, 0}, {8, 33, 15},
                           {8, 20, 1}, {4, 17, 15}, {1, 16, 9}, {5, 17, 9}, {8, 26, 0}, {4, 31, 9}};

TEST(LosslessPredictor, EveryLevelMatchesTheReference)
{
    for (int level : Levels()) {
        const LevelScope scope(level);
        for (const Case& cs : kCases)
            for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(9), size_t(10), size_t(700)})
                for (const Signal& signal : Signals(count, UInt32(count * 31 + cs.order)))
                    for (bool extreme : {false, true})
                        for (bool decode : {false, true}) {
                            SCOPED_TRACE(testing::Message() << "level " << level << " order " << cs.order << " bits "
                                                            << cs.bits << " shift " << cs.shift << " count " << count
                                                            << " " << signal.name << (extreme ? " extreme" : "")
                                                            << (decode ? " decode" : " encode"));
                            std::vector<SInt16> ref = Coefficients(cs.order, cs.bits, extreme), got = ref;
                            std::vector<SInt32> want;
                            Reference(decode, signal.values, want, ref, cs.order, cs.bits, cs.shift);
                            std::vector<SInt32> out(count + 1, 0x5A5A5A5A);
                            if (decode)
                                PredictorDecode(signal.values.data(), out.data(), UInt32(count), got.data(), cs.order,
                                                cs.bits, cs.shift);
                            else
                                PredictorEncode(signal.values.data(), out.data(), UInt32(count), got.data(), cs.order,
                                                cs.bits, cs.shift);
                            ASSERT_EQ(out[count], 0x5A5A5A5A);
                            out.resize(count);
                            ASSERT_EQ(out, want);
                            ASSERT_EQ(got, ref);
                        }
    }
}

// A pair run gives what two single runs give, also when the two channels
// have different orders, widths and shifts.
TEST(LosslessPredictor, PairsMatchTwoSingleRuns)
{
    const Case pairs[][2] = {{{4, 17, 9}, {8, 17, 9}}, {{8, 17, 9}, {4, 17, 9}}, {{8, 25, 9}, {8, 25, 9}},
                             {{4, 17, 0}, {4, 33, 15}}, {{8, 16, 9}, {5, 16, 9}}};
    for (int level : Levels()) {
        const LevelScope scope(level);
        for (const auto& pair : pairs)
            for (size_t count : {size_t(3), size_t(6), size_t(9), size_t(513), size_t(3000)})
                for (size_t signalV : {size_t(0), size_t(1), size_t(2)})
                for (bool decode : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "level " << level << " orders " << pair[0].order << "/"
                                                    << pair[1].order << " count " << count << " V "
                                                    << signalV << (decode ? " decode" : " encode"));
                    // V a walk like U (both channels of small range), at
                    // full scale, or both mostly zero.
                    const std::vector<Signal> su = Signals(count, 7), sv = Signals(count, 8);
                    const std::vector<SInt32>& u = su[signalV == 2 ? 2 : 0].values;
                    const std::vector<SInt32>& v = sv[signalV].values;
                    std::vector<SInt16> refU = Coefficients(pair[0].order, 1, false), refV = Coefficients(pair[1].order, 2, true);
                    std::vector<SInt16> gotU = refU, gotV = refV;
                    std::vector<SInt32> wantU, wantV;
                    Reference(decode, u, wantU, refU, pair[0].order, pair[0].bits, pair[0].shift);
                    Reference(decode, v, wantV, refV, pair[1].order, pair[1].bits, pair[1].shift);
                    std::vector<SInt32> outU(count), outV(count);
                    const NLLSPredictorChannel cu{u.data(), outU.data(), gotU.data(), pair[0].order, pair[0].bits,
                                                  pair[0].shift};
                    const NLLSPredictorChannel cv{v.data(), outV.data(), gotV.data(), pair[1].order, pair[1].bits,
                                                  pair[1].shift};
                    if (decode)
                        PredictorDecodePair(cu, cv, UInt32(count));
                    else
                        PredictorEncodePair(cu, cv, UInt32(count));
                    EXPECT_EQ(outU, wantU);
                    EXPECT_EQ(outV, wantV);
                    EXPECT_EQ(gotU, refU);
                    EXPECT_EQ(gotV, refV);
                }
    }
}

// The single-pass channel decoder (entropy code and predictor in one loop)
// against the two calls it replaces: EntropyDecode, then the reference
// predictor over its residuals. Streams are the codes of ordinary residuals
// and random bits (escapes, long codes, zero runs, packets that end early),
// read with ordinary and extreme parameters, at predictor widths on both
// sides of the 25 bits up to which the adaptation takes its shorter form.
TEST(LosslessPredictor, OnePassDecodeMatchesTheReference)
{
    struct Code {
        UInt32 initialHistory, historyMult, riceLimit;
    };
    // With the multiplier 40, limits 14 and 17 to 19 take the look-ahead
    // loop without a compare of k with the limit (largest k 17), 16 and 1
    // the loop that compares.
    const Code codes[] = {{10, 40, 14}, {10, 30, 14}, {60000, 160, 31}, {0, 40, 1},
                          {10, 40, 16}, {10, 40, 17}, {60000, 40, 19}};
    const Case cases[] = {{4, 16, 9}, {8, 17, 9}, {8, 25, 9}, {4, 25, 15}, {8, 26, 9}, {4, 32, 0}, {8, 33, 9}};
    std::mt19937 rng(90);
    for (int level : Levels()) {
        const LevelScope scope(level);
        for (const Case& cs : cases)
            for (const Code& code : codes)
                for (int stream = 0; stream < 6; ++stream)
                    for (size_t count : {size_t(4), size_t(9), size_t(10), size_t(900)}) {
                        SCOPED_TRACE(testing::Message() << "level " << level << " order " << cs.order << " bits "
                                                        << cs.bits << " history " << code.initialHistory << "/"
                                                        << code.historyMult << "/" << code.riceLimit << " stream "
                                                        << stream << " count " << count);
                        // Streams 0-2: the codes of a walk's residuals (2: of
                        // silence broken by clicks); 3-5: random bits.
                        std::vector<UInt8> packet(4 * count + 64, 0);
                        UInt32 size = UInt32(packet.size() - kNLLSReadPadding);
                        if (stream < 3) {
                            std::vector<SInt32> samples(count), residuals;
                            SInt32 x = 0;
                            for (size_t i = 0; i < count; ++i) {
                                x = stream == 2 ? (rng() % 200 == 0 ? SInt32(rng() % 30001) - 15000 : 0)
                                                : Extend(x + SInt32(rng() % 60001) - 30000, cs.bits);
                                samples[i] = stream == 1 ? Extend(SInt32(rng()), cs.bits) : x;
                            }
                            std::vector<SInt16> c = Coefficients(cs.order, UInt32(stream), false);
                            Reference(false, samples, residuals, c, cs.order, cs.bits, cs.shift);
                            NLLSBitBuffer writer;
                            writer.Attach(packet.data(), size);
                            EntropyCoderParams p;
                            InitEntropyCoderParams(p, code.initialHistory, code.historyMult, code.riceLimit, 1, 1);
                            UInt32 used = 0;
                            EntropyEncode(p, residuals.data(), writer, UInt32(count), cs.bits > 32 ? 32 : cs.bits,
                                          &used, writer.BitLimit());
                            size = (used + 7) / 8 + 1;
                        } else {
                            for (UInt32 i = 0; i < size; ++i)
                                packet[i] = UInt8(stream == 5 ? 0xFF >> (rng() % 9) : rng());
                            // A short packet runs out before its values do.
                            if (stream == 4)
                                size = UInt32(count / 3 + 1);
                            std::fill(packet.begin() + size, packet.end(), 0);
                        }
                        const std::vector<SInt16> start = Coefficients(cs.order, UInt32(stream) + 7, stream == 1);
                        const UInt32 w = cs.bits > 32 ? 32 : cs.bits;

                        EntropyCoderParams want;
                        InitEntropyCoderParams(want, code.initialHistory, code.historyMult, code.riceLimit, 1, 1);
                        NLLSBitBuffer wantBits;
                        wantBits.AttachPadded(packet.data(), size);
                        std::vector<SInt32> residuals(count, 0), wantOut;
                        UInt32 wantUsed = 0;
                        const OSStatus wantStatus =
                            EntropyDecode(want, wantBits, residuals.data(), UInt32(count), w, &wantUsed);
                        std::vector<SInt16> wantCoefs = start;
                        Reference(true, residuals, wantOut, wantCoefs, cs.order, cs.bits, cs.shift);

                        EntropyCoderParams got;
                        InitEntropyCoderParams(got, code.initialHistory, code.historyMult, code.riceLimit, 1, 1);
                        NLLSBitBuffer gotBits;
                        gotBits.AttachPadded(packet.data(), size);
                        std::vector<SInt32> out(count + 1, 0x5A5A5A5A);
                        std::vector<SInt16> gotCoefs = start;
                        UInt32 gotUsed = 0;
                        OSStatus gotStatus = 1;
                        if (!EntropyPredictorDecode(got, gotBits, out.data(), UInt32(count), w, gotCoefs.data(),
                                                    cs.order, cs.bits, cs.shift, &gotUsed, &gotStatus)) {
                            // Only the levels without the vector loop decline.
                            ASSERT_LT(level, 4);
                            continue;
                        }
                        ASSERT_EQ(gotStatus, wantStatus);
                        ASSERT_EQ(gotUsed, wantUsed);
                        ASSERT_EQ(gotBits.BitOffset(), wantBits.BitOffset());
                        ASSERT_EQ(got.history, want.history);
                        ASSERT_EQ(out[count], 0x5A5A5A5A);
                        if (wantStatus != 0)
                            continue; // the packet is refused: its samples are not used
                        out.resize(count);
                        ASSERT_EQ(out, wantOut);
                        ASSERT_EQ(gotCoefs, wantCoefs);
                    }
    }
}

// The paired decoder of a channel pair (the first channel's codes alone,
// then the second's with both predictors side by side) against the
// reference: EntropyDecode of both channels' codes in a row, then the
// reference predictor over each. Packets hold the two channels' codes back
// to back; random bits and packets that end in the first channel, exactly
// at its end or in the second test the damaged paths. Only the levels with
// the paired loop take it.
TEST(LosslessPredictor, PairedDecodeMatchesTheReference)
{
    const UInt32 limits[] = {14, 17, 19};
    // Both channels' orders, the width and both coefficient shifts: equal
    // orders and shifts, and pairs whose orders or shifts differ.
    struct PairCase {
        UInt32 orderU, orderV, bits, shiftU, shiftV;
    };
    const PairCase cases[] = {{4, 4, 16, 9, 9},  {4, 4, 17, 9, 9},  {8, 8, 17, 9, 9},  {8, 8, 25, 9, 9},
                              {4, 4, 25, 15, 15}, {4, 8, 17, 9, 9},  {8, 4, 25, 9, 9},  {4, 4, 17, 9, 15},
                              {8, 4, 21, 12, 9}};
    std::mt19937 rng(91);
    bool paired = false;
    for (int level : Levels()) {
        const LevelScope scope(level);
        for (const PairCase& cs : cases)
            for (UInt32 limit : limits)
                for (int stream = 0; stream < 7; ++stream)
                    for (size_t count : {size_t(10), size_t(11), size_t(900)}) {
                        SCOPED_TRACE(testing::Message() << "level " << level << " orders " << cs.orderU << "/"
                                                        << cs.orderV << " bits " << cs.bits << " shifts "
                                                        << cs.shiftU << "/" << cs.shiftV << " limit " << limit
                                                        << " stream " << stream << " count " << count);
                        // Streams 0-3: the codes of two channels' residuals
                        // (2: silence broken by clicks; 3: the packet ends at
                        // the first channel's end, 4: in the second's codes);
                        // 5-6: random bits (6: a short packet).
                        std::vector<UInt8> packet(8 * count + 64, 0);
                        UInt32 size = UInt32(packet.size() - kNLLSReadPadding);
                        if (stream < 5) {
                            NLLSBitBuffer writer;
                            writer.Attach(packet.data(), size);
                            UInt32 firstEnd = 0;
                            for (int ch = 0; ch < 2; ++ch) {
                                std::vector<SInt32> samples(count), residuals;
                                SInt32 x = 0;
                                for (size_t i = 0; i < count; ++i) {
                                    x = stream == 2 ? (rng() % 200 == 0 ? SInt32(rng() % 30001) - 15000 : 0)
                                                    : Extend(x + SInt32(rng() % 60001) - 30000, cs.bits);
                                    samples[i] = x;
                                }
                                const UInt32 order = ch == 0 ? cs.orderU : cs.orderV;
                                const UInt32 shift = ch == 0 ? cs.shiftU : cs.shiftV;
                                std::vector<SInt16> c = Coefficients(order, UInt32(stream + 3 * ch), false);
                                Reference(false, samples, residuals, c, order, cs.bits, shift);
                                EntropyCoderParams p;
                                InitEntropyCoderParams(p, 10, 40, limit, 1, 1);
                                UInt32 used = 0;
                                EntropyEncode(p, residuals.data(), writer, UInt32(count), cs.bits, &used,
                                              writer.BitLimit());
                                if (ch == 0)
                                    firstEnd = UInt32(writer.BitOffset());
                            }
                            size = UInt32((writer.BitOffset() + 7) / 8 + 1);
                            if (stream == 3)
                                size = (firstEnd + 7) / 8;
                            else if (stream == 4)
                                size = UInt32((firstEnd + writer.BitOffset()) / 16);
                            std::fill(packet.begin() + size, packet.end(), 0);
                        } else {
                            for (UInt32 i = 0; i < size; ++i)
                                packet[i] = UInt8(rng());
                            if (stream == 6)
                                size = UInt32(count / 2 + 1);
                            std::fill(packet.begin() + size, packet.end(), 0);
                        }
                        const std::vector<SInt16> startU = Coefficients(cs.orderU, UInt32(stream) + 7, false);
                        const std::vector<SInt16> startV = Coefficients(cs.orderV, UInt32(stream) + 8, false);

                        // The reference: both channels' codes, then each
                        // channel's predictor.
                        EntropyCoderParams wantU, wantV;
                        InitEntropyCoderParams(wantU, 10, 40, limit, 1, 1);
                        InitEntropyCoderParams(wantV, 10, 40, limit, 1, 1);
                        NLLSBitBuffer wantBits;
                        wantBits.AttachPadded(packet.data(), size);
                        std::vector<SInt32> resU(count, 0), resV(count, 0), wantOutU, wantOutV;
                        UInt32 used = 0;
                        const OSStatus wantStatusU =
                            EntropyDecode(wantU, wantBits, resU.data(), UInt32(count), cs.bits, &used);
                        const UInt64 wantEndU = wantBits.BitOffset();
                        const OSStatus wantStatusV =
                            wantStatusU != 0 ? 0
                                             : EntropyDecode(wantV, wantBits, resV.data(), UInt32(count), cs.bits, &used);
                        std::vector<SInt16> wantCoefsU = startU, wantCoefsV = startV;
                        Reference(true, resU, wantOutU, wantCoefsU, cs.orderU, cs.bits, cs.shiftU);
                        Reference(true, resV, wantOutV, wantCoefsV, cs.orderV, cs.bits, cs.shiftV);

                        EntropyCoderParams gotU, gotV;
                        InitEntropyCoderParams(gotU, 10, 40, limit, 1, 1);
                        InitEntropyCoderParams(gotV, 10, 40, limit, 1, 1);
                        NLLSBitBuffer gotBits;
                        gotBits.AttachPadded(packet.data(), size);
                        std::vector<SInt32> residualU(count + 1, 0x5A5A5A5A), outU(count + 1, 0x5A5A5A5A),
                            outV(count + 1, 0x5A5A5A5A);
                        std::vector<SInt16> coefsU = startU, coefsV = startV;
                        const NLLSPredictorChannel u{residualU.data(), outU.data(), coefsU.data(), cs.orderU, cs.bits,
                                                     cs.shiftU};
                        const NLLSPredictorChannel v{nullptr, outV.data(), coefsV.data(), cs.orderV, cs.bits,
                                                     cs.shiftV};
                        bool secondDone = false;
                        OSStatus status = 1;
                        if (!EntropyPredictorDecodePair(gotU, gotV, gotBits, residualU.data(), u, v, UInt32(count),
                                                        cs.bits, &secondDone, &status)) {
                            ASSERT_LT(level, 4);
                            continue;
                        }
                        paired = true;
                        ASSERT_EQ(residualU[count], 0x5A5A5A5A);
                        ASSERT_EQ(outU[count], 0x5A5A5A5A);
                        ASSERT_EQ(outV[count], 0x5A5A5A5A);
                        if (wantStatusU != 0) {
                            // Refused in the first channel's codes.
                            ASSERT_EQ(status, wantStatusU);
                            ASSERT_EQ(gotBits.BitOffset(), wantEndU);
                            continue;
                        }
                        ASSERT_EQ(gotU.history, wantU.history);
                        if (!secondDone) {
                            // The second channel is left to the checked
                            // decode: the first's residuals and the position.
                            ASSERT_EQ(status, 0);
                            ASSERT_GE(wantEndU, gotBits.BitLimit());
                            ASSERT_EQ(gotBits.BitOffset(), wantEndU);
                            residualU.resize(count);
                            ASSERT_EQ(residualU, resU);
                            continue;
                        }
                        ASSERT_EQ(status, wantStatusV);
                        ASSERT_EQ(gotBits.BitOffset(), wantBits.BitOffset());
                        ASSERT_EQ(gotV.history, wantV.history);
                        if (wantStatusV != 0)
                            continue; // the packet is refused: its samples are not used
                        outU.resize(count);
                        outV.resize(count);
                        ASSERT_EQ(outU, wantOutU);
                        ASSERT_EQ(outV, wantOutV);
                        ASSERT_EQ(coefsU, wantCoefsU);
                        ASSERT_EQ(coefsV, wantCoefsV);
                    }
    }
    if (!paired)
        GTEST_SKIP() << "this processor has no level with the paired loop";
}

// The tables that the one-pass decoder takes a code's prefix and k from
// (the encoder k too), for every history below 2^26 against the top bit
// found by the bit scan.
TEST(LosslessPredictor, ValueParameterTableMatchesTheBitScan)
{
    for (UInt32 i = 0; i < kNLLSValueParameterCount; ++i) {
        const UInt32 k = 31u - UInt32(__builtin_clz(i + 3));
        ASSERT_EQ(UInt32(gNLLSValueParameters.k[i]), k) << i;
        ASSERT_EQ(UInt32(gNLLSValueParameters.k14[i]), k < 14 ? k : 14u) << i;
    }
    // The leading ones of a code's first 9 bits, at most 9.
    for (UInt32 i = 0; i < 512; ++i) {
        const UInt32 ones = UInt32(__builtin_clz(~(i << 23)));
        ASSERT_EQ(UInt32(gNLLSValueParameters.leadingOnes[i]), ones < 9 ? ones : 9u) << i;
    }
}

// Silence longer than two of the longest zero runs, after and between
// clicks: the value after a run of the longest length is coded without the
// run's offset, the one after a shorter run with it.
TEST(LosslessPredictor, OnePassDecodeTakesTheLongestZeroRuns)
{
    const size_t count = 140000;
    std::vector<SInt32> samples(count, 0);
    samples[3] = 1200;
    samples[70000] = -300;
    samples[70001] = 5;
    samples[count - 1] = 7;
    for (int level : Levels()) {
        const LevelScope scope(level);
        for (UInt32 order : {4u, 8u})
            for (UInt32 bits : {16u, 25u}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " order " << order << " bits " << bits);
                std::vector<SInt32> residuals;
                std::vector<SInt16> c = Coefficients(order, 3, false);
                Reference(false, samples, residuals, c, order, bits, 9);
                std::vector<UInt8> packet(4 * count + 64, 0);
                NLLSBitBuffer writer;
                writer.Attach(packet.data(), UInt32(packet.size() - kNLLSReadPadding));
                EntropyCoderParams p;
                InitEntropyCoderParams(p, 10, 40, 14, 1, 1);
                UInt32 used = 0;
                ASSERT_EQ(EntropyEncode(p, residuals.data(), writer, UInt32(count), bits, &used, writer.BitLimit()), 0);
                const UInt32 size = (used + 7) / 8 + 1;

                EntropyCoderParams got;
                InitEntropyCoderParams(got, 10, 40, 14, 1, 1);
                NLLSBitBuffer gotBits;
                gotBits.AttachPadded(packet.data(), size);
                std::vector<SInt32> out(count, 0x5A5A5A5A);
                std::vector<SInt16> gotCoefs = Coefficients(order, 3, false);
                UInt32 gotUsed = 0;
                OSStatus status = 1;
                if (!EntropyPredictorDecode(got, gotBits, out.data(), UInt32(count), bits, gotCoefs.data(), order,
                                            bits, 9, &gotUsed, &status)) {
                    ASSERT_LT(level, 4);
                    continue;
                }
                ASSERT_EQ(status, 0);
                ASSERT_EQ(gotUsed, used);
                ASSERT_EQ(out, samples);
                ASSERT_EQ(gotCoefs, c);
            }
    }
}

} // namespace
