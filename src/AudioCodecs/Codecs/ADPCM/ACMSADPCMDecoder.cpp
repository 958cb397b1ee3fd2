#include "AudioCodecs/Codecs/ADPCM/ACMSADPCMDecoder.h"
#include "Utility/OvSaturate.h"

#include "AudioCodecs/Codecs/ADPCM/ADPCMProperties.h"
#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"

#include <algorithm>
#include <cstring>

using namespace ADPCMProperties;

namespace {

constexpr UInt32 kMaxChannels = 2;
constexpr Float64 kMaxSampleRate = 96000;
constexpr UInt32 kMaxBlockBytes = 32768;
constexpr UInt32 kMaxBytesPerChannel = 2096;
constexpr UInt32 kMaxFramesPerPacket = 4096;
constexpr UInt32 kCookieMinimum = 30; // an atom header and the WAVE fields up to the coefficient count

const SInt16 kStandardCoefficients[7][2] = {{256, 0},   {512, -256}, {0, 0},      {192, 64},
                                            {240, 0},   {460, -208}, {392, -232}};

const int32_t kAdaptationTable[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                      768, 614, 512, 409, 307, 230, 230, 230};

UInt32 GetBE32(const UInt8* p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3];
}

UInt16 GetLE16(const UInt8* p)
{
    return UInt16(p[0] | (p[1] << 8));
}

void PutLE16(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
}

void PutLE32(UInt8* p, UInt32 v)
{
    PutLE16(p, v);
    PutLE16(p + 2, v >> 16);
}

// Whether a block of b bytes holds f frames of c channels.
bool IsValidBlockSize(UInt32 c, UInt32 f, UInt32 b)
{
    if (f < 2) // every block starts with two whole frames
        return false;
    if (c == 1)
        return b == (f - 2) / 2 + 7;
    if (c == 2)
        return b == f + 12;
    return false;
}

// Finds the 'ms'+0x0002 atom and reads its WAVE fields into a record and a
// description; '!dat' for a malformed atom or one the decoder cannot use.
// The previous record and formats are not touched.
void ReadCookie(const UInt8* cookie, UInt32 size, MSADPCMFormatRecord& record, AudioStreamBasicDescription& format)
{
    record = MSADPCMFormatRecord();
    format = AudioStreamBasicDescription{};
    const UInt8* atom = nullptr;
    UInt32 remaining = 0;
    for (UInt32 at = 0; cookie != nullptr && size - at >= 8;) {
        const UInt32 atomSize = GetBE32(cookie + at);
        const UInt32 type = GetBE32(cookie + at + 4);
        if (atomSize > size - at || SInt32(atomSize) < 8 || type == 0)
            break;
        if (type == kMSADPCMFormatID) {
            atom = cookie + at;
            remaining = size - at;
            break;
        }
        at += atomSize;
    }
    // A cookie without the fields has nothing to decode by.
    if (atom == nullptr || remaining < kCookieMinimum)
        ACThrow(kAudioCodecUnsupportedFormatError);
    const UInt16 count = GetLE16(atom + 28);
    if (count > MSADPCMFormatRecord::kMaxCoefficients || count > (remaining - kCookieMinimum) / 4)
        ACThrow(kAudioCodecUnsupportedFormatError);
    record.mChannels = GetLE16(atom + 10);
    record.mSamplesPerSecond = GetLE16(atom + 12) | (UInt32(GetLE16(atom + 14)) << 16);
    record.mBlockAlign = GetLE16(atom + 20);
    record.mSamplesPerBlock = GetLE16(atom + 26);
    record.mCoefficientCount = count;
    for (UInt32 i = 0; i < count; ++i) {
        record.mCoefficients[i][0] = SInt16(GetLE16(atom + 30 + 4 * i));
        record.mCoefficients[i][1] = SInt16(GetLE16(atom + 32 + 4 * i));
    }
    format.mFormatID = kMSADPCMFormatID;
    format.mSampleRate = record.mSamplesPerSecond;
    format.mBytesPerPacket = record.mBlockAlign;
    format.mFramesPerPacket = record.mSamplesPerBlock;
    format.mChannelsPerFrame = record.mChannels;

    const UInt32 channels = record.mChannels;
    if (channels == 0 || channels > kMaxChannels || format.mSampleRate > kMaxSampleRate ||
        record.mBlockAlign == 0 || record.mBlockAlign > kMaxBlockBytes ||
        !IsValidBlockSize(channels, record.mSamplesPerBlock, record.mBlockAlign))
        ACThrow(kAudioCodecUnsupportedFormatError);
}

} // namespace

