// The core interface: parameter set, rate tables, creation and its
// failures, the after-frame bookkeeping and the ADIF header.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "CoreTestSupport.h"

using namespace aaccore_test;

// The row count comes back through the first argument and the table through the return value. The
// loop over the rows demands strictly rising rates, so a duplicate row fails as well.
TEST(CoreInterface, RateTables)
{
    struct Expect {
        uint8_t selector;
        uint32_t rows;
        double first, last;
    };
    for (const Expect& e : {Expect{0, 9, 8000, 48000}, Expect{1, 8, 16000, 96000}, Expect{0x11, 6, 16000, 48000}}) {
        uint32_t n = 0;
        const CoreRateRow* rows = GetRateTable(&n, e.selector);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(n, e.rows);
        EXPECT_EQ(rows[0].sampleRate, e.first);
        EXPECT_EQ(rows[n - 1].sampleRate, e.last);
        for (uint32_t i = 1; i < n; ++i)
            EXPECT_LT(rows[i - 1].sampleRate, rows[i].sampleRate);
    }
    // Starts at 7 so that the zero below can only come from the call: an unknown selector must
    // clear the count besides returning null.
    uint32_t n = 7;
    EXPECT_EQ(GetRateTable(&n, 2), nullptr);
    EXPECT_EQ(n, 0u);
    const CoreRateRow* lc = GetRateTable(&n, 0);
    EXPECT_EQ(lc[7].minimum, 32000u);
    EXPECT_EQ(lc[7].maximum, 160000u);
    EXPECT_EQ(lc[7].lowerRecommended, 48000u);
    EXPECT_EQ(lc[7].upperRecommended, 64000u);
}

TEST(CoreInterface, ParameterSet)
{
    CoreParameterSet* set = nullptr;
    ASSERT_EQ(CreateParameterSet(&set), nullptr);
    // The field starts at 1, which makes the later store of 0 through kCoreParamUnused visible.
    EXPECT_EQ(set->unused, 1u);
    const uint32_t one = 1, quality = 96, fpp = 1024;
    // The 0xFF bytes after the first are a trap: a four-byte read would give a flag other than 1.
    const uint8_t sbr[4] = {1, 0xFF, 0xFF, 0xFF};
    const uint16_t vbr = 0x1234;
    ASSERT_EQ(SetParameter(set, kCoreParamAdts, &one), nullptr);
    ASSERT_EQ(SetParameter(set, kCoreParamQuality, &quality), nullptr);
    ASSERT_EQ(SetParameter(set, kCoreParamFramesPerPacket, &fpp), nullptr);
    ASSERT_EQ(SetParameter(set, kCoreParamSbr, sbr), nullptr);
    ASSERT_EQ(SetParameter(set, kCoreParamVbrQuality, &vbr), nullptr);
    // A null value pointer is accepted for this id, and the call still has an effect: the field
    // drops from 1 to 0.
    ASSERT_EQ(SetParameter(set, kCoreParamUnused, nullptr), nullptr);
    EXPECT_EQ(set->adtsFlag, 1u);
    EXPECT_EQ(set->quality, 96u);
    EXPECT_EQ(set->framesPerPacket, 1024u);
    EXPECT_EQ(set->sbrFlag, 1u); // one byte read
    EXPECT_EQ(set->vbrQuality, 0x1234);
    EXPECT_EQ(set->unused, 0u);
    // Taken after the accepted writes, so the refused ids below are compared against a set with
    // values in it, not against a fresh one.
    const CoreParameterSet before = *set;
    for (uint32_t id : {1u, 4u, 5u, 8u, 9u, 12u, 17u, 1000u}) {
        EXPECT_EQ(Message(SetParameter(set, id, &one)), "invalid function parameter") << id;
        EXPECT_EQ(std::memcmp(&before, set, sizeof(before)), 0) << id;
    }
    DeleteParameterSet(set);
}

