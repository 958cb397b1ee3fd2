// Frame sync, header check, decoder state life and the one-frame decode.
#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernels.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"

#include <cstring>
#include <new>

int32_t MPAParseHeader(uint32_t word, MPAHeader* h)
{
    if (h == nullptr)
        return kTvxParamErr;
    h->syncword = word >> 21;
    h->version = (word >> 19) & 3;
    h->layer = (word >> 17) & 3;
    h->protection = (word >> 16) & 1;
    h->bitRateIndex = (word >> 12) & 15;
    h->sampleRateIndex = (word >> 10) & 3;
    h->padding = (word >> 9) & 1;
    h->privateBit = (word >> 8) & 1;
    h->mode = (word >> 6) & 3;
    h->modeExtension = (word >> 4) & 3;
    h->copyright = (word >> 3) & 1;
    h->original = (word >> 2) & 1;
    h->emphasis = word & 3;
    return 0;
}

namespace {

// Layer II allocation table of an MPEG-1 frame, or -1 for the combinations
// of mode and bit rate that Layer II does not allow: one channel above
// 192 kbit/s, two at 32, 48, 56 or 80 kbit/s. One channel at 192 kbit/s
// takes the table of its rate per channel at every sampling frequency.
int Layer2Table(const MPAHeader& h, uint32_t bitRate)
{
    const bool mono = h.mode == 3;
    const uint32_t index = h.bitRateIndex;
    if (index == 15)
        return -1;
    if (mono && bitRate > 192)
        return -1;
    if (!mono && (bitRate == 32 || bitRate == 48 || bitRate == 56 || bitRate == 80))
        return -1;
    const uint32_t perChannel = mono ? bitRate : bitRate / 2;
    if (index == 0 || perChannel >= 96)
        return h.sampleRateIndex == 1 ? 0 : 1;
    if (perChannel <= 48)
        return h.sampleRateIndex == 2 ? 3 : 2;
    return 0;
}

} // namespace

int32_t MPACheckHeader(const MPAHeader& h, MPAFrameInfo* out)
{
    if (out == nullptr)
        return kTvxParamErr;
    MPAFrameInfo info;
    if (h.syncword != 0x7FF || h.version == 1 || h.layer == 0 || h.bitRateIndex == 15 ||
        h.sampleRateIndex == 3) {
        *out = info;
        return kTvxParamErr;
    }
    info.rateRow = h.version == 3 ? 0 : (h.version == 2 ? 1 : 2);
    info.layerIndex = 3 - h.layer;
    info.lsf = h.version != 3;
    info.mode = h.mode;
    info.stereo = h.mode != 3;
    info.channels = info.stereo ? 2 : 1;
    info.crcPresent = h.protection == 0;
    info.sampleRate = kMPASampleRates[info.rateRow][h.sampleRateIndex];
    info.bitRate = kMPABitRates[(info.lsf ? 3 : 0) + info.layerIndex][h.bitRateIndex];

    // Unsigned arithmetic: a free-format header wraps to a huge length and
    // is refused below (except Layer I with padding, an empty payload).
    const uint32_t br = info.bitRate, sr = info.sampleRate, pad = h.padding;
    uint32_t payload;
    switch (info.layerIndex) {
    case 0:
        payload = (12000u * br / sr + pad) * 4u - 4u;
        info.slots = 12;
        info.samplesPerFrame = 384;
        break;
    case 1:
        payload = 144000u * br / sr + pad - 4u;
        info.slots = 36;
        info.samplesPerFrame = 1152;
        break;
    default:
        payload = info.lsf ? 144000u * br / (2u * sr) + pad - 4u : 144000u * br / sr + pad - 4u;
        info.slots = info.lsf ? 18 : 36;
        info.samplesPerFrame = info.lsf ? 576 : 1152;
        break;
    }
    info.payloadBytes = payload;
    if (payload > kMPAMaxPayload) {
        *out = info;
        return kTvxParamErr;
    }

    if (info.layerIndex == 1) {
        const int table = info.lsf ? 4 : Layer2Table(h, br);
        if (table < 0) {
            *out = info;
            return kTvxParamErr;
        }
        info.allocTable = static_cast<uint32_t>(table);
        info.sblimit = MPAGetAllocTable(info.allocTable).sblimit;
    } else {
        info.sblimit = 32;
    }
    if (h.mode == 1)
        info.bound = 4 + 4 * h.modeExtension;
    else
        info.bound = info.layerIndex == 0 ? 32 : info.sblimit;
    info.valid = true;
    *out = info;
    return 0;
}

