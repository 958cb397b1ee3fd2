/*
 * Reads MPEG-4 elementary stream descriptors, AudioSpecificConfig and QCELP payloads and ADTS
 * headers bit by bit into config records, then turns those records into stream descriptions,
 * layout tags, frame counts and format IDs. ParseESDescriptor leads to
 * ParseDecoderConfigDescriptor, which hands on to the AudioSpecificConfig or QCELP reader; all
 * share one BitStreamReader, so each must stop exactly where the next begins. A malformed
 * structure comes back as a status, but a refused sample rate index or object type is thrown as
 * MP4ValueError, so callers must expect both. A config may own a malloc'ed qcelp block, which has
 * to be released before the record is cleared. The conversions read a finished config and lean on
 * AudioSpecificConfigFramesPerPacket and ChannelConfigToLayoutTag.
 */
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <new>

namespace {

// Packs four characters with the first in the top byte, so "aac " gives 0x61616320. The array
// reference makes a literal of another length fail to compile, and the UInt8 casts keep a negative
// char from spreading its sign over the higher bytes.
constexpr UInt32 FourCC(const char (&s)[5])
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt32(UInt8(s[3]));
}

// Lower bounds for GetNearestIndex, in the order of kMP4SampleRates and so descending: a rate
// belongs to the first entry it reaches. The final 0 catches every remaining rate, which is why
// 7350 (index 12) has no entry and resolves to index 11.
const UInt32 kNearestThresholds[12] = {92017, 75132, 55426, 46009, 37566, 27713,
                                       23004, 18783, 13856, 11502, 9391,  0};

const char kRateCtorText[] = "Error in MP4SampleRate::MP4SampleRate(): sample rate value not allowed";
const char kRateIndexText[] = "Error in MP4SampleRate::deserialize(): illegal sample rate index";
const char kObjectTypeText[] = "Error in MP4AudioObjectType::MP4AudioObjectType: illegal Audio Object Type";

// The expandable size of a descriptor: at most four bytes are accepted.
OSStatus ReadDescriptorSize(BitStreamReader& r, UInt32& size, UInt32& sizeBytes)
{
    // Each byte adds seven bits, high part first, and its top bit says that another byte follows:
    // 0x81 0x00 gives (1 << 7) | 0 = 128 with sizeBytes 2. A fifth byte is read before the size is
    // refused, so the reader has moved on even when this fails.
    size = 0;
    sizeBytes = 0;
    for (UInt32 n = 1;; ++n) {
        if (n == 6) {
            size = 0;
            return kMP4DescriptorError;
        }
        const UInt32 b = r.ReadBits(8);
        size = (size << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            sizeBytes = n;
            return n == 5 ? kMP4DescriptorError : 0;
        }
    }
}

UInt32 ReadLE16(BitStreamReader& r)
{
    // The low byte is taken in a statement of its own because the operands of | have no fixed
    // evaluation order; two reads in one expression could swap the bytes. ReadLE32 does the same
    // with its halves.
    const UInt32 lo = r.ReadBits(8);
    return lo | (r.ReadBits(8) << 8);
}

UInt32 ReadLE32(BitStreamReader& r)
{
    const UInt32 lo = ReadLE16(r);
    return lo | (ReadLE16(r) << 16);
}

void ReadSbrHeader(BitStreamReader& r, MP4SbrHeader& h)
{
    h.ampRes = UInt8(r.ReadBits(1));
    h.startFreq = UInt8(r.ReadBits(4));
    h.stopFreq = UInt8(r.ReadBits(4));
    h.xoverBand = UInt8(r.ReadBits(3));
    r.ReadBits(2);
    h.extra1 = UInt8(r.ReadBits(1));
    h.extra2 = UInt8(r.ReadBits(1));
    // The two extra flags say whether the optional groups are in the stream. When a group is
    // absent its fields get default values, not zeros, so a reader of the header need not look at
    // the flags.
    if (h.extra1) {
        h.freqScale = UInt8(r.ReadBits(2));
        h.alterScale = UInt8(r.ReadBits(1));
        h.noiseBands = UInt8(r.ReadBits(2));
    } else {
        h.freqScale = 2;
        h.alterScale = 1;
        h.noiseBands = 2;
    }
    if (h.extra2) {
        h.limiterBands = UInt8(r.ReadBits(2));
        h.limiterGains = UInt8(r.ReadBits(2));
        h.interpolFreq = UInt8(r.ReadBits(1));
        h.smoothingMode = UInt8(r.ReadBits(1));
    } else {
        h.limiterBands = 2;
        h.limiterGains = 2;
        h.interpolFreq = 1;
        h.smoothingMode = 1;
    }
}

void ReadElementGroup(BitStreamReader& r, MP4ElementGroup& g, bool withFlag)
{
    // The count must have been read beforehand. Without withFlag the stream holds just the 4-bit
    // tag of each element and isPair stays as it was, as for the LFE and associated data groups.
    for (UInt32 i = 0; i < g.count; ++i) {
        if (withFlag)
            g.isPair[i] = r.ReadBits(1);
        g.tag[i] = r.ReadBits(4);
    }
}

} // namespace

const UInt32 kMP4SampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};

// ---- value classes ----

MP4SampleRate::MP4SampleRate(UInt32 rate, bool noCheck) : mRate(rate)
{
    // The initializer list has already stored the rate, so GetIndex can look it up; 15 means it is
    // not one of the 13 table rates. With noCheck such a rate is kept without an exception.
    if (!noCheck && GetIndex() == 15)
        throw MP4ValueError{kRateCtorText};
}

UInt32 MP4SampleRate::GetIndex() const
{
    for (UInt32 i = 0; i < 13; ++i)
        if (kMP4SampleRates[i] == mRate)
            return i;
    return 15;
}

UInt32 MP4SampleRate::GetNearestIndex() const
{
    // Takes the first threshold not above the rate: 50000 fails 92017, 75132 and 55426 but reaches
    // 46009, giving index 3, or 48000. The last threshold is 0, so the loop finds a match for any
    // rate.
    for (UInt32 i = 0; i < 12; ++i)
        if (kNearestThresholds[i] <= mRate)
            return i;
    return 11;
}

