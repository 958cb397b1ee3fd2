#include "DamagedStreamFuzz.h"
#include "DamagedMP4Fuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>
#include <Tonivex/ExtAudioFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using fuzztest::Draws;
using fuzztest::DrawsFromSeed;
using fuzztest::Input;
using fuzztest::InputSize;
using fuzztest::ReadInput;

constexpr size_t kControlBytes = 5;
constexpr UInt32 kFormatAAC = 0x61616320; // 'aac '

bool IsMPEG(UInt32 formatID)
{
    return formatID == 0x2E6D7031 || formatID == 0x2E6D7032 || formatID == 0x2E6D7033; // '.mp1' '.mp2' '.mp3'
}

// A frame header at p (n bytes there): its frame length, rate, channels and
// (MPEG audio) layer; 0 length when it is none.
struct Header {
    uint32_t length = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t layer = 0;
};

// ADTS (ISO/IEC 13818-7): 12 sync bits, layer 0, a rate index below 13, a
// length beyond its own header, one raw data block.
Header ADTSHeaderAt(const uint8_t* p, size_t n)
{
    static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
    Header h;
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return h;
    const uint32_t rateIndex = (p[2] >> 2) & 15;
    const uint32_t headerSize = (p[1] & 1) ? 7 : 9;
    const uint32_t length = ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    if (rateIndex > 12 || length <= headerSize || (p[6] & 3) != 0 || (((p[1] >> 3) & 1) == 1 && (p[2] >> 6) == 3))
        return h;
    h.length = length;
    h.rate = kRates[rateIndex];
    h.channels = ((p[2] & 1u) << 2) | (p[3] >> 6);
    return h;
}

