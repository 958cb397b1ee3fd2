// How the MPEG audio file class tells a reader of its packets what the
// stretches it passed over cost.
#pragma once

#include <Tonivex/AudioFile.h>

// 'mlst' (16 bytes, read-only; in: the packet): the frames of audio that
// the file held before the packet in a stretch the scan passed over (a
// damaged frame, junk in the place of frames), 0 where the packet follows
// the one before or the stretch held no audio (a tag, an encoder header).
constexpr AudioFilePropertyID kMPEGPropertyFramesLostBeforePacket = 0x6D6C7374; // 'mlst'

struct MPEGFramesLostBeforePacket {
    SInt64 mPacket;
    UInt32 mFrames;
    UInt32 mReserved;
};
