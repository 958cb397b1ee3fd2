// Layer III spectral reconstruction: requantisation, stereo processing,
// short-block reordering, alias reduction, IMDCT with overlap-add and
// frequency inversion into the synthesis input.
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernels.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPALayer3.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns decoded integer values into the subband samples that the synthesis filterbank reads.
// RequantizeChannel scales s->values into s->spectrum[ch]; that values array has no channel index,
// so a channel must be requantised before the next one's values replace it. StereoProcess needs
// both spectra and works on them in place. ReconstructChannel then transforms one channel at a
// time and keeps the second half of each transform in s->overlap, so a channel's granules must be
// run in order.
inline float Dequant(const MPAComputedTables& t, int v)
{
    // The table is centred on entry 8206, so v may run from -8206 to 8206; v = -2 reads entry
    // 8204, about -2.52.
    return t.pow43[v + 8206];
}

void RequantizeLongBands(const MPAComputedTables& t, MPADecoderState* s, uint32_t gr, uint32_t ch,
                         uint32_t lastBand, uint32_t count)
{
    const MPAGranuleInfo& g = s->granule[gr][ch];
    const uint16_t* lb = kMPALongBands[MPABandRow(s->info)];
    const float gain = t.gain[g.global_gain & 255];
    const uint8_t* sf = s->scalefacLong[gr][ch];
    float* xr = s->spectrum[ch];
    for (uint32_t b = 0; b < lastBand; ++b) {
        const uint32_t start = lb[b];
        const uint32_t end = std::min<uint32_t>(lb[b + 1], count);
        if (start >= end)
            break;
        // With a global_gain of 210 the gain is 1.0, and a scalefactor of 2 with scalefac_scale
        // and preflag off gives 2^-1, so the scale is 0.5. The masks keep the indices inside the
        // table.
        const float scale =
            gain * t.longScale[g.scalefac_scale & 1][g.preflag & 1][sf[b] & 31][kMPAPretab[b]];
        // A scale above 1.0 silences the band instead of amplifying it; exactly 1.0 is still
        // decoded.
        if (scale > 1.0f) {
            for (uint32_t i = start; i < end; ++i)
                xr[i] = 0.0f;
            continue;
        }
        for (uint32_t i = start; i < end; ++i)
            xr[i] = Dequant(t, s->values[i]) * scale;
    }
}

void RequantizeShortBands(const MPAComputedTables& t, MPADecoderState* s, uint32_t gr, uint32_t ch,
                          uint32_t firstBand, uint32_t count)
{
    const MPAGranuleInfo& g = s->granule[gr][ch];
    const uint16_t* sb = kMPAShortBands[MPABandRow(s->info)];
    const float gain = t.gain[g.global_gain & 255];
    float* xr = s->spectrum[ch];
    for (uint32_t b = firstBand; b < 13; ++b) {
        const uint32_t width = sb[b + 1] - sb[b];
        for (uint32_t w = 0; w < 3; ++w) {
            const uint32_t start = 3 * sb[b] + w * width;
            const uint32_t end = std::min<uint32_t>(start + width, count);
            // Starts only grow from window to window and band to band, so nothing further can lie
            // below count.
            if (start >= end)
                return;
            const float scale = gain * t.shortScale[g.scalefac_scale & 1][g.subblock_gain[w] & 7]
                                                   [s->scalefacShort[gr][ch][b][w] & 31];
            if (scale > 1.0f) {
                for (uint32_t i = start; i < end; ++i)
                    xr[i] = 0.0f;
                continue;
            }
            for (uint32_t i = start; i < end; ++i)
                xr[i] = Dequant(t, s->values[i]) * scale;
        }
    }
}

void MidSideLines(MPADecoderState* s, uint32_t start, uint32_t end)
{
    end = std::min<uint32_t>(end, 576);
    if (start >= end)
        return;
    const MPAKernels& k = s->kernels != nullptr ? *s->kernels : kMPAKernelsScalar;
    k.midSide(s->spectrum[0] + start, s->spectrum[1] + start, end - start);
}

