// Transient detection, frame splitting and the time grid of the SBR encoder.
//
// Borders are counted in SBR time slots from the start of the frame; a frame
// that ends in a variable border (FIXVAR, VARVAR) reaches up to three slots
// into the next frame, and the borders beyond its end are carried into the
// next frame's grid (the follow-up lists), shifted by one frame.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SBREnc {

namespace {

const char* const kSource = "sbrEncodeChannel";

// A resolution entry belongs to the envelope that starts at the border with the same index in the
// generator's lists. Every step that adds or removes a border must do the same to the resolutions,
// or the two lists drift apart.
constexpr int32_t kLow = 0;
constexpr int32_t kHigh = 1;

// Appends to a list of at most kSBRMaxGridBorders entries; entries past the
// room are dropped (the envelope limits reject such a grid afterwards).
void Append(int32_t* list, int32_t& count, int32_t value)
{
    if (count < static_cast<int32_t>(kSBRMaxGridBorders))
        list[count++] = value;
}

// Inserts at index, dropping the last entry when the list is full.
void Insert(int32_t* list, int32_t& count, int32_t index, int32_t value)
{
    if (index < 0 || index > count)
        return;
    const int32_t room = static_cast<int32_t>(kSBRMaxGridBorders);
    // With a full list of 11 and index 3, seven entries (3 to 9) move up and the old entry 10 is
    // lost. An insert at the end gives zero or less and moves nothing.
    const int32_t moved = std::min(count, room - 1) - index;
    if (moved > 0)
        std::memmove(list + index + 1, list + index, static_cast<size_t>(moved) * sizeof(int32_t));
    if (index < room)
        list[index] = value;
    count = std::min(count + 1, room);
}

int32_t EnvelopeCount(const SBRGrid& grid)
{
    switch (grid.frameClass) {
    case kSBRFixFix:
        return grid.envelopeCount;
    case kSBRFixVar:
    case kSBRVarFix:
        // The relative borders cut the span into one envelope more than their number.
        // ctrlSignal2FrameInfo counts the same way.
        return grid.relCount + 1;
    default:
        return grid.leftRelCount + grid.rightRelCount + 1;
    }
}

// Appends a record with a message of this stage behind a callee's chain, so
// that the chain names both the cause and the step that failed.
ErrorRecord* AppendMessage(ErrorRecord* chain, uint32_t line, const char* message)
{
    ErrorRecord* tail = CreateErrorRecord(kSource, line, nullptr, "%s", message);
    if (chain == nullptr)
        return tail;
    // When the new record could not be made, or either side is the out-of-memory record, nothing
    // is linked and the chain comes back as it was. The cause survives even if the step's own
    // message is lost.
    if (tail == nullptr || tail == GetOutOfMemoryErrorRecord() || chain == GetOutOfMemoryErrorRecord())
        return chain;
    ErrorRecord* last = chain;
    while (last->next != nullptr)
        last = last->next;
    last->next = tail;
    return chain;
}

} // namespace

