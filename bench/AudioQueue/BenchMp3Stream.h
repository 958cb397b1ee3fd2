// A stereo MP3 of the given length made by ffmpeg's libmp3lame (a 440 Hz
// tone with a little noise and a 660 Hz tone, 44.1 kHz, 192 kbit/s), parsed
// into its packets: the stream the queue benchmarks decode.
#pragma once

#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>
#include <Tonivex/AudioQueue.h>

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace queuebench {

// The start offsets in mPackets index into mBytes, so the two must be kept together and in step.
struct Packets {
    AudioStreamBasicDescription mFormat{};
    std::vector<UInt8> mBytes;
    std::vector<AudioStreamPacketDescription> mPackets;
};

// Empty when ffmpeg with libmp3lame is missing.
inline Packets MakeMp3Stream(int seconds)
{
    Packets out;
    const std::string path = "/tmp/tvx_queue_bench_" + std::to_string(::getpid()) + ".mp3";
    const std::string cmd = "ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.2*sin(2*PI*440*t)+0.05*(random(0)-0.5)|"
                            "0.15*sin(2*PI*660*t):s=44100:d=" + std::to_string(seconds) +
                            "\" -c:a libmp3lame -b:a 192k -write_xing 0 -id3v2_version 0 " + path + " >/dev/null 2>&1";
    std::vector<UInt8> file;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    AudioFileStreamID stream = 0;
    // The parser calls this while parsing as it discovers properties; only the data format is
    // kept, in the Packets passed as user data.
    auto listener = [](void* user, AudioFileStreamID id, AudioFileStreamPropertyID property, UInt32*) {
        if (property == kAudioFileStreamProperty_DataFormat) {
            UInt32 size = sizeof(AudioStreamBasicDescription);
            AudioFileStreamGetProperty(id, property, &size, &static_cast<Packets*>(user)->mFormat);
        }
    };
    auto packets = [](void* user, UInt32 bytes, UInt32 count, const void* data,
                      AudioStreamPacketDescription* descriptions) {
        auto* s = static_cast<Packets*>(user);
        // Descriptions are relative to the data of their own callback. Adding the bytes already
        // stored makes them relative to mBytes: with 5000 bytes held, an offset of 627 becomes
        // 5627.
        const SInt64 base = SInt64(s->mBytes.size());
        s->mBytes.insert(s->mBytes.end(), static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + bytes);
        for (UInt32 i = 0; i < count && descriptions != nullptr; ++i) {
            AudioStreamPacketDescription d = descriptions[i];
            d.mStartOffset += base;
            s->mPackets.push_back(d);
        }
    };
    // If the file is empty or the parser does not open, the result keeps its zeroed format and has
    // no packets.
    if (!file.empty() && AudioFileStreamOpen(&out, listener, packets, kAudioFileMP3Type, &stream) == 0) {
        AudioFileStreamParseBytes(stream, UInt32(file.size()), file.data(), 0);
        AudioFileStreamClose(stream);
    }
    return out;
}

// Enqueues the stream's packets in buffers of 64.
inline void EnqueuePackets(AudioQueueRef queue, const Packets& s)
{
    // 130 packets go out as buffers of 64, 64 and 2. A full buffer holds 64 * 1152 = 73,728
    // frames, about 1.67 s; an empty stream enqueues nothing.
    for (size_t first = 0; first < s.mPackets.size(); first += 64) {
        const size_t n = std::min<size_t>(64, s.mPackets.size() - first);
        const SInt64 base = s.mPackets[first].mStartOffset;
        // Spans from the first packet's start to the last one's end, which relies on the packets
        // being in ascending order. A first start of 40,000 and a last packet of 627 bytes at
        // 79,500 give 40,127 bytes.
        const UInt32 bytes =
            UInt32(s.mPackets[first + n - 1].mStartOffset + s.mPackets[first + n - 1].mDataByteSize - base);
        AudioQueueBufferRef b = nullptr;
        AudioQueueAllocateBufferWithPacketDescriptions(queue, bytes, UInt32(n), &b);
        std::memcpy(b->mAudioData, s.mBytes.data() + base, bytes);
        b->mAudioDataByteSize = bytes;
        for (size_t i = 0; i < n; ++i) {
            b->mPacketDescriptions[i] = s.mPackets[first + i];
            // The buffer's data begins at the first packet, so offsets are made relative to it and
            // the first becomes 0. The shared stream is left unchanged and can be enqueued again.
            b->mPacketDescriptions[i].mStartOffset -= base;
        }
        AudioQueueEnqueueBuffer(queue, b, UInt32(n), b->mPacketDescriptions);
    }
}

} // namespace queuebench