// MPEG audio (ISO/IEC 11172-3, 13818-3 and the 2.5 extension): 11 sync
// bits, a version and layer that exist, a bit rate index of 1 to 14, a rate
// index below 3.
Header MPEGHeaderAt(const uint8_t* p, size_t n)
{
    static const uint16_t kBitRates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const uint32_t kRates[3] = {44100, 48000, 32000};
    Header h;
    if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return h;
    const uint32_t version = (p[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const uint32_t layer = (p[1] >> 1) & 3;   // 1: III, 2: II, 3: I
    const uint32_t bitIndex = p[2] >> 4;
    const uint32_t rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitIndex == 0 || bitIndex == 15 || rateIndex == 3)
        return h;
    const bool v1 = version == 3;
    const uint32_t rate = kRates[rateIndex] >> (v1 ? 0 : version == 2 ? 1 : 2);
    const uint32_t kbps = kBitRates[v1 ? 0 : 1][3 - layer][bitIndex];
    const uint32_t padding = (p[2] >> 1) & 1;
    uint32_t length;
    if (layer == 3)
        length = (12 * kbps * 1000 / rate + padding) * 4;
    else if (layer == 1 && !v1)
        length = 72 * kbps * 1000 / rate + padding;
    else
        length = 144 * kbps * 1000 / rate + padding;
    h.length = length;
    h.rate = rate;
    h.channels = ((p[3] >> 6) == 3) ? 1 : 2;
    h.layer = 4 - layer;
    return h;
}

using HeaderReader = Header (*)(const uint8_t*, size_t);

// A frame of the stream the file describes: its rate, its channels (0: any)
// and, for MPEG audio, its layer (0: any). A file is read through one
// layer's decoder, so frames of another layer are not its stream.
struct StreamShape {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t layer = 0;
};

bool Matches(const Header& h, const StreamShape& s)
{
    return h.length != 0 && h.rate == s.rate && (s.channels == 0 || h.channels == s.channels) &&
           (s.layer == 0 || h.layer == s.layer);
}

// The intact frames (where each starts and its length) and the places
// where their chain breaks. An MPEG audio reader looks for the next frame of
// its stream past at most ten headers of other streams (the file ends
// there), so for MPEG audio the frames after ten such headers in a row are
// not owed.
struct Scan {
    long long frames = 0;
    long long breaks = 0;
    std::vector<std::pair<size_t, size_t>> at;
};

Scan ScanIntact(const std::vector<uint8_t>& b, HeaderReader read, const StreamShape& shape)
{
    Scan s;
    bool inChain = false;
    const bool mpeg = read == MPEGHeaderAt;
    int foreign = 0; // headers of other streams since the last of this one's
    for (size_t p = 0; p < b.size();) {
        const Header h = read(b.data() + p, b.size() - p);
        const size_t end = p + h.length;
        bool intact = Matches(h, shape) && end <= b.size();
        if (intact && end < b.size()) {
            const Header next = read(b.data() + end, b.size() - end);
            intact = Matches(next, shape) || b.size() - end < 7;
        }
        if (intact) {
            ++s.frames;
            s.at.emplace_back(p, h.length);
            inChain = true;
            foreign = 0;
            p = end;
        } else {
            if (inChain)
                ++s.breaks;
            inChain = false;
            if (h.length != 0 && !Matches(h, shape)) {
                if (mpeg && s.frames > 0 && ++foreign == 10)
                    break;
            } else if (h.length != 0) {
                foreign = 0;
            }
            ++p;
        }
    }
    return s;
}

// The intact ADTS frames whose payload the decoder of the file's format
// refuses (a produce status of failure), fed to it in order. The converter
// passes over such a packet without a status while fewer than four come in a
// row (a read meeting the fourth fails), so their frames are not owed.
long long RefusedPayloads(const std::vector<uint8_t>& b, const Scan& scan, const AudioStreamBasicDescription& format,
                          const std::vector<uint8_t>& cookie)
{
    const AudioComponentDescription desc = {kAudioDecoderComponentType, format.mFormatID, 0, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    AudioCodec codec = nullptr;
    if (component == nullptr || AudioComponentInstanceNew(component, &codec) != 0)
        return 0;
    long long refused = 0;
    if (AudioCodecInitialize(codec, &format, nullptr, cookie.empty() ? nullptr : cookie.data(),
                             UInt32(cookie.size())) == 0) {
        std::vector<uint8_t> out(size_t(4096) * 8 * 4);
        for (const auto& [at, length] : scan.at) {
            const size_t header = (b[at + 1] & 1) ? 7 : 9;
            if (length <= header)
                continue;
            const AudioStreamPacketDescription d = {0, 0, UInt32(length - header)};
            UInt32 bytes = d.mDataByteSize, packets = 1;
            if (AudioCodecAppendInputData(codec, b.data() + at + header, &bytes, &packets, &d) != 0)
                continue;
            UInt32 room = UInt32(out.size()), count = 1, status = 0;
            AudioCodecProduceOutputPackets(codec, out.data(), &room, &count, nullptr, &status);
            if (status == kAudioCodecProduceOutputPacketFailure)
                ++refused;
        }
    }
    AudioComponentInstanceDispose(codec);
    return refused;
}

// Damages a few frame headers: a sync bit, a length bit, a reserved rate or
// layer, as the control byte and seed choose.
void DamageHeaders(std::vector<uint8_t>& b, HeaderReader read, uint32_t count, Draws& draws)
{
    std::vector<size_t> headers;
    for (size_t p = 0; p + 4 < b.size(); ++p)
        if (read(b.data() + p, b.size() - p).length != 0)
            headers.push_back(p);
    for (uint32_t i = 0; i < count && !headers.empty(); ++i) {
        const size_t at = headers[draws.Below(UInt32(headers.size()))];
        switch (draws.Below(4)) {
        case 0: b[at + 1] ^= uint8_t(0x80 >> draws.Below(3)); break; // the sync word
        case 1: if (at + 4 < b.size()) b[at + 4] ^= uint8_t(1u << draws.Below(8)); break; // a length or bit-rate bit
        case 2: b[at + 2] |= 0x3C; break;                                                   // a reserved rate
        default: b[at] = uint8_t(draws.Below(256)); break;
        }
    }
}

// ---- MPEG audio: one damaged header among the first frames -------------
// With bit 5 of the control byte, an MPEG audio stream has the header of
// one of its first twelve frames damaged as a bad copy leaves it: the
// version bit flipped, bit 7 of the sync byte flipped, or the sync byte
// overwritten (the frame by the second seed byte mod 12, the kind by the
// third mod 3). Where the undamaged stream chains intact from its first
// frame to six frames past the damaged one, and nothing else damages it or
// moves its start, the file must open, be described by its own frames and
// read, with the trim of its encoder header when the damage is past that
// header's frame (one bad header costs that frame, never the stream).
struct EarlyDamage {
    bool mustOpen = false;
    uint32_t frame = 0;
    StreamShape shape;
};

// Whether a file of these bytes opens as MPEG audio of the shape (rate,
// layer, mono or not). Bytes that another format claims (ADTS frames before
// the MPEG stream, say) open as that format with the damage or without.
bool OpensAs(const std::vector<uint8_t>& bytes, const StreamShape& shape)
{
    Input in{bytes.data(), bytes.size()};
    AudioFileID file = nullptr;
    if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, kAudioFileMP3Type, &file) != 0)
        return false;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    const bool described = AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format) == 0 &&
                           IsMPEG(format.mFormatID) && UInt32(format.mSampleRate) == shape.rate &&
                           format.mFormatID - 0x2E6D7030 == shape.layer &&
                           (format.mChannelsPerFrame == 1) == (shape.channels == 1);
    AudioFileClose(file);
    return described;
}

