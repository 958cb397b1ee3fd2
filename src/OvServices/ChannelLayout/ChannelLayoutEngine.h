// The channel-layout engine: one meaning for the three forms of a channel
// layout (a tag, a channel bitmap, a list of channel descriptions). It
// expands tags and bitmaps into descriptions, counts channels, finds the tag
// of a description list or a bitmap, validates, compares and hashes layouts,
// gives each channel label its default speaker position, and derives channel
// maps and mixing matrices between two layouts.
//
// Layouts handed in by reference are trusted to hold their descriptions;
// callers that received a layout as bytes check its size first.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <vector>

namespace ChannelLayoutEngine {

enum : OSStatus {
    kUnknownLayoutErr = static_cast<OSStatus>(0x21666d74),  // '!fmt'
    kUnsupportedLayoutErr = static_cast<OSStatus>(0x666d743f), // 'fmt?'
    kLayoutParamErr = -50
};

enum : UInt32 {
    kTagUseDescriptions = 0,
    kTagUseBitmap = 0x10000,
    kTagDiscreteFamily = 0x930000,
    kTagUnknownFamily = 0xFFFF0000u,

    kLabelUnused = 0,
    kLabelLeft = 1,
    kLabelRight = 2,
    kLabelCenter = 3,
    kLabelLFE = 4,
    kLabelLeftSurround = 5,
    kLabelRightSurround = 6,
    kLabelLeftCenter = 7,
    kLabelRightCenter = 8,
    kLabelCenterSurround = 9,
    kLabelLeftSurroundDirect = 10,
    kLabelRightSurroundDirect = 11,
    kLabelTopCenterSurround = 12,
    kLabelVerticalHeightLeft = 13,
    kLabelVerticalHeightCenter = 14,
    kLabelVerticalHeightRight = 15,
    kLabelTopBackLeft = 16,
    kLabelTopBackCenter = 17,
    kLabelTopBackRight = 18,
    kLabelRearSurroundLeft = 33,
    kLabelRearSurroundRight = 34,
    kLabelLeftWide = 35,
    kLabelRightWide = 36,
    kLabelLFE2 = 37,
    kLabelLeftTotal = 38,
    kLabelRightTotal = 39,
    kLabelHearingImpaired = 40,
    kLabelNarration = 41,
    kLabelMono = 42,
    kLabelDialogCentricMix = 43,
    kLabelCenterSurroundDirect = 44,
    kLabelHaptic = 45,
    kLabelUseCoordinates = 100,
    kLabelAmbisonicW = 200,
    kLabelAmbisonicX = 201,
    kLabelAmbisonicY = 202,
    kLabelAmbisonicZ = 203,
    kLabelMid = 204,
    kLabelSide = 205,
    kLabelX = 206,
    kLabelY = 207,
    kLabelHeadphonesLeft = 301,
    kLabelHeadphonesRight = 302,
    kLabelClickTrack = 304,
    kLabelForeignLanguage = 305,
    kLabelDiscrete = 400,
    kLabelDiscrete0 = 0x10000,
    kLabelUnknown = 0xFFFFFFFFu,

    kFlagRectangular = 1,
    kFlagSpherical = 2,
    kFlagMeters = 4
};

typedef std::vector<AudioChannelDescription> Channels;

// One row of the label table.
struct LabelInfo {
    UInt32 label;
    const char* name;  // key of the long name, or null (label 100)
    const char* shortName; // key of the short name, or null
    bool hasPosition;
    Float32 azimuth, elevation;
};
// The row of a label, or null; discrete labels 0x10000 + n have no row.
const LabelInfo* FindLabel(UInt32 label);
inline bool IsDiscreteLabel(UInt32 label) { return label >= kLabelDiscrete0 && label <= 0x1FFFF; }

// The known tags in table order, and the key of a known tag's name.
const std::vector<UInt32>& KnownTags();
const char* TagName(UInt32 tag); // null for a tag outside the table
bool IsKnownTag(UInt32 tag);
inline bool IsDiscreteFamily(UInt32 tag) { return (tag & 0xFFFF0000u) == kTagDiscreteFamily; }

// Channel count of a tag alone: known tags and the discrete family give
// their low 16 bits, everything else 0.
UInt32 TagChannelCount(UInt32 tag);

OSStatus GetChannelCountForLayout(const AudioChannelLayout& layout, UInt32& channels);
OSStatus ChannelLayoutFromTag(UInt32 tag, Channels& out);
void ChannelLayoutFromBitmap(UInt32 bitmap, Channels& out);
// Descriptions of a layout in channel order (a copy for tag 0).
OSStatus ExpandChannelLayout(const AudioChannelLayout& layout, Channels& out);
void SetDefaultChannelPosition(AudioChannelDescription& description);
UInt32 ChannelBitmapToLayoutTag(UInt32 bitmap);
OSStatus LayoutTagForChannelLayout(const AudioChannelLayout& layout, UInt32& tag);
// Stores at most capacity tags; returns the number of all matching tags.
UInt32 TagsForChannelCount(UInt32 count, UInt32* tags, UInt32 capacity);
// size: the bytes the caller gave for the layout.
OSStatus ValidateChannelLayout(const AudioChannelLayout* layout, UInt32 size);
OSStatus AreChannelLayoutsEquivalent(const AudioChannelLayout& a, const AudioChannelLayout& b, UInt32& equal);
OSStatus ChannelLayoutHash(const AudioChannelLayout& layout, UInt32& hash);

// Fills a layout record from expanded descriptions (the record has room).
void WriteLayout(UInt32 tag, UInt32 bitmap, const Channels& channels, AudioChannelLayout& out);

// ---- channel maps and mixing ----
void NormalizeChannelLabels(Channels& channels);
void FoldMatrixStereoLabels(Channels& channels);
void MatchSurroundFlavour(Channels& input, const Channels& output);
UInt32 ChannelLayoutSpeakerBitmap(const AudioChannelLayout& layout);
UInt32 SpeakerBitmapOfChannels(const Channels& channels);
// ioCount: the map's capacity in, min(capacity, output channels) out.
OSStatus ChannelMapForLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& ioCount,
                              SInt32* map);
// The converter's channel map: ChannelMapForLayouts, then every speaker of
// the input that the output lacks goes to the nearest speaker the output
// has free. A lone channel is mono whatever it is called (one channel to one
// channel). The surround pairs form a ring, front to back: wide, side
// (direct), surround, rear; the input's pairs go onto the output's in that
// order when they have as many, and an unplaced pair onto the nearest free
// pair otherwise. unplaced receives the number of input channels with a real
// speaker label that still feed no output (a speaker the map would drop).
OSStatus NearestSpeakerChannelMap(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& ioCount,
                                  SInt32* map, UInt32& unplaced);
// With a null matrix ioCount receives inputs x outputs; otherwise a capacity
// below that gives -50.
OSStatus MatrixMixMapForLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& ioCount,
                                Float32* matrix);

} // namespace ChannelLayoutEngine