UInt32 MP4SampleRate::deserialize(UInt32 index, bool escapeAllowed)
{
    // Indices 13 and 14, and 15 when the escape is allowed, leave the stored rate unchanged, and
    // no explicit rate is read here. This overload returns the rate, whereas the reader overload
    // returns the number of bits it consumed.
    if (index <= 12)
        mRate = kMP4SampleRates[index];
    else if (index == 13 || index == 14 || (index == 15 && escapeAllowed))
        ;
    else
        throw MP4ValueError{kRateIndexText};
    return mRate;
}

UInt32 MP4SampleRate::deserialize(BitStreamReader& reader, bool escapeAllowed)
{
    // Consumes 4 bits for a table index, or 28 when index 15 announces an explicit 24-bit rate.
    // Indices 13 and 14 keep the previous rate and still count as 4 bits.
    const UInt32 index = reader.ReadBits(4);
    if (index <= 12) {
        mRate = kMP4SampleRates[index];
        return 4;
    }
    if (index == 15) {
        if (!escapeAllowed)
            throw MP4ValueError{kRateIndexText};
        mRate = reader.ReadBits(24);
        return 28;
    }
    return 4;
}

MP4AudioObjectType::MP4AudioObjectType(BitStreamReader& reader)
{
    // Five bits hold types up to 30; the value 31 is an escape for six more bits counted from 32.
    // Type 39 is therefore coded as 31 followed by 7, and takes 11 bits.
    mType = reader.ReadBits(5);
    mBitsConsumed = 5;
    if (mType == 31) {
        mType = 32 + reader.ReadBits(6);
        mBitsConsumed = 11;
    }
    if (mType == 10 || mType == 11) {
        mType = 0;
        throw MP4ValueError{kObjectTypeText};
    }
}

// Types 23 and 39 are the low delay AAC types, AAC-LD and AAC-ELD.
bool IsLowDelayObjectType(UInt32 type) { return type == 23 || type == 39; }

bool IsErrorResilientObjectType(UInt32 type) { return type == 17 || (type >= 19 && type <= 27) || type == 39; }

// ---- records ----

void ClearDecoderConfig(MP4DecoderConfig& config)
{
    // Zeroing also drops the qcelp pointer without freeing it, so a config that owns a block must
    // go through ReleaseDecoderConfig first. It also leaves sbrPresent and psPresent at 0,
    // "absent", where the readers use -1 for "not signalled".
    std::memset(static_cast<void*>(&config), 0, sizeof(config));
}

void ReleaseDecoderConfig(MP4DecoderConfig& config)
{
    // free accepts null, and the pointer is reset afterwards, so releasing a zeroed or already
    // released config does nothing.
    std::free(config.qcelp);
    config.qcelp = nullptr;
}

ScopedESDescriptor::ScopedESDescriptor() { std::memset(static_cast<void*>(&d), 0, sizeof(d)); }

void MP4DecoderConfig::Clear() { ClearDecoderConfig(*this); }

void MP4ESDescriptor::Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// ---- readers ----

OSStatus ParseESDescriptor(BitStreamReader& r, MP4ESDescriptor& es, UInt32* headerBytes)
{
    // The whole record is overwritten, including the pointer in its config, so es must not own a
    // qcelp block on entry. The zeros also matter to ParseAudioSpecificConfig, which leaves alone
    // the fields that the stream does not carry.
    std::memset(static_cast<void*>(&es), 0, sizeof(es));
    es.tag = r.ReadBits(8);
    if (es.tag != 3)
        return kMP4DescriptorError;
    UInt32 sizeBytes = 0;
    OSStatus st = ReadDescriptorSize(r, es.size, sizeBytes);
    if (st != 0)
        return st;
    // The size field counts what follows it; adding the tag byte and the size bytes gives the
    // length of the whole descriptor.
    es.totalLength = es.size + 1 + sizeBytes;
    es.esID = r.ReadBits(16);
    es.streamDependence = r.ReadBits(1);
    es.urlFlag = r.ReadBits(1);
    r.ReadBits(1); // OCR stream flag
    es.streamPriority = r.ReadBits(5);
    // Bytes from the ES tag to the decoder config tag: tag 1, size bytes, ES ID 2 and flags 1,
    // plus the optional fields below. With a one-byte size and no options that is 5.
    // ReadESDSAudioConfig uses it to find the nested descriptor again.
    UInt32 header = 4 + sizeBytes;
    if (es.streamDependence) {
        es.dependsOnESID = r.ReadBits(16);
        header += 2;
    }
    if (es.urlFlag) {
        es.urlLength = r.ReadBits(8);
        for (UInt32 i = 0; i < es.urlLength; ++i)
            es.url[i] = UInt8(r.ReadBits(8));
        header += 1 + es.urlLength;
    }
    // Stored before the nested descriptor is parsed, so the value is set even if that parse then
    // fails.
    if (headerBytes != nullptr)
        *headerBytes = header;
    return ParseDecoderConfigDescriptor(r, es.config);
}

OSStatus ParseDecoderConfigDescriptor(BitStreamReader& r, MP4DecoderConfig& c)
{
    c.dcdTag = r.ReadBits(8);
    if (c.dcdTag != 4)
        return kMP4DescriptorError;
    UInt32 sizeBytes = 0;
    OSStatus st = ReadDescriptorSize(r, c.dcdSize, sizeBytes);
    if (st != 0)
        return st;
    c.objectTypeIndication = r.ReadBits(8);
    c.streamType = r.ReadBits(6);
    // Accepts MPEG-4 audio (0x40) or QCELP (0xE1) in an audio stream (type 5). Other codecs and
    // stream types stop here, before their specific info could be misread as one of these two
    // formats.
    if ((c.objectTypeIndication != 0x40 && c.objectTypeIndication != 0xE1) || c.streamType != 5)
        return kMP4DescriptorError;
    c.upStream = r.ReadBits(1);
    r.ReadBits(1);
    c.bufferSize = r.ReadBits(24);
    c.maxBitRate = r.ReadBits(32);
    c.avgBitRate = r.ReadBits(32);
    if (c.objectTypeIndication == 0xE1)
        return ParseQcelpDecoderSpecificInfo(r, c);
    return ParseAudioSpecificConfig(r, c);
}

