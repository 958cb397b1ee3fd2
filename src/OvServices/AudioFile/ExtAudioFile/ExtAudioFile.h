// An audio file joined with an audio converter: the caller reads and writes
// in a linear PCM client format of its own, frame-accurately, with the
// file's priming and remainder frames hidden. Built only on the public
// AudioFile and AudioConverter functions.
#pragma once

#include <Tonivex/ExtAudioFile.h>

#include "Utility/OpaqueObject.h"

#include <memory>
#include <vector>

class ExtAudioFileAsyncWriter;

class ExtAudioFile : public OpaqueObject {
public:
    static const char sClassTag;
    bool IsKindOf(const void* classTag) const override
    {
        return classTag == &sClassTag || OpaqueObject::IsKindOf(classTag);
    }
    void Print(FILE* stream) const override;

    ExtAudioFile();
    ~ExtAudioFile() override;

    enum State : UInt32 { kClosed = 0, kReading = 1, kNewFile = 2, kCreated = 3, kWriting = 4 };

    void Open(PlURLRef url);
    void Create(PlURLRef url, UInt32 fileType, const AudioStreamBasicDescription& format,
                const AudioChannelLayout* layout, UInt32 flags);
    void Wrap(AudioFileID file, bool forWriting);
    OSStatus Close();

    void Read(UInt32* ioFrames, AudioBufferList* list);
    void Write(UInt32 frames, const AudioBufferList* list);
    void WriteAsync(UInt32 frames, const AudioBufferList* list);
    void Seek(SInt64 frame);
    SInt64 Tell() const { return mFramePosition; }

    void GetPropertyInfo(UInt32 property, UInt32* outSize, Boolean* outWritable);
    void GetProperty(UInt32 property, UInt32* ioSize, void* data);
    void SetProperty(UInt32 property, UInt32 size, const void* data);

    // Used by the asynchronous writer.
    const AudioStreamBasicDescription& WrittenFormat() const
    {
        return mClientFormat.mFormatID != 0 ? mClientFormat : mFileFormat;
    }
    UInt32 IOBufferSize() const { return mIOBufferSize; }
    SInt64 FileDataOffset();
    SInt64 PacketPosition() const { return mPacketPosition; }
    const AudioStreamBasicDescription& FileFormat() const { return mFileFormat; }

private:
    void ReadFileFormat();
    void ReadFileMaxPacketSize(bool strict = true);
    void SizeIOBuffer(bool strict);
    // layoutMustStore: a file layout the caller gave and the file refuses
    // is thrown, not passed over.
    void PrepareNewFile(PlURLRef url, UInt32 flags, bool layoutMustStore = false);
    void ReadStoredDataFormat();
    void UpdateMagicCookie(bool atDispose);
    void SetClientFormat(const AudioStreamBasicDescription& format, const std::vector<UInt8>* layout);
    void SetConverterLayout(bool input, const std::vector<UInt8>& layout);
    void UpdateClientMaxPacketSize();
    bool ReadPacketTableInfo(AudioFilePacketTableInfo& info);
    // The file's format list (empty when it has none).
    std::vector<AudioFormatListItem> ReadFormatList();
    // Frames per packet of the file's base layer (the last of its format
    // list), else of its format.
    UInt32 BaseLayerFramesPerPacket();
    // Sets the read positions for a frame (the work of Seek past its
    // checks): the converter starts again at the packet that holds it.
    void Reposition(SInt64 frame);
    // For a file of one frame per packet read through a sample-rate
    // converter: the byte that makes a silent sample of the file's format,
    // else -1 (no rate conversion of frames, or a format without one).
    int ResampledPCMSilence() const;
    // Sets the rate converter up for input that starts at file frame
    // restart (the first frame the converter gets after a reset): its
    // output frames then fall on the client frames of a read from the
    // file's start. Answers the client frame of its first output frame, or
    // false when the converter cannot be aligned so.
    bool AlignRateConverter(SInt64& restart, SInt64& firstClientFrame);
    // Reads into the caller's list; Read puts the positions back when this
    // fails.
    UInt32 ReadFrames(UInt32 frames, AudioBufferList* list);
    void DisposeConverter();
    void ConvertAndWrite();
    UInt32 Pull(UInt32 frames, AudioBufferList* list, bool main, const char* what);
    // Frames the decoder's refused packets cost in one read: where in the
    // frames the read delivered (those before them) and how many, in client
    // frames.
    struct PassedOver {
        UInt32 mDeliveredBefore;
        SInt64 mFrames;
    };
    // Adds the decoder's passed-over runs since decodedBase (its delivered
    // frames when the fill began) to mPassedOver, placed after the frames
    // delivered before the fill.
    void TakePassedOver(UInt64 decodedBase, UInt32 deliveredBefore, UInt32 deliveredInFill);
    // Places the read's delivered and passed-over frames from the client
    // position on, cut at the end position: the frames kept, the new
    // position, and the lost stretches before the end.
    UInt32 PlaceReadFrames(UInt32 got);

