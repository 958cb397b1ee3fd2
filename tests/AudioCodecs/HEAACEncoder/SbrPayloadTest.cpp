// The SBR payload writer against the test's own reader: the opening bits of
// a plain mono payload, random payloads of every grid class read back field
// by field (single and pair elements, coupled and not, with and without a
// header and the CRC), the counts of a pair, the fill-element count fields
// at 14 and 15 bytes, a payload too large for one fill element, and the
// low-delay grids.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrPayload.h"
#include "SbrPayloadReader.h"

using namespace SBREnc;

namespace {

// Everything one payload write needs. element.header points at the header member of this same
// object, so a test can change f.header after construction and element still refers to the changed
// values. The destructor frees the payload buffer, so the fixture is used in place and not copied.
struct ElementFixture {
    SBRHeaderRecord header{};
    SBRElementState element{};
    explicit ElementFixture(bool crc)
    {
        // A start index of 5 and a stop index of 9 are the values the random test expects back
        // from the header; ampRes and extra1 are set again there for each case.
        header.mark = 1;
        header.ampRes = 1;
        header.startIndex = 5;
        header.stopIndex = 9;
        header.freqScale = 2;
        header.alterScale = 1;
        header.noiseBands = 2;
        element.header = &header;
        element.payload = CreateBitBuffer(kSBRPayloadBufferBits);
        element.crcFlag = crc ? 1 : 0;
    }
    ~ElementFixture() { DeleteBitBuffer(element.payload); }
    // The length is the number of bits held at the moment of the call, so this belongs after
    // FinishPayload, once the payload has its final size.
    std::vector<uint8_t> Bytes() const { return sbrtest::BufferBytes(element.payload, GetBitsHeld(element.payload)); }
};

// A grid together with the envelope data that refers to it; env.grid has to point at the grid of
// the same object.
struct ChannelFixture {
    SBRGrid grid{};
    SBREnvelopeData env{};
    ChannelFixture() { env.grid = &grid; }
    // A memberwise copy of env would bring along the pointer to the source's grid, so the pointer
    // is aimed again at this object's own copy.
    ChannelFixture(const ChannelFixture& o) : grid(o.grid), env(o.env) { env.grid = &grid; }
};

// The random frames are built from these band counts and the reader is given the same ones. Were
// the two to differ, the reader would take a wrong number of codes and misread the fields after
// them.
const sbrtest::Bands kBands{7, 14, 3};

// A random, valid frame of one channel; frame class, header resolution and
// the balance flag given.
void RandomChannel(std::mt19937& rng, ChannelFixture& c, uint32_t frameClass, uint32_t headerAmpRes,
                   bool balance, const ChannelFixture* shared = nullptr)
{
    // Both bounds are included, so pick(0, 1) is a coin toss and pick(16, 19) has four outcomes.
    // The draws come from the caller's generator, so adding or moving one changes all later cases.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    SBRGrid& g = c.grid;
    SBREnvelopeData& e = c.env;
    uint32_t envelopes = 1;
    // The second channel of a coupled pair takes over the first one's grid, and the frameClass
    // argument gives way to that grid's class. The FIXFIX resolution lives in the envelope data
    // and not in the grid, so it is copied separately. The branches below then skip their grid
    // draws.
    if (shared != nullptr) {
        g = shared->grid;
        e.fixFixFreqRes = shared->env.fixFixFreqRes;
        frameClass = static_cast<uint32_t>(g.frameClass);
    }
    g.frameClass = static_cast<int32_t>(frameClass);
    std::vector<uint32_t> res;
    // Largest value of the pointer field for n relative borders: the smallest width whose range
    // holds n + 2 values, with all bits set. For n = 0 that is 1 bit and a limit of 1, for n = 2
    // it is 2 bits and 3, for n = 3 it is 3 bits and 7.
    auto pointerLimit = [](uint32_t n) {
        int bits = 0;
        while ((1u << bits) < n + 2)
            ++bits;
        return (1 << bits) - 1;
    };
    // A FIXFIX grid has one resolution for the whole frame, so it is repeated for each envelope;
    // the other classes hold one per envelope.
    if (frameClass == kSBRFixFix) {
        if (shared == nullptr) {
            const uint32_t counts[] = {1, 2, 4};
            g.envelopeCount = static_cast<uint16_t>(counts[pick(0, 2)]);
            e.fixFixFreqRes = pick(0, 1);
        }
        envelopes = g.envelopeCount;
        res.assign(envelopes, static_cast<uint32_t>(e.fixFixFreqRes));
    } else if (frameClass == kSBRFixVar || frameClass == kSBRVarFix) {
        if (shared == nullptr) {
            // A variable trailing border lies at 16 to 19 and a variable leading one at 0 to 3,
            // four values either way. Relative borders are even steps from 2 to 8.
            g.absBorder = frameClass == kSBRFixVar ? pick(16, 19) : pick(0, 3);
            g.relCount = static_cast<uint16_t>(pick(0, 3));
            for (int i = 0; i < g.relCount; ++i)
                g.relBorders[i] = 2 * pick(1, 4);
            g.pointer = pick(0, pointerLimit(g.relCount));
            for (int i = 0; i <= g.relCount; ++i)
                g.freqRes[i] = pick(0, 1);
        }
        // n relative borders split the frame into n + 1 envelopes, which is why the resolution
        // loop above runs up to and including relCount. At most 4 envelopes come out here.
        envelopes = g.relCount + 1u;
        for (uint32_t i = 0; i < envelopes; ++i)
            res.push_back(static_cast<uint32_t>(g.freqRes[i]));
    } else {
        // With both borders variable, the left and right sides have their own border lists but
        // share one pointer and one resolution list. Two relative borders on either side give the
        // maximum of 2 + 2 + 1 = 5 envelopes.
        if (shared == nullptr) {
            g.leftAbsBorder = pick(0, 3);
            g.rightAbsBorder = pick(16, 19);
            g.leftRelCount = static_cast<uint16_t>(pick(0, 2));
            g.rightRelCount = static_cast<uint16_t>(pick(0, 2));
            for (int i = 0; i < g.leftRelCount; ++i)
                g.leftRelBorders[i] = 2 * pick(1, 4);
            for (int i = 0; i < g.rightRelCount; ++i)
                g.rightRelBorders[i] = 2 * pick(1, 4);
            g.pointer = pick(0, pointerLimit(g.leftRelCount + g.rightRelCount));
            for (int i = 0; i <= g.leftRelCount + g.rightRelCount; ++i)
                g.varFreqRes[i] = pick(0, 1);
        }
        envelopes = g.leftRelCount + g.rightRelCount + 1u;
        for (uint32_t i = 0; i < envelopes; ++i)
            res.push_back(static_cast<uint32_t>(g.varFreqRes[i]));
    }
    e.envelopeCount = static_cast<uint16_t>(envelopes);
    // A FIXFIX frame with a single envelope uses ampRes 0 whatever the header says: header value 1
    // with one FIXFIX envelope gives 0, while a FIXVAR frame with one envelope keeps 1. The
    // codebooks below are chosen from this value, so it must be settled first.
    e.ampRes = static_cast<uint8_t>((frameClass == kSBRFixFix && envelopes == 1) ? 0 : headerAmpRes);
    e.balance = balance ? 1 : 0;
    e.highCount = static_cast<uint16_t>(kBands.high);
    e.noiseBandCount = kBands.nq;
    const SBRCodebookSet books = SBREnvelopeBooks(e.ampRes, balance);
    // The largest value a codebook can express bounds the random deltas, so that each drawn value
    // has a code in the book the writer will use.
    const int32_t lf = GetSBRHuffmanCodebook(books.freq).largestValue;
    const int32_t lt = GetSBRHuffmanCodebook(books.time).largestValue;
    for (uint32_t k = 0; k < envelopes; ++k) {
        e.bandCount[k] = static_cast<uint16_t>(res[k] ? kBands.high : kBands.low);
        // Direction 1 codes all bands as time deltas. Direction 0 codes the first band as a plain
        // start value of startBits bits, hence not negative, and the rest as frequency deltas.
        e.envelopeDirection[k] = pick(0, 1);
        for (uint32_t i = 0; i < e.bandCount[k]; ++i)
            e.envelope[k][i] = e.envelopeDirection[k] ? pick(-lt, lt)
                                                      : (i == 0 ? pick(0, (1 << books.startBits) - 1) : pick(-lf, lf));
    }
    const SBRCodebookSet nb = SBRNoiseBooks(balance);
    const int32_t nf = GetSBRHuffmanCodebook(nb.freq).largestValue;
    const int32_t nt = GetSBRHuffmanCodebook(nb.time).largestValue;
    // A frame with more than one envelope has two noise floors, otherwise one. Both sit in one
    // flat array, so the second floor starts at index nq. A frequency-coded floor opens with a
    // plain value from 0 to 31.
    for (uint32_t k = 0; k < (envelopes > 1 ? 2u : 1u); ++k) {
        e.noiseDirection[k] = pick(0, 1);
        for (uint32_t i = 0; i < kBands.nq; ++i)
            e.noise[k * kBands.nq + i] = e.noiseDirection[k] ? pick(-nt, nt) : (i == 0 ? pick(0, 31) : pick(-nf, nf));
    }
    for (uint32_t i = 0; i < kBands.nq; ++i)
        e.invfModes[i] = pick(0, 3);
    e.addHarmonicFlag = static_cast<uint8_t>(pick(0, 1));
    // These are drawn even when the flag above came out 0, so the array can hold ones that the
    // flag switches off.
    for (uint32_t i = 0; i < kBands.high; ++i)
        e.addHarmonic[i] = static_cast<uint8_t>(pick(0, 1));
}

void ExpectChannel(const sbrtest::Channel& got, const SBREnvelopeData& want, bool gridToo, const char* what)
{
    // A failed ASSERT below leaves only this helper, and the calling test goes on; the trace tells
    // which channel failed.
    SCOPED_TRACE(what);
    const SBRGrid& g = *want.grid;
    // The right channel of a coupled pair is checked without its grid, because it shares the left
    // one's.
    if (gridToo) {
        ASSERT_EQ(got.frameClass, static_cast<uint32_t>(g.frameClass));
        ASSERT_EQ(got.numEnv, want.envelopeCount);
        if (g.frameClass == kSBRFixVar) {
            // The reader keeps a trailing border as its offset from 16: an absBorder of 18 comes
            // back as 2. Leading borders are compared as they are.
            EXPECT_EQ(got.borders[0] + 16, static_cast<uint32_t>(g.absBorder));
        }
        if (g.frameClass == kSBRVarFix) {
            EXPECT_EQ(got.borders[0], static_cast<uint32_t>(g.absBorder));
        }
        if (g.frameClass == kSBRVarVar) {
            EXPECT_EQ(got.borders[0], static_cast<uint32_t>(g.leftAbsBorder));
            EXPECT_EQ(got.borders[1] + 16, static_cast<uint32_t>(g.rightAbsBorder));
        }
        // FIXFIX frames have no pointer to compare.
        if (g.frameClass != kSBRFixFix) {
            EXPECT_EQ(got.pointer, static_cast<uint32_t>(g.pointer));
        }
    }
    for (uint32_t e = 0; e < want.envelopeCount; ++e) {
        ASSERT_EQ(got.envDir[e], static_cast<uint32_t>(want.envelopeDirection[e]));
        ASSERT_EQ(got.env[e].size(), want.bandCount[e]);
        for (uint32_t i = 0; i < want.bandCount[e]; ++i)
            ASSERT_EQ(got.env[e][i], want.envelope[e][i]) << "envelope " << e << " band " << i;
    }
    for (size_t e = 0; e < got.noiseDir.size(); ++e) {
        ASSERT_EQ(got.noiseDir[e], static_cast<uint32_t>(want.noiseDirection[e]));
        for (uint32_t i = 0; i < kBands.nq; ++i)
            ASSERT_EQ(got.noise[e][i], want.noise[e * kBands.nq + i]);
    }
    ASSERT_EQ(got.addHarmonicFlag, want.addHarmonicFlag);
    // The bound is the number of flags the reader returned, not highCount, since the wanted array
    // is filled at random even when addHarmonicFlag is 0.
    for (size_t i = 0; i < got.addHarmonic.size(); ++i)
        ASSERT_EQ(got.addHarmonic[i], want.addHarmonic[i]);
}

} // namespace