// Works on the two-frame energy history, so it must run after the newest columns are filled and
// before the halves are moved. It also carries thresholds and measures from frame to frame, so
// each frame must pass through exactly once and in order.
ErrorRecord* SBREncodeChannel::DetectTransient(SBREnergyBuffer& energies, SBRTransientDetector& detector)
{
    const uint32_t nb = energies.qmfBands;
    const int32_t n = static_cast<int32_t>(energies.qmfSlots);       // QMF slots per frame
    const int32_t s = static_cast<int32_t>(energies.newColumnOffset); // SBR slots per frame
    float* const* E = energies.energy;
    float* transients = detector.transients;
    float* thresholds = detector.thresholds;

    // Per-band threshold from the spread of the energies over the newest
    // one and a half frames (each column read for two QMF slots).
    const int32_t values = 2 * n - s;
    for (uint32_t b = 0; b < nb; ++b) {
        float sum = 0.0f;
        // With 32 QMF slots and 16 SBR slots, k runs from 16 to 63 and reads columns 8 to 31 twice
        // each, which makes the 48 values the mean is divided by.
        for (int32_t k = s; k < 2 * n; ++k)
            sum += E[k / 2][b];
        const float mean = sum * (1.0f / static_cast<float>(values));
        float dev = 0.0f;
        for (int32_t k = s; k < 2 * n; ++k) {
            const float d = mean - E[k / 2][b];
            dev += d * d;
        }
        const float deviation = std::sqrt(dev * (1.0f / static_cast<float>(values - 1)));
        // The threshold follows the deviation slowly, with about a third of the new value and two
        // thirds of the old. The floor stops quiet bands from reporting tiny rises and keeps the
        // divisions by the threshold below well defined.
        thresholds[b] = std::max(128000.0f, 0.34f * deviation + 0.66f * thresholds[b]);
    }

    // The measures of the previous frame move down by one frame.
    const uint32_t keep = kSBRTransientBuffer / 2;
    // Entries 32 to 79 move to 0 to 47, and the new measures start at entry 48. Entry i then
    // stands for QMF slot i - 32 of the two-frame history, without a gap between old and new. The
    // upper part must be cleared because the loop below adds into it.
    std::memmove(transients, transients + n, keep * sizeof(float));
    std::fill(transients + keep, transients + kSBRTransientBuffer, 0.0f);

    // Energy rises over one, two and three columns either side of each
    // position, in units of the band's threshold.
    for (uint32_t b = 0; b < nb; ++b) {
        const float threshold = thresholds[b];
        // The bound keeps the widest look-ahead inside the history: the last t is 44, so p is 60
        // and (p + 3) / 2 is 31, the newest column.
        for (int32_t t = 0; t <= s + n - 4; ++t) {
            const int32_t p = t + s;
            // The difference d is not reset between the three tests, so it grows to the summed
            // rise over one, two and three columns. A slow attack can thus pass the threshold at a
            // wider span. With a threshold of 200000, a d of 500000 adds 1.5; falls add nothing.
            float d = E[(p + 1) / 2][b] - E[(p - 1) / 2][b];
            float sum = 0.0f;
            if (d > threshold)
                sum += d / threshold - 1.0f;
            d += E[(p + 2) / 2][b] - E[(p - 2) / 2][b];
            if (d > threshold)
                sum += d / threshold - 1.0f;
            d += E[(p + 3) / 2][b] - E[(p - 3) / 2][b];
            if (d > threshold)
                sum += d / threshold - 1.0f;
            transients[t + keep] += sum;
        }
    }

    // The start offset of 8 and the halving of the position below both assume two QMF slots per
    // SBR slot. Thresholds and measures have already been updated when this error is returned.
    if (energies.timeStep * 4 != 8)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "%s",
                                 "hExtractEnvelope->extreTimeStep * 4 != kSbrHFGeneraterOffset_Is8");

    // The transient lies where the measure falls back after a peak.
    detector.position = 0;
    // The flag tells a transient at position 0 from no transient at all, as both leave the
    // position at 0.
    detector.transientFlag = 0;
    // The measures are summed over all bands, and the limit shrinks as the band count grows: 13000
    // / 64 gives about 203.
    const float peak = detector.transientThreshold / static_cast<float>(nb);
    // Entry 40 is QMF slot 8 of the history, which is column 4. A position T therefore means
    // column T + 4 of the frame being coded, and GenerateFrame adds that 4 back when it sets the
    // transient border.
    const int32_t first = static_cast<int32_t>(keep) - 8; // two SBR slots of HF generator offset
    for (int32_t j = first; j < first + n; ++j) {
        // Measures of 300 at entry 46 and 250 at entry 47 match, as 250 is below 270 and 300 is
        // above 203. The position is then (47 - 40) / 2 = 3. The first match wins, so later
        // attacks in the same frame are not looked at.
        if (transients[j] < 0.9f * transients[j - 1] && transients[j - 1] > peak) {
            detector.position = static_cast<uint16_t>((j - first) / 2);
            detector.transientFlag = 1;
            break;
        }
    }
    return nullptr;
}

