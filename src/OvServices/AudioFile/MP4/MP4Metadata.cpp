#include "MP4Metadata.h"

#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/ID3Tag.h"
#include "OvServices/AudioFormat/LoudnessBase.h"
#include "Utility/OvPlValues.h"

#include <Tonivex/AudioFormat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

const char kMP4MeaningNamespace[17] = "com.jukon.player";

namespace {

struct ItemRow {
    UInt32 type;
    const char* key; // null: no info dictionary key
    UInt32 writtenAs;
};

constexpr UInt32 kCopyrightSign = 0xA9u << 24;
constexpr UInt32 C(const char (&s)[4]) // '©' followed by three letters
{
    return kCopyrightSign | (UInt32(UInt8(s[0])) << 16) | (UInt32(UInt8(s[1])) << 8) | UInt32(UInt8(s[2]));
}

const ItemRow kItems[] = {
    {C("nam"), "title", 1},         {C("ART"), "artist", 1},
    {C("alb"), "album", 1},         {C("wrt"), "composer", 1},
    {C("aut"), "lyricist", 1},      {C("cmt"), "comments", 1},
    {C("day"), "year", 1},          {C("gen"), "genre", 1},
    {MP4Type("gnre"), "genre", 0},  {C("st3"), "subtitle", 1},
    {C("too"), "encoding application", 1}, {MP4Type("cprt"), "copyright", 1},
    {MP4Type("isrc"), "ISRC", 1},   {MP4Type("tmpo"), "tempo", 21},
    {MP4Type("trkn"), "track number", 0}, {MP4Type("stik"), nullptr, 21},
    {MP4Type("purd"), nullptr, 1},  {MP4Type("covr"), nullptr, 0},
    {MP4Type("cnID"), nullptr, 0},
};

const ItemRow* FindItem(UInt32 type)
{
    for (const ItemRow& r : kItems)
        if (r.type == type)
            return &r;
    return nullptr;
}

bool IsTextItem(UInt32 type)
{
    const ItemRow* r = FindItem(type);
    return r != nullptr && r->key != nullptr && type != MP4Type("tmpo") && type != MP4Type("trkn");
}

PlStringRef Key(const char* text) { return PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8); }

PlStringRef DecimalText(long long value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%lld", value);
    return PlStringCreateWithCString(nullptr, text, kPlStringEncodingASCII);
}

// The genre name of a 16-bit genre value (1 to 148 name the version-1 genres).
PlStringRef GenreName(SInt32 value)
{
    if (value > SInt32(kID3GenreCount))
        return nullptr;
    const UInt32 index = value <= 0 ? 0 : UInt32(value - 1);
    return PlStringCreateWithCString(nullptr, ID3GenreName(index), kPlStringEncodingISOLatin1);
}

} // namespace

// ------------------------------------------------------------ 'meta'

OSStatus MP4BoxParser_Meta::Init()
{
    const OSStatus st = InitFull(MP4Type("meta"));
    if (st != 0)
        return st;
    Parse(); // the handler type stays 0 without a usable 'hdlr'
    return st;
}

OSStatus MP4BoxParser_Meta::Parse()
{
    mList->entries.clear();
    const UInt64 start = GetFullPayloadStart();
    const OSStatus st =
        BuildMP4BoxList(mSource, start, start < GetBoxEnd() ? GetBoxEnd() - start : 0, *mList, true, 1);
    MP4BoxEntry* hdlr = FindMP4Box(mList.get(), MP4Type("hdlr"), 0);
    if (hdlr == nullptr)
        return kMP4ItemMissingError;
    MP4BoxParser_HandlerReference h(mSource, hdlr->offset);
    if (h.Init() != 0)
        return kMP4ItemMissingError;
    mHandlerType = h.GetHandlerType();
    return st;
}

OSStatus MP4BoxParser_JukonMeta::CheckMetadataHandler()
{
    if (mHandlerType != MP4Type("mdir") || FindMP4Box(mList.get(), MP4Type("ilst"), 0) == nullptr)
        return kMP4ItemMissingError;
    return 0;
}