void MSADPCMFormatRecord::Serialize(UInt8* out) const
{
    std::memset(out, 0, kByteSize);
    PutLE16(out, mFormatTag);
    PutLE16(out + 2, mChannels);
    PutLE32(out + 4, mSamplesPerSecond);
    PutLE32(out + 8, mAverageBytesPerSecond);
    PutLE16(out + 12, mBlockAlign);
    PutLE16(out + 14, mBitsPerSample);
    PutLE16(out + 16, mExtensionSize);
    PutLE16(out + 18, mSamplesPerBlock);
    PutLE16(out + 20, mCoefficientCount);
    for (UInt32 i = 0; i < kMaxCoefficients; ++i) {
        PutLE16(out + 22 + 4 * i, UInt16(mCoefficients[i][0]));
        PutLE16(out + 24 + 4 * i, UInt16(mCoefficients[i][1]));
    }
}

namespace {

// The running state of one channel within a block.
struct MSADPCMChannel {
    int32_t c1, c2, delta, s1, s2;

    // One 4-bit code: the prediction from the two last samples, the code
    // times the delta, the delta adapted (kept in 16 bits, at least 16).
    inline int16_t Step(unsigned code)
    {
        const int32_t signedCode = int32_t(code ^ 8) - 8;
        // The products of hostile coefficients can pass 32 bits.
        const int64_t prediction = (int64_t(s1) * c1 + int64_t(s2) * c2) >> 8;
        int64_t sample = prediction + int64_t(signedCode) * delta;
        sample = sample < -32768 ? -32768 : sample > 32767 ? 32767 : sample;
        const int32_t next = int16_t((kAdaptationTable[code] * delta) >> 8);
        delta = next < 16 ? 16 : next;
        s2 = s1;
        s1 = int32_t(sample);
        return int16_t(sample);
    }
};

} // namespace

UInt32 DecodeMSADPCMBlocks(const MSADPCMFormatRecord& record, const UInt8* bytes, UInt32 byteCount, int16_t* out,
                           UInt32 maxFrames)
{
    const UInt32 channels = record.mChannels & 0xFF;
    const UInt32 coefficientCount = record.mCoefficientCount & 0xFF;
    const UInt32 framesPerBlock = record.mSamplesPerBlock;
    if (channels == 0 || channels > kMaxChannels)
        return 0;
    UInt32 consumed = 0;
    UInt32 frames = 0;
    while (true) {
        const UInt32 headerBytes = 7 * channels;
        if (consumed + headerBytes > byteCount || frames + 2 > maxFrames)
            break;
        const UInt8* header = bytes + consumed;
        consumed += headerBytes;
        MSADPCMChannel state[kMaxChannels];
        for (UInt32 c = 0; c < channels; ++c) {
            const UInt32 index = header[c];
            if (index >= coefficientCount)
                return 0;
            state[c].c1 = record.mCoefficients[index][0];
            state[c].c2 = record.mCoefficients[index][1];
            state[c].delta = int16_t(GetLE16(header + channels + 2 * c));
            state[c].s1 = int16_t(GetLE16(header + 3 * channels + 2 * c));
            state[c].s2 = int16_t(GetLE16(header + 5 * channels + 2 * c));
        }
        for (UInt32 c = 0; c < channels; ++c) {
            out[frames * channels + c] = int16_t(state[c].s2);
            out[(frames + 1) * channels + c] = int16_t(state[c].s1);
        }
        frames += 2;

        // The frames the block's codes make, as far as the bytes and the
        // output reach; a block cut short ends the whole call.
        const UInt32 codeFrames = framesPerBlock > 2 ? framesPerBlock - 2 : 0;
        const UInt32 room = maxFrames - frames;
        const UInt32 available = byteCount - consumed;
        const UInt8* codes = bytes + consumed;
        int16_t* frame = out + size_t(frames) * channels;
        if (channels == 2) {
            // One byte a frame: the left code in the high nibble.
            const UInt32 n = std::min(std::min(codeFrames, available), room);
            for (UInt32 k = 0; k < n; ++k) {
                const unsigned byte = codes[k];
                frame[2 * k] = state[0].Step(byte >> 4);
                frame[2 * k + 1] = state[1].Step(byte & 0x0F);
            }
            frames += n;
            consumed += n;
            if (n < codeFrames)
                break;
        } else {
            // Two frames a byte, the high nibble first.
            const UInt32 wanted = std::min(codeFrames, room);
            const UInt32 pairs = std::min(wanted / 2, available);
            for (UInt32 k = 0; k < pairs; ++k) {
                const unsigned byte = codes[k];
                frame[2 * k] = state[0].Step(byte >> 4);
                frame[2 * k + 1] = state[0].Step(byte & 0x0F);
            }
            frames += 2 * pairs;
            consumed += pairs;
            if (pairs < wanted / 2)
                break;
            if (wanted & 1) {
                if (consumed + 1 > byteCount)
                    break;
                frame[2 * pairs] = state[0].Step(bytes[consumed++] >> 4);
                frames += 1;
            }
            if (wanted < codeFrames)
                break;
        }
        if (consumed >= byteCount)
            break;
    }
    return frames * channels * 2;
}

