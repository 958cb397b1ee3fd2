// individual_channel_stream payloads written by a test-side bit writer and
// read back: spectra against a dequantiser in double, the sections, scale
// factors, pulses and the refused syntax.
#include "AACTestSupport.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACChannelStream.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACJointStereo.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACSpectralData.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using aactest::BitWriter;
using aactest::Dequantise;

struct Section {
    unsigned codebook;
    unsigned length;
};

const AACBandTable& Table(uint32_t rate) { return *FindAACBandTable(2, rate, 1024); }

// The pieces of one channel stream, written in the order of the syntax.
class StreamWriter {
public:
    explicit StreamWriter(uint32_t rate = 44100) : mTable(Table(rate)) {}

    void LongIcs(unsigned maxSfb, unsigned predictor = 0, unsigned sequence = kAACOnlyLongSequence)
    {
        mEightShort = false;
        w.Put(0, 1);
        w.Put(sequence, 2);
        w.Put(1, 1);
        w.Put(maxSfb, 6);
        w.Put(predictor, 1);
    }
    void ShortIcs(unsigned maxSfb, unsigned grouping)
    {
        mEightShort = true;
        w.Put(0, 1);
        w.Put(kAACEightShortSequence, 2);
        w.Put(0, 1);
        w.Put(maxSfb, 4);
        w.Put(grouping, 7);
    }
    // One group's sections, lengths escaped as the syntax does.
    void Sections(const std::vector<Section>& sections)
    {
        const unsigned bits = mEightShort ? 3 : 5;
        const unsigned escape = (1u << bits) - 1;
        for (const Section& s : sections) {
            w.Put(s.codebook, 4);
            unsigned left = s.length;
            while (left >= escape) {
                w.Put(escape, bits);
                left -= escape;
            }
            w.Put(left, bits);
        }
    }
    // pulse_data_present, tns_data_present and gain_control_data_present
    // all 0.
    void NoTools() { w.Put(0, 3); }

    const uint16_t* Offsets() const { return mEightShort ? mTable.shortOffsets : mTable.longOffsets; }
    unsigned Width(unsigned band) const { return Offsets()[band + 1] - Offsets()[band]; }

    // The quantised values of one band of one window.
    void Values(unsigned codebook, const int* q, unsigned count)
    {
        const unsigned dim = GetAACCodebookData(codebook)->dimension;
        for (unsigned i = 0; i < count; i += dim)
            w.PutUnit(codebook, q + i);
    }

    BitWriter w;
    const AACBandTable& mTable;
    bool mEightShort = false;
};

struct Decoded {
    int status;
    int64_t bitsRead;
};

struct Reader {
    explicit Reader(uint32_t rate = 44100, bool intensityNotAllowed = true)
        : info{1024, rate, 2, &Table(rate)}, stream(new AACChannelStream(&info, intensityNotAllowed))
    {
        ics.mLongBandCount = static_cast<uint8_t>(info.bandTable->longBandCount);
        ics.mShortBandCount = static_cast<uint8_t>(info.bandTable->shortBandCount);
    }
    Decoded Read(const BitWriter& w, bool commonWindow = false)
    {
        WordBitReader r(w.Bytes().data(), w.Bytes().size());
        const int status = stream->Read(r, ics, commonWindow);
        return {status, r.BitPosition()};
    }
    AACFrameInfo info;
    std::unique_ptr<AACChannelStream> stream;
    AACIcsInfo ics;
};

// A random value of a codebook's range; codebook 11 reaches the escapes.
// Sparse values are mostly 0 and 1 in magnitude, as in music, so that many
// short codewords follow each other (several of them, with their sign bits,
// in one lookup).
int RandomValue(unsigned codebook, std::mt19937& rng, bool sparse = false)
{
    static const int kEscapes[] = {0, 1, 15, 16, 17, 31, 32, 63, 64, 100, 1023, 1024, 1025, 4095, 4096, 8191};
    const AACCodebookData* d = GetAACCodebookData(codebook);
    int m;
    if (sparse) {
        const unsigned r = rng() % 16;
        m = r < 10 ? 0 : r < 15 ? 1 : static_cast<int>(rng() % (d->largestValue + 1u));
        if (codebook == 11 && r == 15 && rng() % 2 == 0)
            m = kEscapes[rng() % (sizeof kEscapes / sizeof kEscapes[0])];
    } else if (codebook == 11 && rng() % 2 == 0)
        m = kEscapes[rng() % (sizeof kEscapes / sizeof kEscapes[0])];
    else
        m = static_cast<int>(rng() % (d->largestValue + 1u));
    return rng() % 2 ? -m : m;
}