OSStatus MP4BoxParser_JukonMeta::Init()
{
    const OSStatus st = MP4BoxParser_Meta::Init();
    if (st != 0)
        return st;
    return CheckMetadataHandler();
}

OSStatus MP4BoxParser_JukonMeta::GetItemValue(UInt32 itemType, PlTypeRef& out)
{
    out = nullptr;
    MP4BoxEntry* ilst = FindMP4Box(mList.get(), MP4Type("ilst"), 0);
    if (ilst == nullptr || ilst->children == nullptr)
        return kMP4ItemMissingError;
    MP4BoxEntry* item = FindMP4Box(ilst->children.get(), itemType, 0);
    if (item == nullptr)
        return kMP4ItemMissingError;
    MP4BoxParser_JukonDataItem data(mSource, item->offset);
    if (data.Init() != 0)
        return kMP4ItemMissingError;
    // The payload must lie inside the item.
    const UInt64 payloadStart = data.GetPayloadStart() + 16;
    if (payloadStart > data.GetBoxEnd() || data.GetDataSize() < 16 ||
        data.GetDataSize() - 16 > data.GetBoxEnd() - payloadStart)
        return kMP4ItemMissingError;
    const UInt32 n = data.GetDataSize() - 16;
    std::vector<UInt8> payload(n);
    const OSStatus st = mp4::ReadExactly(mSource, payloadStart, n, payload.data());
    if (st != 0)
        return st;
    const UInt32 type = data.GetTypeIndicator() & 0xFFFFFF;
    switch (type) {
    case 1:
        out = PlStringCreateWithBytes(nullptr, payload.data(), PlIndex(n), kPlStringEncodingUTF8, false);
        return 0;
    case 13:
    case 14:
        out = PlDataCreate(nullptr, payload.data(), PlIndex(n));
        return 0;
    case 18:
        if (n >= 2)
            out = GenreName(SInt16(mp4::BE16(payload.data())));
        return 0;
    case 21: {
        const UInt8* p = payload.data();
        if (n == 1) {
            const SInt8 v = SInt8(p[0]);
            out = PlNumberCreate(nullptr, kPlNumberSInt8Type, &v);
        } else if (n == 2) {
            const SInt16 v = SInt16(mp4::BE16(p));
            out = PlNumberCreate(nullptr, kPlNumberSInt16Type, &v);
        } else if (n == 4) {
            const SInt32 v = SInt32(mp4::BE32(p));
            out = PlNumberCreate(nullptr, kPlNumberSInt32Type, &v);
        } else if (n == 8) {
            const SInt64 v = SInt64(mp4::BE64(p));
            out = PlNumberCreate(nullptr, kPlNumberSInt64Type, &v);
        }
        return 0;
    }
    case 0:
        if (itemType == MP4Type("trkn")) {
            out = PlDataCreate(nullptr, payload.data(), PlIndex(n));
            return 0;
        }
        if (itemType == MP4Type("gnre")) {
            if (n >= 2)
                out = GenreName(SInt16(mp4::BE16(payload.data())));
            return 0;
        }
        if (itemType == MP4Type("covr"))
            return 0;
        return kMP4ItemDataTypeError;
    default:
        return kMP4ItemDataTypeError;
    }
}

PlTypeRef MP4BoxParser_JukonMeta::ValueOrNull(UInt32 itemType)
{
    PlTypeRef v = nullptr;
    return GetItemValue(itemType, v) == 0 ? v : nullptr;
}

UInt32 MP4BoxParser_JukonMeta::GetMediaKind()
{
    PlTypeRef v = ValueOrNull(MP4Type("stik"));
    UInt32 kind = 0;
    if (v != nullptr && PlGetTypeID(v) == PlNumberGetTypeID()) {
        SInt8 k = 0;
        PlNumberGetValue(static_cast<PlNumberRef>(v), kPlNumberSInt8Type, &k);
        kind = UInt8(k);
    }
    PlRelease(v);
    return kind;
}

