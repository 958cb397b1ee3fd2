// The audio queue through its exported functions: offline renders against
// sox and an independent decoder, playback on the simulated device with
// callbacks on the client's thread, and the statuses of the API's edges.
#include "AQME/AQMEHarness.h"
#include "AudioQueue/AQConverterThread.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"
#include "AudioQueue/AQServer.h"
#include "OvServices/SampleRateConversion/SrcTestSupport.h"
#include "QueueDeviceSupport.h"
#include "MPEGLossSupport.h"
#include "ToolSupport.h"

#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>
#include <Tonivex/AudioQueue.h>

#include <vantor/vantor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using queuetest::Int16;
using queuetest::WriteWav16;

AudioStreamBasicDescription Float32Interleaved(Float64 rate, UInt32 channels)
{
    return queuetest::InterleavedPCM(rate, channels, 32, true);
}

// What the output callback saw, in order, and on which threads.
struct Calls {
    std::mutex mMutex;
    std::vector<UInt32> mBuffers; // the buffers' user data
    std::vector<std::thread::id> mThreads;
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBuffers.size();
    }
};

void OutputCallback(void* user, AudioQueueRef, AudioQueueBufferRef buffer)
{
    auto* calls = static_cast<Calls*>(user);
    std::lock_guard<std::mutex> lock(calls->mMutex);
    calls->mBuffers.push_back(UInt32(reinterpret_cast<uintptr_t>(buffer->mUserData)));
    calls->mThreads.push_back(std::this_thread::get_id());
}

bool WaitFor(const std::function<bool()>& done, int ms = 3000)
{
    return queuetest::WaitUntil(done, ms);
}

// Lock-step: the clock moves a period at a time until the callbacks have
// come (the converter thread hands the buffers to the client's thread).
void StepUntilCalled(Calls& calls, size_t count)
{
    for (int i = 0; i < 200 && calls.Count() < count; ++i) {
        ASSERT_TRUE(SimStep(1));
        WaitFor([&] { return calls.Count() >= count; }, 5);
    }
}

std::vector<Float32> AsFloats(const std::vector<uint8_t>& bytes)
{
    std::vector<Float32> out(bytes.size() / 4);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

const AudioTimeStamp kAtZero = [] {
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    return t;
}();

TEST(QueueApi, OfflineRenderOfInt16EqualsSoxAndTrimsEqualSoxTrim)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_queue_api");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<SInt16> input(4000 * 2);
    for (SInt16& s : input)
        s = SInt16(sample(random));
    const std::string wav = dir.Path() + "/in.wav";
    WriteWav16(wav, input, 44100, 2);

    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    const AudioStreamBasicDescription out = Float32Interleaved(44100, 2);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &out, nullptr));

    // Four buffers of 1000 frames; the second trimmed 10 + 20, the third
    // asking for more trim than it holds (it plays whole).
    struct Part {
        UInt32 trimStart, trimEnd;
    };
    const Part parts[] = {{0, 0}, {10, 20}, {600, 500}, {0, 1}};
    std::vector<Float32> expected;
    for (UInt32 k = 0; k < 4; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 4000, &b));
        std::memcpy(b->mAudioData, &input[size_t(k) * 2000], 4000);
        b->mAudioDataByteSize = 4000;
        b->mUserData = reinterpret_cast<void*>(uintptr_t(k + 1));
        ASSERT_EQ(0, AudioQueueEnqueueBufferWithParameters(queue, b, 0, nullptr, parts[k].trimStart,
                                                           parts[k].trimEnd, 0, nullptr, nullptr, nullptr));
        const bool whole = parts[k].trimStart + parts[k].trimEnd > 1000;
        const UInt32 first = k * 1000 + (whole ? 0 : parts[k].trimStart);
        const UInt32 count = 1000 - (whole ? 0 : parts[k].trimStart + parts[k].trimEnd);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tvxtools::RunTool("sox '" + wav + "' -t raw -e floating-point -b 32 - trim " +
                                          std::to_string(first) + "s " + std::to_string(count) + "s",
                                      &bytes));
        const std::vector<Float32> part = AsFloats(bytes);
        ASSERT_EQ(size_t(count) * 2, part.size());
        expected.insert(expected.end(), part.begin(), part.end());
    }
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));

    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 5000 * 8, &target));
    // A buffer too small for the frames, and a start without a sample
    // time, are refused before anything is written.
    AudioTimeStamp hostOnly{};
    hostOnly.mFlags = kAudioTimeStampHostTimeValid;
    EXPECT_EQ(-50, AudioQueueOfflineRender(queue, &kAtZero, target, 5001));
    EXPECT_EQ(-50, AudioQueueOfflineRender(queue, &hostOnly, target, 16));
    EXPECT_EQ(-50, AudioQueueOfflineRender(queue, nullptr, target, 16));
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &kAtZero, target, 0));
    EXPECT_EQ(0u, target->mAudioDataByteSize);

    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &kAtZero, target, 5000));
    ASSERT_EQ(5000u * 8, target->mAudioDataByteSize);
    const auto* rendered = static_cast<const Float32*>(target->mAudioData);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(expected[i], rendered[i]) << i;
    for (size_t i = expected.size(); i < 5000 * 2; ++i)
        ASSERT_EQ(0.0f, rendered[i]) << i;
    // The callbacks ran during the render, on this thread, in order.
    ASSERT_EQ(4u, calls.Count());
    EXPECT_EQ(std::vector<UInt32>({1, 2, 3, 4}), calls.mBuffers);
    for (std::thread::id id : calls.mThreads)
        EXPECT_EQ(std::this_thread::get_id(), id);
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

TEST(QueueApi, A48kHzQueueRenderedAt44100FitsItsTonesAsSoxDoes)
{
    const std::vector<float> input = srctest::Tones({{440, 0.25, 0.0}, {1000, 0.125, 0.5}}, 48000, 48000);
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Float32Interleaved(48000, 1);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    const AudioStreamBasicDescription out = Float32Interleaved(44100, 1);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &out, nullptr));
    for (UInt32 k = 0; k < 4; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 12000 * 4, &b));
        std::memcpy(b->mAudioData, input.data() + size_t(k) * 12000, 12000 * 4);
        b->mAudioDataByteSize = 12000 * 4;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    }
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 44100 * 4, &target));
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &kAtZero, target, 44100));
    std::vector<float> x(44100);
    std::memcpy(x.data(), target->mAudioData, x.size() * 4);
    const srctest::Fit fit = srctest::FitTones(x, 44100, {440, 1000}, 4410, 44100 - 4410);
    EXPECT_NEAR(fit.amplitudes[0], 0.25, 0.0025);
    EXPECT_NEAR(fit.amplitudes[1], 0.125, 0.00125);
    EXPECT_LT(fit.ResidualDb(), -60.0);
    EXPECT_EQ(4u, calls.Count());
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_queue_rate");
    const std::string in = dir.Path() + "/in.f32";
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(input.data(), 4, input.size(), f);
    std::fclose(f);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tvxtools::RunTool("sox -t raw -e floating-point -b 32 -r 48000 -c 1 '" + in +
                                      "' -t raw -e floating-point -b 32 -r 44100 -c 1 - rate -v",
                                  &bytes));
    const std::vector<Float32> y = AsFloats(bytes);
    ASSERT_GT(y.size(), 40000u);
    const srctest::Fit peer = srctest::FitTones(y, 44100, {440, 1000}, 4410, y.size() - 4410);
    EXPECT_NEAR(fit.amplitudes[0], peer.amplitudes[0], 0.001);
    EXPECT_NEAR(fit.amplitudes[1], peer.amplitudes[1], 0.001);
}

// MP3 packets as a stream parser hands them over.
struct Mp3Stream {
    AudioStreamBasicDescription mFormat{};
    std::vector<UInt8> mBytes;
    std::vector<AudioStreamPacketDescription> mPackets; // offsets into mBytes
};

