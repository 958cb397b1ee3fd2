// The key lists of the library's string tables and the string-table
// resources they map to. The English resource text of each key is the key
// itself; other languages give their own texts where they have one.
#include "Utility/LocalizedStrings.h"

#if !defined(_WIN32)
#include <windows.h>
#endif

#include <mutex>
#include <string>
#include <vector>

namespace {

const char* const kConverterNamesKeys[] = {
    "Reinterleaver",
    "Sample Rate Converter",
};

const char* const kConverterSettingsKeys[] = {
    "Best",
    "Better",
    "Fast",
    "Faster",
    "None",
    "Normal",
    "Pre",
    "Priming Method",
    "Priming method for the sample rate converter.",
    "Quality",
    "Quality setting for the sample rate converter.",
};

const char* const kFileTypeNamesKeys[] = {
    "AAC ADTS",
    "AC3",
    "AIFC",
    "AIFF",
    "DTS",
    "MPEG Layer 3",
    "NeXT/Sun",
    "Sound Designer II",
    "WAVE",
    "3GP Audio",
    "3GPP2 Audio",
    "AMR",
    "MPEG Layer 1",
    "MPEG Layer 2",
    "MPEG4 Audio",
};

const char* const kAudioChannelLabelsKeys[] = {
    "%@ (%g, %g, %g)",
    "%@ (%g\u00B0, %g\u00B0, %g)",
    "%@ (%g\u00B0, %g\u00B0, %gm)",
    "%@ (%gm, %gm, %gm)",
    "Ambisonic W",
    "Ambisonic X",
    "Ambisonic Y",
    "Ambisonic Z",
    "Center",
    "Center Surround",
    "Center Surround Direct",
    "Channel",
    "Channels",
    "Click Track",
    "Dialog Centric Mix",
    "Discrete",
    "Foreign Language",
    "Headphones Left",
    "Headphones Right",
    "Hearing Impaired",
    "Left",
    "Left Center",
    "Left Surround",
    "Left Surround Direct",
    "Left Total",
    "Left Wide",
    "LFE Screen",
    "LFE2",
    "Mid",
    "Mono",
    "Narration",
    "Rear Surround Left",
    "Rear Surround Right",
    "Right",
    "Right Center",
    "Right Surround",
    "Right Surround Direct",
    "Right Total",
    "Right Wide",
    "Side",
    "Top Back Center",
    "Top Back Left",
    "Top Back Right",
    "Top Center Surround",
    "Unknown",
    "Unused",
    "Vertical Height Center",
    "Vertical Height Left",
    "Vertical Height Right",
    "X",
    "Y",
};

const char* const kAudioChannelLayoutsKeys[] = {
    "2.1 (L R LFE)",
    "3.0 (C L R)",
    "3.0 (L R C)",
    "3.0 (L R Cs)",
    "3.1 (L R C LFE)",
    "3.1 (L R LFE Cs)",
    "4.0 (C L R Cs)",
    "4.0 (L R C Cs)",
    "4.0 (L R Ls Rs)",
    "4.1 (L R C LFE Cs)",
    "4.1 (L R LFE Ls Rs)",
    "4.1 (L R Ls Rs LFE)",
    "5.0 (C L R Ls Rs)",
    "5.0 (L C R Ls Rs)",
    "5.0 (L R C Ls Rs)",
    "5.0 (L R Ls Rs C)",
    "5.1 (C L R Ls Rs LFE)",
    "5.1 (L C R Ls Rs LFE)",
    "5.1 (L R C LFE Ls Rs)",
    "5.1 (L R Ls Rs C LFE)",
    "6.0 (C L R Ls Rs Cs)",
    "6.0 (L R Ls Rs C Cs)",
    "6.1 (C L R Ls Rs Cs LFE)",
    "6.1 (L R C LFE Ls Rs Cs)",
    "7.0 (C L R Ls Rs Rls Rrs)",
    "7.0 (L R Ls Rs C Rls Rrs)",
    "7.1 (C Lc Rc L R Ls Rs LFE)",
    "7.1 (L R C LFE Ls Rs Lc Rc)",
    "7.1 (L R C LFE Ls Rs Rls Rrs)",
    "7.1 (L R Ls Rs C LFE Lc Rc)",
    "8.0 (C L R Ls Rs Rls Rrs Cs)",
    "Ambisonic B Format (W X Y Z)",
    "Binaural",
    "Cube",
    "Discrete Channel",
    "Discrete Channels",
    "Hexagonal",
    "Matrix Stereo (Lt Rt)",
    "Mid-Side",
    "Mono",
    "Octagonal",
    "Pentagonal",
    "Quadraphonic",
    "SMPTE DTV (L R C LFE Ls Rs Lt Rt)",
    "Stereo (L R)",
    "Stereo Headphones",
    "TMH 10.2 (16 channel)",
    "TMH 10.2 (21 channel)",
    "X-Y",
};

const char* const kAudioChannelShortLabelsKeys[] = {
    "?",
    "_",
    "AAAAA - NOTE",
    "C",
    "Click",
    "Cs",
    "Csd",
    "Dlg",
    "HI",
    "L",
    "Lang",
    "Lc",
    "LFE",
    "LFE2",
    "Ls",
    "Lsd",
    "Lt",
    "Lw",
    "Mid",
    "Mono",
    "phoneL",
    "phoneR",
    "R",
    "Rc",
    "Rls",
    "Rrs",
    "Rs",
    "Rsd",
    "Rt",
    "Rw",
    "Side",
    "Tbc",
    "Tbl",
    "Tbr",
    "Ts",
    "Vhc",
    "Vhl",
    "Vhr",
    "VI-N",
    "W",
    "X",
    "Y",
    "Z",
};

const char* const kFormatNamesKeys[] = {
    "\u03BC-Law 2:1",
    "A-Law 2:1",
    "AAC",
    "AC3",
    "ANTEX ADPCME",
    "APTX",
    "AUDIOFILE AF10",
    "AUDIOFILE AF36",
    "big endian",
    "bit",
    "BTV DIGITAL",
    "CANOPUS ATRAC",
    "CELP",
    "channels",
    "CIRRUS",
    "CONTROL RES CR10",
    "CREATIVE ADPCM",
    "CREATIVE FASTSPEECH10",
    "CREATIVE FASTSPEECH8",
    "CS IMAADPCM",
    "DIALOGIC OKI ADPCM",
    "DIGIADPCM",
    "DIGIFIX",
    "DIGIREAL",
    "DIGISTD",
    "DOLBY AC2",
    "DSAT",
    "DSAT DISPLAY",
    "DSPGROUP TRUESPEECH",
    "DVI ADPCM",
    "ECHOSC1",
    "ECHOSC3",
    "ESPCM",
    "floating point",
    "FM TOWNS SND",
    "G721 ADPCM",
    "G722 ADPCM",
    "G723 ADPCM",
    "G726 ADPCM",
    "G728 CELP",
    "GSM610",
    "HVXC",
    "Hz",
    "IBM CVSD",
    "IMA 4:1",
    "IMA4",
    "Lernout & Hauspie",
    "Linear PCM",
    "little endian",
    "VEXA 3:1",
    "VEXA 6:1",
    "MEDIASPACE ADPCM",
    "MEDIAVISION ADPCM",
    "Microsoft ADPCM",
    "MPEG",
    "MPEG Layer 3",
    "MPEG-1 or MPEG-2",
    "MPEGLAYER3",
    "MSNAUDIO",
    "NMS VBXADPCM",
    "NORRIS",
    "OKI ADPCM",
    "OLIADPCM",
    "OLICELP",
    "OLIGSM",
    "OLIOPR",
    "OLISBC",
    "QDesign",
    "QDesign Music 2",
    "Qualcomm PureVoice\u2122",
    "QUARTERDECK",
    "RHETOREX ADPCM",
    "ROCKWELL ADPCM",
    "ROCKWELL DIGITALK",
    "SIERRA ADPCM",
    "signed integer",
    "SOFTSOUND",
    "SONARC",
    "TwinVQ",
    "unsigned integer",
    "VOXWARE",
    "XEBEC",
    "YAMAHA ADPCM",
};

#define TABLE(name, base) {#name, base, k##name##Keys, sizeof(k##name##Keys) / sizeof(k##name##Keys[0])}
const LocalizedStringTableDesc kLibraryTables[] = {
    TABLE(ConverterNames, 10000),
    TABLE(ConverterSettings, 11000),
    TABLE(FileTypeNames, 12000),
    TABLE(AudioChannelLabels, 13000),
    TABLE(AudioChannelLayouts, 14000),
    TABLE(AudioChannelShortLabels, 15000),
    TABLE(FormatNames, 16000),
};
#undef TABLE

// The codec and audio-unit components add their keys here as they are built
// (resource IDs from 20000 and 25000).
// The codec components' texts (resource IDs from 20000; null where no text
// is carried): the AAC encoders' settings list.
const char* const kCodecNamesKeys[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Constant Bit Rate", // 20014
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Mono", // 20025
    "Stereo", // 20026
    "Quadraphonic", // 20027
    "AAC 4.0", // 20028
    "AAC 5.0", // 20029
    "AAC 5.1", // 20030
    "AAC 6.0", // 20031
    "AAC 6.1", // 20032
    "AAC 7.0", // 20033
    "AAC 7.1", // 20034
    nullptr,
    "Channel Configuration", // 20036
    "The channel layout of the AAC produced by the encoder", // 20037
    "Recommended", // 20038
    "Sample Rate", // 20039
    "The sample rate of the AAC produced by the encoder", // 20040
    "kHz", // 20041
    nullptr,
    "Variable Bit Rate", // 20043
    nullptr,
    "Target Bit Rate", // 20045
    nullptr, nullptr,
    "kbps", // 20048
    nullptr, nullptr, nullptr, nullptr,
    "Quality", // 20053
    "Good", // 20054
    "Better", // 20055
    "Best", // 20056
    "The quality of the encoded AAC bitstream", // 20057
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Average Bit Rate", // 20135
    "Variable Bit Rate Constrained", // 20136
    nullptr,
    "Encoding Strategy", // 20138
    "The encoding strategy used for the bit allocation", // 20139
    nullptr,
    "Encoding with a long-term average bit rate", // 20141
    nullptr,
    "Encoding with a constant sound quality constrained by a bit rate range", // 20143
    "Encoding for transmission with a constant bit rate", // 20144
    "Octagonal", // 20145
    "AAC 3.0", // 20146
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Bit Rate Range", // 20156
};
const LocalizedStringTableDesc kCodecTables[] = {
    {"CodecNames", 20000, kCodecNamesKeys, sizeof(kCodecNamesKeys) / sizeof(kCodecNamesKeys[0])},
};
// The names of the varispeed and time-pitch units' parameters and presets.
const char* const kAudioUnitsKeys[] = {
    "playback rate", "playback pitch", "rate", "pitch", "effect blend", "smoothness", "tightness",
    "Analysis Size", "Analysis Window", "Resynth Window", "Overlap", "Transient Follow", "Trigger Threshold 1",
    "Trigger Threshold 2", "Weak Threshold", "Reset Power", "Hard Reset Amount", "Hard Reset Threshold",
    "Locking Threshold", "High Freq Enhance", "Quiet Enhance", "Loud Aggr K", "Selection Freq", "Peak Locking",
    "Peak Transients", "Full Frequency", "Additional Latency", "Universal", "Complex", "Percussive",
};
const LocalizedStringTableDesc kAudioUnitTables[] = {
    {"AudioUnits", 25000, kAudioUnitsKeys, sizeof(kAudioUnitsKeys) / sizeof(kAudioUnitsKeys[0])},
};

const LocalizedStringBundleDesc kBundles[] = {
    {kLibraryBundleIdentifier, kLibraryTables, sizeof(kLibraryTables) / sizeof(kLibraryTables[0])},
    {kCodecComponentsBundleIdentifier, kCodecTables, 1},
    {kAudioUnitComponentsBundleIdentifier, kAudioUnitTables, 1},
};

// German texts of some keys (table base + offset).
const LocalizedStringText kGermanStrings[] = {
    {11000, u"Beste"},
    {11001, u"Besser"},
    {11002, u"Schnell"},
    {11003, u"Schneller"},
    {11004, u"Keine"},
    {11005, u"Normal"},
    {11009, u"Qualit\u00E4t"},
    {13008, u"Mitte"},
    {13020, u"Links"},
    {13033, u"Rechts"},
    {13044, u"Unbekannt"},
    {14039, u"Mono"},
    {14044, u"Stereo (L R)"},
};

std::u16string ToUtf16(const char* text)
{
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        char32_t c = *p++;
        int extra = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        }
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra)
            c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