int32_t MPADecoderCreate(MPADecoderState** state)
{
    if (state == nullptr)
        return kTvxParamErr;
    *state = nullptr;
    MPAGetTables();
    MPADecoderState* s = new (std::nothrow) MPADecoderState;
    if (s == nullptr)
        return kTvxMemFullErr;
    std::memset(static_cast<void*>(s), 0, sizeof(*s));
    s->header = MPAHeader();
    s->info = MPAFrameInfo();
    s->reader = MPABitReader();
    s->kernels = &MPASelectKernels();
    MPADecoderReset(s);
    *state = s;
    return 0;
}

void MPADecoderDestroy(MPADecoderState* state)
{
    delete state;
}

void MPADecoderSilenceSynthesis(MPADecoderState* s)
{
    std::memset(s->v, 0, sizeof(s->v));
    std::memset(s->overlap, 0, sizeof(s->overlap));
    s->vPos[0] = s->vPos[1] = 64;
}

void MPADecoderReset(MPADecoderState* s)
{
    if (s == nullptr)
        return;
    s->reservoirFill = 0;
    s->payloadLength = 0;
    MPADecoderSilenceSynthesis(s);
    s->samplesPerChannel = 0;
}

int32_t MPADecodePayload(MPADecoderState* s, float* output)
{
    s->reader.Set(s->payload, s->payloadLength);
    if (s->info.crcPresent)
        s->crc = static_cast<uint16_t>(s->reader.Read(16));
    int32_t result;
    switch (s->info.layerIndex) {
    case 0:
        result = DecodeLayer1(s);
        break;
    case 1:
        result = DecodeLayer2(s);
        break;
    case 2:
        result = DecodeLayer3Frame(s);
        break;
    default:
        return kTvxParamErr;
    }
    if (result != 0)
        return result;
    return SynthesizeFrame(s, output);
}

namespace {

uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Adds a break, keeping them in order. Never more than a few frames are
// held; should the marks run out, the last one held is given up.
void AddBreak(MPAFrameBuffer* b, uint64_t at)
{
    uint32_t i = 0;
    while (i < b->mBreakCount && b->mBreaks[i] < at)
        ++i;
    if (i < b->mBreakCount && b->mBreaks[i] == at)
        return;
    if (b->mBreakCount == kMPAMaxInputBreaks) {
        if (i == kMPAMaxInputBreaks)
            i = kMPAMaxInputBreaks - 1;
        --b->mBreakCount;
    }
    std::memmove(b->mBreaks + i + 1, b->mBreaks + i, (b->mBreakCount - i) * sizeof(b->mBreaks[0]));
    b->mBreaks[i] = at;
    ++b->mBreakCount;
}

// Removes n bytes from the front. A break among them moves to the new front:
// what follows still comes after it.
void Discard(MPAFrameBuffer* b, uint64_t n)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < b->mBreakCount; ++i) {
        const uint64_t at = b->mBreaks[i] > n ? b->mBreaks[i] - n : 0;
        if (kept == 0 || at > b->mBreaks[kept - 1])
            b->mBreaks[kept++] = at;
    }
    b->mBreakCount = kept;
    if (n >= b->mCount) {
        b->mCount = 0;
        return;
    }
    std::memmove(b->mBytes, b->mBytes + n, static_cast<size_t>(b->mCount - n));
    b->mCount -= n;
}

} // namespace

void MPANoteInputBreak(MPAFrameBuffer* b)
{
    if (b != nullptr)
        AddBreak(b, b->mCount);
}

void MPAEmptyFrameBuffer(MPAFrameBuffer* b)
{
    if (b == nullptr)
        return;
    b->mCount = 0;
    b->mBreakCount = 0;
}