OSStatus ParseAudioSpecificConfig(BitStreamReader& r, MP4DecoderConfig& c)
{
    // The config is not cleared here. Fields absent from the stream keep their old values and
    // resilience is built up with |=, so the caller must pass a cleared record.
    c.dsiTag = r.ReadBits(8);
    if (c.dsiTag != 5)
        return kMP4DescriptorError;
    UInt32 sizeBytes = 0;
    OSStatus st = ReadDescriptorSize(r, c.dsiSize, sizeBytes);
    if (st != 0)
        return st;
    const UInt32 startRemaining = r.BitsRemaining();
    const int64_t dsiBits = int64_t(c.dsiSize) * 8;
    // Bits of the payload not yet used, measured from just after the size field. The result is
    // signed, so a config that reads past its declared size gives a negative count and fails the
    // tests below instead of wrapping to a huge one.
    auto bitsLeft = [&]() -> int64_t { return dsiBits - int64_t(startRemaining - r.BitsRemaining()); };

    c.audioObjectType = MP4AudioObjectType(r);
    c.samplingFrequency.deserialize(r, true);
    c.channelConfiguration = r.ReadBits(4);
    // -1 means the stream says nothing about SBR or parametric stereo, 0 that it denies it and 1
    // that it confirms it. An extension object type of 0 means no extension.
    c.sbrPresent = -1;
    c.psPresent = -1;
    c.extensionObjectType = MP4AudioObjectType(0);
    c.extensionSamplingFrequency = MP4SampleRate();

    UInt32 aot = c.audioObjectType.Get();
    // Explicit signalling: type 5 (SBR) or 29 (parametric stereo) comes first, followed by the
    // extended rate and then the type of the core coder. The core type replaces audioObjectType
    // and picks the branch below, while the 5 or 29 survives in extensionObjectType.
    if (aot == 5 || aot == 29) {
        c.extensionObjectType = MP4AudioObjectType(aot);
        c.sbrPresent = 1;
        if (aot == 29)
            c.psPresent = 1;
        c.extensionSamplingFrequency.deserialize(r, true);
        c.audioObjectType = MP4AudioObjectType(r);
        aot = c.audioObjectType.Get();
    }

    // A program config element repeats the sample rate, and the two must agree. Its own rate index
    // may not be the escape: that throws out of this function instead of returning a status.
    auto readPCEChecked = [&]() -> OSStatus {
        ParseProgramConfigElement(r, c.pce);
        return c.pce.samplingFrequency.Get() == c.samplingFrequency.Get() ? 0 : kMP4DescriptorError;
    };

    switch (aot) {
    case 2:
    case 23:
        c.frameLengthFlag = r.ReadBits(1);
        c.dependsOnCoreCoder = r.ReadBits(1);
        if (c.dependsOnCoreCoder)
            c.coreCoderDelay = r.ReadBits(14);
        c.extensionFlag = r.ReadBits(1);
        if (c.channelConfiguration != 0) {
            // A nonzero channel configuration has no element list in the stream, so pce is reset
            // to an empty one with the config's rate, and nothing from an earlier parse remains in
            // it.
            std::memset(static_cast<void*>(&c.pce), 0, sizeof(c.pce));
            c.pce.objectType = 1;
            c.pce.samplingFrequency = c.samplingFrequency;
        } else if ((st = readPCEChecked()) != 0) {
            return st;
        }
        if (c.extensionFlag) {
            // Type 23 carries three resilience flags ahead of the last extension flag; they go to
            // bits 3 to 1 and the last flag to bit 0. Flags 101 followed by 1 give 1011. Type 2
            // has just the last flag.
            if (aot == 23)
                c.resilience = r.ReadBits(3) << 1;
            c.resilience |= r.ReadBits(1);
        }
        break;
    case 8:
    case 24:
        // A base layer carries its excitation and rate fields; an enhancement layer carries a
        // bandwidth scaling code or a layer ID instead. Type 24, the error resilient CELP, adds a
        // silence compression flag and the two epConfig bits.
        c.celpBaseLayer = r.ReadBits(1);
        if (c.celpBaseLayer) {
            c.excitationMode = r.ReadBits(1);
            c.sampleRateMode = r.ReadBits(1);
            c.fineRateControl = r.ReadBits(1);
            if (aot == 24)
                c.silenceCompression = r.ReadBits(1);
            if (c.excitationMode == 1) {
                c.rpeConfig = r.ReadBits(3);
            } else {
                c.mpeConfig = r.ReadBits(5);
                c.numEnhLayers = r.ReadBits(2);
                c.bwsMode = r.ReadBits(1);
            }
        } else {
            c.bwsLayer = r.ReadBits(1);
            if (c.bwsLayer)
                c.bwsConfig = r.ReadBits(2);
            else
                c.brsLayerID = r.ReadBits(2);
        }
        if (aot == 24)
            c.epConfig = r.ReadBits(2);
        break;
    case 37:
    case 38: {
        const UInt32 six = r.ReadBits(6); // word length 3, core 1, lossless 1, reserved 1
        const UInt32 frameCode = r.ReadBits(3);
        // Repacks the fields without the reserved bit: word length in bits 7 to 5, core in 4,
        // lossless in 3, frame code in 2 to 0. With six = 010110 and frame code 1 the result is 64
        // + 16 + 8 + 1 = 0x59. AudioSpecificConfigFramesPerPacket takes the frame code back from
        // the low three bits.
        c.slsConfig = UInt8(((six >> 3) << 5) | (((six >> 2) & 1) << 4) | (((six >> 1) & 1) << 3) | frameCode);
        if (frameCode > 2)
            return kMP4DescriptorError;
        if (c.channelConfiguration == 0 && (st = readPCEChecked()) != 0)
            return st;
        break;
    }
    case 39: {
        c.frameLengthFlag = r.ReadBits(1);
        // These are the three resilience flags of AAC-ELD; a stream that sets any of them is
        // refused.
        if (r.ReadBits(3) != 0)
            return kMP4DescriptorError;
        c.ldSbrPresent = r.ReadBits(1);
        if (c.ldSbrPresent) {
            c.ldSbrSamplingRate = r.ReadBits(1);
            c.ldSbrCrc = r.ReadBits(1);
            // The stream does not state how many SBR headers follow: the number comes from the
            // channel configuration. Configuration 6, for example, has three. Reading too many or
            // too few would shift all later fields.
            const UInt32 cc = c.channelConfiguration;
            UInt32 headers = 0;
            if (cc == 1 || cc == 2)
                headers = 1;
            else if (cc == 0 || cc == 3)
                headers = 2;
            else if (cc >= 4 && cc <= 6)
                headers = 3;
            else if (cc == 7)
                headers = 4;
            for (UInt32 i = 0; i < headers; ++i)
                ReadSbrHeader(r, c.sbrHeaders[i]);
        }
        for (;;) {
            const UInt32 type = r.ReadBits(4);
            if (type == 0)
                break;
            UInt32 length = r.ReadBits(4);
            // The length is in bytes and grows in steps: 15 adds an 8-bit value, and if that was
            // 255 (a sum of 270) a 16-bit value is added too. A nibble of 15 followed by 20 means
            // 35 bytes.
            if (length == 15) {
                length += r.ReadBits(8);
                if (length == 270)
                    length += r.ReadBits(16);
            }
            if (type == 1 || type == 2) {
                c.eldExtPresent = 1;
                if (type == 1)
                    c.eldExtType1 = 1;
                else
                    c.eldExtType2 = 1;
            } else {
                // Past the end the reader yields zeros, which end the loop.
                for (UInt32 i = 0; i < length && r.BitsRemaining() != 0; ++i)
                    r.ReadBits(8);
            }
            if (r.BitsRemaining() == 0)
                break;
        }
        break;
    }
    default:
        // Object types without a branch are refused, since the length of their specific config is
        // not known. That includes a second 5 or 29 nested inside an explicit extension.
        return kMP4DescriptorError;
    }

    if (aot == 23) {
        c.epConfig = r.ReadBits(2);
        if (c.epConfig != 0)
            return kMP4DescriptorError;
    }

    // Backward-compatible signalling of SBR and parametric stereo.
    if (bitsLeft() < 11)
        return 0;
    // Trailing bits are optional. Fewer than 11 of them, or 11 that are not the sync word 0x2B7,
    // end the parse with success and count as padding. A plain AAC config of two bytes (5 + 4 + 4
    // + 3 bits) has none left.
    c.syncExtensionType = r.ReadBits(11);
    if (c.syncExtensionType != 0x2B7)
        return 0;
    if (c.extensionObjectType.Get() != 5 && bitsLeft() >= 5) {
        if (aot != 2)
            return kMP4DescriptorError;
        c.extensionObjectType = MP4AudioObjectType(r);
        const UInt32 ext = c.extensionObjectType.Get();
        if (ext == 5) {
            c.sbrPresent = SInt32(r.ReadBits(1));
            if (c.sbrPresent == 1) {
                c.extensionSamplingFrequency.deserialize(r, true);
                const UInt32 er = c.extensionSamplingFrequency.Get(), sr = c.samplingFrequency.Get();
                // The extended rate may equal the core rate or be twice it: 22050 with 44100
                // passes, 22050 with 48000 does not.
                if (er != sr && uint64_t(er) != uint64_t(sr) * 2)
                    return kMP4DescriptorError;
            } else {
                // SBR is explicitly denied, so the extension type returns to 0 and the conversions
                // treat the stream as plain AAC.
                c.extensionObjectType = MP4AudioObjectType(0);
            }
            // More than 11 bits are needed because the second sync word is followed by a one-bit
            // flag, 12 bits together. Without them psPresent stays at -1.
            if (bitsLeft() > 11) {
                c.syncExtensionType2 = r.ReadBits(11);
                if (c.syncExtensionType2 != 0x548)
                    return 0;
                c.psPresent = SInt32(r.ReadBits(1));
            }
        } else if (ext == 22) {
            return kMP4DescriptorError;
        }
    }
    if (bitsLeft() >= 11)
        c.syncExtensionType = r.ReadBits(11);
    return 0;
}