void ExpectLine(float got, double expected, const char* what, unsigned line)
{
    ASSERT_NEAR(got, expected, 3e-7 * std::fabs(expected) + 1e-30) << what << " line " << line;
}

// Every spectral codebook on a long window: signs, escapes up to 8191, one
// gain per band, values over the whole range and sparse ones; the spectrum
// equals the dequantiser in double and the reader stops at the last bit
// written.
TEST(AACChannelStream, EveryCodebookDecodesItsValues)
{
    std::mt19937 rng(11);
    for (unsigned run = 0; run < 2 * 11; ++run) {
        const unsigned cb = 1 + run % 11;
        const bool sparse = run >= 11;
        SCOPED_TRACE(testing::Message() << "codebook " << cb << (sparse ? " sparse" : ""));
        StreamWriter s;
        const unsigned maxSfb = 30;
        const unsigned globalGain = 120;
        s.w.Put(globalGain, 8);
        s.LongIcs(maxSfb);
        s.Sections({{cb, maxSfb}});
        std::vector<int> sf(maxSfb);
        int current = static_cast<int>(globalGain);
        for (unsigned b = 0; b < maxSfb; ++b) {
            const int delta = static_cast<int>(rng() % 21) - 10;
            s.w.PutDelta(delta);
            current += delta;
            sf[b] = current;
        }
        s.NoTools();
        std::vector<int> q(1024, 0);
        for (unsigned b = 0; b < maxSfb; ++b) {
            for (unsigned i = s.Offsets()[b]; i < s.Offsets()[b + 1]; ++i)
                q[i] = RandomValue(cb, rng, sparse);
            s.Values(cb, &q[s.Offsets()[b]], s.Width(b));
        }
        Reader r;
        const Decoded d = r.Read(s.w);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.bitsRead, static_cast<int64_t>(s.w.Bits()));
        const float* x = r.stream->Spectrum();
        for (unsigned b = 0; b < maxSfb; ++b)
            for (unsigned i = s.Offsets()[b]; i < s.Offsets()[b + 1]; ++i)
                ExpectLine(x[i], Dequantise(q[i], sf[b] - 100), "coded", i);
        for (unsigned i = s.Offsets()[maxSfb]; i < 1024; ++i)
            ASSERT_EQ(x[i], 0.0f) << i;
    }
}

TEST(AACChannelStream, ReservedCodebookIsRefused)
{
    StreamWriter s;
    s.w.Put(100, 8);
    s.LongIcs(2);
    s.Sections({{1, 1}, {12, 1}});
    s.w.PutDelta(0);
    s.w.PutDelta(0);
    s.NoTools();
    for (int i = 0; i < 4; ++i)
        s.w.Put(0, 1); // band 0 of codebook 1: zeros
    s.w.Put(0, 32);
    Reader r;
    EXPECT_EQ(r.Read(s.w).status, -1);
}