// The packet table info (priming, remainder, valid frames) a file of these
// bytes states; false when it opens without one or not at all.
bool StatedTrim(const std::vector<uint8_t>& bytes, AudioFilePacketTableInfo& info)
{
    Input in{bytes.data(), bytes.size()};
    AudioFileID file = nullptr;
    if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, kAudioFileMP3Type, &file) != 0)
        return false;
    UInt32 size = sizeof info;
    const bool stated = AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info) == 0;
    AudioFileClose(file);
    return stated;
}

EarlyDamage DamageAnEarlyMPEGHeader(std::vector<uint8_t>& b, uint32_t frame, uint32_t kind)
{
    EarlyDamage result;
    // The stream's first frame: the first header whose frame the next header
    // of its shape follows.
    size_t p = 0;
    StreamShape shape;
    for (; p + 4 <= b.size(); ++p) {
        const Header h = MPEGHeaderAt(b.data() + p, b.size() - p);
        if (h.length == 0 || p + h.length + 4 > b.size())
            continue;
        shape = StreamShape{h.rate, h.channels, h.layer};
        if (Matches(MPEGHeaderAt(b.data() + p + h.length, b.size() - p - h.length), shape))
            break;
    }
    std::vector<size_t> chain;
    while (p + 4 <= b.size() && chain.size() < frame + 7) {
        const Header h = MPEGHeaderAt(b.data() + p, b.size() - p);
        if (!Matches(h, shape) || p + h.length > b.size())
            break;
        chain.push_back(p);
        p += h.length;
    }
    if (chain.size() <= frame)
        return result;
    const size_t at = chain[frame];
    switch (kind) {
    case 0: b[at + 1] ^= 0x08; break; // the version bit
    case 1: b[at] ^= 0x80; break;     // bit 7 of the sync byte
    default: b[at] = 0x00; break;     // the sync byte overwritten
    }
    result.mustOpen = chain.size() >= frame + 7;
    result.frame = frame;
    result.shape = shape;
    return result;
}

// Damages the payload of one of the first six ADTS frames, its header
// intact: one to three of its bits flipped.
void DamageEarlyADTSPayload(std::vector<uint8_t>& b, Draws& draws)
{
    const uint32_t target = draws.Below(6);
    size_t p = 0;
    for (uint32_t frame = 0; p < b.size(); ++frame) {
        const Header h = ADTSHeaderAt(b.data() + p, b.size() - p);
        if (h.length == 0 || p + h.length > b.size())
            return;
        const size_t header = (b[p + 1] & 1) ? 7 : 9;
        if (frame == target) {
            for (uint32_t n = 1 + draws.Below(3); n-- > 0;) {
                const size_t bit = draws.Below(UInt32((h.length - header) * 8));
                b[p + header + bit / 8] ^= uint8_t(1u << (bit % 8));
            }
            return;
        }
        p += h.length;
    }
}

