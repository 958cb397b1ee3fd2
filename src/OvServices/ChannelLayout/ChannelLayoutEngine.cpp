#include "OvServices/ChannelLayout/ChannelLayoutEngine.h"

#include <cstring>
#include <string>

namespace ChannelLayoutEngine {
namespace {

const LabelInfo kLabels[] = {
    {0, "Unused", "_", false, 0, 0},
    {1, "Left", "L", true, -30, 0},
    {2, "Right", "R", true, 30, 0},
    {3, "Center", "C", true, 0, 0},
    {4, "LFE Screen", "LFE", false, 0, 0},
    {5, "Left Surround", "Ls", true, -110, 0},
    {6, "Right Surround", "Rs", true, 110, 0},
    {7, "Left Center", "Lc", true, -15, 0},
    {8, "Right Center", "Rc", true, 15, 0},
    {9, "Center Surround", "Cs", true, 180, 0},
    {10, "Left Surround Direct", "Lsd", true, -110, 0},
    {11, "Right Surround Direct", "Rsd", true, 110, 0},
    {12, "Top Center Surround", "Ts", true, 0, 90},
    {13, "Vertical Height Left", "Vhl", true, -45, 45},
    {14, "Vertical Height Center", "Vhc", true, 0, 30},
    {15, "Vertical Height Right", "Vhr", true, 45, 45},
    {16, "Top Back Left", "Tbl", true, -150, 30},
    {17, "Top Back Center", "Tbc", true, 180, 30},
    {18, "Top Back Right", "Tbr", true, 150, 30},
    {33, "Rear Surround Left", "Rls", true, -150, 0},
    {34, "Rear Surround Right", "Rrs", true, 150, 0},
    {35, "Left Wide", "Lw", true, -60, 0},
    {36, "Right Wide", "Rw", true, 60, 0},
    {37, "LFE2", "LFE2", false, 0, 0},
    {38, "Left Total", "Lt", false, 0, 0},
    {39, "Right Total", "Rt", false, 0, 0},
    {40, "Hearing Impaired", "HI", false, 0, 0},
    {41, "Narration", "VI-N", false, 0, 0},
    {42, "Mono", "Mono", false, 0, 0},
    {43, "Dialog Centric Mix", "Dlg", false, 0, 0},
    {44, "Center Surround Direct", "Csd", true, 180, 0},
    {45, "Haptic", "Haptic", false, 0, 0},
    {100, nullptr, nullptr, false, 0, 0},
    {200, "Ambisonic W", "W", false, 0, 0},
    {201, "Ambisonic X", "X", false, 0, 0},
    {202, "Ambisonic Y", "Y", false, 0, 0},
    {203, "Ambisonic Z", "Z", false, 0, 0},
    {204, "Mid", "Mid", false, 0, 0},
    {205, "Side", "Side", false, 0, 0},
    {206, "X", "X", false, 0, 0},
    {207, "Y", "Y", false, 0, 0},
    {301, "Headphones Left", "phoneL", true, -30, 0},
    {302, "Headphones Right", "phoneR", true, 30, 0},
    {304, "Click Track", "Click", false, 0, 0},
    {305, "Foreign Language", "Lang", false, 0, 0},
    {400, "Discrete", "Discrete", false, 0, 0},
    {0xFFFFFFFFu, "Unknown", "?", false, 0, 0},
};

struct TagRow {
    UInt32 tag;
    const char* name;
};

// The known tags in table order (the discrete family sits between 0x92 and
// 0x94 and is not a row).
const TagRow kTags[] = {
    {0x640001, "Mono"}, {0x650002, "Stereo (L R)"}, {0x660002, "Stereo Headphones"},
    {0x670002, "Matrix Stereo (Lt Rt)"}, {0x680002, "Mid-Side"}, {0x690002, "X-Y"}, {0x6A0002, "Binaural"},
    {0x6B0004, "Ambisonic B Format (W X Y Z)"}, {0x6C0004, "Quadraphonic"}, {0x6D0005, "Pentagonal"},
    {0x6E0006, "Hexagonal"}, {0x6F0008, "Octagonal"}, {0x700008, "Cube"}, {0x710003, "3.0 (L R C)"},
    {0x720003, "3.0 (C L R)"}, {0x730004, "4.0 (L R C Cs)"}, {0x740004, "4.0 (C L R Cs)"},
    {0x750005, "5.0 (L R C Ls Rs)"}, {0x760005, "5.0 (L R Ls Rs C)"}, {0x770005, "5.0 (L C R Ls Rs)"},
    {0x780005, "5.0 (C L R Ls Rs)"}, {0x790006, "5.1 (L R C LFE Ls Rs)"}, {0x7A0006, "5.1 (L R Ls Rs C LFE)"},
    {0x7B0006, "5.1 (L C R Ls Rs LFE)"}, {0x7C0006, "5.1 (C L R Ls Rs LFE)"},
    {0x7D0007, "6.1 (L R C LFE Ls Rs Cs)"}, {0x7E0008, "7.1 (L R C LFE Ls Rs Lc Rc)"},
    {0x7F0008, "7.1 (C Lc Rc L R Ls Rs LFE)"}, {0x800008, "7.1 (L R C LFE Ls Rs Rls Rrs)"},
    {0x810008, "7.1 (L R Ls Rs C LFE Lc Rc)"}, {0x820008, "SMPTE DTV (L R C LFE Ls Rs Lt Rt)"},
    {0x830003, "3.0 (L R Cs)"}, {0x840004, "4.0 (L R Ls Rs)"}, {0x850003, "2.1 (L R LFE)"},
    {0x860004, "3.1 (L R LFE Cs)"}, {0x870005, "4.1 (L R LFE Ls Rs)"}, {0x880004, "3.1 (L R C LFE)"},
    {0x890005, "4.1 (L R C LFE Cs)"}, {0x8A0005, "4.1 (L R Ls Rs LFE)"}, {0x8B0006, "6.0 (L R Ls Rs C Cs)"},
    {0x8C0007, "7.0 (L R Ls Rs C Rls Rrs)"}, {0x8D0006, "6.0 (C L R Ls Rs Cs)"},
    {0x8E0007, "6.1 (C L R Ls Rs Cs LFE)"}, {0x8F0007, "7.0 (C L R Ls Rs Rls Rrs)"},
    {0x900008, "8.0 (C L R Ls Rs Rls Rrs Cs)"}, {0x910010, "TMH 10.2 (16 channel)"},
    {0x920015, "TMH 10.2 (21 channel)"}, {0x940007, "7.0 (L R Ls Rs C Lc Rc)"}, {0x950002, "1.1 (C LFE)"},
    {0x960003, "3.0 (L C R)"}, {0x970004, "4.0 (L C R Cs)"}, {0x980004, "3.1 (L C R LFE)"},
    {0x990004, "3.1 (L R Cs LFE)"}, {0x9A0005, "4.1 (L C R Cs LFE)"}, {0x9B0006, "6.0 (L C R Ls Rs Cs)"},
    {0x9C0007, "7.0 (L C R Ls Rs Rls Rrs)"}, {0x9D0007, "6.1 (L C R Ls Rs LFE Cs)"},
    {0x9E0007, "6.1 (L C R Ls Rs LFE Ts)"}, {0x9F0007, "6.1 (L C R Ls Rs LFE Vhc)"},
    {0xA00008, "7.1 (L C R Ls Rs LFE Rls Rrs)"}, {0xA10008, "7.1 (L C R Ls Rs LFE Lc Rc)"},
    {0xA20008, "7.1 (L C R Ls Rs LFE Lsd Rsd)"}, {0xA30008, "7.1 (L C R Ls Rs LFE Lw Rw)"},
    {0xA40008, "7.1 (L C R Ls Rs LFE Vhl Vhr)"}, {0xA50008, "7.1 (L C R Ls Rs LFE Cs Ts)"},
    {0xA60008, "7.1 (L C R Ls Rs LFE Cs Vhc)"}, {0xA70008, "7.1 (L C R Ls Rs LFE Ts Vhc)"},
    {0xA80004, "3.1 (C L R LFE)"}, {0xA90005, "4.1 (C L R Cs LFE)"}, {0xAA0006, "6.0 (Lc Rc L R Ls Rs)"},
    {0xAB0006, "6.0 (C L R Rls Rrs Ts)"}, {0xAC0006, "6.0 (C Cs L R Rls Rrs)"},
    {0xAD0007, "6.1 (Lc Rc L R Ls Rs LFE)"}, {0xAE0007, "6.1 (C L R Rls Rrs Ts LFE)"},
    {0xAF0007, "6.1 (C Cs L R Rls Rrs LFE)"}, {0xB00007, "7.1 (Lc C Rc L R Ls Rs)"},
    {0xB10008, "7.1 (Lc C Rc L R Ls Rs LFE)"}, {0xB20008, "8.0 (Lc Rc L R Ls Rs Rls Rrs)"},
    {0xB30008, "8.0 (Lc C Rc L R Ls Cs Rs)"}, {0xB40009, "8.1 (Lc Rc L R Ls Rs Rls Rrs LFE)"},
    {0xB50009, "8.1 (Lc C Rc L R Ls Cs Rs LFE)"}, {0xB60007, "6.1 (C L R Ls Rs LFE Cs)"},
    {0xB70008, "7.1 (C L R Ls Rs Rls Rrs LFE)"}, {0xB80008, "7.1 (C L R Ls Rs LFE Vhl Vhr)"},
};

const TagRow* FindTagRow(UInt32 tag)
{
    const UInt32 high = tag >> 16;
    if (high < 0x64 || high > 0xB8 || high == 0x93)
        return nullptr;
    const size_t index = high < 0x93 ? high - 0x64 : high - 0x65;
    return kTags[index].tag == tag ? &kTags[index] : nullptr;
}

// A channel of a tag's expansion: a label and, for the geometric tags, a
// spherical position.
struct TagChannel {
    UInt32 label;
    bool positioned;
    Float32 azimuth, elevation;
};

UInt32 LabelOfShortName(const std::string& shortName)
{
    for (const LabelInfo& info : kLabels) {
        // The Ambisonic letters are spelt out by their own tag; X and Y here
        // are the X-Y pair.
        if (info.label >= kLabelAmbisonicW && info.label <= kLabelAmbisonicZ)
            continue;
        if (info.shortName != nullptr && shortName == info.shortName)
            return info.label;
    }
    return kLabelUnknown;
}

std::vector<TagChannel> Plain(std::initializer_list<UInt32> labels)
{
    std::vector<TagChannel> out;
    for (UInt32 l : labels)
        out.push_back({l, false, 0, 0});
    return out;
}

std::vector<TagChannel> Ring(std::initializer_list<UInt32> labels, std::initializer_list<Float32> azimuths)
{
    std::vector<TagChannel> out;
    auto a = azimuths.begin();
    for (UInt32 l : labels)
        out.push_back({l, true, *a++, 0});
    return out;
}

std::vector<TagChannel> ChannelsOfRow(const TagRow& row)
{
    switch (row.tag) {
    case 0x640001: return Plain({kLabelMono});
    case 0x660002: return Plain({kLabelHeadphonesLeft, kLabelHeadphonesRight});
    case 0x680002: return Plain({kLabelMid, kLabelSide});
    case 0x690002: return Plain({kLabelX, kLabelY});
    case 0x6A0002: return Plain({kLabelLeft, kLabelRight});
    case 0x6B0004: return Plain({kLabelAmbisonicW, kLabelAmbisonicX, kLabelAmbisonicY, kLabelAmbisonicZ});
    case 0x6C0004: return Ring({1, 2, 5, 6}, {-45, 45, -135, 135});
    case 0x6D0005: return Ring({1, 2, 5, 6, 3}, {-72, 72, -144, 144, 0});
    case 0x6E0006: return Ring({1, 2, 5, 6, 3, 9}, {-60, 60, -120, 120, 0, 180});
    case 0x6F0008: return Ring({1, 2, 5, 6, 3, 9, 35, 36}, {-45, 45, -135, 135, 0, 180, -90, 90});
    case 0x700008: {
        std::vector<TagChannel> out = Ring({1, 2, 5, 6}, {-45, 45, -135, 135});
        for (Float32 az : {-45.0f, 45.0f, -135.0f, 135.0f})
            out.push_back({kLabelUseCoordinates, true, az, 45});
        return out;
    }
    case 0x910010:
    case 0x920015: {
        std::vector<TagChannel> out = Plain({1, 2, 3, 14, 10, 11, 5, 6, 13, 15, 35, 36, 44, 9, 4, 37});
        if (row.tag == 0x920015)
            for (UInt32 l : {7u, 8u, 40u, 41u, 45u})
                out.push_back({l, false, 0, 0});
        return out;
    }
    default: break;
    }
    // The name ends in the parenthesised list of short labels.
    std::vector<TagChannel> out;
    const char* open = std::strchr(row.name, '(');
    if (open == nullptr)
        return out;
    std::string list(open + 1);
    list.erase(list.find(')'));
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string::npos)
            end = list.size();
        out.push_back({LabelOfShortName(list.substr(pos, end - pos)), false, 0, 0});
        pos = end + 1;
    }
    return out;
}