// Parsed in pieces of the given size (all at once by default).
Mp3Stream ParseMp3(const std::vector<uint8_t>& file, size_t piece = SIZE_MAX)
{
    Mp3Stream s;
    AudioFileStreamID stream = 0;
    auto listener = [](void* user, AudioFileStreamID id, AudioFileStreamPropertyID property, UInt32*) {
        if (property == kAudioFileStreamProperty_DataFormat) {
            UInt32 size = sizeof(AudioStreamBasicDescription);
            AudioFileStreamGetProperty(id, property, &size, &static_cast<Mp3Stream*>(user)->mFormat);
        }
    };
    auto packets = [](void* user, UInt32 bytes, UInt32 count, const void* data,
                      AudioStreamPacketDescription* descriptions) {
        auto* s = static_cast<Mp3Stream*>(user);
        const SInt64 base = SInt64(s->mBytes.size());
        s->mBytes.insert(s->mBytes.end(), static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + bytes);
        for (UInt32 i = 0; i < count && descriptions != nullptr; ++i) {
            AudioStreamPacketDescription d = descriptions[i];
            d.mStartOffset += base;
            s->mPackets.push_back(d);
        }
    };
    if (AudioFileStreamOpen(&s, listener, packets, kAudioFileMP3Type, &stream) != 0)
        return s;
    for (size_t at = 0; at < file.size(); at += std::min(piece, file.size() - at))
        AudioFileStreamParseBytes(stream, UInt32(std::min(piece, file.size() - at)), file.data() + at, 0);
    AudioFileStreamClose(stream);
    return s;
}

// The packets of a file as AudioFileReadPacketData hands them over, a few
// at a time.
Mp3Stream ReadMp3Packets(const std::vector<uint8_t>& contents)
{
    struct Memory {
        const std::vector<uint8_t>* bytes;
    } memory{&contents};
    auto read = [](void* user, SInt64 position, UInt32 count, void* buffer, UInt32* actual) -> OSStatus {
        const std::vector<uint8_t>& b = *static_cast<Memory*>(user)->bytes;
        const SInt64 n = position < SInt64(b.size()) ? std::min<SInt64>(count, SInt64(b.size()) - position) : 0;
        if (n > 0)
            std::memcpy(buffer, b.data() + position, size_t(n));
        *actual = UInt32(n);
        return 0;
    };
    auto size = [](void* user) -> SInt64 { return SInt64(static_cast<Memory*>(user)->bytes->size()); };
    Mp3Stream s;
    AudioFileID file = nullptr;
    if (AudioFileOpenWithCallbacks(&memory, read, nullptr, size, nullptr, kAudioFileMP3Type, &file) != 0)
        return s;
    UInt32 formatSize = sizeof s.mFormat;
    AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &formatSize, &s.mFormat);
    std::vector<UInt8> buffer(5 * 4096);
    AudioStreamPacketDescription d[5];
    for (SInt64 packet = 0;;) {
        UInt32 bytes = UInt32(buffer.size()), packets = 5;
        const OSStatus status = AudioFileReadPacketData(file, false, &bytes, d, packet, &packets, buffer.data());
        if ((status != 0 && status != kAudioFileEndOfFileError) || packets == 0)
            break;
        for (UInt32 i = 0; i < packets; ++i) {
            s.mPackets.push_back({SInt64(s.mBytes.size()), 0, d[i].mDataByteSize});
            s.mBytes.insert(s.mBytes.end(), buffer.begin() + d[i].mStartOffset,
                            buffer.begin() + d[i].mStartOffset + d[i].mDataByteSize);
        }
        packet += packets;
    }
    AudioFileClose(file);
    return s;
}

// The whole stream through the decoder alone.
std::vector<Float32> DecodeAll(const Mp3Stream& s, const AudioStreamBasicDescription& pcm)
{
    AudioConverterRef converter = 0;
    EXPECT_EQ(0, AudioConverterNew(&s.mFormat, &pcm, &converter));
    struct Feed {
        const Mp3Stream* mStream;
        size_t mNext = 0;
        std::vector<AudioStreamPacketDescription> mRelative;
    } feed{&s, 0, {}};
    auto input = [](AudioConverterRef, UInt32* ioPackets, AudioBufferList* data,
                    AudioStreamPacketDescription** descriptions, void* user) -> OSStatus {
        auto* f = static_cast<Feed*>(user);
        if (f->mNext >= f->mStream->mPackets.size()) {
            *ioPackets = 0;
            return 0;
        }
        const AudioStreamPacketDescription& d = f->mStream->mPackets[f->mNext++];
        f->mRelative.assign(1, AudioStreamPacketDescription{0, d.mVariableFramesInPacket, d.mDataByteSize});
        data->mBuffers[0].mData = const_cast<UInt8*>(f->mStream->mBytes.data() + d.mStartOffset);
        data->mBuffers[0].mDataByteSize = d.mDataByteSize;
        *descriptions = f->mRelative.data();
        *ioPackets = 1;
        return 0;
    };
    std::vector<Float32> out;
    std::vector<Float32> chunk(4096 * pcm.mChannelsPerFrame);
    for (;;) {
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{pcm.mChannelsPerFrame, UInt32(chunk.size() * 4), chunk.data()};
        UInt32 frames = 4096;
        if (AudioConverterFillComplexBuffer(converter, input, &feed, &frames, &list, nullptr) != 0 || frames == 0)
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + size_t(frames) * pcm.mChannelsPerFrame);
    }
    AudioConverterDispose(converter);
    return out;
}

// The packets played by an offline queue in buffers of up to 7 packets
// with their own description arrays, then the end of the stream: `frames`
// frames rendered from time 0. The buffers done are counted in calls.
std::vector<Float32> RenderMp3Offline(const Mp3Stream& s, const AudioStreamBasicDescription& pcm, UInt32 frames,
                                      Calls& calls, UInt32& buffers)
{
    buffers = 0;
    AudioQueueRef queue = nullptr;
    EXPECT_EQ(0, AudioQueueNewOutput(&s.mFormat, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    if (queue == nullptr)
        return {};
    EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &pcm, nullptr));
    for (size_t first = 0; first < s.mPackets.size(); first += 7, ++buffers) {
        const size_t n = std::min<size_t>(7, s.mPackets.size() - first);
        const SInt64 base = s.mPackets[first].mStartOffset;
        const UInt32 bytes = UInt32(s.mPackets[first + n - 1].mStartOffset + s.mPackets[first + n - 1].mDataByteSize - base);
        AudioQueueBufferRef b = nullptr;
        EXPECT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(queue, bytes, 7, &b));
        if (b == nullptr)
            break;
        std::memcpy(b->mAudioData, s.mBytes.data() + base, bytes);
        b->mAudioDataByteSize = bytes;
        b->mUserData = reinterpret_cast<void*>(uintptr_t(buffers + 1));
        for (size_t i = 0; i < n; ++i) {
            b->mPacketDescriptions[i] = s.mPackets[first + i];
            b->mPacketDescriptions[i].mStartOffset -= base;
        }
        EXPECT_EQ(0, AudioQueueEnqueueBuffer(queue, b, UInt32(n), b->mPacketDescriptions));
    }
    // The end of the stream lets the decoder give out its last frames.
    EXPECT_EQ(0, AudioQueueEnqueueSilence(queue, kAudioQueueSilenceFlag_EndOfStream, 0));
    EXPECT_EQ(0, AudioQueueStart(queue, nullptr));
    AudioQueueBufferRef target = nullptr;
    EXPECT_EQ(0, AudioQueueAllocateBuffer(queue, frames * pcm.mBytesPerFrame, &target));
    std::vector<Float32> rendered;
    if (target != nullptr && AudioQueueOfflineRender(queue, &kAtZero, target, frames) == 0) {
        const auto* p = static_cast<const Float32*>(target->mAudioData);
        rendered.assign(p, p + size_t(frames) * pcm.mChannelsPerFrame);
    }
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    return rendered;
}

