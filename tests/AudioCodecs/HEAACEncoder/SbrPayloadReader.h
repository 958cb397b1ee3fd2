// A test-side reader of SBR extension payloads: its own bit reader, CRC
// routine and sbr_extension_data parser (single channel and channel pair
// elements), written from the bitstream syntax, so that the encoder's
// writer can be checked against it. Huffman codes are found by a plain
// search over the codebooks' codewords.
#pragma once

#include <cstdint>
#include <vector>

#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRHuffman.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bitbuffer.h"

namespace sbrtest {

// The first bits of a bit buffer as bytes (bit 31 of a word first).
inline std::vector<uint8_t> BufferBytes(const BitBuffer* b, int32_t bits)
{
    std::vector<uint8_t> out((bits + 7) / 8, 0);
    for (int32_t i = 0; i < bits; ++i)
        if ((b->data[i >> 5] >> (31 - (i & 31))) & 1u)
            out[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
    return out;
}

struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;
    bool overrun = false;
    explicit Reader(const std::vector<uint8_t>& b) : bytes(b) {}
    uint32_t Bit()
    {
        if (pos >= bytes.size() * 8) {
            overrun = true;
            return 0;
        }
        const uint32_t v = (bytes[pos >> 3] >> (7 - (pos & 7))) & 1u;
        ++pos;
        return v;
    }
    uint32_t Read(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | Bit();
        return v;
    }
    // One value of a codebook: read bit by bit until a codeword matches.
    int32_t Huffman(SBRHuffmanTableId id)
    {
        const SBRHuffmanCodebook& book = GetSBRHuffmanCodebook(id);
        uint32_t code = 0;
        for (uint32_t len = 1; len <= 20; ++len) {
            code = (code << 1) | Bit();
            for (uint32_t i = 0; i < book.count; ++i)
                if (book.lengths[i] == len && book.codes[i] == code)
                    return static_cast<int32_t>(i) - book.largestValue;
        }
        overrun = true;
        return 0;
    }
};

// Bit-serial CRC, generator x^10 + x^9 + x^5 + x^4 + x + 1, register 0.
inline uint32_t Crc10(const std::vector<uint8_t>& bytes, size_t first, size_t count)
{
    uint32_t crc = 0;
    for (size_t i = first; i < first + count; ++i) {
        const uint32_t bit = (bytes[i >> 3] >> (7 - (i & 7))) & 1u;
        const uint32_t top = (crc >> 9) & 1u;
        crc = (crc << 1) & 0x3FF;
        if (top ^ bit)
            crc ^= 0x233;
    }
    return crc;
}

struct Header {
    uint32_t ampRes = 0, startFreq = 0, stopFreq = 0, xover = 0, extra1 = 0, extra2 = 0;
    uint32_t freqScale = 2, alterScale = 1, noiseBands = 2;
};

struct Channel {
    uint32_t frameClass = 0;
    uint32_t numEnv = 0;
    std::vector<uint32_t> borders;   // raw border fields as read
    std::vector<uint32_t> relBorders;
    uint32_t pointer = 0;
    std::vector<uint32_t> freqRes;   // per envelope as read
    std::vector<uint32_t> envDir, noiseDir;
    std::vector<uint32_t> invf;
    std::vector<std::vector<int32_t>> env;   // first value then deltas, or deltas
    std::vector<std::vector<int32_t>> noise;
    uint32_t addHarmonicFlag = 0;
    std::vector<uint32_t> addHarmonic;
};

// The band counts of an element: N_low, N_high, NQ.
struct Bands {
    uint32_t low, high, nq;
};

// Envelopes of a low-delay LD_TRAN grid of 16 time slots, per
// bs_transient_position: a transient in the first two slots or past slot 10
// splits the frame in two, one in between in three.
constexpr uint32_t kLowDelayTransientEnvelopes[16] = {2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2};

// sbr_ld_grid: bs_frame_class (1); FIXFIX: tmp (2), bs_freq_res (1) for
// every envelope; LD_TRAN: bs_transient_position (4), then bs_freq_res (1)
// per envelope.
inline void ReadLowDelayGrid(Reader& r, Channel& c)
{
    c.frameClass = r.Read(1);
    c.freqRes.clear();
    if (c.frameClass == 0) {
        c.numEnv = 1u << r.Read(2);
        c.freqRes.assign(c.numEnv, r.Read(1));
        return;
    }
    c.pointer = r.Read(4); // the transient position
    c.numEnv = kLowDelayTransientEnvelopes[c.pointer];
    for (uint32_t e = 0; e < c.numEnv; ++e)
        c.freqRes.push_back(r.Read(1));
}

inline void ReadGrid(Reader& r, Channel& c)
{
    c.frameClass = r.Read(2);
    auto pointerBits = [](uint32_t n) {
        int bits = 0;
        while ((1u << bits) < n + 2)
            ++bits;
        return bits;
    };
    switch (c.frameClass) {
    case 0: {
        c.numEnv = 1u << r.Read(2);
        const uint32_t res = r.Read(1);
        c.freqRes.assign(c.numEnv, res);
        break;
    }
    case 1:
    case 2: {
        c.borders.push_back(r.Read(2));
        const uint32_t n = r.Read(2);
        for (uint32_t i = 0; i < n; ++i)
            c.relBorders.push_back(2 * r.Read(2) + 2);
        c.numEnv = n + 1;
        c.pointer = r.Read(pointerBits(n));
        for (uint32_t i = 0; i < c.numEnv; ++i)
            c.freqRes.push_back(r.Read(1));
        break;
    }
    default: {
        c.borders.push_back(r.Read(2));
        c.borders.push_back(r.Read(2));
        const uint32_t n0 = r.Read(2), n1 = r.Read(2);
        for (uint32_t i = 0; i < n0 + n1; ++i)
            c.relBorders.push_back(2 * r.Read(2) + 2);
        c.numEnv = n0 + n1 + 1;
        c.pointer = r.Read(pointerBits(n0 + n1));
        for (uint32_t i = 0; i < c.numEnv; ++i)
            c.freqRes.push_back(r.Read(1));
        break;
    }
    }
}

inline void CopyGrid(const Channel& from, Channel& to)
{
    to.frameClass = from.frameClass;
    to.numEnv = from.numEnv;
    to.borders = from.borders;
    to.relBorders = from.relBorders;
    to.pointer = from.pointer;
    to.freqRes = from.freqRes;
}

inline void ReadDtdf(Reader& r, Channel& c)
{
    c.envDir.resize(c.numEnv);
    for (auto& d : c.envDir)
        d = r.Read(1);
    c.noiseDir.resize(c.numEnv > 1 ? 2 : 1);
    for (auto& d : c.noiseDir)
        d = r.Read(1);
}

inline void ReadInvf(Reader& r, Channel& c, const Bands& b)
{
    c.invf.resize(b.nq);
    for (auto& m : c.invf)
        m = r.Read(2);
}

// The amplitude resolution a frame's envelope uses: a FIXFIX frame of one
// envelope is coded at 1.5 dB whatever the header says.
inline uint32_t FrameAmpRes(const Channel& c, uint32_t headerAmpRes)
{
    return (c.frameClass == 0 && c.numEnv == 1) ? 0 : headerAmpRes;
}

inline void ReadEnvelope(Reader& r, Channel& c, const Bands& b, uint32_t ampRes, bool balance)
{
    SBRHuffmanTableId t, f;
    int startBits;
    if (ampRes == 0) {
        t = balance ? kSBRTimeEnvBal15 : kSBRTimeEnv15;
        f = balance ? kSBRFreqEnvBal15 : kSBRFreqEnv15;
        startBits = balance ? 6 : 7;
    } else {
        t = balance ? kSBRTimeEnvBal30 : kSBRTimeEnv30;
        f = balance ? kSBRFreqEnvBal30 : kSBRFreqEnv30;
        startBits = balance ? 5 : 6;
    }
    c.env.assign(c.numEnv, {});
    for (uint32_t e = 0; e < c.numEnv; ++e) {
        const uint32_t n = c.freqRes[e] ? b.high : b.low;
        for (uint32_t i = 0; i < n; ++i) {
            if (c.envDir[e] == 0)
                c.env[e].push_back(i == 0 ? static_cast<int32_t>(r.Read(startBits)) : r.Huffman(f));
            else
                c.env[e].push_back(r.Huffman(t));
        }
    }
}

inline void ReadNoise(Reader& r, Channel& c, const Bands& b, bool balance)
{
    const SBRHuffmanTableId t = balance ? kSBRTimeNoiseBal30 : kSBRTimeNoise30;
    const SBRHuffmanTableId f = balance ? kSBRFreqEnvBal30 : kSBRFreqEnv30;
    c.noise.assign(c.noiseDir.size(), {});
    for (size_t e = 0; e < c.noiseDir.size(); ++e)
        for (uint32_t i = 0; i < b.nq; ++i) {
            if (c.noiseDir[e] == 0)
                c.noise[e].push_back(i == 0 ? static_cast<int32_t>(r.Read(5)) : r.Huffman(f));
            else
                c.noise[e].push_back(r.Huffman(t));
        }
}

inline void ReadHarmonics(Reader& r, Channel& c, const Bands& b)
{
    c.addHarmonicFlag = r.Read(1);
    if (c.addHarmonicFlag)
        for (uint32_t i = 0; i < b.high; ++i)
            c.addHarmonic.push_back(r.Read(1));
}

struct Payload {
    uint32_t extensionType = 0;
    uint32_t crc = 0;
    bool hasHeader = false;
    Header header;
    bool coupling = false;
    Channel left, right;
    uint32_t extendedData = 0;
    size_t endBit = 0; // position after bs_extended_data
    bool overrun = false;
};

inline void ReadHeader(Reader& r, Header& h)
{
    h.ampRes = r.Read(1);
    h.startFreq = r.Read(4);
    h.stopFreq = r.Read(4);
    h.xover = r.Read(3);
    r.Read(2);
    h.extra1 = r.Read(1);
    h.extra2 = r.Read(1);
    if (h.extra1) {
        h.freqScale = r.Read(2);
        h.alterScale = r.Read(1);
        h.noiseBands = r.Read(2);
    }
    if (h.extra2)
        r.Read(6);
}

// Parses one payload; headerAmpRes is the bs_amp_res in force when the
// payload carries no header.
inline Payload Parse(const std::vector<uint8_t>& bytes, bool pair, const Bands& b, uint32_t headerAmpRes)
{
    Payload p;
    Reader r(bytes);
    p.extensionType = r.Read(4);
    if (p.extensionType == 14)
        p.crc = r.Read(10);
    p.hasHeader = r.Read(1) != 0;
    if (p.hasHeader) {
        ReadHeader(r, p.header);
        headerAmpRes = p.header.ampRes;
    }
    r.Read(1); // bs_data_extra
    if (!pair) {
        ReadGrid(r, p.left);
        ReadDtdf(r, p.left);
        ReadInvf(r, p.left, b);
        ReadEnvelope(r, p.left, b, FrameAmpRes(p.left, headerAmpRes), false);
        ReadNoise(r, p.left, b, false);
        ReadHarmonics(r, p.left, b);
    } else {
        p.coupling = r.Read(1) != 0;
        if (p.coupling) {
            ReadGrid(r, p.left);
            CopyGrid(p.left, p.right);
            ReadDtdf(r, p.left);
            ReadDtdf(r, p.right);
            ReadInvf(r, p.left, b);
            p.right.invf = p.left.invf;
            const uint32_t res = FrameAmpRes(p.left, headerAmpRes);
            ReadEnvelope(r, p.left, b, res, false);
            ReadNoise(r, p.left, b, false);
            ReadEnvelope(r, p.right, b, res, true);
            ReadNoise(r, p.right, b, true);
        } else {
            ReadGrid(r, p.left);
            ReadGrid(r, p.right);
            ReadDtdf(r, p.left);
            ReadDtdf(r, p.right);
            ReadInvf(r, p.left, b);
            ReadInvf(r, p.right, b);
            ReadEnvelope(r, p.left, b, FrameAmpRes(p.left, headerAmpRes), false);
            ReadEnvelope(r, p.right, b, FrameAmpRes(p.right, headerAmpRes), false);
            ReadNoise(r, p.left, b, false);
            ReadNoise(r, p.right, b, false);
        }
        ReadHarmonics(r, p.left, b);
        ReadHarmonics(r, p.right, b);
    }
    p.extendedData = r.Read(1);
    p.endBit = r.pos;
    p.overrun = r.overrun;
    return p;
}

} // namespace sbrtest
