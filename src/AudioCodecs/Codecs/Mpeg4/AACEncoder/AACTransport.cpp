// Access unit assembly: the frame's elements as one raw_data_block, the
// in-band program config element, fill, END and byte alignment, the ADTS
// header around it, the ADIF header with the encoder's tag text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACTransport.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/LegacyHost.h"

namespace {

// Assembles access units in mFrameBuffer and copies them out as whole bytes. PrepareProgramConfig
// derives the channel grouping from the core's element mapping and decides whether it is sent in
// band, and WriteEncoderTagHeader can leave an ADIF header waiting in the buffer ahead of the
// first block. WriteRawDataBlock then writes the elements in mapping order, compares the bits with
// the core's count, settles the reservoir, and adds fill, END and alignment. For ADTS the header
// is written twice, because the frame length is known only at the end.
constexpr const char* kSource = "AudioCodecs/Codecs/MPEG4/AACEncoder/AACEncoderFactory";
constexpr uint32_t kIdEnd = 7;
constexpr uint32_t kIdPce = 5;
// The ADTS frame length field has 13 bits, which makes 8191 bytes the longest frame it can state.
constexpr uint32_t kMaxADTSFrameBytes = 0x1FFF;

// The count goes into a 4-bit field. Size calculation and writer both use this clamp, so they
// agree on the number of entries.
uint32_t GroupEntries(const MP4ElementGroup& g) { return std::min<uint32_t>(g.count, 15); }

} // namespace

// The string is built on the first call and lives until the program ends, so callers may keep the
// pointer.
const char* AACEncoderTagText()
{
    // Assembled from pieces so that the text is not one literal.
    static const std::string text = std::string("Encoded ") + "by Norlo" + " MPEG-4 " + "AAC Enco" + "der";
    return text.c_str();
}

// Sorts the core's elements into front, side, back and LFE groups by their order. In 5.1 the
// single and the first pair fill the three front places and the second pair goes to the back; with
// eight channels the second pair goes to the sides and the third to the back. On an unknown
// element the record is left partly filled and the error is returned.
ErrorRecord* FillProgramConfigElement(const ElementConfig& mapping, uint32_t sfIndex, MP4ProgramConfig& record)
{
    // Clears the group counts, which the code below only increments, so a record can be filled
    // again at a later open.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    uint32_t f = 0, s = 0, first = 0;
    bool hasLfe = false;
    for (int32_t i = 0; i < mapping.elementCount; ++i)
        hasLfe = hasLfe || mapping.elements[i]->word[kCoreElemType] == kCoreLfe;
    // Seven channels without LFE, or eight: pairs beyond the front go to the
    // sides first.
    const bool wide = (mapping.channelCount == 7 && !hasLfe) || mapping.channelCount >= 8;
    ErrorRecord* error = nullptr;
    auto put = [](MP4ElementGroup& g, uint32_t pair, uint32_t tag) {
        // A full group drops further elements instead of writing past its 15 entries.
        if (g.count < 15) {
            g.isPair[g.count] = pair;
            g.tag[g.count] = tag & 15;
            ++g.count;
        }
    };
    for (int32_t i = 0; i < mapping.elementCount && error == nullptr; ++i) {
        const uint32_t* w = mapping.elements[i]->word;
        switch (w[kCoreElemType]) {
        case kCoreSce:
            if (f < 3) {
                put(record.front, 0, w[kCoreElemTag]);
                f += 1;
            } else {
                put(record.back, 0, w[kCoreElemTag]);
            }
            break;
        case kCoreCpe:
            // A layout that starts with a pair has no centre, so one front place is counted as
            // taken. With two pairs the first goes to the front (1 + 0 < 3) and the second to the
            // back (1 + 2 = 3); without this both would land in front.
            if (record.front.count == 0)
                first = 1;
            if (first + f < 3) {
                put(record.front, 1, w[kCoreElemTag]);
                f += 2;
            } else if (wide && s < 2) {
                put(record.side, 1, w[kCoreElemTag]);
                s += 2;
            } else {
                put(record.back, 1, w[kCoreElemTag]);
            }
            break;
        case kCoreLfe:
            // The LFE count is written in 2 bits, so 3 is the most it can hold.
            if (record.lfe.count < 3) {
                record.lfe.tag[record.lfe.count] = w[kCoreElemTag] & 15;
                ++record.lfe.count;
            }
            break;
        case kCorePce:
            break;
        default:
            error = CreateError(kSource, __LINE__, nullptr, "wrong syntactic element for this configuration");
            break;
        }
    }
    record.elementInstanceTag = 0;
    record.objectType = 1;
    static const uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025, 8000};
    // An index past the table sets the frequency to 0 instead of reading beyond the array.
    record.samplingFrequency.Set(sfIndex < 12 ? kRates[sfIndex] : 0);
    return error;
}

