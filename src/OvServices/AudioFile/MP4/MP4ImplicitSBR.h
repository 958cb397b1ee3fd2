// An AAC track whose decoder configuration says plain AAC LC may still carry
// SBR and parametric stereo in the fill elements of its packets (implicit
// signalling). The AAC decoder finds them in the first packet; the track's
// cookie is then rewritten to signal them (the backward-compatible form, so
// an LC decoder still reads it as LC), and the format list offers the HE
// layers through it.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <vector>

// The longest packet that is probed: what one ADTS frame can carry.
constexpr UInt32 kImplicitSBRProbeMaxPacket = 8191 - 7;

// Whether the ES descriptor cookie is one the probe may change: MPEG-4 audio,
// AAC LC with no SBR signalling at all, a channel configuration of 1 to 7
// and a sampling frequency of the table.
bool CookieMayCarryImplicitSBR(const std::vector<UInt8>& cookie);

// Probes the track's first packet. True when it carries SBR: the cookie is
// then the rewritten one. False, and the cookie untouched, for a cookie the
// probe may not change, a packet that does not decode, no AAC decoder, or a
// packet without SBR.
bool SignalImplicitSBRInCookie(std::vector<UInt8>& cookie, const UInt8* packet, UInt32 packetSize);
