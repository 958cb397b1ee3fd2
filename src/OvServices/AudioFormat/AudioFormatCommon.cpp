// The front of the audio format services: AudioFormatGetPropertyInfo,
// AudioFormatGetProperty and AudioServicesSetProperty. Each property's checks
// run in a fixed order, the first failing one deciding the status; then its
// handler answers inside one exception boundary.
#include "OvServices/AudioFormat/AudioFormatInternal.h"
#include "OvServices/AudioFormat/ConverterServices.h"

#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/FormatServicesLink.h"
#include "OvServices/AudioFile/ID3Tag.h"
#include "Utility/LocalizedStrings.h"
#include "Utility/OvException.h"
#include "Utility/OvLogging.h"

#include <vantor/vantor.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Short names keep the one-line checks below readable. kSpc blames the specifier's size, kSiz the
// caller's data size, and kParam a missing pointer.
constexpr OSStatus kParam = kTvxParamErr;
constexpr OSStatus kSpc = kAudioFormatBadSpecifierSizeError;
constexpr OSStatus kSiz = kAudioFormatBadPropertySizeError;
constexpr UInt32 kItem = sizeof(AudioFormatListItem);
constexpr UInt32 kASBD = sizeof(AudioStreamBasicDescription);

// Returns from the enclosing function, so it belongs only in functions that return OSStatus. The
// do/while wrapper makes it a single statement that is safe to use under an unbraced if.
#define CHECK(condition, status)                                                                                   \
    do {                                                                                                           \
        if (!(condition))                                                                                          \
            return (status);                                                                                       \
    } while (0)

// Reads through memcpy because the caller's bytes may have no particular alignment. The value is
// taken in host byte order, and the caller must already have checked that four bytes exist at the
// offset.
UInt32 U32At(const void* p, size_t offset = 0)
{
    UInt32 v;
    std::memcpy(&v, static_cast<const UInt8*>(p) + offset, 4);
    return v;
}

