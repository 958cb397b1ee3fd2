/*
 * Copies samples of unchanged width between interleaved and per-channel buffers, filling each
 * output channel from the input channel named by a map, or with zeros where the entry is -1.
 * Changes to the map end in a rebuild of the inverse map, which the conversion relies on to know
 * where each input goes. For every call the conversion looks at the interleaving of both sides and
 * the sample size, then either fills a pointer table for the grouped kernels, copies whole planes,
 * or falls back to a strided copy that handles the remaining cases. Two process-wide blocks stand
 * in for missing planes, one as a source of zeros and one as a sink for unused input.
 */
#include "OvServices/AudioConverter/Reinterleaver.h"

#include "OvServices/AudioConverter/ChannelLayoutServices.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Interleaving kernels -------------------------------------------------------

namespace {

// The channel count of a group is a template argument, so that the inner
// loop over the group is unrolled and the frame loop keeps every plane
// pointer in a register; groups of up to eight channels per pass.
template <typename T, UInt32 N>
void InterleaveGroup(const T* const* src, T* out, size_t stride, UInt32 frames)
{
    // A local copy of the pointers lets the compiler see that the stores through out cannot change
    // them.
    const T* s[N];
    for (UInt32 g = 0; g < N; ++g)
        s[g] = src[g];
    // Samples move by memcpy: a caller's buffers need not be aligned to the
    // sample width (the copies compile to plain loads and stores).
    for (UInt32 f = 0; f < frames; ++f, out += stride) {
        // Writes only the N samples of this group; out then advances by the full frame width, so
        // the other channels of the frame are left for other groups.
        for (UInt32 g = 0; g < N; ++g)
            std::memcpy(out + g, s[g] + f, sizeof(T));
    }
}

// Here in already points at the group's first channel within frame 0, and stride is the channel
// count of the whole frame, not N.
template <typename T, UInt32 N>
void DeinterleaveGroup(const T* in, size_t stride, T* const* dst, UInt32 frames)
{
    // One plane at a time: each pass writes one sequential stream, and the
    // interleaved block it reads from stays in the first-level cache in
    // blocks of frames.
    constexpr UInt32 kBlock = 512;
    for (UInt32 f0 = 0; f0 < frames; f0 += kBlock) {
        // The last block may be short: 1200 frames run as 512, 512 and 176.
        const UInt32 n = std::min(kBlock, frames - f0);
        // The product is taken in size_t so that a large frame count times the channel count does
        // not wrap in 32 bits.
        const T* block = in + static_cast<size_t>(f0) * stride;
        for (UInt32 g = 0; g < N; ++g) {
            T* d = dst[g] + f0;
            const T* s = block + g;
            for (UInt32 f = 0; f < n; ++f)
                std::memcpy(d + f, s + static_cast<size_t>(f) * stride, sizeof(T));
        }
    }
}

#if defined(__SSE2__)
// 8x8 transpose of 16-bit lanes: r[k] holds row k, afterwards r[k] holds
// column k.
inline void Transpose8x16(__m128i r[8])
{
    // Interleaves neighbouring rows by 16-bit lanes. With rows a to h, t0 becomes a0 b0 a1 b1 a2
    // b2 a3 b3 and t1 holds the same for lanes 4 to 7. All rows are read into temporaries before
    // any r[k] is overwritten, which is what makes the in-place result possible.
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
    // Joins pairs into fours: u0 is a0 b0 c0 d0 a1 b1 c1 d1, and u4 is the matching e to h half.
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    // Joins the halves, so r[0] is a0 to h0, r[1] is a1 to h1, and so on. The u1 and u5 pair
    // carries columns 2 and 3, hence the order of the operands below.
    r[0] = _mm_unpacklo_epi64(u0, u4);
    r[1] = _mm_unpackhi_epi64(u0, u4);
    r[2] = _mm_unpacklo_epi64(u1, u5);
    r[3] = _mm_unpackhi_epi64(u1, u5);
    r[4] = _mm_unpacklo_epi64(u2, u6);
    r[5] = _mm_unpackhi_epi64(u2, u6);
    r[6] = _mm_unpacklo_epi64(u3, u7);
    r[7] = _mm_unpackhi_epi64(u3, u7);
}

// 16-bit frames of 2 to 8 channels, eight frames per step through one
// transpose. Each frame is stored as a whole 16-byte vector whose lanes past
// the last channel spill into the frames after it; those are stored later,
// so the loop stops while at least eight frames (16 bytes or more) remain and
// leaves them to the plain loop. Returns the frames done.
UInt32 InterleaveFrames16(UInt32 channels, const UInt16* const* src, UInt16* out, UInt32 frames)
{
    UInt32 f = 0;
    __m128i r[8];
    // The test asks for 16 frames although a step handles 8. With 20 frames one step runs, then 8
    // + 16 exceeds 20 and 12 frames are left. At two channels the last store of a step starts 4
    // bytes before the step's end and spills 12 bytes, well inside the frames still to come.
    for (; f + 16 <= frames; f += 8) {
        // Lanes without a channel are zeroed rather than left undefined; they do reach the output
        // for a moment, until the following frames are stored over them. Stores must therefore go
        // in ascending frame order.
        for (UInt32 g = 0; g < 8; ++g)
            r[g] = g < channels ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[g] + f)) : _mm_setzero_si128();
        Transpose8x16(r);
        UInt16* frame = out + static_cast<size_t>(f) * channels;
        for (UInt32 k = 0; k < 8; ++k, frame += channels)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(frame), r[k]);
    }
    // A multiple of 8, and 0 when there are fewer than 16 frames.
    return f;
}

