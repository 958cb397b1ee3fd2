// Layer I and Layer II decoding: allocations, scalefactors and requantised
// subband samples into the synthesis input.
#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"

#include <algorithm>
#include <cstring>

namespace {

// The Layer I fraction of a code of n + 1 bits, before the scalefactor.
float Layer1Fraction(uint32_t code, uint32_t n)
{
    // Maps the code to a signed fraction: a set top bit gives the non-negative half, a clear one
    // the half shifted down by 1. With n = 1, code 2 gives (0 + 0.5) * 4/3 = 0.667, code 1 gives
    // (0.5 - 1 + 0.5) * 4/3 = 0 and code 0 gives -0.667.
    const uint32_t nb = n + 1;
    const float scale = 1.0f / static_cast<float>(1u << n);
    float fraction = static_cast<float>(code & ((1u << n) - 1)) * scale;
    if (((code >> n) & 1) == 0)
        fraction -= 1.0f;
    // The half-way offset makes the levels symmetric about zero, and the factor 2^nb / (2^nb - 1)
    // below stretches them to the full range. n must be at least 1, which the callers ensure by
    // skipping allocation 0.
    fraction += scale;
    const float full = static_cast<float>(1u << nb);
    return fraction * (full / (full - 1.0f));
}

// The Layer II counterpart, with the offset d and the factor c taken from the quantiser class.
// `msb` is the value of the top bit, not its index: with msb = 4, code 5 starts from 1/4 and code
// 1 from 1/4 - 1 = -3/4, before d and c are applied.
float Layer2Fraction(uint32_t code, const MPAQuantClass& q)
{
    const uint32_t m = q.msb;
    float fraction = static_cast<float>(code & (m - 1)) / static_cast<float>(m);
    if ((code & m) == 0)
        fraction -= 1.0f;
    return (fraction + q.d) * q.c;
}

} // namespace

// The bitstream is strictly sequential: the allocations of the 32 subbands, then the scalefactors,
// then 12 slots of samples. Each stage's read widths depend on the allocations, so the loops can't
// be merged or reordered.
int32_t DecodeLayer1(MPADecoderState* s)
{
    const MPAComputedTables& t = MPAGetTables();
    MPABitReader& r = s->reader;
    const uint32_t channels = s->info.channels;
    const uint32_t bound = std::min<uint32_t>(s->info.bound, 32);

    for (uint32_t sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (uint32_t ch = 0; ch < channels; ++ch)
                s->allocation[ch][sb] = static_cast<uint8_t>(r.Read(4));
        } else {
            // From the bound up the channels share one allocation and one sample code. The
            // allocation is stored for both channels so that the scalefactor loop can treat every
            // subband alike.
            const uint8_t a = static_cast<uint8_t>(r.Read(4));
            s->allocation[0][sb] = a;
            s->allocation[1][sb] = a;
        }
    }
    // Scalefactors stay separate per channel even above the bound. A subband with allocation 0 has
    // none in the stream, so nothing is read for it.
    for (uint32_t sb = 0; sb < 32; ++sb)
        for (uint32_t ch = 0; ch < channels; ++ch)
            s->scaleIndex[ch][sb][0] = s->allocation[ch][sb] ? static_cast<uint16_t>(r.Read(6)) : 0;

    for (uint32_t slot = 0; slot < 12; ++slot) {
        for (uint32_t sb = 0; sb < 32; ++sb) {
            if (sb < bound) {
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    const uint32_t n = s->allocation[ch][sb];
                    float v = 0.0f;
                    // Allocation n means codes of n + 1 bits; 0 means no bits and a zero sample.
                    // The mask keeps the scale index within 64 table entries.
                    if (n != 0)
                        v = Layer1Fraction(r.Read(n + 1), n) * t.layer12Scale[s->scaleIndex[ch][sb][0] & 63];
                    s->subband[ch][slot][sb] = v;
                }
            } else {
                const uint32_t n = s->allocation[0][sb];
                // The shared code is read once, outside the channel loop, and scaled by each
                // channel's own scalefactor. Reading it per channel would put the reader out of
                // step.
                const float f = n != 0 ? Layer1Fraction(r.Read(n + 1), n) : 0.0f;
                for (uint32_t ch = 0; ch < channels; ++ch)
                    s->subband[ch][slot][sb] = n != 0 ? f * t.layer12Scale[s->scaleIndex[ch][sb][0] & 63] : 0.0f;
            }
        }
    }
    // 12 slots of 32 subbands.
    s->samplesPerChannel = 384;
    return 0;
}

