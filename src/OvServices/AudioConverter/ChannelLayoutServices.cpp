#include "OvServices/AudioConverter/ChannelLayoutServices.h"

#include <vector>

namespace {

enum : UInt32 {
    kLabelUnused = 0,
    kLabelL = 1,
    kLabelR = 2,
    kLabelC = 3,
    kLabelLFE = 4,
    kLabelLs = 5,
    kLabelRs = 6,
    kLabelLc = 7,
    kLabelRc = 8,
    kLabelCs = 9,
    kLabelMono = 42,
    kLabelUseCoordinates = 100,
    kLabelUnknown = 0xFFFFFFFFu
};

constexpr UInt32 kTagUseDescriptions = 0;
constexpr UInt32 kTagUseBitmap = 0x10000;
constexpr UInt32 kTagMono = 0x640001;
constexpr UInt32 kTagStereo = 0x650002;

struct KnownTag {
    UInt32 mTag;
    UInt32 mLabels[8];
};

// Channel orders of the tags this form knows.
const KnownTag kKnownTags[] = {
    {kTagMono, {kLabelMono}},
    {kTagStereo, {kLabelL, kLabelR}},
    {0x6A0002, {kLabelL, kLabelR}},
    {0x6C0004, {kLabelL, kLabelR, kLabelLs, kLabelRs}},
    {0x710003, {kLabelL, kLabelR, kLabelC}},
    {0x720003, {kLabelC, kLabelL, kLabelR}},
    {0x730004, {kLabelL, kLabelR, kLabelC, kLabelCs}},
    {0x740004, {kLabelC, kLabelL, kLabelR, kLabelCs}},
    {0x750005, {kLabelL, kLabelR, kLabelC, kLabelLs, kLabelRs}},
    {0x760005, {kLabelL, kLabelR, kLabelLs, kLabelRs, kLabelC}},
    {0x770005, {kLabelL, kLabelC, kLabelR, kLabelLs, kLabelRs}},
    {0x780005, {kLabelC, kLabelL, kLabelR, kLabelLs, kLabelRs}},
    {0x790006, {kLabelL, kLabelR, kLabelC, kLabelLFE, kLabelLs, kLabelRs}},
    {0x7A0006, {kLabelL, kLabelR, kLabelLs, kLabelRs, kLabelC, kLabelLFE}},
    {0x7B0006, {kLabelL, kLabelC, kLabelR, kLabelLs, kLabelRs, kLabelLFE}},
    {0x7C0006, {kLabelC, kLabelL, kLabelR, kLabelLs, kLabelRs, kLabelLFE}},
    {0x7E0008, {kLabelL, kLabelR, kLabelC, kLabelLFE, kLabelLs, kLabelRs, kLabelLc, kLabelRc}},
    {0x840004, {kLabelL, kLabelR, kLabelLs, kLabelRs}},
    {0x850003, {kLabelL, kLabelR, kLabelLFE}},
    {0x880004, {kLabelL, kLabelR, kLabelC, kLabelLFE}},
};

const KnownTag* FindTag(UInt32 tag)
{
    for (const KnownTag& known : kKnownTags) {
        if (known.mTag == tag)
            return &known;
    }
    return nullptr;
}

UInt32 CountBits(UInt32 bits)
{
    UInt32 n = 0;
    for (; bits != 0; bits &= bits - 1)
        ++n;
    return n;
}

// The labels of a layout, in channel order.
OSStatus ExpandLabels(const AudioChannelLayout& layout, std::vector<UInt32>& labels)
{
    labels.clear();
    if (layout.mChannelLayoutTag == kTagUseDescriptions) {
        for (UInt32 i = 0; i < layout.mNumberChannelDescriptions; ++i)
            labels.push_back(layout.mChannelDescriptions[i].mChannelLabel);
        return 0;
    }
    if (layout.mChannelLayoutTag == kTagUseBitmap) {
        for (UInt32 bit = 0; bit < 32; ++bit) {
            if ((layout.mChannelBitmap & (1u << bit)) != 0)
                labels.push_back(bit < 18 ? bit + 1 : kLabelUnknown);
        }
        return 0;
    }
    const KnownTag* known = FindTag(layout.mChannelLayoutTag);
    if (known == nullptr)
        return kChannelLayoutUnknownTagErr;
    for (UInt32 i = 0; i < (known->mTag & 0xFFFF); ++i)
        labels.push_back(known->mLabels[i]);
    return 0;
}

bool RealChannel(UInt32 label)
{
    return label != kLabelUnused && label != kLabelUnknown;
}

} // namespace

OSStatus GetChannelCountForLayout(const AudioChannelLayout& layout, UInt32& channels)
{
    if (layout.mChannelLayoutTag == kTagUseDescriptions) {
        channels = layout.mNumberChannelDescriptions;
        return 0;
    }
    if (layout.mChannelLayoutTag == kTagUseBitmap) {
        channels = CountBits(layout.mChannelBitmap);
        return 0;
    }
    if (FindTag(layout.mChannelLayoutTag) == nullptr)
        return kChannelLayoutUnknownTagErr;
    channels = layout.mChannelLayoutTag & 0xFFFF;
    return 0;
}

OSStatus ChannelMapFromLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& count,
                               SInt32* map)
{
    std::vector<UInt32> in;
    std::vector<UInt32> out;
    OSStatus status = ExpandLabels(input, in);
    if (status == 0)
        status = ExpandLabels(output, out);
    if (status != 0)
        return status;
    if (count > out.size())
        count = static_cast<UInt32>(out.size());
    for (UInt32 o = 0; o < count; ++o)
        map[o] = -1;

    if (in.size() == 1) {
        for (UInt32 o = 0; o < count; ++o) {
            if (RealChannel(out[o]))
                map[o] = 0;
        }
        return 0;
    }
    if (in.size() == 2 && out.size() == 1) {
        if (count > 0)
            map[0] = 0;
        return 0;
    }
    bool matched = false;
    for (UInt32 o = 0; o < count; ++o) {
        const UInt32 label = out[o];
        if (label == kLabelUnused || label == kLabelUseCoordinates || label == kLabelUnknown)
            continue;
        for (UInt32 i = 0; i < in.size(); ++i) {
            if (in[i] == label) {
                map[o] = static_cast<SInt32>(i); // a later input of the same label wins
                matched = true;
            }
        }
    }
    return matched ? 0 : static_cast<OSStatus>(TVX_FOURCC('f', 'm', 't', '?'));
}