// Decides whether a frame without a transient gets one envelope or two. The answer overwrites the
// detector's position, so this must run after DetectTransient and must be left out when a
// transient was found, or its position is lost. GenerateFrame reads the result.
void SBREncodeChannel::SplitFrame(SBRChannelRecord& channel)
{
    SBRAnalysisState& st = *channel.analysis;
    SBREnergyBuffer& energies = st.energies;
    SBRTransientDetector& detector = st.detector;
    float* const* E = energies.energy;
    const uint32_t slots = energies.newColumnOffset; // 16 segments of one column
    const uint32_t highCount = channel.highCount;
    const uint8_t* high = channel.highTable;
    const uint32_t kx = high[0];

    // Sums columns 8 to 23, half a frame later than the high band below. Averaged with the sum
    // kept from the frame before, the two spans lie evenly around the coded frame. Starting at 1
    // keeps the later divisor above zero in silence.
    float low = 1.0f;
    for (uint32_t band = 0; band < kx; ++band)
        for (uint32_t i = 0; i < 2 * slots; ++i)
            low += E[(slots + i) / 2][band];

    float e[kSBRTimeSlotsMax][kSBRMaxTableBands];
    float total = 1.0f;
    for (uint32_t g = 0; g < slots; ++g)
        for (uint32_t j = 0; j < highCount; ++j) {
            // Only columns 0 to 15, the frame being coded, are read. Each counts twice to match
            // the low-band sum, which reads every column for two QMF slots.
            float sum = 0.0f;
            for (uint32_t k = high[j]; k < high[j + 1]; ++k)
                sum += E[g][k] + E[g][k];
            e[g][j] = sum;
            total += sum;
        }
    detector.meanHighEnergy = total / static_cast<float>(highCount * slots);

    // How unevenly each band's energy falls on the two halves of the frame,
    // weighted by the band's share of the energy.
    const uint32_t half = (slots + 1) / 2;
    double measure = 0.0;
    for (uint32_t j = 0; j < highCount; ++j) {
        // The large equal start values pull the ratio of a quiet band towards 1, so noise near
        // silence does not cause a split, and they keep the logarithm finite.
        float a = 8.0e6f, b = 8.0e6f;
        for (uint32_t g = 0; g < half; ++g)
            a += e[g][j];
        for (uint32_t g = half; g < slots; ++g)
            b += e[g][j];
        // The second factor evens out halves of unequal length: 15 slots split into 8 and 7.
        // Because the logarithm's absolute value is used, a rise and a fall count alike. A band
        // with ratio 4 and a quarter of the energy adds 1.386 * 0.5, about 0.69.
        const double ratio = (static_cast<double>(b) / a) * (static_cast<double>(half) / (slots - half));
        measure += std::fabs(std::log(ratio)) *
                   std::sqrt((static_cast<double>(a) + b) / ((low + detector.previousLowEnergy) * 0.5 + total));
    }
    // For 16 slots the halves are equal and the factor is 1. For 15 slots it is about 0.996.
    const double edge = 0.5 - static_cast<double>(half) / slots;
    measure *= 1.0 - 4.0 * edge * edge;
    detector.position = measure > detector.splitThreshold ? 1 : 0;
    detector.previousLowEnergy = low;
}

// Fills a long stretch that ends at bmin with evenly spaced borders placed in front of the lists.
// The start of the stretch itself is not added, and a stretch of at most dmax adds nothing.
void SBREncodeChannel::FillFramePre(SBRFrameGenerator& g, int32_t dmax, int32_t bmin, int32_t rest)
{
    int32_t parts = 1, seg = 0, covered = 0;
    while (rest - covered > dmax) {
        ++parts;
        // Takes the largest even length that is not above rest / parts, capped at 8. With rest 19
        // and dmax 12, two parts give 19 / 2 = 9, so 8; the remaining 11 fits, and bmin 19 gets
        // one border at 11.
        seg = std::min(8, 2 * static_cast<int32_t>(std::floor((rest / parts - 2) * 0.5)) + 2);
        covered = (parts - 1) * seg;
    }
    int32_t front[kSBRMaxGridBorders], frontRes[kSBRMaxGridBorders], count = 0, resCount = 0;
    // Counting k down yields the borders in rising order, which the lists rely on.
    for (int32_t k = parts - 1; k >= 1; --k) {
        Append(front, count, bmin - k * seg);
        Append(frontRes, resCount, kHigh);
    }
    PrependList(g.borders, g.borderCount, front, count);
    PrependList(g.freqRes, g.freqResCount, frontRes, resCount);
}

// Appends evenly spaced borders after bmax. On return, parts is the number of segments and d the
// length of the last one, whose end gets no border of its own.
void SBREncodeChannel::FillFramePost(SBRFrameGenerator& g, int32_t& parts, int32_t& d, int32_t dmax, int32_t bmax,
                                     int32_t longest)
{
    // The stretch runs to the end of the next frame, because the borders past this frame's end are
    // carried over as the start of the next grid.
    const int32_t rest = 2 * static_cast<int32_t>(mTimeSlots) - bmax;
    parts = 1;
    d = rest;
    if (rest < 1) {
        if (g.borderCount > 0)
            --g.borderCount;
        if (g.freqResCount > 0)
            --g.freqResCount;
        return;
    }
    int32_t seg = 0;
    while (d > dmax) {
        // For bmax 10 and longest 6 in 16-slot frames, rest is 22. One cut leaves 16, still above
        // 12; a second leaves 10. The result is three parts with borders at 16 and 22.
        seg = std::min(longest, 2 * static_cast<int32_t>(std::floor((rest / (parts + 1) - 2) * 0.5)) + 2);
        d = rest - parts * seg;
        ++parts;
    }
    for (int32_t k = 1; k < parts; ++k) {
        Append(g.borders, g.borderCount, bmax + k * seg);
        Append(g.freqRes, g.freqResCount, kHigh);
    }
}

void SBREncodeChannel::PrependList(int32_t* list, int32_t& count, const int32_t* front, int32_t frontCount)
{
    const int32_t room = static_cast<int32_t>(kSBRMaxGridBorders);
    // The front entries have priority: when both lists do not fit, the tail of the old list is
    // cut. The move must come before the copy, which overwrites the first entries.
    const int32_t kept = std::max(0, std::min(count, room - frontCount));
    std::memmove(list + frontCount, list, static_cast<size_t>(kept) * sizeof(int32_t));
    std::memcpy(list, front, static_cast<size_t>(std::min(frontCount, room)) * sizeof(int32_t));
    count = std::min(room, kept + frontCount);
}