#if !defined(_WIN32)
// The English resources, built once and kept for the life of the process, as
// a module's resources are, and the German ones.
void RegisterResources()
{
    static std::vector<std::u16string> texts;
    std::vector<LocalizedStringText> english;
    LocalizedStringEnglishTexts(texts, english);
    Win32RegisterStringResources(LANG_ENGLISH_US, reinterpret_cast<const Win32StringResource*>(english.data()),
                                 english.size());
    Win32RegisterStringResources(kLocalizedStringGerman, reinterpret_cast<const Win32StringResource*>(kGermanStrings),
                                 sizeof(kGermanStrings) / sizeof(kGermanStrings[0]));
}
#endif

} // namespace

const char* const kLibraryBundleIdentifier = "org.tonivex";
const char* const kCodecComponentsBundleIdentifier = "org.tonivex.codecs";
const char* const kAudioUnitComponentsBundleIdentifier = "org.tonivex.units";

const LocalizedStringBundleDesc* LocalizedStringBundles(UInt32& count)
{
    count = sizeof(kBundles) / sizeof(kBundles[0]);
    return kBundles;
}

void LocalizedStringEnglishTexts(std::vector<std::u16string>& texts, std::vector<LocalizedStringText>& entries)
{
    texts.clear();
    entries.clear();
    for (const LocalizedStringBundleDesc& bundle : kBundles)
        for (UInt32 t = 0; t < bundle.mTableCount; ++t)
            for (UInt32 i = 0; i < bundle.mTables[t].mCount; ++i)
                if (bundle.mTables[t].mKeys[i] != nullptr)
                    texts.push_back(ToUtf16(bundle.mTables[t].mKeys[i]));
    size_t n = 0;
    for (const LocalizedStringBundleDesc& bundle : kBundles)
        for (UInt32 t = 0; t < bundle.mTableCount; ++t)
            for (UInt32 i = 0; i < bundle.mTables[t].mCount; ++i)
                if (bundle.mTables[t].mKeys[i] != nullptr)
                    entries.push_back({bundle.mTables[t].mBaseID + i, texts[n++].c_str()});
}

const LocalizedStringText* LocalizedStringTranslations(UInt16 language, UInt32& count)
{
    count = 0;
    if (language != kLocalizedStringGerman)
        return nullptr;
    count = sizeof(kGermanStrings) / sizeof(kGermanStrings[0]);
    return kGermanStrings;
}

void EnsureStringResourcesLoaded()
{
#if !defined(_WIN32)
    static std::once_flag once;
    std::call_once(once, RegisterResources);
#endif
}