TEST(CoreInterface, CreationRules)
{
    // A non-null start value shows that OpenCore clears the caller's pointer even when it refuses
    // the arguments.
    EncoderCoreInstance* core = reinterpret_cast<EncoderCoreInstance*>(1);
    EXPECT_EQ(Message(OpenCore(&core, nullptr, 0, 0, 0, 44100, 0, 0, nullptr)), "invalid procedure parameters");
    EXPECT_EQ(core, nullptr);
    EXPECT_EQ(Message(EncodeCoreFrame(nullptr, nullptr)), "invalid procedure parameters");
    EXPECT_EQ(Message(QuantizeCoreFrame(nullptr, 0)), "invalid procedure parameters");
    EXPECT_EQ(Message(FinishCoreFrame(nullptr, 0, 0)), "invalid procedure parameters");
    // Neither call has a result to check; the test passes here by not crashing on null.
    CloseCore(nullptr);
    DeleteCoreConfig(nullptr);

    CoreSettings s;
    s.sampleRate = 7350;
    Core bad(s);
    EXPECT_EQ(bad.core, nullptr);
    EXPECT_EQ(bad.error, "wrong samplerate");

    // The settings object is reused, so only the sample rate and bit rate differ from the
    // defaults. In AAC's frequency table 96000 is index 0 and 88200 is index 1.
    s.sampleRate = 88200;
    s.bitRate = 256000;
    Core high(s);
    ASSERT_NE(high.core, nullptr) << high.error;
    EXPECT_EQ(high.core->sfIndex, 1);
    EXPECT_EQ(high.core->frameCounter, -1);

    // minimumBits: half the mean frame bits, at most pakm.
    ElementConfig map{};
    ASSERT_EQ(BuildElementConfig(&map, 2, 2, false, false, 0, 0, 0, 0), nullptr);
    // Mean frame bits are 128000 * 1024 / 44100 = 2972, half of which is 1486. So 0 and 1000 pass
    // through unchanged, while 5000 is cut to 1486.
    for (uint32_t pakm : {0u, 1000u, 5000u}) {
        EncoderCoreInstance* c = nullptr;
        ASSERT_EQ(CreateCore(&c, 128000, 64000, -1, 44100, 2, 0, &map, 1024, 64, 1, 0, 0, pakm, 44100, 0, 0,
                             nullptr),
                  nullptr);
        EXPECT_EQ(c->minimumBits, std::min(pakm, 1486u)) << pakm;
        EXPECT_EQ(c->fullBandwidthChannels, 2u);
        CloseCore(c);
    }
    // One map serves the three cores, so it is released only after the last of them is closed.
    FreeElementConfig(&map);
}

// Every allocation of the creation failing in turn: an error chain, no
// instance, nothing left behind (LeakSanitizer checks the rest).
TEST(CoreInterface, CreationReleasesEverythingOnFailure)
{
    ElementConfig map{};
    ASSERT_EQ(BuildElementConfig(&map, 6, 6, true, false, 0, 0, 0, 0), nullptr);
    int32_t failures = 0;
    // k is the number of the allocation made to fail. Once k exceeds the allocations that creation
    // makes, the call succeeds and the loop breaks, so 2000 is only an upper bound.
    for (int32_t k = 1; k < 2000; ++k) {
        EncoderCoreInstance* c = nullptr;
        SetAlignedAllocFailAt(k);
        ErrorRecord* e = CreateCore(&c, 320000, 64000, -1, 48000, 2, 0, &map, 1024, 96, 1, 0, 0, 0, 48000, 0, 0,
                                    nullptr);
        // Reset before the result is looked at, so that a count not yet reached cannot hit a later
        // allocation.
        SetAlignedAllocFailAt(0);
        if (e == nullptr) {
            ASSERT_NE(c, nullptr);
            CloseCore(c);
            break;
        }
        ++failures;
        EXPECT_EQ(c, nullptr) << k;
        // The chain ends in the interface's trace (but for the failure of
        // the instance itself).
        const ErrorRecord* last = e;
        while (last->next != nullptr)
            last = last->next;
        if (e->next != nullptr) {
            EXPECT_STREQ(last->file, "aacencifc") << k;
        }
        EXPECT_NE(e->message, nullptr) << k;
        DeleteError(e);
    }
    // Guards the test itself: if the forced failures had no effect, the first round would succeed,
    // the loop would end at once and nothing would have been tested.
    EXPECT_GT(failures, 20);
    FreeElementConfig(&map);
}

