// The queue's codec converter over a small test codec registered as a
// component: whole packets into the room given, input exhaustion until a
// reset, cookies and re-initialisation, and the refusals (a codec taking
// none of its input among them).
#include "AudioQueue/AQCodecConverter.h"
#include "AudioQueue/AudioQueueObject.h"
#include "OvServices/TestCodecPlugIn.h"

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

#include <Tonivex/AudioQueue.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <deque>
#include <vector>

namespace {

constexpr UInt32 kTestFormat = TVX_FOURCC('t', 'q', 'c', 'd');
constexpr UInt32 kMaker = TVX_FOURCC('t', 'v', 'q', '2');

// A packet of the test format holds 4 frames: its first 4 bytes (fewer are
// padded with 0), each one 16-bit sample of value byte × 100, plus the
// first byte of the cookie the decoder was initialised with (none: 0).
struct TestCodec {
    AudioComponentPlugInInterface mInterface;
    bool mDecoder = true;
    bool mInitialized = false;
    std::deque<SInt16> mFrames;
    bool mEnded = false;
    AudioStreamBasicDescription mOutput{};
    std::vector<UInt8> mCookie;
    SInt16 mOffset = 0;
    static TestCodec* Of(void* self) { return static_cast<TestCodec*>(self); }
};

int gInitializations = 0;
int gUninitializations = 0;
std::vector<UInt8> gInitCookie;
UInt32 gProduceStatusOverride = 0;
// A stalled decoder: each intake of input takes this long.
std::atomic<int> gAppendDelayMs{0};
bool gAppendTakesNothing = false;
// The decoder also offers float stereo at twice the rate.
bool gOffersWider = false;

AudioStreamBasicDescription Int16Mono(Float64 rate)
{
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                       2, 1, 2, 1, 16, 0};
}

AudioStreamBasicDescription Float32Mono(Float64 rate)
{
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4, 1, 4, 1, 32, 0};
}

const AudioStreamBasicDescription kInput{8000, kTestFormat, 0, 0, 4, 0, 1, 0, 0};

// The 4-byte properties an audio converter asks a decoder for: the input
// buffer size and how much of it is used, packet sizes (4 bytes, 4 frames)
// and the initialised state.
bool WordProperty(const TestCodec* c, UInt32 id, UInt32& out)
{
    switch (id) {
    case TVX_FOURCC('t', 'b', 'u', 'f'): out = 4096; return true;
    case TVX_FOURCC('p', 'a', 'k', 'b'):
    case TVX_FOURCC('p', 'a', 'k', 'f'):
    case TVX_FOURCC('p', 'a', 'k', 'x'): out = 4; return true;
    case TVX_FOURCC('i', 'n', 'i', 't'): out = c != nullptr && c->mInitialized ? 1 : 0; return true;
    case TVX_FOURCC('u', 'b', 'u', 'f'): out = 0; return true; // input is taken at once
    default: return false;
    }
}

OSStatus GetInfo(void* self, UInt32 id, UInt32* size, Boolean* writable)
{
    if (writable != nullptr)
        *writable = 1;
    UInt32 word = 0;
    if (WordProperty(nullptr, id, word)) {
        *size = 4;
        return 0;
    }
    if (id == TVX_FOURCC('o', 'f', 'm', '#') || id == TVX_FOURCC('o', 'f', '4', 'i')) {
        *size = 2 * sizeof(AudioStreamBasicDescription);
        return 0;
    }
    if (id == TVX_FOURCC('k', 'u', 'k', 'i')) {
        *size = UInt32(TestCodec::Of(self)->mCookie.size());
        return 0;
    }
    return TVX_FOURCC('!', 'p', 'r', 'p');
}

OSStatus GetProp(void* self, UInt32 id, UInt32* ioSize, void* data)
{
    TestCodec* c = TestCodec::Of(self);
    if (id == TVX_FOURCC('o', 'f', '4', 'i')) {
        auto* formats = static_cast<AudioStreamBasicDescription*>(data);
        if (*ioSize < 2 * sizeof(AudioStreamBasicDescription) || formats[0].mFormatID != kTestFormat)
            return TVX_FOURCC('!', 's', 'i', 'z');
        const Float64 rate = formats[0].mSampleRate;
        formats[0] = Int16Mono(rate);
        formats[1] = Float32Mono(rate);
        if (gOffersWider) {
            formats[1].mSampleRate = 2 * rate;
            formats[1].mChannelsPerFrame = 2;
            formats[1].mBytesPerFrame = formats[1].mBytesPerPacket = 8;
        }
        *ioSize = 2 * sizeof(AudioStreamBasicDescription);
        return 0;
    }
    if (id == TVX_FOURCC('i', 'f', 'm', 't') || id == TVX_FOURCC('o', 'f', 'm', 't')) {
        if (*ioSize < sizeof(AudioStreamBasicDescription))
            return TVX_FOURCC('!', 's', 'i', 'z');
        const AudioStreamBasicDescription f =
            id == TVX_FOURCC('i', 'f', 'm', 't') ? kInput : (c->mOutput.mSampleRate != 0 ? c->mOutput : Int16Mono(8000));
        std::memcpy(data, &f, sizeof f);
        *ioSize = sizeof f;
        return 0;
    }
    UInt32 word = 0;
    if (WordProperty(c, id, word)) {
        if (*ioSize < 4)
            return TVX_FOURCC('!', 's', 'i', 'z');
        std::memcpy(data, &word, 4);
        *ioSize = 4;
        return 0;
    }
    if (id == TVX_FOURCC('o', 'f', 'm', '#')) {
        // The output formats: 16-bit mono, or 32-bit float mono.
        if (*ioSize < 2 * sizeof(AudioStreamBasicDescription))
            return TVX_FOURCC('!', 's', 'i', 'z');
        auto* formats = static_cast<AudioStreamBasicDescription*>(data);
        formats[0] = Int16Mono(8000);
        formats[1] = Float32Mono(8000);
        *ioSize = 2 * sizeof(AudioStreamBasicDescription);
        return 0;
    }
    if (id == TVX_FOURCC('k', 'u', 'k', 'i')) {
        const UInt32 n = std::min<UInt32>(*ioSize, UInt32(c->mCookie.size()));
        if (n != 0)
            std::memcpy(data, c->mCookie.data(), n);
        *ioSize = n;
        return 0;
    }
    return TVX_FOURCC('!', 'p', 'r', 'p');
}