PlStringRef MP4BoxParser_JukonMeta::FormatTrackNumber(PlDataRef data)
{
    if (data == nullptr)
        return nullptr;
    const UInt8* p = PlDataGetBytePtr(data);
    const UInt64 n = UInt64(PlDataGetLength(data));
    if (p == nullptr || n < 4)
        return nullptr;
    const UInt32 k = p[1];
    if (n < k + 4)
        return nullptr;
    const UInt32 track = mp4::BE16(p + 2 + k);
    if (track == 0)
        return nullptr;
    std::string text = std::to_string(track);
    if (n >= k + 6) {
        const UInt32 total = mp4::BE16(p + 4 + k);
        if (total >= track)
            text += "/" + std::to_string(total);
    }
    return PlStringCreateWithCString(nullptr, text.c_str(), kPlStringEncodingASCII);
}

OSStatus MP4BoxParser_JukonMeta::AddItemToInfoDictionary(UInt32 itemType, PlMutableDictionaryRef info)
{
    const ItemRow* row = FindItem(itemType);
    if (row == nullptr || row->key == nullptr || info == nullptr)
        return kMP4ItemMissingError;
    PlTypeRef value = nullptr;
    OSStatus st = GetItemValue(itemType, value);
    if (st != 0)
        return st;
    if (value == nullptr)
        return 0;
    PlStringRef text = nullptr;
    if (itemType == MP4Type("tmpo")) {
        SInt64 tempo = 0;
        if (PlGetTypeID(value) == PlNumberGetTypeID())
            PlNumberGetValue(static_cast<PlNumberRef>(value), kPlNumberSInt64Type, &tempo);
        if (tempo > 0)
            text = DecimalText(tempo);
    } else if (itemType == MP4Type("trkn")) {
        if (PlGetTypeID(value) == PlDataGetTypeID())
            text = FormatTrackNumber(static_cast<PlDataRef>(value));
    } else if (IsTextItem(itemType) && PlGetTypeID(value) == PlStringGetTypeID()) {
        text = static_cast<PlStringRef>(PlRetain(value));
    }
    PlRelease(value);
    if (text == nullptr || PlStringGetLength(text) == 0) {
        PlRelease(text);
        return kMP4ItemMissingError;
    }
    PlStringRef key = Key(row->key);
    PlDictionarySetValue(info, key, text);
    PlRelease(key);
    PlRelease(text);
    return 0;
}

void MP4BoxParser_JukonMeta::AddItemsToInfoDictionary(PlMutableDictionaryRef info)
{
    for (const ItemRow& r : kItems)
        if (r.key != nullptr)
            AddItemToInfoDictionary(r.type, info);
}

UInt32 MP4BoxParser_JukonMeta::GetMeaningItemSize(const char* name, UInt32 nameLength)
{
    MP4BoxEntry* ilst = FindMP4Box(mList.get(), MP4Type("ilst"), 0);
    if (ilst == nullptr || ilst->children == nullptr)
        return 0;
    for (MP4BoxEntry& e : ilst->children->entries) {
        if (e.type != MP4Type("----"))
            continue;
        MP4BoxParser_JukonMeaningDataItem item(mSource, e.offset);
        if (item.Init() == 0 && item.NameBeginsWith(name, nameLength))
            return item.GetPayloadLength();
    }
    return 0;
}

