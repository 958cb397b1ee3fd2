#include "AudioCodecs/Codecs/QDesign/QDesignDecoderKit.h"
#include "AudioCodecs/Codecs/Base/ACBigEndian.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace {

// libavcodec and libavutil are opened when the first decoder is
// initialized, not when the library is: linked in, their dependencies
// (some ninety shared libraries) were loaded, relocated and initialized by
// every program of the library, which took some 25 ms of each start.
// The versions are the ones the headers describe.
#define TVX_QD_STRING2(x) #x
#define TVX_QD_STRING(x) TVX_QD_STRING2(x)
struct AVLibrary {
    decltype(&avcodec_find_decoder) mFindDecoder = nullptr;
    decltype(&avcodec_alloc_context3) mAllocContext = nullptr;
    decltype(&avcodec_open2) mOpen = nullptr;
    decltype(&avcodec_free_context) mFreeContext = nullptr;
    decltype(&avcodec_send_packet) mSendPacket = nullptr;
    decltype(&avcodec_receive_frame) mReceiveFrame = nullptr;
    decltype(&av_packet_alloc) mPacketAlloc = nullptr;
    decltype(&av_packet_free) mPacketFree = nullptr;
    decltype(&av_packet_unref) mPacketUnref = nullptr;
    decltype(&av_new_packet) mNewPacket = nullptr;
    decltype(&av_frame_alloc) mFrameAlloc = nullptr;
    decltype(&av_frame_free) mFrameFree = nullptr;
    decltype(&av_frame_unref) mFrameUnref = nullptr;
    decltype(&av_mallocz) mMallocZ = nullptr;
    decltype(&av_free) mFree = nullptr;
    decltype(&av_channel_layout_default) mDefaultLayout = nullptr;
};

