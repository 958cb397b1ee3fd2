/* Tonivex: audio format services. Stateless questions about audio formats,
   addressed by a four-character property ID with an optional specifier (the
   input of the question) and a value (the answer). */
#ifndef TONIVEX_AUDIOFORMAT_H
#define TONIVEX_AUDIOFORMAT_H

#include <Tonivex/TonivexBase.h>

TVX_BEGIN_DECLS

typedef UInt32 AudioFormatPropertyID;

/* Property IDs. */
enum {
    kAudioFormatProperty_DecodeFormatIDs = 0x61636966,            /* 'acif' */
    kAudioFormatProperty_EncodeFormatIDs = 0x61636f66,            /* 'acof' */
    kAudioFormatProperty_MPEGPacketDescription = 0x61646d70,      /* 'admp' */
    kAudioFormatProperty_AvailableEncodeBitRates = 0x61656272,    /* 'aebr' */
    kAudioFormatProperty_AvailableEncodeChannelLayoutTags = 0x6165636c, /* 'aecl' */
    kAudioFormatProperty_AvailableEncodeSampleRates = 0x61657372, /* 'aesr' */
    kAudioFormatProperty_AlbumLoudness = 0x616c6f75,              /* 'alou' */
    kAudioFormatProperty_Decoders = 0x61766465,                   /* 'avde' */
    kAudioFormatProperty_Encoders = 0x6176656e,                   /* 'aven' */
    kAudioFormatProperty_AvailableEncodeNumberChannels = 0x61766e63, /* 'avnc' */
    kAudioFormatProperty_BalanceFade = 0x62616c66,                /* 'balf' */
    kAudioFormatProperty_BitmapForLayoutTag = 0x626d7467,         /* 'bmtg' */
    kAudioFormatProperty_AreChannelLayoutsEquivalent = 0x63686571, /* 'cheq' */
    kAudioFormatProperty_ChannelLayoutHash = 0x63686861,          /* 'chha' */
    kAudioFormatProperty_StreamSetupRecord = 0x63686c73,          /* 'chls' */
    kAudioFormatProperty_ChannelMap = 0x63686d70,                 /* 'chmp' */
    kAudioFormatProperty_LoudnessScalar = 0x636c7363,             /* 'clsc' */
    kAudioFormatProperty_ChannelLayoutForBitmap = 0x636d7062,     /* 'cmpb' */
    kAudioFormatProperty_ChannelLayoutForTag = 0x636d706c,        /* 'cmpl' */
    kAudioFormatProperty_TagForChannelLayout = 0x636d7074,        /* 'cmpt' */
    kAudioFormatProperty_ChannelName = 0x636e616d,                /* 'cnam' */
    kAudioFormatProperty_ChannelShortName = 0x63736e6d,           /* 'csnm' */
    kAudioFormatProperty_DecoderDirect = 0x64726374,              /* 'drct' */
    kAudioFormatProperty_DecoderConfigChannelLayout = 0x6564636c, /* 'edcl' */
    kAudioFormatProperty_DecoderConfigStreamDescription = 0x65647364, /* 'edsd' */
    kAudioFormatProperty_ESDescriptorToDecoderConfig = 0x65657364, /* 'eesd' */
    kAudioFormatProperty_DecoderConfigToESDescriptor = 0x65736465, /* 'esde' */
    kAudioFormatProperty_ESDSChannelLayout = 0x6573636c,          /* 'escl' */
    kAudioFormatProperty_ESDSStreamDescription = 0x65737364,      /* 'essd' */
    kAudioFormatProperty_FormatIsExternallyFramed = 0x66657866,   /* 'fexf' */
    kAudioFormatProperty_FormatList = 0x666c7374,                 /* 'flst' */
    kAudioFormatProperty_FormatInfo = 0x666d7469,                 /* 'fmti' */
    kAudioFormatProperty_FormatName = 0x666e616d,                 /* 'fnam' */
    kAudioFormatProperty_FirstPlayableFormatFromList = 0x6670666c, /* 'fpfl' */
    kAudioFormatProperty_FormatIsVBR = 0x66766272,                /* 'fvbr' */
    kAudioFormatProperty_HardwareDecoderCapable = 0x68766463,     /* 'hvdc' */
    kAudioFormatProperty_HardwareEncoderCapable = 0x68766563,     /* 'hvec' */
    kAudioFormatProperty_ID3TagToDictionary = 0x69643364,         /* 'id3d' */
    kAudioFormatProperty_ID3TagSize = 0x69643373,                 /* 'id3s' */
    kAudioFormatProperty_SampleDescriptionFormatID = 0x69736669,  /* 'isfi' */
    kAudioFormatProperty_SampleDescriptionMagicCookie = 0x69736d63, /* 'ismc' */
    kAudioFormatProperty_LoudnessBoxFromDictionary = 0x6c626c64,  /* 'lbld' */
    kAudioFormatProperty_LoudnessDictionaryFromBox = 0x6c646c62,  /* 'ldlb' */
    kAudioFormatProperty_ChannelLayoutName = 0x6c6f6e6d,          /* 'lonm' */
    kAudioFormatProperty_ChannelLayoutSimpleName = 0x6c736e6d,    /* 'lsnm' */
    kAudioFormatProperty_MatrixMixMap = 0x6d6d6170,               /* 'mmap' */
    kAudioFormatProperty_NumberOfChannelsForLayout = 0x6e63686d,  /* 'nchm' */
    kAudioFormatProperty_Normalization = 0x6e726d6d,              /* 'nrmm' */
    kAudioFormatProperty_OutputFormatList = 0x6f666c73,           /* 'ofls' */
    kAudioFormatProperty_PanningMatrix = 0x70616e6d,              /* 'panm' */
    kAudioFormatProperty_PacketTableInfoFromText = 0x70746974,    /* 'ptit' */
    kAudioFormatProperty_TovelleGainDecibels = 0x73636462,        /* 'scdb' */
    kAudioFormatProperty_TagsForNumberOfChannels = 0x74616763,    /* 'tagc' */
    kAudioFormatProperty_ValidateChannelLayout = 0x7661636c,      /* 'vacl' */
    kAudioFormatProperty_TovelleGainDecibelsByValue = 0x766c6462, /* 'vldb' */
    kAudioFormatProperty_SetupRecordStreamDescription = 0x78686173, /* 'xhas' */
    kAudioFormatProperty_SetupRecordChannelLayout = 0x7868636c,   /* 'xhcl' */
    kAudioFormatProperty_SetupRecordMagicCookie = 0x78686d63,     /* 'xhmc' */
    kAudioFormatProperty_SetupRecordPrimingFrames = 0x78687066    /* 'xhpf' */
};

