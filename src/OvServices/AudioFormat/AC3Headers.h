// AC-3 and Enhanced AC-3 sync-frame headers, the 11-byte 'dac3' box that is
// the magic cookie of AC-3 audio, and the header record with which the file
// classes recognise AC-3 at the start of their sound data.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstdint>

// Copies count bytes of the start of a frame in network byte order: a frame
// beginning 0x77 0x0B was written as little-endian 16-bit words and has each
// pair exchanged (an odd last byte, which has no partner, becomes 0).
OSStatus NormalizeAC3ByteOrder(const UInt8* frame, UInt32 count, UInt8* output);

// Each output may be null. AC-3 needs 10 bytes, E-AC-3 12.
OSStatus ParseAC3SyncFrame(const void* frame, UInt32 byteCount, AudioStreamBasicDescription* outFormat,
                           UInt32* outLayoutTag, UInt32* outFrameBytes, UInt32* outModeOrMap,
                           UInt32* outMaxFrameBytes);
OSStatus MakeAC3SpecificBox(const void* frame, UInt32 byteCount, void* box, UInt32* ioSize);
OSStatus ParseAC3SpecificBox(const void* box, UInt32 byteCount, AudioStreamBasicDescription* outFormat,
                             UInt32* outLayoutTag, UInt32* outBitRate, UInt32* outBsmod);
OSStatus AC3SpecificBoxToSyncHeader(const void* box, UInt32 byteCount, void* header, UInt32* ioSize);
UInt32 AC3ChannelLayoutTag(UInt32 acmod, UInt32 lfeon);
inline UInt32 GetAC3CookieSize() { return 11; }

class AC3HeaderInfo {
public:
    AC3HeaderInfo(const void* data, UInt32 count);
    ~AC3HeaderInfo();
    AC3HeaderInfo(const AC3HeaderInfo&) = delete;
    AC3HeaderInfo& operator=(const AC3HeaderInfo&) = delete;

    bool Parse();
    OSStatus GetFormat(AudioStreamBasicDescription& format) const
    {
        format = mFormat;
        return 0;
    }
    UInt32 GetLayoutTag() const { return mLayoutTag; }
    UInt32 GetFrameSize() const { return mFrameSize; }
    UInt32 GetMaxPacketSize() const { return mMaxPacketSize; }
    bool IsAC3() const { return mIsAC3; }
    bool IsNetworkOrder() const { return mNetworkOrder != 0; }
    UInt32 GetMagicCookieSize() const { return GetAC3CookieSize(); }
    OSStatus GetMagicCookie(void* output, UInt32* ioSize);

private:
    bool mIsAC3 = false;
    bool mParsed = false;
    const UInt8* mData;
    UInt32 mCount;
    UInt32 mNetworkOrder = 0;
    AudioStreamBasicDescription mFormat{};
    UInt32 mLayoutTag = 0;
    UInt32 mFrameSize = 0;
    UInt8* mCookie = nullptr;
    UInt32 mCookieSize = 0;
    UInt32 mMaxPacketSize = 3940;
};
