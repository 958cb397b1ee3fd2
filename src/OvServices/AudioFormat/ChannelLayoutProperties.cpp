// The properties of the channel-layout engine, the channel maps and mixing
// coefficients, the localized names and the balance and panning gains. The
// front has checked each row's specifier and data sizes that it can check
// alone; the checks that need the layout engine (channel counts of a tag, a
// bitmap or a layout) and the answers are made here.
#include "OvServices/AudioFormat/AudioFormatInternal.h"

#include "OvServices/AudioFormat/ChannelNames.h"
#include "OvServices/AudioFormat/PanningCoefficients.h"
#include "OvServices/ChannelLayout/ChannelLayoutEngine.h"

#include <cstring>
#include <vector>

using namespace ChannelLayoutEngine;

namespace {

UInt32 U32(const void* p, size_t offset = 0)
{
    UInt32 v;
    std::memcpy(&v, static_cast<const UInt8*>(p) + offset, 4);
    return v;
}

const AudioChannelLayout* LayoutAt(const void* spec, size_t offset)
{
    const AudioChannelLayout* layout;
    std::memcpy(&layout, static_cast<const UInt8*>(spec) + offset, sizeof(layout));
    return layout;
}

void PutU32(void* data, UInt32 v) { std::memcpy(data, &v, 4); }

UInt32 CountBits(UInt32 bits)
{
    UInt32 n = 0;
    for (; bits != 0; bits &= bits - 1)
        ++n;
    return n;
}

// The channel count of a layout that a record points at.
OSStatus PointedChannels(const AudioChannelLayout* layout, UInt32& channels)
{
    if (layout == nullptr)
        return kLayoutParamErr;
    return GetChannelCountForLayout(*layout, channels);
}

// Size of the value, for the rows whose size depends on the specifier.
OSStatus ValueSize(UInt32 id, const void* spec, UInt32& size)
{
    UInt32 channels = 0;
    OSStatus st = 0;
    switch (id) {
    case kAudioFormatProperty_ChannelLayoutForTag:
        size = 12 + 20 * TagChannelCount(U32(spec));
        return 0;
    case kAudioFormatProperty_ChannelLayoutForBitmap:
        size = 12 + 20 * CountBits(U32(spec));
        return 0;
    case kAudioFormatProperty_TagsForNumberOfChannels:
        size = 4 * TagsForChannelCount(U32(spec), nullptr, 0);
        return 0;
    case kAudioFormatProperty_ChannelMap:
        st = PointedChannels(LayoutAt(spec, 8), channels);
        break;
    case kAudioFormatProperty_MatrixMixMap: {
        const AudioChannelLayout *in = LayoutAt(spec, 0), *out = LayoutAt(spec, 8);
        if (in == nullptr || out == nullptr)
            return kLayoutParamErr;
        UInt32 cells = 0;
        st = MatrixMixMapForLayouts(*in, *out, cells, nullptr);
        if (st == 0 && cells > 0x3FFFFFFFu)
            st = kUnsupportedLayoutErr;
        size = 4 * cells;
        return st;
    }
    case kAudioFormatProperty_BalanceFade: st = PointedChannels(LayoutAt(spec, 16), channels); break;
    case kAudioFormatProperty_PanningMatrix: st = PointedChannels(LayoutAt(spec, 24), channels); break;
    default: return kAudioFormatUnsupportedPropertyError;
    }
    if (st == 0 && channels > 0x3FFFFFFFu)
        st = kUnsupportedLayoutErr;
    size = 4 * channels;
    return st;
}

// A layout given as bytes: the descriptions of a description layout must lie
// within them.
bool LayoutFits(UInt32 S, const void* spec)
{
    return S >= 12 && uint64_t(S) >= 12 + 20 * uint64_t(U32(spec, 8));
}

OSStatus NameAnswer(OSStatus st, PlStringRef name, void* data, UInt32* ioSize)
{
    if (st != 0)
        return st;
    std::memcpy(data, &name, sizeof(name));
    *ioSize = sizeof(name);
    return 0;
}

} // namespace

OSStatus ChannelLayoutPropertyInfo(UInt32 propertyID, UInt32, const void* specifier, UInt32* outSize)
{
    UInt32 size = 0;
    OSStatus st = ValueSize(propertyID, specifier, size);
    if (st == 0)
        *outSize = size;
    return st;
}

