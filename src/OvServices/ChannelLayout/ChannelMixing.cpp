// Channel maps and mixing matrices between two channel layouts.
#include "OvServices/ChannelLayout/ChannelLayoutEngine.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ChannelLayoutEngine {
namespace {

// Speaker bits of the mixing rules.
enum : UInt32 {
    // For labels 1 to 18 the bit number is the label minus one, so Left Surround, label 5, is bit
    // 4. The wide and rear pairs, labels 33 to 36, would not fit that scheme in 32 bits and sit at
    // bits 27 to 30.
    kBitL = 1u << 0, kBitR = 1u << 1, kBitC = 1u << 2, kBitLFE = 1u << 3,
    kBitLs = 1u << 4, kBitRs = 1u << 5, kBitLc = 1u << 6, kBitRc = 1u << 7, kBitCs = 1u << 8,
    kBitTs = 1u << 11, kBitVhl = 1u << 12, kBitVhc = 1u << 13, kBitVhr = 1u << 14,
    kBitLw = 1u << 27, kBitRw = 1u << 28, kBitRls = 1u << 29, kBitRrs = 1u << 30,
    // Bits 9 and 10, the direct surround pair, and bits 15 to 17, the top back speakers, are
    // absent. A layout that carries one of them is kept out of DownMix by the mask test in
    // MatrixMixMapForLayouts.
    kBitsOfRules = 0x780079FFu // every speaker the down-mix rules know
};

// 1/sqrt(2) and sqrt(3)/2 in single precision.
const Float32 kHalfPower = 0.70710677f;
const Float32 kCos30 = 0.86602540f;

// Several labels share one bit, so a bitmap tells that a speaker position is present, not which
// label or how many channels carry it. A result of 0 means the label has no place among the
// speaker bits, as with discrete or Ambisonic labels.
UInt32 SpeakerBit(UInt32 label)
{
    switch (label) {
    case kLabelLeft:
    case kLabelLeftTotal:
    case kLabelHeadphonesLeft: return kBitL;
    case kLabelRight:
    case kLabelRightTotal:
    case kLabelHeadphonesRight: return kBitR;
    case kLabelCenter:
    case kLabelMono: return kBitC;
    case kLabelLFE:
    case kLabelLFE2: return kBitLFE;
    case kLabelLeftWide: return kBitLw;
    case kLabelRightWide: return kBitRw;
    case kLabelRearSurroundLeft: return kBitRls;
    case kLabelRearSurroundRight: return kBitRrs;
    // Labels 5 to 18 follow the label-minus-one scheme: label 12 gives 1 << 11, which is kBitTs.
    default: return label >= 5 && label <= 18 ? 1u << (label - 1) : 0;
    }
}

// Names the extra pair that a layout carries beside Left, Right, Center, Left Surround, Right
// Surround and Center Surround.
enum Flavour { kNoFlavour, kWide, kRear, kDirect };

// The result is a flavour when the watched labels are exactly the six common ones plus one
// complete pair. Labels outside the watched list, such as LFE, are ignored, while half a pair or
// two pairs give kNoFlavour.
Flavour SurroundFlavour(const Channels& channels)
{
    // These masks are indexed by label itself, not by the kBit values: Left is bit 1 here but bit
    // 0 in a speaker bitmap. The two kinds must not be mixed.
    const UInt32 kSix = (1u << kLabelLeft) | (1u << kLabelRight) | (1u << kLabelCenter) |
                        (1u << kLabelLeftSurround) | (1u << kLabelRightSurround) | (1u << kLabelCenterSurround);
    // Set of the labels that matter, as bits of a 64-bit word by label.
    uint64_t set = 0;
    for (const AudioChannelDescription& d : channels) {
        const UInt32 l = d.mChannelLabel;
        // The filter also keeps the shift below 64; labels such as 200 or 0x10000 would otherwise
        // shift past the width of the word, which is undefined.
        if (l == kLabelLeft || l == kLabelRight || l == kLabelCenter || l == kLabelLeftSurround ||
            l == kLabelRightSurround || l == kLabelCenterSurround || l == kLabelLeftWide || l == kLabelRightWide ||
            l == kLabelLeftSurroundDirect || l == kLabelRightSurroundDirect || l == kLabelRearSurroundLeft ||
            l == kLabelRearSurroundRight)
            set |= uint64_t(1) << l;
    }
    if ((set & kSix) != kSix)
        return kNoFlavour;
    auto pair = [](UInt32 a, UInt32 b) { return (uint64_t(1) << a) | (uint64_t(1) << b); };
    if (set == (kSix | pair(kLabelLeftWide, kLabelRightWide)))
        return kWide;
    if (set == (kSix | pair(kLabelRearSurroundLeft, kLabelRearSurroundRight)))
        return kRear;
    if (set == (kSix | pair(kLabelLeftSurroundDirect, kLabelRightSurroundDirect)))
        return kDirect;
    return kNoFlavour;
}

// One relabelling step of MatchSurroundFlavour. Rows with equal from and to leave the label alone
// and change just the azimuth, in degrees.
struct Rewrite {
    UInt32 from, to;
    Float32 azimuth;
};

// The scratch expansions of both sides of a map or a matrix.
struct Pair {
    Channels in, out;
    UInt32 inCount = 0, outCount = 0;
};

// Brings both layouts to comparable labels for the map and matrix code. The first failing step
// ends the work and its status is returned, so the channels in pair are usable after a result of 0
// alone.
OSStatus ExpandPair(const AudioChannelLayout& input, const AudioChannelLayout& output, Pair& pair)
{
    OSStatus st = GetChannelCountForLayout(input, pair.inCount);
    if (st == 0)
        st = GetChannelCountForLayout(output, pair.outCount);
    if (st == 0)
        st = ExpandChannelLayout(input, pair.in);
    if (st == 0)
        st = ExpandChannelLayout(output, pair.out);
    if (st != 0)
        return st;
    // Normalizing comes first because SurroundFlavour looks for plain Left, Right and Center; a
    // side labelled with headphone or X/Y labels would not be recognised before it.
    NormalizeChannelLabels(pair.in);
    NormalizeChannelLabels(pair.out);
    // The input is rewritten and the output stays as it is, so channel indices and output labels
    // still agree with the caller's output layout.
    MatchSurroundFlavour(pair.in, pair.out);
    return 0;
}

// Resolves a layout to a tag so that one given as a bitmap or as descriptions can meet the same
// tag-based cases as one given by tag. A description list whose lookup fails yields 0, which
// equals none of the tags tested later.
UInt32 RecordedTag(const AudioChannelLayout& layout)
{
    if (layout.mChannelLayoutTag == kTagUseBitmap)
        return ChannelBitmapToLayoutTag(layout.mChannelBitmap);
    if (layout.mChannelLayoutTag == kTagUseDescriptions) {
        UInt32 tag = 0;
        return LayoutTagForChannelLayout(layout, tag) == 0 ? tag : 0;
    }
    return layout.mChannelLayoutTag;
}

// Writes gains by label into a matrix with one row per input channel and one column per output
// channel. It refers to the pair rather than copying it, so labels changed after construction are
// seen by later Set calls; MatrixMixMapForLayouts relies on this when it folds the stereo labels.
class Mixer {
public:
    Mixer(const Pair& pair, Float32* matrix) : mPair(pair), mMatrix(matrix) {}
    // Fills each cell whose input and output labels both match, so duplicate labels all receive
    // the gain. A label missing on either side writes nothing, which lets the rules name speakers
    // without checking for both halves of a pair. A repeated call replaces the gain and does not
    // add to it.
    void Set(UInt32 inLabel, UInt32 outLabel, Float32 gain) const
    {
        const size_t outs = mPair.out.size();
        for (size_t i = 0; i < mPair.in.size(); ++i) {
            if (mPair.in[i].mChannelLabel != inLabel)
                continue;
            for (size_t j = 0; j < outs; ++j)
                if (mPair.out[j].mChannelLabel == outLabel)
                    mMatrix[i * outs + j] = gain;
        }
    }
    void Identity() const
    {
        for (const AudioChannelDescription& d : mPair.in)
            Set(d.mChannelLabel, d.mChannelLabel, 1.0f);
    }

private:
    const Pair& mPair;
    Float32* mMatrix;
};

// Labels that pass straight to the same label at gain 1, whatever mixing rule follows. Most have
// no speaker bit, and the top back ones have bits that DownMix does not handle.
bool DirectLabel(UInt32 l)
{
    return (l >= kLabelTopBackLeft && l <= kLabelTopBackRight) || l == kLabelHearingImpaired ||
           l == kLabelNarration || l == kLabelDialogCentricMix || l == kLabelCenterSurroundDirect ||
           l == kLabelHaptic || l == kLabelClickTrack || l == kLabelForeignLanguage || l == kLabelDiscrete ||
           IsDiscreteLabel(l) || l == kLabelUnknown;
}

// The matrix-encoded stereo cases; true when one applied.
bool MatrixStereoCase(UInt32 inTag, UInt32 outTag, const Mixer& mix)
{
    // Centre stands for the mono speaker in the calls below because NormalizeChannelLabels has
    // already turned the mono label into it.
    const UInt32 kDTV = 0x820008, kMonoTag = 0x640001, kLtRt = 0x670002, kStereo = 0x650002,
                 kBinaural = 0x6A0002;
    // With these inputs the Left Total and Right Total channels supply the whole mix. Towards
    // mono, stereo or binaural the discrete channels of a kDTV input get no gain, since their sum
    // would repeat programme already carried by the matrix-encoded pair.
    if (inTag == kDTV || inTag == kLtRt) {
        if (outTag == kDTV) {
            if (inTag == kDTV)
                for (UInt32 l : {kLabelLeft, kLabelRight, kLabelCenter, kLabelLFE, kLabelLeftSurround,
                                 kLabelRightSurround})
                    mix.Set(l, l, 1.0f);
            mix.Set(kLabelLeftTotal, kLabelLeftTotal, 1.0f);
            mix.Set(kLabelRightTotal, kLabelRightTotal, 1.0f);
            return true;
        }
        if (outTag == kMonoTag) {
            mix.Set(kLabelLeftTotal, kLabelCenter, 1.0f);
            mix.Set(kLabelRightTotal, kLabelCenter, 1.0f);
            return true;
        }
        if (outTag == kLtRt) {
            mix.Set(kLabelLeftTotal, kLabelLeftTotal, 1.0f);
            mix.Set(kLabelRightTotal, kLabelRightTotal, 1.0f);
            return true;
        }
        if (outTag == kStereo || outTag == kBinaural) {
            mix.Set(kLabelLeftTotal, kLabelLeft, 1.0f);
            mix.Set(kLabelRightTotal, kLabelRight, 1.0f);
            return true;
        }
        // No gain has been written on this path, so the caller can go on to the general rules.
        return false;
    }
    if (inTag == kStereo || inTag == kBinaural) {
        if (outTag == kDTV) {
            mix.Set(kLabelLeft, kLabelLeft, 1.0f);
            mix.Set(kLabelRight, kLabelRight, 1.0f);
            return true;
        }
        if (outTag == kLtRt) {
            mix.Set(kLabelLeft, kLabelLeftTotal, 1.0f);
            mix.Set(kLabelRight, kLabelRightTotal, 1.0f);
            return true;
        }
        return false;
    }
    if (inTag == kMonoTag && outTag == 0x660002) {
        mix.Set(kLabelCenter, kLabelLeft, 1.0f);
        mix.Set(kLabelCenter, kLabelRight, 1.0f);
        return true;
    }
    return false;
}

// Layouts outside the down-mix rules: Ambisonic and Mid-Side decoding.
OSStatus SpecialDecode(UInt32 inTag, UInt32 outTag, UInt32 out, UInt32 in, const Mixer& mix, Float32* matrix)
{
    const UInt32 kAmbisonic = 0x6B0004, kMidSide = 0x680002, kMonoTag = 0x640001;
    const UInt32 kLRC = kBitL | kBitR | kBitC, kFive = kLRC | kBitLs | kBitRs;
    // All five speakers must exist, as a partial set would leave part of the decode without an
    // output. More outputs are allowed and stay at zero.
    if (inTag == kAmbisonic && (out & kFive) == kFive) {
        // The rows hold channel labels, not channel indices: 200 to 202 are W, X and Y, and 1, 2,
        // 3, 5 and 6 are the five speakers. The Z channel has no row and does not contribute.
        const struct {
            UInt32 in, out;
            Float32 gain;
        } kDecode[] = {
            {200, 1, 0.169f}, {200, 2, 0.169f}, {200, 3, 0.1635f}, {200, 5, 0.4563f}, {200, 6, 0.4563f},
            {201, 1, 0.2238f}, {201, 2, 0.2238f}, {201, 3, 0.2591f}, {201, 5, -0.3533f}, {201, 6, -0.3533f},
            {202, 1, -0.25f}, {202, 2, 0.25f}, {202, 5, -0.433f}, {202, 6, 0.433f},
        };
        for (const auto& c : kDecode)
            mix.Set(c.in, c.out, c.gain);
        return 0;
    }
    const UInt32 kLR = kBitL | kBitR;
    // Left becomes 0.7071 * (Mid + Side) and Right 0.7071 * (Mid - Side). With Mid and Side both
    // 1, Left is about 1.414 and Right is 0.
    if (inTag == kMidSide && (out & kLR) == kLR) {
        mix.Set(kLabelMid, kLabelLeft, kHalfPower);
        mix.Set(kLabelMid, kLabelRight, kHalfPower);
        mix.Set(kLabelSide, kLabelLeft, kHalfPower);
        mix.Set(kLabelSide, kLabelRight, -kHalfPower);
        return 0;
    }
    // The inverse of the decode above with the same gains. Encoding and then decoding gives Left
    // as 0.5 * (L + R) + 0.5 * (L - R) = L, so the round trip keeps the level.
    if (outTag == kMidSide && (in & kLR) == kLR) {
        mix.Set(kLabelLeft, kLabelMid, kHalfPower);
        mix.Set(kLabelRight, kLabelMid, kHalfPower);
        mix.Set(kLabelLeft, kLabelSide, kHalfPower);
        mix.Set(kLabelRight, kLabelSide, -kHalfPower);
        return 0;
    }
    if (outTag == kMonoTag) {
        if (inTag == kMidSide || inTag == kAmbisonic) {
            // Cell 0 is the first input into the sole output. It is addressed by position, so this
            // takes the first channel, Mid or W in the usual order, and leaves the others silent.
            matrix[0] = 1.0f;
            return 0;
        }
        return kUnsupportedLayoutErr;
    }
    if (outTag == kMidSide && inTag == kMonoTag) {
        mix.Set(kLabelCenter, kLabelMid, 1.0f);
        return 0;
    }
    return kUnsupportedLayoutErr;
}

// Routes each group of input speakers down a chain of fallbacks and stops at the first output that
// can take it: the same speaker at gain 1, then neighbours at reduced gain. Gains are not
// normalized across inputs. For 5.1 to stereo, Left receives L + 0.7071 C + 0.7071 Ls, so
// full-scale inputs can sum to about 2.414.
void DownMix(UInt32 in, UInt32 out, const Mixer& mix)
{
    // has is true when one of the bits is present, both when all are. The difference matters for
    // pairs: a has test accepts a lone half, and Set then skips the missing one.
    auto has = [out](UInt32 bits) { return (out & bits) != 0; };
    auto both = [out](UInt32 bits) { return (out & bits) == bits; };
    const UInt32 LR = kBitL | kBitR;
    const Float32 h = kHalfPower;
    enum : UInt32 {
        L = kLabelLeft, R = kLabelRight, C = kLabelCenter, Ls = kLabelLeftSurround, Rs = kLabelRightSurround,
        Lc = kLabelLeftCenter, Rc = kLabelRightCenter, Cs = kLabelCenterSurround, Ts = kLabelTopCenterSurround,
        Vhl = kLabelVerticalHeightLeft, Vhc = kLabelVerticalHeightCenter, Vhr = kLabelVerticalHeightRight,
        Rls = kLabelRearSurroundLeft, Rrs = kLabelRearSurroundRight, Lw = kLabelLeftWide, Rw = kLabelRightWide
    };
    auto pairTo = [&](UInt32 a, UInt32 b, UInt32 to, Float32 g) {
        mix.Set(a, to, g);
        mix.Set(b, to, g);
    };
    auto pairIdentity = [&](UInt32 a, UInt32 b) {
        mix.Set(a, a, 1.0f);
        mix.Set(b, b, 1.0f);
    };
    if (in & kBitC) {
        if (has(kBitC))
            mix.Set(C, C, 1.0f);
        else if (has(LR)) {
            // Two gains of 0.7071 keep the power of the centre, as 0.5 + 0.5 = 1.
            mix.Set(C, L, h);
            mix.Set(C, R, h);
        }
    }
    if (in & LR) {
        if (has(kBitC) && has(LR))
            pairIdentity(L, R);
        else if (has(kBitC))
            pairTo(L, R, C, h);
        else if (has(LR))
            pairIdentity(L, R);
    }
    if (in & kBitVhc) {
        if (has(kBitVhc))
            mix.Set(Vhc, Vhc, 1.0f);
        else if (has(kBitVhl | kBitVhr)) {
            mix.Set(Vhc, Vhl, h);
            mix.Set(Vhc, Vhr, h);
        } else if (has(LR)) {
            mix.Set(Vhc, L, h);
            mix.Set(Vhc, R, h);
        } else if (has(kBitC))
            mix.Set(Vhc, C, h);
    }
    if (in & (kBitLc | kBitRc)) {
        if (both(kBitLc | kBitRc))
            pairIdentity(Lc, Rc);
        else if (both(kBitL | kBitR | kBitC)) {
            // With all three front speakers present, a left centre source lies between Left and
            // Center and is shared equally by those two; the right one mirrors it.
            mix.Set(Lc, L, h);
            mix.Set(Lc, C, h);
            mix.Set(Rc, C, h);
            mix.Set(Rc, R, h);
        } else if (has(kBitC) && !has(LR))
            pairTo(Lc, Rc, C, h);
        else if (has(LR)) {
            // Without a centre the source is panned towards its own side. The power still adds up
            // to one: 0.8660 squared is 0.75 and 0.5 squared is 0.25.
            mix.Set(Lc, L, kCos30);
            mix.Set(Lc, R, 0.5f);
            mix.Set(Rc, L, 0.5f);
            mix.Set(Rc, R, kCos30);
        }
    }
    if (in & kBitCs) {
        if (has(kBitCs))
            mix.Set(Cs, Cs, 1.0f);
        else if (has(kBitRls | kBitRrs)) {
            // Rear speakers are preferred to the side surrounds as the closer substitute for the
            // back centre; the front is the last resort.
            mix.Set(Cs, Rls, h);
            mix.Set(Cs, Rrs, h);
        } else if (has(kBitLs | kBitRs)) {
            mix.Set(Cs, Ls, h);
            mix.Set(Cs, Rs, h);
        } else if (has(LR)) {
            mix.Set(Cs, L, h);
            mix.Set(Cs, R, h);
        } else if (has(kBitC))
            mix.Set(Cs, C, h);
    }
    if (in & (kBitLs | kBitRs)) {
        if (has(kBitLs | kBitRs))
            pairIdentity(Ls, Rs);
        else if (has(kBitCs))
            pairTo(Ls, Rs, Cs, h);
        else if (has(LR)) {
            mix.Set(Ls, L, h);
            mix.Set(Rs, R, h);
        } else if (has(kBitC))
            pairTo(Ls, Rs, C, 0.5f);
    }
    if (in & (kBitRls | kBitRrs)) {
        if (both(kBitRls | kBitRrs))
            pairIdentity(Rls, Rrs);
        else if (both(kBitLs | kBitRs) && has(kBitCs)) {
            // With a surround pair and a back centre, a rear speaker lies between them and is
            // shared by both. The next branch has no back centre, so the surround takes it at the
            // same gain and the other half of the power is dropped.
            mix.Set(Rls, Ls, h);
            mix.Set(Rls, Cs, h);
            mix.Set(Rrs, Rs, h);
            mix.Set(Rrs, Cs, h);
        } else if (both(kBitLs | kBitRs)) {
            mix.Set(Rls, Ls, h);
            mix.Set(Rrs, Rs, h);
        } else if (has(kBitCs))
            pairTo(Rls, Rrs, Cs, h);
        else if (has(LR)) {
            mix.Set(Rls, L, h);
            mix.Set(Rrs, R, h);
        } else if (has(kBitC))
            pairTo(Rls, Rrs, C, h);
    }
    if (in & (kBitLw | kBitRw)) {
        if (both(kBitLw | kBitRw))
            pairIdentity(Lw, Rw);
        else if (has(LR)) {
            mix.Set(Lw, L, h);
            mix.Set(Rw, R, h);
        } else if (has(kBitC))
            pairTo(Lw, Rw, C, h);
    }
    if (in & (kBitVhl | kBitVhr)) {
        if (has(kBitVhc)) {
            if (has(kBitVhl | kBitVhr))
                pairIdentity(Vhl, Vhr);
            else
                pairTo(Vhl, Vhr, Vhc, h);
        } else if (has(kBitVhl | kBitVhr))
            pairIdentity(Vhl, Vhr);
        else if (has(LR)) {
            mix.Set(Vhl, L, h);
            mix.Set(Vhr, R, h);
        } else if (has(kBitC))
            pairTo(Vhl, Vhr, C, h);
    }
    if (in & kBitTs) {
        if (has(kBitTs))
            mix.Set(Ts, Ts, 1.0f);
        else if (has(kBitCs))
            mix.Set(Ts, Cs, 1.0f);
        else if (both(kBitRls | kBitRrs)) {
            mix.Set(Ts, Rls, h);
            mix.Set(Ts, Rrs, h);
        } else if (both(kBitLs | kBitRs)) {
            mix.Set(Ts, Ls, h);
            mix.Set(Ts, Rs, h);
        } else if (has(LR)) {
            mix.Set(Ts, L, h);
            mix.Set(Ts, R, h);
        } else if (has(kBitC))
            mix.Set(Ts, C, h);
    }
    // The LFE channel has no fallback: without an LFE output it is left out of the mix instead of
    // being folded into the main speakers.
    if ((in & kBitLFE) && has(kBitLFE))
        mix.Set(kLabelLFE, kLabelLFE, 1.0f);
}

} // namespace

