// Reading an MP4-family file through the box parsers: the interface that the
// MP4 file classes and tools build on.
//
//   MP4MovieReader reader(source);        // borrowed DataSource
//   if (reader.Open() == 0) {
//       MP4Parser_PacketProvider& p = *reader.Provider();
//       p.GetStreamDescription(asbd); p.GetMagicCookie(...);
//       for (i < p.GetPacketCount()) p.GetPacketDescription(i, size, offset);
//       reader.GetPacketTableInfo(info);   // priming / remainder / valid
//       reader.CopyInfoDictionary(&dict);  // metadata items
//   }
//
// Open lists the top-level boxes, checks the 'ftyp', parses the 'moov', takes
// the first sound track (copied into memory) as the packet provider, reads
// the movie time scale, and adds the packets of every 'moof' (in increasing
// sequence order) that holds a 'traf' of that track, with the 'moof'
// position as default base offset.
#pragma once

#include "MP4BoxParsers.h"

#include <Pellan/Pellan.h>

#include <memory>

class MP4MovieReader {
public:
    explicit MP4MovieReader(DataSource* source);
    ~MP4MovieReader();
    MP4MovieReader(const MP4MovieReader&) = delete;
    MP4MovieReader& operator=(const MP4MovieReader&) = delete;

    // 'dta?' without a leading 'ftyp' or 'moov' or without a sound track;
    // the provider's preparation status otherwise.
    OSStatus Open();

    UInt32 GetMajorBrand() const { return mMajorBrand; }
    UInt32 GetMovieTimeScale() const { return mTimeScale; }
    UInt64 GetMovieDuration() const { return mMovieDuration; }
    UInt32 GetTrackID() const { return mTrackID; }
    MP4Parser_PacketProvider* Provider() const { return mProvider.get(); }
    const MP4BoxList& TopLevelBoxes() const { return mTop; }
    UInt32 GetFragmentCount() const { return mFragmentCount; }

    // Priming, remainder and valid frames: the edit list when the track
    // carries a roll group of distance -1, else the gapless-playback item;
    // false when neither says.
    bool GetPacketTableInfo(AudioFilePacketTableInfo& out);
    // A new mutable dictionary with the metadata items of the movie's
    // 'udta' boxes (may be empty). 0, or the status of a failing read.
    OSStatus CopyInfoDictionary(PlMutableDictionaryRef* out);
    // The normalisation texts of the JuknNORM item, for the track's
    // channel count; null when there is none.
    PlMutableDictionaryRef CopyNormalizationDictionary();
    // The track's loudness dictionary; null when it has none.
    PlDictionaryRef CopyLoudnessDictionary();
    // The 'stik' media kind, 0 when absent.
    UInt32 GetMediaKind();

private:
    void AddFragments();

    DataSource* mSource;
    MP4BoxList mTop;
    std::unique_ptr<MP4BoxParser_Movie> mMovie;
    std::unique_ptr<UInt8[]> mTrackCopy;
    std::unique_ptr<MP4Parser_PacketProvider> mProvider;
    UInt32 mMajorBrand = 0;
    UInt32 mTimeScale = 0;
    UInt64 mMovieDuration = 0;
    UInt32 mTrackID = 0;
    UInt32 mFragmentCount = 0;
};
