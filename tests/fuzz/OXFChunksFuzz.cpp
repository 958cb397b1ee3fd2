#include "OXFChunksFuzz.h"

#include "FuzzFileProperties.h"
#include "FuzzInput.h"

#include "OvServices/AudioFile/OXF/OXFChunks.h"

#include <vector>

namespace {

using fuzztest::Input;
using fuzztest::InputSize;
using fuzztest::ReadInput;

// The chunk readers over a chunk's data as the walk hands it out.
void ReadChunkData(const uint8_t* data, size_t size)
{
    if (size >= 32)
        oxf::ReadDescription(data);
    if (size >= 24) {
        oxf::ReadPacketTableHeader(data);
        size_t at = 24;
        UInt32 value = 0;
        for (int i = 0; i < 100000 && at < size; ++i)
            if (oxf::ReadVarInt(data, size, at, value) != oxf::VarIntResult::kOK)
                break;
    }
    oxf::ReadMarkerChunk(data, size);
    oxf::ReadRegionChunk(data, size);
    OXFStringTable strings;
    strings.Fill(data, size);
    strings.Lookup(0);
    strings.Lookup(1);
}

} // namespace

int FuzzOXFChunks(const uint8_t* data, size_t size)
{
    // Every chunk of the bytes to the readers, walked as headers say.
    for (size_t at = 8; at + 12 <= size;) {
        const UInt64 length = oxf::Get64(data + at + 4);
        const size_t start = at + 12;
        const size_t take = length > size - start ? size - start : size_t(length);
        ReadChunkData(data + start, take);
        if (length > size - start)
            break;
        at = start + size_t(length);
    }
    Input in{data, size};
    AudioFileID file = nullptr;
    if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, kAudioFileOXFType, &file) != 0)
        return 0;
    fuzztest::AskEveryFileProperty(file);
    std::vector<UInt8> buffer(16384);
    std::vector<AudioStreamPacketDescription> descriptions(256);
    for (SInt64 start : {SInt64(0), SInt64(1), SInt64(1000)}) {
        UInt32 bytes = UInt32(buffer.size()), packets = 256;
        AudioFileReadPacketData(file, false, &bytes, descriptions.data(), start, &packets, buffer.data());
    }
    AudioFileClose(file);
    return 1;
}