// Section lengths with escapes: 31 + 0 is 31 bands; 31 + 31 + 3 is 65 and
// exceeds every long max_sfb.
TEST(AACSectionData, EscapedLengths)
{
    struct Case {
        std::vector<uint32_t> lengthFields; // raw 5-bit fields of section 0
        unsigned maxSfb;
        int status;
        unsigned firstLength;
    };
    const Case cases[] = {
        {{31, 0}, 40, 0, 31}, {{31, 31, 3}, 49, -1, 0}, {{31, 31, 3}, 51, -1, 0}, {{30}, 40, 0, 30},
        {{31, 9}, 40, 0, 40}, {{31, 10}, 40, -1, 0},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Put(0, 4);
        for (uint32_t f : c.lengthFields)
            w.Put(f, 5);
        if (c.firstLength != 0 && c.firstLength < c.maxSfb) {
            w.Put(0, 4);
            w.Put(c.maxSfb - c.firstLength, 5);
        }
        AACIcsInfo ics;
        ics.mLongBandCount = 51;
        ics.mMaxSfb = static_cast<uint8_t>(c.maxSfb);
        ics.mWindow = 1 << 4;
        ics.mGroupLengths = 1;
        AACSectionData sections;
        WordBitReader r(w.Bytes().data(), w.Bytes().size());
        ASSERT_EQ(sections.Read(r, ics, true), c.status) << c.maxSfb;
        if (c.status != 0)
            continue;
        EXPECT_EQ(AACSectionData::Length(sections.mSections[0]), c.firstLength);
        EXPECT_EQ(sections.mSectionCounts[0], c.firstLength < c.maxSfb ? 2 : 1);
        EXPECT_EQ(r.BitPosition(), static_cast<int64_t>(w.Bits()));
    }
}

// Eight short windows in groups: the coded order (band by band, windows of a
// group inside each band) comes out window after window in line order.
TEST(AACChannelStream, ShortWindowGrouping)
{
    struct Case {
        unsigned grouping;
        unsigned groups;
        uint32_t lengths;
    };
    const Case cases[] = {{0x7F, 1, 0x8}, {0x00, 8, 0x11111111}, {0x35, 4, 0x2231}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grouping);
        StreamWriter s;
        const unsigned maxSfb = 12;
        s.w.Put(100, 8);
        s.ShortIcs(maxSfb, c.grouping);
        for (unsigned g = 0; g < c.groups; ++g)
            s.Sections({{2, 5}, {0, 1}, {6, maxSfb - 6}});
        std::vector<int> sf(c.groups * 16);
        int current = 100;
        for (unsigned g = 0; g < c.groups; ++g) {
            for (unsigned b = 0; b < maxSfb; ++b) {
                if (b == 5)
                    continue; // codebook 0 carries no scale factor
                const int delta = static_cast<int>(rng() % 7) - 3;
                s.w.PutDelta(delta);
                current += delta;
                sf[g * 16 + b] = current;
            }
        }
        s.NoTools();
        std::vector<int> q(1024, 0);
        unsigned window = 0;
        for (unsigned g = 0; g < c.groups; ++g) {
            const unsigned length = (c.lengths >> (4 * g)) & 15;
            for (unsigned b = 0; b < maxSfb; ++b) {
                if (b == 5)
                    continue;
                const unsigned cb = b < 5 ? 2 : 6;
                for (unsigned k = 0; k < length; ++k) {
                    int* band = &q[(window + k) * 128 + s.Offsets()[b]];
                    for (unsigned i = 0; i < s.Width(b); ++i)
                        band[i] = static_cast<int>(rng() % (cb == 2 ? 3 : 9)) - (cb == 2 ? 1 : 4);
                    s.Values(cb, band, s.Width(b));
                }
            }
            window += length;
        }
        Reader r;
        const Decoded d = r.Read(s.w);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.bitsRead, static_cast<int64_t>(s.w.Bits()));
        ASSERT_EQ(r.ics.GroupCount(), c.groups);
        EXPECT_EQ(r.ics.mGroupLengths, c.lengths);
        window = 0;
        const float* x = r.stream->Spectrum();
        for (unsigned g = 0; g < c.groups; ++g) {
            const unsigned length = r.ics.GroupLength(g);
            for (unsigned k = 0; k < length; ++k, ++window) {
                for (unsigned b = 0; b < 14; ++b) {
                    for (unsigned i = s.Offsets()[b]; i < s.Offsets()[b + 1]; ++i) {
                        const unsigned line = window * 128 + i;
                        if (b == 5 || b >= maxSfb)
                            ASSERT_EQ(x[line], 0.0f) << line;
                        else
                            ExpectLine(x[line], Dequantise(q[line], sf[g * 16 + b] - 100), "short", line);
                    }
                }
            }
        }
    }
}