OSStatus SetProp(void* self, UInt32 id, UInt32 size, const void* data)
{
    TestCodec* c = TestCodec::Of(self);
    if (id == TVX_FOURCC('o', 'f', 'm', 't') && size == sizeof(AudioStreamBasicDescription)) {
        std::memcpy(&c->mOutput, data, size);
        return 0;
    }
    if (id == TVX_FOURCC('k', 'u', 'k', 'i')) {
        const auto* bytes = static_cast<const UInt8*>(data);
        c->mCookie.assign(bytes, bytes + size);
        return 0;
    }
    if (id == TVX_FOURCC('p', 'o', 'w', 'r') || id == TVX_FOURCC('a', 'b', 't', 'd') ||
        id == TVX_FOURCC('t', 'b', 'u', 'f'))
        return 0;
    return TVX_FOURCC('!', 'p', 'r', 'p');
}

OSStatus Initialize(void* self, const AudioStreamBasicDescription*, const AudioStreamBasicDescription*,
                    const void* cookie, UInt32 cookieSize)
{
    ++gInitializations;
    const auto* bytes = static_cast<const UInt8*>(cookie);
    gInitCookie.assign(bytes, bytes != nullptr ? bytes + cookieSize : bytes);
    // A codec keeps its cookie when initialised again without one.
    if (bytes != nullptr && cookieSize != 0) {
        TestCodec::Of(self)->mOffset = SInt16(bytes[0]);
        TestCodec::Of(self)->mCookie = gInitCookie;
    }
    TestCodec::Of(self)->mInitialized = true;
    return 0;
}

OSStatus Uninitialize(void* self)
{
    ++gUninitializations;
    TestCodec::Of(self)->mInitialized = false;
    return 0;
}

OSStatus Reset(void* self)
{
    TestCodec* c = TestCodec::Of(self);
    c->mFrames.clear();
    c->mEnded = false;
    return 0;
}

// Takes at most two packets a call, so that the rest stays pending.
OSStatus Append(void* self, const void* data, UInt32* ioBytes, UInt32* ioPackets,
                const AudioStreamPacketDescription* descriptions)
{
    TestCodec* c = TestCodec::Of(self);
    if (!c->mInitialized)
        return TVX_FOURCC('!', 's', 't', 't');
    if (*ioPackets == 0) {
        c->mEnded = true;
        *ioBytes = 0;
        return 0;
    }
    if (descriptions == nullptr)
        return TVX_FOURCC('!', 'd', 'a', 't');
    if (gAppendDelayMs.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(gAppendDelayMs.load()));
    if (gAppendTakesNothing) {
        *ioPackets = 0;
        *ioBytes = 0;
        return 0;
    }
    const auto* p = static_cast<const UInt8*>(data);
    const UInt32 n = std::min<UInt32>(*ioPackets, 2);
    UInt32 end = 0;
    for (UInt32 k = 0; k < n; ++k) {
        const AudioStreamPacketDescription& d = descriptions[k];
        for (UInt32 i = 0; i < 4; ++i)
            c->mFrames.push_back(SInt16((i < d.mDataByteSize ? p[d.mStartOffset + i] * 100 : 0) + c->mOffset));
        end = UInt32(d.mStartOffset + d.mDataByteSize);
    }
    *ioPackets = n;
    *ioBytes = end;
    return 0;
}

OSStatus Produce(void* self, void* out, UInt32* ioBytes, UInt32* ioPackets, AudioStreamPacketDescription*,
                 UInt32* status)
{
    TestCodec* c = TestCodec::Of(self);
    if (gProduceStatusOverride != 0) {
        *ioBytes = 0;
        *ioPackets = 0;
        *status = gProduceStatusOverride;
        return 0;
    }
    const UInt32 n = std::min<UInt32>({*ioPackets, *ioBytes / 2, UInt32(c->mFrames.size())});
    auto* samples = static_cast<SInt16*>(out);
    for (UInt32 i = 0; i < n; ++i) {
        samples[i] = c->mFrames.front();
        c->mFrames.pop_front();
    }
    *ioBytes = n * 2;
    *ioPackets = n;
    if (n == 0)
        *status = c->mEnded ? kAudioCodecProduceOutputPacketAtEOF : kAudioCodecProduceOutputPacketNeedsMoreInputData;
    else
        *status = c->mFrames.empty() ? kAudioCodecProduceOutputPacketSuccess
                                     : kAudioCodecProduceOutputPacketSuccessHasMore;
    return 0;
}

AudioComponentPlugInInterface* Factory(const AudioComponentDescription*)
{
    return testcodec::NewInstance<TestCodec>(
        true, testcodec::LookUp<GetInfo, GetProp, SetProp, Initialize, Uninitialize, Append, Produce, Reset>);
}

const AudioComponentDescription kComponent{kAudioDecoderComponentType, kTestFormat, kMaker, 0, 0};

void RegisterOnce()
{
    static const bool registered = [] {
        PlStringRef name = PlStringCreateWithCString(nullptr, "queue test decoder", kPlStringEncodingUTF8);
        AudioComponentRegister(&kComponent, name, 1, Factory);
        PlRelease(name);
        return true;
    }();
    (void)registered;
}

// The input: packets of 1 to 4 bytes; each call of the procedure hands
// over up to 5 of them, then 0 once all are gone.
struct Source {
    std::vector<std::vector<UInt8>> mPackets;
    size_t mNext = 0;
    int mCalls = 0;
    std::vector<UInt8> mBytes;
    std::vector<AudioStreamPacketDescription> mDescriptions;