// Joins the borders carried from the previous frame to those of a new transient, whose first
// border is bmin. The new borders must already be in the lists. It leaves in leftCount how many
// relative borders belong to the left side of the VARVAR grid.
void SBREncodeChannel::FillFrameInter(SBRFrameGenerator& g, int32_t bmin, int32_t dmin, int32_t dmax)
{
    // Fill borders from the previous frame were set without knowledge of the new transient, so
    // they are dropped here and only those before the fill are kept.
    if (g.followFillIndex > 0) {
        g.followBorderCount = std::min(g.followBorderCount, g.followFillIndex);
        g.followFreqResCount = std::min(g.followFreqResCount, g.followFillIndex);
    }
    while (g.followBorderCount > 0 && g.followBorders[g.followBorderCount - 1] > bmin) {
        --g.followBorderCount;
        g.followFreqResCount = std::min(g.followFreqResCount, g.followBorderCount);
    }
    if (g.followBorderCount == 0) {
        // Nothing carried over: the frame starts at its own first border.
        g.leftCount = 0;
        return;
    }
    // The first carried border is coded as the absolute one, so only the others count as relative
    // borders.
    g.leftCount = g.followBorderCount - 1;
    const int32_t m = bmin - g.followBorders[g.followBorderCount - 1];
    int32_t frontCount = g.followBorderCount;
    if (m > dmax) {
        // The fill goes in before the carried borders are put in front of it. It is not added to
        // leftCount, so CalcCtrlSignal codes these borders from the right side.
        FillFramePre(g, dmax, bmin, m);
    } else if (m < dmin) {
        if (g.followBorderCount == 1) {
            // The carried border replaces the first new one.
            std::memmove(g.borders, g.borders + 1, static_cast<size_t>(g.borderCount - 1) * sizeof(int32_t));
            // Carried border 3 and new borders 4, 6, 10 become 3, 6, 10, since a one-slot envelope
            // from 3 to 4 would be too short. The carried resolution replaces the dropped one as
            // well.
            std::memmove(g.freqRes, g.freqRes + 1, static_cast<size_t>(g.freqResCount - 1) * sizeof(int32_t));
            --g.borderCount;
            --g.freqResCount;
        } else {
            // Here the last carried border gives way instead: carried 0, 2 before a bmin of 4
            // leaves 0, so the first envelope spans 0 to 4.
            frontCount = g.followBorderCount - 1;
            --g.leftCount;
        }
    }
    PrependList(g.borders, g.borderCount, g.followBorders, frontCount);
    PrependList(g.freqRes, g.freqResCount, g.followFreqRes, std::min(frontCount, g.followFreqResCount));
}

// Finds where this frame ends and saves the rest for the next one. It must run when pre-fill and
// post-fill are both in the lists, and it replaces the previous follow-up lists, so FillFrameInter
// has to read those first.
void SBREncodeChannel::CarryBorders(SBRFrameGenerator& g, int32_t transientBorder, int32_t fillCount,
                                    int32_t& commonIndex, int32_t& transientIndex)
{
    const int32_t slots = static_cast<int32_t>(mTimeSlots);
    commonIndex = 0;
    for (int32_t i = 0; i < g.borderCount; ++i)
        if (g.borders[i] > slots - 1) {
            commonIndex = i;
            break;
        }
    // A frame may end at most three slots into the next one. With 16 slots
    // the fill never goes further; with 15 it can, and a fill border at the
    // frame end (or one past it, to keep the segments even) splits the
    // segment that crosses it.
    if (commonIndex > 0 && g.borders[commonIndex] > slots + 3) {
        // With 15 slots and a transient at 3, the borders are 7, 9, 13, 19, and 19 lies beyond 18.
        // The distance 15 - 13 is even, so 15 is inserted. As it takes the index of the border it
        // precedes, commonIndex now names the new frame end.
        const int32_t previous = g.borders[commonIndex - 1];
        Insert(g.borders, g.borderCount, commonIndex, (slots - previous) % 2 == 0 ? slots : slots + 1);
        Insert(g.freqRes, g.freqResCount, commonIndex, kHigh);
        ++fillCount;
    }
    transientIndex = kSBRNoTransientIndex;
    for (int32_t i = 0; i < g.borderCount; ++i)
        if (g.borders[i] >= transientBorder) {
            transientIndex = i;
            break;
        }
    g.followBorderCount = 0;
    g.followFreqResCount = 0;
    // The common border goes into both frames: it ends this one and, shifted to 0 to 3, starts the
    // next.
    for (int32_t i = commonIndex; i < g.borderCount; ++i) {
        Append(g.followBorders, g.followBorderCount, g.borders[i] - slots);
        Append(g.followFreqRes, g.followFreqResCount, i < g.freqResCount ? g.freqRes[i] : kHigh);
    }
    // Negative when the transient envelope starts before the common border, which makes the next
    // VARFIX grid write pointer 0.
    g.followTransientIndex =
        transientIndex == kSBRNoTransientIndex ? kSBRNoTransientIndex : transientIndex - commonIndex;
    // Index of the first fill border within the follow-up list; fillCount is one more than the
    // fill borders added. Five borders with fillCount 3 and common index 3 give 0; FillFrameInter
    // cuts by this index only when it is above 0.
    g.followFillIndex = g.borderCount - fillCount - commonIndex + 1;
}