TEST(QueueApi, Mp3OfflineRenderEqualsTheDecoderRunAloneBitForBit)
{
    TVX_SKIP_UNLESS_TOOLS("lame");
    tvxtools::ScratchDir dir("tvx_queue_mp3");
    std::vector<SInt16> input(44100 / 2 * 2);
    for (size_t i = 0; i < input.size() / 2; ++i) {
        input[2 * i] = SInt16(12000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
        input[2 * i + 1] = SInt16(9000 * std::sin(2 * M_PI * 1250 * double(i) / 44100));
    }
    WriteWav16(dir.Path() + "/in.wav", input, 44100, 2);
    ASSERT_TRUE(tvxtools::RunTool("lame --quiet -b 128 '" + dir.Path() + "/in.wav' '" + dir.Path() + "/in.mp3'"));
    const Mp3Stream s = ParseMp3(tvxtools::ReadFile(dir.Path() + "/in.mp3"));
    ASSERT_EQ(UInt32(TVX_FOURCC('.', 'm', 'p', '3')), s.mFormat.mFormatID);
    ASSERT_GT(s.mPackets.size(), 10u);
    const AudioStreamBasicDescription pcm = Float32Interleaved(s.mFormat.mSampleRate, s.mFormat.mChannelsPerFrame);
    const std::vector<Float32> reference = DecodeAll(s, pcm);
    ASSERT_GT(reference.size(), 44100u / 2);

    Calls calls;
    UInt32 buffers = 0;
    const UInt32 frames = UInt32(reference.size() / pcm.mChannelsPerFrame);
    const std::vector<Float32> rendered = RenderMp3Offline(s, pcm, frames + 1000, calls, buffers);
    ASSERT_EQ(rendered.size(), size_t(frames + 1000) * pcm.mChannelsPerFrame);
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(reference[i], rendered[i]) << i;
    for (size_t i = reference.size(); i < size_t(frames + 1000) * pcm.mChannelsPerFrame; ++i)
        ASSERT_EQ(0.0f, rendered[i]) << i;
    // Within the full-accuracy limits of the MPEG audio compliance test
    // (RMS error below 2^-15 / sqrt(12), peak below 2^-14) of mpg123's
    // float output, once the two are aligned past the decoder delay.
    if (tvxtools::HaveTool("mpg123")) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tvxtools::RunTool("mpg123 -q --no-gapless -e f32 -s '" + dir.Path() + "/in.mp3'", &bytes));
        const std::vector<Float32> mpg = AsFloats(bytes);
        const long channels = long(pcm.mChannelsPerFrame);
        auto error = [&](long shift, size_t limit, double& rms, double& peak) {
            double sum = 0;
            size_t n = 0;
            peak = 0;
            for (size_t i = 0; i < reference.size() && n < limit; ++i) {
                const long j = long(i) + shift * channels;
                if (j < 0 || size_t(j) >= mpg.size())
                    continue;
                const double e = double(rendered[i]) - mpg[size_t(j)];
                sum += e * e;
                peak = std::max(peak, std::fabs(e));
                ++n;
            }
            rms = n != 0 ? std::sqrt(sum / double(n)) : 1.0;
        };
        long best = 0;
        double bestRms = 1e9;
        for (long shift = -2400; shift <= 2400; ++shift) {
            double rms, peak;
            error(shift, 4000, rms, peak);
            if (rms < bestRms) {
                bestRms = rms;
                best = shift;
            }
        }
        double rms, peak;
        error(best, reference.size(), rms, peak);
        EXPECT_LT(rms, std::ldexp(1.0, -15) / std::sqrt(12.0)) << "shift " << best;
        EXPECT_LT(peak, std::ldexp(1.0, -14)) << "shift " << best;
    }
    // Every buffer came back, in order, once the decoder had consumed it.
    ASSERT_EQ(buffers, calls.Count());
    for (UInt32 i = 0; i < buffers; ++i)
        EXPECT_EQ(i + 1, calls.mBuffers[i]);
}

// Where each frame of an MPEG audio stream starts, after its ID3v2 tag.
std::vector<size_t> Mp3FrameStarts(const std::vector<uint8_t>& b)
{
    std::vector<size_t> at;
    size_t p = 0;
    if (b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0)
        p = 10 + ((size_t(b[6] & 127) << 21) | (size_t(b[7] & 127) << 14) | (size_t(b[8] & 127) << 7) | (b[9] & 127));
    while (p + 4 <= b.size()) {
        MPAHeader header;
        MPAFrameInfo info;
        MPAParseHeader((uint32_t(b[p]) << 24) | (uint32_t(b[p + 1]) << 16) | (uint32_t(b[p + 2]) << 8) | b[p + 3],
                       &header);
        if (MPACheckHeader(header, &info) != 0)
            break;
        at.push_back(p);
        p += 4 + info.payloadBytes;
    }
    return at;
}

// Over every frame of ours (the stream decoded, its decoder delay dropped),
// no more than twice as loud as mpg123's decode of the same file without
// its gapless trim (which keeps the delay, lead samples) in that frame's
// place or a frame either side (a lost frame moves the audio after it), as
// far as mpg123's decode goes; where mpg123 gives silence for frames whose
// main data it lacks and ours has it, ours may be as loud as the intact
// file's audio there.
void ExpectNoFrameLouderThanTwiceMpg123(const std::vector<Float32>& ours, const std::vector<Float32>& mpg123,
                                        const std::vector<Float32>& intact, long channels, long fpp, long lead,
                                        const char* path)
{
    const long frame = fpp * channels;
    int louder = 0;
    for (long w = 0; w + frame <= long(ours.size()) && w + lead + 2 * frame <= long(mpg123.size()); w += frame) {
        double allowed = 0;
        for (long c : {lead - frame, lead, lead + frame})
            allowed = std::max({allowed, tvxtest::Level(mpg123, w + c, w + c + frame),
                                0.55 * tvxtest::Level(intact, w + c, w + c + frame)});
        const double level = tvxtest::Level(ours, w, w + frame);
        if (level > 2 * allowed + 1e-3 && ++louder <= 3)
            ADD_FAILURE() << path << ": frame at " << w / channels << " has RMS " << level << ", mpg123 " << allowed;
    }
}