    static OSStatus Proc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* data,
                         AudioStreamPacketDescription** outDescriptions, void* context)
    {
        auto* s = static_cast<Source*>(context);
        ++s->mCalls;
        s->mBytes.clear();
        s->mDescriptions.clear();
        const size_t n = std::min<size_t>({*ioPackets, 5, s->mPackets.size() - s->mNext});
        for (size_t k = 0; k < n; ++k) {
            const std::vector<UInt8>& p = s->mPackets[s->mNext++];
            s->mDescriptions.push_back(AudioStreamPacketDescription{SInt64(s->mBytes.size()), 0, UInt32(p.size())});
            s->mBytes.insert(s->mBytes.end(), p.begin(), p.end());
        }
        *ioPackets = UInt32(n);
        data->mBuffers[0].mData = s->mBytes.empty() ? nullptr : s->mBytes.data();
        data->mBuffers[0].mDataByteSize = UInt32(s->mBytes.size());
        *outDescriptions = s->mDescriptions.empty() ? nullptr : s->mDescriptions.data();
        return 0;
    }
    std::vector<SInt16> Expected() const
    {
        std::vector<SInt16> out;
        for (const auto& p : mPackets)
            for (UInt32 i = 0; i < 4; ++i)
                out.push_back(SInt16(i < p.size() ? p[i] * 100 : 0));
        return out;
    }
};

Source MakeSource(size_t packets)
{
    Source s;
    for (size_t k = 0; k < packets; ++k) {
        std::vector<UInt8> p(1 + k % 4);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = UInt8(k * 4 + i + 1);
        s.mPackets.push_back(p);
    }
    return s;
}

// One fill into room for `room` samples, asking for `asked` packets.
OSStatus Fill(AQAudioCodec& codec, Source& source, UInt32 asked, UInt32 room, std::vector<SInt16>& out,
              UInt32& outPackets)
{
    std::vector<SInt16> buffer(room);
    AudioBufferList list{1, {{1, room * 2, buffer.data()}}};
    outPackets = asked;
    const OSStatus status = codec.FillComplexBuffer(Source::Proc, &source, &outPackets, &list, nullptr);
    EXPECT_EQ(outPackets * 2, list.mBuffers[0].mDataByteSize);
    out.insert(out.end(), buffer.begin(), buffer.begin() + outPackets);
    return status;
}

TEST(QueueCodecConverter, WholePacketsIntoTheRoomGivenUntilTheInputEndsAndAgainAfterAReset)
{
    RegisterOnce();
    OSStatus status = 1;
    AQAudioCodec codec(1536, kInput, Int16Mono(8000), kComponent, status);
    ASSERT_EQ(0, status);
    Source source = MakeSource(13);
    std::vector<SInt16> out;
    UInt32 packets = 0;
    // Ten asked, room for four.
    ASSERT_EQ(0, Fill(codec, source, 10, 4, out, packets));
    EXPECT_EQ(4u, packets);
    // The rest in large fills: the procedure's fifth call gives nothing and
    // ends the fill short.
    while (packets != 0)
        ASSERT_EQ(0, Fill(codec, source, 1000, 1000, out, packets));
    EXPECT_EQ(source.Expected(), out);
    // Exhausted: no more calls of the procedure until a reset.
    const int calls = source.mCalls;
    ASSERT_EQ(0, Fill(codec, source, 100, 100, out, packets));
    EXPECT_EQ(0u, packets);
    EXPECT_EQ(calls, source.mCalls);
    ASSERT_EQ(0, codec.Reset());
    source.mNext = 0;
    std::vector<SInt16> again;
    do
        ASSERT_EQ(0, Fill(codec, source, 1000, 1000, again, packets));
    while (packets != 0);
    EXPECT_EQ(source.Expected(), again);
    EXPECT_GT(source.mCalls, calls);
    // Room for no packet, or a list of two buffers.
    UInt32 asked = 4;
    SInt16 room[4];
    AudioBufferList one{1, {{1, 1, room}}};
    EXPECT_EQ(0, codec.FillComplexBuffer(Source::Proc, &source, &asked, &one, nullptr));
    EXPECT_EQ(0u, asked);
    std::vector<UInt8> twoMemory(8 + 32);
    auto* two = reinterpret_cast<AudioBufferList*>(twoMemory.data());
    two->mNumberBuffers = 2;
    two->mBuffers[0] = two->mBuffers[1] = AudioBuffer{1, 8, room};
    asked = 4;
    EXPECT_EQ(-1, codec.FillComplexBuffer(Source::Proc, &source, &asked, two, nullptr));
}

TEST(QueueCodecConverter, ACookieReinitialisesThePowerAndBitDepthHintsDoNot)
{
    RegisterOnce();
    OSStatus status = 1;
    AQAudioCodec codec(1536, kInput, Float32Mono(8000), kComponent, status);
    ASSERT_EQ(0, status);
    gInitializations = gUninitializations = 0;
    const UInt8 cookie[3] = {9, 8, 7};
    ASSERT_EQ(0, codec.SetProperty(TVX_FOURCC('d', 'm', 'g', 'c'), 3, cookie));
    EXPECT_EQ(1, gInitializations);
    EXPECT_EQ(std::vector<UInt8>({9, 8, 7}), gInitCookie);
    UInt8 back[8] = {};
    UInt32 size = sizeof back;
    ASSERT_EQ(0, codec.GetProperty(TVX_FOURCC('d', 'm', 'g', 'c'), &size, back));
    EXPECT_EQ(3u, size);
    EXPECT_EQ(0, std::memcmp(back, cookie, 3));
    const UInt32 value = 1;
    ASSERT_EQ(0, codec.SetProperty(TVX_FOURCC('p', 'o', 'w', 'r'), 4, &value));
    ASSERT_EQ(0, codec.SetProperty(TVX_FOURCC('a', 'b', 't', 'd'), 4, &value));
    EXPECT_EQ(0, gUninitializations);
    EXPECT_EQ(1, gInitializations);
    // Any other property initialises again, with the cookie kept.
    gInitCookie.clear();
    const AudioStreamBasicDescription f = Float32Mono(8000);
    ASSERT_EQ(0, codec.SetProperty(TVX_FOURCC('o', 'f', 'm', 't'), sizeof f, &f));
    EXPECT_EQ(1, gUninitializations);
    EXPECT_EQ(2, gInitializations);
    EXPECT_EQ(std::vector<UInt8>({9, 8, 7}), gInitCookie);
}