OSStatus ChannelLayoutProperty(UInt32 id, UInt32 S, const void* spec, UInt32* ioSize, void* data)
{
    if (id == kAudioFormatProperty_ValidateChannelLayout)
        return ValidateChannelLayout(static_cast<const AudioChannelLayout*>(spec), spec != nullptr ? S : 0);
    const UInt32 D = *ioSize;
    UInt32 need = 0;
    OSStatus st = 0;
    switch (id) {
    case kAudioFormatProperty_ChannelLayoutForTag:
    case kAudioFormatProperty_ChannelLayoutForBitmap: {
        if ((st = ValueSize(id, spec, need)) != 0)
            return st;
        if (D < need)
            return kAudioFormatBadPropertySizeError;
        Channels channels;
        if (id == kAudioFormatProperty_ChannelLayoutForTag) {
            if ((st = ChannelLayoutFromTag(U32(spec), channels)) != 0)
                return st;
            WriteLayout(U32(spec), 0, channels, *static_cast<AudioChannelLayout*>(data));
        } else {
            ChannelLayoutFromBitmap(U32(spec), channels);
            WriteLayout(0, 0, channels, *static_cast<AudioChannelLayout*>(data));
        }
        return 0;
    }
    case kAudioFormatProperty_NumberOfChannelsForLayout:
    case kAudioFormatProperty_TagForChannelLayout: {
        UInt32 value = 0;
        const auto& layout = *static_cast<const AudioChannelLayout*>(spec);
        st = id == kAudioFormatProperty_NumberOfChannelsForLayout ? GetChannelCountForLayout(layout, value)
                                                                  : LayoutTagForChannelLayout(layout, value);
        if (st != 0)
            return st;
        PutU32(data, value);
        *ioSize = 4;
        return 0;
    }
    case kAudioFormatProperty_TagsForNumberOfChannels: {
        std::vector<UInt32> tags(D / 4);
        const UInt32 found = TagsForChannelCount(U32(spec), tags.data(), UInt32(tags.size()));
        const UInt32 written = found < tags.size() ? found : UInt32(tags.size());
        if (written != 0)
            std::memcpy(data, tags.data(), 4 * size_t(written));
        *ioSize = 4 * found;
        return 0;
    }
    case kAudioFormatProperty_AreChannelLayoutsEquivalent: {
        const AudioChannelLayout *a = LayoutAt(spec, 0), *b = LayoutAt(spec, 8);
        if (a == nullptr || b == nullptr)
            return kLayoutParamErr;
        UInt32 equal = 0;
        st = AreChannelLayoutsEquivalent(*a, *b, equal);
        PutU32(data, equal);
        if (st == 0)
            *ioSize = 4;
        return st;
    }
    case kAudioFormatProperty_ChannelLayoutHash: {
        // The specifier size is fixed at 8: a tag or bitmap layout needs only
        // those bytes; a description layout is read whole from the pointer.
        UInt32 hash = 0;
        st = ChannelLayoutHash(*static_cast<const AudioChannelLayout*>(spec), hash);
        PutU32(data, hash);
        if (st == 0)
            *ioSize = 4;
        return st;
    }
    case kAudioFormatProperty_ChannelMap: {
        const AudioChannelLayout *in = LayoutAt(spec, 0), *out = LayoutAt(spec, 8);
        if (in == nullptr || out == nullptr)
            return kLayoutParamErr;
        if ((st = ValueSize(id, spec, need)) != 0)
            return st;
        if (D != need)
            return kAudioFormatBadPropertySizeError;
        UInt32 count = D / 4;
        if ((st = ChannelMapForLayouts(*in, *out, count, static_cast<SInt32*>(data))) != 0)
            return st;
        *ioSize = 4 * count;
        return 0;
    }
    case kAudioFormatProperty_MatrixMixMap: {
        if ((st = ValueSize(id, spec, need)) != 0)
            return st;
        if (D != need)
            return kAudioFormatBadPropertySizeError;
        UInt32 cells = D / 4;
        if ((st = MatrixMixMapForLayouts(*LayoutAt(spec, 0), *LayoutAt(spec, 8), cells,
                                         static_cast<Float32*>(data))) != 0)
            return st;
        *ioSize = 4 * cells;
        return 0;
    }
    case kAudioFormatProperty_BalanceFade:
    case kAudioFormatProperty_PanningMatrix: {
        if ((st = ValueSize(id, spec, need)) != 0)
            return st;
        if (D != need)
            return kAudioFormatBadPropertySizeError;
        if (id == kAudioFormatProperty_BalanceFade) {
            BalanceFadeRecord record;
            std::memcpy(&record, spec, sizeof(record));
            UInt32 count = D / 4;
            if ((st = BalanceFadeCoefficients(record, count, static_cast<Float32*>(data))) != 0)
                return st;
            *ioSize = 4 * count;
            return 0;
        }
        PanningRecord record;
        std::memcpy(&record, spec, sizeof(record));
        return PanningCoefficients(record, static_cast<Float32*>(data));
    }
    case kAudioFormatProperty_ChannelName:
    case kAudioFormatProperty_ChannelShortName: {
        PlStringRef name = nullptr;
        if (id == kAudioFormatProperty_ChannelShortName)
            st = CopyChannelShortName(U32(spec), &name);
        else if (S == 4)
            st = CopyChannelLabelName(U32(spec), &name);
        else {
            AudioChannelDescription d;
            std::memcpy(&d, spec, sizeof(d));
            st = CopyChannelDescriptionName(d, &name);
        }
        return NameAnswer(st, name, data, ioSize);
    }
    case kAudioFormatProperty_ChannelLayoutName:
    case kAudioFormatProperty_ChannelLayoutSimpleName: {
        const auto& layout = *static_cast<const AudioChannelLayout*>(spec);
        if (layout.mChannelLayoutTag == kTagUseDescriptions && !LayoutFits(S, spec))
            return kAudioFormatBadSpecifierSizeError;
        PlStringRef name = nullptr;
        st = id == kAudioFormatProperty_ChannelLayoutName ? CopyChannelLayoutName(layout, &name)
                                                          : CopyChannelLayoutSimpleName(layout, &name);
        return NameAnswer(st, name, data, ioSize);
    }
    case kAudioFormatProperty_FormatName: {
        AudioStreamBasicDescription d;
        std::memcpy(&d, spec, sizeof(d));
        PlStringRef name = nullptr;
        st = CopyFormatName(d, &name);
        return NameAnswer(st, name, data, ioSize);
    }
    default: return kAudioFormatUnsupportedPropertyError;
    }
}