TEST(SbrPayload, HeaderlessMonoFixFixOpening)
{
    ElementFixture f(false);
    ChannelFixture c;
    c.grid.frameClass = kSBRFixFix;
    c.grid.envelopeCount = 1;
    c.env.fixFixFreqRes = 1;
    c.env.envelopeCount = 1;
    c.env.bandCount[0] = 4;
    c.env.noiseBandCount = 1;
    SBREncBits w;
    // The order is start, write, finish: the bit count returned by the write is what FinishPayload
    // takes, and the bytes are fetched after that.
    w.StartPayload(f.element.payload, false);
    const uint32_t bits = w.WriteSingleElement(f.element, c.env);
    w.FinishPayload(f.element, bits);
    const std::vector<uint8_t> bytes = f.Bytes();
    sbrtest::Reader r(bytes);
    // 1101: type 13; 0 no header; 0 bs_data_extra; 00 FIXFIX; 00 one
    // envelope; 1 high resolution.
    EXPECT_EQ(r.Read(11), 0b11010000001u);
}

TEST(SbrPayload, LowDelayGridsReadBack)
{
    // Every FIXFIX envelope count and resolution and every transient
    // position, each followed by a marker so that a count that is off shows.
    std::mt19937 rng(91);
    struct Case {
        int32_t frameClass;
        uint16_t envelopes;
        int32_t position;
    };
    std::vector<Case> cases;
    for (uint16_t n : {1, 2, 4})
        cases.push_back({kSBRLowDelayFixFix, n, 0});
    // The envelope count of a transient grid follows from its position, so it is looked up in the
    // reader's table and not chosen freely.
    for (int32_t p = 0; p < 16; ++p)
        cases.push_back({kSBRLowDelayTransient, uint16_t(sbrtest::kLowDelayTransientEnvelopes[p]), p});
    SBREncBits w;
    BitBuffer* buffer = CreateBitBuffer(kSBRPayloadBufferBits);
    for (const Case& k : cases) {
        for (int32_t res = 0; res < 2; ++res) {
            ChannelFixture c;
            c.grid.frameClass = k.frameClass;
            c.grid.envelopeCount = k.envelopes;
            c.grid.transientPosition = k.position;
            c.env.fixFixFreqRes = res;
            std::vector<uint32_t> want(k.envelopes, uint32_t(res));
            // Transient grids get an independent resolution for each envelope. For FIXFIX, want
            // keeps the one value res, which is also in fixFixFreqRes.
            if (k.frameClass == kSBRLowDelayTransient)
                for (uint32_t& r : want)
                    r = uint32_t(rng() & 1u);
            for (size_t e = 0; e < want.size(); ++e)
                c.grid.freqRes[e] = int32_t(want[e]);
            ResetBitBuffer(buffer);
            w.WriteGridLowDelay(buffer, c.env);
            // Taken before the marker is added, so that it measures the grid alone. The counting
            // routine and the reader's end position are both held against it.
            const int32_t written = GetBitsHeld(buffer);
            WriteBits(buffer, 0x2D, 6);
            EXPECT_EQ(w.CountGridBitsLowDelay(c.env), uint32_t(written)) << k.frameClass << " " << k.position;
            const std::vector<uint8_t> bytes = sbrtest::BufferBytes(buffer, GetBitsHeld(buffer));
            sbrtest::Reader r(bytes);
            sbrtest::Channel got;
            sbrtest::ReadLowDelayGrid(r, got);
            EXPECT_EQ(int32_t(r.pos), written);
            // The marker reads back intact only if the reader stops exactly where the writer did;
            // one bit too many or too few shifts the pattern.
            EXPECT_EQ(r.Read(6), 0x2Du);
            EXPECT_FALSE(r.overrun);
            EXPECT_EQ(got.frameClass, uint32_t(k.frameClass));
            EXPECT_EQ(got.numEnv, k.envelopes);
            if (k.frameClass == kSBRLowDelayTransient) {
                EXPECT_EQ(got.pointer, uint32_t(k.position));
            }
            EXPECT_EQ(got.freqRes, want) << k.frameClass << " " << k.position;
        }
    }
    DeleteBitBuffer(buffer);
}