// The inverse: each frame is loaded as 16 bytes (reading into the frames
// after it, which is why eight frames are left to the plain loop).
UInt32 DeinterleaveFrames16(UInt32 channels, const UInt16* in, UInt16* const* dst, UInt32 frames)
{
    UInt32 f = 0;
    __m128i r[8];
    // Same bound as in the interleaving direction, here to keep the loads inside the source: at
    // two channels the last load of a step reads 12 bytes beyond the step's own frames.
    for (; f + 16 <= frames; f += 8) {
        const UInt16* frame = in + static_cast<size_t>(f) * channels;
        for (UInt32 k = 0; k < 8; ++k, frame += channels)
            r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame));
        Transpose8x16(r);
        // Only the first rows after the transpose are real channels. The others hold samples of
        // following frames picked up by the wide loads, and are dropped.
        for (UInt32 g = 0; g < channels; ++g)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[g] + f), r[g]);
    }
    return f;
}
#endif

// Splits the channels into groups of at most eight and runs the frame loop once per group. Ten
// channels give a group of 8 at offset 0 and a group of 2 at offset 8, both stepping by ten
// samples per frame.
template <typename T>
void InterleaveChannels(UInt32 channels, const void* const* sources, void* destination, UInt32 frames)
{
    T* out = static_cast<T*>(destination);
    for (UInt32 c0 = 0; c0 < channels; c0 += 8) {
        const UInt32 group = std::min<UInt32>(8, channels - c0);
        const T* src[8];
        for (UInt32 g = 0; g < group; ++g)
            src[g] = static_cast<const T*>(sources[c0 + g]);
        T* base = out + c0;
        // The run-time group size is turned into a template argument here. It lies between 1 and
        // 8, because the loop ends once c0 reaches channels, so default means exactly 8.
        switch (group) {
        case 1: InterleaveGroup<T, 1>(src, base, channels, frames); break;
        case 2: InterleaveGroup<T, 2>(src, base, channels, frames); break;
        case 3: InterleaveGroup<T, 3>(src, base, channels, frames); break;
        case 4: InterleaveGroup<T, 4>(src, base, channels, frames); break;
        case 5: InterleaveGroup<T, 5>(src, base, channels, frames); break;
        case 6: InterleaveGroup<T, 6>(src, base, channels, frames); break;
        case 7: InterleaveGroup<T, 7>(src, base, channels, frames); break;
        default: InterleaveGroup<T, 8>(src, base, channels, frames); break;
        }
    }
}