TEST(QueueCodecConverter, RefusalsWithoutACodecAMatchingFormatOrAKnownProduceStatus)
{
    RegisterOnce();
    OSStatus status = 0;
    const AudioComponentDescription missing{kAudioDecoderComponentType, TVX_FOURCC('n', 'o', 'n', 'e'), kMaker, 0,
                                            0};
    AQAudioCodec none(1536, kInput, Int16Mono(8000), missing, status);
    EXPECT_EQ(-9405, status);
    // Not offered: stereo, and a rate of 0 (no wildcards).
    AudioStreamBasicDescription stereo = Int16Mono(8000);
    stereo.mChannelsPerFrame = 2;
    stereo.mBytesPerFrame = stereo.mBytesPerPacket = 4;
    for (const AudioStreamBasicDescription& f : {stereo, Int16Mono(0)}) {
        AQAudioCodec refused(1536, kInput, f, kComponent, status);
        EXPECT_EQ(OSStatus(TVX_FOURCC('f', 'm', 't', '?')), status);
    }
    AQAudioCodec codec(1536, kInput, Int16Mono(8000), kComponent, status);
    ASSERT_EQ(0, status);
    Source source = MakeSource(4);
    std::vector<SInt16> out;
    UInt32 packets = 0;
    for (UInt32 produceStatus : {1u, 0u, 6u}) {
        gProduceStatusOverride = produceStatus == 0 ? 77 : produceStatus;
        EXPECT_EQ(OSStatus(TVX_FOURCC('w', 'h', 'a', 't')), Fill(codec, source, 4, 4, out, packets)) << produceStatus;
    }
    gProduceStatusOverride = 0;
    // A codec that asks for input and takes none of it ends the fill
    // instead of being asked forever.
    codec.Reset();
    gAppendTakesNothing = true;
    EXPECT_EQ(OSStatus(TVX_FOURCC('n', 'o', 'p', 'e')), Fill(codec, source, 4, 4, out, packets));
    EXPECT_EQ(0u, packets);
    gAppendTakesNothing = false;
}

} // namespace

namespace {

// Prime against a decoder that takes 300 ms per two packets: a quarter
// second at 8 kHz may take 750 ms, so Prime gives up with what it has and
// the queue stops, handing every buffer back.
TEST(QueuePrime, AStalledDecoderTimesOutAndStopsTheQueue)
{
    RegisterOnce();
    std::atomic<int> returned{0};
    auto callback = [](void* user, AudioQueueRef, AudioQueueBufferRef) {
        static_cast<std::atomic<int>*>(user)->fetch_add(1);
    };
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&kInput, callback, &returned, nullptr, nullptr, 0, &queue));
    for (int k = 0; k < 5; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(queue, 16, 4, &b));
        for (UInt32 i = 0; i < 4; ++i) {
            std::memset(static_cast<UInt8*>(b->mAudioData) + i * 4, int(k * 4 + i + 1), 4);
            b->mPacketDescriptions[i] = AudioStreamPacketDescription{SInt64(i) * 4, 0, 4};
        }
        b->mAudioDataByteSize = 16;
        b->mPacketDescriptionCount = 4;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 4, b->mPacketDescriptions));
    }
    gAppendDelayMs.store(300);
    UInt32 prepared = 0;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(kAudioQueueErr_PrimeTimedOut, AudioQueuePrime(queue, 0, &prepared));
    const auto took = std::chrono::steady_clock::now() - begun;
    gAppendDelayMs.store(0);
    EXPECT_LT(prepared, 2000u);
    EXPECT_GE(took, std::chrono::milliseconds(750));
    // Stopped: every buffer comes back.
    for (int i = 0; i < 2000 && returned.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(5, returned.load());
    // Without the stall the same queue primes what it holds.
    AudioQueueBufferRef b = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(queue, 16, 4, &b));
    for (UInt32 i = 0; i < 4; ++i)
        b->mPacketDescriptions[i] = AudioStreamPacketDescription{SInt64(i) * 4, 0, 4};
    b->mAudioDataByteSize = 16;
    ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 4, b->mPacketDescriptions));
    EXPECT_EQ(0, AudioQueuePrime(queue, 0, &prepared));
    EXPECT_EQ(16u, prepared);
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

} // namespace

namespace {

// Buffers of four 4-byte packets of the test format, the bytes counting up
// from `first`; their frames as the decoder gives them with a cookie of
// `offset`, in float.
struct CookieFeed {
    AudioQueueRef mQueue = nullptr;
    std::vector<Float32> mExpected;

    // A queue of the test format rendering offline to float mono.
    void Open()
    {
        RegisterOnce();
        ASSERT_EQ(0, AudioQueueNewOutput(&kInput, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr,
                                         nullptr, 0, &mQueue));
        const AudioStreamBasicDescription render = Float32Mono(8000);
        ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(mQueue, &render, nullptr));
    }

    void Enqueue(UInt8 first, UInt8 offset)
    {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(mQueue, 16, 4, &b));
        for (UInt32 i = 0; i < 16; ++i) {
            static_cast<UInt8*>(b->mAudioData)[i] = UInt8(first + i);
            mExpected.push_back(Float32((first + i) * 100 + offset) / 32768.0f);
        }
        for (UInt32 i = 0; i < 4; ++i)
            b->mPacketDescriptions[i] = AudioStreamPacketDescription{SInt64(i) * 4, 0, 4};
        b->mAudioDataByteSize = 16;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(mQueue, b, 4, b->mPacketDescriptions));
    }
    void SetCookie(UInt8 offset)
    {
        ASSERT_EQ(0, AudioQueueSetProperty(mQueue, kAudioQueueProperty_MagicCookie, &offset, 1));
    }
    // Renders what was enqueued and compares it; the expectations start over.
    void RenderAndCompare(const char* what)
    {
        SCOPED_TRACE(what);
        AudioQueueBufferRef target = nullptr;
        const UInt32 frames = UInt32(mExpected.size());
        ASSERT_EQ(0, AudioQueueAllocateBuffer(mQueue, frames * 4, &target));
        AudioTimeStamp t{};
        t.mFlags = kAudioTimeStampSampleTimeValid;
        t.mSampleTime = mRendered;
        ASSERT_EQ(0, AudioQueueOfflineRender(mQueue, &t, target, frames));
        mRendered += frames;
        ASSERT_EQ(frames * 4, target->mAudioDataByteSize);
        const auto* out = static_cast<const Float32*>(target->mAudioData);
        for (UInt32 i = 0; i < frames; ++i)
            ASSERT_EQ(mExpected[i], out[i]) << "frame " << i;
        mExpected.clear();
    }
    Float64 mRendered = 0;
};