// Replaces alias labels by the plain speaker they stand for, so that equality of labels is enough
// to match channels later. Flags and coordinates stay as they were. Left Total and Right Total are
// kept, because MatrixStereoCase must still tell them from Left and Right.
void NormalizeChannelLabels(Channels& channels)
{
    for (AudioChannelDescription& d : channels) {
        switch (d.mChannelLabel) {
        case kLabelMono: d.mChannelLabel = kLabelCenter; break;
        case kLabelX:
        case kLabelHeadphonesLeft: d.mChannelLabel = kLabelLeft; break;
        case kLabelY:
        case kLabelHeadphonesRight: d.mChannelLabel = kLabelRight; break;
        default: break;
        }
    }
}

// Treats a matrix-encoded pair as ordinary stereo when that is unambiguous.
void FoldMatrixStereoLabels(Channels& channels)
{
    bool l = false, lt = false, r = false, rt = false;
    for (const AudioChannelDescription& d : channels) {
        l |= d.mChannelLabel == kLabelLeft;
        r |= d.mChannelLabel == kLabelRight;
        lt |= d.mChannelLabel == kLabelLeftTotal;
        rt |= d.mChannelLabel == kLabelRightTotal;
    }
    // If either side already has its plain label, nothing is renamed, not even the other side.
    // Renaming would give two channels called Left or Right, and label matching could no longer
    // separate them.
    if ((l && lt) || (r && rt))
        return;
    for (AudioChannelDescription& d : channels) {
        if (d.mChannelLabel == kLabelLeftTotal)
            d.mChannelLabel = kLabelLeft;
        else if (d.mChannelLabel == kLabelRightTotal)
            d.mChannelLabel = kLabelRight;
    }
}

