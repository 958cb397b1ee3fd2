// A small compressed format for the file tests, registered as a decoder and
// an encoder through AudioComponentRegister. Its format 'tPkC' carries
// packets of 1024 frames of 16-bit samples in variable-size packets: a
// packet whose frames all hold the same sample per channel is stored as a
// flag byte 1 and one sample per channel, any other as a flag byte 0 and the
// raw little-endian samples. The encoder starts with 2112 frames of silence
// (its priming frames) and pads the last packet with silence (its remainder
// frames), and reports both through 'prim', so the decoded stream is
// priming + the caller's frames + remainder, exactly.
//
// A layered form: an 8-byte cookie ('P', channels, layered flag, 0, base
// sample rate as 32-bit little-endian) whose layered flag is set makes the
// codec's format list ('acfl') answer two layers, the upper one at twice the
// base rate with 2048 frames per packet; a decoder opened at 2048 frames per
// packet outputs every frame twice (the upper layer's frames). The format
// info ('acfi') completes a description of the format.
#pragma once

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioFormat.h>

#include <Pellan/Pellan.h>

#include "OvServices/TestCodecPlugIn.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

namespace pcodec {

// The priming length is not a whole number of packets: 2112 is 2 * 1024 + 64, so the caller's
// first frame lands at frame 64 of the third packet.
constexpr UInt32 kFormat = TVX_FOURCC('t', 'P', 'k', 'C');
constexpr UInt32 kMaker = TVX_FOURCC('t', 'e', 's', 't');
constexpr UInt32 kFrames = 1024;
constexpr UInt32 kPriming = 2112;
constexpr UInt32 kCookieSize = 8;

// One PCM frame is one packet, so both byte counts are equal: 4 for stereo. Passing zeros leaves
// the channel count, rate and byte counts at 0, which GetProp uses as an open format.
inline AudioStreamBasicDescription Int16Format(UInt32 channels, Float64 rate)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    d.mBitsPerChannel = 16;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = 2 * channels;
    return d;
}

// The byte and bit fields stay 0 because packets vary in size; just the frame count per packet is
// fixed.
inline AudioStreamBasicDescription CodedFormat(UInt32 channels, Float64 rate, UInt32 framesPerPacket = kFrames)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kFormat;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = framesPerPacket;
    return d;
}

// The channel count is cut to one byte and the rate is copied in host byte order, which is the
// documented order on a little-endian host. A layered stereo cookie at 22050 Hz (0x5622) is 'P',
// 2, 1, 0, 0x22, 0x56, 0, 0.
inline std::vector<UInt8> MakeCookie(UInt32 channels, bool layered, UInt32 baseRate)
{
    std::vector<UInt8> c(kCookieSize, 0);
    c[0] = 'P';
    c[1] = UInt8(channels);
    c[2] = layered ? 1 : 0;
    std::memcpy(&c[4], &baseRate, 4);
    return c;
}

// One packet of kFrames interleaved frames.
inline std::vector<UInt8> EncodePacket(const SInt16* frames, UInt32 channels)
{
    // Each frame is compared with frame 0, channel by channel, so left and right may differ from
    // each other and still count as constant.
    bool constant = true;
    for (UInt32 i = 1; i < kFrames && constant; ++i)
        for (UInt32 ch = 0; ch < channels; ++ch)
            constant = constant && frames[i * channels + ch] == frames[ch];
    std::vector<UInt8> out(1);
    out[0] = constant ? 1 : 0;
    // A constant packet copies just frame 0. In stereo that makes 1 + 2 * 2 = 5 bytes, against 1 +
    // 2 * 2048 = 4097 for a raw one.
    const UInt32 samples = constant ? channels : kFrames * channels;
    out.resize(1 + 2 * size_t(samples));
    std::memcpy(&out[1], frames, 2 * size_t(samples));
    return out;
}

// The kFrames frames of a packet; false for a malformed packet.
inline bool DecodePacket(const UInt8* p, UInt32 size, UInt32 channels, SInt16* out)
{
    // The size is tested before the flag byte is read, so an empty packet never touches p. The
    // caller's out must hold kFrames * channels samples.
    if (size < 1 || channels == 0)
        return false;
    if (p[0] == 1) {
        // The size must match exactly; a packet that is too long is refused just like one that is
        // too short.
        if (size != 1 + 2 * channels)
            return false;
        for (UInt32 i = 0; i < kFrames; ++i)
            std::memcpy(out + size_t(i) * channels, p + 1, 2 * size_t(channels));
        return true;
    }
    if (p[0] != 0 || size != 1 + 2 * kFrames * channels)
        return false;
    std::memcpy(out, p + 1, 2 * size_t(kFrames) * channels);
    return true;
}

