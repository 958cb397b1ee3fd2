// The encoder object's rate and bit-rate answers, its variable-rate set-up
// and the core configuration it opens the core with.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/vbr_config.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"
#include "Utility/OvSaturate.h"

namespace {

// Answers the encoder's sample-rate and bit-rate questions from a table of per-channel limits, one
// row per sample rate, and builds the configuration the core is opened with. Totals come from
// multiplying a row's figures by the layout's channel count without LFE. BuildCoreConfig is where
// the parts meet: it settles rate and bits per channel, through ConfigureVBR in variable-rate
// mode, then derives the tool flags from them, then builds the element mapping from the flags.
// Queries report an unknown rate as zeros, GetBitRateRangeForStrategy throws, and BuildCoreConfig
// returns an error record.
constexpr const char* kSource = "AudioCodecs/Codecs/MPEG4/AACEncoder/AACEncoderFactory";
constexpr OSStatus kRefusedDataStatus = 0x21646174; // '!dat'

// These two types keep the table's limits as they stand; the special cases for 11025, 44100 and
// 48000 Hz below are skipped for them.
bool IsLowDelay(uint32_t objectType) { return objectType == 23 || objectType == 39; }

} // namespace

// Compares whole tags, so a layout that is not listed counts as having no LFE even if its channel
// count matches a listed one.
bool LayoutHasLfe(uint32_t tag)
{
    return tag == kLayoutTagAAC51 || tag == kLayoutTagAAC71 || tag == kLayoutTagAAC61 || tag == 0xB70008 ||
           tag == 0xB80008;
}

uint32_t NonLfeChannelCount(uint32_t tag)
{
    // The low 16 bits of a layout tag are its channel count: 0xB70008 has 8 channels and, being
    // listed as an LFE layout, gives 7 here. The test for more than 0 keeps the subtraction from
    // wrapping.
    const uint32_t channels = tag & 0xFFFF;
    return LayoutHasLfe(tag) && channels > 0 ? channels - 1 : channels;
}

const CoreRateRow* AACEncoder::FindRow(double rate) const
{
    // The match is exact, without tolerance: 44100.0 finds its row, 44099.9 finds nothing. Callers
    // must handle the null result.
    for (uint32_t i = 0; i < mRateTableRows; ++i)
        if (mRateTable[i].sampleRate == rate)
            return &mRateTable[i];
    return nullptr;
}

void AACEncoder::GetSampleRates(std::vector<double>* rates)
{
    if (rates == nullptr)
        return;
    // Appends to what the caller's vector already holds; nothing is cleared.
    for (uint32_t i = 0; i < mRateTableRows; ++i)
        rates->push_back(mRateTable[i].sampleRate);
}

AACBitRateRange* AACEncoder::GetSampleRateRange(AACBitRateRange* range)
{
    if (range == nullptr)
        return range;
    *range = {0.0, 0.0};
    // Takes the first and last rows as the extremes, so the table must be sorted by ascending
    // sample rate. An empty table leaves the range at zero.
    if (mRateTableRows != 0)
        *range = {mRateTable[0].sampleRate, mRateTable[mRateTableRows - 1].sampleRate};
    return range;
}

AACBitRateRange* AACEncoder::GetSBRSampleRateRange(AACBitRateRange* range) { return GetSampleRateRange(range); }

AACBitRateRange* AACEncoder::GetApplicableBitRateRange(AACBitRateRange* range, double rate, uint32_t tag, uint32_t)
{
    if (range == nullptr)
        return range;
    *range = {0.0, 0.0};
    const CoreRateRow* row = FindRow(rate);
    if (row == nullptr)
        return range;
    // Row figures are per channel. A 5.1 layout multiplies them by 5, because its LFE carries no
    // share of the rate.
    const uint32_t n = NonLfeChannelCount(tag);
    range->minimum = double(row->minimum) * n;
    range->maximum = double(row->maximum) * n;
    // These cases replace the scaled totals, not per-channel values, hence 8000 for mono but 16000
    // for stereo at 11025 Hz. GetSampleRateForBitRate repeats them per channel, so a change here
    // has to be made there too.
    if (mHighEfficiency == 0 && !IsLowDelay(mObjectType)) {
        if (n == 1 && (rate == 44100.0 || rate == 48000.0))
            range->maximum = 256000.0;
        if (n == 1 && rate == 11025.0)
            range->minimum = 8000.0;
        if (n == 2 && rate == 11025.0)
            range->minimum = 16000.0;
    }
    return range;
}