// Relabels the input's surrounds so that two eight-speaker arrangements with different extra pairs
// line up by label. Nothing changes if either side has no recognised flavour or both have the same
// one.
void MatchSurroundFlavour(Channels& input, const Channels& output)
{
    const Flavour from = SurroundFlavour(input), to = SurroundFlavour(output);
    if (from == kNoFlavour || to == kNoFlavour || from == to)
        return;
    // In a rear input the back pair becomes the surround pair and the surround pair moves forward
    // to the direct positions: 33 to 5 and 5 to 10. The columns are old label, new label and
    // azimuth.
    static const Rewrite kRearDirect[] = {{33, 5, -135}, {34, 6, 135}, {5, 10, -90}, {6, 11, 90}, {1, 1, -45}, {2, 2, 45}};
    static const Rewrite kRearWide[] = {{33, 5, -135}, {34, 6, 135}, {5, 35, -90}, {6, 36, 90}, {1, 1, -45}, {2, 2, 45}};
    static const Rewrite kDirectRear[] = {{10, 5, -110}, {11, 6, 110}, {5, 33, -150}, {6, 34, 150}};
    static const Rewrite kDirectWide[] = {{10, 35, -90}, {11, 36, 90}, {1, 1, -45}, {2, 2, 45}};
    static const Rewrite kWideRear[] = {{35, 5, -110}, {36, 6, 110}, {5, 33, -150}, {6, 34, 150}};
    static const Rewrite kWideDirect[] = {{35, 10, -90}, {36, 11, 90}, {1, 1, -45}, {2, 2, 45}};
    const Rewrite* rules = nullptr;
    size_t count = 0;
    // The tables differ in length, so the row count has to travel with the pointer.
    auto pick = [&](const Rewrite* r, size_t n) {
        rules = r;
        count = n;
    };
#define PICK(table) pick(table, sizeof(table) / sizeof(table[0]))
    if (from == kRear)
        to == kDirect ? PICK(kRearDirect) : PICK(kRearWide);
    else if (from == kDirect)
        to == kRear ? PICK(kDirectRear) : PICK(kDirectWide);
    else
        to == kRear ? PICK(kWideRear) : PICK(kWideDirect);
#undef PICK
    // Each channel is rewritten by its label before any rewrite.
    for (AudioChannelDescription& d : input) {
        for (size_t i = 0; i < count; ++i) {
            if (rules[i].from != d.mChannelLabel)
                continue;
            d.mChannelLabel = rules[i].to;
            // The first coordinate is an azimuth in spherical descriptions alone; in rectangular
            // ones it is a distance and must not be overwritten.
            if (d.mChannelFlags & kFlagSpherical)
                d.mCoordinates[0] = rules[i].azimuth;
            // Stopping at the first match keeps rewrites from chaining. Otherwise label 33, turned
            // into 5, would meet the later row for 5 and end as 10.
            break;
        }
    }
}