// This is the size of a raw packet, the larger of the two forms. A channel count of 0, as before
// Initialize, is treated as 1 and gives 2049.
inline UInt32 MaxPacketSize(UInt32 channels) { return 1 + 2 * kFrames * std::max<UInt32>(channels, 1); }

// Whether the encoder's cookie names a layered stream.
inline std::atomic<bool> gLayeredCookie{false};

// One type serves both directions, with mDecoder choosing the path. Keep mInterface first: the
// factory hands out a pointer to the interface, while Of casts self straight to Codec.
struct Codec {
    AudioComponentPlugInInterface mInterface;
    bool mDecoder = true;
    bool mInitialized = false;
    AudioStreamBasicDescription mIn{}, mOut{};
    // The decoder keeps coded packets here and the encoder keeps interleaved PCM, priming
    // included. Produce takes from the front.
    std::vector<UInt8> mBytes;        // appended input
    // The front entry gives the length of the packet at the start of mBytes, so the two must
    // shrink together.
    std::deque<UInt32> mPacketSizes;  // decoder: sizes of the appended packets
    // Set by an Append of zero bytes and cleared by a later one with data. It lets the encoder
    // emit a last packet that is not full.
    bool mEnded = false;
    bool mPrimed = false;             // encoder: priming silence appended
    // Stays 0 until Produce pads a short packet, so 'prim' gives the final remainder once the last
    // packet has been made.
    UInt32 mTrailing = 0;             // encoder: silence added to the last packet

    static Codec* Of(void* self) { return static_cast<Codec*>(self); }
    // The compressed side is the input of a decoder and the output of an encoder.
    const AudioStreamBasicDescription& Coded() const { return mDecoder ? mIn : mOut; }
    // Output frames per coded packet (2048 for the upper layer).
    UInt32 Repeat() const { return Coded().mFramesPerPacket == 2 * kFrames ? 2 : 1; }
};

// The sizes must agree with what GetProp writes. Either result pointer may be null.
inline OSStatus GetInfo(void* self, AudioCodecPropertyID id, UInt32* size, Boolean* writable)
{
    Codec* c = Codec::Of(self);
    UInt32 s = 4;
    Boolean w = 0;
    switch (id) {
    case 'init': case 'tbuf': case 'ubuf': case 'pakf': case 'pakb': case 'mnop': break;
    // 40 is the size of an AudioStreamBasicDescription: one 8-byte rate and eight 4-byte fields.
    case 'ifmt': case 'ofmt': s = 40; break;
    // The format lists describe the PCM side, so a decoder answers for its outputs and an encoder
    // for its inputs.
    case 'of4i': case 'ofm#': if (!c->mDecoder) return 'who?'; s = 40; break;
    case 'if4o': case 'ifm#': if (c->mDecoder) return 'who?'; s = 40; break;
    case 'aosr': if (c->mDecoder) return 'who?'; s = 16; break;
    case 'kuki': s = kCookieSize; w = 1; break;
    case 'prim': s = 8; break;
    case 'acfi': if (!c->mDecoder) return 'who?'; s = sizeof(AudioFormatInfo); break;
    // Two items is the upper bound; GetProp lowers the size to one item for a cookie that is not
    // layered.
    case 'acfl': if (!c->mDecoder) return 'who?'; s = 2 * sizeof(AudioFormatListItem); break;
    default: return 'who?';
    }
    if (size) *size = s;
    if (writable) *writable = w;
    return 0;
}