// Rebuilds both channels from the left one alone; whatever the right channel held in these lines
// is overwritten. Outside the lsf case, position 3 gives each side half of the left value, and a
// position above 6 silences both.
void IntensityLines(const MPAComputedTables& t, MPADecoderState* s, uint32_t gr, uint32_t start, uint32_t end,
                    uint32_t position)
{
    float* l = s->spectrum[0];
    float* r = s->spectrum[1];
    float fl, fr;
    if (s->info.lsf) {
        const uint32_t scale = s->granule[gr][1].scalefac_compress & 1;
        fl = t.lsfIs[scale][position & 31][0];
        fr = t.lsfIs[scale][position & 31][1];
    } else if (position <= 6) {
        fl = t.isRatio[position][0];
        fr = t.isRatio[position][1];
    } else {
        fl = fr = 0.0f;
    }
    for (uint32_t i = start; i < end && i < 576; ++i) {
        const float v = l[i];
        l[i] = v * fl;
        r[i] = v * fr;
    }
}

// One long band: intensity when allowed and its position is legal, else
// mid/side when that is on.
void StereoLongBand(const MPAComputedTables& t, MPADecoderState* s, uint32_t gr, uint32_t band, bool allowIs,
                    bool ms)
{
    const uint16_t* lb = kMPALongBands[MPABandRow(s->info)];
    // The right channel's scalefactor serves as the intensity position. A value equal to the
    // band's isLimitLong entry rules intensity out and leaves the band to mid/side.
    const uint32_t pos = s->scalefacLong[gr][1][band];
    if (allowIs && pos != s->isLimitLong[band])
        IntensityLines(t, s, gr, lb[band], lb[band + 1], pos);
    else if (ms)
        MidSideLines(s, lb[band], lb[band + 1]);
}

void StereoShortBands(const MPAComputedTables& t, MPADecoderState* s, uint32_t gr, uint32_t firstBand, bool ms)
{
    const uint16_t* sb = kMPAShortBands[MPABandRow(s->info)];
    const MPASpectrumBounds& b0 = s->bounds[gr][0];
    const MPASpectrumBounds& b1 = s->bounds[gr][1];
    const uint32_t last = std::min<uint32_t>(std::max(b0.shortBands, b1.shortBands), 13);
    for (uint32_t w = 0; w < 3; ++w) {
        for (uint32_t band = firstBand; band < last; ++band) {
            const uint32_t width = sb[band + 1] - sb[band];
            const uint32_t start = 3 * sb[band] + w * width;
            const uint32_t pos = s->scalefacShort[gr][1][band][w];
            // The right channel's limit is kept per window, so one band can be intensity coded in
            // one window and mid/side in another.
            if (band >= b1.windowBands[w] && pos != s->isLimitShort[band])
                IntensityLines(t, s, gr, start, start + width, pos);
            else if (ms)
                MidSideLines(s, start, start + width);
        }
    }
}

// Three 12-point IMDCTs from the 6 x 6 DCT-IV kernel, each mirrored with
// signs into 12 samples, windowed and overlapped at offsets 6, 12 and 18.
void ImdctShort(const MPAComputedTables& t, const float* in, float* z)
{
    // The windows below are added into z, so it must start at zero; samples 0 to 5 and 30 to 35
    // are reached by no window and stay zero.
    for (int i = 0; i < 36; ++i)
        z[i] = 0.0f;
    for (int w = 0; w < 3; ++w) {
        float d[6];
        for (int i = 0; i < 6; ++i) {
            const float* k = t.imdctShort[i];
            float sum = 0.0f;
            // The stride of three relies on the interleaving done by the reorder step in
            // ReconstructChannel.
            for (int j = 0; j < 6; ++j)
                sum += k[j] * in[3 * j + w];
            d[i] = sum;
        }
        float* o = z + 6 + 6 * w;
        for (int i = 0; i < 3; ++i)
            o[i] += -d[3 + i] * t.shortWindow[i];
        for (int i = 3; i < 9; ++i)
            o[i] += d[8 - i] * t.shortWindow[i];
        for (int i = 9; i < 12; ++i)
            o[i] += d[i - 9] * t.shortWindow[i];
    }
}

} // namespace