UInt32 ParseProgramConfigElement(BitStreamReader& r, MP4ProgramConfig& p)
{
    // Returns the number of bits consumed, including alignment and comment. All element counts
    // come before the element lists, so the order of the reads is fixed. Fields for absent
    // mixdowns are left as they were.
    const UInt32 start = r.Position();
    p.elementInstanceTag = r.ReadBits(4);
    p.objectType = r.ReadBits(2);
    p.samplingFrequency.deserialize(r.ReadBits(4), false);
    p.front.count = r.ReadBits(4);
    p.side.count = r.ReadBits(4);
    p.back.count = r.ReadBits(4);
    p.lfe.count = r.ReadBits(2);
    p.assocData.count = r.ReadBits(3);
    p.coupling.count = r.ReadBits(4);
    p.monoMixdownPresent = r.ReadBits(1);
    if (p.monoMixdownPresent)
        p.monoMixdownElement = r.ReadBits(4);
    p.stereoMixdownPresent = r.ReadBits(1);
    if (p.stereoMixdownPresent)
        p.stereoMixdownElement = r.ReadBits(4);
    p.matrixMixdownPresent = r.ReadBits(1);
    if (p.matrixMixdownPresent) {
        p.matrixMixdownIndex = r.ReadBits(2);
        p.pseudoSurround = r.ReadBits(1);
    }
    ReadElementGroup(r, p.front, true);
    ReadElementGroup(r, p.side, true);
    ReadElementGroup(r, p.back, true);
    ReadElementGroup(r, p.lfe, false);
    ReadElementGroup(r, p.assocData, false);
    ReadElementGroup(r, p.coupling, true);
    // Alignment is counted from the start of the reader's data, not from the start of this
    // element, so the reader must begin on the boundary the stream uses. At bit 37 the remainder
    // is 5 and 3 bits are skipped.
    const UInt32 misalign = r.Position() % 8;
    if (misalign != 0)
        r.ReadBits(8 - misalign);
    p.commentLength = r.ReadBits(8);
    for (UInt32 i = 0; i < p.commentLength; ++i)
        p.comment[i] = UInt8(r.ReadBits(8));
    return r.Position() - start;
}

