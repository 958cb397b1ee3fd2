/* Tonivex: basic types shared by every public header. */
#ifndef TONIVEX_TONIVEXBASE_H
#define TONIVEX_TONIVEXBASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TVX_EXTERN_C extern "C"
#define TVX_BEGIN_DECLS extern "C" {
#define TVX_END_DECLS }
#else
#define TVX_EXTERN_C extern
#define TVX_BEGIN_DECLS
#define TVX_END_DECLS
#endif

/* Marks a function exported from libTonivex. The export list itself lives in
   Tonivex.def beside this header; the Linux build derives its version script
   from it. */
#if defined(_WIN32)
/* Clients call through the import library's stubs: no dllimport, so that the
   same declarations also serve code linked with the library's objects
   directly (the tests). Only functions are exported. */
#if defined(TVX_BUILDING_LIBRARY)
#define TVX_API TVX_EXTERN_C __declspec(dllexport)
#else
#define TVX_API TVX_EXTERN_C
#endif
#else
#define TVX_API TVX_EXTERN_C __attribute__((visibility("default")))
#endif

typedef int32_t OSStatus;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef uint8_t Boolean;
typedef uint32_t FourCharCode;
typedef FourCharCode OSType;

/* 40-byte description of an audio stream. A zero field is "not specified"
   wherever wildcards are allowed. */
typedef struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
} AudioStreamBasicDescription;

/* Linear PCM format flags. */
enum {
    kAudioFormatFlagIsFloat = 0x1,
    kAudioFormatFlagIsBigEndian = 0x2,
    kAudioFormatFlagIsSignedInteger = 0x4,
    kAudioFormatFlagIsPacked = 0x8,
    kAudioFormatFlagIsAlignedHigh = 0x10,
    kAudioFormatFlagIsNonInterleaved = 0x20,
    kAudioFormatFlagIsNonMixable = 0x40,
#ifdef __cplusplus
    kAudioFormatFlagsAreAllClear = 0x80000000u,
#endif
    kLinearPCMFormatFlagsSampleFractionShift = 7,
    kLinearPCMFormatFlagsSampleFractionMask = 0x3F << 7
};
#ifndef __cplusplus
/* ISO C keeps an enumerator within int's range, so in C this flag is a
   macro, of the value and type (unsigned int) that C compilers give the
   enumerator C++ has. */
#define kAudioFormatFlagsAreAllClear 0x80000000u
#endif

/* One buffer of a buffer list (16 bytes on 64-bit targets). */
typedef struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
} AudioBuffer;

/* A count of buffers followed by that many AudioBuffer records; the first
   begins 8 bytes after the start of the record. */
typedef struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
} AudioBufferList;

typedef struct AudioStreamPacketDescription {
    SInt64 mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
} AudioStreamPacketDescription;

typedef struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
} SMPTETime;

/* 64-byte time stamp. */
typedef struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
} AudioTimeStamp;

enum {
    kAudioTimeStampSampleTimeValid = 0x1,
    kAudioTimeStampHostTimeValid = 0x2,
    kAudioTimeStampRateScalarValid = 0x4,
    kAudioTimeStampWordClockTimeValid = 0x8,
    kAudioTimeStampSMPTETimeValid = 0x10
};

typedef struct AudioValueRange {
    Float64 mMinimum;
    Float64 mMaximum;
} AudioValueRange;

typedef struct AudioChannelDescription {
    UInt32 mChannelLabel;
    UInt32 mChannelFlags;
    Float32 mCoordinates[3];
} AudioChannelDescription;

/* 12 + 20 x descriptions bytes. */
typedef struct AudioChannelLayout {
    UInt32 mChannelLayoutTag;
    UInt32 mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[1];
} AudioChannelLayout;

typedef struct AudioComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
} AudioComponentDescription;

/* Data format IDs that several API families use. */
enum {
    kAudioFormatLinearPCM = 0x6C70636D, /* 'lpcm' */
    kAudioFormatULaw = 0x756C6177,      /* 'ulaw' */
    kAudioFormatALaw = 0x616C6177       /* 'alaw' */
};

/* One entry of a format list (48 bytes): a stream description and the
   channel layout tag that goes with it. */
typedef struct AudioFormatListItem {
    AudioStreamBasicDescription mASBD;
    UInt32 mChannelLayoutTag;
    UInt32 mReserved;
} AudioFormatListItem;

/* Status values produced by the frame itself. */
enum {
    kTvxNoErr = 0,
    kTvxGenericErr = -1,
    kTvxMethodNotFoundErr = -4,
    kTvxParamErr = -50,
    kTvxMemFullErr = -108,
    kTvxNotAudioUnitErr = -3000
};

#define TVX_FOURCC(a, b, c, d) \
    ((UInt32)(((UInt32)(UInt8)(a) << 24) | ((UInt32)(UInt8)(b) << 16) | ((UInt32)(UInt8)(c) << 8) | (UInt32)(UInt8)(d)))

#endif /* TONIVEX_TONIVEXBASE_H */
