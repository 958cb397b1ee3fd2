// The base of every stream parser of the AudioFileStream API. It keeps what
// a parser finds (file type, data format, format list, cookie, channel
// layout, data offset, byte and packet counts, packet table), answers the
// property queries, translates between bytes, packets and frames, seeks, and
// offers a generic packet loop for formats whose packets follow from their
// header (constant-size packets or a packet table read from the header).
//
// Parsing is a chain of resumable steps. A step consumes what bytes there
// are and either names the step to run next (in the same or another parser)
// in its outcome, or returns with a null next parser to wait for more bytes.
// The step's resume point is mStepState, so a parser picks up exactly where
// it stopped when the next bytes arrive.
#pragma once

#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>

#include "OvServices/AudioFile/CompressedPacketTable.h"

#include <cstdio>
#include <memory>
#include <vector>

class AudioFileStreamWrapper;
class AudioFileStreamObject;
struct ParseStepOutcome;

// A step of a parser: ParseHeader, ParseAudioData or a parser's own.
using AudioFileStreamStep = OSStatus (AudioFileStreamObject::*)(ParseStepOutcome&);

// What a step says about the chain: no next parser means stop and wait for
// bytes. Zeroed before every step.
struct ParseStepOutcome {
    AudioFileStreamObject* mNextParser = nullptr;
    AudioFileStreamStep mNextStep = nullptr;
    UInt64 mStateWord = 0;
};

// Properties of the base that parsers announce.
enum : UInt32 {
    kAFSProp_Ready = kAudioFileStreamProperty_ReadyToProducePackets,
    kAFSProp_FileFormat = kAudioFileStreamProperty_FileFormat,
    kAFSProp_DataFormat = kAudioFileStreamProperty_DataFormat,
    kAFSProp_FormatList = kAudioFileStreamProperty_FormatList,
    kAFSProp_MagicCookie = kAudioFileStreamProperty_MagicCookieData,
    kAFSProp_ByteCount = kAudioFileStreamProperty_AudioDataByteCount,
    kAFSProp_PacketCount = kAudioFileStreamProperty_AudioDataPacketCount,
    kAFSProp_MaxPacketSize = kAudioFileStreamProperty_MaximumPacketSize,
    kAFSProp_DataOffset = kAudioFileStreamProperty_DataOffset,
    kAFSProp_ChannelLayout = kAudioFileStreamProperty_ChannelLayout,
    kAFSProp_PacketTableInfo = kAudioFileStreamProperty_PacketTableInfo,
    kAFSProp_BitRate = kAudioFileStreamProperty_BitRate,
};

// Statuses of the stream parsers.
enum : OSStatus {
    kAFSErr_TypeUnknown = kAudioFileStreamError_UnsupportedFileType,
    kAFSErr_DataFormat = kAudioFileStreamError_UnsupportedDataFormat,
    kAFSErr_Property = kAudioFileStreamError_UnsupportedProperty,
    kAFSErr_Size = kAudioFileStreamError_BadPropertySize,
    kAFSErr_NotOptimized = kAudioFileStreamError_NotOptimized,
    kAFSErr_Packet = kAudioFileStreamError_InvalidPacketOffset,
    kAFSErr_Invalid = kAudioFileStreamError_InvalidFile,
    kAFSErr_Unknown = kAudioFileStreamError_ValueUnknown,
    kAFSErr_More = kAudioFileStreamError_DataUnavailable,
    kAFSErr_Unspecified = kAudioFileStreamError_UnspecifiedError,
    kAFSErr_Discontinuity = kAudioFileStreamError_DiscontinuityCantRecover,
    kAFSErr_Chunk = kAudioFileStreamError_InvalidChunk,
    kAFSErr_EndOfFile = kAudioFileStreamError_EndOfFile,
    kAFSErr_Memory = -108,
};

class AudioFileStreamObject {
public:
    static constexpr UInt32 kStepStart = 0;
    static constexpr UInt32 kStepFinished = 0xFFFFFFFFu;

    AudioFileStreamObject();
    virtual ~AudioFileStreamObject();
    AudioFileStreamObject(const AudioFileStreamObject&) = delete;
    AudioFileStreamObject& operator=(const AudioFileStreamObject&) = delete;

    // ---- operations, in the order of the parser interface ----