// The opened libraries' entry points, or null when either does not open
// or lacks one of them (every decoder then fails to initialize).
const AVLibrary* OpenAVLibrary()
{
    static std::once_flag once;
    static AVLibrary library;
    static const AVLibrary* opened = nullptr;
    std::call_once(once, [] {
        void* util = dlopen("libavutil.so." TVX_QD_STRING(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        void* codec = util != nullptr
                          ? dlopen("libavcodec.so." TVX_QD_STRING(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL)
                          : nullptr;
        if (codec == nullptr)
            return;
        bool complete = true;
        auto take = [&](void* handle, const char* name, auto& slot) {
            void* symbol = dlsym(handle, name);
            complete = complete && symbol != nullptr;
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        };
        take(codec, "avcodec_find_decoder", library.mFindDecoder);
        take(codec, "avcodec_alloc_context3", library.mAllocContext);
        take(codec, "avcodec_open2", library.mOpen);
        take(codec, "avcodec_free_context", library.mFreeContext);
        take(codec, "avcodec_send_packet", library.mSendPacket);
        take(codec, "avcodec_receive_frame", library.mReceiveFrame);
        take(codec, "av_packet_alloc", library.mPacketAlloc);
        take(codec, "av_packet_free", library.mPacketFree);
        take(codec, "av_packet_unref", library.mPacketUnref);
        take(codec, "av_new_packet", library.mNewPacket);
        take(util, "av_frame_alloc", library.mFrameAlloc);
        take(util, "av_frame_free", library.mFrameFree);
        take(util, "av_frame_unref", library.mFrameUnref);
        take(util, "av_mallocz", library.mMallocZ);
        take(util, "av_free", library.mFree);
        take(util, "av_channel_layout_default", library.mDefaultLayout);
        if (complete)
            opened = &library;
    });
    return opened;
}

// One libavcodec decoder. libavcodec decodes a whole packet at once; its
// samples are handed out a slice per decode call.
struct AVQDesignDecoder {
    UInt32 mVariant = 0;
    AVCodecContext* mContext = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
    UInt32 mConfig[kQDesignConfigWords] = {};
    std::vector<int16_t> mSamples; // interleaved samples of the packet
    size_t mNext = 0;              // the next sample to hand out

    const AVLibrary* mAV = nullptr; // set while the decoder holds anything of the libraries'

    void Close()
    {
        if (mAV != nullptr) {
            mAV->mFreeContext(&mContext);
            mAV->mPacketFree(&mPacket);
            mAV->mFrameFree(&mFrame);
        }
        mSamples.clear();
        mNext = 0;
    }
};

int16_t ToInt16(float x)
{
    const float scaled = x * 32768.0f;
    return int16_t(scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : int(scaled));
}

// The frame's samples as interleaved 16-bit ones.
void TakeFrame(const AVFrame* f, int channels, std::vector<int16_t>& out)
{
    const int n = f->nb_samples;
    out.assign(size_t(n) * channels, 0);
    const auto format = AVSampleFormat(f->format);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            int16_t& s = out[size_t(i) * channels + c];
            switch (format) {
            case AV_SAMPLE_FMT_S16:
                s = reinterpret_cast<const int16_t*>(f->data[0])[i * channels + c];
                break;
            case AV_SAMPLE_FMT_S16P:
                s = reinterpret_cast<const int16_t*>(f->data[c])[i];
                break;
            case AV_SAMPLE_FMT_FLT:
                s = ToInt16(reinterpret_cast<const float*>(f->data[0])[i * channels + c]);
                break;
            case AV_SAMPLE_FMT_FLTP:
                s = ToInt16(reinterpret_cast<const float*>(f->data[c])[i]);
                break;
            default:
                break;
            }
        }
    }
}

SInt32 AVCreate(UInt32 variant, void** outDecoder)
{
    auto* d = new (std::nothrow) AVQDesignDecoder;
    if (d == nullptr)
        return -108;
    d->mVariant = variant;
    *outDecoder = d;
    return 0;
}

SInt32 AVCreateQDM2(void** outDecoder)
{
    return AVCreate(kQDesign2FormatID, outDecoder);
}

SInt32 AVCreateQDMC(void** outDecoder)
{
    return AVCreate(kQDesignFormatID, outDecoder);
}

SInt32 AVInitialize(void* decoder, const UInt32* config, const UInt32*)
{
    auto* d = static_cast<AVQDesignDecoder*>(decoder);
    d->Close();
    std::memcpy(d->mConfig, config, sizeof(d->mConfig));
    const AVLibrary* av = OpenAVLibrary();
    if (av == nullptr)
        return -1;
    d->mAV = av;
    const AVCodec* codec = av->mFindDecoder(d->mVariant == kQDesign2FormatID ? AV_CODEC_ID_QDM2 : AV_CODEC_ID_QDMC);
    if (codec == nullptr)
        return -1;
    d->mContext = av->mAllocContext(codec);
    d->mPacket = av->mPacketAlloc();
    d->mFrame = av->mFrameAlloc();
    constexpr int kCookieBytes = 56;
    auto* extradata = static_cast<UInt8*>(av->mMallocZ(kCookieBytes + AV_INPUT_BUFFER_PADDING_SIZE));
    if (d->mContext == nullptr || d->mPacket == nullptr || d->mFrame == nullptr || extradata == nullptr) {
        av->mFree(extradata);
        d->Close();
        return -108;
    }
    WriteQDesignCookie(d->mVariant, config, extradata);
    d->mContext->extradata = extradata;
    d->mContext->extradata_size = kCookieBytes;
    d->mContext->sample_rate = int(config[2]);
    d->mContext->bit_rate = config[3];
    d->mContext->block_align = int(config[6]);
    av->mDefaultLayout(&d->mContext->ch_layout, int(config[1]));
    if (av->mOpen(d->mContext, codec, nullptr) < 0) {
        d->Close();
        return -1;
    }
    return 0;
}

// Decodes the next packet into the decoder's samples; a packet that does
// not decode gives silence of the packet's length.
void DecodePacket(AVQDesignDecoder* d, const QDesignKitIO& input)
{
    const UInt32 channels = std::max<UInt32>(1, std::min<UInt32>(d->mConfig[1], 2));
    d->mSamples.assign(size_t(d->mConfig[4]) * channels, 0);
    d->mNext = 0;
    const UInt32 bytes = std::min(input.mByteCount, d->mConfig[6]);
    if (d->mContext == nullptr || bytes == 0)
        return;
    const AVLibrary* av = d->mAV;
    if (av->mNewPacket(d->mPacket, int(bytes)) < 0)
        return;
    std::memcpy(d->mPacket->data, input.mData, bytes);
    const int sent = av->mSendPacket(d->mContext, d->mPacket);
    av->mPacketUnref(d->mPacket);
    if (sent < 0)
        return;
    if (av->mReceiveFrame(d->mContext, d->mFrame) == 0) {
        const int frameChannels = d->mFrame->ch_layout.nb_channels;
        std::vector<int16_t> samples;
        if (frameChannels == int(channels)) {
            TakeFrame(d->mFrame, frameChannels, samples);
            std::copy_n(samples.begin(), std::min(samples.size(), d->mSamples.size()), d->mSamples.begin());
        }
        av->mFrameUnref(d->mFrame);
        // A decoder that gives more than one frame per packet is drained.
        while (av->mReceiveFrame(d->mContext, d->mFrame) == 0)
            av->mFrameUnref(d->mFrame);
    }
}

SInt32 AVDecode(void* decoder, QDesignKitIO* input, QDesignKitIO* output)
{
    auto* d = static_cast<AVQDesignDecoder*>(decoder);
    if (d->mNext >= d->mSamples.size())
        DecodePacket(d, *input);
    const size_t room = output->mByteCount / 2;
    const size_t n = std::min(room, d->mSamples.size() - d->mNext);
    if (n > 0)
        std::memcpy(output->mData, d->mSamples.data() + d->mNext, 2 * n);
    d->mNext += n;
    output->mByteCount = UInt32(2 * n);
    return 0;
}

void AVDestroy(void** decoder)
{
    auto* d = static_cast<AVQDesignDecoder*>(*decoder);
    if (d != nullptr) {
        d->Close();
        delete d;
    }
    *decoder = nullptr;
}

const QDesignDecoderKit kQDM2Kit = {AVCreateQDM2, AVInitialize, AVDecode, AVDestroy};
const QDesignDecoderKit kQDMCKit = {AVCreateQDMC, AVInitialize, AVDecode, AVDestroy};

std::atomic<const QDesignDecoderKit*> sQDM2Kit{&kQDM2Kit};
std::atomic<const QDesignDecoderKit*> sQDMCKit{&kQDMCKit};

} // namespace

