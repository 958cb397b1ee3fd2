// Transient detection, frame splitting and the time grid of the SBR encoder.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"

namespace SBREnc {

void SBREncodeChannel::SplitFrame(SBRChannelRecord&) {}
ErrorRecord* SBREncodeChannel::DetectTransient(SBREnergyBuffer&, SBRTransientDetector&) { return nullptr; }
ErrorRecord* SBREncodeChannel::GenerateFrame(SBRChannelRecord&) { return nullptr; }
ErrorRecord* SBREncodeChannel::ctrlSignal2FrameInfo(const SBRGrid&, SBRFrameInfo&, int32_t) { return nullptr; }
void SBREncodeChannel::FixFixTemplate(SBRFrameInfo&, uint32_t) {}
void SBREncodeChannel::FillFramePre(SBRFrameGenerator&, int32_t, int32_t) {}
void SBREncodeChannel::FillFramePost(SBRFrameGenerator&, int32_t&, int32_t&, int32_t, int32_t, int32_t) {}
void SBREncodeChannel::FillFrameInter(SBRFrameGenerator&, int32_t, int32_t, int32_t) {}
void SBREncodeChannel::CalcCtrlSignal(SBRGrid&, int32_t, const int32_t*, int32_t, const int32_t*, int32_t, int32_t,
                                      int32_t, int32_t)
{
}
void SBREncodeChannel::PrependList(int32_t*, int32_t&, const int32_t*, int32_t) {}

} // namespace SBREnc