inline OSStatus GetProp(void* self, AudioCodecPropertyID id, UInt32* size, void* out)
{
    Codec* c = Codec::Of(self);
    auto put32 = [&](UInt32 v) { std::memcpy(out, &v, 4); *size = 4; return OSStatus(0); };
    switch (id) {
    case 'init': return put32(c->mInitialized);
    case 'tbuf': return put32(65536);
    case 'ubuf': return put32(static_cast<UInt32>(c->mBytes.size()));
    // Before Initialize the field may still be 0, and the base packet length is reported then. A
    // decoder opened for the upper layer reports 2048.
    case 'pakf': return put32(c->Coded().mFramesPerPacket != 0 ? c->Coded().mFramesPerPacket : kFrames);
    case 'pakb': return put32(MaxPacketSize(c->Coded().mChannelsPerFrame));
    case 'mnop': return put32(1);
    case 'ifmt': std::memcpy(out, &c->mIn, 40); *size = 40; return 0;
    case 'ofmt': std::memcpy(out, &c->mOut, 40); *size = 40; return 0;
    case 'of4i': case 'ofm#': case 'if4o': case 'ifm#': {
        // The PCM side: 16-bit integers at the coded channel count (0).
        if ((id == 'of4i' || id == 'ofm#') != c->mDecoder) return 'who?';
        if (*size < 40) return '!siz';
        const AudioStreamBasicDescription d = Int16Format(0, 0);
        std::memcpy(out, &d, 40);
        *size = 40;
        return 0;
    }
    case 'aosr': {
        // Any output rate.
        if (c->mDecoder) return 'who?';
        const AudioValueRange any{0, 0};
        std::memcpy(out, &any, 16);
        *size = 16;
        return 0;
    }
    case 'kuki': {
        const AudioStreamBasicDescription& coded = c->Coded();
        // The flag is shared by all instances. When it is set, the coded rate is taken as the
        // upper layer's and halved for the cookie: 44100 gives a base rate of 22050.
        const bool layered = gLayeredCookie.load();
        std::vector<UInt8> cookie =
            MakeCookie(coded.mChannelsPerFrame, layered, UInt32(coded.mSampleRate / (layered ? 2 : 1)));
        if (*size < kCookieSize) return '!siz';
        std::memcpy(out, cookie.data(), kCookieSize);
        *size = kCookieSize;
        return 0;
    }
    case 'prim': {
        // The decoder reports zeros because it outputs each decoded frame, silence included, and
        // trims nothing.
        AudioCodecPrimeInfo p{c->mDecoder ? 0 : kPriming, c->mDecoder ? 0 : c->mTrailing};
        std::memcpy(out, &p, 8);
        *size = 8;
        return 0;
    }
    case 'acfi': {
        // The buffer is both input and output: the description is read from it, completed and
        // written back to the same place.
        if (!c->mDecoder || *size < sizeof(AudioFormatInfo)) return 'who?';
        AudioFormatInfo info;
        std::memcpy(&info, out, sizeof info);
        if (info.mASBD.mFormatID != kFormat) return '!dat';
        info.mASBD.mFormatFlags = 0;
        info.mASBD.mBytesPerPacket = 0;
        info.mASBD.mBytesPerFrame = 0;
        info.mASBD.mBitsPerChannel = 0;
        // A frame count that is already set is kept, so a description of the upper layer stays at
        // 2048.
        if (info.mASBD.mFramesPerPacket == 0) info.mASBD.mFramesPerPacket = kFrames;
        std::memcpy(out, &info, sizeof info);
        return 0;
    }
    case 'acfl': {
        if (!c->mDecoder || *size < sizeof(AudioFormatListItem)) return '!siz';
        UInt32 cookieSize = 0;
        const UInt8* cookie = nullptr;
        // On entry the buffer holds the cookie's size and, at offset 8, a pointer to it. Both must
        // be read before the list is written over them.
        std::memcpy(&cookieSize, out, 4);
        std::memcpy(&cookie, static_cast<UInt8*>(out) + 8, sizeof cookie);
        if (cookie == nullptr || cookieSize < kCookieSize || cookie[0] != 'P') return '!dat';
        UInt32 baseRate;
        std::memcpy(&baseRate, cookie + 4, 4);
        std::vector<AudioFormatListItem> items;
        const UInt32 tag = 0xFFFF0000u | cookie[1];
        // The upper layer goes first, so a buffer with room for one item receives that layer. A
        // base rate of 22050 lists 44100 Hz at 2048 frames, then 22050 Hz at 1024; both packets
        // last the same time.
        if (cookie[2] != 0)
            items.push_back({CodedFormat(cookie[1], 2.0 * baseRate, 2 * kFrames), tag, 0});
        items.push_back({CodedFormat(cookie[1], baseRate), tag, 0});
        const size_t n = std::min<size_t>(items.size(), *size / sizeof(AudioFormatListItem));
        std::memcpy(out, items.data(), n * sizeof(AudioFormatListItem));
        *size = UInt32(n * sizeof(AudioFormatListItem));
        return 0;
    }
    default: return 'who?';
    }
}

inline OSStatus SetProp(void*, AudioCodecPropertyID id, UInt32, const void*)
{
    // A cookie is accepted but not stored; decoding relies on the formats given to Initialize.
    return id == 'kuki' ? 0 : 'who?';
}