// Mirror of InterleaveChannels: every group makes its own pass over the whole source, starting at
// its first channel and writing only its own planes. Zero channels do nothing.
template <typename T>
void DeinterleaveChannels(UInt32 channels, const void* source, void* const* destinations, UInt32 frames)
{
    const T* in = static_cast<const T*>(source);
    for (UInt32 c0 = 0; c0 < channels; c0 += 8) {
        const UInt32 group = std::min<UInt32>(8, channels - c0);
        T* dst[8];
        for (UInt32 g = 0; g < group; ++g)
            dst[g] = static_cast<T*>(destinations[c0 + g]);
        const T* base = in + c0;
        switch (group) {
        case 1: DeinterleaveGroup<T, 1>(base, channels, dst, frames); break;
        case 2: DeinterleaveGroup<T, 2>(base, channels, dst, frames); break;
        case 3: DeinterleaveGroup<T, 3>(base, channels, dst, frames); break;
        case 4: DeinterleaveGroup<T, 4>(base, channels, dst, frames); break;
        case 5: DeinterleaveGroup<T, 5>(base, channels, dst, frames); break;
        case 6: DeinterleaveGroup<T, 6>(base, channels, dst, frames); break;
        case 7: DeinterleaveGroup<T, 7>(base, channels, dst, frames); break;
        default: DeinterleaveGroup<T, 8>(base, channels, dst, frames); break;
        }
    }
}

} // namespace

void InterleaveChannels16(UInt32 channels, const void* const* sources, void* destination, UInt32 frames)
{
#if defined(__SSE2__)
    // One 16-byte vector holds at most eight 16-bit channels, so wider frames, and mono, take the
    // template path alone.
    if (channels >= 2 && channels <= 8) {
        const UInt16* src[8];
        for (UInt32 c = 0; c < channels; ++c)
            src[c] = static_cast<const UInt16*>(sources[c]);
        // From 16 frames up this leaves a tail of 8 to 15 frames; 23 frames give 8 done and 15
        // left. Below 16 frames nothing is done here and the template path does it all.
        const UInt32 done = InterleaveFrames16(channels, src, static_cast<UInt16*>(destination), frames);
        const void* rest[8];
        for (UInt32 c = 0; c < channels; ++c)
            rest[c] = src[c] + done;
        // The planes advance by done samples each, but the interleaved side by done whole frames,
        // hence the factor of channels.
        InterleaveChannels<UInt16>(channels, rest, static_cast<UInt16*>(destination) + static_cast<size_t>(done) * channels,
                                   frames - done);
        return;
    }
#endif
    InterleaveChannels<UInt16>(channels, sources, destination, frames);
}
void InterleaveChannels32(UInt32 channels, const void* const* sources, void* destination, UInt32 frames)
{
    InterleaveChannels<UInt32>(channels, sources, destination, frames);
}
void InterleaveChannels64(UInt32 channels, const void* const* sources, void* destination, UInt32 frames)
{
    InterleaveChannels<UInt64>(channels, sources, destination, frames);
}
// Works like InterleaveChannels16 in the other direction: vector steps first, then the template
// code for the tail, with every pointer moved past the finished frames.
void DeinterleaveChannels16(UInt32 channels, const void* source, void* const* destinations, UInt32 frames)
{
#if defined(__SSE2__)
    if (channels >= 2 && channels <= 8) {
        UInt16* dst[8];
        for (UInt32 c = 0; c < channels; ++c)
            dst[c] = static_cast<UInt16*>(destinations[c]);
        const UInt16* in = static_cast<const UInt16*>(source);
        const UInt32 done = DeinterleaveFrames16(channels, in, dst, frames);
        void* rest[8];
        for (UInt32 c = 0; c < channels; ++c)
            rest[c] = dst[c] + done;
        DeinterleaveChannels<UInt16>(channels, in + static_cast<size_t>(done) * channels, rest, frames - done);
        return;
    }
#endif
    DeinterleaveChannels<UInt16>(channels, source, destinations, frames);
}
void DeinterleaveChannels32(UInt32 channels, const void* source, void* const* destinations, UInt32 frames)
{
    DeinterleaveChannels<UInt32>(channels, source, destinations, frames);
}
void DeinterleaveChannels64(UInt32 channels, const void* source, void* const* destinations, UInt32 frames)
{
    DeinterleaveChannels<UInt64>(channels, source, destinations, frames);
}

// ---- Shared blocks ----------------------------------------------------------------