// One band's codebook and scale-factor field: a delta, or the raw 9-bit
// value of the first noise band.
struct BandField {
    unsigned codebook;
    int value;
    int exponent; // expected gain 2^(exponent/4); ignored for codebook 0
};

struct ScaleFactorCase {
    const char* name;
    unsigned globalGain;
    std::vector<BandField> bands;
};

TEST(AACScaleFactors, ClampsNoiseAndPositions)
{
    const ScaleFactorCase cases[] = {
        {"sf 100 is 1.0", 100, {{1, 0, 0}}},
        {"upper clamp", 250, {{1, 60, 155}, {1, 1, 155}, {1, -60, 95}}},
        {"lower clamp", 10, {{1, -60, -150}, {1, -60, -210}, {1, -60, -270}, {1, -60, -330}, {1, -60, -356}}},
        {"first noise 9 bits", 100, {{13, 300, 54}, {13, 5, 59}, {1, 2, 2}}},
        {"first noise unclamped", 255, {{13, 511, 420}, {13, -60, 255}}},
        {"noise below", 0, {{13, 0, -346}, {13, -60, -256}}},
        {"positions", 100, {{15, 3, -3}, {14, -7, 4}, {0, 0, 0}, {15, 60, -56}}},
        {"position clamp", 100, {{15, -60, 60}, {15, -60, 120}, {15, -60, 180}, {15, -60, 240}, {15, -60, 256}}},
    };
    for (const ScaleFactorCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamWriter s;
        s.w.Put(c.globalGain, 8);
        const unsigned n = static_cast<unsigned>(c.bands.size());
        s.LongIcs(n);
        std::vector<Section> sections;
        for (const BandField& f : c.bands)
            sections.push_back({f.codebook, 1});
        s.Sections(sections);
        bool firstNoise = true;
        for (const BandField& f : c.bands) {
            if (f.codebook == 0)
                continue;
            if (f.codebook == 13 && firstNoise) {
                s.w.Put(static_cast<uint32_t>(f.value), 9);
                firstNoise = false;
            } else {
                s.w.PutDelta(f.value);
            }
        }
        s.NoTools();
        for (unsigned b = 0; b < n; ++b)
            if (c.bands[b].codebook == 1)
                s.w.Put(0, s.Width(b) / 4); // zero quadruples
        Reader r(44100, false);
        const Decoded d = r.Read(s.w);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.bitsRead, static_cast<int64_t>(s.w.Bits()));
        for (unsigned b = 0; b < n; ++b) {
            const float expected = c.bands[b].codebook == 0 ? 0.0f : static_cast<float>(std::pow(2.0, c.bands[b].exponent / 4.0));
            EXPECT_EQ(r.stream->ScaleFactors().mGains[b], expected) << b;
        }
        EXPECT_EQ(r.stream->Sections().mNoiseFlag, c.name[0] == 'f' || c.name[0] == 'n' ? 1 : 0);
        EXPECT_EQ(r.stream->Sections().mIntensityFlag, c.name[0] == 'p' ? 1 : 0);
    }
}