// ACMSADPCMCodec

ACMSADPCMCodec::ACMSADPCMCodec(AudioComponentInstance instance) : ACBaseCodec(instance)
{
    mFormatRecord.mChannels = 1;
    mFormatRecord.mSamplesPerSecond = 22050;
    mFormatRecord.mBlockAlign = 262;
    mFormatRecord.mSamplesPerBlock = 512;
    mFormatRecord.mCoefficientCount = 7;
    std::memcpy(mFormatRecord.mCoefficients, kStandardCoefficients, sizeof(kStandardCoefficients));
}

void ACMSADPCMCodec::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    if (!GetSharedPropertyInfo(id, outSize, outWritable))
        ACBaseCodec::GetPropertyInfo(id, outSize, outWritable);
}

void ACMSADPCMCodec::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    if (GetSharedProperty(*this, id, ioSize, outData))
        return;
    switch (id) {
    case kAudioCodecPropertyFormatName:
        PutLocalizedString(ioSize, outData, "MS ADPCM");
        return;
    case kAudioCodecPropertyMaximumPacketByteSize:
        PutUInt32(ioSize, outData, mInputFormat.mBytesPerPacket);
        return;
    case kAudioCodecPropertyPacketFrameSize:
        PutUInt32(ioSize, outData, mInputFormat.mFramesPerPacket);
        return;
    case kACPropertyFormatInfo: {
        ACRequirePropertySize(ioSize, sizeof(ACFormatInfo));
        ACFormatInfo info;
        std::memcpy(&info, outData, sizeof(info));
        if (info.mCookie == nullptr || info.mCookieSize == 0) {
            CompleteFormatInfo(InputFormats(), mInputFormat, ioSize, outData);
            return;
        }
        MSADPCMFormatRecord record;
        AudioStreamBasicDescription format;
        ReadCookie(static_cast<const UInt8*>(info.mCookie), info.mCookieSize, record, format);
        std::memcpy(outData, &format, sizeof(format));
        return;
    }
    default:
        ACBaseCodec::GetProperty(id, ioSize, outData);
    }
}

void ACMSADPCMCodec::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    if (IsReadOnlyProperty(id))
        ACThrow(kAudioCodecIllegalOperationError);
    ACBaseCodec::SetProperty(id, size, data);
}

void ACMSADPCMCodec::Initialize(const AudioStreamBasicDescription* inputFormat,
                                const AudioStreamBasicDescription* outputFormat, const void* cookie,
                                UInt32 cookieSize)
{
    RequireUninitialized();
    if (inputFormat != nullptr)
        SetCurrentInputFormat(*inputFormat);
    if (outputFormat != nullptr)
        SetCurrentOutputFormat(*outputFormat);
    if (cookie != nullptr && cookieSize != 0)
        SetMagicCookie(cookie, cookieSize);
    RequireSameRateAndChannels(mInputFormat, mOutputFormat);
    ACBaseCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
}