// The decoder takes a cookie in order with the buffers: set between two
// enqueued buffers it holds from the second on, the first decodes as it was
// enqueued; set with nothing waiting it holds at once. A cookie set behind
// buffers that a Reset then returns still holds for what follows.
TEST(QueueCookie, ACookieSetBetweenTwoBuffersTakesEffectAtTheBufferAfterIt)
{
    CookieFeed feed;
    ASSERT_NO_FATAL_FAILURE(feed.Open());
    feed.SetCookie(3); // nothing waits: at once
    feed.Enqueue(1, 3);
    feed.SetCookie(7);
    feed.Enqueue(21, 7);
    feed.Enqueue(41, 7);
    feed.SetCookie(9);
    feed.Enqueue(61, 9);
    ASSERT_EQ(0, AudioQueueStart(feed.mQueue, nullptr));
    feed.RenderAndCompare("cookies between buffers");

    AudioQueueBufferRef waiting = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(feed.mQueue, 16, 4, &waiting));
    for (UInt32 i = 0; i < 4; ++i)
        waiting->mPacketDescriptions[i] = AudioStreamPacketDescription{SInt64(i) * 4, 0, 4};
    waiting->mAudioDataByteSize = 16;
    ASSERT_EQ(0, AudioQueueEnqueueBuffer(feed.mQueue, waiting, 4, waiting->mPacketDescriptions));
    feed.SetCookie(5);
    ASSERT_EQ(0, AudioQueueReset(feed.mQueue));
    feed.Enqueue(81, 5);
    feed.RenderAndCompare("a cookie behind buffers returned by a reset");
    EXPECT_EQ(0, AudioQueueDispose(feed.mQueue, true));
}

// The magic cookie reads back as the decoder holds it: its size alone,
// then its bytes. One set behind a waiting buffer is the decoder's once
// the converter has reached it. A PCM queue has no converter to ask.
TEST(QueueCookie, TheCookieReadsBackAsTheDecoderHoldsIt)
{
    CookieFeed feed;
    ASSERT_NO_FATAL_FAILURE(feed.Open());
    auto readBack = [&](const char* what) {
        SCOPED_TRACE(what);
        UInt32 size = 99;
        EXPECT_EQ(0, AudioQueueGetPropertySize(feed.mQueue, kAudioQueueProperty_MagicCookie, &size));
        std::vector<UInt8> bytes(size + 4, 0xEE);
        UInt32 got = UInt32(bytes.size());
        EXPECT_EQ(0, AudioQueueGetProperty(feed.mQueue, kAudioQueueProperty_MagicCookie, bytes.data(), &got));
        EXPECT_EQ(size, got);
        bytes.resize(std::min<size_t>(got, bytes.size()));
        return bytes;
    };
    EXPECT_EQ(std::vector<UInt8>(), readBack("no cookie yet"));
    const UInt8 cookie[3] = {3, 1, 4};
    ASSERT_EQ(0, AudioQueueSetProperty(feed.mQueue, kAudioQueueProperty_MagicCookie, cookie, 3));
    EXPECT_EQ(std::vector<UInt8>({3, 1, 4}), readBack("set with nothing waiting"));

    feed.Enqueue(1, 3);
    feed.SetCookie(7);
    feed.Enqueue(21, 7);
    EXPECT_EQ(std::vector<UInt8>({3, 1, 4}), readBack("behind a waiting buffer"));
    ASSERT_EQ(0, AudioQueueStart(feed.mQueue, nullptr));
    feed.RenderAndCompare("both buffers");
    EXPECT_EQ(std::vector<UInt8>({7}), readBack("once the converter reached it"));
    EXPECT_EQ(0, AudioQueueDispose(feed.mQueue, true));

    AudioQueueRef pcm = nullptr;
    const AudioStreamBasicDescription int16 = Int16Mono(8000);
    ASSERT_EQ(0, AudioQueueNewOutput(&int16, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr,
                                     nullptr, 0, &pcm));
    const AudioStreamBasicDescription render = Float32Mono(8000);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(pcm, &render, nullptr));
    UInt32 size = 0;
    EXPECT_EQ(kAudioQueueErr_InvalidProperty, AudioQueueGetPropertySize(pcm, kAudioQueueProperty_MagicCookie, &size));
    EXPECT_EQ(0, AudioQueueDispose(pcm, true));
}

} // namespace

namespace {

// The I/O format a decoding queue asks its node for has the highest rate
// and channel count among the formats its codec gives; without more on
// offer, the client's.
TEST(QueueDecodeFormats, TheProposedIOFormatIsTheMostTheCodecGives)
{
    RegisterOnce();
    for (const bool wider : {false, true}) {
        gOffersWider = wider;
        AudioQueueObject queue(kInput, 0);
        AudioStreamBasicDescription proposed{};
        proposed.mSampleRate = 44100; // the device's
        queue.GetProposedIOFormat(proposed, 0);
        EXPECT_EQ(wider ? 16000.0 : 8000.0, proposed.mSampleRate) << wider;
        EXPECT_EQ(wider ? 2u : 1u, proposed.mChannelsPerFrame) << wider;
    }
    gOffersWider = false;
}

// Played offline at the codec's wider format, the queue's audio is what
// its decoder gives run alone through the converter API to that format.
TEST(QueueDecodeFormats, AQueuePlaysTheCodecsWiderFormatAsItsConverterGivesIt)
{
    RegisterOnce();
    gOffersWider = true;
    Source source = MakeSource(64);
    AudioStreamBasicDescription wide = Float32Mono(16000);
    wide.mChannelsPerFrame = 2;
    wide.mBytesPerFrame = wide.mBytesPerPacket = 8;
    AudioConverterRef converter = 0;
    ASSERT_EQ(0, AudioConverterNew(&kInput, &wide, &converter));
    std::vector<Float32> expected(2 * 4 * 64 * 2 + 64);
    AudioBufferList list{1, {{2, UInt32(expected.size() * 4), expected.data()}}};
    UInt32 frames = UInt32(expected.size() / 2);
    ASSERT_EQ(0, AudioConverterFillComplexBuffer(converter, Source::Proc, &source, &frames, &list, nullptr));
    AudioConverterDispose(converter);
    ASSERT_GT(frames, 400u);

    AudioQueueRef queue = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&kInput, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr,
                                     nullptr, 0, &queue));
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &wide, nullptr));
    AudioQueueBufferRef b = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(queue, 4 * 64, 64, &b));
    UInt32 bytes = 0;
    for (size_t k = 0; k < source.mPackets.size(); ++k) {
        const std::vector<UInt8>& p = source.mPackets[k];
        std::memcpy(static_cast<UInt8*>(b->mAudioData) + bytes, p.data(), p.size());
        b->mPacketDescriptions[k] = AudioStreamPacketDescription{SInt64(bytes), 0, UInt32(p.size())};
        bytes += UInt32(p.size());
    }
    b->mAudioDataByteSize = bytes;
    ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 64, b->mPacketDescriptions));
    // The end of the stream lets the decoder give out its last frames.
    ASSERT_EQ(0, AudioQueueEnqueueSilence(queue, kAudioQueueSilenceFlag_EndOfStream, 0));
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, frames * 8, &target));
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &t, target, frames));
    const auto* out = static_cast<const Float32*>(target->mAudioData);
    for (UInt32 i = 0; i < 2 * frames; ++i)
        ASSERT_EQ(expected[i], out[i]) << "sample " << i;
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    gOffersWider = false;
}

} // namespace