// The syntax this decoder refuses, each beside the same stream that it
// accepts.
TEST(AACChannelStream, RefusedSyntax)
{
    struct Case {
        const char* name;
        bool eightShort;
        unsigned maxSfb;
        unsigned predictor;
        unsigned codebook;
        bool intensityNotAllowed;
        unsigned pulse, gainControl;
        int status;
    };
    const Case cases[] = {
        {"plain long", false, 2, 0, 1, true, 0, 0, 0},
        {"prediction", false, 2, 1, 1, true, 0, 0, -1},
        {"gain control", false, 2, 0, 1, true, 0, 1, -1},
        {"plain short", true, 2, 0, 1, true, 0, 0, 0},
        {"pulses in short windows", true, 2, 0, 1, true, 1, 0, -1},
        {"long max_sfb above the bands", false, 50, 0, 1, true, 0, 0, -1},
        {"short max_sfb above the bands", true, 15, 0, 1, true, 0, 0, -1},
        {"intensity in a single channel", false, 2, 0, 15, true, 0, 0, -1},
        {"out-of-phase intensity in a single channel", true, 2, 0, 14, true, 0, 0, -1},
        {"intensity in a second channel", false, 2, 0, 15, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamWriter s;
        s.w.Put(100, 8);
        if (c.eightShort)
            s.ShortIcs(c.maxSfb, 0x7F);
        else
            s.LongIcs(c.maxSfb, c.predictor);
        s.Sections({{c.codebook, c.maxSfb}});
        for (unsigned b = 0; b < c.maxSfb; ++b)
            s.w.PutDelta(0);
        s.w.Put(c.pulse, 1);
        if (c.pulse)
            s.w.Put(0, 17);
        s.w.Put(0, 1);
        s.w.Put(c.gainControl, 1);
        const unsigned bands = c.eightShort ? s.mTable.shortBandCount : s.mTable.longBandCount;
        if (c.codebook == 1 && c.maxSfb <= bands) {
            for (unsigned b = 0; b < c.maxSfb; ++b)
                s.w.Put(0, s.Width(b) / 4 * (c.eightShort ? 8 : 1));
        }
        Reader r(44100, c.intensityNotAllowed);
        const Decoded d = r.Read(s.w);
        EXPECT_EQ(d.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(d.bitsRead, static_cast<int64_t>(s.w.Bits()));
        }
    }
}

// max_sfb 0 in eight short windows: no groups, no sections, no scale factors,
// no spectral bits, and a spectrum cleared of the frame before.
TEST(AACChannelStream, EmptyShortFrame)
{
    Reader r;
    {
        StreamWriter s;
        s.w.Put(100, 8);
        s.LongIcs(1);
        s.Sections({{5, 1}});
        s.w.PutDelta(0);
        s.NoTools();
        const int q[4] = {4, -4, 3, 2};
        s.Values(5, q, 4);
        ASSERT_EQ(r.Read(s.w).status, 0);
        ASSERT_NE(r.stream->Spectrum()[0], 0.0f);
    }
    StreamWriter s;
    s.w.Put(100, 8);
    s.ShortIcs(0, 0x55);
    s.NoTools();
    const Decoded d = r.Read(s.w);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.bitsRead, 8 + 4 + 11 + 3);
    EXPECT_EQ(r.ics.GroupCount(), 0);
    for (unsigned i = 0; i < 1024; ++i)
        ASSERT_EQ(r.stream->Spectrum()[i], 0.0f) << i;
}

struct PulseCase {
    const char* name;
    uint32_t rate;
    unsigned maxSfb;
    unsigned startBand;
    std::vector<std::pair<unsigned, unsigned>> pulses; // offset, amplitude
    std::vector<std::pair<unsigned, int>> zeroLines;   // lines coded as 0
    int status;
    std::vector<unsigned> appliedLines;
};