// MP3 files that lame (the signal and encoding of the report: sox's sweep
// and square wave at 16 kHz, -V 5), ffmpeg (libmp3lame at 44.1 kHz) and sox
// (22.05 kHz) made, with the header of one frame damaged: the bit rate's
// lowest bit flipped (the frame's stated length wrong) or the sync byte
// overwritten. A reader passes over what it cannot take for frames, and the
// frames after it whose main data began before it must take none from the
// frames before (they once decoded those frames' bytes as theirs: loud
// garbage, status 0). Fed as players feed them: the packets of
// AudioFileStream parsing 1,000-byte pieces and those of
// AudioFileReadPacketData, through a converter of their own, and both
// played by an offline queue: no frame louder than twice mpg123's decode of
// the damaged file. The intact files' packets are their
// frames, and the three give the same samples.
TEST(QueueApi, Mp3FramesAfterAStretchPassedOverTakeNoMainDataFromBeforeIt)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "lame", "ffmpeg", "mpg123");
    tvxtools::ScratchDir dir("tvx_queue_mp3_gap");
    const std::string wav = dir.Path() + "/s16.wav", mp3 = dir.Path() + "/a.mp3", damaged = dir.Path() + "/x.mp3";
    ASSERT_TRUE(tvxtools::RunTool("sox -R -n -r 16000 -c 2 -b 16 '" + wav +
                                  "' synth 4 sine 220-6400 square 110 remix 1v0.5,2v0.2 1v0.2,2v0.5 gain -8"));
    struct Row {
        const char* name;
        std::string command;
    };
    const Row rows[] = {
        {"lame -V 5", "lame --quiet -V 5 '" + wav + "' '" + mp3 + "'"},
        {"ffmpeg", "ffmpeg -v error -y -i '" + wav + "' -ar 44100 -c:a libmp3lame -q:a 4 '" + mp3 + "'"},
        {"sox", "sox -R '" + wav + "' -r 22050 -C -4.2 '" + mp3 + "'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(tvxtools::RunTool(row.command));
        const std::vector<uint8_t> intact = tvxtools::ReadFile(mp3);
        const std::vector<size_t> starts = Mp3FrameStarts(intact);
        ASSERT_GT(starts.size(), 60u);
        const Mp3Stream whole = ParseMp3(intact, 1000);
        ASSERT_EQ(UInt32(TVX_FOURCC('.', 'm', 'p', '3')), whole.mFormat.mFormatID);
        const long channels = long(whole.mFormat.mChannelsPerFrame), fpp = long(whole.mFormat.mFramesPerPacket);
        const AudioStreamBasicDescription pcm = Float32Interleaved(whole.mFormat.mSampleRate, UInt32(channels));
        // The first frame holds the encoder header, which is no packet.
        ASSERT_EQ(whole.mPackets.size(), starts.size() - 1);
        const Mp3Stream read = ReadMp3Packets(intact);
        ASSERT_EQ(read.mPackets.size(), starts.size() - 1);
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            const size_t size = (i + 2 < starts.size() ? starts[i + 2] : intact.size()) - starts[i + 1];
            ASSERT_EQ(whole.mPackets[i].mDataByteSize, size) << i;
            ASSERT_EQ(read.mPackets[i].mDataByteSize, size) << i;
            ASSERT_EQ(0, std::memcmp(whole.mBytes.data() + whole.mPackets[i].mStartOffset, intact.data() + starts[i + 1], size));
            ASSERT_EQ(0, std::memcmp(read.mBytes.data() + read.mPackets[i].mStartOffset, intact.data() + starts[i + 1], size));
        }
        const std::vector<Float32> decoded = DecodeAll(whole, pcm);
        EXPECT_TRUE(DecodeAll(read, pcm) == decoded);
        Calls calls;
        UInt32 buffers = 0;
        std::vector<Float32> rendered = RenderMp3Offline(whole, pcm, UInt32(decoded.size() / size_t(channels)), calls, buffers);
        EXPECT_TRUE(rendered == decoded);
        // mpg123 keeps the decoder delay that ours drops.
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tvxtools::RunTool("mpg123 -q --no-gapless -e f32 -s '" + mp3 + "'", &bytes));
        const std::vector<Float32> intactDecode = AsFloats(bytes);
        long lead = 0;
        ASSERT_TRUE(tvxtest::FindLag(decoded, intactDecode, 4 * fpp * channels, 4096, channels, 2400 * channels, lead));
        for (size_t k = 8; k < 40; k += 4) {
            for (int kind = 0; kind < 2; ++kind) {
                SCOPED_TRACE(testing::Message() << "frame " << k << (kind == 0 ? ", bit rate" : ", sync byte"));
                std::vector<uint8_t> file = intact;
                if (kind == 0)
                    file[starts[k] + 2] ^= 0x10;
                else
                    file[starts[k]] = 0;
                std::FILE* f = std::fopen(damaged.c_str(), "wb");
                ASSERT_NE(f, nullptr);
                std::fwrite(file.data(), 1, file.size(), f);
                std::fclose(f);
                ASSERT_TRUE(tvxtools::RunTool("mpg123 -q --no-gapless -e f32 -s '" + damaged + "' 2>/dev/null", &bytes));
                const std::vector<Float32> reference = AsFloats(bytes);
                const Mp3Stream parsed = ParseMp3(file, 1000);
                const std::vector<Float32> ours = DecodeAll(parsed, pcm);
                ExpectNoFrameLouderThanTwiceMpg123(ours, reference, intactDecode, channels, fpp, lead, "AudioFileStream");
                const Mp3Stream filePackets = ReadMp3Packets(file);
                ExpectNoFrameLouderThanTwiceMpg123(DecodeAll(filePackets, pcm), reference, intactDecode, channels,
                                                   fpp, lead, "AudioFileReadPacketData");
                rendered = RenderMp3Offline(parsed, pcm, UInt32(ours.size() / size_t(channels)), calls, buffers);
                ExpectNoFrameLouderThanTwiceMpg123(rendered, reference, intactDecode, channels, fpp, lead,
                                                   "offline queue of the stream's packets");
                rendered = RenderMp3Offline(filePackets, pcm, UInt32(ours.size() / size_t(channels)), calls, buffers);
                ExpectNoFrameLouderThanTwiceMpg123(rendered, reference, intactDecode, channels, fpp, lead,
                                                   "offline queue of the file's packets");
            }
        }
    }
}

TEST(QueueApi, StartTimesAndParameterEventsWithoutOnePlayWhereTheirBuffersAre)
{
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 1);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    const AudioStreamBasicDescription out = Float32Interleaved(44100, 1);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &out, nullptr));
    // Three buffers of 1024 frames of 0.5: the second carries a volume of
    // 0.25 without a start time, the third starts at 4096.
    const AudioQueueParameterEvent quieter{kAudioQueueParam_Volume, 0.25f};
    SInt64 actual[3] = {};
    for (UInt32 k = 0; k < 3; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 2048, &b));
        std::vector<SInt16> half(1024, 16384);
        std::memcpy(b->mAudioData, half.data(), 2048);
        b->mAudioDataByteSize = 2048;
        b->mUserData = reinterpret_cast<void*>(uintptr_t(k + 1));
        AudioTimeStamp at{};
        at.mSampleTime = 4096;
        at.mFlags = kAudioTimeStampSampleTimeValid;
        AudioTimeStamp started{};
        ASSERT_EQ(0, AudioQueueEnqueueBufferWithParameters(queue, b, 0, nullptr, 0, 0, k == 1 ? 1 : 0,
                                                           k == 1 ? &quieter : nullptr, k == 2 ? &at : nullptr,
                                                           &started));
        ASSERT_NE(0u, started.mFlags & kAudioTimeStampSampleTimeValid) << k;
        actual[k] = SInt64(started.mSampleTime);
    }
    EXPECT_EQ(0, actual[0]);
    EXPECT_EQ(1024, actual[1]);
    EXPECT_EQ(4096, actual[2]);
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 6000 * 4, &target));
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &kAtZero, target, 6000));
    ASSERT_EQ(6000u * 4, target->mAudioDataByteSize);
    const auto* x = static_cast<const Float32*>(target->mAudioData);
    // The first buffer plays at full volume; the gain ramps to the new
    // volume from the second buffer's first frame on; the gap before the
    // timed buffer and the end are silent.
    for (size_t i = 0; i <= 1024; ++i)
        ASSERT_EQ(0.5f, x[i]) << i;
    EXPECT_LT(x[1100], 0.5f);
    EXPECT_NEAR(0.125f, x[2047], 1e-6);
    for (size_t i = 2048; i < 4096; ++i)
        ASSERT_EQ(0.0f, x[i]) << i;
    for (size_t i = 4096; i < 5120; ++i)
        ASSERT_NEAR(0.125f, x[i], 1e-6) << i;
    for (size_t i = 5120; i < 6000; ++i)
        ASSERT_EQ(0.0f, x[i]) << i;
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

TEST(QueueApi, ADecoderFailureIsReportedAndEveryBufferStillComesBack)
{
    // MP3 packets that are not MP3, enqueued on a running queue: the
    // decoder fails on them. The queue keeps the failure for 'qcve' and
    // goes on with the next buffer: every buffer comes back and the render
    // does not stall.
    const AudioStreamBasicDescription mp3{44100, TVX_FOURCC('.', 'm', 'p', '3'), 0, 0, 1152, 0, 2, 0, 0};
    const AudioStreamBasicDescription pcm = Float32Interleaved(44100, 2);
    Calls calls;
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&mp3, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &pcm, nullptr));
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    for (UInt32 k = 0; k < 3; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(queue, 834, 2, &b));
        for (UInt32 i = 0; i < 834; ++i)
            static_cast<UInt8*>(b->mAudioData)[i] = UInt8(0x5A ^ (i * 13 + k));
        b->mAudioDataByteSize = 834;
        b->mPacketDescriptions[0] = {0, 0, 417};
        b->mPacketDescriptions[1] = {417, 0, 417};
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 2, b->mPacketDescriptions));
    }
    ASSERT_EQ(0, AudioQueueEnqueueSilence(queue, kAudioQueueSilenceFlag_EndOfStream, 0));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 4096 * 8, &target));
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &kAtZero, target, 4096));
    EXPECT_EQ(4096u * 8, target->mAudioDataByteSize);
    EXPECT_EQ(3u, calls.Count());
    UInt32 error = 0, size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, kAudioQueueProperty_ConverterError, &error, &size));
    EXPECT_NE(0u, error);
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

// The µ-law bytes decoded by the converter alone: what a queue's render of
// them must equal.
void DecodeULaw(const AudioStreamBasicDescription& ulaw, const AudioStreamBasicDescription& pcm,
                const std::vector<UInt8>& bytes, std::vector<Float32>& reference)
{
    AudioConverterRef converter = 0;
    ASSERT_EQ(0, AudioConverterNew(&ulaw, &pcm, &converter));
    reference.assign(bytes.size(), 0.0f);
    UInt32 outSize = UInt32(reference.size() * 4);
    ASSERT_EQ(0, AudioConverterConvertBuffer(converter, UInt32(bytes.size()), bytes.data(), &outSize, reference.data()));
    AudioConverterDispose(converter);
}

