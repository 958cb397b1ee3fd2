// Stream-level frame handling of the MPEG audio decoder.
#include "AudioCodecs/Codecs/MPEGAudio/MPAStreamDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

// Sits between the caller's packets and the frame decoder. Initialize must succeed first; until
// then AppendInputData and ProduceOutputPackets throw. Appending adds bytes to the frame buffer
// and to mBytesBuffered, and producing takes off what the decoder consumed and uses the remainder
// to tell the caller whether more output can be had. An empty append marks the end of input, which
// lets ProduceOutputPackets pad the tail with zeros. Reset rewinds all these counters for a new
// position in the stream.
uint32_t MPAFramesPerBlockFromCookie(const uint8_t* cookie, uint32_t size, uint32_t current)
{
    if (cookie == nullptr)
        return current;
    const uint32_t kFrma = TVX_FOURCC('f', 'r', 'm', 'a');
    const uint32_t kMp3 = TVX_FOURCC('.', 'm', 'p', '3');
    const uint32_t kWaveMp3 = (uint32_t('m') << 24) | (uint32_t('s') << 16) | 0x0055u;
    uint64_t at = 0;
    // The 64-bit offset keeps at + 8 from wrapping for any 32-bit size.
    while (at + 8 <= size) {
        const uint8_t* p = cookie + at + 4;
        const uint32_t type = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        if (type == kFrma) {
            // The atom is taken as 12 bytes long: size, type and one four-byte value. Its size
            // field is not read.
            at += 12;
            continue;
        }
        // Offset 34 is the 8-byte atom header, the 18-byte wave format and 8 bytes of Layer-3
        // fields. After one 'frma' atom the byte is read at 12 + 34 = 46. The byte may be zero,
        // which Initialize turns into 1.
        if ((type == kMp3 || type == kWaveMp3) && at + 34 < size)
            return cookie[at + 34];
        return current;
    }
    return current;
}

// No frame buffer exists yet, so Initialize has to follow. The same delay is dropped at the start
// and given back at the end, which keeps the stream's length.
MPAStreamDecoder::MPAStreamDecoder(uint32_t decoderDelay)
    : mFramesToDrop(decoderDelay), mDecoderDelay(decoderDelay), mTrailingFramesLeft(decoderDelay)
{
}

MPAStreamDecoder::~MPAStreamDecoder()
{
    if (mFrameBuffer != nullptr) {
        MPADecoderDestroy(mFrameBuffer->mDecoder);
        delete mFrameBuffer;
    }
}

void MPAStreamDecoder::Initialize(const MPAStreamFormat& format, uint32_t framesPerBlock)
{
    if (mFrameBuffer != nullptr) {
        MPADecoderDestroy(mFrameBuffer->mDecoder);
        delete mFrameBuffer;
        mFrameBuffer = nullptr;
    }
    MPAFrameBuffer* buffer = new (std::nothrow) MPAFrameBuffer;
    if (buffer == nullptr)
        throw static_cast<int32_t>(kTvxMemFullErr);
    MPADecoderState* state = nullptr;
    const int32_t err = MPADecoderCreate(&state);
    if (err != 0) {
        delete buffer;
        throw static_cast<int32_t>(err);
    }
    buffer->mDecoder = state;
    // A converter set before Initialize, or kept from an earlier one, carries over into the new
    // buffer.
    buffer->mToInt16 = mToInt16;
    // Stored only after both allocations succeed, so a throw above leaves the pointer null and
    // HasState false.
    mFrameBuffer = buffer;
    mFormat = format;
    mFramesPerBlock = framesPerBlock == 0 ? 1 : framesPerBlock;
    Reset();
}

void MPAStreamDecoder::Reset()
{
    mBytesBuffered = 0;
    mEndOfInput = false;
    mFramesToDrop = mLeadingFrames + mDecoderDelay;
    mTrailingFramesLeft = mDecoderDelay;
    if (mFrameBuffer != nullptr) {
        MPADecoderReset(mFrameBuffer->mDecoder);
        MPAEmptyFrameBuffer(mFrameBuffer);
        // The header synchronised on before is forgotten: what follows a
        // reset (a seek) is synchronised on afresh, as by a new decoder,
        // not held to a header taken from bytes decoded before it.
        mFrameBuffer->mSynced = false;
        mFrameBuffer->mReference = MPAHeader();
        mFrameBuffer->mReferenceWord = 0;
    }
}