OSStatus ParseQcelpDecoderSpecificInfo(BitStreamReader& r, MP4DecoderConfig& c)
{
    c.dsiTag = r.ReadBits(8);
    if (c.dsiTag != 5)
        return kMP4DescriptorError;
    UInt32 sizeBytes = 0;
    OSStatus st = ReadDescriptorSize(r, c.dsiSize, sizeBytes);
    if (st != 0)
        return st;
    // The chunk is gathered in a local and handed over at the end, so a refused chunk leaves the
    // config's previous qcelp block in place. The tags are read high byte first, but the numeric
    // fields after them are little-endian.
    MP4QcelpConfig q;
    std::memset(&q, 0, sizeof(q));
    q.chunkTag = r.ReadBits(32);
    if (q.chunkTag != FourCC("QLCM"))
        return kMP4DescriptorError;
    q.chunkID = r.ReadBits(32);
    q.chunkSize = ReadLE32(r);
    q.majorVersion = UInt8(r.ReadBits(8));
    q.minorVersion = UInt8(r.ReadBits(8));
    if (q.majorVersion != 1 || q.minorVersion != 0)
        return kMP4DescriptorError;
    for (UInt8& b : q.codecGUID)
        b = UInt8(r.ReadBits(8));
    q.codecVersion = UInt16(ReadLE16(r));
    for (UInt8& b : q.codecName)
        b = UInt8(r.ReadBits(8));
    q.averageBitsPerSecond = UInt16(ReadLE16(r));
    q.packetSize = UInt16(ReadLE16(r));
    q.blockSize = UInt16(ReadLE16(r));
    q.samplingRate = UInt16(ReadLE16(r));
    q.sampleSize = UInt16(ReadLE16(r));
    q.numberOfRates = ReadLE32(r);
    for (UInt16& v : q.rateMap)
        v = UInt16(ReadLE16(r));
    // The block comes from malloc because ReleaseDecoderConfig gives it back with free. Lack of
    // memory is thrown, not returned as a status. The old block is freed once the new one is
    // complete, and the config owns the new one from then on.
    void* block = std::malloc(sizeof(q));
    if (block == nullptr)
        throw std::bad_alloc();
    std::memcpy(block, &q, sizeof(q));
    std::free(c.qcelp);
    c.qcelp = static_cast<MP4QcelpConfig*>(block);
    c.channelConfiguration = 1;
    return 0;
}

OSStatus ReadESDSAudioConfig(BitStreamReader& r, UInt32& ioSize, UInt32& offset)
{
    // Works in two passes: a full parse into a scratch record checks the descriptors and yields
    // the header length, then the data is walked again to locate the payload. The reader must
    // stand at its start on entry, because the second pass counts from there. Failure leaves
    // ioSize and offset untouched.
    UInt32 header = 0;
    {
        ScopedESDescriptor scratch;
        OSStatus st = ParseESDescriptor(r, scratch.d, &header);
        if (st != 0)
            return st;
    }
    r.Restart();
    for (UInt32 i = 0; i < header; ++i)
        r.ReadBits(8);
    if (r.ReadBits(8) != 4)
        return kMP4DescriptorError;
    UInt32 size = 0, sizeBytes = 0;
    if (ReadDescriptorSize(r, size, sizeBytes) != 0)
        return kMP4DescriptorError;
    // Skips the fixed fields of the decoder config: object type 1, stream type and flags 1, buffer
    // size 3, and two bit rates of 4 bytes each, 13 in all.
    for (UInt32 i = 0; i < 13; ++i)
        r.ReadBits(8);
    if (r.ReadBits(8) != 5)
        return kMP4DescriptorError;
    if (ReadDescriptorSize(r, size, sizeBytes) != 0)
        return kMP4DescriptorError;
    // With one-byte sizes and no optional ES fields the payload starts at 5 + 2 + 13 + 2 = 22. The
    // sum is made in 64 bits so that a large size cannot wrap past the test against ioSize, which
    // holds the buffer size on entry and the payload size on return.
    const UInt32 start = r.Position() / 8;
    if (uint64_t(start) + size > ioSize)
        return kMP4DescriptorError;
    offset = start;
    ioSize = size;
    return 0;
}

// ---- conversions ----

UInt32 AudioSpecificConfigFramesPerPacket(const MP4DecoderConfig& c)
{
    switch (c.audioObjectType.Get()) {
    case 2:
    case 5:
    case 29: {
        UInt32 frames = c.frameLengthFlag ? 960 : 1024;
        const UInt32 rate = c.samplingFrequency.Get();
        // Counts frames at the extended rate: a 24000 Hz core with SBR at 48000 gives 1024 * 2 =
        // 2048, and equal rates leave 1024. The zero test guards the division.
        if (c.sbrPresent == 1 && rate != 0)
            frames = UInt32(uint64_t(frames) * (c.extensionSamplingFrequency.Get() / rate));
        return frames;
    }
    case 23:
    case 39: {
        UInt32 frames = c.frameLengthFlag ? 480 : 512;
        if (c.ldSbrPresent && c.ldSbrSamplingRate)
            frames *= 2;
        return frames;
    }
    case 37:
    case 38:
        // The frame code in the low three bits doubles the length per step. The parser accepts 0
        // to 2, so a parsed config gives 1024, 2048 or 4096.
        return 1024u << (c.slsConfig & 7);
    case 8:
    case 24:
        // For CELP the frame length follows from the excitation mode and its configuration code; a
        // code without a known length gives 0, so a caller must not divide by the result
        // unchecked.
        if (c.excitationMode == 1) {
            switch (c.rpeConfig) {
            case 0:
            case 2:
            case 3: return 240;
            case 1: return 160;
            default: return 0;
            }
        }
        if (c.sampleRateMode == 0) {
            const UInt32 m = c.mpeConfig;
            UInt32 frames = m <= 2 ? 320 : m <= 5 ? 240 : m <= 21 ? 160 : m <= 26 ? 80 : m == 27 ? 240 : 0;
            if (c.bwsMode != 0 && c.bwsConfig != 0)
                frames *= 2;
            return frames;
        }
        return c.mpeConfig <= 15 ? 320 : c.mpeConfig <= 31 ? 160 : 0;
    default:
        return 1024;
    }
}

// The family of unlabelled layouts: the low 16 bits are the channel count.
constexpr UInt32 kUnknownLayoutTagFamily = 0xFFFF0000u;

