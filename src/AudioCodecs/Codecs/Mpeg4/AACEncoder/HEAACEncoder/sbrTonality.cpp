// Tonality of the SBR encoder's QMF bands and what follows from it: the
// inverse filtering modes, the noise floor and the add-harmonic flags.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"

namespace SBREnc {

ErrorRecord* SBREncodeChannel::ExtractTonalityData(SBRChannelRecord&) { return nullptr; }
ErrorRecord* SBREncodeChannel::EstimateTonality(SBRChannelRecord&) { return nullptr; }
void SBREncodeChannel::Covariance(float out[10], const float* const*, const float* const*, uint32_t, uint32_t) const
{
    for (int i = 0; i < 10; ++i)
        out[i] = 0.0f;
}
bool SBREncodeChannel::TransientInFrame(const SBRChannelRecord&) const { return false; }
bool SBREncodeChannel::MissingHarmonicsContext(const SBRFrameInfo&, int32_t&, int32_t&, int32_t&, int32_t, int32_t,
                                               int32_t)
{
    return false;
}
void SBREncodeChannel::InvfDetectorValues(SBRTonalityState&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
int32_t SBREncodeChannel::InvfDecision(SBRTonalityState&, uint32_t, bool) { return 0; }
void SBREncodeChannel::MissingHarmonics(SBRChannelRecord&) {}
void SBREncodeChannel::TonalityDifferences(SBRChannelRecord&, uint32_t, float*) {}
void SBREncodeChannel::SpectralFlatness(SBRChannelRecord&, uint32_t, float*, float*) {}
void SBREncodeChannel::DetectHarmonics(SBRChannelRecord&, bool) {}
void SBREncodeChannel::DetectHarmonicsInWindow(SBRChannelRecord&, uint32_t) {}
void SBREncodeChannel::CleanAdjacentDetections(SBRChannelRecord&) {}
void SBREncodeChannel::NoiseFloor(SBRChannelRecord&) {}
float SBREncodeChannel::NoiseFloorBand(SBRChannelRecord&, uint32_t, uint32_t, uint32_t, bool) { return 0.0f; }
void SBREncodeChannel::SmoothNoiseFloor(SBRTonalityState&, uint32_t, float&) {}
void SBREncodeChannel::NoiseBandTable(SBRTonalityState&, const SBRBandRecord&, uint32_t) {}

} // namespace SBREnc