void WriteQDesignCookie(UInt32 frmaVariant, const UInt32* config, UInt8* out)
{
    ACPutBE32(out, 12);
    ACPutBE32(out + 4, TVX_FOURCC('f', 'r', 'm', 'a'));
    ACPutBE32(out + 8, frmaVariant);
    ACPutBE32(out + 12, 36);
    ACPutBE32(out + 16, TVX_FOURCC('Q', 'D', 'C', 'A'));
    for (UInt32 i = 0; i < kQDesignConfigWords; ++i)
        ACPutBE32(out + 20 + 4 * i, config[i]);
    ACPutBE32(out + 48, 8);
    ACPutBE32(out + 52, 0);
}

const QDesignDecoderKit* GetQDesignDecoderKit(UInt32 variant)
{
    if (variant == kQDesign2FormatID)
        return sQDM2Kit.load(std::memory_order_acquire);
    if (variant == kQDesignFormatID)
        return sQDMCKit.load(std::memory_order_acquire);
    return nullptr;
}

void SetQDesignDecoderKit(UInt32 variant, const QDesignDecoderKit* kit)
{
    if (variant == kQDesign2FormatID)
        sQDM2Kit.store(kit != nullptr ? kit : &kQDM2Kit, std::memory_order_release);
    else if (variant == kQDesignFormatID)
        sQDMCKit.store(kit != nullptr ? kit : &kQDMCKit, std::memory_order_release);
}