// Channels without a speaker bit are skipped and duplicates collapse, so the number of set bits
// can be lower than the number of channels.
UInt32 SpeakerBitmapOfChannels(const Channels& channels)
{
    UInt32 bits = 0;
    for (const AudioChannelDescription& d : channels)
        bits |= SpeakerBit(d.mChannelLabel);
    return bits;
}

// Returns the speakers of a layout as given, without the relabelling ExpandPair does. A bitmap
// layout hands back its own bits unfiltered. A result of 0 means no usable speaker set, and
// MatrixMixMapForLayouts then avoids its identity shortcut.
UInt32 ChannelLayoutSpeakerBitmap(const AudioChannelLayout& layout)
{
    const UInt32 tag = layout.mChannelLayoutTag;
    if (tag == kTagUseBitmap)
        return layout.mChannelBitmap;
    Channels channels;
    if (tag == kTagUseDescriptions) {
        channels.assign(layout.mChannelDescriptions, layout.mChannelDescriptions + layout.mNumberChannelDescriptions);
        return SpeakerBitmapOfChannels(channels);
    }
    switch (tag) {
    case 0x690002: return kBitL | kBitR;
    // Bits 0 to 2, 4, 5 and 8 to 10 are set. Bits 9 and 10 lie outside kBitsOfRules, so a matrix
    // with this tag on either side does not reach DownMix.
    case 0x6F0008: return 0x737; // the wide pair counts as the direct surround pair
    case 0x700008:
    case 0x910010:
    case 0x920015:
    case 0xB80008: return 0;
    default: break;
    }
    if (ChannelLayoutFromTag(tag, channels) != 0 || IsDiscreteFamily(tag))
        return 0;
    return SpeakerBitmapOfChannels(channels);
}