// The expansions of all rows, built once.
const std::vector<std::vector<TagChannel>>& RowChannels()
{
    static const std::vector<std::vector<TagChannel>> sChannels = [] {
        std::vector<std::vector<TagChannel>> all;
        for (const TagRow& row : kTags)
            all.push_back(ChannelsOfRow(row));
        return all;
    }();
    return sChannels;
}

UInt32 CountBits(UInt32 bits)
{
    UInt32 n = 0;
    for (; bits != 0; bits &= bits - 1)
        ++n;
    return n;
}

const UInt32 kBitmapTags[][2] = {
    {3, 0x650002}, {4, 0x640001}, {7, 0x710003}, {11, 0x850003}, {15, 0x880004},
    {51, 0x840004}, {55, 0x750005}, {59, 0x870005}, {63, 0x790006}, {255, 0x7E0008},
    {259, 0x830003}, {263, 0x730004}, {267, 0x860004}, {271, 0x890005}, {319, 0x7D0007},
};

UInt32 FoldLabel(UInt32 label)
{
    switch (label) {
    case kLabelMono: return kLabelCenter;
    case kLabelX:
    case kLabelHeadphonesLeft: return kLabelLeft;
    case kLabelY:
    case kLabelHeadphonesRight: return kLabelRight;
    default: return label;
    }
}