TEST(SbrPayload, RandomPayloadsReadBack)
{
    std::mt19937 rng(57);
    int cases = 0;
    for (int kind = 0; kind < 3; ++kind) // single, pair, coupled pair
        for (uint32_t frameClass = 0; frameClass < 4; ++frameClass)
            for (int crc = 0; crc < 2; ++crc)
                for (int header = 0; header < 2; ++header)
                    for (int rep = 0; rep < 8; ++rep, ++cases) {
                        SCOPED_TRACE(testing::Message() << "kind " << kind << " class " << frameClass << " crc " << crc
                                                        << " header " << header << " rep " << rep);
                        ElementFixture f(crc != 0);
                        // The two low bits of rep choose ampRes and extra1, so eight repetitions
                        // cover the four combinations twice. For rep 5, ampRes is 1 and extra1 is
                        // 0.
                        f.header.ampRes = static_cast<uint8_t>(rep & 1);
                        f.header.extra1 = static_cast<uint8_t>((rep >> 1) & 1);
                        f.element.sendHeader = static_cast<uint8_t>(header);
                        f.element.coupling = kind == 2 ? 1 : 0;
                        ChannelFixture l, r;
                        RandomChannel(rng, l, frameClass, f.header.ampRes, false);
                        if (kind == 2) {
                            // The coupled right channel holds balance values, which use their own
                            // codebooks, on the left channel's grid.
                            RandomChannel(rng, r, frameClass, f.header.ampRes, true, &l);
                        } else {
                            // Stepping the right class with rep pairs each left class with all
                            // four right classes, twice over: class 3 with rep 2 gives 5 & 3 = 1.
                            // The right channel is drawn for single elements too, though it is not
                            // written there.
                            RandomChannel(rng, r, (frameClass + static_cast<uint32_t>(rep)) & 3u, f.header.ampRes,
                                          false);
                        }
                        SBREncBits w;
                        w.StartPayload(f.element.payload, crc != 0);
                        uint32_t dataBits;
                        if (kind == 0) {
                            dataBits = w.WriteSingleElement(f.element, l.env);
                        } else {
                            f.element.sendHeader = static_cast<uint8_t>(header);
                            // Counting has to come before writing: the write clears sendHeader, as
                            // checked below, and a count made afterwards would leave out the
                            // header bits.
                            const uint32_t counted = w.CountPairBits(f.element, l.env, r.env);
                            dataBits = w.WritePairElement(f.element, l.env, r.env);
                            EXPECT_EQ(counted, dataBits);
                        }
                        EXPECT_EQ(f.element.sendHeader, 0);
                        w.FinishPayload(f.element, dataBits);
                        // A dropped payload leaves an empty buffer, so there would be nothing to
                        // parse.
                        ASSERT_FALSE(f.element.dropped);
                        const std::vector<uint8_t> bytes = f.Bytes();
                        // The header's ampRes is passed in because a payload without a header does
                        // not carry it, yet the reader needs it to pick the codebooks.
                        const sbrtest::Payload p = sbrtest::Parse(bytes, kind != 0, kBands, f.header.ampRes);
                        ASSERT_FALSE(p.overrun);
                        EXPECT_EQ(p.extensionType, crc ? 14u : 13u);
                        EXPECT_EQ(p.hasHeader, header != 0);
                        if (header) {
                            EXPECT_EQ(p.header.ampRes, f.header.ampRes);
                            EXPECT_EQ(p.header.startFreq, 5u);
                            EXPECT_EQ(p.header.stopFreq, 9u);
                            EXPECT_EQ(p.header.extra1, f.header.extra1);
                        }
                        EXPECT_EQ(p.coupling, kind == 2);
                        ExpectChannel(p.left, l.env, true, "left");
                        if (kind != 0) {
                            ExpectChannel(p.right, r.env, kind == 1, "right");
                        }
                        EXPECT_EQ(p.extendedData, 0u);
                        // Data bits run from the header flag to the
                        // extended-data bit, the CRC's 10 included.
                        EXPECT_EQ(p.endBit - 4, dataBits);
                        // The payload is filled up to whole bytes: an end at bit 101 gives 108 / 8
                        // = 13 bytes, or 104 bits.
                        const size_t aligned = (p.endBit + 7) / 8 * 8;
                        EXPECT_EQ(bytes.size() * 8, aligned);
                        const uint32_t count = static_cast<uint32_t>(aligned / 8);
                        // payloadBits also includes the fill element's own fields, 7 bits up to 14
                        // bytes and 15 bits from 15 bytes on, where countField stays at 15 and the
                        // escape count joins it.
                        EXPECT_EQ(f.element.payloadBits, aligned + (count >= 15 ? 15 : 7));
                        EXPECT_EQ(f.element.countField, count < 15 ? count : 15u);
                        if (crc) {
                            // The checked run starts after the 4 type bits and the 10 CRC bits and
                            // goes to the byte-aligned end, so the padding is covered as well.
                            EXPECT_EQ(p.crc, sbrtest::Crc10(bytes, 14, aligned - 14));
                        }
                    }
    // Guards the loops themselves: 384 cases must have run.
    EXPECT_EQ(cases, 3 * 4 * 2 * 2 * 8);
}