#include "AudioDevice/AudioDeviceSim.h"
#include "Utility/OvHostTime.h"

#include <future>

namespace {

// A test-codec queue whose decoder gives twice the client's rate (8 kHz in,
// float stereo at 16 kHz out): the caller counts client frames throughout.
struct WideQueue {
    AudioQueueRef mQueue = nullptr;
    std::atomic<int> mReturned{0};
    WideQueue()
    {
        RegisterOnce();
        gOffersWider = true;
        auto callback = [](void* user, AudioQueueRef, AudioQueueBufferRef) {
            static_cast<std::atomic<int>*>(user)->fetch_add(1);
        };
        EXPECT_EQ(0, AudioQueueNewOutput(&kInput, callback, &mReturned, nullptr, nullptr, 0, &mQueue));
    }
    ~WideQueue()
    {
        AudioQueueDispose(mQueue, true);
        gOffersWider = false;
    }
    // A buffer of `packets` four-byte packets (4 client frames each); its
    // actual start when asked for.
    OSStatus Enqueue(UInt32 packets, const AudioTimeStamp* start = nullptr, AudioTimeStamp* actual = nullptr)
    {
        AudioQueueBufferRef b = nullptr;
        OSStatus status = AudioQueueAllocateBufferWithPacketDescriptions(mQueue, 4 * packets, packets, &b);
        if (status != 0)
            return status;
        for (UInt32 i = 0; i < 4 * packets; ++i)
            static_cast<UInt8*>(b->mAudioData)[i] = UInt8(1 + i % 200);
        for (UInt32 i = 0; i < packets; ++i)
            b->mPacketDescriptions[i] = AudioStreamPacketDescription{SInt64(i) * 4, 0, 4};
        b->mAudioDataByteSize = 4 * packets;
        return AudioQueueEnqueueBufferWithParameters(mQueue, b, packets, b->mPacketDescriptions, 0, 0, 0, nullptr,
                                                     start, actual);
    }
    SInt64 Now()
    {
        AudioTimeStamp t{};
        EXPECT_EQ(0, AudioQueueGetCurrentTime(mQueue, nullptr, &t, nullptr));
        return SInt64(t.mSampleTime);
    }
};

// Runs fn on another thread while the simulated device steps (calls that
// wait for an I/O cycle); counts the periods stepped meanwhile.
template <class Fn>
auto Stepping(Fn fn, UInt32* outPeriods = nullptr) -> decltype(fn())
{
    auto done = std::async(std::launch::async, fn);
    UInt32 periods = 0;
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        periods += SimStep(1) ? 1 : 0;
    if (outPeriods != nullptr)
        *outPeriods = periods;
    return done.get();
}

// Prime counts client frames: a quarter second is 2000 of them, and with
// less enqueued it reports what it decoded, never the decoder's wider count.
// On the simulated device in lock-step the queue's time advances by the
// client's frames per device period, and a paused queue reports its time in
// them too.
TEST(QueueDecoderRate, PrimeAndQueueTimeCountTheClientsFrames)
{
    ASSERT_TRUE(SimReset());
    {
        WideQueue q;
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(0, q.Enqueue(64)); // 1536 client frames
        UInt32 prepared = 0;
        ASSERT_EQ(0, AudioQueuePrime(q.mQueue, 0, &prepared));
        EXPECT_LE(prepared, 1536u);
        EXPECT_GE(prepared, 1536u - 64);
    }
    WideQueue q;
    for (int k = 0; k < 40; ++k)
        ASSERT_EQ(0, q.Enqueue(64)); // 10240 client frames, 1.28 s
    UInt32 prepared = 0;
    ASSERT_EQ(0, AudioQueuePrime(q.mQueue, 0, &prepared));
    // The converter thread may have decoded on past the quarter second, but
    // never more than was enqueued.
    EXPECT_GE(prepared, 2000u);
    EXPECT_LE(prepared, 10240u);
    ASSERT_EQ(0, Stepping([&] { return AudioQueueStart(q.mQueue, nullptr); }));
    // The engine starts the device's stream on its own thread: the start can
    // return before the stream runs.
    ASSERT_TRUE(SimWaitForRunningStream(0, 5000));
    const std::vector<uint8_t> mix = SimEndpoint(0).mixFormat;
    UInt32 deviceRate = 0;
    std::memcpy(&deviceRate, mix.data() + 4, 4);
    const UInt32 period = SimPeriodFrames(0);
    ASSERT_GT(period, 0u);
    ASSERT_EQ(0u, period * 8000 % deviceRate) << "whole client frames per period";
    ASSERT_TRUE(SimStep(3));
    const SInt64 before = q.Now();
    ASSERT_TRUE(SimStep(10));
    EXPECT_EQ(SInt64(10 * period * 8000 / deviceRate), q.Now() - before);
    UInt32 periods = 0;
    ASSERT_EQ(0, Stepping([&] { return AudioQueuePause(q.mQueue); }, &periods));
    const SInt64 paused = q.Now();
    // Paused at a time the device reached while the pause ran.
    const SInt64 perPeriod = SInt64(period * 8000 / deviceRate);
    EXPECT_GE(paused, before + 10 * perPeriod);
    EXPECT_LE(paused, before + (10 + SInt64(periods) + 1) * perPeriod);
    ASSERT_TRUE(SimStep(4));
    EXPECT_EQ(paused, q.Now());
    EXPECT_EQ(0, Stepping([&] { return AudioQueueStop(q.mQueue, true); }));
}

// The decode sizes count client frames: the converter thread decodes 1.5 s
// of the client's time ahead (its buffers come back once decoded), not 1.5 s
// worth of the decoder's wider frames.
TEST(QueueDecoderRate, TheDecoderRunsOneAndAHalfSecondsOfClientTimeAhead)
{
    WideQueue q;
    UInt32 ring = 0, size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(q.mQueue, TVX_FOURCC('d', 'c', 'b', 'f'), &ring, &size));
    EXPECT_EQ(12000u, ring);
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(0, q.Enqueue(64)); // 256 client frames each, 3.2 s
    UInt32 prepared = 0;
    ASSERT_EQ(0, AudioQueuePrime(q.mQueue, 0, &prepared));
    // Until nothing more comes back for 200 ms.
    int seen = -1;
    for (int quiet = 0, i = 0; quiet < 10 && i < 500; ++i) {
        const int now = q.mReturned.load();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // 12000 client frames are 46.9 buffers; the ring's last range may stay
    // unfilled.
    EXPECT_GE(seen, 42);
    EXPECT_LE(seen, 47);
    EXPECT_EQ(0, AudioQueueStop(q.mQueue, true));
}

// Actual start times count client frames, and the half the caller left out
// comes from the device's clock: two buffers one client second apart in
// sample time start one second apart in host time, and a buffer given only
// a host time half a second on starts 4000 client frames on.
TEST(QueueDecoderRate, ActualStartTimesCountTheClientsFramesAndGetBothHalves)
{
    ASSERT_TRUE(SimReset());
    WideQueue q;
    AudioTimeStamp actual{};
    ASSERT_EQ(0, q.Enqueue(64, nullptr, &actual));
    EXPECT_EQ(kAudioTimeStampSampleTimeValid, actual.mFlags & 3) << "stopped: no host time";
    EXPECT_EQ(0.0, actual.mSampleTime);
    ASSERT_EQ(0, q.Enqueue(64, nullptr, &actual));
    EXPECT_EQ(256.0, actual.mSampleTime);
    ASSERT_EQ(0, Stepping([&] { return AudioQueueStart(q.mQueue, nullptr); }));
    ASSERT_TRUE(SimStep(3));

    const SInt64 now = q.Now();
    AudioTimeStamp at{};
    at.mFlags = kAudioTimeStampSampleTimeValid;
    at.mSampleTime = Float64(now + 800);
    AudioTimeStamp first{}, second{}, third{};
    ASSERT_EQ(0, q.Enqueue(16, &at, &first));
    at.mSampleTime += 8000;
    ASSERT_EQ(0, q.Enqueue(16, &at, &second));
    ASSERT_EQ(3u, first.mFlags & 3);
    ASSERT_EQ(3u, second.mFlags & 3);
    EXPECT_EQ(Float64(now + 800), first.mSampleTime);
    const Float64 ticks = Float64(HostTimeBase::GetFrequency());
    EXPECT_NEAR(ticks, Float64(second.mHostTime - first.mHostTime), ticks * 1e-4);

    AudioTimeStamp host{};
    host.mFlags = kAudioTimeStampHostTimeValid;
    host.mHostTime = first.mHostTime + UInt64(ticks / 2);
    ASSERT_EQ(0, q.Enqueue(16, &host, &third));
    ASSERT_EQ(3u, third.mFlags & 3);
    EXPECT_EQ(host.mHostTime, third.mHostTime);
    EXPECT_NEAR(first.mSampleTime + 4000, third.mSampleTime, 1.0);
    EXPECT_EQ(0, Stepping([&] { return AudioQueueStop(q.mQueue, true); }));
}

// Mixed offline at the decoder's rate, the queue supplies every frame its
// decoder gives (the converter run alone over the same packets), with
// trims counted in client frames.
TEST(QueueDecoderRate, AnOfflineMixAtTheDecodersRateHasEveryFrameAndTrimsClientFrames)
{
    constexpr UInt32 kPackets = 64, kBuffers = 64; // more than the decode ring holds
    AudioStreamBasicDescription wide = Float32Mono(16000);
    wide.mChannelsPerFrame = 2;
    wide.mBytesPerFrame = wide.mBytesPerPacket = 8;
    for (const UInt32 trim : {0u, 10u}) {
        SCOPED_TRACE(trim);
        WideQueue q;
        // The converter alone: the same packets, all buffers one stream.
        Source source;
        for (UInt32 k = 0; k < kBuffers * kPackets; ++k) {
            std::vector<UInt8> p(4);
            for (UInt32 i = 0; i < 4; ++i)
                p[i] = UInt8(1 + ((k % kPackets) * 4 + i) % 200);
            source.mPackets.push_back(p);
        }
        AudioConverterRef converter = 0;
        ASSERT_EQ(0, AudioConverterNew(&kInput, &wide, &converter));
        std::vector<Float32> expected(2 * 2 * 4 * kBuffers * kPackets + 512);
        AudioBufferList list{1, {{2, UInt32(expected.size() * 4), expected.data()}}};
        UInt32 frames = UInt32(expected.size() / 2);
        ASSERT_EQ(0, AudioConverterFillComplexBuffer(converter, Source::Proc, &source, &frames, &list, nullptr));
        AudioConverterDispose(converter);
        expected.resize(2 * frames);
        ASSERT_GT(frames, 2 * 4 * kBuffers * kPackets - 64);

        AQOfflineMixerRef mixer = nullptr;
        ASSERT_EQ(0, AQOfflineMixerNew(&wide, nullptr, 0, &mixer));
        ASSERT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, q.mQueue));
        for (UInt32 k = 0; k < kBuffers; ++k) {
            AudioQueueBufferRef b = nullptr;
            ASSERT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(q.mQueue, 4 * kPackets, kPackets, &b));
            for (UInt32 i = 0; i < 4 * kPackets; ++i)
                static_cast<UInt8*>(b->mAudioData)[i] = UInt8(1 + i % 200);
            for (UInt32 i = 0; i < kPackets; ++i)
                b->mPacketDescriptions[i] = AudioStreamPacketDescription{SInt64(i) * 4, 0, 4};
            b->mAudioDataByteSize = 4 * kPackets;
            // The first buffer loses `trim` client frames at its start.
            ASSERT_EQ(0, AudioQueueEnqueueBufferWithParameters(q.mQueue, b, kPackets, b->mPacketDescriptions,
                                                               k == 0 ? trim : 0, 0, 0, nullptr, nullptr, nullptr));
        }
        ASSERT_EQ(0, AudioQueueStart(q.mQueue, nullptr));
        ASSERT_EQ(0, AudioQueueStop(q.mQueue, false));
        std::vector<Float32> mixed;
        std::vector<Float32> room(2 * 512);
        for (int pass = 0; pass < 1000; ++pass) {
            AudioBufferList out{1, {{2, UInt32(room.size() * 4), room.data()}}};
            UInt32 produced = 0;
            Boolean eos = 0;
            ASSERT_EQ(0, AQOfflineMixerRender(mixer, 512, &produced, &out, nullptr, &eos));
            mixed.insert(mixed.end(), room.begin(), room.begin() + 2 * produced);
            if (eos)
                break;
        }
        // The trimmed frames are 2 × trim at the decoder's rate.
        const size_t skipped = 2 * 2 * size_t(trim);
        ASSERT_GE(mixed.size() + skipped, expected.size());
        for (size_t i = 0; i + skipped < expected.size(); ++i)
            ASSERT_EQ(expected[i + skipped], mixed[i]) << "sample " << i;
        for (size_t i = expected.size() - skipped; i < mixed.size(); ++i)
            ASSERT_EQ(0.0f, mixed[i]) << "sample " << i;
        EXPECT_EQ(0, AQOfflineMixerDisconnectAudioQueue(mixer, q.mQueue));
        EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
    }
}

} // namespace