// Fills map so that map[j] is the input channel feeding output j, or -1 for silence. A map selects
// and cannot sum, so inputs without an equal label in the output are dropped: 5.1 to stereo gives
// {0, 1}. If no label matches, the result is kUnsupportedLayoutErr with the map filled with -1,
// which NearestSpeakerChannelMap builds on.
OSStatus ChannelMapForLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& ioCount,
                              SInt32* map)
{
    Pair pair;
    OSStatus st = ExpandPair(input, output, pair);
    if (st != 0)
        return st;
    // Writes stay within the caller's capacity, and ioCount then tells how many entries are valid.
    const UInt32 n = ioCount < pair.outCount ? ioCount : pair.outCount;
    ioCount = n;
    for (UInt32 j = 0; j < n; ++j)
        map[j] = -1;
    // A mono input is copied to each output that has a usable label, instead of being matched to
    // the centre alone.
    if (input.mChannelLayoutTag == 0x640001) {
        for (UInt32 j = 0; j < n; ++j)
            if (pair.out[j].mChannelLabel != kLabelUnused && pair.out[j].mChannelLabel != kLabelUnknown)
                map[j] = 0;
        return 0;
    }
    // One output can take one input, so the first channel is chosen; a true mix of both needs the
    // matrix function.
    if (input.mChannelLayoutTag == 0x650002 && output.mChannelLayoutTag == 0x640001) {
        if (n > 0)
            map[0] = 0;
        return 0;
    }
    bool any = false;
    for (size_t i = 0; i < pair.in.size(); ++i) {
        const UInt32 label = pair.in[i].mChannelLabel;
        if (label == kLabelUnused || label == kLabelUseCoordinates || label == kLabelUnknown)
            continue;
        for (UInt32 j = 0; j < n; ++j)
            if (pair.out[j].mChannelLabel == label) {
                // Later inputs overwrite earlier ones, so of two inputs with the same label the
                // last feeds the output. One input may feed several outputs of the same label.
                map[j] = SInt32(i);
                any = true;
            }
    }
    return any ? 0 : kUnsupportedLayoutErr;
}