// Turns border positions into the differences the grid syntax carries. b holds the borders, r the
// resolutions, ic the index of the border that ends the frame and it that of the transient.
void SBREncodeChannel::CalcCtrlSignal(SBRGrid& grid, int32_t frameClass, const int32_t* b, int32_t n,
                                      const int32_t* r, int32_t ic, int32_t it, int32_t spread, int32_t leftCount)
{
    // Relative borders beyond the three the syntax holds are counted but not
    // stored; the envelope limits refuse such a grid.
    auto store = [](int32_t* list, int32_t k, int32_t value) {
        if (k >= 0 && k < 3)
            list[k] = value;
    };
    auto storeRes = [](int32_t* list, int32_t k, int32_t value) {
        if (k >= 0 && k < static_cast<int32_t>(kSBRMaxEnvelopes))
            list[k] = value;
    };
    grid.frameClass = frameClass;
    switch (frameClass) {
    case kSBRFixVar:
        grid.absBorder = b[ic];
        grid.relCount = static_cast<uint16_t>(ic);
        for (int32_t k = 0; k < ic; ++k) {
            // Both lists run backward from the right border. The envelope from slot 0 to b[0] has
            // no entry in r, so it gets high resolution after the loop.
            store(grid.relBorders, k, b[ic - k] - b[ic - k - 1]);
            storeRes(grid.freqRes, k, r[ic - 1 - k]);
        }
        storeRes(grid.freqRes, ic, kHigh);
        // The pointer counts back from the end of the frame. Borders 4, 6, 10, 16 with ic 3 and it
        // 0 give 4, which ctrlSignal2FrameInfo turns back into envelope 4 + 1 - 4 = 1, the one
        // starting at 4.
        grid.pointer = (it >= 0 && it <= ic) ? ic - it + 1 : 0;
        break;
    case kSBRVarFix:
        grid.absBorder = b[0];
        grid.relCount = static_cast<uint16_t>(std::max(0, n - 1));
        for (int32_t k = 0; k + 1 < n; ++k)
            store(grid.relBorders, k, b[k + 1] - b[k]);
        for (int32_t k = 0; k < n; ++k)
            storeRes(grid.freqRes, k, r[k]);
        grid.pointer = it < 0 ? 0 : it + 1;
        break;
    case kSBRVarVar:
        if (spread == 0) {
            grid.leftAbsBorder = b[0];
            grid.rightAbsBorder = b[ic];
            grid.leftRelCount = static_cast<uint16_t>(std::max(0, leftCount));
            // The envelope between the last left and the first right border is not coded but
            // follows from its neighbours, hence the minus one. Borders 0, 4, 6, 10, 16 with
            // leftCount 0 and ic 4 give three right borders of 6, 4 and 2.
            grid.rightRelCount = static_cast<uint16_t>(std::max(0, ic - leftCount - 1));
            for (int32_t k = 0; k < grid.leftRelCount; ++k)
                store(grid.leftRelBorders, k, b[k + 1] - b[k]);
            for (int32_t k = 0; k < grid.rightRelCount; ++k)
                store(grid.rightRelBorders, k, b[ic - k] - b[ic - k - 1]);
            grid.pointer = (it > ic || it == kSBRNoTransientIndex) ? 0 : ic - it + 1;
            for (int32_t k = 0; k < ic; ++k)
                storeRes(grid.varFreqRes, k, r[k]);
        } else {
            grid.leftAbsBorder = b[0];
            grid.rightAbsBorder = b[n - 1];
            grid.leftRelCount = static_cast<uint16_t>(std::max(0, std::min(2, n - 2)));
            grid.rightRelCount = static_cast<uint16_t>(n - 2 < 3 ? 0 : n - 4);
            for (int32_t k = 0; k < grid.leftRelCount; ++k)
                store(grid.leftRelBorders, k, b[k + 1] - b[k]);
            for (int32_t k = 0; k < grid.rightRelCount; ++k)
                store(grid.rightRelBorders, k, b[n - 1 - k] - b[n - 2 - k]);
            grid.pointer = it < 1 ? 0 : n - it;
            for (int32_t k = 0; k < n - 1; ++k)
                storeRes(grid.varFreqRes, k, r[k]);
        }
        break;
    default:
        break;
    }
}