    // For a file that is one stream of frames (MPEG audio), where the
    // reader passed over bytes that held no frame it could read, the
    // decoder learns of the break: the packets just read stop before it,
    // and the converter is told when the packets after it are handed over.
    // Answers the packets to hand over, and their bytes.
    UInt32 StopAtBreak(UInt32 packets, const AudioStreamPacketDescription* descriptions, UInt32& bytes);
    bool PacketOffset(SInt64 packet, SInt64& offset);
    // The frames of audio an MPEG audio file's scan passed over before a
    // packet (a damaged frame): not in the file's packets, so the read closes
    // up over them, and named among the lost stretches of the read that
    // passes their place.
    void NoteFramesLostBefore(SInt64 packet);
    void TakeGapLosses(SInt64 readStart, bool atEnd);

    static OSStatus ReadInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* data,
                                  AudioStreamPacketDescription** outDescriptions, void* user);
    static OSStatus WriteInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* data,
                                   AudioStreamPacketDescription** outDescriptions, void* user);
    OSStatus ReadInput(UInt32* ioPackets, AudioBufferList* data, AudioStreamPacketDescription** outDescriptions);

    AudioFileID mFile = nullptr;
    // Where the packet after the last one handed over starts in the file
    // (-1: unknown, as after a seek).
    SInt64 mNextPacketOffset = -1;
    UInt32 mFileType = 0;
    bool mOwnsFile = false;
    bool mUseCache = true;
    bool mClosing = false;
    UInt32 mState = kClosed;
    SInt64 mFileDataOffset = -1;
    SInt64 mPacketPosition = 0;
    SInt64 mFramePosition = 0;
    SInt64 mClientPosition = 0;
    SInt64 mEndPosition = 0;
    bool mEmptyStream = false; // a variable-size file of 0 packets
    bool mEndAtZero = false;   // a resampled PCM file shorter than half a client frame
    SInt32 mPrimingFrames = 0;
    SInt32 mFramesToSkip = 0;
    // Silent frames still to hand the rate converter once a PCM file's
    // packets are spent, so that it renders the last frames' share of its
    // filter (see ResampledPCMSilence).
    UInt32 mTailFramesLeft = 0;
    // The decoder's leading frames are this object's to set (the file
    // states its priming, and they were set to 0), and the frames it drops
    // now so that the rate converter's input starts on the client's grid.
    bool mDecoderLeadingOwned = false;
    UInt32 mDecoderLeading = 0;
    UInt32 mIOBufferSize = 65536;
    std::vector<UInt8> mOwnIOBuffer;
    void* mCallerIOBuffer = nullptr;
    UInt32 mIOBufferPackets = 0;
    std::vector<AudioStreamPacketDescription> mPacketDescriptions;
    AudioConverterRef mConverter = 0;
    UInt32 mCodecManufacturer = 0;
    AudioStreamBasicDescription mFileFormat{};
    AudioStreamBasicDescription mClientFormat{};
    Float64 mLayerRateFactor = 1.0;
    Float64 mRateRatio = 1.0;
    std::vector<UInt8> mFileLayout;
    bool mFileLayoutGiven = false; // set by the caller, not read back from a converter
    std::vector<UInt8> mClientLayout;
    UInt32 mFileMaxPacketSize = 0;
    UInt32 mClientMaxPacketSize = 0;
    std::vector<UInt8> mMagicCookie;
    // The caller's frames handed to the encoder.
    std::vector<AudioBuffer> mPendingBuffers;
    UInt32 mPendingFrames = 0;
    bool mInputTaken = false;
    SInt64 mPacketBudget = -1;
    // The frames the decoder's refused packets cost in the read under way,
    // and the stretches of the file that the last read left out.
    std::vector<PassedOver> mPassedOver;
    std::vector<ExtAudioFileLostFrames> mLostFrames;
    std::vector<ExtAudioFileLostFrames> mGapLosses; // noted, their place not yet read
    bool mOverridePacketTable = false;
    SInt32 mOverridePriming = -1;
    SInt32 mOverrideRemainder = -1;
    bool mInstrumentation = false;
    SInt64 mIOTime = 0;

    friend class ExtAudioFileAsyncWriter;
    friend class ExtAudioFileAsyncWriteThread;
    std::unique_ptr<ExtAudioFileAsyncWriter> mAsync;
};