OSStatus ChannelConfigToLayoutTag(const MP4DecoderConfig& c, UInt32& tag)
{
    // The low 16 bits of a tag are its channel count, which the callers mask out; configuration 7
    // thus means 8 channels. Configuration 0 leaves the layout to the program config element, and
    // codes not listed are bad data.
    switch (c.channelConfiguration) {
    case 1: tag = 0x640001; return 0;
    case 2: tag = 0x650002; return 0;
    case 3: tag = 0x720003; return 0;
    case 4: tag = 0x740004; return 0;
    case 5: tag = 0x780005; return 0;
    case 6: tag = 0x7C0006; return 0;
    case 7: tag = 0x7F0008; return 0;
    case 11: tag = 0x8E0007; return 0;
    case 12: tag = 0xB70008; return 0;
    case 14: tag = 0xB80008; return 0;
    case 0: break;
    default: return kBadDataStatus;
    }
    const MP4ProgramConfig& p = c.pce;
    const UInt32 F = p.front.count, S = p.side.count, B = p.back.count, L = p.lfe.count;
    // Each pair flag is tested together with its count, so a leftover flag beyond the end of a
    // list cannot influence the match.
    const bool f0 = F > 0 && p.front.isPair[0], f1 = F > 1 && p.front.isPair[1], f2 = F > 2 && p.front.isPair[2];
    const bool s0 = S > 0 && p.side.isPair[0];
    const bool b0 = B > 0 && p.back.isPair[0], b1 = B > 1 && p.back.isPair[1];
    const UInt32 n = F + S + B + L;
    UInt32 t = 0;
    // Front centre single, then a front pair: the common head of the longer layouts.
    const bool cLR = F == 2 && !f0 && f1;
    // The switch is on the number of elements, not channels: a centre, a front pair and a back
    // pair are 3 elements but 5 channels, 0x780005. The total also settles counts that a branch
    // does not test: with 4 elements, two in front and two behind leave no side or LFE element.
    switch (n) {
    case 1:
        if (F == 1)
            t = f0 ? 0x650002 : 0x640001;
        break;
    case 2:
        if (F == 2 && !f0)
            t = f1 ? 0x720003 : 0x650002;
        else if (F == 1 && B == 1 && f0 && b0)
            t = 0x6C0004;
        break;
    case 3:
        if (cLR && B == 1)
            t = b0 ? 0x780005 : 0x740004;
        break;
    case 4:
        if (cLR && B == 2 && b0 && !b1)
            t = 0x8D0006;
        else if (cLR && S == 1 && B == 1 && s0)
            t = b0 ? 0x8F0007 : 0x8D0006;
        else if (cLR && S == 0 && B == 1 && L == 1 && b0)
            t = 0x7C0006;
        break;
    case 5:
        if (cLR && S == 0 && B == 2 && L == 1 && b0)
            t = b1 ? 0xB70008 : 0x8E0007;
        else if (cLR && S == 1 && B == 2 && L == 0 && s0 && b0 && !b1)
            t = 0x900008;
        else if (cLR && S == 1 && B == 1 && L == 1 && s0)
            t = b0 ? 0x7F0008 : 0x8E0007;
        else if (F == 3 && S == 0 && B == 1 && L == 1 && !f0 && f1 && f2 && b0)
            t = 0xB80008;
        break;
    default:
        break;
    }
    // Element lists without a layout of their own still decode (their
    // channels come in element order): the layout is unlabelled with the
    // element list's channel count.
    if (t == 0) {
        // A front pair with a side pair, for example, matches no case and becomes 0xFFFF0004. A
        // list without channels has no layout at all and is refused.
        const UInt32 channels = CountProgramConfigChannels(p);
        if (channels == 0 || channels > 0xFFFF)
            return kBadDataStatus;
        t = kUnknownLayoutTagFamily | channels;
    }
    tag = t;
    return 0;
}

UInt32 LayoutTagToChannelConfig(UInt32 tag)
{
    // Returns 0 for a layout with no configuration from 1 to 7. In a config 0 means that a program
    // config element describes the channels, and ProgramConfigFromLayoutTag can build one for some
    // of those layouts.
    switch (tag) {
    case 0x640001: return 1;
    case 0x650002: return 2;
    case 0x720003: return 3;
    case 0x740004: return 4;
    case 0x780005: return 5;
    case 0x7C0006: return 6;
    case 0x7F0008: return 7;
    default: return 0;
    }
}

OSStatus ProgramConfigFromLayoutTag(MP4ProgramConfig& p, UInt32 tag)
{
    // The result has no sample rate, which the caller must still set. An unlisted tag returns
    // kBadDataStatus with p already cleared.
    std::memset(static_cast<void*>(&p), 0, sizeof(p));
    p.objectType = 1;
    // Element lists: 'S' single, 'P' pair, each followed by its instance tag.
    const char* front = nullptr;
    const char* side = "";
    const char* back = "";
    bool lfe = false;
    switch (tag) {
    case 0x640001: front = "S0"; break;
    case 0x650002: front = "P0"; break;
    case 0x720003: front = "S0P0"; break;
    case 0x740004: front = "S0P0"; back = "S1"; break;
    case 0x780005: front = "S0P0"; back = "P1"; break;
    case 0x7C0006: front = "S0P0"; back = "P1"; lfe = true; break;
    case 0x7F0008: front = "S0P0"; side = "P1"; back = "P2"; lfe = true; break;
    case 0x6C0004: front = "P0"; back = "P1"; break;
    case 0x8D0006: front = "S0P0"; back = "P1S1"; break;
    case 0x8E0007: front = "S0P0"; back = "P1S1"; lfe = true; break;
    case 0x8F0007: front = "S0P0"; side = "P1"; back = "P2"; break;
    case 0x900008: front = "S0P0"; side = "P1"; back = "P2S1"; break;
    default: return kBadDataStatus;
    }
    // Each entry takes two characters, kind and tag digit. "P1S1" appends a pair with tag 1 and a
    // single with tag 1; tags may repeat across kinds because singles and pairs are numbered
    // separately. Counts start at 0 from the memset above.
    auto fill = [](MP4ElementGroup& g, const char* list) {
        for (; list[0] != '\0'; list += 2) {
            g.isPair[g.count] = list[0] == 'P';
            g.tag[g.count] = UInt32(list[1] - '0');
            ++g.count;
        }
    };
    fill(p.front, front);
    fill(p.side, side);
    fill(p.back, back);
    if (lfe)
        p.lfe.count = 1;
    return 0;
}