// Pulses on a long window: applied in order until one passes max_sfb or the
// end of the spectrum; a zero line becomes negative.
TEST(AACChannelStream, Pulses)
{
    const PulseCase cases[] = {
        {"past max_sfb", 44100, 10, 8, {{1, 5}, {3, 2}, {10, 7}, {2, 1}}, {}, 0, {33, 36}},
        {"zero line made negative", 44100, 10, 8, {{1, 5}}, {{33, 0}}, 0, {33}},
        {"start band at the band count", 44100, 49, 49, {{0, 1}}, {}, -1, {}},
        {"start band above the bands", 44100, 49, 63, {{0, 1}}, {}, -1, {}},
        // 928 + 4·31 = 1052: the fourth pulse would pass line 1023.
        {"past the spectrum end", 48000, 49, 48, {{31, 1}, {31, 2}, {31, 3}, {31, 4}}, {}, 0, {959, 990, 1021}},
        {"same line twice", 32000, 51, 0, {{5, 3}, {0, 4}}, {}, 0, {5, 5}},
    };
    std::mt19937 rng(3);
    for (const PulseCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamWriter s(c.rate);
        s.w.Put(110, 8);
        s.LongIcs(c.maxSfb);
        s.Sections({{5, c.maxSfb}});
        for (unsigned b = 0; b < c.maxSfb; ++b)
            s.w.PutDelta(0);
        s.w.Put(1, 1);
        s.w.Put(static_cast<uint32_t>(c.pulses.size() - 1), 2);
        s.w.Put(c.startBand, 6);
        for (const auto& p : c.pulses) {
            s.w.Put(p.first, 5);
            s.w.Put(p.second, 4);
        }
        s.w.Put(0, 2); // no TNS, no gain control
        std::vector<int> q(1024, 0);
        for (unsigned i = 0; i < s.Offsets()[c.maxSfb]; ++i)
            q[i] = static_cast<int>(rng() % 8) - 4 + (rng() % 2); // -4 to 4
        for (const auto& z : c.zeroLines)
            q[z.first] = z.second;
        for (unsigned b = 0; b < c.maxSfb; ++b)
            s.Values(5, &q[s.Offsets()[b]], s.Width(b));
        Reader r(c.rate);
        const Decoded d = r.Read(s.w);
        ASSERT_EQ(d.status, c.status);
        if (c.status != 0)
            continue;
        EXPECT_EQ(d.bitsRead, static_cast<int64_t>(s.w.Bits()));
        std::vector<int> expected = q;
        for (size_t i = 0; i < c.appliedLines.size(); ++i) {
            int& v = expected[c.appliedLines[i]];
            const int amp = static_cast<int>(c.pulses[i].second);
            v = v > 0 ? v + amp : (v < 0 ? v - amp : -amp);
        }
        for (unsigned i = 0; i < 1024; ++i)
            ExpectLine(r.stream->Spectrum()[i], Dequantise(expected[i], 10), "pulse", i);
    }
}

// The pulse walk on a spectrum of exactly 1024 lines on the heap: nothing is
// read or written past its end (the sanitizer build watches).
TEST(AACPulseData, StopsAtTheSpectrumEnd)
{
    const AACBandTable& t = Table(48000);
    AACIcsInfo ics;
    ics.mLongBandCount = 49;
    ics.mMaxSfb = 49;
    AACScaleFactors sf;
    for (float& g : sf.mGains)
        g = 1.0f;
    std::unique_ptr<float[]> spectrum(new float[1024]());
    const AACPulseData pulses{4, 48, {31 << 4 | 1, 31 << 4 | 2, 31 << 4 | 3, 31 << 4 | 15}};
    EXPECT_EQ(ApplyPulseData(pulses, ics, LongBandOffsets(t), sf, spectrum.get(), 1024), 0);
    EXPECT_EQ(spectrum[959], -1.0f);
    EXPECT_FLOAT_EQ(spectrum[990], -std::pow(2.0f, 4.0f / 3.0f));
    EXPECT_FLOAT_EQ(spectrum[1021], -std::pow(3.0f, 4.0f / 3.0f));
}

// Pulse fields come before the TNS fields; both are read in one long frame.
TEST(AACChannelStream, PulsesThenTns)
{
    StreamWriter s;
    s.w.Put(100, 8);
    s.LongIcs(4);
    s.Sections({{7, 4}});
    for (int b = 0; b < 4; ++b)
        s.w.PutDelta(0);
    s.w.Put(1, 1);    // pulses
    s.w.Put(0, 2);    // one
    s.w.Put(1, 6);    // from band 1 (line 4)
    s.w.Put(2, 5);    // line 6
    s.w.Put(3, 4);    // amplitude 3
    s.w.Put(1, 1);    // TNS
    s.w.Put(1, 2);    // one filter
    s.w.Put(1, 1);    // coef_res
    s.w.Put(4, 6);    // length
    s.w.Put(2, 5);    // order
    s.w.Put(0, 1);    // upward
    s.w.Put(0, 1);    // no compression
    s.w.Put(0x3, 4);
    s.w.Put(0xC, 4);
    s.w.Put(0, 1);    // no gain control
    std::vector<int> q(16);
    for (int i = 0; i < 16; ++i)
        q[i] = i % 5;
    for (int b = 0; b < 4; ++b)
        s.Values(7, &q[4 * b], 4);
    Reader r;
    const Decoded d = r.Read(s.w);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.bitsRead, static_cast<int64_t>(s.w.Bits()));
    const AACTnsData& tns = r.stream->mTnsData;
    EXPECT_EQ(tns.mPresent, 1);
    EXPECT_EQ(tns.mFilterCounts, 1);
    EXPECT_EQ(tns.mFilters[0].length, 4);
    EXPECT_EQ(tns.mFilters[0].order, 2);
    EXPECT_EQ(tns.mFilters[0].coefficients[0], 16 + 8 + 3);
    EXPECT_EQ(tns.mFilters[0].coefficients[1], 16 + 8 - 4);
    ExpectLine(r.stream->Spectrum()[6], Dequantise(1 + 3, 0), "pulse before TNS", 6);
}


