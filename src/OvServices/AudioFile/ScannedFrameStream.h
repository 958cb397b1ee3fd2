// The stream side of the containers that are runs of self-describing frames
// (MPEG audio, ADTS, AC-3): a search for the first frame that the following
// frames confirm, then a packet step that cuts packets at frame boundaries.
//
// Both steps decide only on bytes that are there: a candidate whose
// confirming frames have not all arrived waits (its bytes kept, never more
// than the frames in question) until they do or the stream ends, and a
// frame that straddles two inputs is gathered and delivered alone. So any
// split of the input gives the same announcements and the same packets.
#pragma once

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"

#include <vector>

// The format services' properties of a stream-setup record.
constexpr UInt32 kSetupRecordStreamDescription = 0x78686173; // 'xhas'
constexpr UInt32 kSetupRecordChannelLayout = 0x7868636C;     // 'xhcl'
constexpr UInt32 kSetupRecordMagicCookie = 0x78686D63;       // 'xhmc'

class ScannedFrameStream : public AudioFileStreamObject {
public:
    OSStatus ParseHeader(ParseStepOutcome& outcome) override;
    OSStatus ParseAudioData(ParseStepOutcome& outcome) override;
    OSStatus Flush() override;
    bool HandleDiscontinuity() override;
    // 'id3e' (4 bytes, read-only): the offset of the last tag header ("ID3"
    // or "TAG") met between frames, from the first byte of the ParseBytes
    // call that completed it (negative when it began in an earlier call).
    OSStatus GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData) override;
    // 'alfc' (4 bytes, read-write) where the format offers it: nonzero lets
    // the stream change format between frames.
    OSStatus SetProperty(UInt32 propertyID, UInt32 size, const void* data) override;

protected:
    enum Check { kNotAFrame, kNeedMore, kFrame };
    struct Frame {
        UInt32 mSize = 0;        // whole frame
        UInt32 mSkip = 0;        // leading bytes that are not packet (an ADTS header)
        UInt32 mBitRate = 0;     // bit/s, 0 when unknown
        AudioStreamBasicDescription mFormat{};
    };

    // What a header at p (n bytes there) is. first: the search for the first
    // frame (no stream format yet to compare with unless announced).
    virtual Check CheckFrame(const UInt8* p, UInt32 n, Frame& out) = 0;
    // Whether a following frame confirms the candidate.
    virtual bool SameStream(const Frame& candidate, const Frame& next) const = 0;
    // How many following frames confirm a candidate.
    virtual UInt32 ConfirmingFrames() const { return 3; }
    // Announces what the first frame tells (the whole frame is there);
    // skipFrame keeps it from the packets (an encoder header frame).
    virtual OSStatus OnFirstFrame(const UInt8* frame, const Frame& info, SInt64 streamOffset, bool& skipFrame) = 0;
    // A frame of another format met in the packet step.
    virtual void OnFormatChange(const Frame& info);
    // While OnFirstFrame runs: the frame that follows the first one, when
    // its header is held and it is of the same stream (the confirmation
    // holds it whatever the feeding, unless the stream ends first); else null.
    const Frame* FrameAfterFirst() const { return mHasFrameAfterFirst ? &mFrameAfterFirst : nullptr; }

    bool FormatAnnounced() const { return WasAnnounced(kAFSProp_DataFormat); }
    // The stream-setup record a leading ID3 tag carried for this stream (its
    // 8 header bytes and all its setup bytes), or null.
    const std::vector<UInt8>* StreamSetupRecord() const;
    // The record's format ID (its first four bytes, big-endian); 0 without one.
    UInt32 SetupRecordFormatID() const;
    // A property of that record from the format services ('xhas', 'xhcl',
    // 'xhmc'): their status, with the record's own size as the specifier's.
    OSStatus SetupRecordProperty(UInt32 formatProperty, UInt32* ioSize, void* outData) const;
    // Whether a tag met between frames is skipped whole (its size read from
    // its header) rather than its header alone.
    virtual bool SkipsWholeTags() const { return false; }
    // Whether the format offers 'alfc', and what the client set it to.
    virtual bool OffersFormatChange() const { return false; }
    bool AnyFormatAllowed() const { return mAnyFormat; }
    // Whether a packet the step reached by passing over bytes after the
    // packet before it begins with the last of those bytes (MPEG audio,
    // whose decoder then knows the frame does not follow the one before).
    virtual bool MarksPassedOverBytes() const { return false; }

private:
    // Decides the first frame in bytes[0, n) from start; -1 when undecided
    // (more bytes are needed from position *waitAt on), -2 when nothing in
    // the bytes can start a frame before *waitAt.
    SInt64 SearchFirst(const UInt8* bytes, UInt32 n, bool atEnd, UInt32& waitAt);
    OSStatus Found(const UInt8* bytes, UInt32 n, UInt32 at, SInt64 streamOffset);
    // Cuts packets from bytes that follow what was cut before.
    void CutPackets(const UInt8* bytes, UInt32 n, SInt64 streamOffset);
    void CutPacketsOf(const UInt8* bytes, UInt32 n, SInt64 streamOffset);
    // The byte before a frame at bytes[i] (stream offset streamOffset + i)
    // when bytes were passed over since the last packet and the format
    // marks them; false otherwise.
    bool LeadBefore(const UInt8* bytes, UInt32 i, SInt64 streamOffset, UInt8& lead) const;
    // Holds bytes[i, n) as the start of a frame (or of its header).
    void HoldFrom(const UInt8* bytes, UInt32 i, UInt32 n, SInt64 streamOffset);
    // Passes over the first byte held.
    void DropHeldByte();
    // A tag header at p (its stream offset given) between frames: noted, and
    // announced in the packet step when the client lists 'id3e'.
    bool NoteTag(const UInt8* p, UInt32 n, SInt64 streamOffset, bool announce);
    void FlushBatch(const UInt8* base);

    std::vector<UInt8> mSearch;   // bytes kept while the first frame is undecided
    SInt64 mSearchOffset = 0;     // stream offset of mSearch[0]
    bool mFound = false;
    std::vector<UInt8> mHold;     // a frame (or header) begun in an earlier input
    Frame mHoldFrame;
    bool mHoldKnown = false;      // mHoldFrame describes mHold's frame
    Frame mStreamFrame;           // the stream's current format
    Frame mFrameAfterFirst;       // see FrameAfterFirst
    bool mHasFrameAfterFirst = false;
    std::vector<AudioStreamPacketDescription> mBatch;
    SInt64 mHoldOffset = 0;       // stream offset of mHold[0]
    bool mHoldLead = false;       // the held frame's packet begins with mHoldLeadByte
    UInt8 mHoldLeadByte = 0;
    SInt64 mLastPacketEnd = -1;   // stream offset where the last packet cut ends; -1: none
    SInt64 mPreviousInputEnd = -1; // stream offset after the last input, and its last byte
    UInt8 mPreviousInputLast = 0;
    std::vector<UInt8> mTagHold;  // "I", "ID", "T" or "TA" at the end of an input; up
                                  // to a whole tag header where tags are skipped whole
    UInt64 mTagSkipLeft = 0;      // bytes of a tag still to skip in the inputs that follow
    SInt64 mTagHoldOffset = 0;
    SInt32 mTagOffset = 0;
    bool mTagSeen = false;
    bool mAnyFormat = false;      // 'alfc'
};