void RequantizeChannel(MPADecoderState* s, uint32_t gr, uint32_t ch)
{
    const MPAComputedTables& t = MPAGetTables();
    const MPAGranuleInfo& g = s->granule[gr][ch];
    const uint32_t count = s->bounds[gr][ch].count;
    float* xr = s->spectrum[ch];
    // The band helpers stop at count, yet the later steps read lines beyond it, so the whole
    // channel is cleared first.
    std::memset(xr, 0, sizeof(s->spectrum[0]));
    if (!MPAIsShortLayout(g)) {
        RequantizeLongBands(t, s, gr, ch, 22, count);
    } else if (g.mixed_block_flag) {
        RequantizeLongBands(t, s, gr, ch, s->info.lsf ? 6 : 8, count);
        RequantizeShortBands(t, s, gr, ch, 3, count);
    } else {
        RequantizeShortBands(t, s, gr, ch, 0, count);
    }
}

void StereoProcess(MPADecoderState* s, uint32_t gr)
{
    const MPAComputedTables& t = MPAGetTables();
    MPASpectrumBounds& b0 = s->bounds[gr][0];
    MPASpectrumBounds& b1 = s->bounds[gr][1];
    const uint32_t nsb = std::max(b0.nsb, b1.nsb);
    const uint32_t count = std::max(b0.count, b1.count);
    // Stereo processing can put energy into a channel above its own last line, so both take the
    // larger bounds, and ReconstructChannel then transforms enough subbands.
    b0.nsb = b1.nsb = nsb;
    b0.count = b1.count = count;

    const bool is = (s->header.modeExtension & 1) != 0;
    const bool ms = (s->header.modeExtension & 2) != 0;
    const MPAGranuleInfo& g0 = s->granule[gr][0];
    if (is) {
        if (MPAIsMixed(g0)) {
            const uint32_t longLast = s->info.lsf ? 6 : 8;
            // When beyondLong is set for the right channel, no long band of a mixed block uses
            // intensity.
            for (uint32_t band = 0; band < longLast; ++band)
                StereoLongBand(t, s, gr, band, !b1.beyondLong && band >= b1.longBands, ms);
            StereoShortBands(t, s, gr, 3, ms);
        } else if (MPAIsShortLayout(g0)) {
            StereoShortBands(t, s, gr, 0, ms);
        } else {
            const uint32_t last = std::min<uint32_t>(std::max(b0.longBands, b1.longBands), 22);
            for (uint32_t band = 0; band < last; ++band)
                StereoLongBand(t, s, gr, band, band >= b1.longBands, ms);
        }
    } else if (ms) {
        MidSideLines(s, 0, count);
    }
}