UInt32 CountProgramConfigChannels(const MP4ProgramConfig& p)
{
    // A pair counts as two channels, and a single or an LFE as one: a centre, a front pair, a back
    // pair and an LFE make 6. Coupling and associated data elements are not output channels and
    // are left out.
    UInt32 n = 0;
    for (const MP4ElementGroup* g : {&p.front, &p.side, &p.back})
        for (UInt32 i = 0; i < g->count && i < 16; ++i)
            n += g->isPair[i] ? 2 : 1;
    return n + p.lfe.count;
}

OSStatus AACConfigToStreamDescription(const MP4DecoderConfig& c, AudioStreamBasicDescription& asbd)
{
    // Describes the core stream without its extension. An object type outside the switch returns
    // -1 with the description zeroed; a channel layout failure returns later, with format, rate
    // and frames already filled in.
    std::memset(&asbd, 0, sizeof(asbd));
    const UInt32 aot = c.audioObjectType.Get();
    switch (aot) {
    case 2: asbd.mFormatID = FourCC("aac "); break;
    case 8: asbd.mFormatID = FourCC("celp"); break;
    case 23: asbd.mFormatID = FourCC("aacl"); break;
    case 37: asbd.mFormatID = FourCC("slsc"); break;
    case 38: asbd.mFormatID = FourCC("slsn"); break;
    case 39: asbd.mFormatID = FourCC("aace"); break;
    default: return -1;
    }
    asbd.mSampleRate = c.samplingFrequency.Get();
    asbd.mFramesPerPacket = AudioSpecificConfigFramesPerPacket(c);
    const UInt32 ext = c.extensionObjectType.Get();
    // AudioSpecificConfigFramesPerPacket counts at the doubled rate, while mSampleRate here is the
    // core rate, so the factor of two is taken out again: 2048 frames become 1024 at 24000 Hz. Low
    // delay SBR gets the same correction below.
    if ((ext == 5 || ext == 29 || aot == 5) && c.sbrPresent == 1 &&
        uint64_t(c.extensionSamplingFrequency.Get()) == uint64_t(c.samplingFrequency.Get()) * 2)
        asbd.mFramesPerPacket /= 2;
    if (aot == 39 && c.ldSbrSamplingRate)
        asbd.mFramesPerPacket /= 2;
    // The core of a parametric stereo stream is mono; the second channel exists only after the
    // extension is decoded.
    if (ext == 29) {
        asbd.mChannelsPerFrame = 1;
        return 0;
    }
    UInt32 tag = 0;
    if (ChannelConfigToLayoutTag(c, tag) != 0)
        return kMP4DescriptorError;
    asbd.mChannelsPerFrame = tag & 0xFFFF;
    return 0;
}

OSStatus AudioSpecificConfigToExtendedStreamDescription(const MP4DecoderConfig& c, AudioStreamBasicDescription& asbd)
{
    // Describes the decoded output with its extension, at the extended rate and frame count.
    // Without an extension it falls back to the core description. The core must be type 2, and the
    // layout is resolved before asbd is written, so those two failures leave it untouched.
    const UInt32 ext = c.extensionObjectType.Get();
    if (ext == 0)
        return AACConfigToStreamDescription(c, asbd);
    if (c.audioObjectType.Get() != 2)
        return -1;
    UInt32 tag = 0;
    if (ChannelConfigToLayoutTag(c, tag) != 0)
        return kMP4DescriptorError;
    std::memset(&asbd, 0, sizeof(asbd));
    if (ext == 5) {
        if (c.sbrPresent != 1)
            return -1;
        asbd.mFormatID = c.psPresent == 1 ? FourCC("aacp") : FourCC("aach");
    } else if (ext == 29) {
        asbd.mFormatID = FourCC("aacp");
    } else {
        return -1;
    }
    asbd.mSampleRate = c.extensionSamplingFrequency.Get();
    asbd.mFramesPerPacket = AudioSpecificConfigFramesPerPacket(c);
    const UInt32 channels = tag & 0xFFFF;
    // Parametric stereo turns one coded channel into two; any other coded count gives 0. A mono
    // 24000 Hz core extended to 48000 is thus described as "aacp" with 2048 frames and 2 channels.
    if (c.psPresent == 1)
        asbd.mChannelsPerFrame = channels == 1 ? 2 : 0;
    else
        asbd.mChannelsPerFrame = channels;
    return 0;
}

void AudioSpecificConfigToStreamDescription(const MP4DecoderConfig& c, AudioStreamBasicDescription& asbd)
{
    const UInt32 aot = c.audioObjectType.Get();
    switch (aot) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 17: case 19: case 20: case 23: case 28: case 29: case 39:
        // The status is dropped because this function returns none. Types in this list that the
        // callee refuses, such as 1 or 3, leave a zeroed description, so callers can test
        // mFormatID.
        AACConfigToStreamDescription(c, asbd);
        return;
    default: break;
    }
    std::memset(&asbd, 0, sizeof(asbd));
    asbd.mSampleRate = c.samplingFrequency.Get();
    switch (aot) {
    case 37: asbd.mFormatID = FourCC("slsc"); break;
    case 38: asbd.mFormatID = FourCC("slsn"); break;
    case 8: case 24: asbd.mFormatID = FourCC("celp"); break;
    case 7: case 21: asbd.mFormatID = FourCC("twvq"); break;
    case 9: case 25: asbd.mFormatID = FourCC("hvxc"); break;
    case 0:
        // A QCELP config has no MPEG-4 object type, so its type is 0 and the qcelp block
        // identifies it. Rate, packet size and frames come from that block, not from the AAC
        // fields.
        if (c.qcelp != nullptr) {
            asbd.mFormatID = FourCC("Qclp");
            asbd.mSampleRate = c.qcelp->samplingRate;
            asbd.mBytesPerPacket = c.qcelp->packetSize;
            asbd.mFramesPerPacket = c.qcelp->blockSize;
            asbd.mChannelsPerFrame = 1;
        }
        return;
    default: return;
    }
    asbd.mFramesPerPacket = AudioSpecificConfigFramesPerPacket(c);
    // Configuration 7 stands for eight channels, and 0 takes the count from the program config
    // element. Other values are used as the count directly.
    UInt32 ch = c.channelConfiguration;
    if (ch == 7)
        ch = 8;
    else if (ch == 0)
        ch = CountProgramConfigChannels(c.pce);
    asbd.mChannelsPerFrame = ch;
}