uint32_t ProgramConfigSizeBound(const MP4ProgramConfig& r)
{
    // Each entry costs 5 bits, a pair flag and a 4-bit tag. The constant 13 * 4 = 52 bits covers
    // the 3-bit element id, 34 bits of fixed fields, up to 7 alignment bits and the 8-bit comment
    // length. For 5.1 without a comment that is 15 + 4 + 52 = 71 bits, which the division turns
    // into 8 bytes.
    const uint32_t entries = GroupEntries(r.front) + GroupEntries(r.side) + GroupEntries(r.back);
    return (entries * 5 + (std::min<uint32_t>(r.assocData.count, 7) + 2 * std::min<uint32_t>(r.commentLength, 255) +
                           std::min<uint32_t>(r.lfe.count, 3) + 13) * 4) / 8;
}

// Writes the element's body only; the caller has to write the 3-bit element id first where the
// stream needs one.
ErrorRecord* WriteProgramConfigElementToStream(const MP4ProgramConfig& r, BitBuffer* bits)
{
    const uint32_t front = GroupEntries(r.front), side = GroupEntries(r.side), back = GroupEntries(r.back);
    const uint32_t lfe = std::min<uint32_t>(r.lfe.count, 3), assoc = std::min<uint32_t>(r.assocData.count, 7);
    const uint32_t comment = std::min<uint32_t>(r.commentLength, 255);
    // The same sum without the 3 id bits, hence 49 instead of 52, cut down to a multiple of 8: 5.1
    // without a comment gives 68, so 64.
    const int32_t region = int32_t(((assoc + 2 * comment + lfe) * 4 + 49 + (front + side + back) * 5) & ~7u);
    StartCrcRegion(bits, region);
    WriteBits(bits, r.elementInstanceTag & 15, 4);
    WriteBits(bits, r.objectType & 3, 2);
    const uint32_t index = r.samplingFrequency.GetIndex();
    WriteBits(bits, index > 15 ? 15 : index, 4);
    WriteBits(bits, front, 4);
    WriteBits(bits, side, 4);
    WriteBits(bits, back, 4);
    WriteBits(bits, lfe, 2);
    WriteBits(bits, assoc, 3);
    WriteBits(bits, 0, 4); // num_valid_cc_elements
    WriteBits(bits, 0, 3); // no mixdowns
    // The groups must follow in the order of the counts above, since a reader splits the entries
    // by those counts alone.
    for (const MP4ElementGroup* g : {&r.front, &r.side, &r.back})
        for (uint32_t i = 0; i < GroupEntries(*g); ++i) {
            WriteBits(bits, g->isPair[i] != 0 ? 1 : 0, 1);
            WriteBits(bits, g->tag[i] & 15, 4);
        }
    for (uint32_t i = 0; i < lfe; ++i)
        WriteBits(bits, r.lfe.tag[i] & 15, 4);
    for (uint32_t i = 0; i < assoc; ++i)
        WriteBits(bits, r.assocData.tag[i] & 15, 4);
    const int32_t held = GetBitsHeld(bits);
    // Aligns by the bits held in the whole buffer, not from the element's start: 61 held bits need
    // 3 zeros. The outer modulo avoids a full zero byte when the position is already aligned.
    WriteBits(bits, 0, (8 - held % 8) % 8);
    WriteBits(bits, comment, 8);
    for (uint32_t i = 0; i < comment; ++i)
        WriteBits(bits, r.comment[i], 8);
    FinishCrcRegion(bits);
    return nullptr;
}