TEST(QueueApi, MuLawRendersAsItsDecoderDecodes)
{
    // A constant-size compressed format: packets by bytes, no descriptions.
    const AudioStreamBasicDescription ulaw{8000, kAudioFormatULaw, 0, 2, 1, 2, 2, 8, 0};
    const AudioStreamBasicDescription pcm = Float32Interleaved(8000, 2);
    std::vector<UInt8> bytes(1600);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = UInt8(i * 37);
    std::vector<Float32> reference;
    ASSERT_NO_FATAL_FAILURE(DecodeULaw(ulaw, pcm, bytes, reference));

    Calls calls;
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&ulaw, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &pcm, nullptr));
    // Trims apply to the decoded frames: the first buffer loses 10 at its
    // start and 20 at its end, the second plays whole.
    for (UInt32 k = 0; k < 2; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 800, &b));
        std::memcpy(b->mAudioData, bytes.data() + k * 800, 800);
        b->mAudioDataByteSize = 800;
        ASSERT_EQ(0, AudioQueueEnqueueBufferWithParameters(queue, b, 0, nullptr, k == 0 ? 10 : 0, k == 0 ? 20 : 0, 0,
                                                           nullptr, nullptr, nullptr));
    }
    std::vector<Float32> expected(reference.begin() + 10 * 2, reference.begin() + 380 * 2);
    expected.insert(expected.end(), reference.begin() + 400 * 2, reference.end());
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    UInt32 prepared = 1;
    ASSERT_EQ(0, AudioQueuePrime(queue, 0, &prepared));
    EXPECT_EQ(770u, prepared);
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 800 * 8, &target));
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &kAtZero, target, 800));
    const auto* rendered = static_cast<const Float32*>(target->mAudioData);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(expected[i], rendered[i]) << i;
    for (size_t i = expected.size(); i < 1600; ++i)
        ASSERT_EQ(0.0f, rendered[i]) << i;
    EXPECT_EQ(2u, calls.Count());
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

TEST(QueueApi, ASmallDecodeRingFillsWrapsAndStillPlaysEveryFrame)
{
    const AudioStreamBasicDescription ulaw{8000, kAudioFormatULaw, 0, 1, 1, 1, 1, 8, 0};
    const AudioStreamBasicDescription pcm = Float32Interleaved(8000, 1);
    std::vector<UInt8> bytes(4000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = UInt8(i * 37 + i / 7);
    std::vector<Float32> reference;
    ASSERT_NO_FATAL_FAILURE(DecodeULaw(ulaw, pcm, bytes, reference));

    Calls calls;
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&ulaw, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &pcm, nullptr));
    // A ring of 700 frames: the first decoder call fills 512 of them, and
    // the ring has no room for another before they have played.
    const UInt32 ring = 700;
    ASSERT_EQ(0, AudioQueueSetProperty(queue, 'dcbf', &ring, 4));
    UInt32 maxDecode = 0, size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, 'dmfc', &maxDecode, &size));
    EXPECT_EQ(ring / 3, maxDecode);
    for (UInt32 k = 0; k < 4; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 1000, &b));
        std::memcpy(b->mAudioData, bytes.data() + k * 1000, 1000);
        b->mAudioDataByteSize = 1000;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    }
    UInt32 prepared = 0;
    ASSERT_EQ(0, AudioQueuePrime(queue, 0, &prepared));
    EXPECT_EQ(512u, prepared);
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 4000 * 4, &target));
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &kAtZero, target, 4000));
    ASSERT_EQ(4000u * 4, target->mAudioDataByteSize);
    const auto* rendered = static_cast<const Float32*>(target->mAudioData);
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(reference[i], rendered[i]) << i;
    EXPECT_EQ(4u, calls.Count());
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

// The values 'aqrn' had when its listener ran (on the client thread).
struct RunningSeen {
    std::mutex mMutex;
    std::vector<UInt32> mValues;
    std::vector<UInt32> Values()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mValues;
    }
};

void RunningListener(void* user, AudioQueueRef queue, AudioQueuePropertyID id)
{
    UInt32 running = 0, size = 4;
    AudioQueueGetProperty(queue, id, &running, &size);
    auto* seen = static_cast<RunningSeen*>(user);
    std::lock_guard<std::mutex> lock(seen->mMutex);
    seen->mValues.push_back(running);
}

TEST(QueueApi, PlaysOnTheDefaultDeviceWithCallbacksOnTheClientThread)
{
    ASSERT_TRUE(SimReset());
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(48000, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    RunningSeen running;
    ASSERT_EQ(0, AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, RunningListener, &running));

    std::vector<SInt16> input(3 * 960 * 2);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16(1 + (i * 2654435761u) % 30000);
    for (UInt32 k = 0; k < 3; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 960 * 4, &b));
        std::memcpy(b->mAudioData, &input[size_t(k) * 960 * 2], 960 * 4);
        b->mAudioDataByteSize = 960 * 4;
        b->mUserData = reinterpret_cast<void*>(uintptr_t(k + 1));
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    }
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    ASSERT_TRUE(SimStep(1));
    // The device's clock through the queue.
    AudioTimeStamp device{};
    ASSERT_EQ(0, AudioQueueDeviceGetCurrentTime(queue, &device));
    EXPECT_NE(0u, device.mFlags & kAudioTimeStampSampleTimeValid);
    EXPECT_EQ(-50, AudioQueueDeviceGetCurrentTime(queue, nullptr));
    // Stop(false) returns at once; the queue stops after its last frame.
    ASSERT_EQ(0, AudioQueueStop(queue, false));
    StepUntilCalled(calls, 3);
    ASSERT_EQ(3u, calls.Count());
    EXPECT_EQ(std::vector<UInt32>({1, 2, 3}), calls.mBuffers);
    for (std::thread::id id : calls.mThreads)
        EXPECT_NE(std::this_thread::get_id(), id);
    EXPECT_EQ(calls.mThreads[0], calls.mThreads[2]);
    // The stop itself waits for a device cycle: the clock runs meanwhile.
    ASSERT_EQ(0, aqmetest::WhileStepping([&]() -> OSStatus {
        return WaitFor([&] {
                   UInt32 r = 1, size = 4;
                   return AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &r, &size) == 0 && r == 0;
               })
                   ? 0
                   : -1;
    }));
    ASSERT_TRUE(WaitFor([&] { return running.Values().size() >= 2; }));
    EXPECT_EQ(0u, running.Values().back());

    // What reached the endpoint, silence left out, is the input.
    const SimCapture capture = SimGetCapture(0);
    const auto* out = reinterpret_cast<const float*>(capture.bytes.data());
    std::vector<float> audio;
    for (size_t i = 0; i < capture.bytes.size() / 4; ++i)
        if (out[i] != 0.0f)
            audio.push_back(out[i]);
    ASSERT_EQ(input.size(), audio.size());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(Float32(input[i]) / 32768.0f, audio[i]) << i;

    // Stopped: no time; the server's record says so, the caller's stays.
    AudioTimeStamp t{};
    t.mSampleTime = 123;
    EXPECT_EQ(kAudioQueueErr_InvalidRunState, AudioQueueGetCurrentTime(queue, nullptr, &t, nullptr));
    EXPECT_EQ(123.0, t.mSampleTime);
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}

TEST(QueueApi, APauseLongerThanItsTimeoutLetsTheDeviceGoAndStartBringsItBack)
{
    ASSERT_TRUE(SimReset());
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(48000, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    const UInt32 timeout = 100; // ms
    ASSERT_EQ(0, AudioQueueSetProperty(queue, kAudioQueueProperty_PauseTimeout, &timeout, 4));
    std::vector<SInt16> input(4 * 960 * 2, 1000);
    for (UInt32 k = 0; k < 4; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 960 * 4, &b));
        std::memcpy(b->mAudioData, &input[size_t(k) * 960 * 2], 960 * 4);
        b->mAudioDataByteSize = 960 * 4;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    }
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    ASSERT_TRUE(SimStep(2));
    vantor_test_use_virtual_clock(1);
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueuePause(queue); }));
    vantor_test_advance_clock(50 * VANTOR_NSEC_PER_MSEC);
    ASSERT_EQ(0, aqmetest::WhileStepping([] {
        vantor_test_drain();
        return 0;
    }));
    EXPECT_TRUE(SimHasRunningStream(0)); // not yet
    vantor_test_advance_clock(60 * VANTOR_NSEC_PER_MSEC);
    ASSERT_EQ(0, aqmetest::WhileStepping([] {
        vantor_test_drain();
        return 0;
    }));
    EXPECT_FALSE(SimHasRunningStream(0));
    vantor_test_use_virtual_clock(0);
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    // Start returns once the device has pulled the queue: the engine fills
    // the endpoint's buffer before it starts the stream, so the stream may
    // start a moment after (under load, or a sanitizer, a visible moment).
    EXPECT_TRUE(SimWaitForRunningStream(0, 5000));
    StepUntilCalled(calls, 4);
    EXPECT_EQ(4u, calls.Count()); // everything played after the return
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}