void SBREncodeChannel::FixFixTemplate(SBRFrameInfo& info, uint32_t envelopeCount)
{
    // Equal envelopes of round(slots / count) slots, the last one ending at
    // the frame end: 0,16 / 0,8,16 / 0,4,8,12,16 for 16 slots.
    const uint32_t slots = mTimeSlots;
    const uint32_t count = std::min<uint32_t>(std::max<uint32_t>(envelopeCount, 1), 4);
    // Rounds to the nearest length, and the last envelope takes up the difference: 15 slots in
    // four envelopes give 0, 4, 8, 12, 15.
    const uint32_t step = (slots + count / 2) / count;
    info.frameClass = kSBRFixFix;
    info.envelopeCount = static_cast<uint8_t>(count);
    for (uint32_t e = 0; e < count; ++e) {
        info.borders[e] = static_cast<uint8_t>(e * step);
        info.freqRes[e] = kHigh;
    }
    info.borders[count] = static_cast<uint8_t>(slots);
    info.transientEnvelope = 0;
    info.noiseEnvelopeCount = static_cast<uint8_t>(count == 1 ? 1 : 2);
    info.noiseBorders[0] = 0;
    info.noiseBorders[1] = static_cast<uint8_t>(count == 1 ? slots : info.borders[count / 2]);
    info.noiseBorders[2] = static_cast<uint8_t>(slots);
}

// Rebuilds the borders from the coded grid rather than from the generator's lists, so relative
// borders that did not fit in the grid show up as errors here. info is written only on success.
ErrorRecord* SBREncodeChannel::ctrlSignal2FrameInfo(const SBRGrid& grid, SBRFrameInfo& info, int32_t fixFixFreqRes)
{
    const int32_t slots = static_cast<int32_t>(mTimeSlots);
    SBRFrameInfo out{};
    int32_t t[kSBRMaxEnvelopes + 1] = {};
    int32_t envelopes = 0;
    switch (grid.frameClass) {
    case kSBRFixFix:
        if (grid.envelopeCount > 4)
            return CreateErrorRecord(kSource, __LINE__, nullptr, "%s",
                                     "too much of hSbrGrid->numberOfEnvelopes > "
                                     "kMaxNumberOfEnvelopes_FIXVAR_VARFIX_Is4 ");
        FixFixTemplate(out, grid.envelopeCount);
        for (uint32_t e = 0; e < out.envelopeCount; ++e)
            out.freqRes[e] = fixFixFreqRes != 0 ? kHigh : kLow;
        info = out;
        return nullptr;
    case kSBRFixVar:
    case kSBRVarFix:
        envelopes = grid.relCount + 1;
        // Checked before any relative border is read, as the grid has room for three of them in
        // these classes.
        if (envelopes > 4)
            return CreateErrorRecord(kSource, __LINE__, nullptr, "%s",
                                     "too much of nEnv > kMaxNumberOfEnvelopes_FIXVAR_VARFIX_Is4 ");
        if (grid.frameClass == kSBRFixVar) {
            // Both ends are set independently of the relative borders, so differences that do not
            // add up leave t[1] at or below 0 and fail the order check below.
            t[0] = 0;
            t[envelopes] = grid.absBorder;
            for (int32_t l = 0; l < grid.relCount; ++l)
                t[envelopes - 1 - l] = t[envelopes - l] - grid.relBorders[l];
            for (int32_t e = 0; e < envelopes; ++e)
                out.freqRes[envelopes - 1 - e] = grid.freqRes[e];
            out.transientEnvelope = grid.pointer > 0 ? envelopes + 1 - grid.pointer : 0;
        } else {
            t[0] = grid.absBorder;
            for (int32_t l = 0; l < grid.relCount; ++l)
                t[l + 1] = t[l] + grid.relBorders[l];
            t[envelopes] = slots;
            for (int32_t e = 0; e < envelopes; ++e)
                out.freqRes[e] = grid.freqRes[e];
            // In a VARFIX grid the pointer counts forward from the left. Pointer 1 means the
            // transient border is the frame's first border and is reported as 0, like no
            // transient.
            out.transientEnvelope = grid.pointer > 1 ? grid.pointer - 1 : 0;
        }
        break;
    case kSBRVarVar:
        envelopes = grid.leftRelCount + grid.rightRelCount + 1;
        if (envelopes > 5)
            return CreateErrorRecord(kSource, __LINE__, nullptr, "%s",
                                     "Error : nEnv > kMaxNumberOfEnvelopes_VARVAR_Is5");
        t[0] = grid.leftAbsBorder;
        for (int32_t l = 0; l < grid.leftRelCount; ++l)
            t[l + 1] = t[l] + grid.leftRelBorders[l];
        t[envelopes] = grid.rightAbsBorder;
        for (int32_t l = 0; l < grid.rightRelCount; ++l)
            t[envelopes - 1 - l] = t[envelopes - l] - grid.rightRelBorders[l];
        for (int32_t e = 0; e < envelopes; ++e)
            out.freqRes[e] = grid.varFreqRes[e];
        out.transientEnvelope = grid.pointer > 0 ? envelopes + 1 - grid.pointer : 0;
        break;
    default:
        return CreateErrorRecord(kSource, __LINE__, nullptr, "%s", "Not supported frame class ");
    }
    // The borders must rise within the frame and its three follow-up slots,
    // and the pointer must name an envelope; the decoder refuses anything
    // else.
    for (int32_t e = 0; e < envelopes; ++e)
        if (t[e] >= t[e + 1])
            return CreateErrorRecord(kSource, __LINE__, nullptr, "%s", "unordered envelope borders");
    // Also guards the narrowing to bytes below, which would turn a negative border into a large
    // one.
    if (t[0] < 0 || t[0] > 3 || t[envelopes] < slots || t[envelopes] > slots + 3 || grid.pointer < 0 ||
        grid.pointer > envelopes)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "%s", "envelope borders out of range");
    out.frameClass = static_cast<uint8_t>(grid.frameClass);
    out.envelopeCount = static_cast<uint8_t>(envelopes);
    for (int32_t e = 0; e <= envelopes; ++e)
        out.borders[e] = static_cast<uint8_t>(t[e]);
    // Noise floors: one for one envelope, else two split at the middle
    // border that the pointer selects.
    out.noiseBorders[0] = out.borders[0];
    if (envelopes == 1) {
        out.noiseEnvelopeCount = 1;
        out.noiseBorders[1] = out.borders[1];
    } else {
        int32_t middle;
        // The split falls on the transient's border where the pointer gives one inside the frame.
        // Four envelopes at 0, 4, 6, 10, 16 with pointer 4 give index 1, so the noise floors cover
        // 0 to 4 and 4 to 16.
        if (grid.frameClass == kSBRVarFix)
            middle = grid.pointer == 0 ? 1 : (grid.pointer == 1 ? envelopes - 1 : grid.pointer - 1);
        else
            middle = grid.pointer > 1 ? envelopes + 1 - grid.pointer : envelopes - 1;
        out.noiseEnvelopeCount = 2;
        out.noiseBorders[1] = out.borders[middle];
        out.noiseBorders[2] = out.borders[envelopes];
    }
    info = out;
    return nullptr;
}

