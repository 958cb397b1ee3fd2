#include "AudioFormatPropertiesFuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioFormat.h>

#include <Pellan/Pellan.h>

#include <cstring>
#include <vector>

namespace {

// How a property's specifier is shaped.
enum class Spec {
    Bytes,      // plain bytes (IDs, descriptions, layouts, descriptors, tags, texts)
    Layout,     // a whole layout whatever the size given ('chha' takes 8 and reads the layout)
    FormatInfo, // 'flst', 'ofls': a description and a cookie reference
    LayoutPair, // two layout references
    Balance,    // 24 bytes, a layout reference at 16
    Panning,    // 32 bytes, a layout reference at 24
    Setup,      // 88 bytes, a cookie size at 76 and its reference at 80
    DictRef,    // a reference to a dictionary reference
    DictValue,  // the dictionary reference itself
    ArrayRef,   // a reference to an array of dictionaries
    DataRef,    // a reference to a data reference
};

struct Property {
    AudioFormatPropertyID id;
    Spec spec;
    bool object; // the answer is an object reference the caller releases
};

const Property kProperties[] = {
    {kAudioFormatProperty_DecodeFormatIDs, Spec::Bytes, false},
    {kAudioFormatProperty_EncodeFormatIDs, Spec::Bytes, false},
    {kAudioFormatProperty_MPEGPacketDescription, Spec::Bytes, false},
    {kAudioFormatProperty_AvailableEncodeBitRates, Spec::Bytes, false},
    {kAudioFormatProperty_AvailableEncodeChannelLayoutTags, Spec::Bytes, false},
    {kAudioFormatProperty_AvailableEncodeSampleRates, Spec::Bytes, false},
    {kAudioFormatProperty_AlbumLoudness, Spec::ArrayRef, true},
    {kAudioFormatProperty_Decoders, Spec::Bytes, false},
    {kAudioFormatProperty_Encoders, Spec::Bytes, false},
    {kAudioFormatProperty_AvailableEncodeNumberChannels, Spec::Bytes, false},
    {kAudioFormatProperty_BalanceFade, Spec::Balance, false},
    {kAudioFormatProperty_BitmapForLayoutTag, Spec::Bytes, false},
    {kAudioFormatProperty_AreChannelLayoutsEquivalent, Spec::LayoutPair, false},
    {kAudioFormatProperty_ChannelLayoutHash, Spec::Layout, false},
    {kAudioFormatProperty_StreamSetupRecord, Spec::Setup, false},
    {kAudioFormatProperty_ChannelMap, Spec::LayoutPair, false},
    {kAudioFormatProperty_LoudnessScalar, Spec::DictRef, false},
    {kAudioFormatProperty_ChannelLayoutForBitmap, Spec::Bytes, false},
    {kAudioFormatProperty_ChannelLayoutForTag, Spec::Bytes, false},
    {kAudioFormatProperty_TagForChannelLayout, Spec::Bytes, false},
    {kAudioFormatProperty_ChannelName, Spec::Bytes, true},
    {kAudioFormatProperty_ChannelShortName, Spec::Bytes, true},
    {kAudioFormatProperty_DecoderDirect, Spec::Bytes, false},
    {kAudioFormatProperty_DecoderConfigChannelLayout, Spec::Bytes, false},
    {kAudioFormatProperty_DecoderConfigStreamDescription, Spec::Bytes, false},
    {kAudioFormatProperty_ESDescriptorToDecoderConfig, Spec::Bytes, false},
    {kAudioFormatProperty_DecoderConfigToESDescriptor, Spec::Bytes, false},
    {kAudioFormatProperty_ESDSChannelLayout, Spec::Bytes, false},
    {kAudioFormatProperty_ESDSStreamDescription, Spec::Bytes, false},
    {kAudioFormatProperty_FormatIsExternallyFramed, Spec::Bytes, false},
    {kAudioFormatProperty_FormatList, Spec::FormatInfo, false},
    {kAudioFormatProperty_FormatInfo, Spec::Bytes, false},
    {kAudioFormatProperty_FormatName, Spec::Bytes, true},
    {kAudioFormatProperty_FirstPlayableFormatFromList, Spec::Bytes, false},
    {kAudioFormatProperty_FormatIsVBR, Spec::Bytes, false},
    {kAudioFormatProperty_HardwareDecoderCapable, Spec::Bytes, false},
    {kAudioFormatProperty_HardwareEncoderCapable, Spec::Bytes, false},
    {kAudioFormatProperty_ID3TagToDictionary, Spec::Bytes, true},
    {kAudioFormatProperty_ID3TagSize, Spec::Bytes, false},
    {kAudioFormatProperty_SampleDescriptionFormatID, Spec::Bytes, false},
    {kAudioFormatProperty_SampleDescriptionMagicCookie, Spec::Bytes, false},
    {kAudioFormatProperty_LoudnessBoxFromDictionary, Spec::DictRef, true},
    {kAudioFormatProperty_LoudnessDictionaryFromBox, Spec::DataRef, true},
    {kAudioFormatProperty_ChannelLayoutName, Spec::Bytes, true},
    {kAudioFormatProperty_ChannelLayoutSimpleName, Spec::Bytes, true},
    {kAudioFormatProperty_MatrixMixMap, Spec::LayoutPair, false},
    {kAudioFormatProperty_NumberOfChannelsForLayout, Spec::Bytes, false},
    {kAudioFormatProperty_Normalization, Spec::DictRef, false},
    {kAudioFormatProperty_OutputFormatList, Spec::FormatInfo, false},
    {kAudioFormatProperty_PanningMatrix, Spec::Panning, false},
    {kAudioFormatProperty_PacketTableInfoFromText, Spec::Bytes, false},
    {kAudioFormatProperty_TovelleGainDecibels, Spec::DictRef, false},
    {kAudioFormatProperty_TagsForNumberOfChannels, Spec::Bytes, false},
    {kAudioFormatProperty_ValidateChannelLayout, Spec::Bytes, false},
    {kAudioFormatProperty_TovelleGainDecibelsByValue, Spec::DictValue, false},
    {kAudioFormatProperty_SetupRecordStreamDescription, Spec::Bytes, false},
    {kAudioFormatProperty_SetupRecordChannelLayout, Spec::Bytes, false},
    {kAudioFormatProperty_SetupRecordMagicCookie, Spec::Bytes, false},
    {kAudioFormatProperty_SetupRecordPrimingFrames, Spec::Bytes, false},
};
constexpr size_t kPropertyCount = sizeof kProperties / sizeof kProperties[0];

// The input, consumed front to back; zeros once it is used up.
using Reader = fuzztest::ByteReader;

// Everything a request made, released when it ends.
struct Arena {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<PlTypeRef> objects;
    ~Arena()
    {
        for (PlTypeRef o : objects)
            PlRelease(o);
    }
    uint8_t* Block(size_t n)
    {
        blocks.emplace_back(n == 0 ? 1 : n, 0);
        return blocks.back().data();
    }
    template <typename T>
    T Keep(T object)
    {
        if (object != nullptr)
            objects.push_back(object);
        return object;
    }
};

// A specifier size: the shape's own, or one the input chooses.
size_t SpecSize(Reader& r, size_t nominal)
{
    const uint8_t c = r.U8();
    if (c < 160)
        return nominal;
    if (c < 200)
        return c - 160;
    return size_t(r.U8()) * 4 + (c & 3);
}

// A layout whose description count the input chooses and whose memory holds
// that many descriptions.
const AudioChannelLayout* MakeLayout(Reader& r, Arena& a)
{
    static const UInt32 kTags[] = {0x00640001, 0x00650002, 0x00720003, 0x007C0006, 0x007F0008, 0x00930008,
                                   0x00010000, 0x00000000, 0x00B70008, 0xFFFF0000};
    const uint8_t how = r.U8();
    const UInt32 count = how & 7;
    auto* layout = reinterpret_cast<AudioChannelLayout*>(a.Block(12 + 20 * size_t(count > 0 ? count : 1)));
    layout->mChannelLayoutTag = (how & 0x80) ? r.U32() : kTags[(how >> 3) % 10];
    layout->mChannelBitmap = (how & 0x40) ? r.U32() : 0;
    layout->mNumberChannelDescriptions = count;
    for (UInt32 i = 0; i < count; ++i) {
        AudioChannelDescription& d = layout->mChannelDescriptions[i];
        d.mChannelLabel = r.U8() < 200 ? r.U8() : r.U32();
        d.mChannelFlags = r.U8() & 7;
        for (float& c : d.mCoordinates) {
            const UInt32 bits = r.U32();
            std::memcpy(&c, &bits, 4);
        }
    }
    return layout;
}

PlTypeRef MakeValue(Reader& r, Arena& a, int depth);

PlMutableDictionaryRef MakeDictionary(Reader& r, Arena& a, int depth)
{
    static const char* const kKeys[] = {"tovelle info", "main loudness parameters", "album loudness parameters",
                                        "dialogue anchor parameters", "aa itu loudness", "aa itu true peak",
                                        "aa itu sample peak", "anchor loudness", "media kind",
                                        "bit depth pcm master", "ISO loudness box", "precalculated tl adjustment",
                                        "tl ave perceived power coeff", "tl max perceived power coeff",
                                        "tl peak amplitude", "aa ebu loudness range"};
    PlMutableDictionaryRef d = a.Keep(
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks));
    const uint8_t entries = r.U8() & 7;
    for (uint8_t i = 0; i < entries && !r.Done(); ++i) {
        PlStringRef key =
            a.Keep(PlStringCreateWithCString(nullptr, kKeys[r.U8() % 16], kPlStringEncodingUTF8));
        PlTypeRef value = MakeValue(r, a, depth + 1);
        if (key != nullptr && value != nullptr)
            PlDictionarySetValue(d, key, value);
    }
    return d;
}

