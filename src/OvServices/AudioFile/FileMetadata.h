// Metadata shared by the file classes, stream parsers and format services:
// the player's gapless, normalisation and loudness texts, the loudness
// dictionaries and their byte codings, media kinds, the MPEG audio encoder
// headers, and a few texts and values of file properties.
#pragma once

#include <Tonivex/AudioFile.h>

#include <Pellan/Pellan.h>

#include <cstddef>
#include <cstdint>

// ---- keys ----

// Every key a loudness dictionary may hold (top level and nested).
extern const char* const kLoudnessDictionaryKeys[];
extern const size_t kLoudnessDictionaryKeyCount;

// The five keys of a normalisation ("tovelle info") dictionary, in text order.
extern const char* const kNormalizationKeys[5];

#define kLoudnessKeyAnchorLoudness PLSTR("anchor loudness")
#define kLoudnessKeyMediaKind PLSTR("media kind")
#define kLoudnessKeyTovelleInfo PLSTR("tovelle info")
#define kLoudnessKeyMainParameters PLSTR("main loudness parameters")
#define kLoudnessKeyAdditionalParameters PLSTR("additional loudness parameters")
#define kLoudnessKeyItuLoudness PLSTR("aa itu loudness")
#define kLoudnessKeyItuTruePeak PLSTR("aa itu true peak")
#define kLoudnessKeyEbuLoudnessRange PLSTR("aa ebu loudness range")
#define kLoudnessKeyEbuTopOfLoudnessRange PLSTR("aa ebu top of loudness range")
#define kLoudnessKeyEbuMaxMomentary PLSTR("aa ebu max momentary loudness")
#define kLoudnessKeyEbuMaxShortTerm PLSTR("aa ebu max short-term loudness")

// ---- gapless-playback text ----

// Reads priming, remainder and valid frames from the text as it stands from
// its tenth character on (after the blank and the first field). -1 for a
// text shorter than 35 characters, else 0.
int ParsePacketTableInfoText(const char* text, size_t length, AudioFilePacketTableInfo& info);
// Fills width characters with the value's upper-case hexadecimal digits,
// right-aligned and padded with "0"; no terminator.
void FormatHexField(char* destination, int width, uint64_t value);

// ---- normalisation text ----

// 5 x channels fields, each a blank and 8 upper-case hexadecimal digits, from
// the values in key order (all channels of the first key, then the next).
void FormatHexWordsText(const uint32_t* values, uint32_t channels, char* destination);
// Reads the five texts of a normalisation dictionary into 5 x channels
// values; 'wht?' when a key is missing or its text cannot be read.
OSStatus TovelleInfoToNormValues(PlDictionaryRef dictionary, uint32_t* values, uint32_t channels);
inline uint32_t TovelleNormDataSize(uint32_t channels) { return 20 * channels; }
// Parses a normalisation text into its dictionary (each value the channels'
// decimal numbers, each followed by a blank). -1 unless the text has at
// least 45 characters and a multiple of 5 fields of 9 characters.
int ParseNormText(const char* text, size_t length, PlMutableDictionaryRef dictionary);

// ---- loudness ----

// A method code and its value byte, as the loudness text and boxes store them.
struct LoudnessMeasurementPair {
    uint8_t method;
    uint8_t value;
};

// Parses a loudness text into a loudness dictionary; -1 for a malformed text
// (what was read so far is kept).
int ParseLoudnessText(const char* text, size_t length, PlMutableDictionaryRef dictionary);
// The pairs a writer stores for a loudness dictionary, in writing order
// (pairs holds room for 6); answers their number.
uint32_t LoudnessToMeasurementPairs(PlDictionaryRef dictionary, LoudnessMeasurementPair* pairs);
uint32_t CountLoudnessMeasurements(PlDictionaryRef dictionary);

