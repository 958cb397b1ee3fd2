#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACBandTables.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <cmath>

namespace {

constexpr const char* kSource = "psyparam";

// The encoder's tables are built once from the codec's band offsets (one
// copy of the standard's numbers), in the encoder's layout.
struct SfbTables {
    SfbTable tables[12];
    SfbTableRow rows[12];
    SfbTableDirectoryEntry directory;
};

void FillTable(SfbTable& t, uint32_t lines, uint32_t bands, const uint16_t* offsets)
{
    t = SfbTable{};
    t.numLines = uint16_t(lines);
    t.numBands = uint16_t(bands);
    t.numLinesCopy = uint16_t(lines);
    for (uint32_t b = 0; b <= bands && b < 57; ++b)
        t.bandOffset[b] = offsets[b];
    for (uint32_t b = 0; b < bands && b < 51; ++b)
        t.bandWidth[b] = uint16_t(offsets[b + 1] - offsets[b]);
}

const SfbTables& Tables()
{
    static const SfbTables tables = [] {
        SfbTables t{};
        const uint16_t* seen[12] = {};
        int32_t used = 0;
        auto find = [&](uint32_t lines, uint32_t bands, const uint16_t* offsets) -> const SfbTable* {
            for (int32_t i = 0; i < used; ++i)
                if (seen[i] == offsets)
                    return &t.tables[i];
            FillTable(t.tables[used], lines, bands, offsets);
            seen[used] = offsets;
            return &t.tables[used++];
        };
        // The codec lists the rates from 96000 down; the directory ascends.
        for (int32_t i = 0; i < 12; ++i) {
            const AACBandTable& src = kAACBandTables[11 - i];
            t.rows[i].sampleRate = float(src.sampleRate);
            t.rows[i].longTable = find(1024, src.longBandCount, src.longOffsets);
            t.rows[i].shortTable = find(128, src.shortBandCount, src.shortOffsets);
        }
        t.directory = {1024, 12, t.rows};
        return t;
    }();
    return tables;
}

// line(f) = trunc(2 f N / fs), kept within the window so that no later pass
// indexes outside it.
int32_t LineOfFrequency(float f, float sampleRate, int32_t numLines)
{
    const float line = 2.0f * f * float(numLines) / sampleRate;
    if (!(line > 0.0f))
        return 0;
    if (line >= float(numLines))
        return numLines;
    return int32_t(line);
}

void SetLines(const BandwidthPlan* plan, sfbParam* r)
{
    const int32_t n = r->sfbTable->numLines;
    const float fc = plan->cutoff, fr = plan->bandwidth;
    r->cutoffLine = LineOfFrequency(fc, plan->sampleRate, n);
    r->taperStartLine = LineOfFrequency(fr - (fc - fr) * 0.5f, plan->sampleRate, n);
    r->taperLength = r->cutoffLine - r->taperStartLine;
}

} // namespace

const SfbTableDirectoryEntry* SfbTableDirectory() { return &Tables().directory; }

const SfbTable* GetSfbTable(int32_t kind, float sampleRate, uint32_t frameLength)
{
    if (kind != 0 && kind != 1 && kind != 2 && kind != 3)
        return nullptr;
    const SfbTableDirectoryEntry* entry = SfbTableDirectory();
    if (entry->frameLength != frameLength)
        return nullptr;
    for (int32_t i = 0; i < entry->numRates; ++i)
        if (entry->rows[i].sampleRate == sampleRate)
            return kind == 2 ? entry->rows[i].shortTable : entry->rows[i].longTable;
    return nullptr;
}

ErrorRecord* CreateSfbParam(BandwidthPlan* plan, int32_t lineCount2, uint32_t frameLength, float sampleRate,
                            int32_t blockType)
{
    sfbParam* r = static_cast<sfbParam*>(AllocZeroedAligned(1, sizeof(sfbParam)));
    if (r == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    int32_t kind;
    if (blockType == 0 || blockType == 1 || blockType == 3) {
        kind = 0;
    } else if (blockType == 2) {
        kind = 2;
    } else {
        FreeAligned(r);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid block type parameter");
    }
    r->numLines = lineCount2 >> 1;
    r->sfbTable = GetSfbTable(kind, sampleRate, frameLength);
    if (r->sfbTable == nullptr) {
        FreeAligned(r);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "error initializing sfbParam");
    }
    SetLines(plan, r);
    const int32_t w = r->taperLength;
    if (w > 0) {
        r->taperWindow = static_cast<float*>(AllocZeroedAligned(size_t(w), sizeof(float)));
        if (r->taperWindow == nullptr) {
            FreeAligned(r);
            return CreateErrorRecord(kSource, __LINE__, nullptr, "error initializing sfbParam (fwin)");
        }
        // The falling half of a Blackman window of length 2w.
        const float a = 6.2831855f / float(2 * w - 1);
        for (int32_t i = w; i < 2 * w; ++i) {
            const float c1 = float(std::cos(double(float(i) * a)));
            const float c2 = float(std::cos(double(float(2 * i) * a)));
            r->taperWindow[i - w] = 0.42f - 0.5f * c1 + 0.08f * c2;
        }
    } else {
        r->taperWindow = nullptr;
    }
    if (kind == 2)
        plan->shortSfbParam = r;
    else
        plan->longSfbParam = r;
    return nullptr;
}

void ReleaseSfbTaper(sfbParam* record)
{
    if (record == nullptr)
        return;
    FreeAlignedAndClear(&record->taperWindow);
}

void FreeSfbParam(sfbParam* record)
{
    if (record == nullptr)
        return;
    ReleaseSfbTaper(record);
    FreeAligned(record);
}

void UpdateSfbParamLines(const BandwidthPlan* plan, sfbParam* record)
{
    SetLines(plan, record);
    record->taperLength = 0;
    record->taperWindow = nullptr;
}

int32_t NearestBandEdge(float frequency, float sampleRate, int32_t bandCount, const uint16_t* offsets)
{
    if (bandCount < 0)
        bandCount = 0;
    const int32_t e = offsets[bandCount];
    const float pos = 2.0f * frequency / sampleRate * float(e) + 0.5f;
    if (!(pos < float(e)))
        return bandCount;
    const int32_t line = pos > 0.0f ? int32_t(pos) : 0;
    int32_t k = 0;
    while (k + 1 < bandCount && offsets[k + 1] <= line)
        ++k;
    return line - offsets[k] > offsets[k + 1] - line ? k + 1 : k;
}
