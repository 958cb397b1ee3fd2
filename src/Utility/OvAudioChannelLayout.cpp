#include "Utility/OvAudioChannelLayout.h"

#include <cstdint>
#include <cstring>
#include <new>

bool AudioChannelLayoutsEqual(const AudioChannelLayout& a, const AudioChannelLayout& b)
{
    if (a.mNumberChannelDescriptions != b.mNumberChannelDescriptions)
        return false;
    return std::memcmp(&a, &b, AudioChannelLayoutByteSize(a.mNumberChannelDescriptions)) == 0;
}

OvAudioChannelLayout::RefCountedLayout*
OvAudioChannelLayout::RefCountedLayout::CreateWithNumberChannelDescriptions(UInt32 n)
{
    const uint64_t layoutBytes = AudioChannelLayoutByteSize(n);
    if (layoutBytes > UINT32_MAX)
        throw std::bad_alloc();
    // The object already holds one description; the rest follow it.
    const size_t extra = n > 1 ? static_cast<size_t>(n - 1) * sizeof(AudioChannelDescription) : 0;
    const size_t total = sizeof(RefCountedLayout) + extra;
    void* raw = ::operator new(total);
    std::memset(raw, 0, total);
    RefCountedLayout* object = new (raw) RefCountedLayout();
    object->mByteSize = static_cast<UInt32>(layoutBytes);
    return object;
}

void OvAudioChannelLayout::RefCountedLayout::ReleaseObject()
{
    this->~RefCountedLayout();
    ::operator delete(static_cast<void*>(this));
}

OvAudioChannelLayout::RefCountedLayout* OvAudioChannelLayout::CopyOf(const AudioChannelLayout* layout)
{
    if (layout == nullptr)
        return RefCountedLayout::CreateWithNumberChannelDescriptions(0);
    RefCountedLayout* copy = RefCountedLayout::CreateWithNumberChannelDescriptions(layout->mNumberChannelDescriptions);
    std::memcpy(&copy->Layout(), layout, copy->ByteSize());
    return copy;
}

OvAudioChannelLayout::OvAudioChannelLayout() : mLayout(RefCountedLayout::CreateWithNumberChannelDescriptions(0)) {}

OvAudioChannelLayout::OvAudioChannelLayout(const OvAudioChannelLayout& other) : mLayout(other.mLayout)
{
    mLayout->Retain();
}

OvAudioChannelLayout::OvAudioChannelLayout(const AudioChannelLayout* layout) : mLayout(CopyOf(layout)) {}

OvAudioChannelLayout::OvAudioChannelLayout(const AudioChannelLayout* layout, UInt32 byteSize)
    : mLayout(nullptr)
{
    if (layout != nullptr &&
        (byteSize < AudioChannelLayoutByteSize(0) ||
         byteSize < AudioChannelLayoutByteSize(layout->mNumberChannelDescriptions)))
        throw static_cast<OSStatus>(kTvxParamErr);
    mLayout = CopyOf(layout);
}

OvAudioChannelLayout::OvAudioChannelLayout(UInt32 layoutTag)
    : mLayout(RefCountedLayout::CreateWithNumberChannelDescriptions(0))
{
    mLayout->Layout().mChannelLayoutTag = layoutTag;
}

OvAudioChannelLayout::~OvAudioChannelLayout()
{
    mLayout->Release();
}

void OvAudioChannelLayout::Replace(RefCountedLayout* layout)
{
    // The new layout is in hand before the old reference goes, so a failed
    // allocation leaves the holder as it was.
    RefCountedLayout* old = mLayout;
    mLayout = layout;
    old->Release();
}

OvAudioChannelLayout& OvAudioChannelLayout::operator=(const OvAudioChannelLayout& other)
{
    if (other.mLayout != mLayout) {
        other.mLayout->Retain();
        Replace(other.mLayout);
    }
    return *this;
}

OvAudioChannelLayout& OvAudioChannelLayout::operator=(const AudioChannelLayout* layout)
{
    if (layout != &mLayout->Layout())
        Replace(CopyOf(layout));
    return *this;
}

void OvAudioChannelLayout::SetWithTag(UInt32 layoutTag)
{
    RefCountedLayout* layout = RefCountedLayout::CreateWithNumberChannelDescriptions(0);
    layout->Layout().mChannelLayoutTag = layoutTag;
    Replace(layout);
}

bool OvAudioChannelLayout::operator==(const OvAudioChannelLayout& other) const
{
    return mLayout == other.mLayout || AudioChannelLayoutsEqual(Layout(), other.Layout());
}

bool OvAudioChannelLayout::operator!=(const OvAudioChannelLayout& other) const
{
    return !(*this == other);
}

UInt32 OvAudioChannelLayout::NumberChannels(const AudioChannelLayout& layout)
{
    if (layout.mChannelLayoutTag == kOvChannelLayoutTagUseDescriptions)
        return layout.mNumberChannelDescriptions;
    if (layout.mChannelLayoutTag == kOvChannelLayoutTagUseBitmap)
        return static_cast<UInt32>(__builtin_popcount(layout.mChannelBitmap));
    return layout.mChannelLayoutTag & 0xFFFF;
}