AACBitRateRange* AACEncoder::GetRecommendedBitRateRange(AACBitRateRange* range, double rate, uint32_t tag, uint32_t)
{
    if (range == nullptr)
        return range;
    *range = {0.0, 0.0};
    if (const CoreRateRow* row = FindRow(rate)) {
        // The recommended range gets none of the special cases of the applicable range; it is the
        // row scaled by the channel count.
        const uint32_t n = NonLfeChannelCount(tag);
        *range = {double(row->lowerRecommended) * n, double(row->upperRecommended) * n};
    }
    return range;
}

uint32_t AACEncoder::GetDefaultBitRate(double rate, uint32_t tag, uint32_t)
{
    const CoreRateRow* row = FindRow(rate);
    // The default is the top of the recommended range, and 0 tells the caller that the rate has no
    // row.
    return row == nullptr ? 0 : row->upperRecommended * NonLfeChannelCount(tag);
}

// Picks, among the rows not above the input rate whose limits admit the bit rate per channel, the
// one whose lower recommended rate is nearest by ratio. Returns 0 when no row qualifies.
double AACEncoder::GetSampleRateForBitRate(double inputRate, uint32_t bitRate, uint32_t tag, uint32_t)
{
    const uint32_t n = NonLfeChannelCount(tag);
    if (n == 0)
        return 0.0;
    const double r = double(bitRate) / n;
    const bool adjust = mHighEfficiency == 0 && !IsLowDelay(mObjectType);
    const CoreRateRow* chosen = nullptr;
    double best = 0.0;
    for (uint32_t i = 0; i < mRateTableRows; ++i) {
        const CoreRateRow& row = mRateTable[i];
        // Stopping here instead of skipping relies on the ascending order of the table. It also
        // keeps the answer from exceeding the input rate.
        if (row.sampleRate > inputRate)
            break;
        double lo = row.minimum, hi = row.maximum;
        if (adjust) {
            if (n == 1 && (row.sampleRate == 44100.0 || row.sampleRate == 48000.0))
                hi = 256000.0;
            // 11025 Hz: the applicable range's totals (8000 mono, 16000
            // stereo) taken per channel.
            if ((n == 1 || n == 2) && row.sampleRate == 11025.0)
                lo = 8000.0;
        }
        if (r < lo || r > hi)
            continue;
        const double ideal = row.lowerRecommended;
        // The larger value is divided by the smaller, so q is 1 at a perfect match and grows in
        // both directions: at 48000 bits per channel, an ideal of 64000 gives 1.33 and an ideal of
        // 32000 gives 1.5.
        double q = ideal > r ? ideal / r : r / ideal;
        // Handicaps the high rates outside high-efficiency mode: a 44100 Hz row with ratio 1.1
        // counts as about 1.65 and loses to a lower rate with ratio 1.6.
        if (row.sampleRate >= 44100.0 && mHighEfficiency == 0)
            q *= 1.499;
        // Using <= lets the later row, which has the higher sample rate, win a tie.
        if (chosen == nullptr || q <= best) {
            chosen = &row;
            best = q;
        }
    }
    return chosen == nullptr ? 0.0 : chosen->sampleRate;
}

void AACEncoder::GetBitRates(std::vector<uint32_t>* rates, const std::vector<uint32_t>& layoutTags)
{
    if (rates == nullptr)
        return;
    // The set sorts the values and drops duplicates across layouts and rows; the thinning below
    // needs ascending input.
    std::set<uint32_t> values;
    for (uint32_t tag : layoutTags) {
        const uint32_t n = NonLfeChannelCount(tag);
        for (uint32_t i = 0; i < mRateTableRows; ++i) {
            const CoreRateRow& row = mRateTable[i];
            for (uint32_t v : {row.minimum, row.maximum, row.lowerRecommended, row.upperRecommended})
                values.insert(v * n);
        }
    }
    // Thinned so that the gaps never shrink.
    uint32_t gap = 0;
    bool first = true;
    uint32_t last = 0;
    for (uint32_t v : values) {
        if (first) {
            rates->push_back(v);
            last = v;
            first = false;
            continue;
        }
        // Keeps a value only if its distance from the last kept one is at least the previous gap.
        // From 8000, 12000, 14000, 16000, 24000 the 14000 is dropped, as 2000 is less than 4000,
        // and the gaps become 4000, 4000, 8000. The largest value can be dropped the same way.
        if (v - last < gap)
            continue;
        gap = v - last;
        last = v;
        rates->push_back(v);
    }
}