// Picks the frame class, builds the borders, codes them as a grid and decodes that into frameInfo.
// It needs the detector's results for this frame, and frames must come in order because each grid
// depends on the end of the one before.
ErrorRecord* SBREncodeChannel::GenerateFrame(SBRChannelRecord& channel)
{
    SBRAnalysisState& st = *channel.analysis;
    SBRFrameGenerator& g = st.generator;
    SBRGrid& grid = st.grid;
    const SBRTransientDetector& detector = st.detector;
    const bool transient = detector.transientFlag != 0;
    const int32_t T = detector.position;

    int32_t frameClass;
    // A frame must start the way the last one ended. FIXFIX and VARFIX end on the frame boundary,
    // FIXVAR and VARVAR on a variable border, so the next class begins to match. A transient makes
    // the end variable.
    switch (g.previousClass) {
    case kSBRFixFix:
    case kSBRVarFix:
        frameClass = transient ? kSBRFixVar : kSBRFixFix;
        break;
    case kSBRFixVar:
    case kSBRVarVar:
        if (transient) {
            frameClass = kSBRVarVar;
            g.spread = 0;
        } else {
            frameClass = g.spread ? kSBRVarVar : kSBRVarFix;
        }
        break;
    default:
        return AppendMessage(CreateErrorRecord(kSource, __LINE__, nullptr, "%s", "Not supported frame class "),
                             __LINE__, "Error in calcFrameClass");
    }

    grid = SBRGrid{};
    const int32_t dmin = g.dmin, dmax = g.dmax;
    // The borders of a transient: the transient envelope, a short one after
    // it and the longest segment that may follow.
    auto transientBorders = [&](int32_t& bmin, int32_t& bmax, int32_t& longest) {
        g.borderCount = 0;
        g.freqResCount = 0;
        Append(g.borders, g.borderCount, T + 4);
        Append(g.borders, g.borderCount, T + 6);
        Append(g.borders, g.borderCount, T + 10);
        Append(g.freqRes, g.freqResCount, kLow);
        Append(g.freqRes, g.freqResCount, kLow);
        Append(g.freqRes, g.freqResCount, kHigh);
        bmin = T + 4;
        bmax = T + 10;
        // The cap keeps the first fill border within three slots of a 16-slot frame's end.
        // Position 3 has bmax 13, and 13 + 6 = 19; position 5 has bmax 15, and 15 + 4 = 19. From
        // position 6 on, bmax itself is at or past the end.
        longest = T < 4 ? 6 : (T < 6 ? 4 : 8);
    };
    // The fill after the last transient border; a frame that would end in
    // a too short envelope spreads it into the next frame instead.
    auto fillAfter = [&](int32_t bmax, int32_t longest) {
        int32_t parts = 1, d = 0;
        FillFramePost(g, parts, d, dmax, bmax, longest);
        int32_t fillCount = parts;
        if (parts == 1 && d < dmin && g.allowSpread) {
            g.spread = 1;
            fillCount = 2;
            if (g.borderCount > 0)
                Append(g.borders, g.borderCount, g.borders[g.borderCount - 1] + 8);
            Append(g.freqRes, g.freqResCount, kHigh);
        }
        return fillCount;
    };

    switch (frameClass) {
    case kSBRFixFix:
        grid.frameClass = kSBRFixFix;
        // Without a transient the position holds SplitFrame's answer, not a place in the frame.
        grid.envelopeCount = detector.position != 0 ? 2 : 1;
        grid.freqRes[0] = g.fixFixFreqRes;
        break;
    case kSBRFixVar: {
        int32_t bmin, bmax, longest;
        transientBorders(bmin, bmax, longest);
        // The frame starts at slot 0, so the stretch before the transient is bmin slots long.
        FillFramePre(g, dmax, bmin, bmin);
        const int32_t fillCount = fillAfter(bmax, longest);
        int32_t ic, it;
        CarryBorders(g, T + 4, fillCount, ic, it);
        CalcCtrlSignal(grid, kSBRFixVar, g.borders, g.borderCount, g.freqRes, ic, it, g.spread, 0);
        break;
    }
    case kSBRVarFix:
        // No new borders are needed: the grid is made of those the previous frame left, and its
        // last envelope runs to the frame end.
        CalcCtrlSignal(grid, kSBRVarFix, g.followBorders, g.followBorderCount, g.followFreqRes, 0,
                       g.followTransientIndex, 0, 0);
        break;
    case kSBRVarVar:
        if (g.spread == 0) {
            int32_t bmin, bmax, longest;
            transientBorders(bmin, bmax, longest);
            FillFrameInter(g, bmin, dmin, dmax);
            const int32_t leftCount = g.leftCount;
            const int32_t fillCount = fillAfter(bmax, longest);
            int32_t ic, it;
            CarryBorders(g, T + 4, fillCount, ic, it);
            CalcCtrlSignal(grid, kSBRVarVar, g.borders, g.borderCount, g.freqRes, ic, it, 0, leftCount);
        } else {
            CalcCtrlSignal(grid, kSBRVarVar, g.followBorders, g.followBorderCount, g.followFreqRes, 0,
                           g.followTransientIndex, 1, 0);
            g.spread = 0;
            g.followBorderCount = 0;
            g.followFreqResCount = 0;
            Append(g.followBorders, g.followBorderCount, grid.rightAbsBorder - static_cast<int32_t>(mTimeSlots));
            Append(g.followFreqRes, g.followFreqResCount, kHigh);
            g.followTransientIndex = kSBRAfterSpread;
            g.followFillIndex = kSBRAfterSpread;
        }
        break;
    default:
        break;
    }
    // Set before the checks below, so the generator has already moved on if one of them fails.
    g.previousClass = frameClass;

    if (EnvelopeCount(grid) >= 6)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "%s",
                                 "too much of numberOfEnvelopes > kMaxNumberOfEnvelopes_Is5 ");
    if (ErrorRecord* e = ctrlSignal2FrameInfo(grid, st.frameInfo, g.fixFixFreqRes))
        return AppendMessage(e, __LINE__, "Error in ctrlSignal2FrameInfo");
    SBREnvelopeData& env = *channel.envelope;
    env.envelopeCount = st.frameInfo.envelopeCount;
    // The band counts must match the resolutions of the rebuilt frame info, since low and high
    // resolution use tables of different length.
    for (uint32_t e = 0; e < st.frameInfo.envelopeCount; ++e)
        env.bandCount[e] = st.frameInfo.freqRes[e] != 0 ? channel.highCount : channel.lowCount;
    // Copies of what this grid was built from, kept because the next DetectTransient overwrites
    // the detector's fields.
    st.savedPosition = detector.position;
    st.savedFlag = detector.transientFlag;
    return nullptr;
}

} // namespace SBREnc