PlTypeRef MakeValue(Reader& r, Arena& a, int depth)
{
    switch (r.U8() % (depth < 3 ? 6 : 4)) {
    case 0: {
        SInt64 v = SInt64(UInt64(r.U32()) << 32 | r.U32());
        return a.Keep(PlNumberCreate(nullptr, kPlNumberSInt64Type, &v));
    }
    case 1: {
        const UInt64 bits = UInt64(r.U32()) << 32 | r.U32();
        double v;
        std::memcpy(&v, &bits, 8); // NaN, infinities and huge values included
        return a.Keep(PlNumberCreate(nullptr, kPlNumberFloat64Type, &v));
    }
    case 2: {
        size_t n = 0;
        const uint8_t* p = r.Take(r.U8() & 31, n);
        return a.Keep(PlStringCreateWithBytes(nullptr, p, PlIndex(n), kPlStringEncodingUTF8, false));
    }
    case 3: {
        size_t n = 0;
        const uint8_t* p = r.Take(r.U8(), n);
        return a.Keep(PlDataCreate(nullptr, p, PlIndex(n)));
    }
    case 4: return MakeDictionary(r, a, depth);
    default: {
        const uint8_t n = r.U8() & 3;
        std::vector<const void*> values;
        for (uint8_t i = 0; i < n; ++i)
            if (PlTypeRef v = MakeValue(r, a, depth + 1))
                values.push_back(v);
        return a.Keep(PlArrayCreate(nullptr, values.data(), PlIndex(values.size()), &kPlTypeArrayCallBacks));
    }
    }
}