inline OSStatus Initialize(void* self, const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                           const void*, UInt32)
{
    Codec* c = Codec::Of(self);
    // Work is done on copies, so a refused call leaves the stored formats as they were. A null
    // argument falls back to the stored format.
    AudioStreamBasicDescription i = in ? *in : c->mIn;
    AudioStreamBasicDescription o = out ? *out : c->mOut;
    // These are references to i and o, so the corrections below reach the values stored at the
    // end.
    AudioStreamBasicDescription& coded = c->mDecoder ? i : o;
    AudioStreamBasicDescription& pcm = c->mDecoder ? o : i;
    if (coded.mFormatID != kFormat || pcm.mFormatID != TVX_FOURCC('l', 'p', 'c', 'm'))
        return '!dat';
    if ((pcm.mFormatFlags & (kAudioFormatFlagIsNonInterleaved | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsFloat)) !=
            0 ||
        pcm.mBitsPerChannel != 16)
        return '!dat';
    if (coded.mChannelsPerFrame == 0)
        coded.mChannelsPerFrame = pcm.mChannelsPerFrame;
    // The coded channel count wins over the one in the PCM format. The PCM rate is kept if given,
    // otherwise it comes from the coded side; the next step fills a missing coded rate the other
    // way round.
    pcm = Int16Format(coded.mChannelsPerFrame, pcm.mSampleRate != 0 ? pcm.mSampleRate : coded.mSampleRate);
    if (coded.mSampleRate == 0)
        coded.mSampleRate = pcm.mSampleRate;
    // Just a decoder can keep 2048 frames per packet; any other count, and any encoder, is set to
    // 1024.
    coded.mFramesPerPacket = (c->mDecoder && coded.mFramesPerPacket == 2 * kFrames) ? 2 * kFrames : kFrames;
    coded.mBytesPerPacket = 0;
    coded.mBytesPerFrame = 0;
    coded.mBitsPerChannel = 0;
    coded.mFormatFlags = 0;
    c->mIn = i;
    c->mOut = o;
    c->mInitialized = true;
    return 0;
}

inline OSStatus Uninitialize(void* self)
{
    Codec::Of(self)->mInitialized = false;
    return 0;
}

// Drops buffered data and stream state but keeps the formats and the initialized flag, so an
// encoder starts its next stream with fresh priming.
inline OSStatus Reset(void* self)
{
    Codec* c = Codec::Of(self);
    c->mBytes.clear();
    c->mPacketSizes.clear();
    c->mEnded = false;
    c->mPrimed = false;
    c->mTrailing = 0;
    return 0;
}

inline OSStatus Append(void* self, const void* data, UInt32* ioBytes, UInt32* ioPackets,
                       const AudioStreamPacketDescription* descriptions)
{
    Codec* c = Codec::Of(self);
    if (!c->mInitialized)
        return '!stt';
    // An empty append marks the end of the stream, and data is not read.
    if (*ioBytes == 0) {
        c->mEnded = true;
        return 0;
    }
    const auto* p = static_cast<const UInt8*>(data);
    if (c->mDecoder) {
        const OSStatus st = testcodec::AppendPackets(c->mBytes, c->mPacketSizes, p, ioBytes, ioPackets, descriptions);
        if (st != 0)
            return st;
    } else {
        // Priming is added with the first data, not in Initialize, so a stream that ends without
        // data has nothing to encode.
        if (!c->mPrimed) {
            c->mBytes.assign(size_t(kPriming) * c->mIn.mBytesPerFrame, 0);
            c->mPrimed = true;
        }
        // Takes at most 8192 bytes, rounded down to whole frames: with 6-byte frames that is 1365
        // frames, or 8190 bytes. The counts written back tell the caller how much was consumed.
        const UInt32 bytes = std::min<UInt32>(*ioBytes, 8192) / c->mIn.mBytesPerFrame * c->mIn.mBytesPerFrame;
        c->mBytes.insert(c->mBytes.end(), p, p + bytes);
        *ioBytes = bytes;
        *ioPackets = bytes / c->mIn.mBytesPerFrame;
    }
    c->mEnded = false;
    return 0;
}

