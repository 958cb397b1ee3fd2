/*
 * Turns a frame's QMF energies and noise levels into quantised, delta-coded envelope and noise
 * values and has them written as an element's payload. An element passes through value extraction,
 * quantisation, CodeEnvelope and the payload writer; a pair may be coded both separately and
 * coupled, and the cheaper form is kept. The coding states hold the values the decoder will have
 * rebuilt, and time-direction deltas rest on them. Whenever those values no longer match what the
 * decoder holds, or a header starts afresh, previousValid is cleared so that the next envelope is
 * coded along frequency.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrEnvelope.h"

#include <cmath>
#include <cstring>
#include <new>

namespace SBREnc {

namespace {

const char kSource[] = "sbrEncode";

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The nearest entry of set to |x| (ties to the smaller entry).
int32_t NearestOf(const int32_t* set, uint32_t count, int32_t magnitude)
{
    int32_t best = set[0];
    for (uint32_t i = 1; i < count; ++i)
        if (std::abs(set[i] - magnitude) < std::abs(best - magnitude))
            best = set[i];
    return best;
}

// Magnitudes a balance value may take before the centre, 24 or 12, is added. They are even, and so
// are the centres, which lets CodeEnvelope halve balance values without loss.
const int32_t kBalance15[] = {0, 2, 4, 6, 8, 12, 16, 20, 24};
const int32_t kBalance30[] = {0, 2, 4, 8, 12};

// Does the band [lo, hi) of the table at resolution res hold a high
// resolution band whose add-harmonic flag is set?
bool BandHasHarmonic(const SBRChannelRecord& c, const uint8_t* flags, uint32_t res, uint32_t band)
{
    // At high resolution the flags are indexed by band directly; a low resolution band has to look
    // for flagged high bands that lie wholly inside it.
    if (res)
        return band < c.highCount && flags[band] != 0;
    const uint32_t lo = c.lowTable[band];
    const uint32_t hi = c.lowTable[band + 1];
    for (uint32_t h = 0; h < c.highCount; ++h)
        if (flags[h] && c.highTable[h] >= lo && c.highTable[h + 1] <= hi)
            return true;
    return false;
}

// The slots [s, u) of envelope e, in QMF slots.
void EnvelopeSlots(const SBRFrameInfo& info, uint32_t e, uint32_t& s, uint32_t& u)
{
    // Borders count pairs of QMF slots, so borders 4 and 10 give slots 8 to 20.
    s = static_cast<uint32_t>(info.borders[e]) * 2;
    u = static_cast<uint32_t>(info.borders[e + 1]) * 2;
    // The envelope just before the transient one gives up its last two slots: with the borders
    // above it ends at 18.
    if (info.transientEnvelope > 0 && static_cast<int32_t>(e) == info.transientEnvelope - 1 && u >= s + 2)
        u -= 2;
    // Keeps slot / 2 inside the energy columns when SlotSum reads them.
    const uint32_t last = 2 * kSBREnergyColumns;
    if (u > last)
        u = last;
    if (s > u)
        s = u;
}

// Energy of QMF band k over the slots [s, u).
double SlotSum(const SBREnergyBuffer& eb, uint32_t k, uint32_t s, uint32_t u)
{
    // One energy column serves two slots, so it is added twice; the counts in BandEnergy are in
    // slots as well, which leaves the mean unaffected.
    double sum = 0.0;
    for (uint32_t slot = s; slot < u; ++slot)
        sum += eb.energy[slot / 2][k];
    return sum;
}

// The band's energy and its count of values: the largest single QMF band
// (scaled) when the band carries an added harmonic, else the sum.
double BandEnergy(const SBREnergyBuffer& eb, uint32_t a, uint32_t b, uint32_t s, uint32_t u, bool harmonic,
                  double& count)
{
    if (harmonic) {
        double best = 0.0;
        for (uint32_t k = a; k < b; ++k) {
            const double v = SlotSum(eb, k, s, u);
            if (v > best)
                best = v;
        }
        // The peak is scaled by half for two QMF bands and by about 0.4, or 4 dB down, for three
        // or more. A single band keeps its full value.
        if (b - a == 2)
            best *= 0.5;
        else if (b - a >= 3)
            best *= 0.39810726;
        // Only one QMF band was summed, so the count covers its slots alone and not the width of
        // the band.
        count = static_cast<double>(u - s);
        return best;
    }
    double sum = 0.0;
    for (uint32_t k = a; k < b; ++k)
        sum += SlotSum(eb, k, s, u);
    count = static_cast<double>((b - a) * (u - s));
    return sum;
}

double LogValue(double energy, double count)
{
    // An empty band or slot range has count 0 and yields 0 instead of a division by zero.
    if (count <= 0.0)
        return 0.0;
    // The small constant keeps the logarithm finite for silence. An energy of 65536 over 4 values
    // gives 65536 / 256 = 256 and so 8; results below 0 become 0, which also makes adding 0.5 and
    // truncating a proper rounding in the callers.
    const double v = std::log2(energy / (count * 64.0) + 1e-12);
    return v > 0.0 ? v : 0.0;
}

// The QMF band range of band j at resolution res, with the first band's
// lowest QMF band left out where the band is wide.
void BandRange(const SBRChannelRecord& c, uint32_t res, uint32_t j, uint32_t& a, uint32_t& b)
{
    const uint8_t* table = res ? c.highTable : c.lowTable;
    a = table[j];
    b = table[j + 1];
    // A high resolution band 10 to 12 becomes 11 to 12, and a low resolution band 10 to 13 becomes
    // 11 to 13, while a low band of width 2 stays whole.
    if (j == 0 && ((res && b - a > 1) || (!res && b - a > 2)))
        ++a;
    if (b > kSBRMaxQmfBands)
        b = kSBRMaxQmfBands;
    if (a > b)
        a = b;
}

// The limit equals the row stride of the value arrays, so the bands of one envelope cannot run
// into the next row.
uint32_t BandsAt(const SBRChannelRecord& c, uint32_t res)
{
    const uint32_t n = res ? c.highCount : c.lowCount;
    return n > kSBRMaxTableBands ? kSBRMaxTableBands : n;
}

} // namespace

ErrorRecord* CreateSbrCodeEnvelope(SBRCodeEnvelope* state, uint32_t lowCount, uint32_t highCount,
                                   int32_t deltaTimeAcrossFrames, float bias, float increment, bool noise)
{
    if (state == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "CreateSbrCodeEnvelope error");
    // Clearing also zeroes previousValid and biasCount, so the first envelope is coded along
    // frequency.
    std::memset(state, 0, sizeof(*state));
    state->bandCounts[0] = static_cast<int32_t>(lowCount);
    state->bandCounts[1] = static_cast<int32_t>(highCount);
    // Number of low resolution bands at the bottom that match a single high band; the others cover
    // two. With 11 high and 6 low bands it is 1: low band 0 is high band 0, low band 1 is high
    // bands 1 and 2, low band 5 is 9 and 10.
    state->offset = noise ? 0 : 2 * static_cast<int32_t>(lowCount) - static_cast<int32_t>(highCount);
    state->deltaTimeAcrossFrames = deltaTimeAcrossFrames;
    state->firstBias = bias;
    state->biasIncrement = increment;
    state->noise = noise ? 1 : 0;
    return nullptr;
}

ErrorRecord* InitSbrHuffmanTables(SBRCodeEnvelope* state, uint32_t ampRes)
{
    // ampRes must be 0 or 1. Noise uses the same books for both, but the value is still stored.
    if (state == nullptr || ampRes > 1)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "InitSbrHuffmanTables error");
    state->ampRes = ampRes;
    if (state->noise) {
        state->plainBooks = SBRNoiseBooks(false);
        state->balanceBooks = SBRNoiseBooks(true);
    } else {
        state->plainBooks = SBREnvelopeBooks(ampRes, false);
        state->balanceBooks = SBREnvelopeBooks(ampRes, true);
    }
    return nullptr;
}

// Needs the channel's band counts to be set already. A reset keeps the existing state objects and
// adopts the new counts; otherwise they are released and made anew.
ErrorRecord* SBREncode::InitChannelCoding(SBRChannelRecord& c, uint32_t noiseBandCount, bool reset)
{
    if (c.envelope == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "InitSbrHuffmanTables error");
    if (noiseBandCount > kSBRMaxNoiseBands)
        noiseBandCount = kSBRMaxNoiseBands;
    if (!reset || c.envelopeCoding == nullptr || c.noiseCoding == nullptr) {
        ReleaseChannelCoding(c);
        c.envelopeCoding = new (std::nothrow) SBRCodeEnvelope();
        c.noiseCoding = new (std::nothrow) SBRCodeEnvelope();
        if (c.envelopeCoding == nullptr || c.noiseCoding == nullptr) {
            ReleaseChannelCoding(c);
            return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
        }
        ErrorRecord* e = CreateSbrCodeEnvelope(c.envelopeCoding, c.lowCount, c.highCount, 1, 0.3f, 0.3f, false);
        // Noise has one resolution, hence the same count twice, and zero biases, so its direction
        // is chosen on bit cost alone.
        if (e == nullptr)
            e = CreateSbrCodeEnvelope(c.noiseCoding, noiseBandCount, noiseBandCount, 1, 0.0f, 0.0f, true);
        if (e != nullptr)
            return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    } else {
        c.envelopeCoding->bandCounts[0] = c.lowCount;
        c.envelopeCoding->bandCounts[1] = c.highCount;
        c.envelopeCoding->offset = 2 * static_cast<int32_t>(c.lowCount) - static_cast<int32_t>(c.highCount);
        // The stored values belong to the old band layout and must not serve as a prediction for
        // the new one.
        c.envelopeCoding->previousValid = 0;
        c.noiseCoding->bandCounts[0] = static_cast<int32_t>(noiseBandCount);
        c.noiseCoding->bandCounts[1] = static_cast<int32_t>(noiseBandCount);
        c.noiseCoding->previousValid = 0;
    }
    ErrorRecord* e = InitSbrHuffmanTables(c.envelopeCoding, c.envelope->ampRes);
    if (e == nullptr)
        e = InitSbrHuffmanTables(c.noiseCoding, 1);
    return e != nullptr ? ChainErrorRecord(kSource, __LINE__, nullptr, e) : nullptr;
}

// Clearing the pointers makes a second call harmless, as happens when InitChannelCoding fails to
// allocate.
void SBREncode::ReleaseChannelCoding(SBRChannelRecord& c)
{
    delete c.envelopeCoding;
    delete c.noiseCoding;
    c.envelopeCoding = nullptr;
    c.noiseCoding = nullptr;
}

void SBREncode::StartPayload(SBRElementState* element)
{
    if (element != nullptr && element->payload != nullptr)
        SBREncBits::StartPayload(element->payload, element->crcFlag != 0);
}

// Adds up the stored previous values without looking at previousValid, so after a reset it still
// reflects the values from before it.
float SBREncode::EnvelopeActivity(const SBRChannelRecord& c) const
{
    if (c.envelopeCoding == nullptr)
        return 0.0f;
    float sum = 0.0f;
    for (uint32_t i = 0; i < 27; ++i)
        sum += std::fabs(static_cast<float>(c.envelopeCoding->previous[i]));
    return sum;
}

uint32_t SBREncode::FrameAmpRes(const SBRElementState& element, const SBRChannelRecord& c) const
{
    uint32_t res = element.header != nullptr ? element.header->ampRes : 1;
    const SBRFrameInfo& info = c.analysis->frameInfo;
    // A fixed grid with a single envelope uses the finer step whatever the header says. A decoder
    // applies the same rule from the grid, so both sides must agree here.
    if (mTimeStep != 1 && info.frameClass == kSBRFixFix && info.envelopeCount == 1)
        res = 0;
    return res;
}

uint32_t SBREncode::NoiseValueCount(const SBRChannelRecord& c) const
{
    const uint32_t nq = c.envelope->noiseBandCount > kSBRMaxNoiseBands ? kSBRMaxNoiseBands
                                                                        : c.envelope->noiseBandCount;
    // A frame with more than one envelope carries two sets of noise values: 2 noise bands and 3
    // envelopes make 4 values.
    return nq * (c.analysis->frameInfo.envelopeCount > 1 ? 2 : 1);
}

// Snaps x to a permitted magnitude and shifts it so that codes are not negative. At ampRes 0, x =
// -5 lies midway between 4 and 6, takes 4 and becomes 20; magnitudes past 24 saturate at code 0 or
// 48.
int32_t SBREncode::QuantiseBalance(double x, uint32_t ampRes)
{
    const int32_t* set = ampRes == 0 ? kBalance15 : kBalance30;
    const uint32_t count = ampRes == 0 ? 9 : 5;
    const int32_t centre = ampRes == 0 ? 24 : 12;
    if (x == 0.0)
        return centre;
    const double m = std::fabs(x);
    // Nearest entry to the real magnitude, ties to the smaller one.
    int32_t best = set[0];
    for (uint32_t i = 1; i < count; ++i)
        if (std::fabs(set[i] - m) < std::fabs(best - m))
            best = set[i];
    return (x < 0.0 ? -best : best) + centre;
}

void SBREncode::QuantiseNoise(int32_t* out, const float* levels, uint32_t count, bool balance)
{
    for (uint32_t i = 0; i < count; ++i) {
        const float v = levels[i];
        // Rounds by adding 0.5 and truncating toward zero, with 30 as the ceiling: 4.6 becomes 5.
        // For a balance, 7 goes to the nearest magnitude 8 and is stored as 20, and -5 is cut to
        // -4 and stored as 8.
        int32_t n = v > 30.0f ? 30 : static_cast<int32_t>(v + 0.5f);
        if (balance) {
            if (n < -30)
                n = -30;
            const int32_t m = NearestOf(kBalance30, 5, std::abs(n));
            n = (n <= 0 ? -m : m) + 12;
        }
        out[i] = n;
    }
}

// Replaces left and right levels in place by their common level and their balance. Levels 4 and 6
// stand for powers 4 and 1, whose mean 2.5 gives a level of 6 - 1.32 = 4.68, and the balance is
// log2(4) = 2.
void SBREncode::CoupleNoise(float* left, float* right, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const double a = std::exp2(6.0 - right[i]);
        const double b = std::exp2(6.0 - left[i]);
        left[i] = static_cast<float>(6.0 - std::log2((a + b) * 0.5));
        right[i] = static_cast<float>(std::log2(b / a));
    }
}

namespace {

// Calls fn(row index, QMF bands [a, b), slots [s, u), harmonic) for every
// band of every envelope of the channel's frame; the add-harmonic decision
// comes from the channel's flags.
template <typename Fn>
void ForEachEnvelopeBand(const SBRChannelRecord& c, Fn fn)
{
    const SBRFrameInfo& info = c.analysis->frameInfo;
    const SBREnvelopeData& env = *c.envelope;
    const uint32_t envelopes = info.envelopeCount > kSBRMaxEnvelopes ? kSBRMaxEnvelopes : info.envelopeCount;
    for (uint32_t e = 0; e < envelopes; ++e) {
        uint32_t s, u;
        EnvelopeSlots(info, e, s, u);
        const uint32_t res = info.freqRes[e] ? 1 : 0;
        const uint32_t bands = BandsAt(c, res);
        for (uint32_t j = 0; j < bands; ++j) {
            uint32_t a, b;
            BandRange(c, res, j, a, b);
            const bool harmonic = env.addHarmonicFlag && BandHasHarmonic(c, env.addHarmonic, res, j);
            // Each envelope starts a new row of kSBRMaxTableBands values, whatever its own band
            // count; CodeEnvelope is given the same stride.
            fn(e * kSBRMaxTableBands + j, a, b, s, u, harmonic);
        }
    }
}

} // namespace

void SBREncode::ExtractEnvelope(const SBRChannelRecord& c, uint32_t q, int32_t* out)
{
    const SBREnergyBuffer& eb = c.analysis->energies;
    ForEachEnvelopeBand(c, [&](uint32_t at, uint32_t a, uint32_t b, uint32_t s, uint32_t u, bool harmonic) {
        double count = 0.0;
        const double energy = BandEnergy(eb, a, b, s, u, harmonic, count);
        // q is 2 - ampRes, so the finer resolution has two steps per doubling of energy: a
        // logarithm of 7.3 becomes 15 at q = 2 and 7 at q = 1.
        out[at] = static_cast<int32_t>(LogValue(energy, count) * q + 0.5);
    });
}

void SBREncode::ExtractCoupledEnvelope(const SBRChannelRecord& l, const SBRChannelRecord& r, uint32_t ampRes,
                                       int32_t* level, int32_t* balance)
{
    const uint32_t q = 2 - ampRes;
    // Grid, band tables and harmonic flags are taken from the left channel for both, so the two
    // channels have to share them.
    ForEachEnvelopeBand(l, [&](uint32_t at, uint32_t a, uint32_t b, uint32_t s, uint32_t u, bool harmonic) {
        double count = 0.0;
        const double el = BandEnergy(l.analysis->energies, a, b, s, u, harmonic, count);
        const double er = BandEnergy(r.analysis->energies, a, b, s, u, harmonic, count);
        level[at] = static_cast<int32_t>(LogValue((el + er) * 0.5, count) * q + 0.5);
        // Adding 1 keeps the ratio finite when a channel is silent. Energies 799 and 99 give
        // log2(800 / 100) = 3, which is 6 at q = 2 and is stored as 30; a value above the centre
        // means the left channel is louder.
        const double x = std::trunc(std::log2((el + 1.0) / (er + 1.0)) * q);
        balance[at] = QuantiseBalance(x, ampRes);
    });
}

// Codes each envelope along frequency or against the previous one, whichever is cheaper, and
// overwrites values with the deltas. The return value tells whether the first envelope used the
// time direction.
bool SBREncode::CodeEnvelope(int32_t* values, uint32_t stride, const int32_t* freqRes, SBRCodeEnvelope& st,
                             int32_t* directions, bool coupled, uint32_t envelopeCount, uint32_t channel,
                             bool headerSent)
{
    // A decoder may start at a header, so the first envelope of such a frame cannot refer to an
    // earlier frame. Later envelopes can still use the time direction, because coding the first
    // one makes the history valid again.
    if (st.deltaTimeAcrossFrames == 0 || headerSent)
        st.previousValid = 0;
    const bool balance = coupled && channel == 1;
    const int32_t shift = balance ? 1 : 0;
    const SBRCodebookSet& books = balance ? st.balanceBooks : st.plainBooks;
    const int32_t freqLargest = GetSBRHuffmanCodebook(books.freq).largestValue;
    const int32_t timeLargest = GetSBRHuffmanCodebook(books.time).largestValue;
    const int32_t firstMax = (1 << books.startBits) - 1;
    bool firstTime = false;
    if (envelopeCount > kSBRMaxEnvelopes)
        envelopeCount = kSBRMaxEnvelopes;
    for (uint32_t e = 0; e < envelopeCount; ++e) {
        int32_t* v = values + e * stride;
        // Noise has no resolution choice, which is why its caller may pass a null freqRes.
        const uint32_t res = st.noise ? 1 : (freqRes[e] ? 1 : 0);
        uint32_t n = static_cast<uint32_t>(st.bandCounts[res]);
        if (n > kSBRMaxTableBands)
            n = kSBRMaxTableBands;
        if (n > stride)
            n = stride;
        int32_t freqDelta[kSBRMaxTableBands], freqValue[kSBRMaxTableBands];
        int32_t timeDelta[kSBRMaxTableBands], timeValue[kSBRMaxTableBands];
        // Frequency direction, each delta formed against the value the
        // decoder rebuilds.
        uint32_t costF = books.startBits;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t target = v[i] >> shift;
            if (i == 0) {
                freqDelta[0] = Clamp(target, 0, firstMax);
                freqValue[0] = freqDelta[0];
            } else {
                // Using the rebuilt neighbour lets a clamped step be made up later. If the largest
                // delta were 5, the values 10, 20, 20 would be sent as 10, 5, 5 and rebuilt as 10,
                // 15, 20.
                freqDelta[i] = Clamp(target - freqValue[i - 1], -freqLargest, freqLargest);
                freqValue[i] = freqValue[i - 1] + freqDelta[i];
                costF += SBRDeltaLength(books.freq, freqDelta[i]);
            }
        }
        // Time direction against the previous values at high resolution.
        uint32_t costT = 0;
        const bool timeAllowed = st.previousValid != 0;
        if (timeAllowed) {
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t m = i;
                // A low band that covers two high bands is predicted from the lower of the two, as
                // previous is laid out by high resolution bands.
                if (res == 0 && static_cast<int32_t>(i) >= st.offset)
                    m = 2 * i - static_cast<uint32_t>(st.offset);
                if (m >= kSBRMaxQmfBands)
                    m = kSBRMaxQmfBands - 1;
                const int32_t previous = st.previous[m] >> shift;
                timeDelta[i] = Clamp((v[i] >> shift) - previous, -timeLargest, timeLargest);
                timeValue[i] = previous + timeDelta[i];
                costT += SBRDeltaLength(books.time, timeDelta[i]);
            }
        }
        bool useTime = false;
        if (timeAllowed) {
            if (e == 0) {
                // The first envelope must save more the longer the run of time-coded frames: with
                // bias and increment of 0.3 and a count of 2 the factor is 1.9, so a time cost of
                // 50 bits wins only above 95 bits along frequency.
                const float factor = st.biasCount * st.biasIncrement + st.firstBias + 1.0f;
                useTime = static_cast<float>(costF) > factor * static_cast<float>(costT);
            } else {
                // Within a frame plain cost decides, and a tie goes to the frequency direction.
                useTime = costT < costF;
            }
        }
        const int32_t* rebuilt = useTime ? timeValue : freqValue;
        const int32_t* deltas = useTime ? timeDelta : freqDelta;
        for (uint32_t i = 0; i < n; ++i) {
            // Stored in the doubled scale of the balance codes, because reading previous shifts it
            // down again.
            const int32_t value = rebuilt[i] * (1 << shift);
            if (res == 1 || static_cast<int32_t>(i) < st.offset) {
                if (i < kSBRMaxQmfBands)
                    st.previous[i] = value;
            } else {
                const uint32_t m = 2 * i - static_cast<uint32_t>(st.offset);
                if (m + 1 < kSBRMaxQmfBands) {
                    // A low resolution value fills both high bands it covers, so the next envelope
                    // can be predicted at either resolution.
                    st.previous[m] = value;
                    st.previous[m + 1] = value;
                }
            }
            v[i] = deltas[i];
        }
        directions[e] = useTime ? 1 : 0;
        if (e == 0)
            firstTime = useTime;
        st.previousValid = 1;
    }
    return firstTime;
}

bool SBREncode::CodeSingleChannel(SBRElementState& element, SBRChannelRecord& c)
{
    SBREnvelopeData& env = *c.envelope;
    SBRAnalysisState& an = *c.analysis;
    const uint32_t res = FrameAmpRes(element, c);
    // The books depend on the resolution, which can change from frame to frame with the grid. The
    // call fails only for a null state or a value above 1, so the record is simply released.
    if (c.envelopeCoding->ampRes != res)
        DeleteErrorRecord(InitSbrHuffmanTables(c.envelopeCoding, res));
    env.ampRes = static_cast<uint8_t>(res);
    // Has to be set before CodeChannelValues, which reads it to choose between plain and balance
    // books.
    env.balance = 0;
    ExtractEnvelope(c, 2 - res, an.envelopeValues);
    const uint32_t noiseCount = NoiseValueCount(c);
    QuantiseNoise(an.noiseValues, an.noiseLevels, noiseCount, false);
    return CodeChannelValues(element, c, an.envelopeValues, an.noiseValues, false);
}

bool SBREncode::CodeChannelValues(SBRElementState& element, SBRChannelRecord& c, int32_t* envelopeValues,
                                  int32_t* noiseValues, bool coupled)
{
    SBREnvelopeData& env = *c.envelope;
    const SBRFrameInfo& info = c.analysis->frameInfo;
    const uint32_t nq = env.noiseBandCount > kSBRMaxNoiseBands ? kSBRMaxNoiseBands : env.noiseBandCount;
    const uint32_t noiseEnvelopes = info.envelopeCount > 1 ? 2 : 1;
    const uint32_t channel = env.balance ? 1 : 0;
    const bool header = element.sendHeader != 0;
    // Noise rows are packed with a stride of nq, unlike the envelope rows. The direction result is
    // dropped, since the run count follows the envelopes alone.
    CodeEnvelope(noiseValues, nq, nullptr, *c.noiseCoding, env.noiseDirection, coupled, noiseEnvelopes, channel,
                 header);
    const bool firstTime = CodeEnvelope(envelopeValues, kSBRMaxTableBands, info.freqRes, *c.envelopeCoding,
                                        env.envelopeDirection, coupled, info.envelopeCount, channel, header);
    const uint32_t envelopes = info.envelopeCount > kSBRMaxEnvelopes ? kSBRMaxEnvelopes : info.envelopeCount;
    env.envelopeCount = static_cast<uint16_t>(envelopes);
    for (uint32_t e = 0; e < envelopes; ++e) {
        env.bandCount[e] = static_cast<uint16_t>(BandsAt(c, info.freqRes[e] ? 1 : 0));
        // CodeEnvelope has replaced the values by deltas, so it is deltas that reach the payload
        // data.
        std::memcpy(env.envelope[e], envelopeValues + e * kSBRMaxTableBands, sizeof(env.envelope[e]));
    }
    std::memcpy(env.noise, noiseValues, sizeof(int32_t) * nq * noiseEnvelopes);
    return firstTime;
}

ErrorRecord* SBREncode::FinishElement(SBRElementState& element, uint32_t dataBits, SBRChannelRecord* left,
                                      SBRChannelRecord* right)
{
    FinishPayload(element, dataBits);
    if (element.dropped) {
        // The decoder does not see this frame: the next one must not be
        // coded against values it never received.
        for (SBRChannelRecord* c : {left, right}) {
            if (c == nullptr)
                continue;
            c->envelopeCoding->previousValid = 0;
            c->noiseCoding->previousValid = 0;
        }
    }
    return nullptr;
}

ErrorRecord* SBREncode::EncodeSingleElement(SBRElementState* element, SBRChannelRecord& c)
{
    if (element == nullptr || element->payload == nullptr || c.envelope == nullptr || c.analysis == nullptr ||
        c.envelopeCoding == nullptr || c.noiseCoding == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    element->coupling = 0;
    const bool firstTime = CodeSingleChannel(*element, c);
    // Length of the current run of frames whose first envelope was coded in the time direction;
    // one frame coded along frequency ends it. CodeEnvelope turns it into the bias for the next
    // frame.
    c.envelopeCoding->biasCount = firstTime ? c.envelopeCoding->biasCount + 1 : 0;
    const uint32_t bits = WriteSingleElement(*element, *c.envelope);
    return FinishElement(*element, bits, &c, nullptr);
}

bool SBREncode::CodeCoupledPair(SBRElementState& element, SBRChannelRecord& l, SBRChannelRecord& r)
{
    const uint32_t res = FrameAmpRes(element, l);
    for (SBRChannelRecord* c : {&l, &r})
        if (c->envelopeCoding->ampRes != res)
            DeleteErrorRecord(InitSbrHuffmanTables(c->envelopeCoding, res));
    l.envelope->ampRes = static_cast<uint8_t>(res);
    r.envelope->ampRes = static_cast<uint8_t>(res);
    l.envelope->balance = 0;
    r.envelope->balance = 1;
    ExtractCoupledEnvelope(l, r, res, l.analysis->coupledEnvelopeValues, r.analysis->coupledEnvelopeValues);
    const uint32_t count = NoiseValueCount(l);
    float levelNoise[kSBRMaxNoiseValues], balanceNoise[kSBRMaxNoiseValues];
    // Copies are used because CoupleNoise works in place and the analysis has to keep its levels
    // per channel for separate coding.
    std::memcpy(levelNoise, l.analysis->noiseLevels, sizeof(levelNoise));
    std::memcpy(balanceNoise, r.analysis->noiseLevels, sizeof(balanceNoise));
    CoupleNoise(levelNoise, balanceNoise, count);
    QuantiseNoise(l.analysis->coupledNoiseValues, levelNoise, count, false);
    QuantiseNoise(r.analysis->coupledNoiseValues, balanceNoise, count, true);
    const bool firstL =
        CodeChannelValues(element, l, l.analysis->coupledEnvelopeValues, l.analysis->coupledNoiseValues, true);
    const bool firstR =
        CodeChannelValues(element, r, r.analysis->coupledEnvelopeValues, r.analysis->coupledNoiseValues, true);
    element.coupling = 1;
    // One channel in the time direction is enough to continue the run for the pair.
    return firstL || firstR;
}

bool SBREncode::CodeSeparatePair(SBRElementState& element, SBRChannelRecord& l, SBRChannelRecord& r)
{
    // After a coupled frame the states hold level and balance values, which cannot predict left
    // and right.
    if (element.previousCoupling)
        for (SBRChannelRecord* c : {&l, &r}) {
            c->envelopeCoding->previousValid = 0;
            c->noiseCoding->previousValid = 0;
        }
    const bool firstL = CodeSingleChannel(element, l);
    const bool firstR = CodeSingleChannel(element, r);
    element.coupling = 0;
    return firstL || firstR;
}

ErrorRecord* SBREncode::EncodePairElement(SBRElementState* element, SBRChannelRecord& l, SBRChannelRecord& r)
{
    // An incomplete channel clears the element pointer, so that one test below reports every bad
    // argument.
    for (SBRChannelRecord* c : {&l, &r})
        if (c->envelope == nullptr || c->analysis == nullptr || c->envelopeCoding == nullptr ||
            c->noiseCoding == nullptr)
            element = nullptr;
    if (element == nullptr || element->payload == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid procedure parameters");
    bool firstTime;
    if (element->currentStereoMode == kSBRStereoSwitch) {
        // Both trials must start from the same history, so it is saved before the separate trial
        // changes it.
        SBRCodeEnvelope saved[4] = {*l.envelopeCoding, *l.noiseCoding, *r.envelopeCoding, *r.noiseCoding};
        const bool firstSeparate = CodeSeparatePair(*element, l, r);
        const uint32_t separateBits = CountPairBits(*element, *l.envelope, *r.envelope);
        SBRCodeEnvelope separate[4] = {*l.envelopeCoding, *l.noiseCoding, *r.envelopeCoding, *r.noiseCoding};
        SBREnvelopeData* separateData = new (std::nothrow) SBREnvelopeData[2];
        if (separateData == nullptr)
            return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
        // Kept aside because the coupled trial overwrites the same envelope records.
        separateData[0] = *l.envelope;
        separateData[1] = *r.envelope;
        *l.envelopeCoding = saved[0];
        *l.noiseCoding = saved[1];
        *r.envelopeCoding = saved[2];
        *r.noiseCoding = saved[3];
        // Mirrors the check in CodeSeparatePair: left and right values from an uncoupled frame
        // cannot predict level and balance.
        if (!element->previousCoupling)
            for (SBRChannelRecord* c : {&l, &r}) {
                c->envelopeCoding->previousValid = 0;
                c->noiseCoding->previousValid = 0;
            }
        firstTime = CodeCoupledPair(*element, l, r);
        const uint32_t coupledBits = CountPairBits(*element, *l.envelope, *r.envelope);
        // Equal cost keeps the separate form. Its data and coding states return together, because
        // the history has to match the values that are sent; if coupling wins, the states already
        // hold the coupled values.
        if (coupledBits >= separateBits) {
            *l.envelope = separateData[0];
            *r.envelope = separateData[1];
            *l.envelopeCoding = separate[0];
            *l.noiseCoding = separate[1];
            *r.envelopeCoding = separate[2];
            *r.noiseCoding = separate[3];
            element->coupling = 0;
            firstTime = firstSeparate;
        }
        delete[] separateData;
    } else {
        firstTime = CodeSeparatePair(*element, l, r);
    }
    // Both channels share one run count, taken from the form that was kept.
    for (SBRChannelRecord* c : {&l, &r})
        c->envelopeCoding->biasCount = firstTime ? c->envelopeCoding->biasCount + 1 : 0;
    // Recorded after the choice, so that the next frame knows what kind of values the history
    // holds.
    element->previousCoupling = element->coupling;
    const uint32_t bits = WritePairElement(*element, *l.envelope, *r.envelope);
    return FinishElement(*element, bits, &l, &r);
}

} // namespace SBREnc