#include "AudioQueue/AQOfflineMixer.h"

namespace {

// On a mixer at the decoder's rate the queue offers what it has decoded,
// frame for frame: counted at the client's rate it would offer about twice
// that, less a block held back for a rate converter that is not there.
TEST(QueueDecoderRate, ThePreflightOffersTheDecodedFramesAtTheDecodersRate)
{
    RegisterOnce();
    gOffersWider = true;
    AudioStreamBasicDescription wide = Float32Mono(16000);
    wide.mChannelsPerFrame = 2;
    wide.mBytesPerFrame = wide.mBytesPerPacket = 8;
    OSStatus status = 0;
    AQOfflineMixerBase mixer(wide, OvAudioChannelLayout(), status);
    ASSERT_EQ(0, status);
    {
        AudioQueueObject queue(kInput, 0);
        ASSERT_EQ(0, queue.ConnectToOfflineMixer(&mixer));
        for (int k = 0; k < 4; ++k) {
            AQBuffer* b = queue.AllocateBuffer(256, nullptr, nullptr, 64);
            for (UInt32 i = 0; i < 256; ++i)
                static_cast<UInt8*>(b->mAudioData)[i] = UInt8(1 + i % 200);
            for (UInt32 i = 0; i < 64; ++i)
                b->mPacketDescriptions[i] = AudioStreamPacketDescription{SInt64(i) * 4, 0, 4};
            b->mAudioDataByteSize = 256;
            ASSERT_EQ(0, queue.EnqueueBuffer(b, 64, b->mPacketDescriptions, 0, 0));
        }
        ASSERT_EQ(0, queue.Start());
        UInt32 available = 0;
        bool running = false, ended = true;
        ASSERT_EQ(0, queue.PreflightOfflineRender(16000, 0, AQOfflineMixerBase::kBlockFrames, available, running,
                                                  ended));
        EXPECT_TRUE(running);
        EXPECT_FALSE(ended);
        // 1024 client frames decode to 2048, less what the decoder's rate
        // conversion still holds.
        EXPECT_LE(available, 2048u);
        EXPECT_GE(available, 2048u - 128);
        queue.Stop(true);
    }
    gOffersWider = false;
}

} // namespace