// The frames the last read named as left out.
long long LostFrames(ExtAudioFileRef ext)
{
    UInt32 size = 0;
    if (ExtAudioFileGetPropertyInfo(ext, kExtAudioFileProperty_LostFrames, &size, nullptr) != 0 || size == 0)
        return 0;
    std::vector<ExtAudioFileLostFrames> lost(size / sizeof(ExtAudioFileLostFrames));
    size = UInt32(lost.size() * sizeof(ExtAudioFileLostFrames));
    if (ExtAudioFileGetProperty(ext, kExtAudioFileProperty_LostFrames, &size, lost.data()) != 0)
        return 0;
    long long frames = 0;
    for (const ExtAudioFileLostFrames& l : lost)
        frames += l.mFrameCount;
    return frames;
}

// ---- MPEG audio through AudioFileStream: loudness ----------------------
// The stream parsed in pieces of the given size, its packets copied out as
// a streaming player copies them (bytes and sizes) and decoded by a
// converter of their own to float, as far as the first format announced.
struct StreamDecode {
    AudioStreamBasicDescription format{};
    std::vector<std::vector<uint8_t>> packets;
    std::vector<float> samples;
};

StreamDecode DecodeThroughAudioFileStream(const std::vector<uint8_t>& bytes, size_t piece)
{
    StreamDecode d;
    auto listener = [](void* user, AudioFileStreamID id, AudioFileStreamPropertyID property, UInt32*) {
        auto* r = static_cast<StreamDecode*>(user);
        if (property == kAudioFileStreamProperty_DataFormat && r->format.mFormatID == 0) {
            UInt32 size = sizeof r->format;
            AudioFileStreamGetProperty(id, property, &size, &r->format);
        }
    };
    auto packets = [](void* user, UInt32, UInt32 count, const void* data, AudioStreamPacketDescription* descriptions) {
        auto* r = static_cast<StreamDecode*>(user);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (UInt32 i = 0; i < count && descriptions != nullptr && r->packets.size() < 20000; ++i)
            r->packets.emplace_back(p + descriptions[i].mStartOffset,
                                    p + descriptions[i].mStartOffset + descriptions[i].mDataByteSize);
    };
    AudioFileStreamID stream = nullptr;
    if (AudioFileStreamOpen(&d, listener, packets, kAudioFileMP3Type, &stream) != 0)
        return d;
    for (size_t at = 0; at < bytes.size(); at += std::min(piece, bytes.size() - at))
        if (AudioFileStreamParseBytes(stream, UInt32(std::min(piece, bytes.size() - at)), bytes.data() + at, 0) != 0)
            break;
    AudioFileStreamClose(stream);
    const AudioStreamBasicDescription& f = d.format;
    if (!IsMPEG(f.mFormatID) || f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > 2 || f.mFramesPerPacket == 0 ||
        !(f.mSampleRate > 0))
        return d;
    const AudioStreamBasicDescription pcm{f.mSampleRate, kAudioFormatLinearPCM,
                                          kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                          4 * f.mChannelsPerFrame, 1, 4 * f.mChannelsPerFrame,
                                          f.mChannelsPerFrame, 32, 0};
    AudioConverterRef converter = 0;
    if (AudioConverterNew(&f, &pcm, &converter) != 0)
        return d;
    struct Feed {
        const StreamDecode* decode;
        size_t next = 0;
        AudioStreamPacketDescription description{};
    } feed{&d};
    auto input = [](AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                    AudioStreamPacketDescription** descriptions, void* user) -> OSStatus {
        auto* feed = static_cast<Feed*>(user);
        if (feed->next >= feed->decode->packets.size()) {
            *ioPackets = 0;
            list->mBuffers[0].mDataByteSize = 0;
            return 0;
        }
        const std::vector<uint8_t>& packet = feed->decode->packets[feed->next++];
        feed->description = AudioStreamPacketDescription{0, 0, UInt32(packet.size())};
        list->mBuffers[0].mData = const_cast<uint8_t*>(packet.data());
        list->mBuffers[0].mDataByteSize = UInt32(packet.size());
        if (descriptions != nullptr)
            *descriptions = &feed->description;
        *ioPackets = 1;
        return 0;
    };
    std::vector<float> block(size_t(4096) * f.mChannelsPerFrame);
    for (int guard = 0; guard < 100000; ++guard) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{f.mChannelsPerFrame, UInt32(block.size() * 4), block.data()};
        UInt32 frames = 4096;
        if (AudioConverterFillComplexBuffer(converter, input, &feed, &frames, &list, nullptr) != 0 || frames == 0)
            break;
        d.samples.insert(d.samples.end(), block.begin(), block.begin() + long(frames) * f.mChannelsPerFrame);
    }
    AudioConverterDispose(converter);
    return d;
}

