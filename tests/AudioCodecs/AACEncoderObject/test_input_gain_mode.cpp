// The object's quality mode ('pgcm') is the core's scaling mode: modes 0 and
// 1 open the core with the input gain control, mode 2 (the default) without,
// for the LC and the HE object alike; settings outside 0..2 are clamped.
#include "EncoderObjectSupport.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aacencifc.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psymain.h"

namespace {

using namespace aacobj;

TEST(EncoderInputGain, QualityModeOpensTheGainControl)
{
    for (uint32_t subtype : {kSubtypeLC, 0x61616368u /* 'aach' */})
        for (int32_t mode : {-1, 0, 1, 2, 5}) {
            SCOPED_TRACE(std::to_string(subtype) + " mode " + std::to_string(mode));
            std::unique_ptr<AACEncoder> enc = CreateAACEncoder(subtype);
            if (mode != 2)
                enc->SetParameterPGCM(mode);
            StreamSettings s;
            s.bitRate = subtype == kSubtypeLC ? 128000 : 64000;
            AACEncoderConfig c = MakeConfig(s);
            ASSERT_EQ(enc->Open(&c, false), 0);
            const PsyMainState* psy = enc->Core()->psy;
            const bool control = mode == -1 || mode == 0 || mode == 1;
            EXPECT_EQ(psy->configuration->scalingMode, control ? uint32_t(std::max(mode, 0)) : 2u);
            EXPECT_EQ(psy->gainPlanner != nullptr, control);
            EXPECT_EQ(psy->configuration->scaling.currentPlan != nullptr, control);
        }
}

} // namespace