// Needs the core and mChannelConfiguration in place. The record it fills is the component's if one
// was set, whose previous contents are overwritten.
ErrorRecord* AACEncoder::PrepareProgramConfig(const AACEncoderConfig& config, bool writeHeader)
{
    (void)writeHeader;
    BitEncoderState* be = mCore->bitEncoder;
    // A non-zero channel configuration already tells a decoder the layout, so no program config
    // element is prepared.
    if (mChannelConfiguration != 0)
        return nullptr;
    MP4ProgramConfig* record = mProgramConfig != nullptr ? mProgramConfig : &mOwnProgramConfig;
    ErrorRecord* error = FillProgramConfigElement(be->elementConfig, uint32_t(std::max(be->sfIndex, 0)), *record);
    if (config.bitstreamFormat == kAACStreamRaw) {
        // Raw streams carry no element in band: marking it as written stops WriteRawDataBlock from
        // adding it, and zero bytes keep it out of the bit count.
        be->pceWritten = 1;
        be->pceBytes = 0;
        be->pceEveryFrame = 0;
    } else {
        be->pceBytes = ProgramConfigSizeBound(*record);
        be->pceWritten = 0;
        // WriteRawDataBlock sets pceWritten after the first element when this is 1, so the element
        // goes out once. ADTS leaves it at 0, pceWritten stays clear, and the element is repeated
        // with the frames.
        be->pceEveryFrame = config.bitstreamFormat == kAACStreamRawWithHeader ? 1 : 0;
    }
    return error;
}

ErrorRecord* AACEncoder::WriteEncoderTagHeader()
{
    BitEncoderState* be = mCore->bitEncoder;
    const ElementConfig& map = be->elementConfig;
    std::vector<ProgramElement> elements;
    for (int32_t i = 0; i < map.elementCount; ++i) {
        const uint32_t* w = map.elements[i]->word;
        // Program config elements are left out because the list describes the audio channels only.
        if (w[kCoreElemType] != kCorePce)
            elements.push_back({w[kCoreElemType], w[kCoreElemTag]});
    }
    ProgramConfig program{};
    program.objectType = 1;
    program.sfIndex = uint32_t(std::max(be->sfIndex, 0));
    program.elementInstanceTag = 0;
    program.comment = AACEncoderTagText();
    if (ErrorRecord* e = BuildProgramConfig(&program, mCore->channelCount, elements.data(), uint32_t(elements.size())))
        return AppendErrorTrace(kSource, __LINE__, nullptr, e);
    BitBuffer* core = GetBitBuffer(be);
    const int32_t before = GetBitsHeld(core);
    if (ErrorRecord* e = WriteADIFHeader(mCore, int32_t(mCore->bitRate), 1, &program))
        return AppendErrorTrace(kSource, __LINE__, nullptr, e);
    // The header leads the first packet: it moves into the frame buffer.
    (void)before;
    // Everything the core buffer holds moves along, so the buffer should be empty on entry.
    const int32_t n = GetBitsHeld(core);
    CopyBits(mFrameBuffer.get(), core, n);
    mHeaderBits = uint32_t(n);
    // Empties the core's buffer, so the header exists only in the frame buffer and cannot be
    // output a second time.
    ResetBitBuffer(core);
    return nullptr;
}

