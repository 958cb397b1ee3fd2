#include "MP4BoxFuzz.h"

#include "OvServices/AudioFile/MP4/MP4Metadata.h"
#include "OvServices/AudioFile/MP4/MP4MovieReader.h"
#include "OvServices/AudioFile/MP4/MP4SampleDescription.h"

#include <algorithm>
#include <vector>

namespace {

// Packets looked at per input: enough to cross chunks, runs and fragments.
constexpr UInt32 kPacketsLooked = 2048;

void UseProvider(MP4Parser_PacketProvider& p, UInt32 timeScale)
{
    AudioStreamBasicDescription d{};
    p.GetStreamDescription(d);
    UInt32 size = 0;
    if (p.GetMagicCookieSize(size) == 0) {
        std::vector<UInt8> cookie(size + 1);
        p.GetMagicCookie(cookie.data(), size);
    }
    if (p.GetChannelLayoutSize(size) == 0) {
        std::vector<UInt8> layout(size + 1);
        p.GetChannelLayout(layout.data(), size);
    }
    p.GetChannelLayoutTag();
    p.GetTotalBytes();
    p.GetMaximumPacketSize();
    p.GetDuration();
    AudioFilePacketTableInfo info{};
    p.GetEditPacketTableInfo(info, timeScale);
    const UInt32 count = std::min(p.GetPacketCount(), kPacketsLooked);
    for (UInt32 i = 0; i < count; ++i) {
        UInt64 offset = 0;
        p.GetPacketDescription(i, size, offset);
    }
    UInt32 run = 0;
    UInt64 bytes = 0;
    p.GetContiguousPackets(0, count, run, bytes);
    if (count > 1)
        p.GetContiguousPackets(count / 2, count, run, bytes);
    UInt32 index = 0;
    p.FindPacketAtOrAfterOffset(p.GetDataStartOffset() + 64, index);
    PlDictionaryRef loudness = nullptr;
    GetLoudnessInfo(p, loudness);
    PlRelease(loudness);
}

void UseMeta(const uint8_t* data, UInt32 size)
{
    MP4BoxParser_JukonMeta meta(data, size, 0);
    if (meta.Init() == 0) {
        PlMutableDictionaryRef info =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        meta.AddItemsToInfoDictionary(info);
        PlRelease(info);
        PlRelease(meta.GetArtwork());
        PlRelease(meta.GetPurchaseDate());
        PlRelease(meta.GetContentID());
        meta.GetMediaKind();
    }
    MP4BoxParser_JukonSMPBMeta smpb(data, size, 0);
    smpb.Init();
    MP4BoxParser_JukonNORMMeta norm(data, size, 0, 6);
    if (norm.Init() == 0) {
        PlMutableDictionaryRef d =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        norm.AddNormValues(d);
        PlRelease(d);
    }
}

} // namespace

int FuzzMP4Boxes(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (1u << 24))
        return 0;
    const UInt32 n = UInt32(size);
    int opened = 0;
    {
        Buffer_DataSource source(data, n, 0);
        MP4MovieReader reader(&source);
        if (reader.Open() == 0) {
            opened = 1;
            UseProvider(*reader.Provider(), reader.GetMovieTimeScale());
            AudioFilePacketTableInfo info{};
            reader.GetPacketTableInfo(info);
            PlMutableDictionaryRef dictionary = nullptr;
            reader.CopyInfoDictionary(&dictionary);
            PlRelease(dictionary);
            PlRelease(reader.CopyNormalizationDictionary());
            PlRelease(reader.CopyLoudnessDictionary());
            reader.GetMediaKind();
        }
    }
    // The same bytes as a track copy, with themselves as a fragment.
    {
        MP4Parser_PacketProvider p(data, n, 0);
        if (p.Init() == 0) {
            p.AddFragment(data, n, 0);
            UseProvider(p, 1000);
        }
    }
    {
        MP4BoxParser_TrackFragment traf(data, n, 0, 0, 4);
        if (traf.InitWithFramesPerPacket(1024) == 0) {
            const UInt32 count = std::min(traf.GetPacketCount(), kPacketsLooked);
            for (UInt32 i = 0; i < count; ++i) {
                AudioStreamPacketDescription d;
                traf.GetFragmentPacket(i, d);
            }
            traf.GetTrackID();
        }
    }
    UseMeta(data, n);
    {
        Buffer_DataSource source(data, n, 0);
        MP4BoxParser_SampleDescription stsd(&source, 0);
        if (stsd.Init() == 0) {
            AudioStreamBasicDescription d{};
            stsd.GetStreamDescription(d);
            UInt32 layoutSize = stsd.GetChannelLayoutSize();
            std::vector<UInt8> layout(layoutSize + 32);
            layoutSize = UInt32(layout.size());
            stsd.GetChannelLayout(layout.data(), layoutSize);
            PlDictionaryRef ext = nullptr;
            stsd.GetExtensionDictionary(ext);
            PlRelease(ext);
        }
    }
    return opened;
}