TEST(SbrPayload, CountFieldsAt14And15Bytes)
{
    // Grow a mono payload one add-harmonic bit at a time until it takes 14,
    // then 15 bytes.
    bool seen14 = false, seen15 = false;
    for (uint32_t high = 1; high <= 48; ++high) {
        ElementFixture f(false);
        ChannelFixture c;
        c.grid.frameClass = kSBRFixFix;
        c.grid.envelopeCount = 2;
        c.env.fixFixFreqRes = 1;
        c.env.envelopeCount = 2;
        c.env.bandCount[0] = c.env.bandCount[1] = 8;
        c.env.ampRes = 1;
        // The directions stay 0, so 30 is the plain start value of each envelope and the ones are
        // small frequency deltas. Only highCount varies between rounds, which keeps the growth to
        // one bit a step.
        for (int e = 0; e < 2; ++e)
            for (int i = 0; i < 8; ++i)
                c.env.envelope[e][i] = i == 0 ? 30 : 1;
        c.env.noiseBandCount = 2;
        c.env.addHarmonicFlag = 1;
        c.env.highCount = static_cast<uint16_t>(high);
        SBREncBits w;
        w.StartPayload(f.element.payload, false);
        w.FinishPayload(f.element, w.WriteSingleElement(f.element, c.env));
        // Takes the count fields off again to get the byte count: (119 - 7) / 8 = 14 and (135 -
        // 15) / 8 = 15.
        const uint32_t bytes = (f.element.payloadBits - (f.element.countField == 15 ? 15 : 7)) / 8;
        if (bytes == 14) {
            seen14 = true;
            EXPECT_EQ(f.element.countField, 14u);
            EXPECT_EQ(f.element.escapeCount, 0u);
            EXPECT_EQ(f.element.payloadBits, 14u * 8 + 7);
        }
        if (bytes == 15) {
            seen15 = true;
            EXPECT_EQ(f.element.countField, 15u);
            // The escape count is 1 at 15 bytes, not 0: the total is 15 plus the escape count less
            // 1.
            EXPECT_EQ(f.element.escapeCount, 1u);
            EXPECT_EQ(f.element.payloadBits, 15u * 8 + 15);
        }
    }
    // The checks above sit inside conditions, so without these two the test would pass even if the
    // sweep missed one of the sizes.
    EXPECT_TRUE(seen14);
    EXPECT_TRUE(seen15);
}

