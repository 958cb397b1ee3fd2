#include "OvServices/AudioConverter/AudioConverterBase.h"

#include "OvServices/AudioConverter/AudioConverterChain.h"
#include "Utility/OvHostTime.h"

#include <algorithm>
#include <cstring>

// ---- NamedBufferList ----------------------------------------------------------

UInt32 NamedBufferList::BufferCountFor(const AudioStreamBasicDescription& format)
{
    const bool nonInterleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    if (nonInterleaved && format.mChannelsPerFrame > 1)
        return format.mChannelsPerFrame;
    return 1;
}

NamedBufferList::NamedBufferList(const char* name, const AudioStreamBasicDescription& format)
    : OvBufferList2(BufferCountFor(format), BufferCountFor(format) > 1 ? 1 : format.mChannelsPerFrame), mName(name)
{
}

// ---- AudioConverter -------------------------------------------------------------

const char AudioConverter::sClassTag = 0;

AudioConverter::AudioConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output)
    : mInputFormat(input), mOutputFormat(output)
{
}

AudioConverter::~AudioConverter() = default;

bool AudioConverter::IsKindOf(const void* classTag) const
{
    return classTag == &sClassTag || OpaqueObject::IsKindOf(classTag);
}

OSStatus AudioConverter::Reset()
{
    mEndOfStream = false;
    return 0;
}

void AudioConverter::SetInputProc(AudioConverterInputDataProc, AudioConverterComplexInputDataProc, void*) {}

OSStatus AudioConverter::ConvertBuffer(UInt32, const void*, UInt32&, void*)
{
    return kTvxMethodNotFoundErr;
}

void AudioConverter::PrintInfo(FILE* stream, const char* indent) const
{
    char text[256];
    std::fprintf(stream, "%s%s %p\n", indent, GetClassName(), static_cast<const void*>(this));
    std::fprintf(stream, "%s  Input:  %s\n", indent, mInputFormat.AsString(text, sizeof(text)));
    std::fprintf(stream, "%s  Output: %s\n", indent, mOutputFormat.AsString(text, sizeof(text)));
}

// ---- BufferedAudioConverter -----------------------------------------------------

void BufferedAudioConverter::TimeRecord::Add(UInt64 ticks)
{
    ++mCount;
    mSum += ticks;
    mMinimum = std::min(mMinimum, ticks);
    mMaximum = std::max(mMaximum, ticks);
}

BufferedAudioConverter::BufferedAudioConverter(const AudioStreamBasicDescription& input,
                                               const AudioStreamBasicDescription& output)
    : AudioConverter(input, output)
{
    MakeBufferLists();
}

BufferedAudioConverter::~BufferedAudioConverter() = default;

void BufferedAudioConverter::MakeBufferLists()
{
    mInputBuffer.reset(new NamedBufferList("input buffer", mInputFormat));
    mInputView.reset(new NamedBufferList("input buffer ptr", mInputFormat));
    mOutputView.reset(new NamedBufferList("output buffer ptr", mOutputFormat));
}

OSStatus BufferedAudioConverter::Reset()
{
    mInputBuffer->Deallocate();
    mInputView->Deallocate();
    mOutputView->Deallocate();
    return AudioConverter::Reset();
}

OSStatus BufferedAudioConverter::GetPropertyInfo(UInt32, UInt32*, bool*)
{
    return kConverterPropertyErr;
}

OSStatus BufferedAudioConverter::GetProperty(UInt32, UInt32&, void*)
{
    return kConverterPropertyErr;
}

OSStatus BufferedAudioConverter::SetProperty(UInt32, UInt32, const void*)
{
    return kConverterPropertyErr;
}

void BufferedAudioConverter::EnableStatistics(bool on)
{
    mStatisticsOn = on;
    if (on) {
        mTimePerFill = TimeRecord();
        mPacketsIn = 0;
        mPacketsOut = 0;
    }
}

bool BufferedAudioConverter::MatchesSettings(PlDictionaryRef settings) const
{
    if (settings == nullptr)
        return false;
    const void* value = PlDictionaryGetValue(settings, PLSTR("converter"));
    if (value == nullptr || PlGetTypeID(value) != PlStringGetTypeID())
        return false;
    return PlStringCompare(static_cast<PlStringRef>(value), GetName(), 0) == kPlCompareEqualTo;
}