// A signal that is never 0, so that silence and the fades show.
std::vector<SInt16> NeverZero(size_t samples)
{
    std::vector<SInt16> input(samples);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16((i % 2 ? -1 : 1) * SInt16(1 + (i * 7919) % 30000));
    return input;
}


TEST(QueueApi, PauseFadesOutAndStartResumesWhereItStoppedFadingInOver16FramesOnTheDevice)
{
    ASSERT_TRUE(SimReset());
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(48000, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    // Enough input that what plays while Pause and Start step the device
    // (a cycle a millisecond or so, many more on a loaded machine) leaves
    // plenty after the resume.
    const std::vector<SInt16> input = NeverZero(100 * 960 * 2);
    queuetest::EnqueueStereo16(queue, input, 960);
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    // Four cycles play before the pause once the stream runs (it may start
    // a moment after Start returns, see above).
    EXPECT_TRUE(SimWaitForRunningStream(0, 5000));
    ASSERT_TRUE(SimStep(4));
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueuePause(queue); }));
    AudioTimeStamp t{};
    ASSERT_EQ(0, AudioQueueGetCurrentTime(queue, nullptr, &t, nullptr));
    ASSERT_TRUE(SimStep(4));
    const std::vector<float> played = queuetest::TakeCapture();
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    ASSERT_TRUE(SimStep(10));
    const std::vector<float> more = queuetest::TakeCapture();
    EXPECT_GT(queuetest::ExpectPauseAndResume(played, more, input, SInt64(t.mSampleTime), 2 * 960, 960), 960u);
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}

TEST(QueueApi, OfflinePauseAndStartResumeAtTheNextRenderFadingInOver16Frames)
{
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    const AudioStreamBasicDescription out = Float32Interleaved(44100, 2);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &out, nullptr));
    const std::vector<SInt16> input = NeverZero(6000 * 2);
    queuetest::EnqueueStereo16(queue, input, 1000);
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 4000 * 8, &target));
    const auto* rendered = static_cast<const Float32*>(target->mAudioData);
    AudioTimeStamp at = kAtZero;
    auto render = [&](UInt32 frames) {
        ASSERT_EQ(0, AudioQueueOfflineRender(queue, &at, target, frames));
        at.mSampleTime += frames;
    };
    auto pausedRenderIsSilent = [&](UInt32 frames) {
        ASSERT_EQ(0, AudioQueuePause(queue));
        render(frames);
        for (size_t i = 0; i < size_t(frames) * 2; ++i)
            ASSERT_EQ(0.0f, rendered[i]) << i;
        ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    };

    // Up to the pause the input plays unchanged (offline there is no
    // fade-out), and a paused queue renders silence.
    render(1000);
    for (size_t i = 0; i < 1000 * 2; ++i)
        ASSERT_EQ(Float32(input[i]) / 32768.0f, rendered[i]) << i;
    pausedRenderIsSilent(500);
    // The next render resumes at its first frame with the input's next
    // frame: 16 frames of fade-in, then the input as the un-paused render
    // plays it.
    render(2000);
    queuetest::ExpectResumeFadeIn(rendered, 2000, input, 1000, 2);
    // The paused renders moved the anchor: the queue's time left out the
    // 500 paused frames.
    AudioTimeStamp now{};
    ASSERT_EQ(0, AudioQueueGetCurrentTime(queue, nullptr, &now, nullptr));
    EXPECT_EQ(3000.0, now.mSampleTime);
    // A second pause fades in again, from where the first resume got to,
    // and silence follows the end.
    pausedRenderIsSilent(300);
    render(3500);
    queuetest::ExpectResumeFadeIn(rendered, 3000, input, 3000, 2);
    for (size_t i = 3000 * 2; i < 3500 * 2; ++i)
        ASSERT_EQ(0.0f, rendered[i]) << i;
    EXPECT_EQ(6u, calls.Count());
    ASSERT_EQ(0, AudioQueueStop(queue, true));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