namespace {

// Takes two passes because the stream holds the 2-bit selectors of all subbands before the first
// scalefactor. Each allocated subband ends up with three indices, one per third of the frame.
void ReadLayer2Scalefactors(MPADecoderState* s)
{
    MPABitReader& r = s->reader;
    const uint32_t channels = s->info.channels;
    const uint32_t sblimit = s->info.sblimit;
    for (uint32_t sb = 0; sb < sblimit; ++sb)
        for (uint32_t ch = 0; ch < channels; ++ch)
            s->scfsi2[ch][sb] = s->allocation[ch][sb] ? static_cast<uint8_t>(r.Read(2)) : 0;
    for (uint32_t sb = 0; sb < sblimit; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            uint16_t* idx = s->scaleIndex[ch][sb];
            if (s->allocation[ch][sb] == 0) {
                // No bits are taken here. The index is only a filler, since the sample loop gives
                // zeros for allocation 0.
                idx[0] = idx[1] = idx[2] = 63;
                continue;
            }
            // The selector tells which thirds share a value: 0 reads three, 1 shares the first
            // two, 2 reads one for all three, and 3 shares the last two.
            switch (s->scfsi2[ch][sb]) {
            case 0:
                idx[0] = static_cast<uint16_t>(r.Read(6));
                idx[1] = static_cast<uint16_t>(r.Read(6));
                idx[2] = static_cast<uint16_t>(r.Read(6));
                break;
            case 1:
                idx[0] = idx[1] = static_cast<uint16_t>(r.Read(6));
                idx[2] = static_cast<uint16_t>(r.Read(6));
                break;
            case 2:
                idx[0] = idx[1] = idx[2] = static_cast<uint16_t>(r.Read(6));
                break;
            default:
                idx[0] = static_cast<uint16_t>(r.Read(6));
                idx[1] = idx[2] = static_cast<uint16_t>(r.Read(6));
                break;
            }
        }
    }
}

// Reads the three codes of one granule of a subband and returns their
// requantised fractions.
void ReadTriple(MPABitReader& r, const MPAQuantClass& q, float out[3])
{
    // A grouped code packs three samples as digits in base `steps`, the first sample lowest. With
    // 3 steps, code 14 gives 14 % 3 = 2, then 4 % 3 = 1, then 1.
    if (q.grouped) {
        uint32_t c = r.Read(q.bits);
        for (int i = 0; i < 3; ++i) {
            out[i] = Layer2Fraction(c % q.steps, q);
            c /= q.steps;
        }
    } else {
        for (int i = 0; i < 3; ++i)
            out[i] = Layer2Fraction(r.Read(q.bits), q);
    }
}

void ReadLayer2Samples(MPADecoderState* s)
{
    const MPAComputedTables& t = MPAGetTables();
    const MPAAllocTable& table = MPAGetAllocTable(s->info.allocTable);
    MPABitReader& r = s->reader;
    const uint32_t channels = s->info.channels;
    const uint32_t sblimit = s->info.sblimit;
    const uint32_t bound = std::min(s->info.bound, sblimit);

    for (uint32_t gr = 0; gr < 12; ++gr) {
        // Picks the scalefactor for this third of the frame: granules 0-3 use index 0, 4-7 index 1
        // and 8-11 index 2.
        const uint32_t part = gr / 4;
        for (uint32_t sb = 0; sb < sblimit; ++sb) {
            if (sb < bound) {
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    const uint32_t a = s->allocation[ch][sb];
                    float f[3] = {0.0f, 0.0f, 0.0f};
                    float scale = 0.0f;
                    // Both an allocation of 0 and one without a class take no sample bits; f and
                    // scale then stay zero.
                    if (a != 0 && table.classOf[sb][a] != kMPANoClass) {
                        ReadTriple(r, kMPAQuantClasses[table.classOf[sb][a]], f);
                        scale = t.layer12Scale[s->scaleIndex[ch][sb][part] & 63];
                    }
                    for (int i = 0; i < 3; ++i)
                        s->subband[ch][3 * gr + i][sb] = f[i] * scale;
                }
            } else {
                const uint32_t a = s->allocation[0][sb];
                float f[3] = {0.0f, 0.0f, 0.0f};
                const bool present = a != 0 && table.classOf[sb][a] != kMPANoClass;
                if (present)
                    ReadTriple(r, kMPAQuantClasses[table.classOf[sb][a]], f);
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    const float scale = present ? t.layer12Scale[s->scaleIndex[ch][sb][part] & 63] : 0.0f;
                    for (int i = 0; i < 3; ++i)
                        s->subband[ch][3 * gr + i][sb] = f[i] * scale;
                }
            }
        }
        // The loop above writes only the subbands below sblimit, so the rest are cleared here;
        // otherwise values from an earlier frame would remain in the synthesis input.
        for (uint32_t ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 3; ++i)
                for (uint32_t sb = sblimit; sb < 32; ++sb)
                    s->subband[ch][3 * gr + i][sb] = 0.0f;
    }
}

} // namespace

int32_t DecodeLayer2(MPADecoderState* s)
{
    const MPAAllocTable& table = MPAGetAllocTable(s->info.allocTable);
    MPABitReader& r = s->reader;
    const uint32_t channels = s->info.channels;
    const uint32_t sblimit = std::min<uint32_t>(s->info.sblimit, 32);
    const uint32_t bound = std::min(s->info.bound, sblimit);

    // Clears the entries from sblimit up, which the loop below doesn't write.
    std::memset(s->allocation, 0, sizeof(s->allocation));
    for (uint32_t sb = 0; sb < sblimit; ++sb) {
        // The width of the allocation field differs by subband and comes from the table chosen for
        // the frame.
        const unsigned nbal = table.nbal[sb];
        if (sb < bound) {
            for (uint32_t ch = 0; ch < channels; ++ch)
                s->allocation[ch][sb] = static_cast<uint8_t>(r.Read(nbal));
        } else {
            const uint8_t a = static_cast<uint8_t>(r.Read(nbal));
            s->allocation[0][sb] = a;
            s->allocation[1][sb] = a;
        }
    }
    ReadLayer2Scalefactors(s);
    ReadLayer2Samples(s);
    // 12 granules of 3 slots, each of 32 subbands.
    s->samplesPerChannel = 1152;
    return 0;
}