namespace {

// A parameter scheduled at a client sample time lands there: the volume set
// to 0 at client frame 1000 silences the render at the decoder's rate from
// frame 2000 on (allowing for the mixer's smoothing), not from 1000.
TEST(QueueDecoderRate, AScheduledParameterLandsAtItsClientTime)
{
    WideQueue q;
    AudioStreamBasicDescription wide = Float32Mono(16000);
    wide.mChannelsPerFrame = 2;
    wide.mBytesPerFrame = wide.mBytesPerPacket = 8;
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(q.mQueue, &wide, nullptr));
    for (int k = 0; k < 12; ++k)
        ASSERT_EQ(0, q.Enqueue(64)); // 3072 client frames
    ASSERT_EQ(0, AudioQueueStart(q.mQueue, nullptr));
    AudioTimeStamp at{};
    at.mFlags = kAudioTimeStampSampleTimeValid;
    at.mSampleTime = 1000;
    const AudioQueueParameterID volume = kAudioQueueParam_Volume;
    const Float32 zero = 0.0f;
    ASSERT_EQ(0, AudioQueueScheduleParameters(q.mQueue, &at, 1, &volume, &zero));
    constexpr UInt32 kFrames = 4000;
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(q.mQueue, kFrames * 8, &target));
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    ASSERT_EQ(0, AudioQueueOfflineRender(q.mQueue, &t, target, kFrames));
    ASSERT_EQ(kFrames * 8, target->mAudioDataByteSize);
    const auto* out = static_cast<const Float32*>(target->mAudioData);
    size_t silentFrom = kFrames;
    while (silentFrom > 0 && out[2 * (silentFrom - 1)] == 0.0f && out[2 * silentFrom - 1] == 0.0f)
        --silentFrom;
    EXPECT_GE(silentFrom, 2000u);
    EXPECT_LE(silentFrom, 2000u + 512);
}

} // namespace