    // End of data (AudioFileStreamParseBytes with no bytes); a parser that
    // holds back its last packet delivers it here.
    virtual OSStatus Flush() { return 0; }
    virtual OSStatus GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData);
    virtual OSStatus SetProperty(UInt32 propertyID, UInt32 size, const void* data);
    virtual OSStatus Seek(SInt64 packet, SInt64* outByteOffset, UInt32* outFlags);
    virtual void SetDataFormat(const AudioStreamBasicDescription& format);
    // Keeps size / 48 items.
    virtual void SetFormatList(UInt32 byteSize, const AudioFormatListItem* items);
    virtual SInt64 GetPacketCount() { return mAudioDataPacketCount; }
    virtual void SetPacketCount(SInt64 count) { mAudioDataPacketCount = count; }
    virtual SInt64 GetDataByteCount() { return mAudioDataByteCount; }
    virtual void SetDataByteCount(SInt64 count) { mAudioDataByteCount = count; }
    virtual OSStatus GetBitRate(UInt32* outBitRate);
    // The format's first step.
    virtual OSStatus ParseHeader(ParseStepOutcome& outcome) = 0;
    // The generic packet loop.
    virtual OSStatus ParseAudioData(ParseStepOutcome& outcome);
    virtual void Print(FILE* stream) const;
    // Offsets are relative to the data offset.
    virtual OSStatus GetPacketOffsetAndSize(SInt64 packet, SInt64* outOffset, UInt32* outSize);
    virtual OSStatus PacketToFrame(SInt64 packet, SInt64* outFrame);
    virtual OSStatus FrameToPacket(SInt64 frame, SInt64* outPacket, UInt32* outFrameOffset);
    virtual OSStatus PacketToByte(AudioBytePacketTranslation& translation);
    virtual OSStatus ByteToPacket(AudioBytePacketTranslation& translation);
    // The whole packets inside [streamOffset, streamOffset + *ioByteCount);
    // the count becomes their span.
    virtual OSStatus GetWholePacketsInByteRange(SInt64 streamOffset, UInt32* ioByteCount, SInt64* outFirstPacket,
                                                UInt32* outPacketCount);
    // A discontinuity after the file type is known: true when the stream
    // cannot continue; parsers that can resynchronise reset and answer false.
    virtual bool HandleDiscontinuity() { return true; }

    // ---- the chain ----

    void SetWrapper(AudioFileStreamWrapper* wrapper) { mWrapper = wrapper; }
    AudioFileStreamWrapper* GetWrapper() const { return mWrapper; }
    // Runs the next step.
    OSStatus RunNextStep(ParseStepOutcome& outcome) { return (this->*mNextStep)(outcome); }
    void SetNextStep(AudioFileStreamStep step, UInt64 stateWord)
    {
        mNextStep = step;
        mNextStepState = stateWord;
    }
    // Fills an outcome that continues with this parser's packet step.
    void ContinueWithAudioData(ParseStepOutcome& outcome)
    {
        outcome.mNextParser = this;
        outcome.mNextStep = &AudioFileStreamObject::ParseAudioData;
        outcome.mStateWord = 0;
    }

    bool GetDiscontinuity() const { return mDiscontinuity; }
    void SetDiscontinuity(bool on) { mDiscontinuity = on; }
    UInt32 GetStepState() const { return mStepState; }
    void SetStepState(UInt32 state) { mStepState = state; }
    UInt32 GetFileType() const { return mFileType; }
    void SetFileType(UInt32 type) { mFileType = type; }
    const AudioStreamBasicDescription& GetDataFormat() const { return mDataFormat; }
    SInt64 GetDataOffset() const { return mDataOffset; }
    const AudioFilePacketTableInfo& GetPacketTableInfo() const { return mPacketTableInfo; }
    void SetPacketTableInfo(const AudioFilePacketTableInfo& info) { mPacketTableInfo = info; }
    SInt64 GetCurrentPacket() const { return mCurrentPacket; }
    SInt64 GetPacketsCounted() const { return mPacketsCounted; }
    SInt64 GetBytesCounted() const { return mBytesCounted; }
    void CountDelivery(SInt64 packets, SInt64 bytes)
    {
        mPacketsCounted += packets;
        mBytesCounted += bytes;
    }

    // ---- services for the parsers ----

    // Records a packet in the packet table (made when there is none and the
    // data format has been announced) with its start frame, and raises the
    // maximum packet size.
    void AppendPacket(const AudioStreamPacketDescription& packet);
    // A new empty packet table (none before the data format is announced).
    void ResetPacketTable();
    // Grows the description array to the next power of two at or above the
    // count.
    void ReservePacketDescriptions(UInt32 count);
    // At least size bytes of scratch; the contents are not kept.
    void EnsureScratch(UInt32 size);

    // Announcements and deliveries, through the wrapper.
    void CallPropertyListener(UInt32 propertyID, UInt32 flags = kAudioFileStreamPropertyFlag_PropertyIsCached);
    void CallPacketsProc(UInt32 byteCount, UInt32 packetCount, const void* data,
                         AudioStreamPacketDescription* descriptions, bool countIt);
    bool IsCodeListed(UInt32 code) const;
    bool WasAnnounced(UInt32 propertyID) const;

    // The window of the current call: the stream position, the bytes
    // available at it, and moves.
    SInt64 Position() const;
    void SetPosition(SInt64 position);
    // Moves the position forward to the offset, never backwards.
    void SkipTo(SInt64 offset);
    UInt32 BytesAvailable() const;
    const UInt8* AvailableBytes() const;
    void Advance(UInt32 count);

    // A field read into a fixed buffer: BeginRead names the destination and
    // size, ContinueRead copies what is there and answers true once the whole
    // field has arrived. A field split over any number of calls is gathered
    // exactly once.
    void BeginRead(void* destination, UInt32 size);
    bool ContinueRead();
    // The same into a growable buffer, which grows only as bytes arrive, so a
    // size read from the stream allocates no more than the stream supplies.
    void BeginGather(std::vector<UInt8>& buffer, UInt32 size);
    bool ContinueGather(std::vector<UInt8>& buffer);

