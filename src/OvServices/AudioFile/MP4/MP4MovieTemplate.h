// The 'moov' of a one-track audio movie, kept while a file is written: the
// fixed box headers as one 474-byte image (held in file order), plus the
// growing sample-table bodies. Packets add sample sizes, time-to-sample
// entries, chunk offsets and sample-to-chunk entries; at close the times are
// set and WriteMovieBox writes the whole box, inserting the sample
// description, the optional edit list and roll group, and trailing boxes.
//
// Chunk offsets: the entry width and the box type are decided together.
// Offsets are 4-byte ('stco') until an offset needs more than 32 bits or a
// caller passes the large-offset flag; from then on every entry is 8 bytes
// and the box is written as 'co64', its size always matching its entries.
#pragma once

#include "OvServices/AudioFile/DataSource.h"

#include <Tonivex/TonivexBase.h>

#include <cstdint>
#include <vector>

constexpr UInt32 kMP4MovieTemplateSize = 474;
constexpr UInt32 kMP4RollAndEditRecordSize = 90;

struct MP4MovieTemplate {
    UInt8 image[kMP4MovieTemplateSize];
    std::vector<UInt32> timeToSample;  // (sample count, sample delta) pairs
    std::vector<UInt32> sampleToChunk; // (first chunk, samples per chunk, description index)
    std::vector<UInt32> sampleSizes;   // stored sizes ('stsz' without a constant size, or 'stz2')
    std::vector<UInt64> chunkOffsets;
    bool wideChunkOffsets = false;
};

void InitMovieTemplate(MP4MovieTemplate& t);
// Chooses the sample-size box before samples are added: 'stsz' with a
// constant size (0 = sizes listed), or 'stz2' with 16-bit sizes. -1 once
// samples were added or for another box.
OSStatus SetTemplateSampleSizeBox(MP4MovieTemplate& t, UInt32 boxType, UInt32 constantSize);
void AddSampleSize(MP4MovieTemplate& t, UInt32 size);
void AddTimeToSample(MP4MovieTemplate& t, UInt32 delta);
void AddSampleToChunk(MP4MovieTemplate& t, UInt32 samplesPerChunk, UInt32 chunkIndex);
void AddChunkOffset(MP4MovieTemplate& t, UInt64 offset, bool largeOffset);
UInt32 GetTemplateSampleSize(const MP4MovieTemplate& t, UInt32 index);
UInt64 SumTemplateSampleSizes(const MP4MovieTemplate& t, UInt32 first, UInt32 count);
UInt64 GetTemplateTotalDuration(const MP4MovieTemplate& t);
UInt32 GetTemplateSampleCount(const MP4MovieTemplate& t);
void SetTemplateTimes(MP4MovieTemplate& t, UInt32 time);
void SetMediaTimeScaleAndDuration(MP4MovieTemplate& t, UInt32 timeScale, UInt32 duration);
void SetMovieTimeScaleAndDuration(MP4MovieTemplate& t, UInt32 timeScale, UInt32 duration);
void SetFirstSampleDelta(MP4MovieTemplate& t, UInt32 flag, UInt32 delta);
UInt32 GetMovieSize(const MP4MovieTemplate& t);
UInt64 PredictMovieSize(const MP4MovieTemplate& t, UInt32 packetCount, UInt32 packetsPerChunk, UInt32 extra,
                        UInt32 moreExtra, bool largeOffsets);
// The 90-byte edit list ('edts' with one 'elst' edit) and roll group ('sgpd'
// roll distance -1, 'sbgp' over sampleCount samples) of a track whose
// decoded output starts mediaTime frames in and lasts segmentDuration
// (movie time scale).
void MakeRollAndEditRecord(void* record90, UInt32 segmentDuration, SInt32 mediaTime, UInt32 sampleCount);
OSStatus WriteMovieBox(const MP4MovieTemplate& t, DataSource* source, SInt64 position, const void* description,
                       UInt32 descriptionSize, const void* movieBoxes, UInt32 movieBoxesSize,
                       const void* rollAndEdit, const void* trackBoxes, UInt32 trackBoxesSize, bool sixteenBitSizes);