namespace {

// The surround pairs from front to back.
const UInt32 kRingPairs[][2] = {{kLabelLeftWide, kLabelRightWide},
                                {kLabelLeftSurroundDirect, kLabelRightSurroundDirect},
                                {kLabelLeftSurround, kLabelRightSurround},
                                {kLabelRearSurroundLeft, kLabelRearSurroundRight}};
// A pair's index in the table serves as its place on the ring, and differences of indices are the
// distances used below. Reordering the rows changes which speaker counts as nearest.
constexpr int kRingSize = int(sizeof kRingPairs / sizeof kRingPairs[0]);

// Where each ring pair sits in a layout: the channels of its left and right
// speaker, or -1 when the layout lacks the pair (one of its speakers alone
// counts as no pair).
struct RingPlaces {
    int left[kRingSize], right[kRingSize];
    std::vector<int> present; // ring indices, front to back
};

// Looks at the first count channels, so that the caller can limit the search to outputs the map
// has room for. Where a label repeats, the first channel wins.
RingPlaces FindRingPairs(const Channels& channels, size_t count)
{
    RingPlaces r;
    for (int k = 0; k < kRingSize; ++k) {
        r.left[k] = r.right[k] = -1;
        for (size_t i = 0; i < count; ++i) {
            if (channels[i].mChannelLabel == kRingPairs[k][0] && r.left[k] < 0)
                r.left[k] = int(i);
            if (channels[i].mChannelLabel == kRingPairs[k][1] && r.right[k] < 0)
                r.right[k] = int(i);
        }
        if (r.left[k] >= 0 && r.right[k] >= 0)
            r.present.push_back(k);
    }
    return r;
}

// Filters out labels that name no speaker. Discrete labels pass, so an unmatched discrete channel
// counts as unplaced.
bool IsRealSpeaker(UInt32 label)
{
    return label != kLabelUnused && label != kLabelUseCoordinates && label != kLabelUnknown;
}

bool FeedsOutput(const SInt32* map, UInt32 n, size_t input)
{
    for (UInt32 j = 0; j < n; ++j)
        if (map[j] == SInt32(input))
            return true;
    return false;
}

} // namespace