TEST(QueueApi, HandlesThatNeverResolvedOrWereDisposedGiveMinus50)
{
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    AudioQueueBufferRef b = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 64, &b));
    const AudioQueueRef never = reinterpret_cast<AudioQueueRef>(uintptr_t(0x7FFFFFF0));
    UInt32 size = 4, value = 0;
    Float32 f = 0;
    EXPECT_EQ(-50, AudioQueueStart(never, nullptr));
    EXPECT_EQ(-50, AudioQueueGetProperty(never, kAudioQueueProperty_IsRunning, &value, &size));
    EXPECT_EQ(-50, AudioQueueEnqueueBuffer(never, b, 0, nullptr));
    EXPECT_EQ(-50, AudioQueueGetParameter(never, kAudioQueueParam_Volume, &f));
    EXPECT_EQ(-50, AudioQueueDispose(never, true));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    EXPECT_EQ(-50, AudioQueueStart(queue, nullptr));
    EXPECT_EQ(-50, AudioQueueAllocateBuffer(queue, 64, &b));
    EXPECT_EQ(-50, AudioQueueDispose(queue, true));
    Float64 scaled = 0;
    EXPECT_EQ(-50, AudioQueueConvertToScaledSampleTime(queue, 1.0, &scaled));
    EXPECT_EQ(-50, AudioQueueNewOutput(nullptr, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    EXPECT_EQ(-50, AudioQueueNewOutput(&client, nullptr, &calls, nullptr, nullptr, 0, &queue));
}

TEST(QueueApi, BuffersEnqueueAndPropertiesAnswerTheirStatuses)
{
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));

    AudioQueueBufferRef b = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBufferWithPacketDescriptions(queue, 1000, 10, &b));
    EXPECT_EQ(1008, reinterpret_cast<UInt8*>(b->mPacketDescriptions) - static_cast<UInt8*>(b->mAudioData));
    EXPECT_EQ(1000u, b->mAudioDataBytesCapacity);
    EXPECT_EQ(10u, b->mPacketDescriptionCapacity);
    EXPECT_EQ(kAudioQueueErr_BufferEmpty, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    b->mAudioDataByteSize = 1001; // more than the buffer holds
    EXPECT_EQ(-50, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    b->mAudioDataByteSize = 400;
    // The own array with a count above its capacity, and a description
    // outside the valid bytes, are refused.
    EXPECT_EQ(-50, AudioQueueEnqueueBuffer(queue, b, 11, b->mPacketDescriptions));
    const AudioStreamPacketDescription outside{396, 0, 8};
    EXPECT_EQ(-50, AudioQueueEnqueueBuffer(queue, b, 1, &outside));
    EXPECT_EQ(-50, AudioQueueEnqueueBuffer(queue, b, 1, nullptr));
    b->mPacketDescriptionCount = 0; // the refused call above stored 11 there
    // 2^28 descriptions come to 2^32 bytes: a 32-bit size would wrap to 0
    // and copy nothing for a count that says otherwise.
    EXPECT_EQ(-50, AudioQueueEnqueueBuffer(queue, b, 0x10000000u, &outside));
    AudioQueueBuffer stranger{};
    EXPECT_EQ(-50, AudioQueueEnqueueBuffer(queue, &stranger, 0, nullptr));
    ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    EXPECT_EQ(kAudioQueueErr_BufferInQueue, AudioQueueFreeBuffer(queue, b));
    EXPECT_EQ(400u, b->mAudioDataByteSize); // the record is still valid
    ASSERT_EQ(0, AudioQueueReset(queue));
    ASSERT_TRUE(WaitFor([&] { return calls.Count() == 1; }));
    EXPECT_EQ(0, AudioQueueFreeBuffer(queue, b));

    struct Case {
        UInt32 id;
        UInt32 size;
        OSStatus status;
    };
    const Case cases[] = {
        {kAudioQueueProperty_IsRunning, 4, 0},
        {kAudioQueueProperty_IsRunning, 8, kAudioQueueErr_InvalidPropertySize},
        {kAudioQueueProperty_StreamDescription, 40, 0},
        {kAudioQueueProperty_StreamDescription, 39, kAudioQueueErr_InvalidPropertySize},
        {TVX_FOURCC('z', 'z', 'z', 'z'), 4, kAudioQueueErr_InvalidProperty},
        {kAudioQueueProperty_ConverterError, 4, 0},
    };
    for (const Case& c : cases) {
        UInt8 data[64] = {};
        UInt32 size = c.size;
        EXPECT_EQ(c.status, AudioQueueGetProperty(queue, c.id, data, &size)) << std::hex << c.id << " " << c.size;
    }
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof(format);
    ASSERT_EQ(0, AudioQueueGetProperty(queue, kAudioQueueProperty_StreamDescription, &format, &size));
    EXPECT_EQ(0, std::memcmp(&format, &client, sizeof(format)));
    const UInt32 timeout = 250;
    EXPECT_EQ(0, AudioQueueSetProperty(queue, kAudioQueueProperty_PauseTimeout, &timeout, 4));
    UInt32 read = 0;
    size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, kAudioQueueProperty_PauseTimeout, &read, &size));
    EXPECT_EQ(250u, read);
    EXPECT_EQ(kAudioQueueErr_InvalidPropertySize, AudioQueueSetProperty(queue, kAudioQueueProperty_PauseTimeout, &timeout, 2));

    // The device UID travels as a string: a new one for the caller.
    PlStringRef uid = nullptr;
    size = sizeof(uid);
    ASSERT_EQ(0, AudioQueueGetProperty(queue, kAudioQueueProperty_CurrentDevice, &uid, &size));
    char text[64] = {};
    ASSERT_TRUE(PlStringGetCString(uid, text, sizeof(text), kPlStringEncodingUTF8));
    EXPECT_STREQ("AQDefaultOutput", text);
    PlRelease(uid);
    PlStringRef other = PlStringCreateWithCString(nullptr, "{tvx-sim-0}", kPlStringEncodingUTF8);
    ASSERT_EQ(0, AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, &other, sizeof(other)));
    size = sizeof(uid);
    ASSERT_EQ(0, AudioQueueGetProperty(queue, kAudioQueueProperty_CurrentDevice, &uid, &size));
    EXPECT_TRUE(PlEqual(other, uid));
    PlRelease(uid);
    PlRelease(other);
    // Decode sizes: the low-water mark at most two thirds of the reserve.
    const UInt32 frames = 3000, lowWater = 2500;
    EXPECT_EQ(0, AudioQueueSetProperty(queue, kAudioQueueProperty_DecodeBufferSizeFrames, &frames, 4));
    EXPECT_EQ(0, AudioQueueSetProperty(queue, TVX_FOURCC('d', 'c', 'b', 'l'), &lowWater, 4));
    size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, TVX_FOURCC('d', 'c', 'b', 'l'), &read, &size));
    EXPECT_EQ(2000u, read);
    // A PCM queue has no converter: its properties and the cookie are not there.
    UInt8 cookie[4] = {1, 2, 3, 4};
    EXPECT_EQ(kAudioQueueErr_InvalidProperty, AudioQueueSetProperty(queue, kAudioQueueProperty_MagicCookie, cookie, 4));

    Float32 volume = 0;
    EXPECT_EQ(0, AudioQueueSetParameter(queue, kAudioQueueParam_Volume, 0.5f));
    EXPECT_EQ(0, AudioQueueGetParameter(queue, kAudioQueueParam_Volume, &volume));
    EXPECT_EQ(0.5f, volume);
    EXPECT_EQ(kAudioQueueErr_InvalidParameter, AudioQueueSetParameter(queue, 22, 1.0f));
    // 600 events without a time go in batches of 256 and are set in order:
    // the last volume wins.
    std::vector<AudioQueueParameterID> ids(600, kAudioQueueParam_Volume);
    std::vector<AudioQueueParameterValue> values(600);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = Float32(i) / 1000.0f;
    ASSERT_EQ(0, AudioQueueScheduleParameters(queue, nullptr, 600, ids.data(), values.data()));
    ASSERT_EQ(0, AudioQueueGetParameter(queue, kAudioQueueParam_Volume, &volume));
    EXPECT_EQ(0.599f, volume);
    ids[300] = 19; // LoudnessAdj is not the caller's to set
    EXPECT_EQ(OSStatus(TVX_FOURCC('n', 't', '4', 'u')),
              AudioQueueScheduleParameters(queue, nullptr, 600, ids.data(), values.data()));
    const AudioQueueParameterID rate2 = 21;
    EXPECT_EQ(OSStatus(TVX_FOURCC('!', 'r', 'a', '2')), AudioQueueScheduleParameters(queue, &kAtZero, 1, &rate2, values.data()));
    EXPECT_EQ(0, AudioQueueScheduleParameters(queue, nullptr, 0, ids.data(), values.data()));
    Float64 scaled = 0;
    EXPECT_EQ(0, AudioQueueConvertToScaledSampleTime(queue, 96000.4, &scaled));
    EXPECT_EQ(96000.0, scaled);
    AudioTimeStamp t{};
    EXPECT_EQ(kAudioQueueErr_InvalidRunState, AudioQueueGetCurrentTime(queue, nullptr, &t, nullptr));
    EXPECT_EQ(0, AudioQueueDispose(queue, false));
}

TEST(QueueApi, OneConverterThreadServesTwoQueuesAndExitsAfterBothStop)
{
    ASSERT_TRUE(SimReset());
    ASSERT_TRUE(WaitFor([] { return !AQConverterManager::ThreadRunning(); }));
    const UInt32 made = AQConverterManager::ThreadsMade();
    Calls calls;
    const AudioStreamBasicDescription client = Int16(48000, 2);
    AudioQueueRef a = nullptr, b = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &a));
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &b));
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(a, nullptr); }));
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(b, nullptr); }));
    EXPECT_TRUE(AQConverterManager::ThreadRunning());
    EXPECT_EQ(made + 1, AQConverterManager::ThreadsMade());
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStop(a, true); }));
    EXPECT_TRUE(AQConverterManager::ThreadRunning());
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStop(b, true); }));
    EXPECT_TRUE(WaitFor([] { return !AQConverterManager::ThreadRunning(); }));
    EXPECT_EQ(made + 1, AQConverterManager::ThreadsMade());
    EXPECT_EQ(0, AudioQueueDispose(a, true));
    EXPECT_EQ(0, AudioQueueDispose(b, true));
}

// An output callback that holds the client thread until released.
struct Gate {
    std::atomic<bool> mEntered{false};
    std::atomic<bool> mOpen{false};
};

void GateCallback(void* user, AudioQueueRef, AudioQueueBufferRef)
{
    auto* gate = static_cast<Gate*>(user);
    gate->mEntered.store(true);
    while (!gate->mOpen.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(QueueApi, EnqueueDuringAResetOnAnotherThreadIsRefused)
{
    Gate gate;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, GateCallback, &gate, nullptr, nullptr, 0, &queue));
    AudioQueueBufferRef first = nullptr, second = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 400, &first));
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 400, &second));
    first->mAudioDataByteSize = second->mAudioDataByteSize = 400;
    ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, first, 0, nullptr));
    // The reset waits for the callback it caused, which the gate holds.
    std::thread resetter([&] { EXPECT_EQ(0, AudioQueueReset(queue)); });
    ASSERT_TRUE(WaitFor([&] { return gate.mEntered.load(); }));
    EXPECT_EQ(kAudioQueueErr_EnqueueDuringReset, AudioQueueEnqueueBuffer(queue, second, 0, nullptr));
    gate.mOpen.store(true);
    resetter.join();
    EXPECT_EQ(0, AudioQueueEnqueueBuffer(queue, second, 0, nullptr));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

// A callback that stops its queue at once and then disposes of it, on the
// client's own thread.
struct SelfDisposal {
    std::atomic<int> mCalls{0};
    std::atomic<OSStatus> mStop{1}, mDispose{1};
};