void AACLowComplexityEncoder::GetBitRates(std::vector<uint32_t>* rates, const std::vector<uint32_t>& layoutTags)
{
    if (rates == nullptr)
        return;
    // Entries the caller already had in the vector are left out of the search.
    const size_t start = rates->size();
    AACEncoder::GetBitRates(rates, layoutTags);
    for (size_t i = start; i < rates->size(); ++i)
        if ((*rates)[i] >= 28000) {
            // Makes sure 28000 is offered when the list reaches that far: 24000, 32000 becomes
            // 24000, 28000, 32000. A list that ends below 28000 stays as it is. The insertion can
            // invalidate iterators and shifts the elements, and the return right after it ends the
            // loop.
            if ((*rates)[i] != 28000)
                rates->insert(rates->begin() + ptrdiff_t(i), 28000u);
            return;
        }
}

AACBitRateRange* AACEncoder::GetBitRateRangeForStrategy(AACBitRateRange* range, uint32_t strategy, uint32_t bitRate,
                                                        uint32_t tag)
{
    const uint32_t n = NonLfeChannelCount(tag);
    // A count of zero must be refused before the division below.
    if (range == nullptr || n == 0)
        ACThrow(kRefusedDataStatus);
    float lo = 0.0f, hi = 0.0f;
    // The core is asked per channel and its answer is scaled back to the whole layout afterwards.
    if (GetBitRateRange(strategy, bitRate / n, &lo, &hi) != 0)
        ACThrow(kRefusedDataStatus);
    lo *= float(n);
    hi *= float(n);
    // With six or seven channels besides the LFE, the minimum goes up to a whole thousand: 65400
    // becomes 66000. The maximum follows if it would otherwise fall below the minimum.
    if (n == 6 || n == 7) {
        const float k = std::ceil(lo / 1000.0f) * 1000.0f;
        lo = k;
        if (hi < lo)
            hi = lo;
    }
    range->minimum = lo;
    range->maximum = hi;
    return range;
}

bool AACEncoder::ConfigureVBR(uint16_t* vbrQuality, double inputRate, double* outputRate, double reserved,
                              uint32_t* bitRate, uint32_t packetSizeLimit, uint32_t rateRatio,
                              uint32_t framesPerPacket, uint32_t tag)
{
    return ConfigureVBRCore(vbrQuality, inputRate, outputRate, reserved, bitRate, packetSizeLimit, rateRatio,
                            framesPerPacket, tag, mHighEfficiency != 0, IsLowDelay(mObjectType));
}

// Converts between the component's totals and the per-channel figures ConfigureVbr works on. The
// three in-out values are written back only on success, so a refused request leaves the caller's
// values untouched.
bool AACEncoder::ConfigureVBRCore(uint16_t* vbrQuality, double inputRate, double* outputRate, double reserved,
                                  uint32_t* bitRate, uint32_t packetSizeLimit, uint32_t rateRatio,
                                  uint32_t framesPerPacket, uint32_t tag, bool highEfficiency, bool lowDelay)
{
    const uint32_t n = NonLfeChannelCount(tag);
    // The range tests are written as negated conditions so that NaN is refused as well. Converting
    // a double outside the uint32_t range would be undefined behaviour.
    if (vbrQuality == nullptr || outputRate == nullptr || bitRate == nullptr || n == 0 ||
        !(inputRate >= 0.0 && inputRate < 4294967296.0) || !(*outputRate >= 0.0 && *outputRate < 4294967296.0))
        return false;
    int16_t quality = int16_t(*vbrQuality);
    uint32_t rate = uint32_t(*outputRate);
    // The division drops the remainder and the total is rebuilt by multiplication, so 128001 for
    // two channels comes back as 128000 if the core keeps 64000 per channel.
    int32_t perChannel = int32_t(std::min<uint32_t>(*bitRate / n, INT32_MAX));
    // A caller's limit past the per-channel range is as good as the range's end.
    const int32_t limit = SaturatingCast<int32_t>(float(packetSizeLimit) / float(n));
    // A value that is not positive or does not fit counts as no minimum; BuildCoreConfig passes
    // 0.0.
    const uint32_t minimum = reserved > 0.0 && reserved < 4294967296.0 ? uint32_t(reserved) : 0u;
    if (ConfigureVbr(&quality, uint32_t(inputRate), &rate, minimum, &perChannel, limit, framesPerPacket, rateRatio,
                     highEfficiency, lowDelay) != 0)
        return false;
    *vbrQuality = uint16_t(quality);
    *outputRate = double(rate);
    *bitRate = uint32_t(perChannel) * n;
    return true;
}

// Packs three switches into one word: 4 for more than 12000 bits per channel, 2 for more than one
// channel, and 1 for more than one channel with a quality above 63. Stereo at 64000 per channel
// and quality 64 gives 7, mono at the same rate gives 4. BuildCoreConfig unpacks the same bits.
void AACEncoder::SetToolFlags(AACEncoderCoreConfig* config, uint32_t channels, bool)
{
    uint32_t flags = 0;
    if (channels > 1) {
        flags = 2;
        if (config->parameters != nullptr && config->parameters->quality > 63)
            flags += 1;
    }
    if (config->bitRatePerChannel > 12000)
        flags += 4;
    config->toolFlags = flags;
}

