#include "OvServices/AudioFormat/ConverterServices.h"

#include "OvServices/AudioFormat/AudioFormatInternal.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr UInt32 kLPCM = AFCode("lpcm");
constexpr UInt32 kManufacturer = AFCode("nrlo");

bool IsBuiltInPCM(UInt32 formatID)
{
    return formatID == kLPCM || formatID == AFCode("alaw") || formatID == AFCode("ulaw");
}

// Class records of the registry's codec components of one type (and one
// subtype, unless it is 0).
std::vector<CodecClassRecord> Components(UInt32 type, UInt32 subtype)
{
    std::vector<CodecClassRecord> out;
    AudioComponentDescription d{type, subtype, 0, 0, 0};
    for (AudioComponent c = AudioComponentFindNext(nullptr, &d); c != nullptr; c = AudioComponentFindNext(c, &d)) {
        AudioComponentDescription got{};
        if (AudioComponentGetDescription(c, &got) == 0)
            out.push_back({got.componentType, got.componentSubType, got.componentManufacturer});
    }
    return out;
}

// The decoders (decode) or encoders of a format: the built-in nonlinear PCM
// converters for A-law and mu-law, then the codec components.
std::vector<CodecClassRecord> Converters(UInt32 formatID, bool decode)
{
    std::vector<CodecClassRecord> out;
    if (formatID == AFCode("alaw") || formatID == AFCode("ulaw"))
        out.push_back({decode ? AFCode("nlde") : AFCode("nlen"), formatID, kManufacturer});
    if (formatID != 0 && formatID != kLPCM) {
        auto codecs = Components(decode ? kAudioDecoderComponentType : kAudioEncoderComponentType, formatID);
        out.insert(out.end(), codecs.begin(), codecs.end());
    }
    return out;
}

OSStatus FormatIDs(bool decode, UInt32* ioSize, UInt32* ids)
{
    if (ioSize == nullptr)
        return kAudioFormatBadPropertySizeError;
    std::vector<UInt32> all = {kLPCM, AFCode("alaw"), AFCode("ulaw")};
    for (const CodecClassRecord& r : Components(decode ? kAudioDecoderComponentType : kAudioEncoderComponentType, 0))
        all.push_back(r.mSubType);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    const UInt32 bytes = UInt32(all.size() * 4);
    if (ids == nullptr) {
        *ioSize = bytes;
        return 0;
    }
    if (*ioSize != bytes)
        return kAudioFormatBadPropertySizeError;
    std::memcpy(ids, all.data(), bytes);
    return 0;
}

OSStatus DecoderIDs(UInt32* ioSize, UInt32* ids) { return FormatIDs(true, ioSize, ids); }
OSStatus EncoderIDs(UInt32* ioSize, UInt32* ids) { return FormatIDs(false, ioSize, ids); }

OSStatus List(bool decode, UInt32 formatID, UInt32* ioSize, void* buffer)
{
    const std::vector<CodecClassRecord> found = Converters(formatID, decode);
    if (buffer == nullptr)
        return found.empty() ? kAudioFormatUnsupportedDataFormatError : 0;
    if (ioSize == nullptr)
        return kAudioFormatBadPropertySizeError;
    const size_t n = std::min<size_t>(found.size(), *ioSize / sizeof(CodecClassRecord));
    if (n != 0)
        std::memcpy(buffer, found.data(), n * sizeof(CodecClassRecord));
    *ioSize = UInt32(n * sizeof(CodecClassRecord));
    return 0;
}

OSStatus ListDecoders(UInt32 formatID, UInt32* ioSize, void* buffer) { return List(true, formatID, ioSize, buffer); }
OSStatus ListEncoders(UInt32 formatID, UInt32* ioSize, void* buffer) { return List(false, formatID, ioSize, buffer); }
UInt32 CountDecoders(UInt32 formatID) { return UInt32(Converters(formatID, true).size() * 12); }
UInt32 CountEncoders(UInt32 formatID) { return UInt32(Converters(formatID, false).size() * 12); }

bool HasConverter(UInt32 in, UInt32 out)
{
    if (IsBuiltInPCM(in) && IsBuiltInPCM(out))
        return true;
    if (out == kLPCM)
        return !Converters(in, true).empty();
    if (in == kLPCM)
        return !Converters(out, false).empty();
    return false;
}

