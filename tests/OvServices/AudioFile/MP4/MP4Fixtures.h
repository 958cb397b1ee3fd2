// Hand-made MP4 boxes for the parser tests: tracks with chosen sample tables,
// sample entries, edit lists, roll groups and fragments.
#pragma once

#include "MP4TestSupport.h"

#include <utility>

namespace mp4test {

// Builds MP4 boxes from the inside out: each function returns finished bytes that become the
// payload or a child of the next, from sample entry and tables through the track to movie and
// fragment headers. Sizes follow from the payload, but many counts, flags and versions are taken
// as given and not checked against the data, so a test can also make boxes that contradict
// themselves. All numbers are big-endian.
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

// An ES descriptor of AAC LC, 44.1 kHz, stereo.
inline Bytes AACESDescriptor()
{
    // Each tag is followed by its length, so a change inside must be carried outwards. The
    // innermost part is 2 bytes; tag 4 holds 13 bytes plus those 2 and their 2-byte header, 17 or
    // 0x11; tag 3 holds 3 + (2 + 17) + 3 = 25 or 0x19. The bytes 0x12 0x10 give object type 2,
    // rate index 4 and 2 channels.
    return Cat({U8(3), U8(0x19), U16(1), U8(0), U8(4), U8(0x11), U8(0x40), U8(0x15), Zeros(3), U32(0), U32(0),
                U8(5), U8(2), U8(0x12), U8(0x10), U8(6), U8(1), U8(2)});
}

// An audio sample entry: the 28 bytes of audio fields, then the children.
inline Bytes AudioEntry(const char* format, const Bytes& children, uint16_t channels = 2, uint32_t rate = 44100)
{
    // The rate is 16.16 fixed point: 44100 becomes 0xAC440000. Rates from 65536 up lose their high
    // bits.
    return Box(format, Cat({Zeros(6), U16(1), U16(0), U16(0), U32(0), U16(channels), U16(16), U16(0), U16(0),
                            U32(rate << 16), children}));
}

inline Bytes Esds(const Bytes& descriptor) { return FullBox("esds", 0, 0, descriptor); }
inline Bytes Stsd(const Bytes& entry) { return FullBox("stsd", 0, 0, Cat({U32(1), entry})); }
inline Bytes AACStsd() { return Stsd(AudioEntry("mp4a", Esds(AACESDescriptor()))); }

inline Bytes Stsz(uint32_t constant, const std::vector<uint32_t>& sizes, uint32_t count = 0)
{
    // With a constant size the count comes from the argument and the sizes are normally left
    // empty; otherwise the count is the number of sizes and the argument is ignored.
    Bytes p = Cat({U32(constant), U32(constant != 0 ? count : uint32_t(sizes.size()))});
    for (uint32_t s : sizes)
        Append(p, U32(s));
    return FullBox("stsz", 0, 0, p);
}
inline Bytes Stsc(const std::vector<std::pair<uint32_t, uint32_t>>& entries)
{
    // Each entry is first chunk, samples per chunk and sample description 1. Chunk numbers start
    // at 1 in the file and are written as passed.
    Bytes p = U32(uint32_t(entries.size()));
    for (auto& e : entries)
        Append(p, Cat({U32(e.first), U32(e.second), U32(1)}));
    return FullBox("stsc", 0, 0, p);
}
inline Bytes Stco(const std::vector<uint64_t>& offsets, bool wide = false)
{
    // The narrow form keeps only the low 32 bits of an offset; larger ones need wide.
    Bytes p = U32(uint32_t(offsets.size()));
    for (uint64_t o : offsets)
        Append(p, wide ? U64(o) : U32(uint32_t(o)));
    return FullBox(wide ? "co64" : "stco", 0, 0, p);
}
inline Bytes Stts(const std::vector<std::pair<uint32_t, uint32_t>>& entries)
{
    Bytes p = U32(uint32_t(entries.size()));
    for (auto& e : entries)
        Append(p, Cat({U32(e.first), U32(e.second)}));
    return FullBox("stts", 0, 0, p);
}
// 'sgpd' version 1 with one roll entry, and the 'sbgp' of the roll group.
inline Bytes RollGroup(int16_t distance, uint8_t version = 1, uint32_t defaultLength = 2)
{
    // Version 1 states a default entry length; when that is 0, each entry carries its own length
    // instead. The entry itself is 2 bytes in every case, and a distance of -1 is stored as
    // 0xFFFF.
    Bytes p = Text("roll");
    if (version == 1)
        Append(p, U32(defaultLength));
    Append(p, U32(1));
    if (version == 1 && defaultLength == 0)
        Append(p, U32(2));
    Append(p, U16(uint16_t(distance)));
    return FullBox("sgpd", version, 0, p);
}
inline Bytes SampleToGroup(const char* grouping, uint32_t samples)
{
    // One run puts all the samples in group description 1, the single entry RollGroup writes.
    return FullBox("sbgp", 0, 0, Cat({Text(grouping), U32(1), U32(samples), U32(1)}));
}
inline Bytes Edts(uint32_t segmentDuration, int32_t mediaTime, uint32_t count = 1)
{
    // At most one entry is written whatever the count says, so a count of 3 declares more than the
    // box holds. A media time of -1 becomes 0xFFFFFFFF, which marks an empty edit; 0x10000 is rate
    // 1.0.
    Bytes p = U32(count);
    if (count != 0)
        Append(p, Cat({U32(segmentDuration), U32(uint32_t(mediaTime)), U32(0x10000)}));
    return Box("edts", FullBox("elst", 0, 0, p));
}
inline Bytes Tkhd(uint32_t trackID) { return FullBox("tkhd", 0, 1, Cat({U32(0), U32(0), U32(trackID), Zeros(68)})); }
inline Bytes Hdlr(const char* handler) { return FullBox("hdlr", 0, 0, Cat({U32(0), Text(handler), Zeros(13)})); }

// A 'trak': tkhd, the extra boxes (edts, udta...), mdia/hdlr/minf/stbl.
inline Bytes Trak(const Bytes& stblChildren, const Bytes& extra = {}, const char* handler = "soun",
                  uint32_t trackID = 1)
{
    // The media box has no 'mdhd', so the track gives no time scale of its own.
    return Box("trak", Cat({Tkhd(trackID), extra,
                            Box("mdia", Cat({Hdlr(handler), Box("minf", Box("stbl", stblChildren))}))}));
}

inline Bytes Mvhd(uint32_t timeScale, uint64_t duration, uint8_t version = 0)
{
    // Version 1 widens both dates and the duration to 64 bits; version 0 cuts the duration to 32.
    if (version == 1)
        return FullBox("mvhd", 1, 0, Cat({U64(1), U64(2), U32(timeScale), U64(duration), Zeros(80)}));
    return FullBox("mvhd", 0, 0, Cat({U32(1), U32(2), U32(timeScale), U32(uint32_t(duration)), Zeros(80)}));
}

// 'traf' with a 'tfhd' and runs.
inline Bytes Tfhd(uint32_t trackID, uint32_t flags, const Bytes& optional = {})
{
    // The flags say which optional fields follow; the caller must supply them in the standard's
    // order.
    return FullBox("tfhd", 0, flags, Cat({U32(trackID), optional}));
}
inline Bytes Trun(uint32_t flags, uint32_t count, const Bytes& optional, const std::vector<uint32_t>& records)
{
    // The records are a flat list of words, not one per sample: flags 0x300 (duration and size)
    // with a count of 2 need four.
    Bytes p = Cat({U32(count), optional});
    for (uint32_t r : records)
        Append(p, U32(r));
    return FullBox("trun", 0, flags, p);
}

} // namespace mp4test
