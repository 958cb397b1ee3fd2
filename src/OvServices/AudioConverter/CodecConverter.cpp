/*
 * Runs an AudioCodec component as one stage of a converter chain, decoding packets to PCM or
 * encoding PCM to packets. FillBuffer picks DecodeLoop or EncodeLoop; both get input through
 * FeedCodec and AppendToCodec and then ask the codec for output, keeping input the codec refused
 * as pending data and surplus output in held overflow buffers. SetUpCodec has to run before this,
 * since it initializes the codec and derives formats and buffer sizes from it. Setters that change
 * the codec's configuration uninitialize it, so that the next SetUpCodec derives everything again.
 */
#include "OvServices/AudioConverter/CodecConverter.h"

#include "OvServices/AudioConverter/AudioConverterChain.h"
#include "OvServices/AudioConverter/ChannelLayoutServices.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

namespace {
// Being constexpr, the result can stand as a case label in the property switches below.
constexpr UInt32 Code(char a, char b, char c, char d)
{
    return TVX_FOURCC(a, b, c, d);
}
// Both loops give this back when the codec fails or stalls; SetCodecOutputLayout reads it from the
// codec as a plain refusal.
constexpr OSStatus kNope = static_cast<OSStatus>(TVX_FOURCC('n', 'o', 'p', 'e'));
constexpr OSStatus kWho = static_cast<OSStatus>(TVX_FOURCC('w', 'h', 'o', '?'));
// Returned when a decoder of variable-size packets gets input without descriptions, since nothing
// else tells where one packet ends and the next begins.
constexpr OSStatus kNeedsPacketDescriptions = static_cast<OSStatus>(TVX_FOURCC('!', 'p', 'k', 'd'));
constexpr OSStatus kBufferErr = static_cast<OSStatus>(TVX_FOURCC('!', 'b', 'u', 'f'));

// Turns a status into an int32_t exception, the type that Guarded turns back into a status. Thrown
// as another type, the code would be lost and reported as kConverterUnspecifiedErr.
void Check(OSStatus status)
{
    if (status != 0)
        throw static_cast<int32_t>(status);
}

// The returned value means something only when status comes back as 0, so callers have to test
// status before they use it.
UInt32 GetUInt32(AudioCodec codec, UInt32 id, OSStatus& status)
{
    UInt32 value = 0;
    UInt32 size = 4;
    status = AudioCodecGetProperty(codec, id, &size, &value);
    return value;
}

// Stops exceptions at the stage's boundary: a thrown int32_t becomes the returned status, and
// others, such as std::bad_alloc, become kConverterUnspecifiedErr.
template <typename Fn>
OSStatus Guarded(Fn&& fn)
{
    try {
        return fn();
    } catch (int32_t status) {
        return status;
    } catch (...) {
        return kConverterUnspecifiedErr;
    }
}

// Adds 15 and clears the low four bits, so 4097 becomes 4112. The cap is itself a multiple of 16,
// so a size too large for 32 bits stays aligned instead of wrapping in the cast.
UInt32 RoundUp16(UInt64 n)
{
    return static_cast<UInt32>(std::min<UInt64>((n + 15) & ~UInt64(15), 0xFFFFFFF0u));
}

// Writes a four-character code as the codec stage's debug text shows it.
void FormatCode(UInt32 code, char* out, size_t size)
{
    const char c[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    // The casts keep isprint defined for bytes above 127. A small negative status such as -50 has
    // the bytes FF FF FF CE, which are not printable in the C locale, and so comes out in decimal.
    if (std::isprint(static_cast<unsigned char>(c[0])) && std::isprint(static_cast<unsigned char>(c[1])) &&
        std::isprint(static_cast<unsigned char>(c[2])) && std::isprint(static_cast<unsigned char>(c[3])))
        std::snprintf(out, size, "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else if (static_cast<SInt32>(code) > -200000 && static_cast<SInt32>(code) < 200000)
        std::snprintf(out, size, "%d", static_cast<int>(static_cast<SInt32>(code)));
    else
        std::snprintf(out, size, "0x%x", static_cast<unsigned>(code));
}
} // namespace

// Uses the codec instance it is given, as after AddSettingsPart has handed one on, or opens a new
// one from the component. The direction follows from which side is linear PCM. On failure it
// throws an int32_t and the instance is disposed, even one that was passed in, so the caller must
// not use it afterwards.
CodecConverter::CodecConverter(AudioComponent component, AudioCodec codec, const AudioStreamBasicDescription& codecInput,
                               const AudioStreamBasicDescription& codecOutput,
                               const AudioStreamBasicDescription& requestedInput,
                               const AudioStreamBasicDescription& requestedOutput, bool primeInfoSet,
                               const AudioConverterPrimeInfo& primeInfo)
    : BufferedAudioConverter(codecInput, codecOutput), mComponent(component), mCodec(codec),
      mIsEncoder(codecInput.mFormatID == kOvFormatLinearPCM), mIsDecoder(codecOutput.mFormatID == kOvFormatLinearPCM),
      mCallerPrimeInfo(primeInfo), mLeadingFramesLeft(primeInfo.leadingFrames), mPrimeInfoSet(primeInfoSet),
      mRequestedInput(requestedInput), mRequestedOutput(requestedOutput)
{
    if (mCodec == nullptr)
        Check(AudioComponentInstanceNew(mComponent, &mCodec));
    if (mCodec == nullptr)
        throw static_cast<int32_t>(kConverterUnspecifiedErr);
    // A constructor that throws runs no destructor, so from here on the catch block has to dispose
    // the instance itself.
    try {
        AudioComponentGetDescription(mComponent, &mComponentDescription);
        // The value is read for encoders alone. 0, also taken when the codec does not answer,
        // makes the 'ajsr' property give kConverterOperationErr.
        if (mIsEncoder) {
            OSStatus status;
            const UInt32 value = GetUInt32(mCodec, Code('l', 'm', 'r', 'c'), status);
            mRateFlexibility = status == 0 ? value : 0;
        }
        // SetUpCodec hands these to AudioCodecInitialize. They point at the constructor's
        // parameters, so both the normal and the failing path clear them; later set-ups pass null
        // formats.
        mInitInput = &codecInput;
        mInitOutput = &codecOutput;
        SetUpCodec(nullptr, 0);
        mInitInput = nullptr;
        mInitOutput = nullptr;
    } catch (...) {
        mInitInput = nullptr;
        mInitOutput = nullptr;
        AudioComponentInstanceDispose(mCodec);
        mCodec = nullptr;
        throw;
    }
}

// mCodec is null here once AddSettingsPart has given the instance away; the codec then belongs to
// someone else and must be left alone.
CodecConverter::~CodecConverter()
{
    if (mCodec != nullptr) {
        AudioCodecUninitialize(mCodec);
        AudioComponentInstanceDispose(mCodec);
    }
    if (mName != nullptr)
        PlRelease(mName);
}

// ---- Setup ------------------------------------------------------------------------

void CodecConverter::UninitializeCodec()
{
    OSStatus status;
    // The call on the left of && writes status, so the order of the two tests matters. A codec
    // that is not initialized, or cannot say, gets no uninitialize call.
    if (GetUInt32(mCodec, Code('i', 'n', 'i', 't'), status) != 0 && status == 0)
        AudioCodecUninitialize(mCodec);
}

// A failed query counts as an unknown property. The out arguments may be null and are left
// untouched when the answer is false, so callers give them a value beforehand.
bool CodecConverter::CodecKnows(UInt32 id, UInt32* size, bool* writable) const
{
    UInt32 s = 0;
    Boolean w = 0;
    if (mCodec == nullptr || AudioCodecGetPropertyInfo(mCodec, id, &s, &w) != 0)
        return false;
    if (size)
        *size = s;
    if (writable)
        *writable = w != 0;
    return true;
}

// Brings the codec to the initialized state and derives formats, packet sizes and buffers from it.
// With the codec initialized and nothing pending it returns after one property read, so it can be
// called before each operation. That early return also ignores the cookie: whoever brings a new
// one must call UninitializeCodec first. Failures are thrown, so callers run it inside Guarded or
// catch for themselves.
void CodecConverter::SetUpCodec(const void* cookie, UInt32 cookieSize)
{
    if (mCodec == nullptr)
        throw static_cast<int32_t>(kConverterUnspecifiedErr);
    OSStatus status;
    const UInt32 initialized = GetUInt32(mCodec, Code('i', 'n', 'i', 't'), status);
    Check(status);
    if (initialized == 0) {
        Check(AudioCodecInitialize(mCodec, mInitInput, mInitOutput, cookie, cookieSize));
        // Cleared only at the very end. If a later step throws, the next call finds the codec
        // initialized but still repeats the derivation.
        mSetupPending = true;
    }
    if (!mSetupPending)
        return;

    AudioStreamBasicDescription in{}, out{};
    UInt32 size = sizeof(in);
    // The formats are read back because initialization or a cookie can leave the codec with others
    // than those it was asked for.
    Check(AudioCodecGetProperty(mCodec, Code('i', 'f', 'm', 't'), &size, &in));
    size = sizeof(out);
    Check(AudioCodecGetProperty(mCodec, Code('o', 'f', 'm', 't'), &size, &out));
    mInputFormat = in;
    mOutputFormat = out;
    // Only the coded side is passed to the chain. For the PCM side GetProperty asks the chain,
    // whose client format can differ from this stage's.
    if (mOwner != nullptr) {
        if (mIsDecoder)
            mOwner->SetInputFormat(in);
        else
            mOwner->SetOutputFormat(out);
    }
    const AudioStreamBasicDescription& coded = mIsDecoder ? mInputFormat : mOutputFormat;
    const AudioStreamBasicDescription& pcm = mIsDecoder ? mOutputFormat : mInputFormat;
    // Zero bytes per packet marks packets of varying size, which need descriptions.
    mVariableCodedPackets = coded.mBytesPerPacket == 0;
    mCodecInputBufferSize = GetUInt32(mCodec, Code('t', 'b', 'u', 'f'), status);
    Check(status);

    // The largest coded packet: asked with the description and cookie when
    // the codec knows that form, else its plain answer, else the PCM side's.
    bool known = false;
    if (CodecKnows(Code('p', 'a', 'k', 'x'))) {
        const std::vector<unsigned char> cookieBytes = CodecCookie();
        const UInt32 cookieLength = UInt32(cookieBytes.size());
        // The record goes in filled and comes back with the answer in its first four bytes. It
        // holds the 40-byte description at offset 0, the cookie pointer at 40 and the cookie
        // length at 48. As it only points at the cookie, cookieBytes must live until the call
        // returns.
        unsigned char record[56] = {};
        std::memcpy(record, &coded, 40);
        const void* cookiePointer = cookieLength != 0 ? cookieBytes.data() : nullptr;
        std::memcpy(record + 40, &cookiePointer, 8);
        std::memcpy(record + 48, &cookieLength, 4);
        UInt32 recordSize = sizeof(record);
        if (AudioCodecGetProperty(mCodec, Code('p', 'a', 'k', 'x'), &recordSize, record) == 0) {
            std::memcpy(&mMaxCodedPacketSize, record, 4);
            known = true;
        }
    }
    if (!known) {
        const UInt32 value = GetUInt32(mCodec, Code('p', 'a', 'k', 'b'), status);
        mMaxCodedPacketSize = status == 0 ? value : pcm.mBytesPerPacket;
    }
    mFramesPerCodedPacket = GetUInt32(mCodec, Code('p', 'a', 'k', 'f'), status);
    Check(status);
    // DecodeLoop divides by this value and FeedCodec scales encoder requests with it, so zero is
    // refused here.
    if (mFramesPerCodedPacket == 0)
        throw static_cast<int32_t>(kConverterUnspecifiedErr);
    const UInt32 perCall = GetUInt32(mCodec, Code('m', 'n', 'o', 'p'), status);
    // An error or 0 counts as one packet per call, so EncodeLoop, which writes the first
    // description slot before each produce call, has a slot to write.
    mPacketsPerProduce = status == 0 && perCall != 0 ? perCall : 1;

    if (mIsEncoder) {
        // Room for one full produce call: 4 packets of at most 1536 bytes need 6144 bytes. The
        // product is formed in 64 bits and checked before it is narrowed.
        const UInt64 bytes = UInt64(mPacketsPerProduce) * mMaxCodedPacketSize;
        if (bytes > 0x7FFFFFFF)
            throw static_cast<int32_t>(kConverterUnspecifiedErr);
        mCodedOverflow.assign(static_cast<size_t>(bytes), 0);
        mCodedOverflowDescriptions.assign(mPacketsPerProduce, AudioStreamPacketDescription{});
    } else {
        // One produce call of PCM for each buffer: 1 packet of 1024 frames at 8 bytes a frame
        // gives 8192, already a multiple of 16.
        const UInt64 bytes = UInt64(mPacketsPerProduce) * mOutputFormat.mBytesPerFrame * mFramesPerCodedPacket;
        if (bytes > 0x7FFFFFFF)
            throw static_cast<int32_t>(kConverterUnspecifiedErr);
        mOverflowBytes = RoundUp16(bytes);
        // Non-interleaved output gets one vector per channel buffer. All have the same size, so
        // one start and one count describe the held frames in each of them.
        mOverflow.assign(NamedBufferList::BufferCountFor(mOutputFormat), std::vector<unsigned char>(mOverflowBytes));
    }
    // The overflow buffers have just been replaced, so a held range from before would point at
    // cleared memory.
    mHeldStart = mHeldCount = mHeldByteStart = 0;
    mFeedView.reset(new NamedBufferList("mCodecInput", mInputFormat));
    mTempInputABL.reset(new NamedBufferList("mTempInputABL", mInputFormat));
    mProduceDescriptions.assign(mPacketsPerProduce, AudioStreamPacketDescription{});
    mSetupPending = false;
}

// Gives the set-up as a status instead of an exception, for the two loops, which do not run inside
// Guarded themselves.
OSStatus CodecConverter::PrepareStage()
{
    return Guarded([&]() -> OSStatus {
        SetUpCodec(nullptr, 0);
        return OSStatus(0);
    });
}

// ---- Input ------------------------------------------------------------------------

OSStatus CodecConverter::AppendToCodec(UInt32 bytes, const AudioBufferList& input, UInt32 packets,
                                       const AudioStreamPacketDescription* descriptions)
{
    // Both counts start as the full offer and come back as what the codec took. The remainder is
    // copied into the pending members at the end, because the input memory belongs to the caller
    // and need not outlive this call.
    UInt32 taken = bytes;
    UInt32 packetsTaken = packets;
    OSStatus status;
    // Separate channel buffers need the buffer-list call. Mono has a single buffer whatever its
    // interleaving flag says, so it takes the plain path.
    const bool split = !OvStreamDescription(mInputFormat).IsInterleaved() && mInputFormat.mChannelsPerFrame >= 2 &&
                       mInputFormat.mFormatID == kOvFormatLinearPCM;
    if (split) {
        AudioBufferList& temp = mTempInputABL->List();
        // The temporary list borrows the input's data pointers without copying. The smaller count
        // guards against an input list with fewer buffers than the format calls for.
        const UInt32 n = std::min(temp.mNumberBuffers, input.mNumberBuffers);
        for (UInt32 i = 0; i < n; ++i) {
            temp.mBuffers[i].mNumberChannels = 1;
            temp.mBuffers[i].mData = input.mBuffers[i].mData;
            temp.mBuffers[i].mDataByteSize = bytes;
        }
        temp.mNumberBuffers = n;
        UInt32 consumed = 0;
        status = AudioCodecAppendInputBufferList(mCodec, &temp, &packetsTaken, descriptions, &consumed);
        // The full count is put back because n is taken from it on the next call; a short list
        // would otherwise shrink it for good.
        temp.mNumberBuffers = NamedBufferList::BufferCountFor(mInputFormat);
        // The answer is used as bytes per buffer, just as bytes is.
        taken = consumed;
    } else {
        // A decoder is given the described packets up to the first one of no
        // bytes; such packets hold no data (their reader has none for them)
        // and are passed over in their place, as packets the decoder refuses
        // are.
        UInt32 offered = bytes;
        UInt32 given = packets;
        if (mIsDecoder && descriptions != nullptr) {
            // Take packets of 0, 0, 300, 200, 0 and 150 bytes. The first two are counted in
            // mEmptyBefore, given becomes 2 and offered 500. The remaining 150 bytes and two
            // packets become pending, and the empty one among them is passed over by the next
            // append.
            UInt32 empty = 0;
            while (empty < packets && descriptions[empty].mDataByteSize == 0)
                ++empty;
            mEmptyBefore += empty;
            descriptions += empty;
            packets -= empty;
            if (packets == 0) {
                // With mBytesTaken at 0 and nothing pending, DecodeLoop recognizes a feed of empty
                // packets alone and feeds again without asking the codec for output.
                mBytesTaken = 0;
                mPendingBytes = 0;
                mPendingPackets = 0;
                return 0;
            }
            given = packets;
            for (UInt32 i = 1; i < packets; ++i) {
                if (descriptions[i].mDataByteSize == 0) {
                    given = i;
                    const SInt64 end = descriptions[i - 1].mStartOffset + SInt64(descriptions[i - 1].mDataByteSize);
                    // If the description points outside the buffer, offered stays at the full byte
                    // count.
                    if (descriptions[i - 1].mStartOffset >= 0 && end <= SInt64(bytes))
                        offered = UInt32(end);
                    break;
                }
            }
        }
        packetsTaken = given;
        taken = offered;
        status = AudioCodecAppendInputData(mCodec, input.mBuffers[0].mData, &taken, &packetsTaken, descriptions);
        taken = std::min(taken, offered);
        packetsTaken = std::min(packetsTaken, given);
    }
    if (status != 0)
        return status;
    // Clamped so that a codec that claims more than it was offered cannot make the unsigned
    // remainders below wrap around.
    taken = std::min(taken, bytes);
    packetsTaken = std::min(packetsTaken, packets);
    // DecodeLoop reads this to tell a pass that moved data from an idle one.
    mBytesTaken = taken;
    if (mIsDecoder && descriptions != nullptr && !split && bytes == taken) {
        // Packets of no bytes after all the bytes taken come after the
        // packets taken.
        for (UInt32 i = packetsTaken; i < packets; ++i)
            if (descriptions[i].mDataByteSize == 0)
                ++mEmptyAfter;
    }
    // Whatever the codec did not take waits, in memory of this stage.
    const UInt32 restBytes = bytes - taken;
    const UInt32 restPackets = packets - packetsTaken;
    // Bytes left after every packet was taken belong to no packet: the codec
    // would never take them, and holding them would feed them again forever.
    if (restBytes == 0 || (restPackets == 0 && packets != 0)) {
        mPendingBytes = 0;
        mPendingPackets = 0;
        return 0;
    }
    const UInt32 buffers = split ? mTempInputABL->List().mNumberBuffers : 1;
    // The remainder is stored buffer after buffer, restBytes each; AppendPending works out the
    // number of buffers from the total.
    std::vector<unsigned char> rest(size_t(restBytes) * buffers);
    for (UInt32 i = 0; i < buffers; ++i)
        std::memcpy(rest.data() + size_t(i) * restBytes, static_cast<const unsigned char*>(input.mBuffers[i].mData) + taken,
                    restBytes);
    std::vector<AudioStreamPacketDescription> restDescriptions;
    if (descriptions != nullptr && restPackets != 0) {
        restDescriptions.assign(descriptions + packetsTaken, descriptions + packets);
        // Offsets count from the start of the data, which now begins after the bytes taken: a
        // packet at 500 with 500 bytes taken moves to 0.
        for (AudioStreamPacketDescription& d : restDescriptions)
            d.mStartOffset -= taken;
    }
    mPendingData.swap(rest);
    mPendingDescriptions.swap(restDescriptions);
    mPendingBytes = restBytes;
    mPendingPackets = restPackets;
    return 0;
}

OSStatus CodecConverter::AppendPending()
{
    // Recovers the buffer count from the sizes: 4096 stored bytes with 2048 pending per buffer
    // mean 2 buffers, while equal sizes mean a single one.
    const UInt32 buffers = mPendingData.size() > mPendingBytes && mPendingBytes != 0
                               ? static_cast<UInt32>(mPendingData.size() / mPendingBytes)
                               : 1;
    std::vector<unsigned char> data;
    // The contents move into locals, which keep the bytes alive while AppendToCodec reads them and
    // perhaps stores a new remainder in the same members.
    data.swap(mPendingData);
    std::vector<AudioStreamPacketDescription> descriptions;
    descriptions.swap(mPendingDescriptions);
    const UInt32 bytes = mPendingBytes;
    const UInt32 packets = mPendingPackets;
    mPendingBytes = 0;
    mPendingPackets = 0;
    // The list has a variable number of buffers at its end, so its memory is sized by hand. Two
    // UInt32 cover the buffer count and the padding that aligns the pointers in a 64-bit build.
    std::vector<unsigned char> listMemory(sizeof(UInt32) * 2 + sizeof(AudioBuffer) * buffers);
    auto* list = reinterpret_cast<AudioBufferList*>(listMemory.data());
    list->mNumberBuffers = buffers;
    for (UInt32 i = 0; i < buffers; ++i) {
        list->mBuffers[i].mNumberChannels = 1;
        list->mBuffers[i].mDataByteSize = bytes;
        list->mBuffers[i].mData = data.data() + size_t(i) * bytes;
    }
    return AppendToCodec(bytes, *list, packets, descriptions.empty() ? nullptr : descriptions.data());
}

// Has an effect on decoders alone. The codec's status is dropped, so one that refuses 'igap'
// carries on as before.
void CodecConverter::NoteInputBreak()
{
    if (!mIsDecoder || mCodec == nullptr)
        return;
    const UInt32 on = 1;
    AudioCodecSetProperty(mCodec, Code('i', 'g', 'a', 'p'), sizeof on, &on);
}

// An append of no bytes and no packets tells the codec that the input is over, so that it can give
// out what it still holds. Both loops call this only with mInputEnded set and nothing pending;
// data appended later would come after the end. The static byte provides a pointer that is not
// null.
OSStatus CodecConverter::AppendEndOfData()
{
    UInt32 bytes = 0;
    UInt32 packets = 0;
    static const unsigned char kNothing = 0;
    return AudioCodecAppendInputData(mCodec, &kNothing, &bytes, &packets, nullptr);
}

// With 4 bytes a packet, 1026 bytes hold 256 packets and 1024 is returned. Packets of varying size
// have 0 bytes per packet here, and their byte count passes unchanged.
UInt32 CodecConverter::WholePacketBytes(UInt32 bytes, UInt32 packets) const
{
    // Constant-size packets: bytes past the last whole packet are no packet
    // the codec could take, and waiting for them would stall the stage.
    const UInt32 bpp = mInputFormat.mBytesPerPacket;
    return bpp != 0 ? UInt32(std::min<UInt64>(bytes, UInt64(packets) * bpp)) : bytes;
}

// Pulls one batch of input and gives it to AppendToCodec. The loops end a fill on the returned
// status only while appended is 0; once packets were handed on, they go on to ask for output.
OSStatus CodecConverter::FeedCodec(UInt32 packetsWanted, UInt32& appended)
{
    appended = 0;
    // mInputEnded stays set until Reset, so a source that has run dry is not asked again.
    if (mInputEnded)
        return 0;
    OSStatus status;
    const UInt32 used = GetUInt32(mCodec, Code('u', 'b', 'u', 'f'), status);
    if (status != 0)
        return status;
    // A codec that reports as much as its buffer size, or more, leaves 0 bytes free instead of a
    // wrapped difference.
    const UInt32 freeBytes = mCodecInputBufferSize > used ? mCodecInputBufferSize - used : 0;

    AudioBufferList& view = mFeedView->List();
    UInt32 bytes = 0;
    UInt32 packets = 0;
    AudioStreamPacketDescription* descriptions = nullptr;
    if (mIsEncoder) {
        const UInt32 bpp = std::max<UInt32>(mInputFormat.mBytesPerPacket, 1);
        // Frames are asked for in whole coded packets and for at least one, even with the codec's
        // buffer full.
        const UInt32 frames = std::max<UInt32>(1, std::min(freeBytes / bpp, packetsWanted)) * mFramesPerCodedPacket;
        packets = frames;
    } else {
        const UInt32 maxPacket = mMaxCodedPacketSize != 0 ? mMaxCodedPacketSize : 1;
        // With 6144 bytes free and packets of up to 1536, at most 4 are asked for. The lower bound
        // of 1 matters, because a request for nothing would bring nothing back and be taken for
        // the end of the input.
        packets = std::max<UInt32>(1, std::min(freeBytes / maxPacket, packetsWanted));
    }
    // With a stage in front, the input comes from that stage as plain bytes without descriptions.
    // Without one, the chain supplies it further down.
    if (mPrevious != nullptr) {
        AudioBufferList* input = nullptr;
        UInt32 delivered = 0;
        const UInt64 wanted = UInt64(packets) * mInputFormat.mBytesPerPacket;
        status = GetInputBytes(static_cast<UInt32>(std::min<UInt64>(wanted, 0x7FFFFFF0u)), delivered, input);
        // A status that arrives together with data does not hold the data back; it is returned
        // after the append. No data and no failure mean that the input has ended.
        if (status != 0 && delivered == 0)
            return status;
        if (delivered == 0) {
            mInputEnded = true;
            return status;
        }
        bytes = delivered;
        packets = mInputFormat.mBytesPerPacket != 0 ? delivered / mInputFormat.mBytesPerPacket : 0;
        bytes = WholePacketBytes(bytes, packets);
        const OSStatus appendStatus = AppendToCodec(bytes, *input, packets, nullptr);
        appended = packets;
        return appendStatus != 0 ? appendStatus : status;
    }

    // The view is kept from call to call, so the pointers of the last pull are cleared before they
    // can pass for new input.
    for (UInt32 i = 0; i < view.mNumberBuffers; ++i) {
        view.mBuffers[i].mData = nullptr;
        view.mBuffers[i].mDataByteSize = 0;
    }
    if (view.mNumberBuffers == 1) {
        // Packets of varying size make this 0, and the request is then carried by the packet count
        // alone.
        bytes = static_cast<UInt32>(std::min<UInt64>(UInt64(packets) * mInputFormat.mBytesPerPacket, 0xFFFFFFFFu));
        status = mOwner->PullInputPackets(bytes, packets, view, &descriptions);
    } else {
        // Non-interleaved PCM into an encoder: the chain joins the channel
        // buffers for this stage.
        UInt32 wanted = static_cast<UInt32>(std::min<UInt64>(UInt64(packets) * mInputFormat.mBytesPerPacket, 0x7FFFFFF0u));
        status = mOwner->GetChainInput(wanted, view);
        bytes = wanted;
        packets = mInputFormat.mBytesPerPacket != 0 ? wanted / mInputFormat.mBytesPerPacket : 0;
    }
    if (status != 0 && (packets == 0 || bytes == 0))
        return status;
    if (status == 0 && (packets == 0 || bytes == 0)) {
        // Described packets of no bytes are no end of the input: the append
        // passes over them.
        if (packets == 0 || bytes != 0 || !mIsDecoder || !mVariableCodedPackets || descriptions == nullptr) {
            mInputEnded = true;
            return 0;
        }
    }
    // Where packets have a constant size, their bounds follow from it and descriptions are not
    // passed on.
    if (!mVariableCodedPackets)
        descriptions = nullptr;
    bytes = WholePacketBytes(bytes, packets);
    if (mIsDecoder && mVariableCodedPackets && descriptions == nullptr)
        return kNeedsPacketDescriptions;
    const OSStatus appendStatus = AppendToCodec(bytes, view, packets, descriptions);
    appended = packets;
    return appendStatus != 0 ? appendStatus : status;
}

// ---- Decoding -----------------------------------------------------------------------

OSStatus CodecConverter::FillBuffer(UInt32& packets, AudioBufferList& output,
                                    AudioStreamPacketDescription* descriptions)
{
    // DecodeLoop counts PCM frames and so writes no packet descriptions; EncodeLoop counts coded
    // packets.
    return mIsEncoder ? EncodeLoop(packets, output, descriptions) : DecodeLoop(packets, output);
}

// Fills the output with up to count frames and writes back how many were delivered. Held frames go
// first. Each pass then feeds the codec, unless it has more output ready, and produces either
// straight into the output or into the overflow buffers. The loop ends on a full output, a
// failure, a stall or the end of the stream; frames delivered before a failure still count, so the
// caller has to look at both count and status.
OSStatus CodecConverter::DecodeLoop(UInt32& count, AudioBufferList& output)
{
    auto deliverNothing = [&] {
        count = 0;
        for (UInt32 i = 0; i < output.mNumberBuffers; ++i)
            output.mBuffers[i].mDataByteSize = 0;
    };
    // Set by an earlier call that found the codec done and had nothing to deliver. It is answered
    // with 0 frames and success, not with an error.
    if (mEndOfStream) {
        deliverNothing();
        return 0;
    }
    if (count == 0)
        return kConverterOutputSizeErr;
    // Output buffers are paired by index with the overflow vectors, so a list with more buffers
    // than the format has would index past them.
    if (output.mNumberBuffers > NamedBufferList::BufferCountFor(mOutputFormat) || output.mNumberBuffers == 0) {
        deliverNothing();
        return kTvxParamErr;
    }
    const OSStatus setup = PrepareStage();
    if (setup != 0) {
        deliverNothing();
        return setup;
    }
    const UInt32 bpf = mOutputFormat.mBytesPerFrame;
    // The frame size is a divisor from here on.
    if (bpf == 0) {
        deliverNothing();
        return kConverterOperationErr;
    }
    const UInt32 buffers = output.mNumberBuffers;
    for (UInt32 i = 0; i < buffers; ++i) {
        if (output.mBuffers[i].mData == nullptr) {
            deliverNothing();
            return kTvxParamErr;
        }
    }
    // The smallest buffer decides: 1024 frames asked for, with buffers of 4096 and 2048 bytes at 4
    // bytes a frame, leave 512.
    UInt32 framesWanted = std::min(count, output.mBuffers[0].mDataByteSize / bpf);
    for (UInt32 i = 1; i < buffers; ++i)
        framesWanted = std::min(framesWanted, output.mBuffers[i].mDataByteSize / bpf);
    UInt32 delivered = 0;

    // Copies the held frames that still fit and keeps the others. With 1024 held and room for 400,
    // the range moves to start 400 and count 624. It runs before the codec is asked, so older
    // frames come out ahead of newer ones.
    auto copyHeld = [&] {
        const UInt32 n = std::min(mHeldCount, framesWanted - delivered);
        for (UInt32 i = 0; i < buffers; ++i)
            std::memcpy(static_cast<unsigned char*>(output.mBuffers[i].mData) + size_t(delivered) * bpf,
                        mOverflow[i].data() + size_t(mHeldStart) * bpf, size_t(n) * bpf);
        mHeldStart += n;
        mHeldCount -= n;
        delivered += n;
    };
    copyHeld();

    OSStatus feedFailure = 0;
    OSStatus produceStatus = 0;
    bool stop = false;
    UInt32 idlePasses = 0;
    const UInt32 perCallFrames = mPacketsPerProduce * mFramesPerCodedPacket;
    // A codec that is done while trailing silence is still owed ends the loop, and the zero fill
    // below completes the output.
    while (delivered < framesWanted && !stop && !(mCodecDone && mTrailingSilenceLeft != 0)) {
        const UInt32 remaining = framesWanted - delivered;
        const UInt32 packets = std::max(remaining / mFramesPerCodedPacket, mPacketsPerProduce);
        // Direct output needs room for a full produce call and no leading frames left to cut. With
        // 1024 frames a call and 1500 remaining, the first pass is direct; if it gives 1024, the
        // 476 still wanted come through the overflow buffers.
        const bool direct = mLeadingFramesLeft == 0 && perCallFrames <= remaining;

        mBytesTaken = 0;
        // Packets of no bytes that the feed passed over count where they lie
        // among the frames delivered.
        bool passedEmpty = false;
        // Records the empty packets at the present output position and zeroes the counter, so that
        // the same packets are not noted twice.
        auto noteEmpty = [&](UInt32& empty) {
            if (empty == 0)
                return;
            NotePassedOver(mFramesDelivered + delivered, empty);
            empty = 0;
            passedEmpty = true;
        };
        // A codec with more output ready is drained before it is given new input.
        if (!mCodecHasMore) {
            // mEmptyAfter stems from the previous append and has to be noted before the feed can
            // add to it. mEmptyBefore is filled by this feed and noted after it.
            noteEmpty(mEmptyAfter);
            UInt32 appended = 0;
            // What is left of an earlier append goes in before new input, which keeps the stream
            // in order.
            const OSStatus fed = mPendingBytes != 0 ? AppendPending() : FeedCodec(packets, appended);
            noteEmpty(mEmptyBefore);
            if (fed != 0 && appended == 0) {
                feedFailure = fed;
                break;
            }
            // A feed of nothing but such packets gave the codec nothing: the
            // next pass feeds it again (a codec asked with nothing to decode
            // may give what it gives at the end of the stream).
            if (passedEmpty && mBytesTaken == 0 && mPendingBytes == 0 && fed == 0)
                continue;
        }

        std::vector<unsigned char> listMemory(sizeof(UInt32) * 2 + sizeof(AudioBuffer) * buffers);
        auto* list = reinterpret_cast<AudioBufferList*>(listMemory.data());
        list->mNumberBuffers = buffers;
        // The list and the packet count are set afresh for each call, because the codec overwrites
        // them and a second call can follow the end-of-data append.
        auto produce = [&](UInt32& bytesOut, UInt32& status) -> OSStatus {
            UInt32 capacity;
            for (UInt32 i = 0; i < buffers; ++i) {
                list->mBuffers[i].mNumberChannels = output.mBuffers[i].mNumberChannels;
                if (direct) {
                    list->mBuffers[i].mData = static_cast<unsigned char*>(output.mBuffers[i].mData) + size_t(delivered) * bpf;
                    list->mBuffers[i].mDataByteSize = remaining * bpf;
                } else {
                    list->mBuffers[i].mData = mOverflow[i].data();
                    list->mBuffers[i].mDataByteSize = mOverflowBytes;
                }
            }
            capacity = list->mBuffers[0].mDataByteSize;
            UInt32 ioPackets = direct ? packets : mPacketsPerProduce;
            OSStatus s;
            status = 0;
            if (buffers == 1) {
                UInt32 ioBytes = capacity;
                s = AudioCodecProduceOutputPackets(mCodec, list->mBuffers[0].mData, &ioBytes, &ioPackets, nullptr,
                                                   &status);
                bytesOut = std::min(ioBytes, capacity);
            } else {
                s = AudioCodecProduceOutputBufferList(mCodec, list, &ioPackets, nullptr, &status);
                bytesOut = std::min(list->mBuffers[0].mDataByteSize, capacity);
            }
            // Only whole frames count: 4099 bytes at 4 bytes a frame become 4096.
            bytesOut -= bytesOut % bpf;
            return s;
        };

        UInt32 bytesOut = 0;
        UInt32 status = 0;
        OSStatus callStatus = produce(bytesOut, status);
        // A failure that the codec also reports in its output status is dealt with further down,
        // where a few in a row are tolerated. Other call errors end the fill at once.
        if (callStatus != 0 && status != kAudioCodecProduceOutputPacketFailure) {
            produceStatus = callStatus;
            break;
        }
        // The input is over and the codec asks for more, so it is told of the end and asked again
        // for what it still holds. If that brings nothing either, the codec is done.
        if (bytesOut == 0 && status == kAudioCodecProduceOutputPacketNeedsMoreInputData && mInputEnded &&
            mPendingBytes == 0) {
            noteEmpty(mEmptyAfter);
            AppendEndOfData();
            callStatus = produce(bytesOut, status);
            if (callStatus != 0 && status != kAudioCodecProduceOutputPacketFailure) {
                produceStatus = callStatus;
                break;
            }
            if (bytesOut == 0) {
                mCodecDone = true;
                stop = true;
            }
        }
        if (bytesOut == 0 && mBytesTaken == 0 && status != kAudioCodecProduceOutputPacketFailure && !passedEmpty) {
            // A pass that took no input and made no output: bytes the codec
            // refuses while it asks for more (a packet shorter than it reads)
            // it will never take, so they are dropped and the next pass asks
            // for new input; a codec that neither takes nor gives with
            // nothing waiting has stalled and ends the fill.
            if (mPendingBytes != 0 && status == kAudioCodecProduceOutputPacketNeedsMoreInputData) {
                // Pending bytes without a packet count still stand for one packet at least.
                NotePassedOver(mFramesDelivered + delivered, std::max<UInt32>(1, mPendingPackets));
                mPendingBytes = 0;
                mPendingPackets = 0;
                mPendingData.clear();
                mPendingDescriptions.clear();
            } else if (!stop && ++idlePasses >= 4) {
                // The fourth idle pass ends the fill; without a limit the loop would not come to
                // an end.
                produceStatus = kNope;
                break;
            }
        } else {
            idlePasses = 0;
        }
        // Kept in a member, so the next fill call also starts by draining the codec.
        mCodecHasMore = status == kAudioCodecProduceOutputPacketSuccessHasMore;
        if (status == kAudioCodecProduceOutputPacketFailure) {
            bytesOut = 0;
            // A failed call gives no frames but leaves a gap of the packets it should have
            // produced. The count of failures is a member and runs on across fill calls: three in
            // a row are passed over and the fourth ends the fill.
            NotePassedOver(mFramesDelivered + delivered, mPacketsPerProduce);
            if (++mFailuresInARow >= 4) {
                produceStatus = kNope;
                break;
            }
        } else {
            mFailuresInARow = 0;
            // Bytes that come with this status are still delivered below. mCodecDone is set only
            // when there were none, so a later call can finish the stream.
            if (status == kAudioCodecProduceOutputPacketAtEOF) {
                stop = true;
                if (bytesOut == 0)
                    mCodecDone = true;
            }
        }

        UInt32 frames = bytesOut / bpf;
        if (direct) {
            delivered += frames;
        } else {
            UInt32 start = 0;
            // The cut can span several passes. With 2112 leading frames and 1024 per pass, the
            // first two passes deliver nothing, and the third starts at 64 and keeps 960.
            if (mLeadingFramesLeft != 0) {
                const UInt32 trim = std::min(mLeadingFramesLeft, frames);
                mLeadingFramesLeft -= trim;
                start = trim;
                frames -= trim;
                if (mLeadingFramesLeft == 0)
                    mTrimmingDone = true;
            }
            // No held frames are lost here: copyHeld leaves some behind only when the output is
            // full, and then the loop does not run again.
            mHeldStart = start;
            mHeldCount = frames;
            copyHeld();
        }
    }

    // Zero bytes are silence for float and signed integer samples only, hence the test of the
    // format flags.
    if (mCodecDone && mHeldCount == 0 && mTrailingSilenceLeft != 0 && delivered < framesWanted &&
        (mOutputFormat.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsSignedInteger)) != 0) {
        const UInt32 n = std::min(mTrailingSilenceLeft, framesWanted - delivered);
        for (UInt32 i = 0; i < buffers; ++i)
            std::memset(static_cast<unsigned char*>(output.mBuffers[i].mData) + size_t(delivered) * bpf, 0,
                        size_t(n) * bpf);
        delivered += n;
        mTrailingSilenceLeft -= n;
    }
    count = delivered;
    // Added only now, because the positions given to NotePassedOver are this total plus delivered;
    // adding earlier would count the frames of this call twice.
    mFramesDelivered += delivered;
    for (UInt32 i = 0; i < buffers; ++i)
        output.mBuffers[i].mDataByteSize = delivered * bpf;
    // Tested after the silence has been added, so the stream ends only when a call has nothing at
    // all to give.
    if (mCodecDone && delivered == 0)
        mEndOfStream = true;
    if (mStatisticsOn)
        mPacketsOut += delivered;
    // A failed feed ranks ahead of a produce failure. Either can come with a count above 0.
    return feedFailure != 0 ? feedFailure : produceStatus;
}

// ---- Encoding -----------------------------------------------------------------------

OSStatus CodecConverter::EncodeLoop(UInt32& count, AudioBufferList& output, AudioStreamPacketDescription* descriptions)
{
    // Works like DecodeLoop but counts coded packets and writes into a single buffer. It can stop
    // short of count when the next packet does not fit into the bytes left; that packet stays in
    // the overflow buffer for the next call.
    if (mEndOfStream) {
        count = 0;
        for (UInt32 i = 0; i < output.mNumberBuffers; ++i)
            output.mBuffers[i].mDataByteSize = 0;
        return 0;
    }
    if (count == 0)
        return kConverterOutputSizeErr;
    if (output.mNumberBuffers != 1 || NamedBufferList::BufferCountFor(mOutputFormat) != 1) {
        count = 0;
        return kTvxParamErr;
    }
    const OSStatus setup = PrepareStage();
    if (setup != 0) {
        count = 0;
        output.mBuffers[0].mDataByteSize = 0;
        return setup;
    }
    unsigned char* base = static_cast<unsigned char*>(output.mBuffers[0].mData);
    // A null buffer counts as no capacity, so packets with data stay held instead of being
    // written.
    const UInt32 capacity = base != nullptr ? output.mBuffers[0].mDataByteSize : 0;
    const UInt32 bpp = mOutputFormat.mBytesPerPacket;
    UInt32 bytesUsed = 0;
    UInt32 delivered = 0;

    // Packets held from the last call go first.
    auto copyHeld = [&]() -> bool {
        // Copies held packets in order until the count or the space runs out, and returns true
        // when none is left. The subtraction cannot wrap, since bytesUsed grows only by amounts
        // that fit into the remaining capacity.
        while (mHeldCount != 0 && delivered < count) {
            const UInt32 index = mHeldStart;
            const AudioStreamPacketDescription& d = mCodedOverflowDescriptions[index];
            const UInt32 size = bpp != 0 ? bpp : d.mDataByteSize;
            if (size > capacity - bytesUsed)
                return false;
            std::memcpy(base + bytesUsed, mCodedOverflow.data() + d.mStartOffset, size);
            if (descriptions != nullptr) {
                descriptions[delivered] = d;
                // The stored offset refers to the overflow buffer; the caller needs one that
                // refers to its own.
                descriptions[delivered].mStartOffset = bytesUsed;
            }
            bytesUsed += size;
            ++delivered;
            ++mHeldStart;
            --mHeldCount;
        }
        return mHeldCount == 0;
    };
    bool room = copyHeld();

    OSStatus feedFailure = 0;
    OSStatus produceStatus = 0;
    // Packets still held mean that the caller's bytes or its packet count are used up, so the
    // codec is not run.
    bool stop = !room;
    while (!stop && delivered < count) {
        UInt32 wanted = count - delivered;
        // Rounds up to whole produce calls: 5 packets wanted at 4 a call become 8. That is more
        // than the 5 the caller can take, so this pass goes through the overflow buffer.
        if (mPacketsPerProduce > 1)
            wanted = (wanted + mPacketsPerProduce - 1) / mPacketsPerProduce * mPacketsPerProduce;
        // Direct output needs room for the largest packets; 3 of up to 1536 bytes need 4608. The
        // caller must also take descriptions or the packets have a constant size, as packet bounds
        // could not be reported otherwise.
        const bool direct = UInt64(wanted) * mMaxCodedPacketSize <= capacity - bytesUsed &&
                            (descriptions != nullptr || bpp != 0) && wanted <= count - delivered;
        if (!mCodecHasMore) {
            UInt32 appended = 0;
            const OSStatus fed = mPendingBytes != 0 ? AppendPending() : FeedCodec(wanted, appended);
            if (fed != 0 && appended == 0) {
                feedFailure = fed;
                break;
            }
        }
        unsigned char* dest = direct ? base + bytesUsed : mCodedOverflow.data();
        UInt32 ioBytes = direct ? capacity - bytesUsed : static_cast<UInt32>(mCodedOverflow.size());
        UInt32 ioPackets = direct ? wanted : mPacketsPerProduce;
        std::vector<AudioStreamPacketDescription>& own = direct ? mProduceDescriptions : mCodedOverflowDescriptions;
        if (own.size() < ioPackets)
            own.resize(ioPackets);
        AudioStreamPacketDescription* slots = own.data();
        auto produce = [&](UInt32& status) -> OSStatus {
            // An impossible description serves as a marker. If its size is unchanged after a call
            // that gave one packet, the codec wrote no description, and the packet is taken to be
            // all the bytes produced.
            slots[0] = AudioStreamPacketDescription{SInt64(0xFFFFFFFF), 0, 0xFFFFFFFFu};
            status = 0;
            return AudioCodecProduceOutputPackets(mCodec, dest, &ioBytes, &ioPackets, slots, &status);
        };
        // produce changes both counts through references. The originals are needed to restore them
        // for a flush round and to bound the codec's answer.
        const UInt32 bytesAsked = ioBytes;
        const UInt32 packetsAsked = ioPackets;
        UInt32 status = 0;
        OSStatus callStatus = produce(status);
        bool lastRound = false;
        // This status does not discard the pass: the packets that came with it are delivered, and
        // then the fill stops.
        if (callStatus == kBufferErr) {
            lastRound = true;
        } else if (callStatus != 0) {
            produceStatus = callStatus;
            break;
        }
        // Once the input is over, the codec gets at most two end-of-data rounds. They stop as soon
        // as packets come out or the codec no longer asks for input.
        for (int flush = 0; flush < 2 && ioPackets == 0 && status == kAudioCodecProduceOutputPacketNeedsMoreInputData &&
                            mInputEnded && mPendingBytes == 0;
             ++flush) {
            AppendEndOfData();
            ioBytes = bytesAsked;
            ioPackets = packetsAsked;
            callStatus = produce(status);
            if (callStatus != 0 && callStatus != kBufferErr) {
                produceStatus = callStatus;
                // The break leaves only the flush loop; stop carries the failure out of the outer
                // loop.
                stop = true;
                break;
            }
        }
        if (stop)
            break;
        if (ioPackets == 0 && mInputEnded && mPendingBytes == 0 &&
            status == kAudioCodecProduceOutputPacketNeedsMoreInputData) {
            mCodecDone = true;
            stop = true;
        }
        // Bounded by what was asked for, because the loops below use ioPackets to index the
        // description slots.
        ioBytes = std::min(ioBytes, bytesAsked);
        ioPackets = std::min(ioPackets, packetsAsked);
        if (ioPackets == 1 && slots[0].mDataByteSize == 0xFFFFFFFFu)
            slots[0] = AudioStreamPacketDescription{0, 0, ioBytes};
        // Packets follow one another; constant-size packets get their
        // descriptions here too.
        UInt32 offset = 0;
        for (UInt32 p = 0; p < ioPackets; ++p) {
            if (bpp != 0)
                slots[p] = AudioStreamPacketDescription{0, 0, bpp};
            slots[p].mStartOffset = offset;
            offset += slots[p].mDataByteSize;
            // A packet that would run past the bytes produced ends the list in front of it: three
            // packets of 400 in 1000 bytes leave two.
            if (offset > ioBytes) {
                ioPackets = p;
                break;
            }
        }
        mCodecHasMore = status == kAudioCodecProduceOutputPacketSuccessHasMore;
        // Unlike in DecodeLoop, a single failure ends the fill.
        if (status == kAudioCodecProduceOutputPacketFailure) {
            produceStatus = kNope;
            break;
        }
        if (status == kAudioCodecProduceOutputPacketAtEOF)
            stop = true;
        if (direct) {
            if (descriptions != nullptr) {
                for (UInt32 p = 0; p < ioPackets; ++p) {
                    descriptions[delivered + p] = slots[p];
                    // The slots count from the start of this pass's output, so the bytes already
                    // in the caller's buffer are added.
                    descriptions[delivered + p].mStartOffset += bytesUsed;
                }
            }
            // When the list was cut above, offset still includes the packet that did not fit, and
            // the bytes produced are counted instead.
            bytesUsed += offset <= ioBytes ? std::min(offset, ioBytes) : ioBytes;
            delivered += ioPackets;
        } else {
            mHeldStart = 0;
            mHeldCount = ioPackets;
            // Packets still held mean that the caller's space or count has run out.
            if (!copyHeld())
                stop = true;
        }
        if (lastRound)
            stop = true;
    }

    count = delivered;
    output.mBuffers[0].mDataByteSize = bytesUsed;
    if (mCodecDone && delivered == 0)
        mEndOfStream = true;
    return feedFailure != 0 ? feedFailure : produceStatus;
}

// ---- Packets passed over -----------------------------------------------------------

// A caller that never takes the runs keeps at most this many; later ones are
// added to the last.
constexpr size_t kMaxPassedOverRuns = 1024;

// Notes a gap in the output, in frames, for TakePassedOver to collect. Gaps at one position are
// merged: 1 packet and then 2 more of 1024 frames at frame 4096 make one run of 3072 frames. At
// the limit the total of missing frames stays right, but the positions of later gaps are lost.
void CodecConverter::NotePassedOver(UInt64 outputFrame, UInt32 packets)
{
    const UInt64 frames = UInt64(packets) * mFramesPerCodedPacket;
    if (!mPassedOver.empty() &&
        (mPassedOver.back().mOutputFrame == outputFrame || mPassedOver.size() >= kMaxPassedOverRuns)) {
        mPassedOver.back().mFrames += frames;
        return;
    }
    mPassedOver.push_back(PassedOver{outputFrame, frames});
}

// Hands over the runs and forgets them, so that each is reported once. The clear is needed because
// the swap brings in whatever the caller's vector held. framesDelivered is on the same scale as
// the positions in the runs.
void CodecConverter::TakePassedOver(std::vector<PassedOver>& runs, UInt64& framesDelivered)
{
    runs.swap(mPassedOver);
    mPassedOver.clear();
    framesDelivered = mFramesDelivered;
}

// ---- Reset, priming, settings ---------------------------------------------------------

OSStatus CodecConverter::Reset()
{
    // Takes the stage back to the start of a stream. Pending input, held output and gap records
    // go, and the leading cut and trailing silence are loaded again from the settings, which are
    // kept.
    mTrimmingDone = false;
    mHeldStart = mHeldCount = mHeldByteStart = 0;
    mPendingBytes = mPendingPackets = 0;
    mPendingData.clear();
    mPendingDescriptions.clear();
    // While this is set FeedCodec returns without reading, so a new stream would get no input.
    mInputEnded = false;
    mCodecDone = false;
    mCodecHasMore = false;
    mFailuresInARow = 0;
    mEmptyBefore = mEmptyAfter = 0;
    mPassedOver.clear();
    mFramesDelivered = 0;
    mLeadingFramesLeft = mCallerPrimeInfo.leadingFrames;
    mTrailingSilenceLeft = mTrailingSilence;
    // The codec is reset only after the base class has succeeded; the status is that of the first
    // step to fail.
    const OSStatus status = BufferedAudioConverter::Reset();
    if (status != 0)
        return status;
    return mCodec != nullptr ? AudioCodecReset(mCodec) : 0;
}

OSStatus CodecConverter::GetPrimeInfo(AudioConverterPrimeInfo& info) const
{
    // The caller's numbers are given back instead of the codec's, since SetProperty tells the
    // codec of 0 leading frames and leaves that cut to this stage.
    if (mIsDecoder && mPrimeInfoSet) {
        info = mCallerPrimeInfo;
        return 0;
    }
    if (mCodec == nullptr)
        return kConverterPropertyErr;
    // The set-up is done on demand, so even this const query may have to run it.
    auto* self = const_cast<CodecConverter*>(this);
    return Guarded([&]() -> OSStatus {
        self->SetUpCodec(nullptr, 0);
        UInt32 size = 8;
        AudioCodecPrimeInfo value{0, 0};
        const OSStatus status = AudioCodecGetProperty(mCodec, Code('p', 'r', 'i', 'm'), &size, &value);
        if (status == 0) {
            info.leadingFrames = value.leadingFrames;
            info.trailingFrames = value.trailingFrames;
        }
        return status;
    });
}

// Adds to the totals instead of replacing them, so that several stages can be summed. A stage
// whose codec gives no prime info leaves them unchanged.
void CodecConverter::AddPrimeInfo(AudioConverterPrimeInfo& info) const
{
    AudioConverterPrimeInfo mine{0, 0};
    if (GetPrimeInfo(mine) == 0) {
        info.leadingFrames += mine.leadingFrames;
        info.trailingFrames += mine.trailingFrames;
    }
}

bool CodecConverter::PrimeInfoWritable() const
{
    if (mIsDecoder)
        return true;
    bool writable = false;
    return CodecKnows(Code('p', 'r', 'i', 'm'), nullptr, &writable) && writable;
}

bool CodecConverter::HasSettings() const
{
    bool writable = false;
    return CodecKnows(Code('a', 'c', 's', ' '), nullptr, &writable) && writable;
}

// Gives the caller a dictionary of its own to release: the codec's settings plus this stage's name
// under "converter", or the name alone when the codec succeeds without a dictionary. On failure
// settings is null.
OSStatus CodecConverter::CopySettings(PlDictionaryRef& settings)
{
    settings = nullptr;
    return Guarded([&]() -> OSStatus {
        SetUpCodec(nullptr, 0);
        PlDictionaryRef codecSettings = nullptr;
        UInt32 size = 8;
        const OSStatus status = AudioCodecGetProperty(mCodec, Code('a', 'c', 's', ' '), &size, &codecSettings);
        if (status != 0)
            return status;
        PlMutableDictionaryRef copy =
            codecSettings != nullptr
                ? PlDictionaryCreateMutableCopy(kPlAllocatorDefault, 0, codecSettings)
                : PlDictionaryCreateMutable(kPlAllocatorDefault, 0, &kPlTypeDictionaryKeyCallBacks,
                                            &kPlTypeDictionaryValueCallBacks);
        // The reference received from the codec is given up here, since the mutable copy takes its
        // place.
        if (codecSettings != nullptr)
            PlRelease(codecSettings);
        PlDictionarySetValue(copy, PLSTR("converter"), GetName());
        settings = copy;
        return OSStatus(0);
    });
}

// What is passed is the address of the reference, hence the size of 8. The codec stays
// uninitialized afterwards, and the next SetUpCodec derives sizes and formats under the new
// settings.
OSStatus CodecConverter::SetSettings(PlDictionaryRef settings)
{
    UninitializeCodec();
    return AudioCodecSetProperty(mCodec, Code('a', 'c', 's', ' '), 8, &settings);
}

// Moves the codec instance and the prime info into the settings for a rebuild. Ownership goes with
// it: mCodec becomes null, the destructor leaves the instance alone, and this stage can no longer
// convert, because SetUpCodec throws without a codec.
void CodecConverter::AddSettingsPart(ConverterSettings& settings)
{
    settings.mPrimeInfoSet = mPrimeInfoSet;
    settings.mPrimeInfo = mCallerPrimeInfo;
    // Handed on uninitialized, so that the stage that takes the instance runs its own set-up with
    // its own formats.
    if (mCodec != nullptr)
        UninitializeCodec();
    settings.mCodecInstance = mCodec;
    mCodec = nullptr;
}

PlStringRef CodecConverter::GetName() const
{
    return PLSTR("CodecConverter");
}

void CodecConverter::EnableStatistics(bool on)
{
    BufferedAudioConverter::EnableStatistics(on);
    if (mCodec != nullptr) {
        const UInt32 flag = on ? 1 : 0;
        // The status is dropped, so a codec without this property does not keep the stage from
        // counting.
        AudioCodecSetProperty(mCodec, Code('$', 'i', 'n', 's'), 4, &flag);
    }
}

PlTypeRef CodecConverter::CopyStatistics()
{
    PlTypeRef value = nullptr;
    UInt32 size = 8;
    if (mCodec == nullptr || AudioCodecGetProperty(mCodec, Code('$', 'i', 'n', 'd'), &size, &value) != 0)
        return nullptr;
    return value;
}

void CodecConverter::PrintInfo(FILE* stream, const char* indent) const
{
    BufferedAudioConverter::PrintInfo(stream, indent);
    char type[24], subtype[24], maker[24];
    FormatCode(mComponentDescription.componentType, type, sizeof(type));
    FormatCode(mComponentDescription.componentSubType, subtype, sizeof(subtype));
    FormatCode(mComponentDescription.componentManufacturer, maker, sizeof(maker));
    std::fprintf(stream, "%s  codec: %s/%s/%s\n", indent, type, subtype, maker);
}

// ---- Layouts ----------------------------------------------------------------------

OSStatus CodecConverter::GetCodecInputLayout(OvAudioChannelLayout& layout)
{
    // The codec's own layout is preferred. If it has none, or one whose channels cannot be
    // counted, the stored layout is the answer. A count that contradicts the stream format is an
    // error and not a reason to fall back.
    return Guarded([&]() -> OSStatus {
        SetUpCodec(nullptr, 0);
        UInt32 size = 0;
        // The three fixed 32-bit fields of a layout take 12 bytes, so a shorter answer cannot be
        // read as one. The size is tested again after the read, which can return less than was
        // announced.
        if (CodecKnows(Code('i', 'c', 'l', ' '), &size) && size >= 12) {
            std::vector<unsigned char> bytes(size);
            if (AudioCodecGetProperty(mCodec, Code('i', 'c', 'l', ' '), &size, bytes.data()) == 0 && size >= 12) {
                UInt32 channels = 0;
                if (GetChannelCountForLayout(*reinterpret_cast<const AudioChannelLayout*>(bytes.data()), channels) == 0) {
                    if (channels != mInputFormat.mChannelsPerFrame)
                        return kConverterFormatErr;
                    layout = OvAudioChannelLayout(reinterpret_cast<const AudioChannelLayout*>(bytes.data()), size);
                    return OSStatus(0);
                }
            }
        }
        layout = mInputLayout;
        return OSStatus(0);
    });
}

OSStatus CodecConverter::GetCodecOutputLayout(OvAudioChannelLayout& layout)
{
    // The same search for the output side: first the codec's layout, then the stored one, with
    // kConverterFormatErr when the codec's channel count differs from the output format's.
    return Guarded([&]() -> OSStatus {
        SetUpCodec(nullptr, 0);
        UInt32 size = 0;
        if (CodecKnows(Code('o', 'c', 'l', ' '), &size) && size >= 12) {
            std::vector<unsigned char> bytes(size);
            if (AudioCodecGetProperty(mCodec, Code('o', 'c', 'l', ' '), &size, bytes.data()) == 0 && size >= 12) {
                UInt32 channels = 0;
                if (GetChannelCountForLayout(*reinterpret_cast<const AudioChannelLayout*>(bytes.data()), channels) == 0) {
                    if (channels != mOutputFormat.mChannelsPerFrame)
                        return kConverterFormatErr;
                    layout = OvAudioChannelLayout(reinterpret_cast<const AudioChannelLayout*>(bytes.data()), size);
                    return OSStatus(0);
                }
            }
        }
        layout = mOutputLayout;
        return OSStatus(0);
    });
}

// The layout is only remembered and not sent to the codec. An encoder, a null layout or a
// differing channel count is passed over with status 0.
OSStatus CodecConverter::SetCodecInputLayout(const AudioChannelLayout* layout, UInt32 size, UInt32 channels)
{
    if (mIsDecoder && channels == mInputFormat.mChannelsPerFrame && layout != nullptr)
        mInputLayout = OvAudioChannelLayout(layout, size);
    return 0;
}

OSStatus CodecConverter::SetCodecOutputLayout(const AudioChannelLayout* layout, UInt32 size, UInt32 channels)
{
    if (!mIsEncoder || layout == nullptr || channels != mOutputFormat.mChannelsPerFrame)
        return 0;
    // The same layout is offered for both sides of the codec, skipping a side that is not
    // writable. The codec is uninitialized for the change and stays so until the next SetUpCodec.
    for (UInt32 id : {Code('i', 'c', 'l', ' '), Code('o', 'c', 'l', ' ')}) {
        bool writable = false;
        if (!CodecKnows(id, nullptr, &writable) || !writable)
            continue;
        UninitializeCodec();
        const OSStatus status = AudioCodecSetProperty(mCodec, id, size, layout);
        // A codec that does not know the property or declines the layout is no failure; the layout
        // is still remembered below.
        if (status != 0 && status != kWho && status != kNope)
            return status;
    }
    mOutputLayout = OvAudioChannelLayout(layout, size);
    return 0;
}

// Looks for an encoder output layout with a place for every real input speaker. The present layout
// is kept if it has one; otherwise the tags the codec lists are tried in order and the first that
// fits is set. When the channel counts differ or nothing fits, the layout stays as it is and the
// status is 0.
OSStatus CodecConverter::ChooseOutputLayoutFor(const OvAudioChannelLayout& input)
{
    const UInt32 channels = mOutputFormat.mChannelsPerFrame;
    if (!mIsEncoder || channels == 0 || OvAudioChannelLayout::NumberChannels(input.Layout()) != channels)
        return 0;
    auto fits = [&](const AudioChannelLayout& candidate) {
        std::vector<SInt32> map(channels, -1);
        UInt32 count = channels, unplaced = 0;
        return NearestSpeakerMapFromLayouts(input.Layout(), candidate, count, map.data(), unplaced) == 0 &&
               unplaced == 0;
    };
    OvAudioChannelLayout current;
    if (GetCodecOutputLayout(current) != 0)
        return 0;
    if (OvAudioChannelLayout::NumberChannels(current.Layout()) == channels && fits(current.Layout()))
        return 0;
    UInt32 size = 0;
    if (!CodecKnows(Code('a', 'o', 'c', 'l'), &size) || size < 4)
        return 0;
    // Rounds down to whole tags: an announced size of 10 bytes gives 2 tags and a request for 8
    // bytes.
    std::vector<UInt32> tags(size / 4);
    size = UInt32(tags.size() * 4);
    if (AudioCodecGetProperty(mCodec, Code('a', 'o', 'c', 'l'), &size, tags.data()) != 0)
        return 0;
    // The codec can return fewer tags than it announced; the zero entries left over would
    // otherwise be tried as tags.
    tags.resize(std::min<size_t>(tags.size(), size / 4));
    for (UInt32 tag : tags) {
        AudioChannelLayout candidate{};
        candidate.mChannelLayoutTag = tag;
        // The low 16 bits of a tag hold its channel count, so tags for other counts are dropped
        // before the mapping is worked out.
        if ((tag & 0xFFFF) == channels && fits(candidate))
            return SetCodecOutputLayout(&candidate, sizeof candidate, channels);
    }
    return 0;
}

namespace {
// One query serves all stages, and being atomic it can be set while another thread reads it. Null
// means that none is installed, and CodecFormatList then gives kConverterPropertyErr.
std::atomic<CodecFormatListQuery> sCodecFormatListQuery{nullptr};
} // namespace

void SetCodecFormatListQuery(CodecFormatListQuery query)
{
    sCodecFormatListQuery.store(query);
}

// An empty result stands for no cookie as well as for a failed read. SetUpCodec calls this while
// it is still at work, so it must not call SetUpCodec in turn.
std::vector<unsigned char> CodecConverter::CodecCookie()
{
    std::vector<unsigned char> cookie;
    UInt32 size = 0;
    if (CodecKnows(Code('k', 'u', 'k', 'i'), &size) && size != 0) {
        cookie.resize(size);
        if (AudioCodecGetProperty(mCodec, Code('k', 'u', 'k', 'i'), &size, cookie.data()) != 0)
            size = 0;
        // Cut to the bytes the codec wrote; the smaller value keeps an oversized answer from
        // padding the cookie with zeros.
        cookie.resize(std::min<size_t>(size, cookie.size()));
    }
    return cookie;
}

// A null buffer asks for the size alone. The caller's size is its capacity on entry and is changed
// only on success.
OSStatus CodecConverter::CodecFormatList(UInt32* ioSize, void* buffer)
{
    const CodecFormatListQuery query = sCodecFormatListQuery.load();
    if (query == nullptr || mCodec == nullptr)
        return kConverterPropertyErr;
    const std::vector<unsigned char> cookie = CodecCookie();
    const UInt32 cookieSize = UInt32(cookie.size());
    // The list never runs past the caller's buffer, whatever the codec says.
    UInt32 room = *ioSize;
    const OSStatus status =
        query(mCodec, mOutputFormat, cookieSize != 0 ? cookie.data() : nullptr, cookieSize, &room, buffer);
    if (status != 0)
        return status;
    if (buffer != nullptr && room > *ioSize)
        return kConverterPropertySizeErr;
    *ioSize = room;
    return 0;
}

// Speaks for the codec alone: ids that GetProperty serves from this stage's own fields, such as
// 'xibs', are accepted only if the codec knows them too.
bool CodecConverter::AcceptsProperty(UInt32 id) const
{
    return CodecKnows(id);
}

// ---- Properties -------------------------------------------------------------------

OSStatus CodecConverter::CodecGetMapped(UInt32 codecID, UInt32 givenSize, UInt32& size, void* value)
{
    UInt32 codecSize = 0;
    if (!CodecKnows(codecID, &codecSize))
        return kConverterPropertyErr;
    // The sizes must match exactly, so a buffer that is too short or too long is refused before
    // the codec writes to it.
    if (givenSize != codecSize)
        return kConverterPropertySizeErr;
    return AudioCodecGetProperty(mCodec, codecID, &size, value);
}

namespace {
// Pairs a property id of the converter with the id under which the codec answers it.
struct MappedProperty {
    UInt32 mID;
    UInt32 mCodecID;
};
// Used by GetPropertyInfo and GetProperty, where 'aebr', for example, is answered from the codec's
// 'brta'. SetProperty does not translate ids through this table.
const MappedProperty kEncoderMaps[] = {
    {TVX_FOURCC('a', 'e', 'b', 'r'), TVX_FOURCC('b', 'r', 't', 'a')},
    {TVX_FOURCC('a', 'e', 'c', 'l'), TVX_FOURCC('a', 'o', 'c', 'l')},
    {TVX_FOURCC('a', 'e', 's', 'r'), TVX_FOURCC('o', 's', 'r', 'a')},
    {TVX_FOURCC('v', 'e', 'b', 'r'), TVX_FOURCC('a', 'b', 'r', 't')},
    {TVX_FOURCC('v', 'e', 's', 'r'), TVX_FOURCC('a', 'o', 's', 'r')},
};
const MappedProperty* EncoderMap(UInt32 id)
{
    for (const MappedProperty& m : kEncoderMaps)
        if (m.mID == id)
            return &m;
    return nullptr;
}
// Lets the property methods turn these ids away on a decoder before the codec is asked about them.
bool IsEncoderOnly(UInt32 id)
{
    return EncoderMap(id) != nullptr || id == TVX_FOURCC('a', 'j', 's', 'r') || id == TVX_FOURCC('c', 'm', 'g', 'c') ||
           id == TVX_FOURCC('f', 'l', 's', 't');
}
} // namespace

OSStatus CodecConverter::GetPropertyInfo(UInt32 id, UInt32* size, bool* writable)
{
    return Guarded([&]() -> OSStatus {
        // Comes first because the sizes reported below can depend on the codec's set-up.
        SetUpCodec(nullptr, 0);
        auto answer = [&](UInt32 s, bool w) {
            if (size)
                *size = s;
            if (writable)
                *writable = w;
            return OSStatus(0);
        };
        // The first character of a code is its top byte. Ids that begin with '^' go to the codec
        // under their own id, ahead of the tests and translations below.
        if ((id >> 24) == '^') {
            UInt32 s = 0;
            bool w = false;
            if (!CodecKnows(id, &s, &w))
                return kConverterPropertyErr;
            return answer(s, w);
        }
        if (IsEncoderOnly(id) && !mIsEncoder)
            return kConverterPropertyErr;
        if (const MappedProperty* m = EncoderMap(id)) {
            UInt32 s = 0;
            bool w = false;
            if (!CodecKnows(m->mCodecID, &s, &w))
                return kConverterPropertyErr;
            return answer(s, w);
        }
        switch (id) {
        case Code('a', 'c', 'i', 'd'):
        case Code('a', 'c', 'o', 'd'):
            return answer(40, false);
        case Code('x', 'i', 'b', 's'):
        case Code('x', 'i', 'p', 's'):
        case Code('x', 'o', 'p', 's'):
        case Code('m', 'i', 'b', 's'):
            return answer(4, false);
        case Code('c', 'd', 'q', 'u'): {
            UInt32 s = 0;
            bool w = false;
            if (!CodecKnows(Code('s', 'r', 'c', 'q'), &s, &w))
                return kConverterPropertyErr;
            return answer(s, w);
        }
        case Code('a', 'j', 's', 'r'): {
            if (mRateFlexibility == 0)
                return kConverterOperationErr;
            bool w = false;
            // An unknown 'cosr' leaves w false, so the property is then reported as read-only. The
            // size of 8 is that of the Float64 rate.
            CodecKnows(Code('c', 'o', 's', 'r'), nullptr, &w);
            return answer(8, w);
        }
        case Code('c', 'm', 'g', 'c'):
        case Code('d', 'm', 'g', 'c'): {
            // 'cmgc' has already been refused for decoders above, so only 'dmgc' needs a test of
            // its own.
            if (id == Code('d', 'm', 'g', 'c') && !mIsDecoder)
                return kConverterPropertyErr;
            UInt32 s = 0;
            bool w = false;
            if (!CodecKnows(Code('k', 'u', 'k', 'i'), &s, &w))
                return kConverterPropertyErr;
            return answer(s, w);
        }
        case Code('f', 'l', 's', 't'): {
            UInt32 s = 0;
            // Without a usable list the answer is 48, the size of the single item that GetProperty
            // then builds: 40 bytes of description and two UInt32.
            return answer(CodecFormatList(&s, nullptr) == 0 && s >= 48 ? s : 48, false);
        }
        default: {
            UInt32 s = 0;
            bool w = false;
            if (!CodecKnows(id, &s, &w))
                return kConverterPropertyErr;
            return answer(s, w);
        }
        }
    });
}

OSStatus CodecConverter::GetProperty(UInt32 id, UInt32& size, void* value)
{
    // size is the room at value on entry and the number of bytes given on success.
    return Guarded([&]() -> OSStatus {
        SetUpCodec(nullptr, 0);
        auto put32 = [&](UInt32 v) -> OSStatus {
            if (size < 4)
                return kConverterPropertySizeErr;
            std::memcpy(value, &v, 4);
            size = 4;
            return OSStatus(0);
        };
        if ((id >> 24) == '^') {
            if (!CodecKnows(id))
                return kConverterPropertyErr;
            return AudioCodecGetProperty(mCodec, id, &size, value);
        }
        if (IsEncoderOnly(id) && !mIsEncoder)
            return kConverterPropertyErr;
        if (const MappedProperty* m = EncoderMap(id))
            return CodecGetMapped(m->mCodecID, size, size, value);
        switch (id) {
        case Code('a', 'c', 'i', 'd'):
        case Code('a', 'c', 'o', 'd'): {
            if (size != 40)
                return kConverterPropertySizeErr;
            // For a decoder, 'acid' gives the codec's own coded input format and 'acod' the
            // chain's output format. For an encoder it is the other way round.
            const bool own = (id == Code('a', 'c', 'i', 'd')) == mIsDecoder;
            const AudioStreamBasicDescription& d =
                own ? (mIsDecoder ? mInputFormat : mOutputFormat)
                    : (id == Code('a', 'c', 'i', 'd') ? mOwner->InputFormat() : mOwner->OutputFormat());
            std::memcpy(value, &d, 40);
            return OSStatus(0);
        }
        case Code('x', 'i', 'b', 's'):
            return put32(mCodecInputBufferSize);
        case Code('x', 'i', 'p', 's'):
            // The coded side reports its largest packet, the PCM side its fixed packet size;
            // 'xops' below mirrors this.
            return put32(mIsDecoder ? mMaxCodedPacketSize : mInputFormat.mBytesPerPacket);
        case Code('x', 'o', 'p', 's'):
            return put32(mIsEncoder ? mMaxCodedPacketSize : mOutputFormat.mBytesPerPacket);
        case Code('m', 'i', 'b', 's'):
            return put32(0);
        case Code('b', 'r', 'a', 't'):
            if (size != 4)
                return kConverterPropertySizeErr;
            return AudioCodecGetProperty(mCodec, Code('b', 'r', 'a', 't'), &size, value);
        case Code('c', 'd', 'q', 'u'):
            if (size != 4)
                return kConverterPropertySizeErr;
            return AudioCodecGetProperty(mCodec, Code('s', 'r', 'c', 'q'), &size, value);
        case Code('a', 'j', 's', 'r'): {
            if (mRateFlexibility == 0)
                return kConverterOperationErr;
            if (size != 8)
                return kConverterPropertySizeErr;
            OSStatus status;
            // status is tested too, so that a codec that cannot answer 'ursr' is still asked for
            // its rate.
            if (GetUInt32(mCodec, Code('u', 'r', 's', 'r'), status) != 0 && status == 0) {
                const Float64 zero = 0;
                std::memcpy(value, &zero, 8);
                return OSStatus(0);
            }
            return AudioCodecGetProperty(mCodec, Code('c', 'o', 's', 'r'), &size, value);
        }
        case Code('c', 'm', 'g', 'c'):
            return AudioCodecGetProperty(mCodec, Code('k', 'u', 'k', 'i'), &size, value);
        case Code('d', 'm', 'g', 'c'):
            // A decoder's cookie is the one its codec holds.
            if (!mIsDecoder || !CodecKnows(Code('k', 'u', 'k', 'i')))
                return kConverterPropertyErr;
            return AudioCodecGetProperty(mCodec, Code('k', 'u', 'k', 'i'), &size, value);
        case Code('f', 'l', 's', 't'): {
            if (size < 48)
                return kConverterPropertySizeErr;
            UInt32 listSize = size;
            // A list shorter than one item is not used, and the item built below is written over
            // it.
            if (CodecFormatList(&listSize, value) == 0 && listSize >= 48) {
                size = listSize;
                return OSStatus(0);
            }
            // One format-list item: the description, a layout tag, padding.
            struct {
                AudioStreamBasicDescription mASBD;
                UInt32 mChannelLayoutTag;
                UInt32 mReserved;
            } item{};
            item.mASBD = mOutputFormat;
            // The low 16 bits carry the channel count, so stereo gives 0xFFFF0002.
            item.mChannelLayoutTag = 0xFFFF0000u | mOutputFormat.mChannelsPerFrame;
            std::memcpy(value, &item, sizeof(item));
            size = sizeof(item);
            return OSStatus(0);
        }
        case Code('p', 'r', 'i', 'm'): {
            if (size != 8)
                return kConverterPropertySizeErr;
            AudioConverterPrimeInfo info{0, 0};
            // Goes through GetPrimeInfo and not straight to the codec, so that a decoder returns
            // the values its caller set.
            const OSStatus status = GetPrimeInfo(info);
            if (status == 0)
                std::memcpy(value, &info, 8);
            return status;
        }
        case Code('p', 'o', 'w', 'r'):
        default:
            if (!CodecKnows(id))
                return kConverterPropertyErr;
            return AudioCodecGetProperty(mCodec, id, &size, value);
        }
    });
}

OSStatus CodecConverter::SetProperty(UInt32 id, UInt32 size, const void* value)
{
    // Unlike the getters, this does not begin with a set-up, because setters that alter the
    // configuration need the codec uninitialized. Ids starting with '^', 'cpec', 'abtd' and 'powr'
    // are set on the codec in the state it is in.
    return Guarded([&]() -> OSStatus {
        if ((id >> 24) == '^') {
            if (!CodecKnows(id))
                return kConverterPropertyErr;
            return AudioCodecSetProperty(mCodec, id, size, value);
        }
        if (IsEncoderOnly(id) && !mIsEncoder)
            return kConverterPropertyErr;
        // If the codec refuses the value it stays uninitialized, and the next SetUpCodec, such as
        // the one at the start of a fill, brings it back. A failing set-up throws and reaches the
        // caller as a status through Guarded.
        auto setAndRefresh = [&](UInt32 codecID) -> OSStatus {
            UninitializeCodec();
            const OSStatus status = AudioCodecSetProperty(mCodec, codecID, size, value);
            if (status != 0)
                return status;
            SetUpCodec(nullptr, 0);
            return OSStatus(0);
        };
        // Reads the codec's output rate back after a change of 'brat' or 'ajsr' and copies it to
        // this stage and to the chain, so that the three agree. A failed read leaves both copies
        // alone.
        auto takeOutputRate = [&] {
            Float64 rate = 0;
            UInt32 rateSize = 8;
            if (AudioCodecGetProperty(mCodec, Code('c', 'o', 's', 'r'), &rateSize, &rate) == 0) {
                mOutputFormat.mSampleRate = rate;
                if (mOwner != nullptr) {
                    AudioStreamBasicDescription out = mOwner->OutputFormat();
                    out.mSampleRate = rate;
                    mOwner->SetOutputFormat(out);
                }
            }
        };
        switch (id) {
        case Code('b', 'r', 'a', 't'): {
            if (!mIsEncoder)
                return kConverterPropertyErr;
            if (size != 4)
                return kConverterPropertySizeErr;
            const OSStatus status = setAndRefresh(Code('b', 'r', 'a', 't'));
            if (status == 0)
                takeOutputRate();
            return status;
        }
        case Code('c', 'd', 'q', 'u'): {
            if (size != 4)
                return kConverterPropertySizeErr;
            UninitializeCodec();
            const OSStatus status = AudioCodecSetProperty(mCodec, Code('s', 'r', 'c', 'q'), size, value);
            // The codec is set up again even when it refused the value, and the refusal is still
            // what the caller gets.
            SetUpCodec(nullptr, 0);
            return status;
        }
        case Code('a', 'j', 's', 'r'): {
            if (mRateFlexibility == 0)
                return kConverterOperationErr;
            if (size != 8)
                return kConverterPropertySizeErr;
            const OSStatus status = setAndRefresh(Code('c', 'o', 's', 'r'));
            if (status == 0)
                takeOutputRate();
            return status;
        }
        case Code('c', 'm', 'g', 'c'):
            // Without this SetUpCodec would find the codec initialized, return early and ignore
            // the new cookie.
            UninitializeCodec();
            if (size != 0 && value == nullptr)
                return kTvxParamErr;
            SetUpCodec(value, size);
            return OSStatus(0);
        case Code('d', 'm', 'g', 'c'): {
            if (!mIsDecoder)
                return kConverterPropertyErr;
            UninitializeCodec();
            if (size != 0 && value == nullptr)
                return kTvxParamErr;
            // A copy is needed because SetUpCodec overwrites mOutputFormat; the comparison then
            // shows whether the cookie changed the PCM format.
            const AudioStreamBasicDescription before = mOutputFormat;
            SetUpCodec(value, size);
            if (std::memcmp(&before, &mOutputFormat, sizeof(before)) == 0 || mOwner == nullptr)
                return OSStatus(0);
            // The codec's PCM changed: the chain plans its stages again with
            // this codec; this stage is destroyed by the rebuild.
            AudioConverterChain* owner = mOwner;
            ConverterSettings settings;
            owner->GetSettings(settings);
            // Must come before Rebuild: the codec has to leave this stage before the stage is
            // destroyed, or the destructor would dispose it.
            AddSettingsPart(settings);
            const OSStatus status = owner->Rebuild(settings);
            // Members must not be touched after Rebuild, so this goes through the local pointer.
            if (status == 0)
                owner->RemakeBufferLists();
            return status;
        }
        case Code('p', 'r', 'i', 'm'): {
            if (size != 8)
                return kTvxParamErr;
            if (mIsEncoder || !CodecKnows(Code('p', 'r', 'i', 'm')))
                return OSStatus(0);
            AudioConverterPrimeInfo info;
            std::memcpy(&info, value, 8);
            mPrimeInfoSet = true;
            mCallerPrimeInfo = info;
            // Takes effect in the next fill, where DecodeLoop leaves direct output until these
            // frames are cut.
            mLeadingFramesLeft = info.leadingFrames;
            mTrimmingDone = info.leadingFrames == 0;
            UninitializeCodec();
            // The codec learns only of the trailing frames. DecodeLoop cuts the leading ones
            // itself, and naming them here as well could cut the start twice.
            const AudioCodecPrimeInfo codecInfo{0, info.trailingFrames};
            AudioCodecSetProperty(mCodec, Code('p', 'r', 'i', 'm'), 8, &codecInfo);
            SetUpCodec(nullptr, 0);
            return OSStatus(0);
        }
        case Code('c', 'p', 'e', 'c'):
        case Code('a', 'b', 't', 'd'):
            if (!CodecKnows(id))
                return kConverterPropertyErr;
            return AudioCodecSetProperty(mCodec, id, size, value);
        case Code('p', 'o', 'w', 'r'):
            if (!CodecKnows(id))
                return kConverterPropertyErr;
            return AudioCodecSetProperty(mCodec, id, size, value);
        default:
            if (!CodecKnows(id))
                return kConverterPropertyErr;
            // An id without a case of its own might change formats or packet sizes, so it gets the
            // full round of uninitialize, set and set-up.
            return setAndRefresh(id);
        }
    });
}