TEST(SbrPayload, OversizePayloadIsNotSent)
{
    // Five envelopes of 48 bands of the longest time codes: far more than
    // the 269 bytes one fill element carries.
    ElementFixture f(true);
    ChannelFixture c;
    c.grid.frameClass = kSBRVarVar;
    c.grid.leftAbsBorder = 0;
    c.grid.rightAbsBorder = 16;
    // Two relative borders on each side make 2 + 2 + 1 = 5 envelopes, in step with envelopeCount
    // below.
    c.grid.leftRelCount = 2;
    c.grid.rightRelCount = 2;
    for (int i = 0; i < 2; ++i)
        c.grid.leftRelBorders[i] = c.grid.rightRelBorders[i] = 4;
    for (int i = 0; i < 5; ++i)
        c.grid.varFreqRes[i] = 1;
    c.env.envelopeCount = 5;
    c.env.ampRes = 0;
    c.env.highCount = 48;
    c.env.noiseBandCount = 5;
    for (int e = 0; e < 5; ++e) {
        c.env.bandCount[e] = 48;
        c.env.envelopeDirection[e] = 1;
        // 5 * 48 = 240 codes; at an average of 9 bits they already need 2160 bits, more than the
        // 269 * 8 = 2152 that fit.
        for (int i = 0; i < 48; ++i)
            c.env.envelope[e][i] = (i & 1) ? 60 : -60;
    }
    SBREncBits w;
    w.StartPayload(f.element.payload, true);
    const uint32_t bits = w.WriteSingleElement(f.element, c.env);
    // Confirms that the payload really is too large. The write still returns its full count; the
    // drop shows after FinishPayload, which leaves no bits in the buffer.
    EXPECT_GT(bits, kSBRMaxPayloadBytes * 8);
    w.FinishPayload(f.element, bits);
    EXPECT_EQ(f.element.dropped, 1);
    EXPECT_EQ(f.element.payloadBits, 0u);
    EXPECT_EQ(GetBitsHeld(f.element.payload), 0);

    // The same element's next, ordinary payload goes out again.
    c.env.envelopeCount = 1;
    // Grid class, envelope counts and band count are brought down together, since the grid and the
    // envelope data have to describe the same frame. The element itself is kept, to show that
    // dropped does not stick.
    c.grid.frameClass = kSBRFixFix;
    c.grid.envelopeCount = 1;
    c.env.bandCount[0] = 10;
    c.env.envelopeDirection[0] = 0;
    w.StartPayload(f.element.payload, true);
    w.FinishPayload(f.element, w.WriteSingleElement(f.element, c.env));
    EXPECT_EQ(f.element.dropped, 0);
    EXPECT_GT(f.element.payloadBits, 0u);
}

