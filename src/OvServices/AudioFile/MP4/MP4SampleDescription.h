// The 'stsd' box of an audio track: the first sample entry's data format,
// the magic cookie gathered from its child boxes, the source bit depth and
// the entry's other children, and from them the stream description and the
// channel layout (through the format services).
#pragma once

#include "MP4BoxParsers.h"

#include <vector>

class MP4BoxParser_SampleDescription : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    ~MP4BoxParser_SampleDescription() override;

    OSStatus Init() override;
    OSStatus Parse() override;

    UInt32 GetDataFormat() const { return mDataFormat; }
    UInt32 GetEntryCount() const { return mEntryCount; }
    SInt32 GetSourceBitDepth() const { return mSourceBitDepth; }
    UInt32 GetMagicCookieSize() const { return UInt32(mCookie.size()); }
    const UInt8* GetMagicCookieBytes() const { return mCookie.data(); }
    OSStatus GetMagicCookie(void* buffer, UInt32& ioSize) const;
    // An immutable copy of the extension dictionary (the caller releases
    // it), or null when there is none. Always 0.
    OSStatus GetExtensionDictionary(PlDictionaryRef& out) const;
    OSStatus GetStreamDescription(AudioStreamBasicDescription& out);
    UInt32 GetChannelLayoutSize() const;
    OSStatus GetChannelLayout(void* layout, UInt32& ioSize) const;

private:
    void TakeChild(UInt32 type, const UInt8* payload, UInt32 payloadSize, UInt32 childSize);
    void AddExtension(UInt32 type, const UInt8* payload, UInt32 payloadSize);
    void MakeQCELPCookie();

    UInt32 mEntryCount = 0;
    UInt32 mDataFormat = 0;
    std::vector<UInt8> mCookie;
    bool mHasCookie = false;
    SInt32 mSourceBitDepth = 0;
    PlMutableDictionaryRef mExtensions = nullptr;
    OSStatus mChildStatus = 0;
    UInt32 mQCELPFramesPerSample = 0; // from 'dqcp'; 0 when absent
};