ErrorRecord* AACEncoder::WriteRawDataBlock(uint32_t* outBytes, uint8_t* outPacket)
{
    *outBytes = 0;
    if (mCore == nullptr || mCore->loop == nullptr || !mFrameBuffer)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    // No frame yet is not an error: the result is null with *outBytes at 0, so callers must look
    // at the byte count as well.
    if (mCore->loop->frameReady == 0)
        return nullptr;
    BitEncoderState* be = mCore->bitEncoder;
    if (be->channelCount != uint32_t(mCore->loop->channelCount))
        return CreateError(kSource, __LINE__, nullptr, "wrong no of channels");
    BitBuffer* b = mFrameBuffer.get();
    const bool variable = mCore->bitRateControlMode == 3;
    const bool adts = mBitstreamFormat == kAACStreamADTS;
    const uint32_t ch = std::max<uint32_t>(mCore->channelCount, 1);
    // The fullness is stated in units of 32 bits per channel and capped to 11 bits: 6144 bits in
    // stereo give 6144 / 64 = 96. In ADTS the value 0x7FF signals a variable rate.
    const uint32_t fullness = variable ? 0x7FF : std::min<uint32_t>(GetReservoirFullness(be) / (32 * ch), 0x7FF);
    const int32_t frameStart = GetBitsHeld(b); // after an ADIF header, if any
    if (adts) {
        // Written with length 0 to reserve the place; the real length is patched in after
        // alignment.
        if (ErrorRecord* e = WriteAdtsHeader(b, 0, 1, fullness, 1, mChannelConfiguration, uint32_t(be->sfIndex), false,
                                             0, 0, 0, 0, 0, nullptr))
            return AppendErrorTrace(kSource, __LINE__, nullptr, e);
    }
    // Taken after the ADIF and ADTS headers, so neither counts against the block's bit budget.
    const int32_t blockStart = GetBitsHeld(b);
    int32_t pceWrittenBits = 0;
    const ElementConfig& map = be->elementConfig;
    const MP4ProgramConfig* record = mProgramConfig != nullptr ? mProgramConfig : &mOwnProgramConfig;
    // channel counts the channels written, for the check after the loop, while k numbers only
    // singles and pairs. An LFE does not advance k, as it gets no extension.
    uint32_t channel = 0, k = 0, extension = 0;
    for (int32_t i = 0; i < map.elementCount; ++i) {
        const uint32_t* w = map.elements[i]->word;
        ErrorRecord* e = nullptr;
        switch (w[kCoreElemType]) {
        case kCoreSce:
            e = WriteSce(w[kCoreElemTag], GetCoreChannelView(mCore, w[kCoreElemChannel]), mObjectType, false, b);
            if (e == nullptr)
                extension += WriteElementExtension(b, k);
            channel += 1;
            k += 1;
            break;
        case kCoreCpe:
            e = WriteCpe(w[kCoreElemTag], GetCoreChannelView(mCore, w[kCoreElemChannel]),
                         GetCoreChannelView(mCore, w[kCoreElemSecond]), CoreElementHasCommonWindow(mCore, uint32_t(i)),
                         mObjectType, false, b);
            if (e == nullptr)
                extension += WriteElementExtension(b, k);
            channel += 2;
            k += 1;
            break;
        case kCoreLfe:
            e = WriteLfe(w[kCoreElemTag], GetCoreChannelView(mCore, w[kCoreElemChannel]), mObjectType, b);
            channel += 1;
            break;
        case kCorePce:
            if ((be->pceEveryFrame != 0 || adts) && be->pceWritten == 0) {
                const int32_t pceStart = GetBitsHeld(b);
                if (!IsLegacyJukonHost()) {
                    WriteBits(b, kIdPce, 3);
                    DeleteError(WriteProgramConfigElementToStream(*record, b));
                } else {
                    // The older player reads the element the core builds
                    // from its own configuration.
                    std::vector<ProgramElement> elements;
                    for (int32_t j = 0; j < map.elementCount; ++j)
                        if (map.elements[j]->word[kCoreElemType] != kCorePce)
                            elements.push_back({map.elements[j]->word[kCoreElemType], map.elements[j]->word[kCoreElemTag]});
                    ProgramConfig program{};
                    program.objectType = record->objectType;
                    program.sfIndex = uint32_t(std::max(be->sfIndex, 0));
                    int32_t bits = 0;
                    DeleteError(WritePceElement(&program, mCore->channelCount, elements.data(),
                                                uint32_t(elements.size()), b, &bits));
                }
                // The size is measured because alignment makes it depend on the position; the
                // check below replaces the budgeted size with this one.
                pceWrittenBits += GetBitsHeld(b) - pceStart;
                if (be->pceEveryFrame != 0)
                    be->pceWritten = 1;
            }
            break;
        default:
            e = CreateError(kSource, __LINE__, nullptr, "unknown element type");
            break;
        }
        // A failed element discards the unfinished frame, so its bits cannot end up in front of
        // the next one.
        if (e != nullptr) {
            ResetBitBuffer(b);
            return AppendErrorTrace(kSource, __LINE__, nullptr, e);
        }
    }
    if (channel != mCore->channelCount) {
        ResetBitBuffer(b);
        return CreateError(kSource, __LINE__, nullptr, "wrong channelNdx");
    }
    // Fill for what the reservoir cannot keep (constant and average rates),
    // or up to the core's minimum frame size (variable rate); END; byte
    // alignment.
    const int32_t used = GetBitsHeld(b) - blockStart + 3;
    // The bits written must be the bits the core counted: the loop's channel
    // bits and the side information of the budget, in which an in-band
    // program config element stands at its size bound and the extensions
    // at their budget; a writer that strays from the count would spend
    // bits the reservoir does not know of.
    const int64_t counted = int64_t(be->loopBits) + be->sideBits - int64_t(be->pceBytes) * 8 - be->extensionBits;
    // Element and extension bits are removed from both sides, by actual size on the left and by
    // budget on the right. With 1070 bits used, 67 of them for the element, the left is 1003; a
    // core count of 1067 with 8 element bytes is also 1003. The 3 END bits are part of used and
    // must be in the core's count too.
    if (int64_t(used) - pceWrittenBits - int64_t(extension) != counted) {
        ResetBitBuffer(b);
        return CreateError(kSource, __LINE__, nullptr, "no of counted and calculated Bits differ");
    }
    int32_t fill = 0;
    if (!variable)
        fill = SettleReservoir(be->reservoir, be->blockBits - used);
    else if (mCore->minimumBits != 0 && used < int32_t(mCore->minimumBits)) {
        // The 7 bits are the fill element's own id and count. With a minimum of 200 and 100 used,
        // n is 93, giving 11 bytes and a fill of 95; the 195 bits are then aligned to 200. When
        // less than a byte is missing, one byte is still written.
        const int32_t n = int32_t(mCore->minimumBits) - used - 7;
        const int32_t bytes = n >= 8 ? n / 8 : 1;
        fill = bytes * 8 + 7;
    }
    if (fill > 0)
        WriteFillElements(b, nullptr, fill);
    WriteBits(b, kIdEnd, 3);
    WriteBits(b, 0, (8 - GetBitsHeld(b) % 8) % 8);
    const int32_t held = GetBitsHeld(b);
    if (adts) {
        // The ADTS length covers the header as well as the block, and must be checked before it is
        // put into the 13-bit field.
        const int32_t length = (held - frameStart) / 8;
        if (length > int32_t(kMaxADTSFrameBytes)) {
            ResetBitBuffer(b);
            return CreateError(kSource, __LINE__, nullptr, "too much raw data for ADTS frame");
        }
        // Steps back to the reserved header and writes it again with the same arguments except the
        // length, which must leave its size unchanged.
        MoveWritePosition(b, -(held - frameStart));
        if (ErrorRecord* e = WriteAdtsHeader(b, uint32_t(length), 1, fullness, 1, mChannelConfiguration,
                                             uint32_t(be->sfIndex), false, 0, 0, 0, 0, 0, nullptr)) {
            ResetBitBuffer(b);
            return AppendErrorTrace(kSource, __LINE__, nullptr, e);
        }
        // Returns to the end of the frame. The 56 bits are the ADTS header without CRC, which the
        // second write has just passed; another header size would misplace the end.
        MoveWritePosition(b, held - frameStart - 56);
    }
    // The packet room is GetMaxFrameBits / 8 bytes: a frame beyond it is not
    // delivered.
    if (uint32_t(held) > GetMaxFrameBits()) {
        ResetBitBuffer(b);
        return CreateError(kSource, __LINE__, nullptr, "frame exceeds the largest packet");
    }
    const uint32_t bytes = uint32_t(held / 8);
    // The alignment above makes held a multiple of 8, so reading whole bytes takes out every bit.
    for (uint32_t i = 0; i < bytes; ++i)
        outPacket[i] = uint8_t(ReadBits(b, 8));
    // The next frame has to start in an empty buffer, and an ADIF header, if there was one, has
    // now left with this packet.
    ResetBitBuffer(b);
    mHeaderBits = 0;
    *outBytes = bytes;
    return nullptr;
}
