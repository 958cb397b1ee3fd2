// The decompression procedures of the fake audio-support library: converters
// for the two test formats of FakeBrevoDecoder.h, the format information of
// their decompressor components, and the table the decoder stage takes.
// Every record and count the stage hands over is checked; a wrong one makes
// the procedure fail, so that a test sees it.
#include "FakeBrevoDecoder.h"
#include "FakeLegacyInternals.h"

#include <cstring>
#include <deque>

namespace {

using namespace fakebrevo;

constexpr uint32_t Fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

template <typename T>
T Read(const void* p, size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + offset, sizeof(T));
    return v;
}

struct Converter {
    uint32_t format = 0;
    uint32_t channels = 0;
    uint32_t shift = 8;
    uint32_t frames = 0; // per packet
    bool warmingUp = false;
    std::deque<int16_t> decoded;
};

uint32_t gLastConfig = 0;
int gOpenConverters = 0;
int gBegins = 0;
int gInfoQueries = 0;

bool KnownFormat(uint32_t format)
{
    return format == kFixedFormat || format == kVariableFormat;
}

void ApplyCookie(const uint8_t* cookie, uint32_t format, uint32_t& shift, uint32_t& frames)
{
    shift = cookie[0] != 0 ? cookie[0] : 8;
    if (format == kFixedFormat)
        frames = cookie[1] != 0 ? cookie[1] : kFixedFrames;
}

// Fills the format information record: compression identifier at 8, frames
// per packet at 10, bytes per packet per channel at 12.
void FillInfo(uint8_t* info, uint32_t format, uint32_t frames)
{
    const int16_t compression = format == kVariableFormat ? -2 : 0;
    const uint16_t framesPerPacket = static_cast<uint16_t>(frames);
    const uint16_t bytes = format == kVariableFormat ? 0 : static_cast<uint16_t>(frames);
    std::memcpy(info + 8, &compression, 2);
    std::memcpy(info + 10, &framesPerPacket, 2);
    std::memcpy(info + 12, &bytes, 2);
}

// Decodes whole packets into the converter; the frames decoded, or -1 for
// malformed data.
long Decode(Converter& c, const uint8_t* data, uint32_t size)
{
    const auto put = [&](int8_t s) { c.decoded.push_back(static_cast<int16_t>(s * (1 << c.shift))); };
    long frames = 0;
    if (c.format == kFixedFormat) {
        const uint32_t packetBytes = c.frames * c.channels;
        for (uint32_t at = 0; at + packetBytes <= size; at += packetBytes) {
            for (uint32_t i = 0; i < packetBytes; ++i)
                put(static_cast<int8_t>(data[at + i]));
            frames += c.frames;
        }
        return frames;
    }
    uint32_t at = 0;
    while (at < size) {
        const uint8_t mode = data[at++];
        const uint32_t need = mode == 0 ? c.frames * c.channels : c.channels;
        if (mode > 1 || size - at < need)
            return -1;
        for (uint32_t f = 0; f < c.frames; ++f)
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                put(static_cast<int8_t>(data[at + (mode == 0 ? f * c.channels + ch : ch)]));
        at += need;
        frames += c.frames;
    }
    return frames;
}

int16_t CompressionInfo(int16_t marker, uint32_t format, int16_t channels, int16_t sampleSize, void* info)
{
    if (marker != -2 || channels != 1 || sampleSize != 16 || !KnownFormat(format))
        return -50;
    FillInfo(static_cast<uint8_t*>(info), format, format == kFixedFormat ? kFixedFrames : kVariableFrames);
    return 0;
}

Instance* DecompressorInstance(void* component)
{
    auto* instance = static_cast<Instance*>(component);
    if (instance == nullptr)
        return nullptr;
    const Description& d = instance->component->desc;
    return d.type == Fourcc("sdec") && KnownFormat(d.subtype) ? instance : nullptr;
}

int16_t GetComponentInfo(void* component, int16_t zero, uint32_t selector, void* value)
{
    Instance* instance = DecompressorInstance(component);
    if (instance == nullptr || zero != 0 || selector != Fourcc("cmfa"))
        return -50;
    // The rate and channels must have been given first.
    const DecompressorSettings& s = instance->settings;
    if (s.rate == 0 || s.channels == 0 || s.channels > 2)
        return -51;
    const Description& d = instance->component->desc;
    uint32_t shift = 8, frames = d.subtype == kFixedFormat ? kFixedFrames : kVariableFrames;
    if (s.cookie.size() == 2)
        ApplyCookie(s.cookie.data(), d.subtype, shift, frames);
    FillInfo(static_cast<uint8_t*>(value), d.subtype, frames);
    ++gInfoQueries;
    return 0;
}

int16_t SetComponentInfo(void* component, int16_t zero, uint32_t selector, void* value)
{
    Instance* instance = DecompressorInstance(component);
    if (instance == nullptr || zero != 0)
        return -50;
    if (selector == Fourcc("cprt"))
        instance->settings.rate = Read<uint32_t>(value, 0);
    else if (selector == Fourcc("cpct"))
        instance->settings.channels = Read<uint32_t>(value, 0);
    else if (selector == Fourcc("wave"))
        instance->settings.cookie.assign(static_cast<uint8_t*>(value), static_cast<uint8_t*>(value) + 2);
    else
        return -50;
    return 0;
}