OSStatus BufferedAudioConverter::FillBuffer(UInt32& packets, AudioBufferList& output,
                                            AudioStreamPacketDescription* descriptions)
{
    const UInt64 start = mStatisticsOn ? HostTimeBase::GetTheCurrentTime() : 0;

    if (mEndOfStream) {
        for (UInt32 i = 0; i < output.mNumberBuffers; ++i)
            output.mBuffers[i].mDataByteSize = 0;
        packets = 0;
        return 0;
    }
    const UInt32 requested = packets;
    if (requested == 0)
        return kConverterOutputSizeErr;

    AudioBufferList& view = mOutputView->List();
    if (view.mNumberBuffers < output.mNumberBuffers) {
        packets = 0;
        return kTvxParamErr;
    }
    for (UInt32 i = 0; i < output.mNumberBuffers; ++i)
        view.mBuffers[i] = output.mBuffers[i];
    const UInt32 capacity = view.mBuffers[0].mDataByteSize;

    OSStatus status = 0;
    UInt32 done = 0;
    UInt32 produced = 1;
    while (status == 0 && produced != 0 && done < requested) {
        produced = 0;
        const UInt32 writtenBefore = capacity - view.mBuffers[0].mDataByteSize;
        AudioStreamPacketDescription* roundDescriptions = descriptions ? descriptions + done : nullptr;
        status = RenderOutput(view, requested - done, produced, roundDescriptions);
        if (roundDescriptions != nullptr) {
            for (UInt32 p = 0; p < produced; ++p)
                roundDescriptions[p].mStartOffset += writtenBefore;
        }
        done += produced;
    }

    packets = done;
    for (UInt32 i = 0; i < output.mNumberBuffers; ++i) {
        AudioBuffer& b = output.mBuffers[i];
        b.mNumberChannels = view.mBuffers[i].mNumberChannels;
        const unsigned char* from = static_cast<const unsigned char*>(b.mData);
        const unsigned char* to = static_cast<const unsigned char*>(view.mBuffers[i].mData);
        b.mDataByteSize = (from != nullptr && to != nullptr) ? static_cast<UInt32>(to - from) : 0;
    }

    mPacketsOut += done;
    if (done == 0 && status == 0)
        mEndOfStream = true;
    if (mStatisticsOn)
        mTimePerFill.Add(HostTimeBase::GetTheCurrentTime() - start);
    return status;
}

OSStatus BufferedAudioConverter::GetInputBytes(UInt32 bytesWanted, UInt32& bytesDelivered, AudioBufferList*& input)
{
    input = &mInputView->List();
    if (bytesWanted == 0) {
        bytesDelivered = 0;
        return 0;
    }
    if (mPrevious == nullptr) {
        UInt32 bytes = bytesWanted;
        const OSStatus status = mOwner->GetChainInput(bytes, *input);
        bytesDelivered = bytes;
        return status;
    }
    const UInt32 bytesPerPacket = mInputFormat.mBytesPerPacket;
    UInt32 packets = bytesPerPacket != 0 ? bytesWanted / bytesPerPacket : 0;
    if (packets == 0)
        packets = 1;
    // Room for whole packets only: the stage before writes packets x bytes.
    const UInt64 room = static_cast<UInt64>(packets) * (bytesPerPacket != 0 ? bytesPerPacket : bytesWanted);
    mInputBuffer->AllocateBuffers(static_cast<UInt32>(std::min<UInt64>(room, 0xFFFFFFF0u)));
    AudioBufferList& view = *input;
    const AudioBufferList& storage = mInputBuffer->List();
    for (UInt32 i = 0; i < view.mNumberBuffers; ++i)
        view.mBuffers[i] = storage.mBuffers[i];
    const OSStatus status = mPrevious->FillBuffer(packets, view, nullptr);
    bytesDelivered = packets * bytesPerPacket;
    return status;
}

// ---- BufferedInputAudioConverter ------------------------------------------------