namespace {

// The blocks are made on first use, once per process, shared by all converters and not freed here.
std::once_flag sZeroOnce;
std::once_flag sDiscardOnce;
unsigned char* sZeroBlock = nullptr;
unsigned char* sDiscardBlock = nullptr;

// The trailing parentheses in the allocation zero the block. It is handed out as const because
// every silent channel reads from it: a single write would be heard in all of them.
const void* ZeroBlock()
{
    std::call_once(sZeroOnce, [] { sZeroBlock = new unsigned char[Reinterleaver::kSharedBlockBytes](); });
    return sZeroBlock;
}

// Target for input channels that no output wants. The deinterleaving kernels only write to it, so
// its contents carry no meaning.
void* DiscardBlock()
{
    std::call_once(sDiscardOnce, [] { sDiscardBlock = new unsigned char[Reinterleaver::kSharedBlockBytes](); });
    return sDiscardBlock;
}

// A mono stream has the same byte layout with or without the flag, so treating it as planar gives
// it the simpler paths.
bool NonInterleavedOrMono(const AudioStreamBasicDescription& d)
{
    return (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 || d.mChannelsPerFrame == 1;
}

// Copies bytes per frame and steps each side by its own stride. The strides may exceed bytes, in
// which case the gap in the destination is left untouched.
void StridedCopy(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride, size_t bytes,
                 UInt32 frames)
{
    for (UInt32 f = 0; f < frames; ++f, src += srcStride, dst += dstStride)
        std::memcpy(dst, src, bytes);
}

void StridedZero(unsigned char* dst, size_t dstStride, size_t bytes, UInt32 frames)
{
    for (UInt32 f = 0; f < frames; ++f, dst += dstStride)
        std::memset(dst, 0, bytes);
}

} // namespace

// ---- Reinterleaver --------------------------------------------------------------------

Reinterleaver::Reinterleaver(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output)
    : CBRConverter(input, output)
{
    // Starts with the identity map: with 2 inputs and 4 outputs it is 0, 1, -1, -1. Surplus inputs
    // are simply not named.
    const UInt32 in = input.mChannelsPerFrame;
    const UInt32 out = output.mChannelsPerFrame;
    mChannelMap.assign(out, -1);
    for (UInt32 o = 0; o < std::min(in, out); ++o)
        mChannelMap[o] = static_cast<SInt32>(o);
    // Bit 0 marks a planar input and bit 1 a planar output: 0 is interleaved on both sides, 1
    // interleaves, 2 deinterleaves and 3 is planar on both sides.
    mMode = (NonInterleavedOrMono(input) ? 1u : 0u) | (NonInterleavedOrMono(output) ? 2u : 0u);
    // Sized for the larger side, since the table is indexed by output when interleaving and by
    // input when deinterleaving. It is allocated once so that converting needs no allocation for
    // it.
    mPointerTable.reset(new void*[std::max<UInt32>(std::max(in, out), 1)]());
    // Must come last, as it reads both the map and mMode.
    DeriveInverseMap();
}

Reinterleaver::~Reinterleaver() = default;

PlStringRef Reinterleaver::GetName() const
{
    return PLSTR("Reinterleaver");
}

// Bytes of one sample, taken from the output format and used for both sides. A non-interleaved
// format already counts mBytesPerFrame per channel; otherwise it is divided, so 12 bytes over 6
// channels give 2. Returns 0 for a format without a fixed frame size, which the callers treat as
// not fast.
UInt32 Reinterleaver::SampleSize() const
{
    if (mOutputFormat.mBytesPerFrame == 0)
        return 0;
    if ((mOutputFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 || mOutputFormat.mChannelsPerFrame == 0)
        return mOutputFormat.mBytesPerFrame;
    return mOutputFormat.mBytesPerFrame / mOutputFormat.mChannelsPerFrame;
}

void Reinterleaver::SetChannelMap(const SInt32* map, UInt32 count)
{
    // Entries beyond the output channel count are ignored, and outputs beyond a short map keep
    // their previous entry.
    const UInt32 n = std::min<UInt32>(count, static_cast<UInt32>(mChannelMap.size()));
    for (UInt32 o = 0; o < n; ++o) {
        const SInt32 entry = map[o];
        // Only -1 and real input channels: anything else would read outside
        // the input.
        mChannelMap[o] = (entry >= 0 && static_cast<UInt32>(entry) < mInputFormat.mChannelsPerFrame) ? entry : -1;
    }
    DeriveInverseMap();
}

void Reinterleaver::DeriveInverseMap()
{
    mInverseMap.assign(mInputFormat.mChannelsPerFrame, -1);
    // Stays true as long as no input feeds two outputs. A map such as 0, 0 clears it, and the
    // inverse is then left incomplete, so it may only be used while this flag is true.
    mInputsFeedOneOutput = true;
    for (UInt32 o = 0; o < mChannelMap.size(); ++o) {
        const SInt32 i = mChannelMap[o];
        if (i < 0)
            continue;
        // The index is in range because the functions that store map entries admit only -1 and
        // existing input channels.
        if (mInverseMap[i] != -1) {
            mInputsFeedOneOutput = false;
            break;
        }
        mInverseMap[i] = static_cast<SInt32>(o);
    }
    // Creates the shared blocks now, when the map shows they may be needed, so that the first
    // conversion does not have to allocate them.
    const UInt32 size = SampleSize();
    if (size == 2 || size == 4 || size == 8) {
        if (mMode == 1 && std::find(mChannelMap.begin(), mChannelMap.end(), -1) != mChannelMap.end())
            ZeroBlock();
        if (mMode == 2 && std::find(mInverseMap.begin(), mInverseMap.end(), -1) != mInverseMap.end())
            DiscardBlock();
    }
}

OSStatus Reinterleaver::SetChannelLayouts(const OvAudioChannelLayout* input, const OvAudioChannelLayout* output,
                                          UInt32* unplaced)
{
    // Set before any return, so the early exit below also reports a count of 0.
    if (unplaced != nullptr)
        *unplaced = 0;
    auto known = [](const OvAudioChannelLayout* l) {
        return l != nullptr && OvAudioChannelLayout::NumberChannels(l->Layout()) != 0;
    };
    const UInt32 in = mInputFormat.mChannelsPerFrame;
    const UInt32 out = mOutputFormat.mChannelsPerFrame;
    std::fill(mChannelMap.begin(), mChannelMap.end(), -1);
    // With no layout on either side, a mono input is copied to every output, while other inputs
    // are matched by index and surplus outputs stay silent.
    if (!known(input) && !known(output)) {
        for (UInt32 o = 0; o < out; ++o) {
            if (in == 1)
                mChannelMap[o] = 0;
            else if (o < in)
                mChannelMap[o] = static_cast<SInt32>(o);
        }
        DeriveInverseMap();
        return 0;
    }
    // At most one side needs a substitute at this point, because the case with both missing has
    // already returned.
    auto standIn = [](UInt32 channels) {
        return OvAudioChannelLayout(channels == 2 ? (101u << 16) + 2 : (100u << 16) + 1);
    };
    const OvAudioChannelLayout inLayout = known(input) ? *input : standIn(in);
    const OvAudioChannelLayout outLayout = known(output) ? *output : standIn(out);
    UInt32 count = out;
    std::vector<SInt32> map(out, -1);
    UInt32 left = 0;
    const OSStatus status = NearestSpeakerMapFromLayouts(inLayout.Layout(), outLayout.Layout(), count, map.data(), left);
    if (unplaced != nullptr)
        *unplaced = left;
    // Applied whatever the status is. Entries the call did not fill are still -1, and
    // SetChannelMap turns any out-of-range entry into -1 and rebuilds the inverse map.
    SetChannelMap(map.data(), out);
    return status;
}

OSStatus Reinterleaver::GetPropertyInfo(UInt32 id, UInt32* size, bool* writable)
{
    if (id != kAudioConverterChannelMap)
        return CBRConverter::GetPropertyInfo(id, size, writable);
    if (size)
        *size = static_cast<UInt32>(mChannelMap.size() * 4);
    if (writable)
        *writable = true;
    return 0;
}

OSStatus Reinterleaver::GetProperty(UInt32 id, UInt32& size, void* value)
{
    if (id != kAudioConverterChannelMap)
        return CBRConverter::GetProperty(id, size, value);
    // A buffer that is too small gets the leading part of the map, not an error; size reports the
    // bytes actually written.
    const UInt32 bytes = std::min<UInt32>(size, static_cast<UInt32>(mChannelMap.size() * 4));
    if (bytes != 0)
        std::memcpy(value, mChannelMap.data(), bytes);
    size = bytes;
    return 0;
}

OSStatus Reinterleaver::SetProperty(UInt32 id, UInt32 size, const void* value)
{
    if (id != kAudioConverterChannelMap)
        return kConverterPropertyErr;
    // Trailing bytes that do not form an entry are dropped: 10 bytes give 2 entries.
    const UInt32 entries = size / 4;
    std::vector<SInt32> given(entries);
    if (entries != 0) // a map of no whole entry changes nothing
        std::memcpy(given.data(), value, static_cast<size_t>(entries) * 4);
    // Checks all given entries before touching the map, so a rejected call leaves the old routing
    // intact. Entries past the last output are checked too, although they are not stored. Unlike
    // SetChannelMap, a bad entry is an error here and is not turned into -1.
    for (SInt32 entry : given) {
        if (entry != -1 && (entry < 0 || static_cast<UInt32>(entry) >= mInputFormat.mChannelsPerFrame))
            return kTvxParamErr;
    }
    // Whole entries only: every one of them was checked above.
    const UInt32 n = std::min<UInt32>(entries, static_cast<UInt32>(mChannelMap.size()));
    std::copy(given.begin(), given.begin() + n, mChannelMap.begin());
    DeriveInverseMap();
    return 0;
}

void Reinterleaver::PrintInfo(FILE* stream, const char* indent) const
{
    CBRConverter::PrintInfo(stream, indent);
    std::fprintf(stream, "%s  Channel map:", indent);
    for (SInt32 entry : mChannelMap)
        std::fprintf(stream, " %d", static_cast<int>(entry));
    std::fprintf(stream, "\n");
}

// Handles any sample size and any map, one output channel or run at a time, by walking the frames
// with a stride per side. A planar side steps by one sample, an interleaved one by a whole frame.
void Reinterleaver::ConvertGeneral(UInt32 frames, const AudioBufferList& input, AudioBufferList& output)
{
    const UInt32 size = SampleSize();
    const UInt32 outChannels = mOutputFormat.mChannelsPerFrame;
    const bool inPlanar = (mMode & 1) != 0;
    const bool outPlanar = (mMode & 2) != 0;
    const size_t inStride = inPlanar ? size : mInputBytesPerFrame;
    const size_t outStride = outPlanar ? size : mOutputBytesPerFrame;

    UInt32 o = 0;
    while (o < outChannels) {
        const SInt32 entry = mChannelMap[o];
        unsigned char* dst;
        if (outPlanar)
            dst = static_cast<unsigned char*>(output.mBuffers[std::min(o, output.mNumberBuffers - 1)].mData);
        else
            dst = static_cast<unsigned char*>(output.mBuffers[0].mData) + static_cast<size_t>(o) * size;
        // A run of channels: consecutive silent ones, or (both interleaved)
        // consecutive input channels copied together.
        UInt32 run = 1;
        // Runs need adjacent output channels within one frame, so a planar output keeps runs of 1.
        // With both sides interleaved, the map 2, 3, -1, -1 becomes one copy of two samples per
        // frame and one zero fill of two.
        if (!outPlanar) {
            while (o + run < outChannels &&
                   ((entry < 0 && mChannelMap[o + run] < 0) ||
                    (!inPlanar && entry >= 0 && mChannelMap[o + run] == entry + static_cast<SInt32>(run))))
                ++run;
        }
        if (entry < 0) {
            StridedZero(dst, outStride, static_cast<size_t>(run) * size, frames);
        } else {
            const unsigned char* src;
            // A planar input with a single buffer always reads buffer 0.
            if (inPlanar)
                src = static_cast<const unsigned char*>(input.mBuffers[inPlanar && input.mNumberBuffers > 1 ? entry : 0].mData);
            else
                src = static_cast<const unsigned char*>(input.mBuffers[0].mData) + static_cast<size_t>(entry) * size;
            StridedCopy(src, inStride, dst, outStride, static_cast<size_t>(run) * size, frames);
        }
        o += run;
    }
}

void Reinterleaver::ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output)
{
    const UInt32 size = SampleSize();
    const bool fastSize = size == 2 || size == 4 || size == 8;
    const size_t planeBytes = static_cast<size_t>(frames) * size;
    const UInt32 inChannels = mInputFormat.mChannelsPerFrame;
    const UInt32 outChannels = mOutputFormat.mChannelsPerFrame;

    // Interleaving: the table gets one source plane per output channel. The same input may appear
    // several times, since the sources are only read.
    if (mMode == 1 && fastSize) {
        bool fast = true;
        for (UInt32 o = 0; o < outChannels; ++o) {
            const SInt32 entry = mChannelMap[o];
            if (entry < 0) {
                // A silent channel reads a full plane of zeros, so the shared block must be at
                // least that long; otherwise the general path writes the zeros itself.
                if (planeBytes > kSharedBlockBytes) {
                    fast = false;
                    break;
                }
                mPointerTable[o] = const_cast<void*>(ZeroBlock());
            } else {
                mPointerTable[o] = input.mBuffers[input.mNumberBuffers > 1 ? entry : 0].mData;
            }
        }
        if (fast) {
            void* dst = output.mBuffers[0].mData;
            if (size == 2)
                InterleaveChannels16(outChannels, mPointerTable.get(), dst, frames);
            else if (size == 8)
                InterleaveChannels64(outChannels, mPointerTable.get(), dst, frames);
            else if (outChannels == 2)
                InterleaveStereo32(mPointerTable[0], mPointerTable[1], dst, frames);
            else
                InterleaveChannels32(outChannels, mPointerTable.get(), dst, frames);
            return;
        }
    } else if (mMode == 2 && fastSize && mInputsFeedOneOutput) {
        bool fast = true;
        for (UInt32 i = 0; i < inChannels; ++i) {
            const SInt32 target = mInverseMap[i];
            if (target < 0) {
                // Unused inputs are still written somewhere, so the discard block must hold a
                // whole plane as well.
                if (planeBytes > kSharedBlockBytes) {
                    fast = false;
                    break;
                }
                mPointerTable[i] = DiscardBlock();
            } else {
                mPointerTable[i] = output.mBuffers[output.mNumberBuffers > 1 ? target : 0].mData;
            }
        }
        if (fast) {
            const void* src = input.mBuffers[0].mData;
            if (size == 2)
                DeinterleaveChannels16(inChannels, src, mPointerTable.get(), frames);
            else if (size == 8)
                DeinterleaveChannels64(inChannels, src, mPointerTable.get(), frames);
            else if (inChannels == 2)
                DeinterleaveStereo32(src, mPointerTable[0], mPointerTable[1], frames);
            else
                DeinterleaveChannels32(inChannels, src, mPointerTable.get(), frames);
            // Outputs without an input never entered the table, so the kernels did not write them
            // and they are cleared here.
            const UInt32 buffers = std::min(output.mNumberBuffers, outChannels);
            for (UInt32 o = 0; o < buffers; ++o) {
                if (mChannelMap[o] < 0)
                    std::memset(output.mBuffers[o].mData, 0, planeBytes);
            }
            return;
        }
    } else if (mMode == 3) {
        // Planar on both sides needs no reordering within a plane, so whole planes are copied or
        // cleared, whatever the sample size.
        const UInt32 buffers = std::min(output.mNumberBuffers, outChannels);
        for (UInt32 o = 0; o < buffers; ++o) {
            const SInt32 entry = mChannelMap[o];
            if (entry < 0)
                std::memset(output.mBuffers[o].mData, 0, planeBytes);
            else
                std::memcpy(output.mBuffers[o].mData, input.mBuffers[input.mNumberBuffers > 1 ? entry : 0].mData,
                            planeBytes);
        }
        return;
    }
    // Reached when both sides are interleaved, for sample sizes other than 2, 4 and 8 with one
    // side interleaved, for repeated inputs when deinterleaving, and for planes longer than a
    // shared block that is needed.
    ConvertGeneral(frames, input, output);
}
