// The fuzz entry of the AC-3, AMR and QDesign codecs, run in the normal
// suite over seeds made here (AC-3 frames, 'dac3' cookies bare and in
// atoms, AMR cookies and packets of the three payload formats, QDesign
// cookies) and a fixed number of deterministic mutations of them; the
// sanitizer build turns any overrun into a failure.
#include "KitCodecFuzz.h"
#include "fuzz/FuzzCorpus.h"

#include <gtest/gtest.h>

using namespace fuzztest;

namespace {

void PutBE32(Bytes& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

constexpr uint32_t kBits[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};

Bytes AC3Frames(Random& r)
{
    Bytes b = {0};
    for (int k = 0; k < 4; ++k) {
        const uint32_t n = 256 + r.Below(1700);
        b.push_back(uint8_t(n >> 8));
        b.push_back(uint8_t(n));
        for (uint32_t i = 0; i < n; ++i)
            b.push_back(uint8_t(r.Next()));
        b[b.size() - n] = k & 1 ? 0x77 : 0x0B;
        b[b.size() - n + 1] = k & 1 ? 0x0B : 0x77;
    }
    return b;
}

Bytes DAC3Cookie(bool wrapped)
{
    Bytes b = {1};
    if (wrapped) {
        PutBE32(b, 12);
        PutBE32(b, 0x66726D61);
        PutBE32(b, 0x61632D33);
        PutBE32(b, 19);
        PutBE32(b, 0x61632D33);
    }
    PutBE32(b, 11);
    PutBE32(b, 0x64616333);
    b.insert(b.end(), {0x10, 0x3D, 0xC0});
    return b;
}

// An AMR setup byte, an optional 'samr' atom, then packets of frames.
Bytes AMRStream(uint32_t payload, uint32_t frames, bool cookie, Random& r)
{
    Bytes b = {uint8_t(2 | (payload << 2) | (frames << 4))};
    if (cookie) {
        Bytes atom;
        PutBE32(atom, 17);
        PutBE32(atom, 0x73616D72);
        PutBE32(atom, 0x74657374);
        atom.insert(atom.end(), {0, 0x81, 0xFF, 0, uint8_t(frames)});
        b.push_back(uint8_t(atom.size()));
        b.insert(b.end(), atom.begin(), atom.end());
    } else {
        b.push_back(0);
    }
    for (int p = 0; p < 6; ++p) {
        // Frame types, then the packet in its payload format.
        std::vector<uint32_t> types(frames);
        for (uint32_t& t : types)
            t = r.Below(10) == 9 ? 15 : r.Below(9);
        Bytes packet;
        if (payload == 0) {
            for (uint32_t t : types) {
                packet.push_back(uint8_t((t << 3) | 4));
                for (uint32_t i = 0; i < ((t < 9 ? kBits[t] : 0) + 7) / 8; ++i)
                    packet.push_back(uint8_t(r.Next()));
            }
        } else {
            uint32_t bits = payload == 2 ? 8 + 8 * frames : 4 + 6 * frames;
            for (uint32_t t : types)
                bits += (t < 9 ? kBits[t] : 0) + (payload == 2 ? 7 : 0);
            packet.resize((bits + 7) / 8);
            for (uint8_t& x : packet)
                x = uint8_t(r.Next());
            if (payload == 2) {
                packet[0] = 0xF0;
                for (uint32_t k = 0; k < frames; ++k)
                    packet[1 + k] = uint8_t(((k + 1 < frames) << 7) | (types[k] << 3) | 4);
            }
        }
        if (p == 4)
            packet.clear(); // a lost packet
        if (packet.size() > 255)
            packet.resize(255);
        b.push_back(uint8_t(packet.size()));
        b.insert(b.end(), packet.begin(), packet.end());
    }
    return b;
}

Bytes QDesignCookie(bool qdmc, uint32_t channels, uint32_t rate)
{
    Bytes b = {uint8_t(qdmc ? 7 : 3)};
    PutBE32(b, 12);
    PutBE32(b, 0x66726D61);
    PutBE32(b, qdmc ? 0x51444D43 : 0x51444D32);
    PutBE32(b, 36);
    PutBE32(b, 0x51444341);
    for (uint32_t w : {1u, channels, rate, 24000u, qdmc ? 8192u : 4096u, 256u, 278u})
        PutBE32(b, w);
    PutBE32(b, 8);
    PutBE32(b, 0);
    return b;
}

std::vector<Bytes> Seeds()
{
    Random r{0x5EED5u};
    std::vector<Bytes> seeds;
    seeds.push_back(AC3Frames(r));
    seeds.push_back(DAC3Cookie(false));
    seeds.push_back(DAC3Cookie(true));
    for (uint32_t payload = 0; payload < 3; ++payload)
        for (uint32_t frames : {1u, 3u, 15u})
            seeds.push_back(AMRStream(payload, frames, frames == 3, r));
    seeds.push_back(QDesignCookie(false, 2, 44100));
    seeds.push_back(QDesignCookie(true, 1, 22050));
    return seeds;
}

TEST(KitCodecFuzz, SeedsDecode)
{
    for (const Bytes& seed : Seeds())
        FuzzKitCodecs(seed.data(), seed.size());
    // The AMR seeds of well-formed packets produce samples (where the AMR
    // decoder is built: it needs a system codec library).
#if defined(TVX_NO_SYSTEM_CODECS)
    GTEST_SKIP() << "no AMR decoder in a build without the system codec libraries";
#endif
    Random r{7};
    const Bytes amr = AMRStream(0, 1, false, r);
    EXPECT_GT(FuzzKitCodecs(amr.data(), amr.size()), 0u);
}

TEST(KitCodecFuzz, MutationsAreHandled)
{
    const std::vector<Bytes> seeds = Seeds();
    Random r{0xC0DEC5u};
    RunStackedMutations(seeds, r, 3000, MutateAfterControlByte, [](const Bytes& b) {
        FuzzKitCodecs(b.data(), b.size());
        return 0;
    });
    // Every setup byte over one stream.
    Random s{11};
    const Bytes stream = AMRStream(1, 2, true, s);
    for (int setup = 0; setup < 256; ++setup) {
        Bytes b = stream;
        b[0] = uint8_t(setup);
        FuzzKitCodecs(b.data(), b.size());
    }
}

} // namespace
