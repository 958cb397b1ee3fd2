// Writes an ES descriptor (an ESDS magic cookie) around the AudioSpecificConfig
// of an AAC decoder configuration: the writer that the stream-setup records
// use until the AAC encoder brings its own.
#pragma once

#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <vector>

struct ESDescriptorLayout {
    UInt32 sizeFieldBytes; // bytes of every descriptor size field (1 to 4)
};

void InitESDescriptorLayout(ESDescriptorLayout& layout);

// Writes ES_Descriptor, DecoderConfigDescriptor, DecoderSpecificInfo and SL
// config descriptor for the record; 'fmt?' for configurations it cannot
// write (object types other than AAC LC and LD, a program config element).
OSStatus WriteAudioSpecificConfig(const ESDescriptorLayout& layout, std::vector<UInt8>& out,
                                  const MP4ESDescriptor& record);