OSStatus MP4BoxParser_JukonMeta::ReadMeaningItem(const char* name, UInt32 nameLength, void* buffer, UInt32& ioSize)
{
    MP4BoxEntry* ilst = FindMP4Box(mList.get(), MP4Type("ilst"), 0);
    if (ilst == nullptr || ilst->children == nullptr || buffer == nullptr)
        return kMP4ItemMissingError;
    for (MP4BoxEntry& e : ilst->children->entries) {
        if (e.type != MP4Type("----"))
            continue;
        MP4BoxParser_JukonMeaningDataItem item(mSource, e.offset);
        if (item.Init() != 0 || !item.NameBeginsWith(name, nameLength) || item.GetPayloadLength() > ioSize)
            continue;
        const OSStatus st = mp4::ReadExactly(mSource, item.GetPayloadPosition(), item.GetPayloadLength(), buffer);
        if (st != 0)
            return st;
        ioSize = item.GetPayloadLength();
        return 0;
    }
    return kMP4ItemMissingError;
}

// ------------------------------------------------------------ items

OSStatus MP4BoxParser_JukonDataItem::Init()
{
    OSStatus st = ReadHeader();
    if (st != 0)
        return st;
    UInt8 b[16];
    if (ReadInBox(GetPayloadStart(), 16, b) != 0)
        return kMP4ItemMissingError;
    mDataSize = mp4::BE32(b);
    mDataType = mp4::BE32(b + 4);
    mTypeIndicator = mp4::BE32(b + 8);
    mLocale = mp4::BE32(b + 12);
    return mDataType == MP4Type("data") ? 0 : kMP4ItemMissingError;
}

OSStatus MP4BoxParser_JukonMeaningDataItem::Init()
{
    OSStatus st = ReadHeaderOfType(MP4Type("----"));
    if (st != 0)
        return st;
    UInt8 b[12];
    UInt64 at = GetPayloadStart();
    if (ReadInBox(at, 12, b) != 0 || mp4::BE32(b + 4) != MP4Type("mean"))
        return kMP4ItemMissingError;
    const UInt32 meanSize = mp4::BE32(b);
    if (meanSize < 12 || !InBox(at, meanSize))
        return kMP4ItemMissingError;
    at += meanSize;
    if (ReadInBox(at, 8, b) != 0)
        return kMP4ItemMissingError;
    if (mp4::BE32(b + 4) == MP4Type("name")) {
        const UInt32 nameSize = mp4::BE32(b);
        if (nameSize < 12 || !InBox(at, nameSize))
            return kMP4ItemMissingError;
        mName.assign(nameSize - 12, 0);
        if (ReadInBox(at + 12, nameSize - 12, mName.data()) != 0)
            return kMP4ItemMissingError;
        at += nameSize;
        if (ReadInBox(at, 8, b) != 0)
            return kMP4ItemMissingError;
    }
    const UInt32 dataSize = mp4::BE32(b);
    if (dataSize < 16 || !InBox(at, dataSize))
        return kMP4ItemMissingError;
    mPayloadPosition = at + 16;
    mPayloadLength = dataSize - 16;
    return 0;
}

bool MP4BoxParser_JukonMeaningDataItem::NameBeginsWith(const char* name, UInt32 length) const
{
    return name != nullptr && mName.size() >= length && std::memcmp(mName.data(), name, length) == 0;
}

// ------------------------------------------------------------ free-form items

namespace {

// The payload of a free-form item, at most limit bytes of it, terminated.
bool ReadMeaningText(MP4BoxParser_JukonMeta& meta, const char* name, UInt32 fullSize, UInt32 limit,
                     std::string& out)
{
    if (fullSize == 0)
        return false;
    std::vector<char> buffer(fullSize);
    UInt32 size = fullSize;
    if (meta.ReadMeaningItem(name, UInt32(std::strlen(name)), buffer.data(), size) != 0)
        return false;
    out.assign(buffer.data(), std::min(size, limit));
    return true;
}

} // namespace

OSStatus MP4BoxParser_JukonSMPBMeta::Init()
{
    const OSStatus st = MP4BoxParser_JukonMeta::Init();
    if (st != 0)
        return st;
    mItemSize = GetMeaningItemSize("JuknSMPB", 8);
    if (mItemSize == 0)
        return kMP4ItemMissingError;
    // The text is read from a terminated copy of the item's own bytes; the
    // fields sit in its first 44 characters.
    std::string text;
    if (ReadMeaningText(*this, "JuknSMPB", mItemSize, 256, text) && text.size() > 9)
        ParsePacketTableInfoText(text.c_str() + 9, text.size() - 9, mInfo);
    return 0;
}