BufferedInputAudioConverter::BufferedInputAudioConverter(const AudioStreamBasicDescription& input,
                                                         const AudioStreamBasicDescription& output)
    : BufferedAudioConverter(input, output)
{
    MakeInputBufferLists();
}

BufferedInputAudioConverter::~BufferedInputAudioConverter() = default;

void BufferedInputAudioConverter::MakeInputBufferLists()
{
    mSpanBuffer.reset(new NamedBufferList("span buffer", mInputFormat));
    mSpanView.reset(new NamedBufferList("span buffer ptr", mInputFormat));
    mSourceView.reset(new NamedBufferList("input proc ptr", mInputFormat));
    mCurrentInput = mSourceView.get();
}

OSStatus BufferedInputAudioConverter::Reset()
{
    mSpanBuffer->Deallocate();
    mSpanView->Deallocate();
    mSourceView->Deallocate();
    mCurrentInput = mSourceView.get();
    return BufferedAudioConverter::Reset();
}

OSStatus BufferedInputAudioConverter::GetInputBytes(UInt32, UInt32& bytesDelivered, AudioBufferList*& input)
{
    bytesDelivered = 0;
    input = &mInputView->List();
    return kTvxMethodNotFoundErr;
}

void BufferedInputAudioConverter::Advance(AudioBufferList& list, UInt32 bytes)
{
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
        AudioBuffer& b = list.mBuffers[i];
        if (b.mData == nullptr)
            continue;
        const UInt32 n = std::min(bytes, b.mDataByteSize);
        b.mData = static_cast<unsigned char*>(b.mData) + n;
        b.mDataByteSize -= n;
    }
}

OSStatus BufferedInputAudioConverter::FetchInput(UInt32 bytesWanted)
{
    AudioBufferList* view = &mSourceView->List();
    if (mPrevious == nullptr && mOwner != nullptr) {
        UInt32 bytes = bytesWanted;
        return mOwner->GetChainInput(bytes, *view);
    }
    if (mPrevious == nullptr)
        return kConverterInputSizeErr;
    const UInt32 bytesPerPacket = mInputFormat.mBytesPerPacket;
    UInt32 packets = bytesPerPacket != 0 ? bytesWanted / bytesPerPacket : 1;
    if (packets == 0)
        packets = 1;
    mInputBuffer->AllocateBuffers(bytesWanted);
    const AudioBufferList& storage = mInputBuffer->List();
    for (UInt32 i = 0; i < view->mNumberBuffers; ++i)
        view->mBuffers[i] = storage.mBuffers[i];
    return mPrevious->FillBuffer(packets, *view, nullptr);
}

OSStatus BufferedInputAudioConverter::GetInputSpan(UInt32 minimumBytes, UInt32 bytesWanted, UInt32& bytes,
                                                   AudioBufferList*& list)
{
    if (BytesHeld(mCurrentInput->List()) < minimumBytes) {
        mSpanBuffer->CopyFrom(bytesWanted, mCurrentInput->List(), mSpanView->List());
        mCurrentInput = mSpanView.get();
        AudioBufferList& span = mSpanView->List();
        AudioBufferList& source = mSourceView->List();
        while (BytesHeld(span) < bytesWanted) {
            if (BytesHeld(source) == 0) {
                const OSStatus status = FetchInput(bytesWanted - BytesHeld(span));
                if (status != 0) {
                    bytes = 0;
                    list = &span;
                    return status;
                }
                if (BytesHeld(source) == 0)
                    break;
            }
            const UInt32 n = std::min(bytesWanted - BytesHeld(span), BytesHeld(source));
            for (UInt32 i = 0; i < span.mNumberBuffers; ++i) {
                std::memcpy(static_cast<unsigned char*>(span.mBuffers[i].mData) + span.mBuffers[i].mDataByteSize,
                            source.mBuffers[i].mData, n);
                span.mBuffers[i].mDataByteSize += n;
            }
            Advance(source, n);
        }
    }
    list = &mCurrentInput->List();
    bytes = BytesHeld(*list);
    return 0;
}

void BufferedInputAudioConverter::ConsumeInput(UInt32 bytes)
{
    Advance(mCurrentInput->List(), bytes);
}