int16_t OpenConverter(const void* source, const void* destination, void** out)
{
    const uint32_t format = Read<uint32_t>(source, 4);
    const uint16_t channels = Read<uint16_t>(source, 8);
    const uint32_t rate = Read<uint32_t>(source, 12);
    if (Read<uint32_t>(source, 0) != 0x4000 || !KnownFormat(format) || channels < 1 || channels > 2 ||
        Read<uint16_t>(source, 10) != 16 || rate == 0 || Read<uint32_t>(source, 32) != 80 ||
        Read<uint32_t>(source, 36) != 2)
        return -50;
    if (Read<uint32_t>(destination, 0) != 0 || Read<uint32_t>(destination, 4) != Fourcc("twos") ||
        Read<uint16_t>(destination, 8) != channels || Read<uint16_t>(destination, 10) != 16 ||
        Read<uint32_t>(destination, 12) != rate)
        return -51;
    auto* c = new Converter;
    c->format = format;
    c->channels = channels;
    c->frames = format == kFixedFormat ? kFixedFrames : kVariableFrames;
    *out = c;
    ++gOpenConverters;
    return 0;
}

int16_t CloseConverter(void* converter)
{
    delete static_cast<Converter*>(converter);
    --gOpenConverters;
    return 0;
}

int16_t BeginConversion(void* converter)
{
    auto* c = static_cast<Converter*>(converter);
    c->decoded.clear();
    // The first fill after a begin writes nothing and asks to be called
    // again.
    c->warmingUp = true;
    ++gBegins;
    return 0;
}

typedef uint8_t (*InputCallback)(void* context, void** record);

int16_t FillBuffer(void* converter, InputCallback input, void* context, void* out, uint32_t capacity,
                   uint32_t* bytesOut, uint32_t* framesOut, uint32_t* flagsOut)
{
    auto* c = static_cast<Converter*>(converter);
    *bytesOut = *framesOut = *flagsOut = 0;
    if (c->warmingUp) {
        c->warmingUp = false;
        *flagsOut = 1;
        return 0;
    }
    const uint32_t frameBytes = 2 * c->channels;
    const uint32_t room = capacity / frameBytes;
    auto* bytes = static_cast<uint8_t*>(out);
    uint32_t written = 0;
    bool complete = false, ended = false;
    for (;;) {
        while (written < room && c->decoded.size() >= c->channels) {
            for (uint32_t ch = 0; ch < c->channels; ++ch) {
                const uint16_t v = static_cast<uint16_t>(c->decoded.front());
                c->decoded.pop_front();
                *bytes++ = static_cast<uint8_t>(v >> 8);
                *bytes++ = static_cast<uint8_t>(v);
            }
            ++written;
        }
        if (written == room || complete || ended)
            break;
        void* record = nullptr;
        const bool done = input(context, &record) != 0;
        if (record == nullptr || Read<uint32_t>(record, 0) != 0x4000 || Read<uint32_t>(record, 4) != c->format ||
            Read<uint32_t>(record, 32) != 80 || Read<uint32_t>(record, 36) != 2)
            return -60;
        const uint32_t count = Read<uint32_t>(record, 16);
        const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Read<uint64_t>(record, 20)));
        const uint32_t size = Read<uint32_t>(record, 40);
        if (count == 0) {
            if (done)
                return -61; // a complete request supplies something
            ended = true;
            continue;
        }
        if (data == nullptr)
            return -62;
        const long frames = Decode(*c, data, size);
        if (frames < 0)
            return -63;
        if (static_cast<uint32_t>(frames) != count)
            return -64; // the record's frame count must match its data
        complete = done;
    }
    *bytesOut = written * frameBytes;
    *framesOut = written;
    *flagsOut = written == 0 && !ended ? 1 : 0;
    return 0;
}

int16_t SetConverterInfo(void* converter, uint32_t selector, const void* value)
{
    auto* c = static_cast<Converter*>(converter);
    if (selector == Fourcc("cpct"))
        return Read<uint32_t>(value, 0) == c->channels ? 0 : -50;
    if (selector == Fourcc("wave")) {
        ApplyCookie(static_cast<const uint8_t*>(value), c->format, c->shift, c->frames);
        return 0;
    }
    if (selector == Fourcc("dcfg")) {
        gLastConfig = Read<uint32_t>(value, 0);
        return gLastConfig == kRefusedConfig ? kRefusedConfigStatus : 0;
    }
    return -50;
}

int16_t Unused()
{
    return -4;
}

struct Entry {
    void* proc;
    void* padding;
};
Entry gTable[11];

template <typename F>
void* P(F f)
{
    return reinterpret_cast<void*>(f);
}

} // namespace

extern "C" {

FAKE_EXPORT void GetBrevoProcAddresses(void** outTable)
{
    void* procs[11] = {P(CompressionInfo), P(GetComponentInfo), P(SetComponentInfo), P(OpenConverter),
                       P(CloseConverter), P(BeginConversion), P(Unused), P(Unused),
                       P(FillBuffer), P(Unused), P(SetConverterInfo)};
    for (int i = 0; i < 11; ++i)
        gTable[i] = Entry{procs[i], nullptr};
    *outTable = gTable;
}

FAKE_EXPORT uint32_t FakeBrevoLastConfig()
{
    return gLastConfig;
}
FAKE_EXPORT int FakeBrevoOpenConverters()
{
    return gOpenConverters;
}
FAKE_EXPORT int FakeBrevoBegins()
{
    return gBegins;
}
FAKE_EXPORT int FakeBrevoInfoQueries()
{
    return gInfoQueries;
}
}