OSStatus MP4BoxParser_JukonNORMMeta::Init()
{
    const OSStatus st = MP4BoxParser_Meta::Init();
    if (st != 0)
        return st;
    mItemSize = GetMeaningItemSize("JuknNORM", 8);
    return mItemSize == 0 ? kMP4ItemMissingError : 0;
}

void MP4BoxParser_JukonNORMMeta::AddNormValues(PlMutableDictionaryRef dictionary)
{
    if (dictionary == nullptr || mChannels == 0)
        return;
    std::string text;
    const UInt64 wanted = UInt64(9) * 5 * mChannels;
    if (!ReadMeaningText(*this, "JuknNORM", mItemSize, UInt32(std::min<UInt64>(wanted, 1u << 20)), text))
        return;
    for (UInt32 group = 0; group < 5; ++group) {
        std::string value;
        for (UInt32 c = 0; c < mChannels; ++c) {
            const UInt64 at = 9 * (UInt64(group) * mChannels + c);
            unsigned v = 0;
            if (at < text.size()) {
                // One field, copied out and terminated before it is read.
                char field[10] = {};
                const size_t n = std::min<size_t>(9, text.size() - at);
                std::memcpy(field, text.data() + at, n);
                if (std::sscanf(field, "%X", &v) != 1)
                    v = 0;
            }
            char number[16];
            std::snprintf(number, sizeof(number), c == 0 ? "%u" : " %u", v);
            if (value.size() + std::strlen(number) > 255)
                break;
            value += number;
        }
        PlStringRef s = PlStringCreateWithCString(nullptr, value.c_str(), kPlStringEncodingASCII);
        PlStringRef key = Key(kNormalizationKeys[group]);
        PlDictionarySetValue(dictionary, key, s);
        PlRelease(key);
        PlRelease(s);
    }
}

// ------------------------------------------------------------ loudness

OSStatus GetLoudnessInfo(MP4BoxParser_Track& track, PlDictionaryRef& out)
{
    out = nullptr;
    MP4BoxEntry* udta = FindMP4Box(track.GetBoxList(), MP4Type("udta"), 0);
    if (udta == nullptr || udta->children == nullptr)
        return kTvxParamErr;
    MP4BoxEntry* box = FindMP4Box(udta->children.get(), MP4Type("linf"), 0);
    const bool isLinf = box != nullptr;
    if (box == nullptr)
        box = FindMP4Box(udta->children.get(), MP4Type("ludt"), 0);
    if (box == nullptr)
        return kTvxParamErr;
    MP4BoxParser parser(track.GetDataSource(), box->offset);
    OSStatus st = parser.ReadHeader();
    if (st != 0)
        return st;
    const UInt32 skip = parser.GetHeaderSize() + (isLinf ? 4 : 0);
    if (parser.GetSize() < skip || parser.GetSize() - skip > mp4::kMaxBoxCopySize)
        return -1;
    std::vector<UInt8> payload(size_t(parser.GetSize() - skip));
    st = mp4::ReadExactly(track.GetDataSource(), parser.GetOffset() + skip, UInt32(payload.size()), payload.data());
    if (st != 0)
        return st;
    if (!isLinf) {
        if (payload.empty())
            return 0;
        PlDataRef data = PlDataCreate(nullptr, payload.data(), PlIndex(payload.size()));
        PlDictionaryRef dictionary = nullptr;
        UInt32 size = sizeof(dictionary);
        st = AudioFormatGetProperty(kAudioFormatProperty_LoudnessDictionaryFromBox, sizeof(data), &data, &size,
                                    &dictionary);
        PlRelease(data);
        if (st == 0)
            out = dictionary;
        else
            PlRelease(dictionary);
        return st;
    }
    if (payload.size() < 5)
        return -1;
    LoudnessBaseRecord record;
    record.downmixID = payload[0];
    record.drcSetID = payload[1];
    record.truePeak = mp4::BE16(&payload[2]);
    record.tpSystem = 0;
    record.tpReliability = 3;
    // The measurement count is bounded by the pairs the box holds.
    const size_t count = std::min<size_t>(payload[4], (payload.size() - 5) / 2);
    for (size_t i = 0; i < count; ++i)
        record.measurements.push_back({payload[5 + 2 * i], payload[6 + 2 * i], 0, 3});
    LoudnessBaseRecord base;
    if (!SelectDefaultLoudnessBase({LoudnessBoxRecord{record}}, base))
        return 0;
    OvPlDictionary params;
    float anchor = 0;
    UInt8 anchorFound = 0;
    st = LinfRecordToLoudnessParameters(params, base, &anchor, &anchorFound);
    if (st != 0)
        return st;
    OvPlDictionary result;
    if (params.Size() != 0)
        result.AddValue(kLoudnessKeyMainParameters, params.GetDictionary());
    if (anchorFound) {
        OvPlDictionary dialogue;
        PlStringRef ituKey = Key("aa itu loudness");
        dialogue.AddFloat32(ituKey, anchor);
        PlRelease(ituKey);
        PlStringRef key = Key("dialogue anchor parameters");
        result.AddValue(key, dialogue.GetDictionary());
        PlRelease(key);
    }
    if (result.Size() != 0)
        out = static_cast<PlDictionaryRef>(PlRetain(result.GetDictionary()));
    return 0;
}

