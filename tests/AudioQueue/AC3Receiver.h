// A simulated endpoint that takes AC-3 bursts (format tag 0x92) at 48 kHz
// in exclusive mode only, for the AC-3 pass-through tests.
#pragma once

#include "AudioDevice/AudioDeviceSim.h"

#include <audioclient.h>
#include <mmreg.h>

#include <string>
#include <vector>

namespace ac3test {

inline HRESULT AcceptAC3At48k(const WAVEFORMATEX* f, std::vector<uint8_t>*)
{
    return f->wFormatTag == WAVE_FORMAT_DOLBY_AC3_SPDIF && f->nSamplesPerSec == 48000 ? S_OK
                                                                                     : AUDCLNT_E_UNSUPPORTED_FORMAT;
}

// Adds the receiver; answers its index.
inline size_t AddReceiver(const std::u16string& id, const GUID& guid)
{
    SimEndpointConfig c = SimDefaultEndpointConfig();
    c.id = id;
    c.name = "Receiver";
    c.directSoundGuid = guid;
    c.exclusivePolicy = AcceptAC3At48k;
    return SimAddEndpoint(c);
}

} // namespace ac3test