int32_t MPADecodeFrame(MPAFrameBuffer* b, void* output, uint32_t capacity, uint32_t* bytesWritten,
                       uint32_t outputKind)
{
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    if (b == nullptr || b->mDecoder == nullptr || output == nullptr || bytesWritten == nullptr)
        return kTvxParamErr;
    if (outputKind > kMPAOutputFloat32 || (outputKind == kMPAOutputInt16 && b->mToInt16 == nullptr))
        return kMPABadOutputKind;
    MPADecoderState* s = b->mDecoder;
    if (b->mCount > kMPAFrameBufferSize)
        b->mCount = kMPAFrameBufferSize;
    if (b->mCount < 4)
        return kMPANeedMoreInput;

    // Sync search.
    const uint32_t kSyncMask = 0xFFFE0C00u;
    uint64_t found = UINT64_MAX;
    for (uint64_t i = 0; i + 4 <= b->mCount; ++i) {
        const uint32_t word = BigEndian32(b->mBytes + i);
        MPAParseHeader(word, &s->header);
        if (MPACheckHeader(s->header, &s->info) != 0)
            continue;
        if (!b->mSynced) {
            const uint64_t next = i + 4 + s->info.payloadBytes;
            if (next + 4 > b->mCount)
                return kMPANeedNextHeader;
            uint32_t nextWord = BigEndian32(b->mBytes + next);
            // A packet that its reader reached by passing over bytes begins
            // with the last of them: the next header may stand one byte on.
            if ((nextWord & kSyncMask) != (word & kSyncMask) && next + 5 <= b->mCount)
                nextWord = BigEndian32(b->mBytes + next + 1);
            if ((nextWord & kSyncMask) != (word & kSyncMask))
                continue;
            b->mReference = s->header;
            b->mReferenceWord = word;
            b->mSynced = true;
        } else {
            const MPAHeader& r = b->mReference;
            if (s->header.version != r.version || s->header.layer != r.layer ||
                s->header.sampleRateIndex != r.sampleRateIndex || (s->header.mode == 3) != (r.mode == 3))
                continue;
        }
        found = i;
        break;
    }
    if (found == UINT64_MAX) {
        MPADecoderReset(s);
        MPAEmptyFrameBuffer(b);
        return kMPANoFrame;
    }

    // Bytes skipped to reach the frame are a stretch of the stream that was
    // not a frame (damage, or a frame that could not be read): the frame
    // does not follow the last one.
    Discard(b, found);
    if (found != 0)
        AddBreak(b, 0);
    const uint32_t payloadBytes = s->info.payloadBytes;
    if (payloadBytes > kMPAMaxPayload)
        return kMPAFrameTooLarge;
    const uint32_t frameBytes = 4u + payloadBytes;
    if (b->mCount < frameBytes)
        return kMPANeedMoreInput;
    // A frame that starts at a break, or spans one, takes no main data from
    // before it: what the stream held there was lost, and the reservoir's
    // bytes belong to frames the lost stretch followed. A break inside the
    // frame stays for the next frame too.
    const bool afterBreak = b->mBreakCount != 0 && b->mBreaks[0] < frameBytes;
    if (afterBreak && b->mBreaks[0] == 0) {
        --b->mBreakCount;
        std::memmove(b->mBreaks, b->mBreaks + 1, b->mBreakCount * sizeof(b->mBreaks[0]));
    }
    if (afterBreak)
        s->reservoirFill = 0;
    std::memcpy(s->payload, b->mBytes + 4, payloadBytes);
    s->payloadLength = payloadBytes;
    Discard(b, frameBytes);

    alignas(16) float pcm[kMPAMaxFrameSamples];
    s->samplesPerChannel = 0;
    const int32_t result = MPADecodePayload(s, pcm);
    if (result == kMPAMainDataMissing)
        return result;
    const uint64_t samples = uint64_t(s->info.channels) * s->samplesPerChannel;
    if (result != 0) {
        MPADecoderReset(s);
        MPAEmptyFrameBuffer(b);
        return kMPANoFrame;
    }
    if (samples > kMPAMaxFrameSamples)
        return kMPAFrameTooLarge;

    const uint32_t bytes = static_cast<uint32_t>(samples * (outputKind == kMPAOutputInt16 ? 2 : 4));
    *bytesWritten = bytes;
    if (bytes > capacity)
        return kMPAFrameTooLarge;
    if (outputKind == kMPAOutputInt16)
        b->mToInt16(pcm, static_cast<int16_t*>(output), static_cast<uint32_t>(samples));
    else
        std::memcpy(output, pcm, bytes);
    return kMPAFrameDecoded;
}