/* The one settable ID of AudioServicesSetProperty: the process-wide
   loudness-normalisation switch (a 32-bit value, non-zero for on). */
enum { kAudioServicesProperty_EnableNormalization = 0x656e7363 /* 'ensc' */ };

/* Statuses. */
enum {
    kAudioFormatUnspecifiedError = 0x77686174,         /* 'what' */
    kAudioFormatUnsupportedPropertyError = 0x70726f70, /* 'prop' */
    kAudioFormatBadPropertySizeError = 0x2173697a,     /* '!siz' */
    kAudioFormatBadSpecifierSizeError = 0x21737063,    /* '!spc' */
    kAudioFormatUnsupportedDataFormatError = 0x666d743f, /* 'fmt?' */
    kAudioFormatUnknownFormatError = 0x21666d74,       /* '!fmt' */
    kAudioFormatBadDataError = 0x21646174,             /* '!dat' */
    kAudioFormatUnreadableTextError = 0x7768743f,      /* 'wht?' */
    kAudioFormatNoCodecError = -9405,
    kAudioServicesUnsupportedPropertyError = -1500
};


/* Names one codec component. */
typedef struct CodecClassRecord {
    OSType mType;
    OSType mSubType;
    OSType mManufacturer;
} CodecClassRecord;

/* The specifier of 'flst' and 'ofls' (56 bytes); a specifier of 64 bytes
   or more continues with a CodecClassRecord at byte 52 (AudioFormatInfoWithCodec). */
typedef struct AudioFormatInfo {
    AudioStreamBasicDescription mASBD;
    const void* mMagicCookie;
    UInt32 mMagicCookieSize;
    UInt32 mReserved;
} AudioFormatInfo;

typedef struct AudioFormatInfoWithCodec {
    AudioStreamBasicDescription mASBD;
    const void* mMagicCookie;
    UInt32 mMagicCookieSize;
    CodecClassRecord mCodec;
} AudioFormatInfoWithCodec;

/* Flags of AudioFormat_ComputeLoudnessScalar. */
enum {
    kLoudnessScalarFlag_ToSpeaker = 0x1,
    kLoudnessScalarFlag_IsMovie = 0x2
};

TVX_API OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID inPropertyID, UInt32 inSpecifierSize,
                                            const void* inSpecifier, UInt32* outPropertyDataSize);
TVX_API OSStatus AudioFormatGetProperty(AudioFormatPropertyID inPropertyID, UInt32 inSpecifierSize,
                                        const void* inSpecifier, UInt32* ioPropertyDataSize, void* outPropertyData);
TVX_API OSStatus AudioServicesSetProperty(UInt32 inPropertyID, UInt32 inSpecifierSize, const void* inSpecifier,
                                          UInt32 inPropertyDataSize, const void* inPropertyData);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOFORMAT_H */