inline OSStatus Produce(void* self, void* out, UInt32* ioBytes, UInt32* ioPackets,
                        AudioStreamPacketDescription* descriptions, UInt32* status)
{
    Codec* c = Codec::Of(self);
    if (!c->mInitialized)
        return '!stt';
    auto* o = static_cast<UInt8*>(out);
    if (c->mDecoder) {
        const UInt32 ch = c->mOut.mChannelsPerFrame;
        const UInt32 repeat = c->Repeat();
        const UInt32 outBytes = kFrames * repeat * 2 * ch;
        // A packet is decoded whole or not at all. A stereo packet needs 4096 bytes of output, or
        // 8192 for the upper layer.
        if (c->mPacketSizes.empty() || *ioBytes < outBytes) {
            *ioBytes = 0;
            *ioPackets = 0;
            *status = kAudioCodecProduceOutputPacketNeedsMoreInputData;
            return 0;
        }
        const UInt32 size = c->mPacketSizes.front();
        std::vector<SInt16> frames(size_t(kFrames) * ch);
        // A malformed packet is reported through status, while the call itself still returns 0.
        if (!DecodePacket(c->mBytes.data(), size, ch, frames.data())) {
            *ioBytes = 0;
            *ioPackets = 0;
            *status = kAudioCodecProduceOutputPacketFailure;
            return 0;
        }
        // With a repeat of 2, input frame 5 is written as output frames 10 and 11.
        for (UInt32 i = 0; i < kFrames; ++i)
            for (UInt32 r = 0; r < repeat; ++r)
                std::memcpy(o + (size_t(i) * repeat + r) * 2 * ch, &frames[size_t(i) * ch], 2 * size_t(ch));
        c->mBytes.erase(c->mBytes.begin(), c->mBytes.begin() + size);
        c->mPacketSizes.pop_front();
        *ioBytes = outBytes;
        *ioPackets = kFrames * repeat;
        *status = c->mPacketSizes.empty() ? kAudioCodecProduceOutputPacketSuccess
                                          : kAudioCodecProduceOutputPacketSuccessHasMore;
        return 0;
    }
    const UInt32 bpf = c->mIn.mBytesPerFrame;
    const size_t packetBytes = size_t(kFrames) * bpf;
    // An empty buffer yields no packet even after the end, so a stream that ends on a packet
    // boundary gets no extra silent packet.
    if (c->mBytes.empty() || (c->mBytes.size() < packetBytes && !c->mEnded)) {
        *ioBytes = 0;
        *ioPackets = 0;
        *status = kAudioCodecProduceOutputPacketNeedsMoreInputData;
        return 0;
    }
    if (c->mBytes.size() < packetBytes) {
        // With 1000 caller frames the stream is 2112 + 1000 = 3112 frames. Three packets take
        // 3072, 40 are left, and 984 frames of silence fill the fourth.
        c->mTrailing = UInt32((packetBytes - c->mBytes.size()) / bpf);
        c->mBytes.resize(packetBytes, 0);
    }
    std::vector<UInt8> packet =
        EncodePacket(reinterpret_cast<const SInt16*>(c->mBytes.data()), c->mIn.mChannelsPerFrame);
    // This is checked before anything is removed, so the caller can retry with a larger buffer.
    // The padding is already in mBytes by then, and a retry finds a full packet and leaves
    // mTrailing alone.
    if (*ioBytes < packet.size()) {
        *ioBytes = 0;
        *ioPackets = 0;
        *status = kAudioCodecProduceOutputPacketNeedsMoreInputData;
        return '!buf';
    }
    std::memcpy(o, packet.data(), packet.size());
    c->mBytes.erase(c->mBytes.begin(), c->mBytes.begin() + SInt64(packetBytes));
    if (descriptions != nullptr)
        descriptions[0] = AudioStreamPacketDescription{0, 0, UInt32(packet.size())};
    *ioBytes = UInt32(packet.size());
    *ioPackets = 1;
    *status = kAudioCodecProduceOutputPacketSuccess;
    return 0;
}

// The template parameter gives each direction its own plain function to register, while both share
// the same handlers.
template <bool Decoder>
AudioComponentPlugInInterface* Factory(const AudioComponentDescription*)
{
    return testcodec::NewInstance<Codec>(
        Decoder, testcodec::LookUp<GetInfo, GetProp, SetProp, Initialize, Uninitialize, Append, Produce, Reset>);
}

// Registers the decoder and the encoder once.
inline void Register()
{
    // The initializer of a local static runs once, even with concurrent callers, so each test may
    // call Register freely.
    static const bool sDone = [] {
        testcodec::RegisterPair(kFormat, kMaker, PLSTR("test: packet decoder"), Factory<true>, PLSTR("test: packet encoder"),
                                Factory<false>);
        return true;
    }();
    (void)sDone;
}

} // namespace pcodec