// One request; true when GetProperty answered 0.
bool Request(Reader& r)
{
    const Property& p = kProperties[r.U8() % kPropertyCount];
    Arena a;
    const void* spec = nullptr;
    size_t specSize = 0;
    switch (p.spec) {
    case Spec::Bytes: {
        static const size_t kNominal[8] = {4, 8, 12, 20, 40, 48, 72, 96};
        size_t want = SpecSize(r, kNominal[r.U8() & 7]);
        if (r.U8() < 64)
            want = 12 + 20 * size_t(r.U8() & 7); // a layout of its own count
        size_t got = 0;
        const uint8_t* p8 = r.Take(want, got);
        uint8_t* copy = a.Block(want);
        std::memcpy(copy, p8, got);
        spec = copy;
        specSize = want;
        break;
    }
    case Spec::FormatInfo: {
        const size_t size = SpecSize(r, r.U8() & 1 ? sizeof(AudioFormatInfoWithCodec) : sizeof(AudioFormatInfo));
        uint8_t* block = a.Block(std::max<size_t>(size, sizeof(AudioFormatInfoWithCodec)));
        size_t got = 0;
        std::memcpy(block, r.Take(40, got), got);
        size_t cookieSize = 0;
        const uint8_t* cookie = r.Take(r.U8() < 128 ? r.U8() : size_t(r.U8()) * 8, cookieSize);
        uint8_t* cookieCopy = a.Block(cookieSize);
        std::memcpy(cookieCopy, cookie, cookieSize);
        auto* info = reinterpret_cast<AudioFormatInfoWithCodec*>(block);
        info->mMagicCookie = cookieSize != 0 || r.U8() < 200 ? cookieCopy : nullptr;
        info->mMagicCookieSize = UInt32(cookieSize);
        info->mCodec = CodecClassRecord{r.U32(), r.U32(), r.U32()};
        spec = block;
        specSize = size;
        break;
    }
    case Spec::Layout:
        spec = MakeLayout(r, a);
        specSize = SpecSize(r, 8);
        break;
    case Spec::LayoutPair: {
        auto** pair = reinterpret_cast<const AudioChannelLayout**>(a.Block(2 * sizeof(void*)));
        pair[0] = MakeLayout(r, a);
        pair[1] = MakeLayout(r, a);
        spec = pair;
        specSize = SpecSize(r, 2 * sizeof(void*));
        break;
    }
    case Spec::Balance:
    case Spec::Panning: {
        const size_t size = p.spec == Spec::Balance ? 24 : 32;
        uint8_t* block = a.Block(size);
        size_t got = 0;
        std::memcpy(block, r.Take(size - 8, got), got);
        const AudioChannelLayout* layout = r.U8() < 240 ? MakeLayout(r, a) : nullptr;
        std::memcpy(block + size - 8, &layout, sizeof layout);
        spec = block;
        specSize = SpecSize(r, size);
        break;
    }
    case Spec::Setup: {
        uint8_t* block = a.Block(88);
        size_t got = 0;
        std::memcpy(block, r.Take(76, got), got);
        size_t cookieSize = 0;
        const uint8_t* cookie = r.Take(r.U8(), cookieSize);
        uint8_t* cookieCopy = a.Block(cookieSize);
        std::memcpy(cookieCopy, cookie, cookieSize);
        const UInt32 size32 = UInt32(cookieSize);
        std::memcpy(block + 76, &size32, 4);
        const void* ref = r.U8() < 230 ? cookieCopy : nullptr;
        std::memcpy(block + 80, &ref, sizeof ref);
        spec = block;
        specSize = SpecSize(r, 88);
        break;
    }
    case Spec::DictRef:
    case Spec::DictValue: {
        PlDictionaryRef d = MakeDictionary(r, a, 0);
        auto** holder = reinterpret_cast<PlDictionaryRef*>(a.Block(sizeof(void*)));
        *holder = d;
        spec = p.spec == Spec::DictRef ? static_cast<const void*>(holder) : static_cast<const void*>(d);
        specSize = SpecSize(r, sizeof(void*));
        break;
    }
    case Spec::ArrayRef: {
        const uint8_t n = r.U8() & 7;
        std::vector<const void*> values;
        for (uint8_t i = 0; i < n; ++i)
            values.push_back(r.U8() < 220 ? static_cast<PlTypeRef>(MakeDictionary(r, a, 0)) : MakeValue(r, a, 2));
        PlArrayRef array =
            a.Keep(PlArrayCreate(nullptr, values.data(), PlIndex(values.size()), &kPlTypeArrayCallBacks));
        auto** holder = reinterpret_cast<PlArrayRef*>(a.Block(sizeof(void*)));
        *holder = array;
        spec = holder;
        specSize = SpecSize(r, sizeof(void*));
        break;
    }
    case Spec::DataRef: {
        size_t n = 0;
        const uint8_t* bytes = r.Take(size_t(r.U8()) * 2, n);
        PlDataRef d = a.Keep(PlDataCreate(nullptr, bytes, PlIndex(n)));
        auto** holder = reinterpret_cast<PlDataRef*>(a.Block(sizeof(void*)));
        *holder = d;
        spec = holder;
        specSize = SpecSize(r, sizeof(void*));
        break;
    }
    }
    if (r.U8() == 0xFF)
        spec = nullptr;

    UInt32 infoSize = 0;
    const OSStatus infoStatus = AudioFormatGetPropertyInfo(p.id, UInt32(specSize), spec, &infoSize);
    // The room: what the information call said (bounded), or the input's.
    const uint8_t roomChoice = r.U8();
    size_t room = roomChoice < 128 && infoStatus == 0 ? std::min<size_t>(infoSize, 1 << 20)
                                                      : (roomChoice < 192 ? roomChoice & 63 : size_t(r.U8()) * 8);
    if (p.object && room < sizeof(void*))
        room = roomChoice & 1 ? sizeof(void*) : room;
    std::vector<uint8_t> out(room + 8, 0);
    // The data of 'fmti' is a description filled in part on input.
    size_t got = 0;
    std::memcpy(out.data(), r.Take(std::min<size_t>(room, 40), got), got);
    UInt32 size = UInt32(room);
    const OSStatus status = AudioFormatGetProperty(p.id, UInt32(specSize), spec, &size, room != 0 ? out.data() : nullptr);
    if (status == 0 && p.object && size >= sizeof(void*) && room >= sizeof(void*)) {
        PlTypeRef object = nullptr;
        std::memcpy(&object, out.data(), sizeof object);
        if (object != nullptr)
            PlRelease(object);
    }
    return status == 0;
}

} // namespace

int FuzzAudioFormatProperties(const uint8_t* data, size_t size)
{
    Reader r{data, size};
    int answered = 0;
    for (int i = 0; i < 32 && !r.Done(); ++i)
        answered += Request(r) ? 1 : 0;
    return answered;
}