// Opens the first component of the type for the format: 'nrlo' first.
struct Instance {
    AudioComponentInstance mInstance = nullptr;
    ~Instance()
    {
        if (mInstance != nullptr)
            AudioComponentInstanceDispose(mInstance);
    }
};

OSStatus VariablePackets(UInt32 formatID, UInt32* answer)
{
    if (IsBuiltInPCM(formatID)) {
        *answer = 0;
        return 0;
    }
    for (UInt32 type : {kAudioDecoderComponentType, kAudioEncoderComponentType}) {
        Instance codec;
        if (OpenCodecComponent(formatID, &codec.mInstance, type) != 0)
            continue;
        UInt32 value = 0, size = 4;
        OSStatus st = AudioCodecGetProperty(codec.mInstance, AFCode("vpk?"), &size, &value);
        if (st == 0)
            *answer = value;
        return st;
    }
    return kAudioFormatUnsupportedDataFormatError;
}

// The encoder that a specifier names: a format ID, a stream description, or
// class records whose first names the format and the component to prefer.
bool EncoderTarget(UInt32 size, const void* spec, UInt32& formatID, UInt32& manufacturer)
{
    manufacturer = 0;
    if (spec == nullptr)
        return false;
    if (size == 4) {
        std::memcpy(&formatID, spec, 4);
    } else if (size == sizeof(AudioStreamBasicDescription)) {
        std::memcpy(&formatID, static_cast<const UInt8*>(spec) + 8, 4);
    } else if (size != 0 && size % sizeof(CodecClassRecord) == 0) {
        CodecClassRecord r;
        std::memcpy(&r, spec, sizeof(r));
        formatID = r.mSubType;
        manufacturer = r.mManufacturer;
    } else {
        return false;
    }
    return true;
}

OSStatus EncoderQuestion(UInt32 question, UInt32 specSize, const void* spec, UInt32* ioSize, void* data)
{
    UInt32 formatID = 0, manufacturer = 0;
    if (!EncoderTarget(specSize, spec, formatID, manufacturer) || !HasConverter(kLPCM, formatID))
        return kAudioFormatUnsupportedDataFormatError;
    if (IsBuiltInPCM(formatID)) {
        // The PCM converters have no codec behind them.
        if (question == AFCode("aosr")) {
            if (data == nullptr) {
                *ioSize = 16;
                return 0;
            }
            if (*ioSize != 16)
                return kAudioFormatBadPropertySizeError;
            std::memset(data, 0, 16);
            return 0;
        }
        if (question == AFCode("cmnc")) {
            if (data == nullptr) {
                *ioSize = 4;
                return 0;
            }
            if (*ioSize != 4)
                return kAudioFormatBadPropertySizeError;
            const UInt32 any = 0xFFFFFFFFu;
            std::memcpy(data, &any, 4);
            return 0;
        }
        return kAudioFormatUnsupportedPropertyError;
    }
    Instance codec;
    AudioComponentDescription d{kAudioEncoderComponentType, formatID, manufacturer, 0, 0};
    AudioComponent c = AudioComponentFindNext(nullptr, &d);
    if (c == nullptr || AudioComponentInstanceNew(c, &codec.mInstance) != 0 || codec.mInstance == nullptr)
        return kAudioFormatNoCodecError;
    if (data == nullptr)
        return AudioCodecGetPropertyInfo(codec.mInstance, question, ioSize, nullptr);
    return AudioCodecGetProperty(codec.mInstance, question, ioSize, data);
}

OSStatus CompleteFormat(UInt32, const void*, AudioStreamBasicDescription*)
{
    return kAudioFormatUnsupportedDataFormatError;
}

const AudioFormatConverterServices kDefaults = {
    DecoderIDs,     EncoderIDs,      ListDecoders,    ListEncoders,   CountDecoders,
    CountEncoders,  HasConverter,    VariablePackets, EncoderQuestion, CompleteFormat,
};

std::atomic<const AudioFormatConverterServices*> sServices{&kDefaults};

} // namespace

void SetAudioFormatConverterServices(const AudioFormatConverterServices* services)
{
    sServices.store(services != nullptr ? services : &kDefaults);
}

const AudioFormatConverterServices& GetAudioFormatConverterServices() { return *sServices.load(); }
