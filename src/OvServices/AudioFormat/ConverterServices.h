// What the format services ask of the converter side: the codec-availability
// answers, the variable-packet question, the encoder questions and the
// completion of a description through a converter. The converter core
// installs its factory-list answers with SetAudioFormatConverterServices;
// until it does, the default answers come from the PCM formats the library
// always converts ('lpcm', 'alaw', 'ulaw') and from the codec components of
// the registry.
#pragma once

#include <Tonivex/AudioFormat.h>

struct AudioFormatConverterServices {
    // Sorted format IDs decodable to (encodable from) linear PCM. A null
    // buffer asks for the size (4 x count); otherwise the size must be exactly
    // that ('!siz').
    OSStatus (*decoderFormatIDs)(UInt32* ioSize, UInt32* formatIDs);
    OSStatus (*encoderFormatIDs)(UInt32* ioSize, UInt32* formatIDs);
    // Class records of the decoders (encoders) of a format. Without a buffer:
    // 0 when one exists, else 'fmt?'; with one, at most size / 12 records and
    // the size set to 12 x written. A null size gives '!siz'.
    OSStatus (*listDecoders)(UInt32 formatID, UInt32* ioSize, void* buffer);
    OSStatus (*listEncoders)(UInt32 formatID, UInt32* ioSize, void* buffer);
    // 12 x the number of decoders (encoders).
    UInt32 (*countDecoders)(UInt32 formatID);
    UInt32 (*countEncoders)(UInt32 formatID);
    // Whether some converter turns inFormatID into outFormatID.
    bool (*hasConverter)(UInt32 inFormatID, UInt32 outFormatID);
    // Whether packets of the format vary in size ('fmt?' without a converter).
    OSStatus (*variablePackets)(UInt32 formatID, UInt32* answer);
    // An encoder question ('abrt' bit rates, 'aosr' sample rates, 'aocl'
    // layout tags, 'cmnc' channel count) for the encoder that the specifier
    // names (a format ID, a stream description or class records); a null
    // data pointer asks for the size. 'fmt?' when no encoder exists.
    OSStatus (*encoderQuestion)(UInt32 question, UInt32 specifierSize, const void* specifier, UInt32* ioSize,
                                void* data);
    // Completes a description through a converter to 32-bit float PCM.
    OSStatus (*completeFormat)(UInt32 cookieSize, const void* cookie, AudioStreamBasicDescription* io);
};

// Installs the converter side's answers (null restores the defaults).
void SetAudioFormatConverterServices(const AudioFormatConverterServices* services);
const AudioFormatConverterServices& GetAudioFormatConverterServices();
