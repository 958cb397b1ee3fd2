// The program configuration element of the AAC encoder core: building its
// description from the stream's syntax elements, writing it inside a raw data
// block or an ADIF header, and the ADIF header itself.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bitbuffer.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

#include <cstdint>

// Syntax element types of the stream's element configuration.
enum : uint32_t {
    kElementSingleChannel = 0,
    kElementChannelPair = 1,
    kElementCoupling = 2,
    kElementLfe = 3,
    kElementData = 4,
    kElementProgramConfig = 5,
};

// One entry of a program configuration list: flag is is_cpe in the front,
// side and back lists, is_ind_sw in the coupling list, unused otherwise.
struct ProgramElementRef {
    uint8_t flag;
    uint8_t tag;
};

struct ProgramConfig {
    uint32_t elementInstanceTag;
    uint32_t objectType; // 2 bits as written
    uint32_t sfIndex;
    uint32_t frontCount, sideCount, backCount, lfeCount, assocCount, couplingCount;
    const char* comment; // may be null
    ProgramElementRef front[16], side[16], back[16], lfe[16], assoc[16], coupling[16];
};

// One element of the stream in element order.
struct ProgramElement {
    uint32_t type; // kElement...
    uint32_t tag;  // element_instance_tag
};

// Fills the six lists and their counts of the description from the elements
// (in order) of a configuration of channelCount channels; the tag, object
// type, rate index and comment are left as they are. An element that has no
// place: "wrong syntactic element for this configuration".
ErrorRecord* BuildProgramConfig(ProgramConfig* description, uint32_t channelCount, const ProgramElement* elements,
                                uint32_t count);

// The program_config_element body with the given tag.
ErrorRecord* WriteProgramConfig(const ProgramConfig* description, uint32_t tag, BitBuffer* buffer);

// ID 5 and the program_config_element built from the elements, with the
// description's tag; *outBits is the number of bits written.
ErrorRecord* WritePceElement(ProgramConfig* description, uint32_t channelCount, const ProgramElement* elements,
                             uint32_t count, BitBuffer* buffer, int32_t* outBits);

// adif_header with one program configuration element per program; a bit
// rate of 0 or less marks a variable-rate stream.
ErrorRecord* WriteAdifHeader(BitBuffer* buffer, int32_t bitRate, uint32_t programCount,
                             const ProgramConfig* programs);