void ReconstructChannel(MPADecoderState* s, uint32_t gr, uint32_t ch)
{
    const MPAComputedTables& t = MPAGetTables();
    const MPAGranuleInfo& g = s->granule[gr][ch];
    const MPASpectrumBounds& b = s->bounds[gr][ch];
    const uint32_t row = MPABandRow(s->info);
    const uint16_t* sb = kMPAShortBands[row];
    float* xr = s->spectrum[ch];
    const bool shortLayout = MPAIsShortLayout(g);
    const bool mixed = MPAIsMixed(g);
    const bool eightKHz = row == 8;

    // Reorder short bands to line-major order with the windows interleaved.
    if (shortLayout) {
        float* ro = s->reorder;
        const uint32_t first = mixed ? 3 : 0;
        // The long part of a mixed block keeps its order, but must be copied because the whole
        // buffer goes back over xr.
        if (mixed)
            std::memcpy(ro, xr, sizeof(float) * 3 * sb[3]);
        for (uint32_t band = first; band < 13; ++band) {
            const uint32_t width = sb[band + 1] - sb[band];
            const uint32_t base = 3 * sb[band];
            for (uint32_t w = 0; w < 3; ++w)
                for (uint32_t i = 0; i < width; ++i)
                    ro[base + 3 * i + w] = xr[base + w * width + i];
        }
        std::memcpy(xr, ro, sizeof(s->reorder));
    }

    // Alias reduction between subbands.
    uint32_t boundaries;
    // Only boundaries between long subbands are smoothed: none in a pure short block, those inside
    // the long part of a mixed one, and nsb - 1 otherwise. In row 8 the six long bands span 72
    // lines, or four subbands, hence three boundaries.
    if (shortLayout && !mixed)
        boundaries = 0;
    else if (mixed)
        boundaries = eightKHz ? 3 : 1;
    else
        boundaries = b.nsb > 0 ? b.nsb - 1 : 0;
    const MPAKernels& k = s->kernels != nullptr ? *s->kernels : kMPAKernelsScalar;
    k.aliasReduce(xr, std::min<uint32_t>(boundaries, 31), t.cs, t.ca);

    // IMDCT, overlap-add and frequency inversion.
    const uint32_t longPart = eightKHz ? 4 : 2;
    const uint32_t blockType = g.window_switching_flag ? g.block_type : 0;
    const uint32_t last = std::max(b.nsb, longPart);
    // The two kernels hold the same cosines in transposed layouts, so the choice must follow the
    // kernel set in use.
    const float* kernel = k.vector ? &t.imdctLongVector[0][0] : &t.imdctLong[0][0];
    float z[36];
    float out[36];
    for (uint32_t band = 0; band < 32;) {
        float* ov = s->overlap[ch][band];
        uint32_t done = 1;
        if (band < last) {
            // The long part of a mixed block uses the normal window although the granule's block
            // type is 2.
            const uint32_t type = (band < longPart && mixed) ? 0 : blockType;
            const uint32_t nextType = (band + 1 < longPart && mixed) ? 0 : blockType;
            if (type == 2) {
                ImdctShort(t, xr + 18 * band, z);
                for (int i = 0; i < 18; ++i) {
                    out[i] = z[i] + ov[i];
                    ov[i] = z[18 + i];
                }
            } else if (band + 1 < last && nextType != 2) {
                // Two long subbands at once.
                k.imdct36x2(kernel, xr + 18 * band, t.imdctWindow[type & 3], t.imdctWindow[nextType & 3], ov, out);
                // out now holds 36 samples, so the loop below writes two subbands and advances
                // band twice; the outer loop has no increment of its own.
                done = 2;
            } else {
                k.imdct36(kernel, xr + 18 * band, t.imdctWindow[type & 3], ov, out);
            }
        } else {
            for (int i = 0; i < 18; ++i) {
                // The spectrum adds nothing up here, so only the saved half from the previous
                // granule comes out, and zero is left for the next one.
                out[i] = ov[i];
                ov[i] = 0.0f;
            }
        }
        for (uint32_t n = 0; n < done; ++n, ++band) {
            // Frequency inversion of the odd subbands, into the slot-major
            // synthesis input.
            const float* o = out + 18 * n;
            float* dst = &s->subband[ch][18 * gr][band];
            if (band & 1) {
                #pragma GCC unroll 18
                // Only odd time samples change sign, and only in the output; the stored overlap
                // keeps its sign.
                for (int i = 0; i < 18; i += 2) {
                    dst[32 * i] = o[i];
                    dst[32 * (i + 1)] = -o[i + 1];
                }
            } else {
                #pragma GCC unroll 18
                for (int i = 0; i < 18; ++i)
                    dst[32 * i] = o[i];
            }
        }
    }
}