// Starts from the exact label map and then moves surround pairs that would be lost. Channels
// outside the ring are not moved: 5.1 to stereo keeps {0, 1} and reports 4 unplaced channels.
OSStatus NearestSpeakerChannelMap(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& ioCount,
                                  SInt32* map, UInt32& unplaced)
{
    unplaced = 0;
    const OSStatus exact = ChannelMapForLayouts(input, output, ioCount, map);
    // kUnsupportedLayoutErr here means that no label matched. The map is valid and all -1, so the
    // steps below may still find a place.
    if (exact != 0 && exact != kUnsupportedLayoutErr)
        return exact;
    // The mono input and stereo to mono are decided by the rules above.
    if (input.mChannelLayoutTag == 0x640001 ||
        (input.mChannelLayoutTag == 0x650002 && output.mChannelLayoutTag == 0x640001))
        return exact;
    Pair pair;
    const OSStatus expanded = ExpandPair(input, output, pair);
    if (expanded != 0)
        return expanded;
    const UInt32 n = ioCount;
    const size_t inCount = pair.in.size();
    // Requires a real slot in the map: with a capacity of 0, n is 0 and nothing may be written.
    if (inCount == 1 && pair.out.size() == 1 && n == 1) {
        map[0] = 0;
        return 0;
    }
    const RingPlaces in = FindRingPairs(pair.in, inCount);
    // Searching just the first n outputs keeps the later writes to map[out.left] and
    // map[out.right] inside the caller's array.
    const RingPlaces out = FindRingPairs(pair.out, n);
    bool pairMissing = false;
    // A pair counts as missing if either half feeds nothing. If all pairs are already placed by
    // label, the exact map is left untouched.
    for (int k : in.present)
        pairMissing |= !FeedsOutput(map, n, size_t(in.left[k])) || !FeedsOutput(map, n, size_t(in.right[k]));
    if (pairMissing && !out.present.empty()) {
        // This remaps all pairs, including those already matched. For surround and rear into side
        // and surround, the input surround moves to the side speakers and the rear takes the
        // surround speakers, so both are heard and keep their order.
        if (in.present.size() == out.present.size()) {
            // As many pairs on both sides: front to back onto front to back.
            for (size_t p = 0; p < in.present.size(); ++p) {
                map[out.left[out.present[p]]] = in.left[in.present[p]];
                map[out.right[out.present[p]]] = in.right[in.present[p]];
            }
        } else if (in.present.size() < out.present.size()) {
            for (int k : in.present) {
                if (FeedsOutput(map, n, size_t(in.left[k])) && FeedsOutput(map, n, size_t(in.right[k])))
                    continue;
                int best = -1;
                for (int o : out.present) {
                    // An output pair is free when both halves are silent. The map is updated as
                    // pairs are placed, so two input pairs cannot take the same speakers.
                    if (map[out.left[o]] != -1 || map[out.right[o]] != -1)
                        continue;
                    // The nearer pair; of two as near, the one behind.
                    if (best < 0 || std::abs(o - k) <= std::abs(best - k))
                        best = o;
                }
                if (best >= 0) {
                    map[out.left[best]] = in.left[k];
                    map[out.right[best]] = in.right[k];
                }
            }
        }
    }
    // The status is worked out again because the ring step may have filled a map that had no exact
    // match.
    bool any = false;
    for (UInt32 j = 0; j < n; ++j)
        any |= map[j] >= 0;
    for (size_t i = 0; i < inCount; ++i)
        if (IsRealSpeaker(pair.in[i].mChannelLabel) && !FeedsOutput(map, n, i))
            ++unplaced;
    return any ? 0 : kUnsupportedLayoutErr;
}