float DecodeLoudnessByte(uint8_t x);
uint8_t EncodeLoudnessByte(float value);
float DecodeLoudnessRangeByte(uint8_t x);
uint8_t EncodeLoudnessRangeByte(float value);
// 8.8 sign-magnitude value; 0xFFFF means absent.
float DecodeLoudnessValue16(uint16_t x, bool& present);
uint32_t EncodeLoudnessValue16(float value, bool present);

// Copies every entry of the source's "tovelle info" dictionary into the
// destination; nothing when there is none.
void CopyTovelleInfo(PlDictionaryRef source, PlMutableDictionaryRef destination);
// Normalisation values of a file from its loudness dictionary's "tovelle
// info" (0 when found and read, else 'wht?').
OSStatus NormValuesFromLoudnessDictionary(PlDictionaryRef loudness, uint32_t* values, uint32_t channels);

// ---- media kinds ----

// The name of a media-kind code, null for an unknown code.
const char* MediaKindName(uint32_t code);
// A new string with the name, null for an unknown code.
PlStringRef MediaKindToString(uint32_t code);
// The code of a name (compared without regard to case); 0 when unknown.
uint32_t MediaKindFromName(PlStringRef name);
// The code of a dictionary's "media kind" entry; 0 when absent or unknown.
uint32_t MediaKindFromDictionary(PlDictionaryRef dictionary);

// ---- MPEG audio encoder headers ----

struct XingHeaderRecord {
    bool isMPEG1;
    uint32_t sampleRate;
    uint32_t flags;
    uint32_t frameCount;
    uint32_t byteCount;
    uint8_t toc[100];
    int32_t quality; // -1 when absent
    uint32_t tagOffset;
};

enum : uint32_t { kXingFrames = 1, kXingBytes = 2, kXingTOC = 4, kXingQuality = 8 };

// Reads the "Xing" or "Info" header of the first frame; false when there is
// none or one of its fields runs past the bytes. hasLAME: the delay and
// padding extension follows (named "LAME", or "Lavc" or "Lavf" by ffmpeg).
bool ParseXingHeader(XingHeaderRecord& out, const uint8_t* frame, uint32_t size, bool& hasLAME);
// The encoder delay and padding of the "LAME" extension behind a header at
// tagOffset; false when the bytes are too few.
bool ReadLAMEDelayAndPadding(const uint8_t* frame, uint32_t size, uint32_t tagOffset, uint32_t& delay,
                             uint32_t& padding);

struct VBRIHeaderRecord {
    uint32_t frameCount;
    uint32_t byteCount;
    uint16_t quality;
};
bool ParseVBRIHeader(const uint8_t* frame, uint32_t size, VBRIHeaderRecord& out);

// version: 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5; layer 1 to 3.
double MPEGFrameDuration(int version, int layer, double sampleRate);
double MPEGFrameBytes(int version, int layer, double sampleRate, double kilobitsPerSecond);

// ---- other texts and values ----

// A new date from "%d-%d-%d %d:%d:%d" (missing numbers count as 0), composed
// in the current calendar; null when the text cannot be read or composed.
PlDateRef DateFromText(PlStringRef text);
// "F<n>" for a negative (floating-point) depth, "I<n>" for a positive one,
// null for 0.
PlStringRef SourceBitDepthToString(int32_t depth);
int32_t SourceBitDepthFromString(PlStringRef text);
// Characters of the magnitude in decimal, plus one; 0 for 0.
uint32_t DecimalTextLength(int64_t value);
bool IsAMRFormatID(uint32_t formatID);
uint32_t NLLSBitDepth(const AudioStreamBasicDescription& description);
// Completes a description from its format ID, channels and (for PCM) bits.
// A format ID it has no rule for is completed by the format services' 'fmti'
// with the cookie; when they fail, the derived fields are cleared and their
// status is returned.
OSStatus FillOutStreamDescription(AudioStreamBasicDescription& description, uint32_t cookieSize, const void* cookie,
                                  bool isFloat);
