// How long AudioQueueStart, AudioQueueStop (immediate) and AudioQueueDispose
// (immediate) take on the default output device while 0, 1 or 8 other
// queues play on it, through the exported functions as a program calls
// them. Run it with TVX_AUDIO_OUTPUT=none (the device plays at real-time
// pace with the audio discarded).
//
// Each run makes a stereo 48 kHz int16 queue with three 20 ms buffers that
// its callback (on the queue's own thread) enqueues again, and times:
//   start    the first AudioQueueStart of the new queue (priming included);
//   stop     AudioQueueStop(immediate) after it has played --play-ms;
//   dispose  AudioQueueDispose(immediate) after it was started again and
//            has played --play-ms.
// The other queues are the same kind and play for the whole configuration.
//
// usage: tvx_queue_latency_bench [--runs=N] [--play-ms=MS] [--others=0,1,8]
#include "BenchPcmFormat.h"

#include <Tonivex/AudioQueue.h>

#include <Pellan/Pellan.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr UInt32 kBufferFrames = 960;
constexpr int kBuffers = 3;

struct Queue {
    AudioQueueRef mQueue = nullptr;
    AudioQueueBufferRef mBuffers[kBuffers] = {};
};

void Refill(void*, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

bool EnqueueAll(Queue& q)
{
    for (AudioQueueBufferRef b : q.mBuffers) {
        b->mAudioDataByteSize = b->mAudioDataBytesCapacity;
        if (AudioQueueEnqueueBuffer(q.mQueue, b, 0, nullptr) != 0)
            return false;
    }
    return true;
}

bool MakeQueue(Queue& q)
{
    const AudioStreamBasicDescription f = BenchPcmFormat(48000, 2, 16, false);
    if (AudioQueueNewOutput(&f, Refill, nullptr, nullptr, nullptr, 0, &q.mQueue) != 0)
        return false;
    for (AudioQueueBufferRef& b : q.mBuffers) {
        if (AudioQueueAllocateBuffer(q.mQueue, kBufferFrames * 4, &b) != 0)
            return false;
        auto* s = static_cast<SInt16*>(b->mAudioData);
        for (UInt32 i = 0; i < kBufferFrames * 2; ++i)
            s[i] = SInt16(3000 * std::sin(i * 0.01));
    }
    return EnqueueAll(q);
}

// The library's notes would be written (and timed) in the calls: only its
// warnings and errors, as a program that does not ask for more sets them.
void LogWarningsOnly()
{
    for (const char* key : {"audiocomp_verbose", "audioformat_verbose", "aqac3_verbose", "aqclient_verbose",
                            "aqiotime_verbose", "aqme_verbose", "aqofflinemixer_verbose", "aqserver_verbose",
                            "aq_verbose"}) {
        PlStringRef k = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
        PlPreferencesSetAppValue(k, PLSTR("warning"), PLSTR("org.tonivex"));
        PlRelease(k);
    }
}

double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string LoadAverage()
{
    double a = 0, b = 0, c = 0;
    FILE* f = std::fopen("/proc/loadavg", "r");
    const bool read = f != nullptr && std::fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3;
    if (f != nullptr)
        std::fclose(f);
    if (!read)
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
    return text;
}

void Report(int others, const char* name, std::vector<double> v, int failures)
{
    if (v.empty()) {
        std::printf("| %d | %s | 0 | | | | | %d |\n", others, name, failures);
        return;
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double p) { return v[size_t(std::min<double>(v.size() - 1, std::floor(p * (v.size() - 1) + 0.5)))]; };
    const size_t over = size_t(std::count_if(v.begin(), v.end(), [](double x) { return x > 100.0; }));
    std::printf("| %d | %s | %zu | %.2f | %.2f | %.2f | %zu | %d |\n", others, name, v.size(), at(0.5), at(0.99),
                v.back(), over, failures);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 200;
    int playMs = 50;
    std::vector<int> othersList = {0, 1, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0) {
            runs = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a.rfind("--play-ms=", 0) == 0) {
            playMs = std::max(0, std::atoi(a.c_str() + 10));
        } else if (a.rfind("--others=", 0) == 0) {
            othersList.clear();
            for (const char* p = a.c_str() + 9; *p != '\0';) {
                othersList.push_back(std::max(0, std::atoi(p)));
                const char* comma = std::strchr(p, ',');
                if (comma == nullptr)
                    break;
                p = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--runs=N] [--play-ms=MS] [--others=0,1,8]\n", argv[0]);
            return 2;
        }
    }
    LogWarningsOnly();
    const char* output = std::getenv("TVX_AUDIO_OUTPUT");
    std::printf("runs %d, %d ms of play before each stop and disposal, TVX_AUDIO_OUTPUT=%s, %u hardware threads, "
                "load average %s\n\n",
                runs, playMs, output != nullptr ? output : "(unset)", std::thread::hardware_concurrency(),
                LoadAverage().c_str());
    std::printf("| other queues | call | n | p50 ms | p99 ms | max ms | over 100 ms | failed |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|\n");
    int status = 0;
    for (const int others : othersList) {
        std::vector<Queue> playing(static_cast<size_t>(others));
        for (Queue& q : playing)
            if (!MakeQueue(q) || AudioQueueStart(q.mQueue, nullptr) != 0) {
                std::fprintf(stderr, "cannot start a queue to play meanwhile\n");
                return 1;
            }
        std::vector<double> startT, stopT, disposeT;
        int startFailed = 0, stopFailed = 0, disposeFailed = 0;
        for (int r = 0; r < runs; ++r) {
            Queue q;
            if (!MakeQueue(q)) {
                ++startFailed;
                if (q.mQueue != nullptr)
                    AudioQueueDispose(q.mQueue, true);
                continue;
            }
            auto t0 = Clock::now();
            OSStatus s = AudioQueueStart(q.mQueue, nullptr);
            startT.push_back(MsSince(t0));
            startFailed += s != 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(playMs));
            t0 = Clock::now();
            s = AudioQueueStop(q.mQueue, true);
            stopT.push_back(MsSince(t0));
            stopFailed += s != 0;
            if (!EnqueueAll(q) || AudioQueueStart(q.mQueue, nullptr) != 0)
                ++disposeFailed;
            std::this_thread::sleep_for(std::chrono::milliseconds(playMs));
            t0 = Clock::now();
            s = AudioQueueDispose(q.mQueue, true);
            disposeT.push_back(MsSince(t0));
            disposeFailed += s != 0;
        }
        for (Queue& q : playing)
            AudioQueueDispose(q.mQueue, true);
        Report(others, "AudioQueueStart", startT, startFailed);
        Report(others, "AudioQueueStop (immediate)", stopT, stopFailed);
        Report(others, "AudioQueueDispose (immediate)", disposeT, disposeFailed);
        status |= startFailed + stopFailed + disposeFailed != 0;
    }
    std::printf("\nload average afterwards %s\n", LoadAverage().c_str());
    return status;
}
