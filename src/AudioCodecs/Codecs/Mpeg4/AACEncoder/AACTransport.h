// The program config element of layouts without a channel configuration:
// built from the core's element configuration, its size bound for the frame
// budget, and its body written from the record.
#pragma once

#include <cstdint>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bitbuffer.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/toolmain.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

// Front, side, back and LFE lists in stream order; a coupling element stops
// the walk with "wrong syntactic element for this configuration" (the lists
// keep what came before it).
ErrorRecord* FillProgramConfigElement(const ElementConfig& mapping, uint32_t sfIndex, MP4ProgramConfig& record);
// Bytes the frame budget keeps for the element.
uint32_t ProgramConfigSizeBound(const MP4ProgramConfig& record);
// program_config_element after its ID: counts, lists, byte alignment of the
// bits held and the comment.
ErrorRecord* WriteProgramConfigElementToStream(const MP4ProgramConfig& record, BitBuffer* bits);