double WindowLevel(const std::vector<float>& s, long from, long to)
{
    from = std::max(0L, from);
    to = std::min(to, long(s.size()));
    double sum = 0;
    for (long i = from; i < to; ++i)
        sum += double(s[size_t(i)]) * s[size_t(i)];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// With one header among the first frames damaged so that a parser passes
// over its frame, the frames after it whose main data began in it must take
// none from the frames before (a streaming player once played loud garbage
// there): no frame of the damaged stream's decode louder than twice the
// undamaged stream's around its place, nor above full scale. Around: a few
// frames either way, and as many more later as the damaged frame's place or
// the packets the damage cost (damage before the stream's first frames are
// confirmed costs the frames before it too, so the damaged decode starts
// that much later).
const char* CheckStreamLoudness(const std::vector<uint8_t>& undamaged, const std::vector<uint8_t>& damaged,
                                size_t piece, uint32_t damagedFrame)
{
    const StreamDecode before = DecodeThroughAudioFileStream(undamaged, piece);
    const StreamDecode after = DecodeThroughAudioFileStream(damaged, piece);
    const AudioStreamBasicDescription& f = before.format;
    if (before.samples.empty() || after.format.mFormatID != f.mFormatID ||
        after.format.mSampleRate != f.mSampleRate || after.format.mChannelsPerFrame != f.mChannelsPerFrame ||
        after.format.mFramesPerPacket != f.mFramesPerPacket)
        return nullptr;
    const long window = long(f.mFramesPerPacket * f.mChannelsPerFrame);
    const long cost = long(before.packets.size()) - long(after.packets.size());
    const long later = std::max(long(damagedFrame) + 5, cost + 4);
    for (long w = 0; w + window <= long(after.samples.size()); w += window) {
        double allowed = 0;
        for (long shift = -4; shift <= later; ++shift)
            allowed = std::max(allowed, WindowLevel(before.samples, w + shift * window, w + (shift + 1) * window));
        const double level = WindowLevel(after.samples, w, w + window);
        if (level > 2 * allowed + 0.02 || level > 1.0)
            return "a frame through AudioFileStream is louder than twice the undamaged stream around it";
    }
    return nullptr;
}

} // namespace

