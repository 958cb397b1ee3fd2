#include "QueueCallsFuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioQueue.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Reader = fuzztest::CallReader;

constexpr UInt32 C(const char (&s)[5])
{
    return TVX_FOURCC(s[0], s[1], s[2], s[3]);
}

// Queue and converter properties whose values hold no objects or
// procedures.
const UInt32 kValueProperties[] = {C("aqdc"), C("aqme"), C("aqrn"), C("dcbf"), C("ptmo"), C("q_eq"), C("q_tp"),
                                   C("qcve"), C("qtpa"), C("qtpb"), C("aqsr"), C("qost"), C("aqft"), C("aqcl"),
                                   C("aqcm"), C("aqmd"), C("aqmv"), C("aqmc"), C("xops"), C("srcq"), C("srca"),
                                   C("cdqu"), C("prmm"), C("chmp"), C("ocl ")};

AudioQueueParameterID ParameterID(Reader& in)
{
    const uint8_t k = in.U8();
    return k < 240 ? AudioQueueParameterID(k % 23) : AudioQueueParameterID(in.U32());
}

void Ignore(void*, AudioQueueRef, AudioQueueBufferRef) {}

} // namespace

int FuzzQueueCalls(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    const UInt32 channels = 1 + in.U8() % 2;
    AudioStreamBasicDescription client{44100, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                       2 * channels, 1, 2 * channels, channels, 16, 0};
    AudioQueueRef q = nullptr;
    if (AudioQueueNewOutput(&client, Ignore, nullptr, nullptr, nullptr, 0, &q) != 0)
        return 0;
    AudioStreamBasicDescription out{44100, kAudioFormatLinearPCM,
                                    kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                    4 * channels, 1, 4 * channels, channels, 32, 0};
    AudioQueueSetOfflineRenderFormat(q, &out, nullptr);
    std::vector<AudioQueueBufferRef> buffers(4, nullptr);
    for (AudioQueueBufferRef& b : buffers)
        AudioQueueAllocateBuffer(q, 4096, &b);
    AudioQueueBufferRef target = nullptr;
    AudioQueueAllocateBuffer(q, 4096 * 8, &target);
    Float64 renderTime = 0;
    int calls = 0;
    for (; calls < 48 && !in.Done(); ++calls) {
        switch (in.U8() % 10) {
        case 0: {
            const AudioQueueParameterID id = ParameterID(in);
            AudioQueueSetParameter(q, id, in.F32());
            AudioQueueParameterValue v = 0;
            AudioQueueGetParameter(q, id, &v);
            break;
        }
        case 1: { // a batch with or without a start time
            const UInt32 count = in.U8() % 9;
            std::vector<AudioQueueParameterID> ids(count);
            std::vector<AudioQueueParameterValue> values(count);
            for (UInt32 i = 0; i < count; ++i) {
                ids[i] = ParameterID(in);
                values[i] = in.F32();
            }
            AudioTimeStamp t{};
            const bool timed = in.U8() & 1;
            if (timed) {
                t.mFlags = in.U32() & 0x1F;
                t.mSampleTime = in.F64();
            }
            AudioQueueParameterID dummyID = 0;
            AudioQueueParameterValue dummyValue = 0;
            AudioQueueScheduleParameters(q, timed ? &t : nullptr, count, count ? ids.data() : &dummyID,
                                         count ? values.data() : &dummyValue);
            break;
        }
        case 2: { // a buffer of samples from the input with events
            AudioQueueBufferRef b = buffers[in.U8() % buffers.size()];
            if (b == nullptr)
                break;
            const UInt32 bytes = std::min<UInt32>(in.U32() % 4097, b->mAudioDataBytesCapacity) & ~(2 * channels - 1);
            for (UInt32 i = 0; i < bytes; ++i)
                static_cast<uint8_t*>(b->mAudioData)[i] = uint8_t(i * 13 + in.mAt);
            b->mAudioDataByteSize = bytes;
            const UInt32 count = in.U8() % 9;
            std::vector<AudioQueueParameterEvent> events(count);
            for (AudioQueueParameterEvent& e : events) {
                e.mID = ParameterID(in);
                e.mValue = in.F32();
            }
            AudioQueueEnqueueBufferWithParameters(q, b, 0, nullptr, in.U8() % 4 == 0 ? in.U32() : 0,
                                                  in.U8() % 4 == 0 ? in.U32() : 0, count,
                                                  count ? events.data() : nullptr, nullptr, nullptr);
            break;
        }
        case 3: { // a value property set to any bytes
            const UInt32 id = kValueProperties[in.U8() % (sizeof kValueProperties / 4)];
            std::vector<uint8_t> value(in.U8() < 200 ? in.U8() % 48 : in.U32() % 2048);
            in.Bytes(value.data(), value.size());
            uint8_t none = 0;
            AudioQueueSetProperty(q, id, value.empty() ? &none : value.data(), UInt32(value.size()));
            break;
        }
        case 4: { // and read into a buffer of any size
            const UInt32 id = kValueProperties[in.U8() % (sizeof kValueProperties / 4)];
            UInt32 bytes = 0;
            AudioQueueGetPropertySize(q, id, &bytes);
            if (in.U8() & 1)
                bytes = in.U8();
            std::vector<uint8_t> value(std::max<UInt32>(std::min<UInt32>(bytes, 1u << 16), 1));
            AudioQueueGetProperty(q, id, value.data(), &bytes);
            break;
        }
        case 5: AudioQueueStart(q, nullptr); break;
        case 6: AudioQueueStop(q, in.U8() & 1); break;
        case 7: AudioQueueReset(q); break;
        default: { // an offline render of any frame count
            if (target == nullptr)
                break;
            const UInt32 frames = in.U8() < 230 ? in.U32() % 4097 : in.U32();
            AudioTimeStamp t{};
            t.mFlags = kAudioTimeStampSampleTimeValid;
            t.mSampleTime = renderTime;
            if (AudioQueueOfflineRender(q, &t, target, frames) == 0)
                renderTime += frames;
            break;
        }
        }
    }
    AudioQueueDispose(q, true);
    return calls;
}