void DisposingCallback(void* user, AudioQueueRef queue, AudioQueueBufferRef)
{
    auto* d = static_cast<SelfDisposal*>(user);
    if (d->mCalls.fetch_add(1) != 0)
        return;
    d->mStop.store(AudioQueueStop(queue, true)); // in a callback: no wait
    d->mDispose.store(AudioQueueDispose(queue, false));
}

TEST(QueueApi, ACallbackMayStopAndDisposeOfItsOwnQueue)
{
    SelfDisposal d;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, DisposingCallback, &d, nullptr, nullptr, 0, &queue));
    for (int k = 0; k < 2; ++k) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 400, &b));
        b->mAudioDataByteSize = 400;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    }
    // The reset returns both buffers; the first callback ends the queue.
    ASSERT_EQ(0, AudioQueueReset(queue));
    ASSERT_TRUE(WaitFor([&] { return d.mDispose.load() != 1; }));
    EXPECT_EQ(0, d.mStop.load());
    EXPECT_EQ(0, d.mDispose.load());
    EXPECT_EQ(-50, AudioQueueStart(queue, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the client thread runs out
}

void CountingListener(void* user, AudioQueueRef, AudioQueuePropertyID)
{
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

TEST(QueueApi, ListenersStayRegisteredUntilTheLastOfAPropertyGoes)
{
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    const AudioStreamBasicDescription out = Float32Interleaved(44100, 2);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &out, nullptr));
    std::atomic<int> first{0}, second{0};
    ASSERT_EQ(0, AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, CountingListener, &first));
    ASSERT_EQ(0, AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, CountingListener, &second));
    ASSERT_EQ(0, AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, CountingListener, &second));
    // One of two removed: the other still hears the change.
    ASSERT_EQ(0, AudioQueueRemovePropertyListener(queue, kAudioQueueProperty_IsRunning, CountingListener, &first));
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    ASSERT_TRUE(WaitFor([&] { return second.load() == 2; })); // added twice, called twice
    EXPECT_EQ(0, first.load());
    // The last one removed: no more changes reach the client.
    ASSERT_EQ(0, AudioQueueRemovePropertyListener(queue, kAudioQueueProperty_IsRunning, CountingListener, &second));
    ASSERT_EQ(0, AudioQueueStop(queue, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(2, second.load());
    EXPECT_EQ(-50, AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, nullptr, &first));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

TEST(QueueApi, ACycleOneFrameLateMarksEachTimelineOnce)
{
    Calls calls;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, OutputCallback, &calls, nullptr, nullptr, 0, &queue));
    const AudioStreamBasicDescription out = Float32Interleaved(44100, 2);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &out, nullptr));
    AudioQueueTimelineRef a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(0, AudioQueueCreateTimeline(queue, &a));
    ASSERT_EQ(0, AudioQueueCreateTimeline(queue, &b));
    EXPECT_EQ(uintptr_t(1), uintptr_t(a));
    EXPECT_EQ(uintptr_t(2), uintptr_t(b));
    AudioQueueBufferRef buffer = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 8000, &buffer));
    buffer->mAudioDataByteSize = 8000;
    ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr));
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 256 * 8, &target));
    AudioTimeStamp t = kAtZero;
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &t, target, 256));
    AudioTimeStamp now{};
    Boolean discontinuity = true;
    ASSERT_EQ(0, AudioQueueGetCurrentTime(queue, a, &now, &discontinuity));
    EXPECT_FALSE(discontinuity);
    t.mSampleTime = 257; // one frame late
    ASSERT_EQ(0, AudioQueueOfflineRender(queue, &t, target, 256));
    for (AudioQueueTimelineRef timeline : {a, b}) {
        ASSERT_EQ(0, AudioQueueGetCurrentTime(queue, timeline, &now, &discontinuity));
        EXPECT_TRUE(discontinuity);
        ASSERT_EQ(0, AudioQueueGetCurrentTime(queue, timeline, &now, &discontinuity));
        EXPECT_FALSE(discontinuity); // reported once
    }
    EXPECT_EQ(-50, AudioQueueGetCurrentTime(queue, reinterpret_cast<AudioQueueTimelineRef>(intptr_t(3)), &now,
                                            &discontinuity));
    ASSERT_EQ(0, AudioQueueDisposeTimeline(queue, a));
    ASSERT_EQ(0, AudioQueueCreateTimeline(queue, &c));
    EXPECT_EQ(a, c); // the disposed one again
    EXPECT_EQ(-50, AudioQueueDisposeTimeline(queue, reinterpret_cast<AudioQueueTimelineRef>(intptr_t(9))));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

TEST(QueueServer, DisposedOwnersAnswerQueueGoneAndArePurgedAMinuteLater)
{
    const CallerToken token{};
    const AudioStreamBasicDescription format = Int16(44100, 2);
    const size_t clients = AQServer::RemoteClientCount();
    const UInt32 port = 0x7FFFFF01; // resolves to no message queue: no notifications
    UInt32 first = 0, second = 0;
    AudioQueueObject* object = nullptr;
    vantor_test_use_virtual_clock(1);
    ASSERT_EQ(0, AQServer::NewQueue(0, token, port, false, format, 0, first, object));
    ASSERT_EQ(0, AQServer::NewQueue(0, token, port, false, format, 0, second, object));
    EXPECT_EQ(clients + 1, AQServer::RemoteClientCount()); // one client for the port
    ASSERT_EQ(0, AQServer::DisposeQueue(0, token, first, true));
    EXPECT_EQ(clients + 1, AQServer::RemoteClientCount());
    // The owner stays, without its queue, for at least a minute.
    EXPECT_EQ(kAudioQueueErr_QueueInvalidated, AQServer::Start(0, token, first, QueueTimeStamp{}));
    EXPECT_TRUE(AQServer::OwnerExists(first));
    vantor_test_advance_clock(30 * VANTOR_NSEC_PER_SEC);
    AQServer::DeferredReleaseCount(); // purges
    EXPECT_TRUE(AQServer::OwnerExists(first));
    vantor_test_advance_clock(31 * VANTOR_NSEC_PER_SEC);
    AQServer::DeferredReleaseCount();
    EXPECT_FALSE(AQServer::OwnerExists(first));
    EXPECT_EQ(kAudioQueueErr_QueueInvalidated, AQServer::Start(0, token, first, QueueTimeStamp{}));
    ASSERT_EQ(0, AQServer::DisposeQueue(0, token, second, true));
    EXPECT_EQ(clients, AQServer::RemoteClientCount()); // its last queue gone
    // An enqueue whose block is too small for its descriptions.
    UInt32 third = 0;
    ASSERT_EQ(0, AQServer::NewQueue(0, token, port, false, format, 0, third, object));
    UInt32 id = 0, tokenValue = 0;
    void* data = nullptr;
    AudioStreamPacketDescription* descriptions = nullptr;
    ASSERT_EQ(0, AQServer::AllocateBuffer(0, token, third, nullptr, 64, nullptr, 0, id, data, descriptions, tokenValue));
    const UInt8 block[40] = {};
    EXPECT_EQ(-50, AQServer::EnqueueBuffer(0, token, third, id, 64, 3, 3, 0, 0, 0, QueueTimeStamp{}, block, 40,
                                           nullptr, 0, false, nullptr));
    EXPECT_EQ(-50, AQServer::EnqueueBuffer(0, token, third, id + 1000, 64, 0, 0, 0, 0, 0, QueueTimeStamp{}, nullptr,
                                           0, nullptr, 0, false, nullptr));
    // More events than the rest of the block holds.
    EXPECT_EQ(-50, AQServer::EnqueueBuffer(0, token, third, id, 64, 2, 2, 0, 0, 2, QueueTimeStamp{}, block, 40,
                                           nullptr, 0, false, nullptr));
    EXPECT_EQ(-50, AQServer::ScheduleParameters(0, token, third, QueueTimeStamp{}, nullptr, 1, nullptr, 2));
    QueueTimeStamp now{};
    bool discontinuity = true;
    EXPECT_EQ(kAudioQueueErr_InvalidRunState, AQServer::QueueGetCurrentTime(0, token, third, 0, now, discontinuity));
    EXPECT_EQ(kInvalidSampleTime, now.mSampleTime);
    ASSERT_EQ(0, AQServer::DisposeQueue(0, token, third, true));
    vantor_test_use_virtual_clock(0);
}

} // namespace