// The peak window sums the last P packets (P a power of two here) and
// keeps the largest sum; the total counts every byte.
TEST(CoreInterface, PeakWindowAndTotals)
{
    CoreSettings s;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    EncoderCoreInstance* core = c.core;
    // The window is set up by hand with four slots. The array is zeroed because slots not yet
    // written count in the sum during the first three packets.
    core->windowPackets = 4;
    core->windowSize = 4;
    core->windowArray = static_cast<uint32_t*>(std::calloc(4, sizeof(uint32_t)));
    core->windowIndex = 3;
    // The window sums run 100, 300, 600, 1000, 910, 720, 430, 40, 530. The peak of 1000 comes from
    // the fourth packet and must survive both the fall to 40 and the closing packet of 500; the
    // total is 1540.
    const uint32_t sizes[] = {100, 200, 300, 400, 10, 10, 10, 10, 500};
    uint32_t expectedPeak = 0;
    std::vector<uint32_t> seen;
    uint64_t total = 0;
    for (uint32_t b : sizes) {
        ASSERT_EQ(FinishCoreFrame(core, b, 0), nullptr);
        seen.push_back(b);
        total += b;
        uint32_t sum = 0;
        // The size is tested before subtracting because it is unsigned: with fewer than four
        // packets seen, size - 4 would wrap around.
        for (size_t i = seen.size() >= 4 ? seen.size() - 4 : 0; i < seen.size(); ++i)
            sum += seen[i];
        expectedPeak = std::max(expectedPeak, sum);
        EXPECT_EQ(core->windowBytes, sum);
    }
    EXPECT_EQ(core->peakBytes, expectedPeak);
    EXPECT_EQ(core->totalBytes, total);
}

// The ADIF header: a constant-rate stream carries its bit rate and a zero
// buffer fullness before each program; a variable one carries neither.
TEST(CoreInterface, AdifHeader)
{
    // Of the four combinations only mode 0 with 128000 is constant rate. Mode 3 with a rate given,
    // and mode 0 with rate 0, must both write the variable form.
    for (uint16_t mode : {uint16_t(0), uint16_t(3)}) {
        for (int32_t rate : {128000, 0}) {
            CoreSettings s;
            s.strategy = mode;
            Core c(s);
            ASSERT_NE(c.core, nullptr) << c.error;
            ProgramConfig pc{};
            const ProgramElement elements[] = {{kCoreCpe, 0}};
            ASSERT_EQ(BuildProgramConfig(&pc, 2, elements, 1), nullptr);
            pc.sfIndex = 4;
            pc.objectType = 1;
            // WriteADIFHeader writes into this same buffer, and the reads below consume it in
            // order, so a wrong field width shows up in the fields after it.
            BitBuffer* b = c.core->bitEncoder->bitBuffer;
            ASSERT_EQ(WriteADIFHeader(c.core, rate, 1, &pc), nullptr);
            EXPECT_EQ(ReadBits(b, 32), 0x41444946u); // "ADIF"
            EXPECT_EQ(ReadBits(b, 1), 0u);           // no copyright id
            // The values are not checked, but the two bits must be consumed to keep the following
            // reads in place.
            ReadBits(b, 2);                          // original_copy, home
            const bool constant = mode == 0 && rate > 0;
            EXPECT_EQ(ReadBits(b, 1), constant ? 0u : 1u) << mode << " " << rate;
            EXPECT_EQ(ReadBits(b, 23), constant ? 128000u : 0u);
            // The field holds the number of programs less one, so the single program passed in
            // reads as 0.
            EXPECT_EQ(ReadBits(b, 4), 0u); // one program
            // The 20 bits of buffer fullness exist only in the constant-rate form; reading them in
            // the other would shift the tag, object type and frequency index.
            if (constant) {
                EXPECT_EQ(ReadBits(b, 20), 0u);
            }
            EXPECT_EQ(ReadBits(b, 4), 0u); // element_instance_tag
            EXPECT_EQ(ReadBits(b, 2), 1u); // object type
            EXPECT_EQ(ReadBits(b, 4), 4u); // sampling frequency index
        }
    }
}