bool ValidDescriptionLabel(UInt32 l)
{
    return l <= 18 || (l >= 33 && l <= 45) || (l >= 200 && l <= 207) || l == 301 || l == 302 || l == 304 ||
           l == 305 || l == 400 || IsDiscreteLabel(l) || l == kLabelUnknown;
}

} // namespace

const LabelInfo* FindLabel(UInt32 label)
{
    for (const LabelInfo& info : kLabels)
        if (info.label == label)
            return &info;
    return nullptr;
}

const std::vector<UInt32>& KnownTags()
{
    static const std::vector<UInt32> sTags = [] {
        std::vector<UInt32> tags;
        for (const TagRow& row : kTags)
            tags.push_back(row.tag);
        return tags;
    }();
    return sTags;
}

const char* TagName(UInt32 tag)
{
    const TagRow* row = FindTagRow(tag);
    return row != nullptr ? row->name : nullptr;
}

bool IsKnownTag(UInt32 tag) { return FindTagRow(tag) != nullptr; }

UInt32 TagChannelCount(UInt32 tag)
{
    return IsKnownTag(tag) || IsDiscreteFamily(tag) ? (tag & 0xFFFF) : 0;
}

OSStatus GetChannelCountForLayout(const AudioChannelLayout& layout, UInt32& channels)
{
    const UInt32 tag = layout.mChannelLayoutTag;
    if (tag == kTagUseDescriptions)
        channels = layout.mNumberChannelDescriptions;
    else if (tag == kTagUseBitmap)
        channels = CountBits(layout.mChannelBitmap);
    else if (IsDiscreteFamily(tag) || tag >= kTagUnknownFamily || IsKnownTag(tag))
        channels = tag & 0xFFFF;
    else {
        channels = 0;
        return kUnknownLayoutErr;
    }
    return 0;
}