// For specifiers that contain a reference: loads the pointer stored at p rather than returning p
// itself. Nothing is retained here.
const void* RefAt(const void* p)
{
    const void* v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void PutU32(void* p, UInt32 v) { std::memcpy(p, &v, 4); }
// Stores the pointer value itself into the caller's buffer, which must have room for sizeof(void*)
// bytes.
void PutRef(void* p, const void* v) { std::memcpy(p, &v, sizeof(v)); }

// Exact-match lookup. In each row the low 16 bits of the tag equal the number of bits set in the
// bitmap, for example (121 << 16) + 6 beside 0x03F, which has six. A new row should keep that
// relation.
UInt32 BitmapForTag(UInt32 tag)
{
    static const UInt32 kTable[][2] = {
        {(100u << 16) + 1, 0x004}, {(101u << 16) + 2, 0x003}, {(113u << 16) + 3, 0x007}, {(115u << 16) + 4, 0x107},
        {(117u << 16) + 5, 0x037}, {(121u << 16) + 6, 0x03F}, {(125u << 16) + 7, 0x13F}, {(126u << 16) + 8, 0x0FF},
        {(131u << 16) + 3, 0x103}, {(132u << 16) + 4, 0x033}, {(133u << 16) + 3, 0x00B}, {(134u << 16) + 4, 0x10B},
        {(135u << 16) + 5, 0x03B}, {(136u << 16) + 4, 0x00F}, {(137u << 16) + 5, 0x10F},
    };
    for (const auto& row : kTable)
        if (row[0] == tag)
            return row[1];
    // No row maps to 0, so 0 can mean "no bitmap"; Dispatch turns it into the
    // unsupported-data-format status.
    return 0;
}

// The size of an ID3 tag from its first ten bytes; 0 when they are no tag
// header.
UInt32 ID3v2TagSize(const UInt8* b)
{
    // Bytes 0 to 9 are read without a length, so the caller must guarantee ten of them; the
    // ID3TagSize case does this with its S >= 10 check.
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3')
        return 0;
    // The size is stored as four 7-bit groups, high group first. Bytes 00 00 02 01 give (2 << 7) |
    // 1 = 257; the ten header bytes make it 267, and the footer flag would make it 277.
    UInt32 size = ((b[6] & 0x7Fu) << 21) | ((b[7] & 0x7Fu) << 14) | ((b[8] & 0x7Fu) << 7) | (b[9] & 0x7Fu);
    size += 10;
    if (b[5] & 0x10)
        size += 10;
    // A tag must have room for its header, one frame header and at least one byte. Frame headers
    // take 6 bytes before version 3 and 10 from then on, hence 10 + 6 + 1 = 17 and 10 + 10 + 1 =
    // 21.
    return size >= (b[3] < 3 ? 17u : 21u) ? size : 0;
}

// Copies a format-list specifier into a zeroed record: a short specifier
// reads as zeros past its end.
AudioFormatInfoWithCodec ListRecord(UInt32 size, const void* spec)
{
    AudioFormatInfoWithCodec record;
    std::memset(&record, 0, sizeof(record));
    std::memcpy(&record, spec, size < sizeof(record) ? size : sizeof(record));
    return record;
}

// Serves both list properties and three kinds of request: null data asks for the size, a buffer of
// exactly one item asks for the best item, and other sizes go straight to the list handler.
OSStatus FormatList(UInt32 id, UInt32 size, const void* spec, UInt32* ioSize, void* data)
{
    const AudioFormatInfoWithCodec full = ListRecord(size, spec);
    // The handlers take the smaller AudioFormatInfo view of the record. They also get the caller's
    // original size, because the zero padding hides how much was really supplied.
    const AudioFormatInfo& record = reinterpret_cast<const AudioFormatInfo&>(full);
    const bool output = id == kAudioFormatProperty_OutputFormatList;
    if (data == nullptr)
        return output ? OutputFormatListSizeFromCookie(record, size, ioSize) : FormatListSizeFromCookie(record, size, ioSize);
    // A list that happens to hold exactly one item also takes the path below, with the same result
    // for the caller.
    if (*ioSize != kItem)
        return output ? OutputFormatListFromCookie(record, size, ioSize, data)
                      : FormatListFromCookie(record, size, ioSize, data);
    // The best item only: fetch the whole list, hand out its first item.
    UInt32 listSize = 0;
    OSStatus st = output ? OutputFormatListSizeFromCookie(record, size, &listSize)
                         : FormatListSizeFromCookie(record, size, &listSize);
    if (st != 0) {
        *ioSize = 0;
        return st;
    }
    // At least one byte is requested because calloc(0) may return null, which the next test would
    // mistake for exhausted memory.
    void* list = std::calloc(listSize != 0 ? listSize : 1, 1);
    if (list == nullptr)
        return kTvxMemFullErr;
    UInt32 filled = listSize;
    st = output ? OutputFormatListFromCookie(record, size, &filled, list)
                : FormatListFromCookie(record, size, &filled, list);
    // Success with less than one whole item cannot be handed out, so it becomes a size error. On
    // real success *ioSize already equals kItem and needs no update.
    if (st == 0 && filled >= kItem)
        std::memcpy(data, list, kItem);
    else if (st == 0)
        st = kSiz;
    // A failed fetch reports zero bytes, so a caller that looks only at the size does not read
    // stale data as an item.
    if (st != 0)
        *ioSize = 0;
    std::free(list);
    return st;
}

// Selects the properties that Dispatch routes to the channel-layout engine. An id that is missing
// here falls through to Dispatch's main switch and, without a case there, ends as unsupported.
bool IsLayoutProperty(UInt32 id)
{
    switch (id) {
    case kAudioFormatProperty_BalanceFade:
    case kAudioFormatProperty_PanningMatrix:
    case kAudioFormatProperty_AreChannelLayoutsEquivalent:
    case kAudioFormatProperty_ChannelLayoutHash:
    case kAudioFormatProperty_ChannelMap:
    case kAudioFormatProperty_ChannelLayoutForBitmap:
    case kAudioFormatProperty_ChannelLayoutForTag:
    case kAudioFormatProperty_TagForChannelLayout:
    case kAudioFormatProperty_ChannelName:
    case kAudioFormatProperty_ChannelShortName:
    case kAudioFormatProperty_FormatName:
    case kAudioFormatProperty_ChannelLayoutName:
    case kAudioFormatProperty_ChannelLayoutSimpleName:
    case kAudioFormatProperty_MatrixMixMap:
    case kAudioFormatProperty_NumberOfChannelsForLayout:
    case kAudioFormatProperty_TagsForNumberOfChannels:
    case kAudioFormatProperty_ValidateChannelLayout: return true;
    default: return false;
    }
}

// The front's own checks of the layout rows, in their order; D is checked
// only on the GetProperty path.
OSStatus LayoutChecks(bool info, UInt32 id, UInt32 S, const void* spec, UInt32 D)
{
    // Compares the specifier size with the description count at offset 8: two descriptions need 12
    // + 2 * 20 = 52 bytes. The 64-bit arithmetic matters, since a count of 214748365 would wrap in
    // 32 bits to a requirement of only 16 bytes. Call it only after S >= 12 and the null check,
    // because it reads the specifier.
    auto layoutSizeOK = [&]() {
        return uint64_t(S) >= 12 + 20 * uint64_t(U32At(spec, 8));
    };
    // The order differs between rows and is visible to callers: when several arguments are wrong,
    // the first check in the row picks the status. Keep each row's order when editing.
    switch (id) {
    case kAudioFormatProperty_BalanceFade:
        CHECK(S == 24, kSpc);
        CHECK(spec != nullptr, kParam);
        return 0;
    case kAudioFormatProperty_PanningMatrix:
        CHECK(S == 32, kSpc);
        CHECK(spec != nullptr, kParam);
        return 0;
    case kAudioFormatProperty_AreChannelLayoutsEquivalent:
        CHECK(info || D == 4, kSiz);
        CHECK(S == 16, kSpc);
        CHECK(spec != nullptr, kParam);
        return 0;
    case kAudioFormatProperty_ChannelLayoutHash:
        CHECK(info || D == 4, kSiz);
        CHECK(S == 8, kSpc);
        CHECK(spec != nullptr, kParam);
        return 0;
    case kAudioFormatProperty_ChannelMap:
    case kAudioFormatProperty_MatrixMixMap:
        CHECK(S == 16, kSpc);
        CHECK(spec != nullptr, kParam);
        return 0;
    case kAudioFormatProperty_ChannelLayoutForBitmap:
    case kAudioFormatProperty_ChannelLayoutForTag:
    case kAudioFormatProperty_TagsForNumberOfChannels:
        CHECK(S == 4, kSpc);
        CHECK(spec != nullptr, kParam);
        return 0;
    case kAudioFormatProperty_TagForChannelLayout:
    case kAudioFormatProperty_NumberOfChannelsForLayout:
        CHECK(info || D == 4, kSiz);
        // These two checks protect the read at offset 8 inside layoutSizeOK, so they have to come
        // before it.
        CHECK(S >= 12, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(layoutSizeOK(), kSpc);
        return 0;
    case kAudioFormatProperty_ChannelName:
    case kAudioFormatProperty_ChannelShortName:
        CHECK(info || D == 8, kSiz);
        CHECK(spec != nullptr, kParam);
        CHECK(S == 4 || S == 20, kSpc);
        return 0;
    // Unlike the other name rows, this one tests the data size last, so a wrong specifier size
    // wins over a wrong data size.
    case kAudioFormatProperty_FormatName:
        CHECK(S == 40, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(info || D == 8, kSiz);
        return 0;
    case kAudioFormatProperty_ChannelLayoutName:
    case kAudioFormatProperty_ChannelLayoutSimpleName:
        CHECK(info || D == 8, kSiz);
        CHECK(S >= 12, kSpc);
        CHECK(spec != nullptr, kParam);
        return 0;
    default: return 0;
    }
}

// Fixed GetPropertyInfo sizes of the rows whose size does not depend on the
// specifier; false for the others.
bool FixedInfoSize(UInt32 id, UInt32& size)
{
    // The sizes come from the id alone. GetPropertyInfo therefore succeeds for these rows even
    // when the specifier is null or malformed; such faults show up only in GetProperty.
    switch (id) {
    case kAudioFormatProperty_MPEGPacketDescription:
    case kAudioFormatProperty_DecoderConfigStreamDescription:
    case kAudioFormatProperty_ESDSStreamDescription:
    case kAudioFormatProperty_FormatInfo:
    case kAudioFormatProperty_SetupRecordStreamDescription: size = 40; return true;
    case kAudioFormatProperty_AlbumLoudness:
    case kAudioFormatProperty_ID3TagToDictionary:
    case kAudioFormatProperty_LoudnessBoxFromDictionary:
    case kAudioFormatProperty_LoudnessDictionaryFromBox:
    case kAudioFormatProperty_ChannelName:
    case kAudioFormatProperty_ChannelShortName:
    case kAudioFormatProperty_FormatName:
    case kAudioFormatProperty_ChannelLayoutName:
    case kAudioFormatProperty_ChannelLayoutSimpleName: size = 8; return true;
    case kAudioFormatProperty_BitmapForLayoutTag:
    case kAudioFormatProperty_LoudnessScalar:
    case kAudioFormatProperty_DecoderDirect:
    case kAudioFormatProperty_FormatIsExternallyFramed:
    case kAudioFormatProperty_FormatIsVBR:
    case kAudioFormatProperty_FirstPlayableFormatFromList:
    case kAudioFormatProperty_ID3TagSize:
    case kAudioFormatProperty_SampleDescriptionFormatID:
    case kAudioFormatProperty_TovelleGainDecibels:
    case kAudioFormatProperty_TovelleGainDecibelsByValue:
    case kAudioFormatProperty_SetupRecordPrimingFrames:
    case kAudioFormatProperty_AreChannelLayoutsEquivalent:
    case kAudioFormatProperty_ChannelLayoutHash:
    case kAudioFormatProperty_TagForChannelLayout:
    case kAudioFormatProperty_NumberOfChannelsForLayout:
    case kAudioFormatProperty_Normalization: size = 4; return true;
    case kAudioFormatProperty_PacketTableInfoFromText: size = 16; return true;
    case kAudioFormatProperty_SetupRecordChannelLayout: size = 32; return true;
    // These properties answer through their status and return no data, hence a size of 0.
    case kAudioFormatProperty_HardwareDecoderCapable:
    case kAudioFormatProperty_HardwareEncoderCapable:
    case kAudioFormatProperty_ValidateChannelLayout: size = 0; return true;
    default: return false;
    }
}

// A stream-setup record must hold its 8 header bytes and its setup bytes.
OSStatus SetupRecordChecks(UInt32 S, const void* spec)
{
    CHECK(S >= 8, kSpc);
    CHECK(spec != nullptr, kParam);
    // Byte 7 counts the setup bytes that follow the header: a value of 5 requires S >= 13. The
    // read is valid only because S >= 8 and the pointer were checked first.
    CHECK(S >= 8u + static_cast<const UInt8*>(spec)[7], kSpc);
    return 0;
}

// Accepts either a bare four-byte format ID or a full stream description. The size must already be
// known to be 4 or kASBD, since anything other than 4 is read at the description's mFormatID
// offset.
UInt32 FormatIDOfSpecifier(UInt32 S, const void* spec)
{
    return S == 4 ? U32At(spec) : U32At(spec, offsetof(AudioStreamBasicDescription, mFormatID));
}

// GetPropertyInfo (info true: data is null and ioSize receives the size) and
// GetProperty share one dispatch.
OSStatus Dispatch(bool info, UInt32 id, UInt32 S, const void* spec, UInt32* ioSize, void* data)
{
    const AudioFormatConverterServices& services = GetAudioFormatConverterServices();
    // On the info path ioSize is output only and may point to an uninitialised variable, so it is
    // not read and D is 0.
    const UInt32 D = info ? 0 : *ioSize;
    UInt32 fixed = 0;
    // A bare 'lpcm' ID gets a fixed size without consulting the encoder service. A full stream
    // description, or the matching GetProperty call, still goes to encoderQuestion below.
    if (info && id == kAudioFormatProperty_AvailableEncodeSampleRates && S == 4 && spec != nullptr &&
        U32At(spec) == AFCode("lpcm")) {
        *ioSize = 16;
        return 0;
    }
    // Fixed-size rows leave here on the info path. That is why many cases below can test D without
    // an "info ||" guard: with D at 0 those tests would otherwise fail every size request. A row
    // removed from FixedInfoSize needs such a guard.
    if (info && FixedInfoSize(id, fixed)) {
        *ioSize = fixed;
        return 0;
    }
    if (IsLayoutProperty(id)) {
        // ValidateChannelLayout skips the front's checks, so the engine's status is the whole
        // verdict on the specifier.
        if (id != kAudioFormatProperty_ValidateChannelLayout) {
            OSStatus st = LayoutChecks(info, id, S, spec, D);
            if (st != 0)
                return st;
        }
        return info ? ChannelLayoutPropertyInfo(id, S, spec, ioSize) : ChannelLayoutProperty(id, S, spec, ioSize, data);
    }

    // On the info path data is null here, and handlers that receive both pointers take that as a
    // request for the size.
    switch (id) {
    case kAudioFormatProperty_DecodeFormatIDs:
        return services.decoderFormatIDs(ioSize, static_cast<UInt32*>(data));
    case kAudioFormatProperty_EncodeFormatIDs:
        return services.encoderFormatIDs(ioSize, static_cast<UInt32*>(data));

    case kAudioFormatProperty_MPEGPacketDescription: {
        // Unguarded because FixedInfoSize has already answered the info path for this id.
        CHECK(D == kASBD, kSiz);
        CHECK(spec != nullptr, kParam);
        // The handler fills a local copy, so the caller's buffer stays untouched on failure and
        // needs no special alignment.
        AudioStreamBasicDescription d;
        OSStatus st = MPEGPacketToStreamDescription(S, spec, d);
        if (st != 0)
            return st;
        std::memcpy(data, &d, kASBD);
        *ioSize = kASBD;
        return 0;
    }

    case kAudioFormatProperty_AvailableEncodeBitRates:
    case kAudioFormatProperty_AvailableEncodeSampleRates:
        // A null specifier is accepted only together with a zero size; the encoder service then
        // receives that empty specifier.
        CHECK(spec != nullptr || S == 0, kParam);
        return services.encoderQuestion(id == kAudioFormatProperty_AvailableEncodeBitRates ? AFCode("abrt")
                                                                                           : AFCode("aosr"),
                                        S, spec, ioSize, data);
    case kAudioFormatProperty_AvailableEncodeChannelLayoutTags:
    case kAudioFormatProperty_AvailableEncodeNumberChannels:
        CHECK(S == kASBD, kSpc);
        CHECK(spec != nullptr, kParam);
        return services.encoderQuestion(id == kAudioFormatProperty_AvailableEncodeChannelLayoutTags ? AFCode("aocl")
                                                                                                    : AFCode("cmnc"),
                                        S, spec, ioSize, data);

    case kAudioFormatProperty_AlbumLoudness: {
        CHECK(S == 8, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(D == 8, kSiz);
        PlDictionaryRef album = nullptr;
        // The specifier is not the array itself but eight bytes holding a reference to it, so
        // RefAt loads the reference first.
        OSStatus st = AudioFormatProperty_AlbumLoudness(static_cast<PlArrayRef>(RefAt(spec)), &album);
        if (st == 0)
            PutRef(data, album);
        return st;
    }

    case kAudioFormatProperty_Decoders:
    case kAudioFormatProperty_Encoders: {
        CHECK(S == 4, kSpc);
        CHECK(spec != nullptr, kParam);
        const bool decoders = id == kAudioFormatProperty_Decoders;
        // The info path needs only the count service, while the value path lets the list service
        // work within the caller's *ioSize.
        if (info) {
            *ioSize = decoders ? services.countDecoders(U32At(spec)) : services.countEncoders(U32At(spec));
            return 0;
        }
        return decoders ? services.listDecoders(U32At(spec), ioSize, data)
                        : services.listEncoders(U32At(spec), ioSize, data);
    }

    case kAudioFormatProperty_BitmapForLayoutTag: {
        CHECK(S == 4, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(D == 4, kSiz);
        const UInt32 bitmap = BitmapForTag(U32At(spec));
        CHECK(bitmap != 0, kAudioFormatUnsupportedDataFormatError);
        PutU32(data, bitmap);
        return 0;
    }

    case kAudioFormatProperty_StreamSetupRecord:
        CHECK(S >= 88, kSpc);
        CHECK(spec != nullptr, kParam);
        return StreamSetupRecordFromFormat(S, spec, ioSize, data);

    case kAudioFormatProperty_LoudnessScalar:
        CHECK(S == 8, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(D == 4, kSiz);
        return AudioFormat_ComputeLoudnessScalar(static_cast<PlDictionaryRef>(RefAt(spec)), 1, 0,
                                                 static_cast<Float32*>(data));

    case kAudioFormatProperty_DecoderDirect: {
        CHECK(spec != nullptr, kParam);
        CHECK(S >= 72, kSpc);
        CHECK(D >= 4, kSiz);
        UInt32 answer = 0;
        OSStatus st = DecoderDirectAnswer(spec, answer);
        if (st == 0)
            PutU32(data, answer);
        return st;
    }

    case kAudioFormatProperty_DecoderConfigChannelLayout:
    case kAudioFormatProperty_ESDSChannelLayout: {
        // This pair is not in FixedInfoSize, so size requests do arrive here and must bypass the
        // data size check.
        CHECK(info || D == 32, kSiz);
        CHECK(spec != nullptr, kParam);
        // Clearing first means that storing the tag alone completes the layout: the other fields,
        // including the description count, stay zero. It also leaves a failed request with zeros
        // in the buffer. The 32 bytes are a 12-byte header plus room for one 20-byte description.
        if (!info)
            std::memset(data, 0, 32);
        UInt32 tag = 0;
        OSStatus st = id == kAudioFormatProperty_ESDSChannelLayout ? ESDescriptorToLayoutTag(S, spec, tag)
                                                                    : DecoderConfigToLayoutTag(S, spec, tag);
        // A size request still parses the specifier, so GetPropertyInfo fails and reports 0 when
        // no layout tag can be derived.
        if (info) {
            *ioSize = st == 0 ? 32 : 0;
            return st;
        }
        if (st != 0)
            return st;
        PutU32(data, tag);
        *ioSize = 32;
        return 0;
    }

    case kAudioFormatProperty_DecoderConfigStreamDescription:
    case kAudioFormatProperty_ESDSStreamDescription: {
        CHECK(D == kASBD, kSiz);
        CHECK(spec != nullptr, kParam);
        AudioStreamBasicDescription d;
        OSStatus st = id == kAudioFormatProperty_ESDSStreamDescription ? ESDescriptorToStreamDescription(S, spec, d)
                                                                        : DecoderConfigToStreamDescription(S, spec, d);
        if (st != 0)
            return st;
        std::memcpy(data, &d, kASBD);
        *ioSize = kASBD;
        return 0;
    }

    case kAudioFormatProperty_ESDescriptorToDecoderConfig:
        CHECK(spec != nullptr, kParam);
        return ESDescriptorToDecoderConfig(S, spec, ioSize, data);
    case kAudioFormatProperty_DecoderConfigToESDescriptor:
        CHECK(spec != nullptr, kParam);
        return DecoderConfigToESDescriptor(S, spec, ioSize, data);

    case kAudioFormatProperty_FormatIsExternallyFramed:
    // Both questions share one handler and get the same answer for a given format ID.
    case kAudioFormatProperty_FormatIsVBR: {
        CHECK(spec != nullptr, kParam);
        CHECK(S == 4 || S == kASBD, kSpc);
        CHECK(D == 4, kSiz);
        UInt32 answer = 0;
        OSStatus st = FormatHasVariablePackets(FormatIDOfSpecifier(S, spec), answer);
        if (st == 0)
            PutU32(data, answer);
        return st;
    }

    case kAudioFormatProperty_FormatList:
    case kAudioFormatProperty_OutputFormatList:
        // A null specifier yields the unspecified error here, not the parameter error used by the
        // other cases, and it is tested before the size.
        CHECK(spec != nullptr, kAudioFormatUnspecifiedError);
        CHECK(S != 0, kSpc);
        return FormatList(id, S, spec, ioSize, data);

    case kAudioFormatProperty_FormatInfo: {
        CHECK(D == kASBD, kSiz);
        AudioStreamBasicDescription d;
        // The data buffer is input as well as output: the caller passes a partly filled
        // description, the handler completes a copy, and the copy is written back only on success.
        std::memcpy(&d, data, kASBD);
        // The specifier is an optional cookie. A null pointer forces the size to 0, so the handler
        // never sees a length without bytes.
        OSStatus st = CompleteFormatDescription(spec != nullptr ? S : 0, spec, d);
        if (st == 0)
            std::memcpy(data, &d, kASBD);
        return st;
    }

    case kAudioFormatProperty_FirstPlayableFormatFromList: {
        CHECK(spec != nullptr, kParam);
        CHECK(S != 0, kSpc);
        CHECK(D == 4, kSiz);
        UInt32 index = 0;
        // The division drops a trailing partial item: with S at two and a half items the count is
        // 2, and with less than one item it is 0.
        OSStatus st = FirstPlayableFormatIndex(S / kItem, static_cast<const AudioFormatListItem*>(spec), index);
        // The index is written even when the handler fails; it is then 0 unless the handler set
        // it.
        PutU32(data, index);
        return st;
    }

    case kAudioFormatProperty_HardwareDecoderCapable:
    case kAudioFormatProperty_HardwareEncoderCapable:
        CHECK(S == 4, kSpc);
        CHECK(spec != nullptr, kParam);
        // Null pointers request no list; the status of the lookup is itself the answer. This is
        // why AudioFormatGetProperty lets these ids through without a buffer.
        return id == kAudioFormatProperty_HardwareDecoderCapable ? services.listDecoders(U32At(spec), nullptr, nullptr)
                                                                  : services.listEncoders(U32At(spec), nullptr, nullptr);

    case kAudioFormatProperty_ID3TagToDictionary: {
        CHECK(S >= 10, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(D >= sizeof(void*), kSiz);
        PlDictionaryRef dictionary = nullptr;
        // Whatever error the parser reports is folded into one status, so callers cannot tell the
        // causes apart.
        if (ID3TagToDictionary(S, spec, &dictionary) != 0)
            return kAudioFormatUnspecifiedError;
        PutRef(data, dictionary);
        *ioSize = sizeof(void*);
        return 0;
    }

    case kAudioFormatProperty_ID3TagSize: {
        CHECK(S >= 10, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(D >= 4, kSiz);
        // The older tag form is tried first. It has a fixed length of 128 bytes, so no size field
        // needs decoding.
        if (IsID3v1Tag(spec, S)) {
            PutU32(data, 128);
            return 0;
        }
        const UInt32 size = ID3v2TagSize(static_cast<const UInt8*>(spec));
        CHECK(size != 0, kAudioFormatUnspecifiedError);
        PutU32(data, size);
        *ioSize = 4;
        return 0;
    }

    case kAudioFormatProperty_SampleDescriptionFormatID:
        CHECK(spec != nullptr, kParam);
        CHECK(D >= 4, kSiz);
        return SampleDescriptionFormatID(S, spec, ioSize, static_cast<UInt32*>(data));
    case kAudioFormatProperty_SampleDescriptionMagicCookie:
        CHECK(spec != nullptr, kParam);
        // This property has a separate size handler, which is called instead of passing null data
        // to the value handler.
        if (info)
            return SampleDescriptionMagicCookieSize(S, spec, ioSize);
        return SampleDescriptionMagicCookie(S, spec, ioSize, data);

    case kAudioFormatProperty_LoudnessBoxFromDictionary:
    case kAudioFormatProperty_LoudnessDictionaryFromBox: {
        CHECK(S != 0, kSpc);
        CHECK(spec != nullptr, kParam);
        // The specifier holds a reference.
        CHECK(S >= sizeof(void*), kSpc);
        CHECK(D >= sizeof(void*), kSiz);
        OSStatus st;
        const void* result = nullptr;
        // Both directions take a reference in the specifier and return one. The result goes
        // through a common pointer so that the store below is shared and happens only on success.
        if (id == kAudioFormatProperty_LoudnessBoxFromDictionary) {
            PlDataRef box = nullptr;
            st = LoudnessBoxFromDictionary(static_cast<PlDictionaryRef>(RefAt(spec)), &box);
            result = box;
        } else {
            PlDictionaryRef dictionary = nullptr;
            st = LoudnessDictionaryFromBox(RefAt(spec), &dictionary);
            result = dictionary;
        }
        if (st != 0)
            return st;
        PutRef(data, result);
        *ioSize = sizeof(void*);
        return 0;
    }

    case kAudioFormatProperty_PacketTableInfoFromText: {
        CHECK(S != 0, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(D >= 16, kSiz);
        AudioFilePacketTableInfo table{};
        const int result = ParsePacketTableInfoText(static_cast<const char*>(spec), S, table);
        // The table starts zeroed and is copied out whatever the parser returned, so after a
        // failure the buffer holds zeros plus anything parsed so far. The parser's result is
        // passed on as the status.
        std::memcpy(data, &table, 16);
        *ioSize = 16;
        return result;
    }

    case kAudioFormatProperty_TovelleGainDecibels:
    case kAudioFormatProperty_TovelleGainDecibelsByValue: {
        CHECK(S == 8, kSpc);
        CHECK(spec != nullptr, kParam);
        CHECK(D >= 4, kSiz);
        // The two ids differ in indirection: the first specifier points to a stored reference,
        // while in the ByValue form the specifier pointer itself is the reference. The size must
        // be 8 in both cases.
        const PlDictionaryRef dictionary = id == kAudioFormatProperty_TovelleGainDecibels
                                               ? static_cast<PlDictionaryRef>(RefAt(spec))
                                               : static_cast<PlDictionaryRef>(spec);
        const Float32 gain = TovelleGainDecibels(dictionary, true, nullptr);
        std::memcpy(data, &gain, 4);
        *ioSize = 4;
        return 0;
    }

    case kAudioFormatProperty_SetupRecordStreamDescription:
    case kAudioFormatProperty_SetupRecordChannelLayout:
    case kAudioFormatProperty_SetupRecordMagicCookie:
    case kAudioFormatProperty_SetupRecordPrimingFrames: {
        // Runs before any of the four handlers. On the info path only the magic cookie gets this
        // far, because the other three have fixed sizes.
        OSStatus st = SetupRecordChecks(S, spec);
        if (st != 0)
            return st;
        switch (id) {
        case kAudioFormatProperty_SetupRecordStreamDescription: return SetupRecordStreamDescription(S, spec, ioSize, data);
        case kAudioFormatProperty_SetupRecordChannelLayout: return SetupRecordChannelLayout(S, spec, ioSize, data);
        case kAudioFormatProperty_SetupRecordMagicCookie: return SetupRecordMagicCookie(S, spec, ioSize, data);
        // The enclosing case labels admit four ids, so default can only mean the priming frames.
        default: return SetupRecordPrimingFrames(S, spec, ioSize, data);
        }
    }

    default: return kAudioFormatUnsupportedPropertyError;
    }
}

// Keeps exceptions from leaving the C-style entry points. The library's own exception types carry
// a status that is passed on; anything else, such as a failed allocation, becomes the memory-full
// status. Being noexcept, an exception that got past the handlers would terminate the process.
template <typename Fn>
OSStatus Boundary(Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (const OvException& e) {
        return e.Status();
    } catch (const OvXException& e) {
        return e.Status();
    } catch (...) {
        return kTvxMemFullErr;
    }
}

// Adapts the registration call to the void* callback signature that the once primitive expects.
void RegisterScope(void*) { RegisterLibraryLogScope(kAudioFormatLogScope); }

} // namespace

void AudioFormatRegisterLogScope()
{
    static vantor_once_t sOnce = 0;
    vantor_once_f(&sOnce, nullptr, RegisterScope);
}

// The lookup result is cached in two atomics. sLooked records that a lookup has finished, so a
// missing bundle is remembered too and not searched for on every call.
PlDictionaryRef GetLibraryBundle()
{
    static std::atomic<bool> sLooked{false};
    static std::atomic<PlDictionaryRef> sBundle{nullptr};
    if (!sLooked.load(std::memory_order_acquire)) {
        PlStringRef identifier = PlStringCreateWithCString(nullptr, kLibraryBundleIdentifier, kPlStringEncodingUTF8);
        PlDictionaryRef bundle = GetLocalizedStringTables(identifier);
        PlRelease(identifier);
        PlDictionaryRef expected = nullptr;
        // Several threads may do the lookup at the same time. The exchange succeeds only for the
        // first non-null bundle, and only that thread retains it, so the cache holds a single
        // reference for the life of the process.
        if (bundle != nullptr && sBundle.compare_exchange_strong(expected, bundle))
            PlRetain(bundle);
        // Set last, with release order, so a thread that sees true through the acquire load also
        // sees the stored bundle.
        sLooked.store(true, std::memory_order_release);
    }
    return sBundle.load(std::memory_order_acquire);
}

// Hands out a pointer into the block instead of copying, so the block must outlive its use. With
// length 100, offset 90 and count 4, *outAvailable becomes 10: everything up to the end, not just
// the count. With count 20 the call returns -24 and leaves both outputs alone.
OSStatus ReadFromMemoryBlock(void* block, UInt32 mode, UInt32 offset, UInt32 count, const void** outBytes,
                             UInt32* outAvailable)
{
    // Other modes report success without setting either output.
    if (mode != 0)
        return 0;
    const MemoryBlock* b = static_cast<const MemoryBlock*>(block);
    // Without overflow: offset + count must not pass the end.
    if (offset > b->length || count > b->length - offset)
        return -24;
    *outBytes = b->bytes + offset;
    *outAvailable = b->length - offset;
    return 0;
}

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID id, UInt32 specifierSize, const void* specifier,
                                    UInt32* outSize)
{
    if (outSize == nullptr)
        return kParam;
    // Answered ahead of Dispatch: this property has a size here, although AudioFormatGetProperty
    // refuses to read it.
    if (id == kAudioFormatProperty_Normalization) {
        *outSize = 4;
        return 0;
    }
    return Boundary([&] { return Dispatch(true, id, specifierSize, specifier, outSize, nullptr); });
}

OSStatus AudioFormatGetProperty(AudioFormatPropertyID id, UInt32 specifierSize, const void* specifier,
                                UInt32* ioSize, void* data)
{
    // These ids answer through the status alone, so null ioSize and data are acceptable for them.
    const bool statusOnly = id == kAudioFormatProperty_ValidateChannelLayout ||
                            id == kAudioFormatProperty_HardwareDecoderCapable ||
                            id == kAudioFormatProperty_HardwareEncoderCapable;
    if (!statusOnly && (ioSize == nullptr || data == nullptr))
        return kParam;
    // Comes after the pointer check, so a null buffer reports the parameter error even for this
    // id.
    if (id == kAudioFormatProperty_Normalization)
        return kAudioFormatUnsupportedPropertyError;
    // Dispatch reads *ioSize on this path, so a status-only call without a size pointer gets this
    // zero to read. The lambda runs before the function returns, which keeps the reference to it
    // valid.
    UInt32 none = 0;
    return Boundary([&] { return Dispatch(false, id, specifierSize, specifier, ioSize != nullptr ? ioSize : &none, data); });
}

OSStatus AudioServicesSetProperty(UInt32 id, UInt32, const void*, UInt32 dataSize, const void* data)
{
    // For an unknown id the status depends on the data pointer: unsupported property when data is
    // given, size error when it is null. The specifier arguments are ignored throughout.
    if (id != kAudioServicesProperty_EnableNormalization)
        return data != nullptr ? kAudioServicesUnsupportedPropertyError : kSiz;
    if (dataSize != 4 || data == nullptr)
        return kSiz;
    return Boundary([&] {
        // Any nonzero value counts as on and is normalised to 1, so a caller's 256 does not become
        // 0 when narrowed to UInt8.
        SetTovelleEnabled(U32At(data) != 0 ? 1 : 0);
        return OSStatus(0);
    });
}

// The file classes and the extended audio file ask their format questions
// through the file framework's link; these services answer them once loaded.
namespace {
// Has static storage because the link is given its address, not a local copy.
const FormatServicesCalls kFileSideCalls = {AudioFormatGetPropertyInfo, AudioFormatGetProperty};
// A file-scope object whose constructor runs during static initialisation, so the calls are
// installed without any explicit setup call. The table is defined above it and is ready by then.
struct FileSideInstaller {
    FileSideInstaller() { SetFormatServicesCalls(&kFileSideCalls); }
} sFileSideInstaller;
} // namespace