protected:
    // Converts a big-endian channel-layout chunk to native order in place;
    // the description count is cut to what the bytes hold. False when the
    // bytes are too few for a layout.
    static bool ChannelLayoutFromBigEndian(std::vector<UInt8>& layout);

    // What the header steps of the parsers share.
    // Ends the steps with a status; kAFSErr_Invalid also marks the stream
    // invalid, so that the property queries answer so from then on.
    OSStatus StopWith(OSStatus status);
    // Moves the position to the end of a chunk, never backwards (so that no
    // chunk is visited twice), and answers where the next chunk begins.
    SInt64 SkipToChunkEnd(SInt64 chunkEnd);
    // Takes the bytes as the magic cookie and announces it.
    void TakeMagicCookie(std::vector<UInt8> cookie);
    // Takes a big-endian layout chunk (converted in place) as the channel
    // layout and announces it; bytes too few for a layout are ignored.
    void TakeChannelLayout(std::vector<UInt8>& bigEndianLayout);
    // Sets the data format and announces what the header gave of the audio
    // data (the data offset and byte count set before): the format, the
    // byte count when known, the offset; for constant-size packets the
    // maximum packet size and, with a known byte count, the packet count;
    // then readiness to produce packets.
    void AnnounceAudioData(const AudioStreamBasicDescription& format);

    // The status of a property that is not known yet: 'unk?' once 'redy' has
    // been announced, 'more' before.
    OSStatus NotYetKnown() const;
    // Average bytes per packet for estimates: the counts of the header, else
    // the deliveries so far; false when there is neither.
    bool EstimateAverage(double& outAverage) const;
    // The first packet of the table whose start offset is at or after the
    // byte (the table's size when none).
    SInt64 FirstPacketAtOrAfter(SInt64 byte) const;

    AudioFileStreamWrapper* mWrapper = nullptr;
    UInt32 mFileType = 0;
    AudioStreamBasicDescription mDataFormat{};
    std::vector<AudioFormatListItem> mFormatList;
    SInt64 mAudioDataByteCount = -1;
    SInt64 mAudioDataPacketCount = -1;
    SInt64 mDataOffset = -1;
    UInt32 mMaxPacketSize = 0;
    std::vector<UInt8> mMagicCookie;
    std::vector<UInt8> mChannelLayout;
    std::unique_ptr<CompressedPacketTable> mPacketTable;
    AudioFilePacketTableInfo mPacketTableInfo{};
    bool mDiscontinuity = false;
    bool mInvalid = false;
    SInt64 mCurrentPacket = 0;
    std::vector<AudioStreamPacketDescription> mPacketDescriptions;
    SInt64 mPacketsCounted = 0;
    SInt64 mBytesCounted = 0;
    SInt64 mBitRateSum = 0;
    UInt32 mStepState = kStepStart;
    AudioFileStreamStep mNextStep;
    UInt64 mNextStepState = 0;
    UInt32 mBytesNeeded = 0;
    UInt8* mWritePoint = nullptr;
    SInt64 mSavedPosition = 0;
    std::vector<UInt8> mScratch;
    UInt32 mScratchFill = 0;
    SInt64 mCurrentPacketOffset = 0;
    UInt32 mCurrentPacketSize = 0;

private:
    // The generic loop's states.
    enum : UInt32 { kLocate = 0, kDeliver = 1, kGather = 2 };
    OSStatus DeliverWholePackets();
};

// Whether the data format has constant bytes per packet.
inline bool HasConstantPacketSize(const AudioStreamBasicDescription& f) { return f.mBytesPerPacket != 0; }
