// Internal interface of the audio format services: the handlers that the
// property front calls, the shared helpers, and the seams through which the
// services reach the converter side and the mix engine.
//
// Handler convention: a null data pointer asks for the size of the value
// only (the GetPropertyInfo path); ioSize holds the caller's data size on
// entry and the size used on success.
#pragma once

#include <Tonivex/AudioFormat.h>

#include <Pellan/Pellan.h>

#include <cstdint>

constexpr UInt32 AFCode(const char (&s)[5])
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt32(UInt8(s[3]));
}

constexpr UInt32 kAudioFormatLogScope = 0x61666d74; // 'afmt'

// Registers the 'afmt' scope once per process.
void AudioFormatRegisterLogScope();

// The library's localized-string bundle, looked up once; not retained for
// the caller.
PlDictionaryRef GetLibraryBundle();

// A block of memory read through the ID3 parser's read procedure.
struct MemoryBlock {
    const UInt8* bytes;
    UInt32 length;
};
OSStatus ReadFromMemoryBlock(void* block, UInt32 mode, UInt32 offset, UInt32 count, const void** outBytes,
                             UInt32* outAvailable);

// ---- the process-wide loudness-normalisation switch ----
// The mix engine installs a notifier that tells its devices of a change.
void SetTovelleEnabled(UInt8 enabled);
UInt8 IsTovelleEnabled();
typedef void (*TovelleChangeNotifier)(UInt8 enabled);
void SetTovelleChangeNotifier(TovelleChangeNotifier notifier);

// ---- descriptor, sample-description, MPEG-header and ID3 properties ----
OSStatus DecoderConfigToStreamDescription(UInt32 size, const void* bytes, AudioStreamBasicDescription& out);
OSStatus ESDescriptorToStreamDescription(UInt32 size, const void* bytes, AudioStreamBasicDescription& out);
OSStatus DecoderConfigToLayoutTag(UInt32 size, const void* bytes, UInt32& tag);
OSStatus ESDescriptorToLayoutTag(UInt32 size, const void* bytes, UInt32& tag);
OSStatus DecoderConfigToESDescriptor(UInt32 size, const void* bytes, UInt32* ioSize, void* out);
OSStatus ESDescriptorToDecoderConfig(UInt32 size, const void* bytes, UInt32* ioSize, void* out);
OSStatus MPEGPacketToStreamDescription(UInt32 size, const void* bytes, AudioStreamBasicDescription& out);
OSStatus SampleDescriptionFormatID(UInt32 size, const void* bytes, UInt32* ioSize, UInt32* out);
OSStatus SampleDescriptionMagicCookie(UInt32 size, const void* bytes, UInt32* ioSize, void* out);
OSStatus SampleDescriptionMagicCookieSize(UInt32 size, const void* bytes, UInt32* outSize);
OSStatus ID3TagToDictionary(UInt32 size, const void* bytes, PlDictionaryRef* out);
OSStatus ESDescriptorFormatID(const void* bytes, UInt32 size, UInt32& formatID);
struct NLLSSpecificConfig {
    UInt32 frameLength;
    UInt8 compatibleVersion, bitDepth, pb, mb, kb, numChannels;
    UInt16 maxRun;
    UInt32 maxFrameBytes, avgBitRate, sampleRate;
};
// Reads the 24 big-endian bytes of the configuration.
NLLSSpecificConfig ReadNLLSSpecificConfig(const UInt8* bytes);
void NLLSConfigToStreamDescription(const NLLSSpecificConfig& config, AudioStreamBasicDescription& out,
                                   UInt32* averageBitRate);

// ---- stream-setup records ----
OSStatus StreamSetupRecordFromFormat(UInt32 size, const void* spec, UInt32* ioSize, void* out);
OSStatus SetupRecordStreamDescription(UInt32 size, const void* record, UInt32* ioSize, void* out);
OSStatus SetupRecordChannelLayout(UInt32 size, const void* record, UInt32* ioSize, void* out);
OSStatus SetupRecordMagicCookie(UInt32 size, const void* record, UInt32* ioSize, void* out);
OSStatus SetupRecordPrimingFrames(UInt32 size, const void* record, UInt32* ioSize, void* out);

// ---- format information and codec queries ----
OSStatus FormatListFromCookie(const AudioFormatInfo& record, UInt32 recordSize, UInt32* ioSize, void* buffer);
OSStatus FormatListSizeFromCookie(const AudioFormatInfo& record, UInt32 recordSize, UInt32* outSize);
OSStatus OutputFormatListFromCookie(const AudioFormatInfo& record, UInt32 recordSize, UInt32* ioSize,
                                    void* buffer);
OSStatus OutputFormatListSizeFromCookie(const AudioFormatInfo& record, UInt32 recordSize, UInt32* outSize);
OSStatus CompleteFormatDescription(UInt32 cookieSize, const void* cookie, AudioStreamBasicDescription& io);
OSStatus FirstPlayableFormatIndex(UInt32 count, const AudioFormatListItem* items, UInt32& index);
OSStatus FormatHasVariablePackets(UInt32 formatID, UInt32& answer);
OSStatus DecoderDirectAnswer(const void* specifier, UInt32& answer);
typedef struct ComponentInstanceRecord* AudioComponentInstance;
OSStatus OpenCodecComponent(UInt32 formatID, AudioComponentInstance* instance, UInt32 componentType);

// ---- loudness ----
OSStatus LoudnessDictionaryFromBox(PlTypeRef data, PlDictionaryRef* out);
OSStatus LoudnessBoxFromDictionary(PlDictionaryRef dictionary, PlDataRef* out);
OSStatus AudioFormat_ComputeLoudnessScalar(PlDictionaryRef dictionary, UInt8 enabled, UInt32 flags, Float32* gain);
Float32 TovelleGainDecibels(PlDictionaryRef tovelleInfo, bool clampToPeak, Float32* outPeakDB);
OSStatus AudioFormatProperty_AlbumLoudness(PlArrayRef tracks, PlDictionaryRef* out);
OSStatus ParseMaxUnsignedFromText(PlStringRef text, UInt32* value);

// ---- channel layouts, channel maps, names, balance and panning ----
// The properties of the channel-layout engine and of the localized names:
// the front has made its own checks of each row; the engine answers.
OSStatus ChannelLayoutPropertyInfo(UInt32 propertyID, UInt32 specifierSize, const void* specifier,
                                   UInt32* outSize);
OSStatus ChannelLayoutProperty(UInt32 propertyID, UInt32 specifierSize, const void* specifier, UInt32* ioSize,
                               void* data);