void SetDefaultChannelPosition(AudioChannelDescription& d)
{
    if ((d.mChannelFlags & (kFlagRectangular | kFlagSpherical)) != 0)
        return;
    const LabelInfo* info = FindLabel(d.mChannelLabel);
    if (info != nullptr && info->hasPosition) {
        d.mChannelFlags = kFlagSpherical;
        d.mCoordinates[0] = info->azimuth;
        d.mCoordinates[1] = info->elevation;
        d.mCoordinates[2] = 1.0f;
    } else {
        d.mChannelFlags = 0;
        d.mCoordinates[0] = d.mCoordinates[1] = d.mCoordinates[2] = 0;
    }
}

OSStatus ChannelLayoutFromTag(UInt32 tag, Channels& out)
{
    out.clear();
    if (tag == kTagUseBitmap)
        return kUnsupportedLayoutErr;
    const UInt32 count = TagChannelCount(tag);
    out.assign(count, AudioChannelDescription{});
    if (IsDiscreteFamily(tag)) {
        for (UInt32 i = 0; i < count; ++i)
            out[i].mChannelLabel = kLabelDiscrete0 + i;
    } else {
        const TagRow* row = FindTagRow(tag);
        if (row == nullptr) {
            out.clear();
            return kUnknownLayoutErr;
        }
        const std::vector<TagChannel>& channels = RowChannels()[size_t(row - kTags)];
        for (UInt32 i = 0; i < count && i < channels.size(); ++i) {
            out[i].mChannelLabel = channels[i].label;
            if (channels[i].positioned) {
                out[i].mChannelFlags = kFlagSpherical;
                out[i].mCoordinates[0] = channels[i].azimuth;
                out[i].mCoordinates[1] = channels[i].elevation;
                out[i].mCoordinates[2] = 1.0f;
            }
        }
    }
    for (AudioChannelDescription& d : out)
        SetDefaultChannelPosition(d);
    return 0;
}