OSStatus GetAudioSpecificConfigPriming(const MP4DecoderConfig& c, UInt32& frames)
{
    // Type 23 primes with one whole frame and type 39 with half a frame, both following the frame
    // length flag. The value for types 2, 5 and 29 is fixed and ignores the flag.
    switch (c.audioObjectType.Get()) {
    case 2: case 5: case 29: frames = 2112; return 0;
    case 23: frames = c.frameLengthFlag ? 480 : 512; return 0;
    case 39: frames = c.frameLengthFlag ? 240 : 256; return 0;
    default: frames = 0; return -1;
    }
}

UInt32 FormatIDForAudioObjectType(const MP4DecoderConfig& c)
{
    // Looks at audioObjectType alone. ParseAudioSpecificConfig replaces an explicit 5 or 29 with
    // the core type, so such a parsed config answers "aac " here;
    // AudioSpecificConfigToExtendedStreamDescription gives the extended format.
    switch (c.audioObjectType.Get()) {
    case 2: return FourCC("aac ");
    case 5: return FourCC("aach");
    case 7: return FourCC("twvq");
    case 8: return FourCC("celp");
    case 9: return FourCC("hvxc");
    case 23: return FourCC("aacl");
    case 29: return FourCC("aacp");
    default: return 0;
    }
}

// ---- ADTS ----

OSStatus ParseADTSHeader(ADTSHeader& h, const UInt8* b, UInt32 available)
{
    // Failures are stored in h.status as well as returned, as a four-character code naming the
    // failed check. Too few bytes leave the header words untouched.
    if (b == nullptr || available < 7)
        return h.status = FourCC("buff");
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | b[i];
    // The seven bytes are split into two 28-bit halves, the fixed and the variable part of the
    // header. Bytes FF F1 50 80 give word1 = 0xFFF1508, whose top 12 bits are the sync word 0xFFF.
    h.word1 = UInt32(bits >> 28);
    h.word2 = UInt32(bits & 0x0FFFFFFF);
    if ((h.word1 >> 16) != 0xFFF)
        return h.status = FourCC("sync");
    if (h.Layer() != 0)
        return h.status = FourCC("layr");
    if (h.ID() == 1 && h.Profile() == 3)
        return h.status = FourCC("prof");
    // Holding the index to 12 lets ADTSHeaderToDecoderConfig use it on kMP4SampleRates without a
    // test of its own.
    if (h.SampleRateIndex() > 12)
        return h.status = FourCC("rate");
    // A frame must hold at least one byte beyond its header. This keeps the payload subtraction in
    // ADTSHeaderToDecoderConfig above zero, so 0 can stand for failure there.
    if (h.FrameLength() <= h.HeaderSize())
        return h.status = FourCC("buff");
    if (!h.ProtectionAbsent() && available < 9)
        return h.status = FourCC("buff");
    h.crc = h.ProtectionAbsent() ? 0 : UInt16((b[7] << 8) | b[8]);
    return h.status = 0;
}

UInt32 GetADTSFrameLength(const UInt8* bytes, UInt32& ioHeaderSize)
{
    // On entry ioHeaderSize is the number of bytes available, and on success it becomes the header
    // size. On failure the result is 0 and ioHeaderSize keeps its value.
    ADTSHeader h{};
    if (ParseADTSHeader(h, bytes, ioHeaderSize) != 0)
        return 0;
    ioHeaderSize = h.HeaderSize();
    return h.FrameLength();
}

UInt32 ADTSHeaderToDecoderConfig(const UInt8* bytes, UInt32 available, UInt32& headerSize, MP4DecoderConfig& c)
{
    // The order matters: clearing first would lose the pointer to the block. For the same reason c
    // must be a valid record on entry, not uninitialized memory. SBR and parametric stereo are
    // then set to "not signalled", since an ADTS header has no field for them.
    ReleaseDecoderConfig(c);
    ClearDecoderConfig(c);
    c.sbrPresent = -1;
    c.psPresent = -1;
    ADTSHeader h{};
    if (ParseADTSHeader(h, bytes, available < 16 ? available : 16) != 0)
        return 0;
    // The ADTS profile is one less than the object type, so profile 1 becomes type 2, AAC-LC.
    c.audioObjectType = MP4AudioObjectType(h.Profile() + 1);
    c.samplingFrequency.Set(kMP4SampleRates[h.SampleRateIndex()]);
    c.channelConfiguration = h.ChannelConfig();
    c.pce.objectType = h.Profile();
    c.pce.samplingFrequency = c.samplingFrequency;
    headerSize = h.HeaderSize();
    // The length comes from the header and may exceed the bytes available; only the header has
    // been checked against the buffer.
    return h.FrameLength() - headerSize;
}

OSStatus ADTSFrameToDecoderConfig(const UInt8* bytes, UInt32 available, UInt32& headerSize, MP4DecoderConfig& c,
                                  UInt32* payloadSize)
{
    // A refused header gives payload 0 with status 0, so the caller has to look at the payload
    // size to recognise it. The bad data statuses below leave payloadSize unwritten.
    const UInt32 payload = ADTSHeaderToDecoderConfig(bytes, available, headerSize, c);
    if (payload != 0 && c.channelConfiguration == 0) {
        // The reader is limited to the smaller of the frame's payload and the bytes in the buffer,
        // so a cut-off frame is not read beyond its end. It starts right after the header, which
        // also gives the program config element its byte alignment.
        const UInt32 there = available - headerSize;
        BitStreamReader r(bytes + headerSize, payload < there ? payload : there);
        // With channel configuration 0 the first element of the frame must be the program config
        // element, whose 3-bit ID is 5.
        if (r.ReadBits(3) != 5)
            return kBadDataStatus;
        // A program config element with an impossible value is a bad
        // frame: answered as a status like the others, not thrown.
        try {
            ParseProgramConfigElement(r, c.pce);
        } catch (const MP4ValueError&) {
            return kBadDataStatus;
        }
    }
    if (payloadSize != nullptr)
        *payloadSize = payload;
    return 0;
}