DamagedStreamFuzzResult FuzzDamagedStream(const uint8_t* data, size_t size)
{
    DamagedStreamFuzzResult result;
    if (size < kControlBytes)
        return result;
    if (IsMP4File(data + kControlBytes, size - kControlBytes))
        return FuzzDamagedMP4(data, size); // an .m4a: one damaged sample size
    const uint8_t control = data[0];
    Draws draws = DrawsFromSeed(data + 1);
    std::vector<uint8_t> bytes(data + kControlBytes, data + size);
    const bool adts = bytes.size() > 1 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0;
    const std::vector<uint8_t> seed = bytes;
    const HeaderReader read = adts ? ADTSHeaderAt : MPEGHeaderAt;
    // MPEG audio with one of its first headers damaged (see above).
    EarlyDamage early;
    AudioFilePacketTableInfo undamagedTrim{};
    bool undamagedStatesTrim = false;
    if (!adts && (control & 0x20) != 0) {
        const std::vector<uint8_t> undamaged = bytes;
        early = DamageAnEarlyMPEGHeader(bytes, data[1] % 12u, data[2] % 3u);
        early.mustOpen = early.mustOpen && (control & 0x1E) == 0 && OpensAs(undamaged, early.shape);
        undamagedStatesTrim = early.mustOpen && early.frame > 0 && StatedTrim(undamaged, undamagedTrim);
    }
    DamageHeaders(bytes, read, (control >> 1) & 3, draws);
    if (adts && (control & 0x20) != 0)
        DamageEarlyADTSPayload(bytes, draws);
    // A stream that starts mid-frame, as a capture or a cut does: bytes cut
    // from the front, junk put before it, or both.
    const uint32_t start = (control >> 3) & 3;
    if ((start & 1) != 0 && bytes.size() > 64) {
        const size_t cut = 1 + draws.Below(UInt32(std::min<size_t>(bytes.size() / 4, 5000)));
        bytes.erase(bytes.begin(), bytes.begin() + long(cut));
    }
    if ((start & 2) != 0) {
        std::vector<uint8_t> junk(1 + draws.Below(2000));
        for (uint8_t& b : junk)
            b = uint8_t(draws.Below(256));
        bytes.insert(bytes.begin(), junk.begin(), junk.end());
    }

    Input in{bytes.data(), bytes.size()};
    AudioFileID file = nullptr;
    if (AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr,
                                   adts ? kAudioFileAAC_ADTSType : kAudioFileMP3Type, &file) != 0) {
        if (early.mustOpen)
            result.failure = "one damaged header among the first frames made the stream unopenable";
        return result;
    }
    AudioStreamBasicDescription format{};
    UInt32 s = sizeof format;
    if (AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &s, &format) != 0 ||
        !(format.mFormatID == kFormatAAC || IsMPEG(format.mFormatID)) || format.mChannelsPerFrame == 0 ||
        format.mChannelsPerFrame > 8 || format.mFramesPerPacket == 0 || format.mSampleRate <= 0) {
        AudioFileClose(file);
        return result;
    }
    if (early.mustOpen && (UInt32(format.mSampleRate) != early.shape.rate ||
                           format.mFormatID - 0x2E6D7030 != early.shape.layer ||
                           (format.mChannelsPerFrame == 1) != (early.shape.channels == 1))) {
        AudioFileClose(file);
        result.failure = "a damaged header among the first frames described the stream";
        return result;
    }
    // The encoder header's trim stands when the frame holding it is intact.
    // A stream that goes on past the header's byte count (files joined end
    // to end) states no remainder and counts its valid frames from its
    // packets, of which the damage may cost one.
    if (undamagedStatesTrim) {
        AudioFilePacketTableInfo trim{};
        s = sizeof trim;
        const bool got = AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &s, &trim) == 0;
        const SInt64 lost = undamagedTrim.mNumberValidFrames - trim.mNumberValidFrames;
        const SInt64 mayLose = undamagedTrim.mRemainderFrames == 0 ? SInt64(format.mFramesPerPacket) : 0;
        if (!got || trim.mPrimingFrames != undamagedTrim.mPrimingFrames ||
            trim.mRemainderFrames != undamagedTrim.mRemainderFrames || lost < 0 || lost > mayLose) {
            AudioFileClose(file);
            result.failure = "a damaged header after the encoder header's frame changed the trim it states";
            return result;
        }
    }
    // ADTS states its channel configuration in every header; MPEG audio only
    // mono or not, and its layer.
    StreamShape shape;
    shape.rate = UInt32(format.mSampleRate);
    shape.channels = adts ? format.mChannelsPerFrame : (format.mChannelsPerFrame == 1 ? 1 : 2);
    shape.layer = adts ? 0 : format.mFormatID - 0x2E6D7030; // '.mp1' to '.mp3'
    const Scan scan = ScanIntact(bytes, read, shape);
    result.intact = scan.frames;

    ExtAudioFileRef ext = nullptr;
    if (ExtAudioFileWrapAudioFileID(file, false, &ext) != 0) {
        AudioFileClose(file);
        return result;
    }
    long long refused = 0;
    if (adts) {
        // The format the file is read in (a layer of its format list) and
        // its cookie, as the reads' decoder gets them.
        AudioStreamBasicDescription readFormat{};
        s = sizeof readFormat;
        std::vector<uint8_t> cookie;
        UInt32 cookieSize = 0;
        if (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) == 0 &&
            cookieSize != 0 && cookieSize <= 65536) {
            cookie.resize(cookieSize);
            if (AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &cookieSize, cookie.data()) != 0)
                cookieSize = 0;
            cookie.resize(cookieSize);
        }
        if (ExtAudioFileGetProperty(ext, kExtAudioFileProperty_FileDataFormat, &s, &readFormat) == 0)
            refused = RefusedPayloads(bytes, scan, readFormat, cookie);
    }
    result.refused = refused;
    const bool asFloat = (control & 1) != 0;
    AudioStreamBasicDescription client{};
    client.mSampleRate = format.mSampleRate;
    client.mFormatID = kAudioFormatLinearPCM;
    client.mFormatFlags = asFloat ? kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
                                  : kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    client.mFramesPerPacket = 1;
    client.mChannelsPerFrame = format.mChannelsPerFrame;
    client.mBitsPerChannel = asFloat ? 32 : 16;
    client.mBytesPerFrame = client.mBytesPerPacket = client.mBitsPerChannel / 8 * client.mChannelsPerFrame;
    if (ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) == 0) {
        std::vector<uint8_t> block(size_t(4096) * client.mBytesPerFrame);
        bool failed = false;
        for (int guard = 0; guard < 200000; ++guard) {
            const UInt32 asked = 1 + draws.Below(4096);
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = AudioBuffer{client.mChannelsPerFrame, asked * client.mBytesPerFrame, block.data()};
            UInt32 frames = asked;
            if (ExtAudioFileRead(ext, &frames, &list) != 0) {
                failed = true;
                break;
            }
            if (frames > asked) {
                result.failure = "a read delivered more frames than asked";
                break;
            }
            result.lost += LostFrames(ext);
            if (frames == 0)
                break;
            result.frames += frames;
        }
        // The frames read and those the reads name as left out make up the
        // length, when it states one (a read that failed has sought
        // nothing).
        SInt64 length = 0;
        s = sizeof length;
        if (adts && !failed && result.failure == nullptr &&
            ExtAudioFileGetProperty(ext, kExtAudioFileProperty_FileLengthFrames, &s, &length) == 0 &&
            length > 0 && result.frames + result.lost != length)
            result.failure = "the frames read and those named as lost do not make up the length";
        const long long perFrame = format.mFramesPerPacket;
        const long long owed = (scan.frames - refused - 2 * scan.breaks - 2) * perFrame - 2112;
        if (!failed && result.failure == nullptr && result.frames < owed)
            result.failure = "a read ended with status 0 before the last intact frame";
        if (early.mustOpen && result.failure == nullptr && (failed || result.frames == 0))
            result.failure = "a stream with one damaged header among its first frames did not read";
    }
    ExtAudioFileDispose(ext);
    AudioFileClose(file);
    // One early header damaged and nothing else: the stream path's loudness
    // (pieces of 1 to 2000 bytes), where the undamaged stream is one chain
    // of intact frames (in a mutated one a parser's frames are the luck of
    // the bytes, and one damaged header can make them others).
    if (result.failure == nullptr && !adts && (control & 0x20) != 0 && (control & 0x1E) == 0 &&
        early.shape.rate != 0) {
        const Scan undamaged = ScanIntact(seed, MPEGHeaderAt, early.shape);
        if (undamaged.breaks == 0 && undamaged.frames >= 6)
            result.failure = CheckStreamLoudness(seed, bytes, 1 + draws.Below(2000), data[1] % 12u);
    }
    return result;
}