void ChannelLayoutFromBitmap(UInt32 bitmap, Channels& out)
{
    out.assign(CountBits(bitmap), AudioChannelDescription{});
    size_t next = 0;
    for (UInt32 bit = 0; bit < 18; ++bit)
        if ((bitmap & (1u << bit)) != 0)
            out[next++].mChannelLabel = bit + 1;
    for (; next < out.size(); ++next)
        out[next].mChannelLabel = kLabelUnknown;
    for (AudioChannelDescription& d : out)
        SetDefaultChannelPosition(d);
}

OSStatus ExpandChannelLayout(const AudioChannelLayout& layout, Channels& out)
{
    if (layout.mChannelLayoutTag == kTagUseDescriptions) {
        out.assign(layout.mChannelDescriptions, layout.mChannelDescriptions + layout.mNumberChannelDescriptions);
        return 0;
    }
    if (layout.mChannelLayoutTag == kTagUseBitmap) {
        ChannelLayoutFromBitmap(layout.mChannelBitmap, out);
        return 0;
    }
    return ChannelLayoutFromTag(layout.mChannelLayoutTag, out);
}

void WriteLayout(UInt32 tag, UInt32 bitmap, const Channels& channels, AudioChannelLayout& out)
{
    out.mChannelLayoutTag = tag;
    out.mChannelBitmap = bitmap;
    out.mNumberChannelDescriptions = UInt32(channels.size());
    if (!channels.empty())
        std::memcpy(out.mChannelDescriptions, channels.data(), channels.size() * sizeof(AudioChannelDescription));
}

UInt32 ChannelBitmapToLayoutTag(UInt32 bitmap)
{
    for (const auto& row : kBitmapTags)
        if (row[0] == bitmap)
            return row[1];
    return kTagUseBitmap;
}

OSStatus LayoutTagForChannelLayout(const AudioChannelLayout& layout, UInt32& tag)
{
    if (layout.mChannelLayoutTag == kTagUseBitmap) {
        tag = ChannelBitmapToLayoutTag(layout.mChannelBitmap);
        return tag == kTagUseBitmap ? kUnknownLayoutErr : 0;
    }
    if (layout.mChannelLayoutTag != kTagUseDescriptions) {
        UInt32 channels = 0;
        OSStatus st = GetChannelCountForLayout(layout, channels);
        if (st != 0)
            return st;
        tag = layout.mChannelLayoutTag;
        return 0;
    }
    const UInt32 n = layout.mNumberChannelDescriptions;
    const AudioChannelDescription* given = layout.mChannelDescriptions;
    Channels candidate;
    for (int pass = 0; pass < 2; ++pass) {
        auto tryTag = [&](UInt32 t) {
            if (ChannelLayoutFromTag(t, candidate) != 0 || candidate.size() != n)
                return false;
            for (UInt32 i = 0; i < n; ++i) {
                UInt32 a = candidate[i].mChannelLabel, b = given[i].mChannelLabel;
                if (pass == 1) {
                    a = FoldLabel(a);
                    b = FoldLabel(b);
                }
                if (a != b)
                    return false;
            }
            return true;
        };
        // The discrete family stands in the table just before the 0x94 row.
        for (const TagRow& row : kTags) {
            if ((row.tag >> 16) == 0x94 && n <= 0xFFFF && tryTag(kTagDiscreteFamily + n)) {
                tag = kTagDiscreteFamily + n;
                return 0;
            }
            if ((row.tag & 0xFFFF) == n && tryTag(row.tag)) {
                tag = row.tag;
                return 0;
            }
        }
    }
    return kUnknownLayoutErr;
}

