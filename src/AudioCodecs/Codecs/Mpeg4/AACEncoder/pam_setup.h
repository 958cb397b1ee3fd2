// Setting a quantiser channel up for a frame from the channel's
// psychoacoustic output record.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam.h"

struct PsyOutChannel;

// Copies the window data, band layout and flags, prepares the spectrum (the
// estimate-based 3/4 powers for quality 32 and 64), fills the band records,
// sets the scale record up with the first global gain and zeroes the
// quantised lines. A record without a spectrum is set up as silence.
void SetupPamChannel(PamChannel* channel, const PsyOutChannel* out, int32_t frameLength, int32_t quality);