// On success the caller owns the record in *out; on failure *out stays null and the record is
// released here. The record keeps the parameters pointer itself, so that object must not be null
// and must outlive the record.
ErrorRecord* AACEncoder::BuildCoreConfig(AACEncoderConfig* config, AACEncoderCoreConfig** out,
                                         CoreParameterSet* parameters)
{
    *out = nullptr;
    const uint32_t b = config->bitRate;
    const uint32_t tag = config->channelLayoutTag;
    const uint32_t c = LayoutTagToChannelConfig(tag);
    const bool lfe = LayoutHasLfe(tag);
    const bool pairs = tag == kLayoutTagStereo || tag == kLayoutTagAACQuadraphonic;
    const uint32_t channels = tag & 0xFFFF;
    // The zeroed memory matters for the fail helper, which hands channelMapping to
    // FreeElementConfig even when a check fails before the mapping is built.
    auto* record = static_cast<AACEncoderCoreConfig*>(std::calloc(1, sizeof(AACEncoderCoreConfig)));
    if (record == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "out of memory");
    auto fail = [&](ErrorRecord* e) {
        FreeElementConfig(&record->channelMapping);
        std::free(record);
        return e;
    };
    // Both limits apply to the total rate, not the rate per channel, and are inclusive: 8000 and
    // 1280000 pass. They are checked in variable-rate mode too.
    if (b < 8000)
        return fail(CreateError(kSource, __LINE__, nullptr, "bitrates < 8000 not supported by ISO MPEG-2 AAC"));
    if (b > 1280000)
        return fail(CreateError(kSource, __LINE__, nullptr, "bitrates > 1280000 not supported "));
    if (channels == 0 || channels > kMaxChannels)
        return fail(CreateError(kSource, __LINE__, nullptr, "invalid channel layout"));
    record->parameters = parameters;
    record->objectType = parameters->objectType;
    const bool lowDelay = IsLowDelay(record->objectType);
    const uint32_t n = std::max<uint32_t>(NonLfeChannelCount(tag), 1);
    if (parameters->bitRateControlMode == 3) {
        // Local copies take the in-out results, so the caller's parameter set keeps its requested
        // values and only the record gets the settled ones.
        double rate = parameters->outputSampleRate;
        uint16_t q = parameters->vbrQuality;
        uint32_t bits = b;
        if (!ConfigureVBR(&q, config->inputSampleRate, &rate, 0.0, &bits, config->packetSizeLimit, GetRateRatio(),
                          config->framesPerPacket, tag))
            return fail(CreateError(kSource, __LINE__, nullptr, "vbr configuration is incorrect"));
        record->coreSampleRate = GetCoreRateForOutputRate(float(rate));
        record->bitRate = bits;
        record->bitRatePerChannel = bits / n;
        record->vbrQualityIndex = int16_t(q);
    } else {
        // Indexed by channel configuration and leaving the LFE out: configuration 6 at 320000
        // gives 320000 / 5 = 64000 per channel. Configuration 0 uses the channel count, except
        // that seven channels with LFE divide by 6.
        static const uint32_t kDivisors[8] = {0, 1, 2, 3, 4, 5, 5, 7};
        uint32_t d = c == 0 ? (channels == 7 && lfe ? 6 : channels) : (c < 8 ? kDivisors[c] : channels);
        record->bitRatePerChannel = b / std::max<uint32_t>(d, 1);
        record->coreSampleRate = GetCoreRateForOutputRate(parameters->outputSampleRate);
        record->bitRate = b;
        // Marks the record as having no variable-rate quality index.
        record->vbrQualityIndex = -1;
    }
    // Must come after parameters and bitRatePerChannel are filled in, which it reads, and before
    // the mapping is built from the flags.
    SetToolFlags(record, channels, lowDelay);
    record->sbrPresent = parameters->sbrFlag == 1 ? 1 : 0;
    const uint32_t f = record->toolFlags;
    if (ErrorRecord* e = BuildElementConfig(&record->channelMapping, int32_t(channels), int32_t(c), lfe, pairs, 0,
                                            (f >> 2) & 1, (f >> 1) & 1, f & 1))
        return fail(AppendErrorTrace(kSource, __LINE__, nullptr, e));
    // A mapping without elements is refused even though the builder reported no error.
    if (record->channelMapping.elementCount == 0)
        return fail(CreateError(kSource, __LINE__, nullptr, "invalid channel layout"));
    *out = record;
    return nullptr;
}