void ACMSADPCMCodec::GetMagicCookie(void* outData, UInt32& ioSize) const
{
    if (ioSize < kCookieByteSize)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    auto* out = static_cast<UInt8*>(outData);
    mFormatRecord.Serialize(out);
    std::memset(out + MSADPCMFormatRecord::kByteSize, 0, kCookieByteSize - MSADPCMFormatRecord::kByteSize);
    ioSize = kCookieByteSize;
}

void ACMSADPCMCodec::SetMagicCookie(const void* data, UInt32 size)
{
    RequireUninitialized();
    if (size < kCookieMinimum)
        ACThrow(kAudioCodecBadPropertySizeError);
    MSADPCMFormatRecord record;
    AudioStreamBasicDescription format;
    ReadCookie(static_cast<const UInt8*>(data), size, record, format);
    mFormatRecord = record;
    mInputFormat.mChannelsPerFrame = mOutputFormat.mChannelsPerFrame = record.mChannels;
    mInputFormat.mSampleRate = mOutputFormat.mSampleRate = format.mSampleRate;
    if (mInputFormat.mFormatID == kMSADPCMFormatID) {
        mInputFormat.mBytesPerPacket = record.mBlockAlign;
        mInputFormat.mFramesPerPacket = record.mSamplesPerBlock;
        mOutputFormat.mBytesPerFrame = mOutputFormat.mBytesPerPacket =
            mOutputFormat.mBitsPerChannel / 8 * mOutputFormat.mChannelsPerFrame;
    }
}

// ACMSADPCMDecoder

ACMSADPCMDecoder::ACMSADPCMDecoder(AudioComponentInstance instance) : ACMSADPCMCodec(instance)
{
    AudioStreamBasicDescription entry{};
    entry.mFormatID = kMSADPCMFormatID;
    AddInputFormat(entry);
    mInputFormat = entry;
    mInputFormat.mSampleRate = 22050;
    mInputFormat.mBytesPerPacket = 262;
    mInputFormat.mFramesPerPacket = 512;
    mInputFormat.mChannelsPerFrame = 1;

    AddOutputFormat(Int16PCMEntry());
    mOutputFormat = Int16PCMEntry();
    mOutputFormat.mSampleRate = 22050;
    mOutputFormat.mChannelsPerFrame = 1;
    mOutputFormat.mBytesPerFrame = mOutputFormat.mBytesPerPacket = 2;
}

void ACMSADPCMDecoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    if (id == kAudioCodecPropertyCodecName) {
        PutLocalizedString(ioSize, outData, "MS ADPCM Decoder");
        return;
    }
    ACMSADPCMCodec::GetProperty(id, ioSize, outData);
}

void ACMSADPCMDecoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    UInt32 c = format.mChannelsPerFrame;
    UInt32 f = format.mFramesPerPacket;
    UInt32 b = format.mBytesPerPacket;
    if (format.mFormatID != kMSADPCMFormatID || c > kMaxChannels || !(format.mSampleRate >= 0) ||
        format.mSampleRate > kMaxSampleRate || b > c * kMaxBytesPerChannel || f > kMaxFramesPerPacket)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (c == 0)
        c = mOutputFormat.mChannelsPerFrame;
    if (f == 0)
        f = mInputFormat.mFramesPerPacket;
    if (b == 0) {
        if (mInputFormat.mChannelsPerFrame == 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
        b = c * mInputFormat.mBytesPerPacket / mInputFormat.mChannelsPerFrame;
    }
    if (b > kMaxBlockBytes || !IsValidBlockSize(c, f, b))
        ACThrow(kAudioCodecUnsupportedFormatError);

    ACMSADPCMCodec::SetCurrentInputFormat(format);
    if (format.mChannelsPerFrame != 0) {
        mOutputFormat.mChannelsPerFrame = c;
        mOutputFormat.mBytesPerFrame = mOutputFormat.mBytesPerPacket = mOutputFormat.mBitsPerChannel / 8 * c;
    } else {
        mInputFormat.mChannelsPerFrame = c;
    }
    if (format.mSampleRate != 0)
        mOutputFormat.mSampleRate = format.mSampleRate;
    else
        mInputFormat.mSampleRate = mOutputFormat.mSampleRate;
    if (mInputFormat.mFramesPerPacket == 0)
        mInputFormat.mFramesPerPacket = f;
    if (mInputFormat.mBytesPerPacket == 0)
        mInputFormat.mBytesPerPacket = b;
    mInputFormat.mBytesPerFrame = 0;
    mInputFormat.mBitsPerChannel = 0;
    mInputFormat.mReserved = 0;
    mInputFormat.mFormatFlags = 0;

    mFormatRecord.mBlockAlign = UInt16(mInputFormat.mBytesPerPacket);
    mFormatRecord.mSamplesPerBlock = UInt16(mInputFormat.mFramesPerPacket);
    mFormatRecord.mChannels = UInt16(c);
    mFormatRecord.mSamplesPerSecond = SaturatingCast<UInt32>(mInputFormat.mSampleRate);
}

void ACMSADPCMDecoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    ACMSADPCMCodec::SetCurrentOutputFormat(CheckedInt16OutputFormat(format, mInputFormat));
}

void ACMSADPCMDecoder::Append(const UInt8* data, UInt32 byteCount)
{
    std::memcpy(mInputBytes + mBytesHeld, data, byteCount);
    mBytesHeld += byteCount;
}

void ACMSADPCMDecoder::DropFront(UInt32 byteCount)
{
    std::memmove(mInputBytes, mInputBytes + byteCount, mBytesHeld - byteCount);
    mBytesHeld -= byteCount;
}

void ACMSADPCMDecoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                       const AudioStreamPacketDescription* packetDescriptions)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    if (ioPackets == 0 || ioByteSize == 0) {
        ioPackets = ioByteSize = 0;
        return;
    }
    const auto* bytes = static_cast<const UInt8*>(data);
    const UInt32 packetBytes = mInputFormat.mBytesPerPacket;
    const UInt32 room = kInputBufferSize - mBytesHeld;
    if (packetDescriptions != nullptr) {
        const SInt64 offset = packetDescriptions[0].mStartOffset;
        const UInt32 size = packetDescriptions[0].mDataByteSize;
        if (size != 0 && offset >= 0 && UInt64(offset) + size <= ioByteSize && size <= room && size == packetBytes) {
            Append(bytes + offset, size);
            ioByteSize = UInt32(offset) + size;
            ioPackets = 1;
            return;
        }
        if (size == packetBytes) {
            ioPackets = ioByteSize = 0;
            return;
        }
    }
    if (ioByteSize <= room) {
        Append(bytes, ioByteSize);
        return;
    }
    const UInt32 packets = room / packetBytes;
    Append(bytes, packets * packetBytes);
    ioPackets = packets;
    ioByteSize = packets * packetBytes;
}

UInt32 ACMSADPCMDecoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                              AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    const UInt32 packetBytes = mInputFormat.mBytesPerPacket;
    const UInt32 available = mBytesHeld / packetBytes;
    UInt32 status;
    const UInt32 packets = PacketsToProduce(ioPackets, available, false, status);
    if (packets == 0) {
        ioPackets = 0;
        ioByteSize = 0;
    } else {
        const UInt32 frames = mInputFormat.mFramesPerPacket;
        const UInt32 frameBytes = mOutputFormat.mBytesPerFrame;
        const UInt32 outBytes = frames * frameBytes;
        if (ioByteSize < outBytes)
            ACThrow(kAudioCodecNotEnoughBufferSpaceError);
        const UInt32 produced =
            DecodeMSADPCMBlocks(mFormatRecord, mInputBytes, packets * packetBytes, static_cast<int16_t*>(outData),
                                frames);
        // A block that cannot be decoded is dropped, so that the stream
        // goes on with the next one.
        DropFront(packets * packetBytes);
        if (produced == 0) {
            ioPackets = ioByteSize = 0;
            return kAudioCodecProduceOutputPacketFailure;
        }
        ioByteSize = std::min(produced, outBytes);
        ioPackets = ioByteSize / frameBytes;
    }
    if (status == kAudioCodecProduceOutputPacketSuccess && mBytesHeld >= packetBytes)
        status = kAudioCodecProduceOutputPacketSuccessHasMore;
    return status;
}

AudioComponentPlugInInterface* ACMSADPCMDecoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACMSADPCMDecoder>(desc);
}

OSStatus ACMSADPCMDecoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACMSADPCMDecoder>(params, storage);
}