UInt32 TagsForChannelCount(UInt32 count, UInt32* tags, UInt32 capacity)
{
    UInt32 found = 0;
    for (const TagRow& row : kTags) {
        if ((row.tag & 0xFFFF) != count)
            continue;
        if (found < capacity && tags != nullptr)
            tags[found] = row.tag;
        ++found;
    }
    return found;
}

OSStatus ValidateChannelLayout(const AudioChannelLayout* layout, UInt32 size)
{
    if (layout == nullptr || size < 12)
        return kLayoutParamErr;
    const UInt32 n = layout->mNumberChannelDescriptions;
    if ((size == 12 && n != 0) || uint64_t(size) < 12 + 20 * uint64_t(n))
        return kLayoutParamErr;
    UInt32 channels = 0;
    OSStatus st = GetChannelCountForLayout(*layout, channels);
    if (st != 0)
        return st;
    if (n == 0)
        return 0;
    if (n != channels)
        return kLayoutParamErr;
    if (layout->mChannelLayoutTag != kTagUseDescriptions) {
        Channels expected;
        if (layout->mChannelLayoutTag == kTagUseBitmap)
            ChannelLayoutFromBitmap(layout->mChannelBitmap, expected);
        else if ((st = ChannelLayoutFromTag(layout->mChannelLayoutTag, expected)) != 0)
            return st;
        if (expected.size() != n)
            return kLayoutParamErr;
        for (UInt32 i = 0; i < n; ++i)
            if (expected[i].mChannelLabel != layout->mChannelDescriptions[i].mChannelLabel)
                return kLayoutParamErr;
        return 0;
    }
    for (UInt32 i = 0; i < n; ++i)
        if (!ValidDescriptionLabel(layout->mChannelDescriptions[i].mChannelLabel))
            return kUnknownLayoutErr;
    return 0;
}

OSStatus AreChannelLayoutsEquivalent(const AudioChannelLayout& a, const AudioChannelLayout& b, UInt32& equal)
{
    equal = 0;
    Channels x, y;
    OSStatus st = ExpandChannelLayout(a, x);
    if (st == 0)
        st = ExpandChannelLayout(b, y);
    if (st != 0)
        return st;
    if (x.size() != y.size())
        return 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].mChannelLabel != y[i].mChannelLabel)
            return 0;
        if (x[i].mChannelLabel == kLabelUseCoordinates) {
            if (x[i].mChannelFlags != y[i].mChannelFlags)
                return 0;
            for (int c = 0; c < 3; ++c)
                if (!(x[i].mCoordinates[c] == y[i].mCoordinates[c]))
                    return 0;
        }
    }
    equal = 1;
    return 0;
}

OSStatus ChannelLayoutHash(const AudioChannelLayout& layout, UInt32& hash)
{
    hash = 0;
    Channels channels;
    OSStatus st = ExpandChannelLayout(layout, channels);
    if (st != 0)
        return st;
    UInt32 h = 0;
    for (const AudioChannelDescription& d : channels) {
        h += 7u * d.mChannelLabel;
        if (d.mChannelLabel == kLabelUseCoordinates) {
            const Float32 sum =
                ((11.0f * d.mCoordinates[1] + 7.0f * d.mCoordinates[0]) + 13.0f * d.mCoordinates[2]) + Float32(h);
            // Out-of-range sums (NaN included) hash as 0 rather than invoking
            // an undefined conversion.
            h = (sum >= 0.0f && sum < 4294967296.0f) ? UInt32(sum)
                : (sum < 0.0f && sum > -2147483648.0f) ? UInt32(SInt32(sum)) : 0u;
        }
    }
    hash = h;
    return 0;
}

} // namespace ChannelLayoutEngine
