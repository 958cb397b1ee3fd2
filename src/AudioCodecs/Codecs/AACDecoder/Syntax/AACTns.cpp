// tns_data reading and TNS filtering of AAC LC.
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACTns.h"

#include <cmath>

namespace {

struct CoefTable {
    float values[32] = {};
    CoefTable()
    {
        const double halfPi = 1.57079632679489661923;
        for (int r = 0; r < 2; ++r) {
            const int bits = 3 + r;
            const int half = 1 << (bits - 1);
            for (int c = -half; c < half; ++c) {
                const double step = c >= 0 ? (half - 0.5) / halfPi : (half + 0.5) / halfPi;
                values[16 * r + 8 + c] = static_cast<float>(std::sin(c / step));
            }
        }
    }
};

const CoefTable kCoefs;

struct MaxBands {
    uint32_t rate;
    uint8_t longBands, shortBands;
};

const MaxBands kMaxBands[] = {
    {96000, 31, 9},  {88200, 31, 9},  {64000, 34, 10}, {48000, 40, 14}, {44100, 42, 14}, {32000, 51, 14},
    {24000, 46, 14}, {22050, 46, 14}, {16000, 42, 14}, {12000, 42, 14}, {11025, 42, 14}, {8000, 39, 14},
};

} // namespace

const float (&kTnsCoefTable)[32] = kCoefs.values;

void AACTnsData::SetSampleRate(uint32_t sampleRate)
{
    mMaxBandsLong = 0;
    mMaxBandsShort = 0;
    for (const MaxBands& m : kMaxBands) {
        if (m.rate == sampleRate) {
            mMaxBandsLong = m.longBands;
            mMaxBandsShort = m.shortBands;
        }
    }
}

int AACTnsData::Read(WordBitReader& reader, const AACIcsInfo& ics)
{
    const bool eightShort = ics.IsEightShort();
    const unsigned windows = eightShort ? 8 : 1;
    const int countBits = eightShort ? 1 : 2;
    const int lengthBits = eightShort ? 4 : 6;
    const int orderBits = eightShort ? 3 : 5;
    const unsigned maxOrder = eightShort ? mMaxOrderShort : mMaxOrderLong;
    mFilterCounts = 0;
    for (unsigned w = 0; w < windows; ++w) {
        const uint32_t filters = reader.ReadBits(countBits);
        mFilterCounts = static_cast<uint8_t>((mFilterCounts << 1) | filters);
        if (filters == 0)
            continue;
        const uint32_t resolution = reader.ReadBits(1);
        for (uint32_t f = 0; f < filters; ++f) {
            AACTnsFilter& filter = mFilters[eightShort ? w : f];
            const uint32_t fields = reader.ReadBits(lengthBits + orderBits);
            filter.length = static_cast<uint8_t>(fields >> orderBits);
            const uint32_t order = fields & ((1u << orderBits) - 1);
            if (filter.length == 0)
                return -1;
            // An order above the profile's maximum is filtered at the maximum,
            // but every coded coefficient is still read so that the fields
            // after this filter stay in step with the bitstream.
            const uint32_t kept = order > maxOrder ? maxOrder : order;
            filter.order = static_cast<uint8_t>(kept);
            filter.direction = 0;
            if (order == 0)
                continue;
            const uint32_t head = reader.ReadBits(2);
            filter.direction = static_cast<uint8_t>(head >> 1);
            const int bits = static_cast<int>(3 + resolution - (head & 1));
            for (uint32_t i = 0; i < order; ++i) {
                const uint32_t raw = reader.ReadBits(bits);
                if (i >= kept)
                    continue;
                const int value = static_cast<int>(raw << (32 - bits)) >> (32 - bits);
                filter.coefficients[i] = static_cast<uint8_t>((value + 8) | (resolution << 4));
            }
        }
    }
    return 0;
}

void TnsArFilter(float* first, int step, unsigned count, const float* a, unsigned order)
{
    float state[20] = {};
    float* x = first;
    for (unsigned n = 0; n < count; ++n, x += step) {
        const float y = *x - state[0];
        for (unsigned i = 0; i + 1 < order; ++i)
            state[i] = a[i + 1] * y + state[i + 1];
        state[order - 1] = a[order] * y;
        *x = y;
    }
}

int ApplyTns(const AACTnsData& tns, const AACIcsInfo& ics, const AACBandOffsets& bands, float* spectrum)
{
    if (tns.mPresent == 0)
        return 0;
    const bool eightShort = ics.IsEightShort();
    const unsigned windows = eightShort ? 8 : 1;
    const unsigned windowLength = bands.offsets[bands.count];
    const unsigned maxBands = eightShort ? tns.mMaxBandsShort : tns.mMaxBandsLong;
    unsigned limit = maxBands < ics.MaxSfb() ? maxBands : ics.MaxSfb();
    if (limit > bands.count)
        limit = bands.count;
    for (unsigned w = 0; w < windows; ++w) {
        const unsigned filters = eightShort ? (tns.mFilterCounts >> (7 - w)) & 1 : tns.mFilterCounts;
        float* lines = spectrum + w * windowLength;
        int bottom = static_cast<int>(bands.count);
        for (unsigned f = 0; f < filters; ++f) {
            const AACTnsFilter& filter = tns.mFilters[eightShort ? w : f];
            const int top = bottom;
            bottom = top - filter.length > 0 ? top - filter.length : 0;
            const unsigned order = filter.order;
            if (order == 0)
                continue;
            // Step-up recursion from the reflection coefficients.
            float a[21] = {1.0f};
            for (unsigned m = 1; m <= order; ++m) {
                const float k = kTnsCoefTable[filter.coefficients[m - 1] & 31];
                float previous[21];
                for (unsigned i = 0; i < m; ++i)
                    previous[i] = a[i];
                for (unsigned i = 1; i < m; ++i)
                    a[i] = previous[i] + k * previous[m - i];
                a[m] = k;
            }
            const unsigned start = bands.offsets[static_cast<unsigned>(bottom) < limit ? bottom : limit];
            const unsigned end = bands.offsets[static_cast<unsigned>(top) < limit ? top : limit];
            if (start >= end)
                continue;
            if (filter.direction != 0)
                TnsArFilter(lines + end - 1, -1, end - start, a, order);
            else
                TnsArFilter(lines + start, 1, end - start, a, order);
        }
    }
    return 0;
}