// After eight leading ones the separator bit is consumed whatever its value,
// and a 12-bit word follows: 2^12 + w.
TEST(AACChannelStream, EscapeSeparatorAfterEightOnes)
{
    StreamWriter s;
    s.w.Put(100, 8);
    s.LongIcs(1);
    s.Sections({{11, 1}});
    s.w.PutDelta(0);
    s.NoTools();
    s.w.PutCode(11, 16 * 17 + 0); // (escape, 0)
    s.w.Put(1, 1);                // negative
    s.w.Put(0xFF, 8);
    s.w.Put(1, 1);                // a separator of value 1
    s.w.Put(5, 12);
    s.w.PutCode(11, 0);           // (0, 0)
    Reader r;
    const Decoded d = r.Read(s.w);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.bitsRead, static_cast<int64_t>(s.w.Bits()));
    ExpectLine(r.stream->Spectrum()[0], Dequantise(-4101, 0), "escape", 0);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(r.stream->Spectrum()[i], 0.0f);
}

// Random payloads, long and short, single channels and pairs: whatever the
// status, the readers and tools stay inside their data and arrays (the
// sanitizer build watches) and a successful read leaves finite lines.
TEST(AACChannelStream, RandomPayloadsStayInBounds)
{
    std::mt19937 rng(1234);
    const AACFrameInfo info{1024, 32000, 2, &Table(32000)};
    std::unique_ptr<AACChannelStream> first(new AACChannelStream(&info, true));
    std::unique_ptr<AACChannelStream> second(new AACChannelStream(&info, false));
    int accepted = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        std::vector<uint8_t> bytes(rng() % 300);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng());
        // Steer some trials to sections that decode: a low max_sfb and no
        // tools in the first bits.
        if (trial % 2 == 0 && bytes.size() > 4) {
            bytes[1] &= 0x1F; // long window
            bytes[2] &= 0x0F;
        }
        WordBitReader reader(bytes.data(), bytes.size());
        AACIcsInfo ics;
        ics.mLongBandCount = 51;
        ics.mShortBandCount = 14;
        AACMsMask mask;
        const bool pair = trial % 3 == 0;
        bool ok;
        if (pair) {
            ok = ics.Read(reader) == 0 && mask.Read(reader, ics) == 0 && first->Read(reader, ics, true) == 0 &&
                 second->Read(reader, ics, true) == 0;
            if (ok) {
                EXPECT_EQ(ApplyMidSide(mask, ics, *first, *second), 0);
                first->ApplyNoise(ics);
                second->ApplyNoise(ics);
                ApplyIntensity(mask, ics, *first, *second);
            }
        } else {
            ok = first->Read(reader, ics, false) == 0;
            if (ok)
                first->ApplyNoise(ics);
        }
        if (!ok)
            continue;
        ++accepted;
        ApplyTns(first->mTnsData, ics, first->BandOffsets(ics), first->Spectrum());
        for (unsigned i = 0; i < 1024; ++i)
            ASSERT_FALSE(std::isnan(first->Spectrum()[i])) << trial << " " << i;
    }
    EXPECT_GT(accepted, 200);
}

} // namespace
