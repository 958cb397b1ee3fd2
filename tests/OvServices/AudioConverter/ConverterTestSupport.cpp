/*
 * Lets a test push the same bytes through a converter by different entry points and compare the
 * results. The conversion helper reads the converter's current formats, splits the input into one
 * buffer per channel where the format asks for it, feeds it through a callback or in a single
 * call, and joins the output again. Callers therefore see interleaved bytes on both sides. Other
 * helpers look inside the converter, at its printed form and its chain of stages.
 */
#include "ConverterTestSupport.h"

#include "Utility/OpaqueObject.h"

#include <algorithm>
#include <memory>

namespace convtest {

// The size is that of one sample in bytes, and it must not be zero, nor may the channel count.
// Twelve bytes of 2-byte stereo make 3 frames and two planes of 6 bytes. An incomplete frame at
// the end is dropped.
std::vector<Bytes> Deinterleave(const Bytes& in, UInt32 channels, UInt32 size)
{
    const size_t frames = in.size() / (size_t(channels) * size);
    std::vector<Bytes> planes(channels, Bytes(frames * size));
    // Sample c of frame f sits at (f * channels + c) * size. For frame 1, channel 1 and 2-byte
    // stereo that is offset 6, which goes to offset 2 of plane 1.
    for (size_t f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            std::memcpy(&planes[c][f * size], &in[(f * channels + c) * size], size);
    return planes;
}

// The reverse of the split. The first plane sets the number of frames, so the others must be at
// least as long. No planes give an empty result.
Bytes Interleave(const std::vector<Bytes>& planes, UInt32 size)
{
    const size_t channels = planes.size();
    const size_t frames = channels ? planes[0].size() / size : 0;
    Bytes out(frames * channels * size);
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c)
            std::memcpy(&out[(f * channels + c) * size], &planes[c][f * size], size);
    return out;
}

// Gives null if the converter behind the reference is not a chain, so the callers have to check.
AudioConverterChain* Converter::Chain() const
{
    return dynamic_cast<AudioConverterChain*>(OpaqueObject::ResolveOpaqueRef(&AudioConverter::sClassTag, mRef));
}

std::string Converter::Printed() const
{
    AudioConverterChain* chain = Chain();
    if (chain == nullptr)
        return "";
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    chain->Print(f);
    // Closing the stream completes the buffer and its size, so the string is built after it and
    // the buffer is freed once copied.
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

std::string Converter::StageNames() const
{
    std::string names;
    AudioConverterChain* chain = Chain();
    // Follows the links between the stages from the first one on. Without a chain the loop does
    // not start and the result is empty.
    for (BufferedAudioConverter* s = chain ? chain->FirstStage() : nullptr; s != nullptr; s = s->mNext) {
        if (!names.empty())
            names += " ";
        names += s->GetClassName();
    }
    return names;
}

// Asks the converter for the format it uses now, which is what the conversion helper must lay its
// buffers out by.
AudioStreamBasicDescription Converter::InputFormat() const
{
    AudioStreamBasicDescription d{};
    UInt32 size = sizeof(d);
    AudioConverterGetProperty(mRef, kAudioConverterCurrentInputStreamDescription, &size, &d);
    return d;
}

AudioStreamBasicDescription Converter::OutputFormat() const
{
    AudioStreamBasicDescription d{};
    UInt32 size = sizeof(d);
    AudioConverterGetProperty(mRef, kAudioConverterCurrentOutputStreamDescription, &size, &d);
    return d;
}

const char* DriveName(Drive d)
{
    switch (d) {
    case Drive::FillComplex:
        return "FillComplexBuffer";
    case Drive::FillComplexPlanar:
        return "FillComplexBuffer (non-interleaved)";
    case Drive::FillBuffer:
        return "FillBuffer";
    case Drive::ConvertBuffer:
        return "ConvertBuffer";
    case Drive::BufferLists:
        return "ConvertBufferLists";
    case Drive::BufferListsPlanar:
        return "ConvertBufferLists (non-interleaved)";
    }
    // Reached for a value outside the enumeration.
    return "?";
}

namespace {

// Input split the way the converter expects it, with one entry for interleaved data or one for
// each channel.
struct Planes {
    std::vector<Bytes> data;
    UInt32 frames = 0;
    UInt32 bytesPerFrame = 0; // of one buffer
};

Planes MakePlanes(const Bytes& in, const AudioStreamBasicDescription& format)
{
    Planes p;
    // A single channel looks the same in both layouts, so it is kept as one buffer even if the
    // flag is set.
    const bool planar = (format.mFormatFlags & kNonInter) != 0 && format.mChannelsPerFrame > 1;
    if (planar) {
        // In a non-interleaved format the bytes per frame cover one channel, so they serve as the
        // sample size.
        p.data = Deinterleave(in, format.mChannelsPerFrame, format.mBytesPerFrame);
        p.bytesPerFrame = format.mBytesPerFrame;
    } else {
        p.data = {in};
        p.bytesPerFrame = format.mBytesPerFrame;
    }
    // A format without a fixed frame size gives 0 frames here instead of a division by zero.
    p.frames = p.bytesPerFrame ? static_cast<UInt32>(p.data[0].size() / p.bytesPerFrame) : 0;
    return p;
}

// The position counts frames already handed out, and chunk limits how many go out in one callback.
struct ComplexState {
    Planes* planes;
    UInt32 position = 0;
    UInt32 chunk;
};

// Hands out pointers into the planes without copying, so the planes must outlive the conversion.
// It counts one frame as one packet.
OSStatus ComplexProc(AudioConverterRef, UInt32* packets, AudioBufferList* data, AudioStreamPacketDescription**,
                     void* user)
{
    auto* s = static_cast<ComplexState*>(user);
    // The smallest of request, chunk and remainder wins: 512 asked for, chunks of 100 and 30 left
    // give 30. When nothing is left the result is 0 packets with status 0, which marks the end of
    // the input.
    const UInt32 n = std::min({*packets, s->chunk, s->planes->frames - s->position});
    for (UInt32 i = 0; i < data->mNumberBuffers; ++i) {
        data->mBuffers[i].mData = s->planes->data[i].data() + size_t(s->position) * s->planes->bytesPerFrame;
        data->mBuffers[i].mDataByteSize = n * s->planes->bytesPerFrame;
    }
    s->position += n;
    *packets = n;
    return 0;
}

// Counterpart for the older callback, which deals in bytes, so position and chunk are byte counts.
struct SimpleState {
    const Bytes* bytes;
    size_t position = 0;
    size_t chunkBytes;
};

OSStatus SimpleProc(AudioConverterRef, UInt32* size, void** data, void* user)
{
    auto* s = static_cast<SimpleState*>(user);
    // Limited in the same way as above, so at the end of the data the size becomes 0.
    const size_t n = std::min({size_t(*size), s->chunkBytes, s->bytes->size() - s->position});
    *data = const_cast<uint8_t*>(s->bytes->data() + s->position);
    *size = static_cast<UInt32>(n);
    s->position += n;
    return 0;
}

} // namespace

// Runs one conversion through the chosen entry point. Room is made for as many output frames as
// there are input frames. On an error the status is returned along with whatever output there is.
OSStatus Convert(Converter& c, Drive drive, const Bytes& in, Bytes& out, UInt32 chunkFrames)
{
    const AudioStreamBasicDescription inFormat = c.InputFormat();
    const AudioStreamBasicDescription outFormat = c.OutputFormat();
    Planes input = MakePlanes(in, inFormat);
    const UInt32 frames = input.frames;
    const bool planarOut = (outFormat.mFormatFlags & kNonInter) != 0 && outFormat.mChannelsPerFrame > 1;
    const UInt32 outBuffers = planarOut ? outFormat.mChannelsPerFrame : 1;
    const UInt32 outBytesPerFrame = outFormat.mBytesPerFrame;
    std::vector<Bytes> outPlanes(outBuffers, Bytes(size_t(frames) * outBytesPerFrame));
    OSStatus status = 0;

    // The list type declares a single buffer, so storage is taken for 16. A non-interleaved format
    // may have no more channels than that.
    std::unique_ptr<unsigned char[]> listStorage(new unsigned char[AudioBufferListRecordSize(16)]);
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage.get());

    switch (drive) {
    case Drive::FillComplex:
    case Drive::FillComplexPlanar: {
        // The planar drives share the code of their partners, because the layout follows from the
        // formats and not from the drive.
        ComplexState state{&input, 0, chunkFrames};
        UInt32 done = 0;
        while (done < frames) {
            // Filled in anew on each pass, because the converter writes the produced sizes into
            // the list and the start moves on with the frames done.
            list->mNumberBuffers = outBuffers;
            for (UInt32 i = 0; i < outBuffers; ++i) {
                list->mBuffers[i].mNumberChannels = planarOut ? 1 : outFormat.mChannelsPerFrame;
                list->mBuffers[i].mData = outPlanes[i].data() + size_t(done) * outBytesPerFrame;
                list->mBuffers[i].mDataByteSize = (frames - done) * outBytesPerFrame;
            }
            UInt32 packets = frames - done;
            status = AudioConverterFillComplexBuffer(c.Ref(), ComplexProc, &state, &packets, list, nullptr);
            // The count went in as the frames wanted and comes back as the frames produced. A pass
            // that produces nothing ends the loop, which would otherwise never finish.
            done += packets;
            if (status != 0 || packets == 0)
                break;
        }
        // Cuts off the part that was not filled, so a short conversion shows as a shorter result.
        for (Bytes& p : outPlanes)
            p.resize(size_t(done) * outBytesPerFrame);
        break;
    }
    case Drive::FillBuffer: {
        // This entry point takes one plain buffer, so it reads the input as given and writes to
        // the first plane. The chunk is converted from frames to bytes.
        SimpleState state{&in, 0, size_t(chunkFrames) * inFormat.mBytesPerFrame};
        UInt32 done = 0;
        while (done < frames) {
            UInt32 size = (frames - done) * outBytesPerFrame;
            status = AudioConverterFillBuffer(c.Ref(), SimpleProc, &state, &size,
                                              outPlanes[0].data() + size_t(done) * outBytesPerFrame);
            // The size returned is in bytes and is turned back into frames to find where the next
            // pass writes.
            done += size / outBytesPerFrame;
            if (status != 0 || size == 0)
                break;
        }
        outPlanes[0].resize(size_t(done) * outBytesPerFrame);
        break;
    }
    case Drive::ConvertBuffer: {
        // Holds the room available before the call and the bytes written after it.
        UInt32 size = static_cast<UInt32>(outPlanes[0].size());
        status = AudioConverterConvertBuffer(c.Ref(), static_cast<UInt32>(in.size()), in.data(), &size,
                                             outPlanes[0].data());
        outPlanes[0].resize(size);
        break;
    }
    case Drive::BufferLists:
    case Drive::BufferListsPlanar: {
        // Input and output lists are needed at the same time, so the input gets storage of its own
        // with the same limit of 16 buffers.
        std::unique_ptr<unsigned char[]> inStorage(new unsigned char[AudioBufferListRecordSize(16)]);
        auto* inList = reinterpret_cast<AudioBufferList*>(inStorage.get());
        inList->mNumberBuffers = static_cast<UInt32>(input.data.size());
        for (UInt32 i = 0; i < inList->mNumberBuffers; ++i) {
            inList->mBuffers[i].mNumberChannels = input.data.size() > 1 ? 1 : inFormat.mChannelsPerFrame;
            inList->mBuffers[i].mData = input.data[i].data();
            inList->mBuffers[i].mDataByteSize = static_cast<UInt32>(input.data[i].size());
        }
        list->mNumberBuffers = outBuffers;
        for (UInt32 i = 0; i < outBuffers; ++i) {
            list->mBuffers[i].mNumberChannels = planarOut ? 1 : outFormat.mChannelsPerFrame;
            list->mBuffers[i].mData = outPlanes[i].data();
            list->mBuffers[i].mDataByteSize = static_cast<UInt32>(outPlanes[i].size());
        }
        // The number of frames is passed explicitly, so the output keeps its full length and is
        // not cut afterwards.
        status = AudioConverterConvertBufferLists(c.Ref(), frames, inList, list);
        break;
    }
    }
    // Joined again so that planar and interleaved runs can be compared byte for byte.
    out = planarOut ? Interleave(outPlanes, outBytesPerFrame) : outPlanes[0];
    return status;
}

} // namespace convtest