TEST(SbrPayload, CrcOfKnownBits)
{
    // One bit at a time the register follows the generator: a single 1 bit
    // after nine zeros leaves the polynomial's remainder of x^10 itself.
    uint32_t words[2] = {0x00400000u, 0};
    // The set bit of 0x00400000 has index 9 counted from the top of the word, so a run of ten bits
    // from index 0 ends exactly on it.
    EXPECT_EQ(SBRPayloadCrc(words, 0, 10), 0x233u & 0x3FFu);
    // Both routines agree on an arbitrary run, at unaligned starts too.
    std::mt19937 rng(3);
    std::vector<uint32_t> w(64);
    for (auto& x : w)
        x = rng();
    std::vector<uint8_t> bytes(w.size() * 4);
    // Bits are counted from the top of each word, so the bytes are laid out high byte first:
    // 0x11223344 becomes 11 22 33 44.
    for (size_t i = 0; i < w.size(); ++i)
        for (int k = 0; k < 4; ++k)
            bytes[4 * i + k] = static_cast<uint8_t>(w[i] >> (24 - 8 * k));
    // Start 33 lies in the second word, and counts 15, 16 and 17 fall on both sides of a 16-bit
    // step. The longest run ends at bit 1033, within the 2048 bits available; a count of 0 must
    // agree as well.
    for (int first : {0, 7, 14, 33})
        for (int count : {0, 1, 15, 16, 17, 100, 1000})
            EXPECT_EQ(SBRPayloadCrc(w.data(), first, count), sbrtest::Crc10(bytes, first, count));
}