// ------------------------------------------------------------ writers

void MakeUserDataMetaHeader(void* buffer62, UInt32 n)
{
    UInt8* b = static_cast<UInt8*>(buffer62);
    std::memset(b, 0, 62);
    mp4::PutBE32(b, n + 62);
    mp4::PutBE32(b + 4, MP4Type("udta"));
    mp4::PutBE32(b + 8, n + 54);
    mp4::PutBE32(b + 12, MP4Type("meta"));
    mp4::PutBE32(b + 20, 34);
    mp4::PutBE32(b + 24, MP4Type("hdlr"));
    mp4::PutBE32(b + 36, MP4Type("mdir"));
    mp4::PutBE32(b + 40, MP4Type("nrlo"));
    mp4::PutBE32(b + 54, n + 8);
    mp4::PutBE32(b + 58, MP4Type("ilst"));
}

UInt32 GetItemDataType(UInt32 itemType)
{
    const ItemRow* r = FindItem(itemType);
    return r != nullptr ? r->writtenAs : 0;
}

const char* GetItemInfoKey(UInt32 itemType)
{
    const ItemRow* r = FindItem(itemType);
    return r != nullptr ? r->key : nullptr;
}

OSStatus MakeMetadataItem(void* buffer, UInt32 bufferSize, PlDictionaryRef info, UInt32 itemType,
                          UInt32& outItemSize)
{
    if (buffer != nullptr && bufferSize < 16)
        return kMP4ItemMissingError;
    const ItemRow* row = FindItem(itemType);
    if (row == nullptr || row->key == nullptr || itemType == MP4Type("gnre"))
        return kMP4ItemMissingError;
    OvPlDictionary dictionary(info, false);
    PlStringRef key = Key(row->key);
    PlStringRef text = nullptr;
    const bool found = dictionary.GetString(key, text);
    PlRelease(key);
    if (!found || text == nullptr)
        return kMP4DictionaryValueMissingError;

    std::vector<UInt8> payload;
    UInt32 writtenType = itemType;
    UInt32 dataType = row->writtenAs;
    if (itemType == MP4Type("tmpo")) {
        payload.resize(2);
        mp4::PutBE16(payload.data(), UInt16(PlStringGetIntValue(text)));
    } else if (itemType == MP4Type("trkn")) {
        char chars[64];
        uint32_t n = sizeof(chars);
        OvPlString::GetCString(text, chars, n, kPlStringEncodingUTF8);
        const char* p = chars;
        UInt32 track = 0, total = 0;
        bool any = false;
        while (std::isdigit(UInt8(*p))) {
            track = track * 10 + UInt32(*p++ - '0');
            any = true;
        }
        if (*p != '\0') {
            ++p;
            while (std::isdigit(UInt8(*p)))
                total = total * 10 + UInt32(*p++ - '0');
        }
        // A track number without a total keeps its number.
        if (any) {
            payload.assign(8, 0);
            mp4::PutBE16(&payload[2], UInt16(track));
            mp4::PutBE16(&payload[4], UInt16(total));
        }
    } else {
        char chars[257];
        uint32_t n = sizeof(chars);
        const bool isGenre = itemType == C("gen");
        OvPlString::GetCString(text, chars, n, isGenre ? kPlStringEncodingSystem8Bit : kPlStringEncodingUTF8);
        const int genre = isGenre ? ID3GenreIndex(chars) : -1;
        if (genre >= 0) {
            writtenType = MP4Type("gnre");
            dataType = 0;
            payload.resize(2);
            mp4::PutBE16(payload.data(), UInt16(genre + 1));
        } else {
            payload.assign(chars, chars + std::strlen(chars));
        }
    }
    const UInt32 itemSize = UInt32(payload.size()) + 24;
    outItemSize = itemSize;
    if (buffer == nullptr)
        return 0;
    if (bufferSize < itemSize)
        return kMP4ItemMissingError;
    UInt8* b = static_cast<UInt8*>(buffer);
    mp4::PutBE32(b, itemSize);
    mp4::PutBE32(b + 4, writtenType);
    mp4::PutBE32(b + 8, itemSize - 8);
    mp4::PutBE32(b + 12, MP4Type("data"));
    mp4::PutBE32(b + 16, dataType);
    mp4::PutBE32(b + 20, 0);
    if (!payload.empty())
        std::memcpy(b + 24, payload.data(), payload.size());
    return 0;
}

