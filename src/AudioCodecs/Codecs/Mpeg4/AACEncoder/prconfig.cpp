#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/prconfig.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kSource[] = "AudioCodecs\\Codecs\\MPEG4\\AACEncoder\\prconfig";
const char kWrongElement[] = "wrong syntactic element for this configuration";

constexpr uint32_t kIdPce = 5;
// The longest comment its 8-bit length field can announce.
constexpr uint32_t kMaxCommentBytes = 255;

uint32_t CommentLength(const ProgramConfig& d)
{
    if (d.comment == nullptr)
        return 0;
    const size_t length = std::strlen(d.comment);
    return length > kMaxCommentBytes ? kMaxCommentBytes : static_cast<uint32_t>(length);
}

uint32_t ChannelsOf(const ProgramElementRef* list, uint32_t count)
{
    uint32_t channels = 0;
    for (uint32_t i = 0; i < count; ++i)
        channels += list[i].flag != 0 ? 2 : 1;
    return channels;
}

// Appends to a list whose count field holds at most `limit`.
bool Append(ProgramElementRef* list, uint32_t& count, uint32_t limit, uint8_t flag, uint32_t tag)
{
    if (count >= limit)
        return false;
    list[count++] = {flag, static_cast<uint8_t>(tag & 15)};
    return true;
}

void WriteList(BitBuffer* buffer, const ProgramElementRef* list, uint32_t count, bool withFlag)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (withFlag)
            WriteBits(buffer, list[i].flag, 1);
        WriteBits(buffer, list[i].tag, 4);
    }
}

} // namespace

ErrorRecord* BuildProgramConfig(ProgramConfig* d, uint32_t channelCount, const ProgramElement* elements,
                                uint32_t count)
{
    d->frontCount = d->sideCount = d->backCount = 0;
    d->lfeCount = d->assocCount = d->couplingCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ProgramElement& e = elements[i];
        bool placed = true;
        switch (e.type) {
        case kElementSingleChannel:
            if (ChannelsOf(d->front, d->frontCount) < 3)
                placed = Append(d->front, d->frontCount, 15, 0, e.tag);
            else
                placed = Append(d->back, d->backCount, 15, 0, e.tag);
            break;
        case kElementChannelPair: {
            // An empty front counts a virtual centre channel for this test.
            const uint32_t extra = d->frontCount == 0 ? 1 : 0;
            if (extra + ChannelsOf(d->front, d->frontCount) < 3)
                placed = Append(d->front, d->frontCount, 15, 1, e.tag);
            else if (channelCount >= 8 && ChannelsOf(d->side, d->sideCount) < 2)
                placed = Append(d->side, d->sideCount, 15, 1, e.tag);
            else
                placed = Append(d->back, d->backCount, 15, 1, e.tag);
            break;
        }
        case kElementCoupling:
            placed = Append(d->coupling, d->couplingCount, 15, 0, e.tag);
            break;
        case kElementLfe:
            placed = Append(d->lfe, d->lfeCount, 3, 0, e.tag);
            break;
        case kElementData:
            placed = Append(d->assoc, d->assocCount, 7, 0, e.tag);
            break;
        case kElementProgramConfig:
            break;
        default:
            placed = false;
            break;
        }
        if (!placed)
            return CreateError(kSource, __LINE__, nullptr, "%s", kWrongElement);
    }
    return nullptr;
}

ErrorRecord* WriteProgramConfig(const ProgramConfig* d, uint32_t tag, BitBuffer* buffer)
{
    if (d->frontCount > 15 || d->sideCount > 15 || d->backCount > 15 || d->lfeCount > 3 || d->assocCount > 7 ||
        d->couplingCount > 15)
        return CreateError(kSource, __LINE__, nullptr, "%s", kWrongElement);
    const uint32_t commentLength = CommentLength(*d);
    const uint32_t crcBits = ((d->frontCount + d->sideCount + d->backCount + d->couplingCount) * 5 +
                              (d->lfeCount + d->assocCount) * 4 + 8 * commentLength + 49) &
                             ~7u;
    StartCrcRegion(buffer, static_cast<int32_t>(crcBits));
    WriteBits(buffer, tag, 4);
    WriteBits(buffer, d->objectType, 2);
    WriteBits(buffer, d->sfIndex, 4);
    WriteBits(buffer, d->frontCount, 4);
    WriteBits(buffer, d->sideCount, 4);
    WriteBits(buffer, d->backCount, 4);
    WriteBits(buffer, d->lfeCount, 2);
    WriteBits(buffer, d->assocCount, 3);
    WriteBits(buffer, d->couplingCount, 4);
    WriteBits(buffer, 0, 3); // mono, stereo and matrix mixdown absent
    WriteList(buffer, d->front, d->frontCount, true);
    WriteList(buffer, d->side, d->sideCount, true);
    WriteList(buffer, d->back, d->backCount, true);
    WriteList(buffer, d->lfe, d->lfeCount, false);
    WriteList(buffer, d->assoc, d->assocCount, false);
    WriteList(buffer, d->coupling, d->couplingCount, true);
    // byte_alignment, counted from the oldest unread bit: the frame start.
    WriteBits(buffer, 0, (8 - GetBitsHeld(buffer) % 8) % 8);
    WriteBits(buffer, commentLength, 8);
    for (uint32_t i = 0; i < commentLength; ++i)
        WriteBits(buffer, static_cast<uint8_t>(d->comment[i]), 8);
    return nullptr;
}

ErrorRecord* WritePceElement(ProgramConfig* d, uint32_t channelCount, const ProgramElement* elements,
                             uint32_t count, BitBuffer* buffer, int32_t* outBits)
{
    const int32_t before = GetBitsHeld(buffer);
    if (ErrorRecord* e = BuildProgramConfig(d, channelCount, elements, count))
        return AppendErrorTrace(kSource, __LINE__, nullptr, e);
    StartCrcRegion(buffer, 128);
    WriteBits(buffer, kIdPce, 3);
    if (ErrorRecord* e = WriteProgramConfig(d, d->elementInstanceTag, buffer))
        return AppendErrorTrace(kSource, __LINE__, nullptr, e);
    FinishCrcRegion(buffer);
    if (outBits != nullptr)
        *outBits = GetBitsHeld(buffer) - before;
    return nullptr;
}

ErrorRecord* WriteAdifHeader(BitBuffer* buffer, int32_t bitRate, uint32_t programCount,
                             const ProgramConfig* programs)
{
    if (programCount < 1 || programCount > 16)
        return CreateError(kSource, __LINE__, nullptr, "wrong number of program configurations");
    const uint32_t variable = bitRate <= 0 ? 1 : 0;
    WriteBits(buffer, 0x41444946, 32); // "ADIF"
    WriteBits(buffer, 0, 3);           // copyright_id_present, original_copy, home
    WriteBits(buffer, variable, 1);
    WriteBits(buffer, static_cast<uint32_t>(std::abs(static_cast<int64_t>(bitRate))) & 0x7FFFFF, 23);
    WriteBits(buffer, programCount - 1, 4);
    for (uint32_t p = 0; p < programCount; ++p) {
        if (variable == 0)
            WriteBits(buffer, 0, 20); // adif_buffer_fullness
        if (ErrorRecord* e = WriteProgramConfig(&programs[p], programs[p].elementInstanceTag, buffer))
            return AppendErrorTrace(kSource, __LINE__, nullptr, e);
    }
    return nullptr;
}
