// Every creation of these stages under an injected allocation failure at
// each of its allocations: the failure is reported, the out pointer stays
// null and nothing stays allocated (the sanitizer run checks the last).
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_stereo.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/tns_enc.h"
#include "PsyTestSupport.h"

#include <functional>

using namespace aacpsy_test;

namespace {

struct Creation {
    const char* name;
    const char* message;
    // Creates; returns the error and whether the out pointer was set.
    std::function<ErrorRecord*(bool* made)> create;
};

} // namespace

TEST(Creation, InjectedAllocationFailures)
{
    StereoModel m(44100.0f);
    const std::vector<Creation> cases = {
        {"tns", "CreateTnsChannel() failed",
         [](bool* made) {
             TnsChannel* t = nullptr;
             ErrorRecord* e = CreateTnsChannel(&t, 44100, 64000, 1, 2, 1024);
             *made = t != nullptr;
             DeleteTnsChannel(&t);
             return e;
         }},
        {"mid/side", "out of memory",
         [&](bool* made) {
             MidSideChannel* r = nullptr;
             ErrorRecord* e = CreateMidSideChannel(m.config, &r);
             *made = r != nullptr;
             DeleteMidSideChannel(r);
             return e;
         }},
        {"ms state", "out of memory",
         [&](bool* made) {
             MsState* s = nullptr;
             ErrorRecord* e = CreateMsState(&s, 64, 0, 0, m.config, 44100.0f, 64000, nullptr);
             *made = s != nullptr;
             if (s != nullptr)
                 FreeMsState(&s);
             return e;
         }},
        {"frequency record", "out of memory",
         [](bool* made) {
             MsFrequencyRecord* r = nullptr;
             ErrorRecord* e = BuildMsFrequencyRecord(&r, 44100.0f, 1024, 0);
             *made = r != nullptr;
             FreeMsFrequencyRecord(r);
             return e;
         }},
        {"intensity", "out of memory",
         [&](bool* made) {
             IntensityState* s = nullptr;
             ErrorRecord* e = CreateIntensityState(&s, 64000, 1024, 0, 0, m.config);
             *made = s != nullptr;
             DeleteIntensityState(&s);
             return e;
         }},
        {"psy output", "out of memory",
         [](bool* made) {
             PsyOutChannel* r = nullptr;
             ErrorRecord* e = CreatePsyOutChannel(&r);
             *made = r != nullptr;
             FreeAligned(r);
             return e;
         }},
        {"block parameters", "out of memory",
         [&](bool* made) {
             PsyBlockParam* b = nullptr;
             ErrorRecord* e = CreatePsyBlockParam(&b, m.config->blockParam);
             *made = b != nullptr;
             DeletePsyBlockParam(b);
             return e;
         }},
    };
    for (const Creation& c : cases) {
        int32_t failures = 0;
        for (int32_t k = 1; k <= 40; ++k) {
            SetAlignedAllocFailAt(k);
            bool made = false;
            const ErrorText e = TakeError(c.create(&made));
            SetAlignedAllocFailAt(0);
            if (!e.present) {
                EXPECT_TRUE(made) << c.name << " " << k;
                break;
            }
            ++failures;
            EXPECT_FALSE(made) << c.name << " " << k;
            EXPECT_EQ(e.message, c.message) << c.name << " " << k;
        }
        EXPECT_GT(failures, 0) << c.name;
    }
}

TEST(Creation, InvalidArguments)
{
    StereoModel m(44100.0f);
    IntensityState* s = nullptr;
    EXPECT_EQ(TakeError(CreateIntensityState(&s, 64000, 1024, 0, 8, m.config)).message, "invalid function parameters");
    EXPECT_EQ(TakeError(CreateIntensityState(&s, 64000, 2048, 0, 0, m.config)).message, "invalid function parameters");
    EXPECT_EQ(TakeError(CreateIntensityState(&s, 64000, 1024, 0, 3, m.config)).message, "invalid function parameters");
    EXPECT_EQ(s, nullptr);
    PsyBlockParam* b = nullptr;
    EXPECT_EQ(TakeError(CreatePsyBlockParam(&b, nullptr)).message, "invalid function parameters");
    EXPECT_EQ(b, nullptr);
    DeleteIntensityState(nullptr);
    DeletePsyBlockParam(nullptr);
}