void MPAStreamDecoder::NoteInputBreak()
{
    MPANoteInputBreak(mFrameBuffer);
}

// Restarts the drop and tail counters, so a call in the middle of a stream would cut frames again.
// Buffered bytes are untouched.
void MPAStreamDecoder::SetLeadingFrames(uint32_t leading)
{
    mLeadingFrames = leading;
    mFramesToDrop = leading + mDecoderDelay;
    mTrailingFramesLeft = mDecoderDelay;
}

void MPAStreamDecoder::SetInt16Converter(MPAFloatToInt16Proc proc)
{
    mToInt16 = proc;
    if (mFrameBuffer != nullptr)
        mFrameBuffer->mToInt16 = proc;
}

// On return the two in/out counts say what was consumed, not what is left.
void MPAStreamDecoder::AppendInputData(const void* data, uint32_t& ioByteSize, uint32_t& ioPackets,
                                       const AudioStreamPacketDescription* descriptions)
{
    if (mFrameBuffer == nullptr)
        throw static_cast<int32_t>(kMPAStatusBadState);
    if (ioPackets == 0 || ioByteSize == 0) {
        // Stays set until the next Reset, even if more data is appended.
        mEndOfInput = true;
        ioPackets = 0;
        ioByteSize = 0;
        return;
    }
    if (data == nullptr)
        throw static_cast<int32_t>(kTvxParamErr);
    const uint64_t room = kMPAFrameBufferSize - mFrameBuffer->mCount;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t appended = 0;
    if (descriptions == nullptr) {
        const uint32_t bpp = mFormat.inputBytesPerPacket;
        if (uint64_t(bpp) * ioPackets != ioByteSize)
            throw static_cast<int32_t>(kMPAStatusBadData);
        // A packet that does not fit is refused by consuming nothing, so the caller can produce
        // output and offer it again. The path with descriptions throws in that case.
        if (bpp <= room) {
            std::memcpy(mFrameBuffer->mBytes + mFrameBuffer->mCount, bytes, bpp);
            appended = bpp;
            ioPackets = 1;
            ioByteSize = bpp;
        } else {
            ioPackets = 0;
            ioByteSize = 0;
        }
    } else {
        const int64_t start = descriptions[0].mStartOffset;
        const uint32_t size = descriptions[0].mDataByteSize;
        if (size == 0 || start < 0 || uint64_t(start) + size > ioByteSize) {
            ioPackets = 0;
            ioByteSize = 0;
            return;
        }
        if (size > room) {
            ioPackets = 0;
            ioByteSize = 0;
            throw static_cast<int32_t>(kMPAStatusBuffer);
        }
        std::memcpy(mFrameBuffer->mBytes + mFrameBuffer->mCount, bytes + start, size);
        appended = size;
        ioPackets = 1;
        // The gap before the packet counts as consumed: an offset of 4 and a size of 417 report
        // 421 bytes.
        ioByteSize = static_cast<uint32_t>(start) + size;
    }
    mFrameBuffer->mCount += appended;
    mBytesBuffered += appended;
}