OSStatus MakeMediaKindItem(void* buffer, UInt32 bufferSize, UInt8 value, UInt32 itemType, UInt32& outItemSize)
{
    if (itemType != MP4Type("stik"))
        return kMP4ItemMissingError;
    outItemSize = 25;
    if (buffer == nullptr)
        return 0;
    if (bufferSize < 25)
        return kMP4ItemMissingError;
    UInt8* b = static_cast<UInt8*>(buffer);
    mp4::PutBE32(b, 25);
    mp4::PutBE32(b + 4, MP4Type("stik"));
    mp4::PutBE32(b + 8, 17);
    mp4::PutBE32(b + 12, MP4Type("data"));
    mp4::PutBE32(b + 16, 21);
    mp4::PutBE32(b + 20, 0);
    b[24] = value;
    return 0;
}

UInt32 MakeMeaningItemHeader(void* buffer, const char* name, UInt32 nameLength, UInt32 dataLength)
{
    UInt8* b = static_cast<UInt8*>(buffer);
    mp4::PutBE32(b, nameLength + 64 + dataLength);
    mp4::PutBE32(b + 4, MP4Type("----"));
    mp4::PutBE32(b + 8, 28);
    mp4::PutBE32(b + 12, MP4Type("mean"));
    mp4::PutBE32(b + 16, 0);
    std::memcpy(b + 20, kMP4MeaningNamespace, 16);
    mp4::PutBE32(b + 36, nameLength + 12);
    mp4::PutBE32(b + 40, MP4Type("name"));
    mp4::PutBE32(b + 44, 0);
    std::memcpy(b + 48, name, nameLength);
    UInt8* d = b + 48 + nameLength;
    mp4::PutBE32(d, dataLength + 16);
    mp4::PutBE32(d + 4, MP4Type("data"));
    mp4::PutBE32(d + 8, 1);
    mp4::PutBE32(d + 12, 0);
    return nameLength + 64;
}
