// A channel layout shared by reference count, and the base of reference-
// counted objects.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <atomic>
#include <cstddef>

// Base of objects shared between holders. A new object has one reference;
// the release that brings the count from 1 to 0 releases the object.
class OvReferenceCounted {
public:
    OvReferenceCounted() = default;
    OvReferenceCounted(const OvReferenceCounted&) = delete;
    OvReferenceCounted& operator=(const OvReferenceCounted&) = delete;

    void Retain() { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            ReleaseObject();
    }
    SInt32 RefCount() const { return mRefCount.load(std::memory_order_relaxed); }

protected:
    virtual ~OvReferenceCounted() = default;
    // Frees the object once the last reference is gone.
    virtual void ReleaseObject() { delete this; }

private:
    std::atomic<SInt32> mRefCount{1};
};

// Bytes of a channel layout with the given number of descriptions.
constexpr size_t AudioChannelLayoutByteSize(UInt32 numberDescriptions)
{
    return offsetof(AudioChannelLayout, mChannelDescriptions) +
           sizeof(AudioChannelDescription) * static_cast<size_t>(numberDescriptions);
}

enum : UInt32 {
    kOvChannelLayoutTagUseDescriptions = 0,
    kOvChannelLayoutTagUseBitmap = 0x10000
};

// True when both layouts have the same number of descriptions and their
// first 12 + 20 x descriptions bytes are equal.
bool AudioChannelLayoutsEqual(const AudioChannelLayout& a, const AudioChannelLayout& b);

// Holder of a channel layout that copies share by reference count. Never
// empty: a holder always points at a layout.
class OvAudioChannelLayout {
public:
    // The shared layout: its byte size, then the layout itself.
    class RefCountedLayout : public OvReferenceCounted {
    public:
        // A zero-filled layout with room for n descriptions.
        static RefCountedLayout* CreateWithNumberChannelDescriptions(UInt32 n);

        UInt32 ByteSize() const { return mByteSize; }
        AudioChannelLayout& Layout() { return mLayout; }
        const AudioChannelLayout& Layout() const { return mLayout; }

    protected:
        void ReleaseObject() override;

    private:
        RefCountedLayout() = default;
        ~RefCountedLayout() override = default;

        UInt32 mByteSize = 0;
        AudioChannelLayout mLayout; // followed by the further descriptions
    };

    OvAudioChannelLayout();
    OvAudioChannelLayout(const OvAudioChannelLayout& other);
    // Copies 12 + 20 x its descriptions bytes; null gives an empty layout.
    explicit OvAudioChannelLayout(const AudioChannelLayout* layout);
    // As above, for a layout that came with its byte size (a property
    // value): a size too small for the descriptions it claims throws -50.
    OvAudioChannelLayout(const AudioChannelLayout* layout, UInt32 byteSize);
    explicit OvAudioChannelLayout(UInt32 layoutTag);
    ~OvAudioChannelLayout();

    OvAudioChannelLayout& operator=(const OvAudioChannelLayout& other);
    OvAudioChannelLayout& operator=(const AudioChannelLayout* layout);

    // Replaces the layout by an empty one carrying the tag.
    void SetWithTag(UInt32 layoutTag);

    const AudioChannelLayout& Layout() const { return mLayout->Layout(); }
    UInt32 ByteSize() const { return mLayout->ByteSize(); }
    UInt32 Tag() const { return Layout().mChannelLayoutTag; }

    bool operator==(const OvAudioChannelLayout& other) const;
    bool operator!=(const OvAudioChannelLayout& other) const;

    // Tag 0: the number of descriptions; tag 0x10000: the set bits of the
    // bitmap; any other tag: its low 16 bits. 0 means no valid layout.
    static UInt32 NumberChannels(const AudioChannelLayout& layout);

private:
    static RefCountedLayout* CopyOf(const AudioChannelLayout* layout);
    void Replace(RefCountedLayout* layout);

    RefCountedLayout* mLayout;
};