uint32_t MPAStreamDecoder::ProduceOutputPackets(void* output, uint32_t& ioByteSize, uint32_t& ioPackets)
{
    if (mFrameBuffer == nullptr)
        throw static_cast<int32_t>(kMPAStatusBadState);
    if (ioPackets == 0) {
        ioByteSize = 0;
        return kMPAProduceNeedsMoreInput;
    }
    const uint32_t bpf = mFormat.outputBytesPerFrame;
    const uint32_t fpp = mFormat.inputFramesPerPacket;
    const uint64_t packetBytes = uint64_t(bpf) * fpp;
    // A full packet of room is demanded even when less will be written: 1152 frames of 8 bytes
    // need 9216.
    if (ioByteSize < packetBytes)
        throw static_cast<int32_t>(kMPAStatusBuffer);
    if (output == nullptr)
        throw static_cast<int32_t>(kTvxParamErr);

    const uint64_t before = mFrameBuffer->mCount;
    uint32_t written = 0;
    const uint32_t kind = mFormat.outputBitsPerChannel == 32 ? kMPAOutputFloat32 : kMPAOutputInt16;
    const int32_t code = MPADecodeFrame(mFrameBuffer, output, ioByteSize, &written, kind);
    // Every byte that left the frame buffer (skipped junk, a decoded frame,
    // a discarded unsynchronised run) leaves the buffered count too.
    const uint64_t consumed = before - std::min(before, mFrameBuffer->mCount);
    // Clamped because Uninitialize zeroes this count while the frame buffer keeps its bytes.
    mBytesBuffered -= static_cast<uint32_t>(std::min<uint64_t>(consumed, mBytesBuffered));

    if (code == kMPANeedNextHeader || code == kMPANeedMoreInput) {
        if (mEndOfInput && mTrailingFramesLeft != 0) {
            // From here on ioPackets counts output frames, not packets. With a zero bpf the count
            // becomes 0 instead of dividing by zero.
            const uint32_t n = std::min(mTrailingFramesLeft, bpf ? ioByteSize / bpf : 0);
            std::memset(output, 0, size_t(n) * bpf);
            mTrailingFramesLeft -= n;
            ioPackets = n;
            ioByteSize = n * bpf;
            return mTrailingFramesLeft != 0 ? kMPAProduceSuccessHasMore : kMPAProduceSuccess;
        }
        ioPackets = 0;
        ioByteSize = 0;
        return kMPAProduceNeedsMoreInput;
    }
    if (code != kMPAFrameDecoded && code != kMPAMainDataMissing) {
        ioPackets = 0;
        ioByteSize = written;
        return kMPAProduceFailure;
    }

    if (code == kMPAMainDataMissing && written == 0) {
        // The frame is given as silence of the length it decodes to, so that
        // whether its main data was held (a break before it, a stream that
        // starts in the middle) changes its samples but not how many there
        // are. That is the packet's length unless the frame's header gives
        // another layout than the stream's; a frame longer than the packet
        // would not fit as decoded either, and is cut to the packet.
        const MPAFrameInfo& info = mFrameBuffer->mDecoder->info;
        const uint64_t frameBytes =
            uint64_t(info.samplesPerFrame) * info.channels * (kind == kMPAOutputInt16 ? 2 : 4);
        const uint64_t silence = frameBytes != 0 ? std::min(frameBytes, packetBytes) : packetBytes;
        std::memset(output, 0, static_cast<size_t>(silence));
        written = static_cast<uint32_t>(silence);
    }
    uint32_t status = kMPAProduceSuccess;
    if (written != 0) {
        ioPackets = fpp;
        // After a 417-byte frame, more output is announced if 834 bytes remain, or 417 when a
        // block holds several frames.
        if (mBytesBuffered >= 2 * consumed || (mFramesPerBlock > 1 && mBytesBuffered >= consumed))
            status = kMPAProduceSuccessHasMore;
    } else {
        ioPackets = 0;
    }

    if (mFramesToDrop != 0 && written != 0) {
        const uint32_t d = std::min(mFramesToDrop, fpp);
        // With 1681 frames to drop and 1152 per packet, the first packet vanishes whole and 529
        // remain. The next one yields 623 frames, and 529 * 2 * 32 / 8 = 4232 bytes are cut from
        // its front.
        if (mFramesToDrop > fpp) {
            mFramesToDrop -= fpp;
            ioPackets = 0;
            written = 0;
        } else {
            ioPackets = fpp - mFramesToDrop;
            mFramesToDrop = 0;
            const uint64_t cut = uint64_t(d) * mFormat.inputChannels * mFormat.outputBitsPerChannel / 8;
            if (cut >= written) {
                written = 0;
            } else {
                uint8_t* out = static_cast<uint8_t*>(output);
                // Source and destination overlap, so memcpy would not do.
                std::memmove(out, out + cut, static_cast<size_t>(written - cut));
                written -= static_cast<uint32_t>(cut);
            }
        }
    }
    ioByteSize = written;
    if (written > packetBytes)
        throw static_cast<int32_t>(kMPAStatusBuffer);
    return status;
}
