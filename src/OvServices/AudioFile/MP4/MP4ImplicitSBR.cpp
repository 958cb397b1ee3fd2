#include "MP4ImplicitSBR.h"

#include "OvServices/AudioFile/ADTS/ADTSHeaderRecord.h"
#include "OvServices/AudioFile/CodecFormatQueries.h"
#include "OvServices/AudioFormat/ESDescriptorWriter.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <cstring>

namespace {

constexpr UInt32 kMPEG4Audio = 0x40;
constexpr UInt32 kAACLowComplexity = 2;

// Parses the cookie as an ES descriptor; false when it does not parse.
bool ParseCookie(const std::vector<UInt8>& cookie, MP4ESDescriptor& es)
{
    if (cookie.empty())
        return false;
    try {
        BitStreamReader reader(cookie.data(), UInt32(cookie.size()));
        return ParseESDescriptor(reader, es, nullptr) == 0;
    } catch (const MP4ValueError&) {
        return false;
    }
}

bool MayCarryImplicitSBR(const MP4DecoderConfig& c)
{
    if (c.objectTypeIndication != kMPEG4Audio || c.audioObjectType.Get() != kAACLowComplexity ||
        c.sbrPresent != -1 || c.extensionObjectType.Get() != 0)
        return false;
    if (c.channelConfiguration < 1 || c.channelConfiguration > 7)
        return false; // a program config element has no place in the ADTS frame built below
    for (UInt32 rate : kMP4SampleRates)
        if (rate == c.samplingFrequency.Get())
            return true;
    return false;
}

} // namespace

bool CookieMayCarryImplicitSBR(const std::vector<UInt8>& cookie)
{
    ScopedESDescriptor es;
    return ParseCookie(cookie, es.d) && MayCarryImplicitSBR(es.d.config);
}

bool SignalImplicitSBRInCookie(std::vector<UInt8>& cookie, const UInt8* packet, UInt32 packetSize)
{
    if (packet == nullptr || packetSize == 0 || packetSize > kImplicitSBRProbeMaxPacket)
        return false;
    ScopedESDescriptor es;
    if (!ParseCookie(cookie, es.d) || !MayCarryImplicitSBR(es.d.config))
        return false;
    MP4DecoderConfig& c = es.d.config;

    // The packet as one ADTS frame of the configuration, which the decoder's
    // 'm2sd' reads and probes.
    std::vector<UInt8> frame(7 + size_t(packetSize));
    try {
        ADTSHeader header = MakeADTSHeader(c.samplingFrequency.Get(), c.channelConfiguration, false, false,
                                           kAACLowComplexity - 1, false);
        UInt32 headerSize = 7;
        if (!SetADTSFrameLength(header, packetSize) || !WriteADTSHeader(header, frame.data(), headerSize))
            return false;
    } catch (const MP4ValueError&) {
        return false;
    }
    std::memcpy(frame.data() + 7, packet, packetSize);
    std::vector<UInt8> probed;
    if (DecoderCookieForADTSFrame(frame.data(), UInt32(frame.size()), probed) != 0)
        return false;
    ScopedESDescriptor found;
    if (!ParseCookie(probed, found.d) || found.d.config.sbrPresent != 1)
        return false;

    // The track's own descriptor with what the probe found; everything else
    // (ES ID, bit rates, buffer size) as the track states it.
    const MP4DecoderConfig& f = found.d.config;
    c.extensionObjectType = f.extensionObjectType;
    c.extensionSamplingFrequency = f.extensionSamplingFrequency;
    c.sbrPresent = f.sbrPresent;
    c.psPresent = f.psPresent;
    c.syncExtensionType = f.syncExtensionType;
    c.syncExtensionType2 = f.syncExtensionType2;
    c.channelConfiguration = f.channelConfiguration;
    ESDescriptorLayout layout;
    InitESDescriptorLayout(layout);
    std::vector<UInt8> rewritten;
    if (WriteAudioSpecificConfig(layout, rewritten, es.d) != 0 || rewritten.empty())
        return false;
    cookie = std::move(rewritten);
    return true;
}