// Produces the gains from each input to each output. Special cases are tried before general ones:
// direct labels, matrix stereo by tag, identity, then DownMix or SpecialDecode. An unsupported
// combination returns an error after the matrix has been cleared and may have received direct
// gains.
OSStatus MatrixMixMapForLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& ioCount,
                                Float32* matrix)
{
    UInt32 inCount = 0, outCount = 0;
    OSStatus st = GetChannelCountForLayout(input, inCount);
    if (st == 0)
        st = GetChannelCountForLayout(output, outCount);
    if (st != 0)
        return st;
    // The 64-bit product cannot overflow, so the limit check below sees the true size before it is
    // narrowed to 32 bits.
    const uint64_t cells = uint64_t(inCount) * outCount;
    if (cells > 0xFFFFFFFFu)
        return kUnsupportedLayoutErr;
    // A null matrix is a size query: stereo to 5.1 reports 2 * 6 = 12 cells.
    if (matrix == nullptr) {
        ioCount = UInt32(cells);
        return 0;
    }
    if (ioCount < cells)
        return kLayoutParamErr;
    ioCount = UInt32(cells);
    Pair pair;
    if ((st = ExpandPair(input, output, pair)) != 0)
        return st;
    // Mixer writes just the cells a rule names, so the rest must be zero beforehand. The clear has
    // to come before the direct labels are set.
    std::memset(matrix, 0, size_t(cells) * sizeof(Float32));
    // Tags come from the layouts as the caller gave them, since relabelling the expansions must
    // not change which case applies.
    const UInt32 inTag = RecordedTag(input), outTag = RecordedTag(output);
    const Mixer mix(pair, matrix);

    for (const AudioChannelDescription& d : pair.in)
        if (DirectLabel(d.mChannelLabel))
            mix.Set(d.mChannelLabel, d.mChannelLabel, 1.0f);

    // Must run before the folding below, which would rename Left Total and Right Total and leave
    // the Set calls of these cases without a match.
    if (MatrixStereoCase(inTag, outTag, mix))
        return 0;

    FoldMatrixStereoLabels(pair.in);
    FoldMatrixStereoLabels(pair.out);
    const UInt32 givenIn = ChannelLayoutSpeakerBitmap(input), givenOut = ChannelLayoutSpeakerBitmap(output);
    // If the output has each input speaker, LFE aside, matching labels at gain 1 is enough.
    // Stereo, 0x3, into 5.1, 0x3F, sets cells 0 and 7. Both bitmaps must be non-zero, as an input
    // without speakers would otherwise pass as a subset of anything.
    if (givenIn != 0 && givenOut != 0 && ((givenIn & ~kBitLFE) & ~givenOut) == 0) {
        mix.Identity();
        return 0;
    }

    // A layout given by tag uses the fixed answers of ChannelLayoutSpeakerBitmap; the other two
    // forms use the expanded channels after relabelling and folding, so the bits agree with the
    // labels the mixer compares.
    auto sideBitmap = [](const AudioChannelLayout& layout, const Channels& channels) {
        const UInt32 tag = layout.mChannelLayoutTag;
        return tag != kTagUseDescriptions && tag != kTagUseBitmap ? ChannelLayoutSpeakerBitmap(layout)
                                                                  : SpeakerBitmapOfChannels(channels);
    };
    const UInt32 in = sideBitmap(input, pair.in), out = sideBitmap(output, pair.out);
    // DownMix would silently ignore speakers it does not know, so one bit outside its rules sends
    // the whole layout to SpecialDecode, which accepts a few tag pairs and rejects the rest.
    if (in == 0 || out == 0 || (in & ~kBitsOfRules) != 0 || (out & ~kBitsOfRules) != 0)
        return SpecialDecode(inTag, outTag, out, in, mix, matrix);
    DownMix(in, out, mix);
    return 0;
}

} // namespace ChannelLayoutEngine
