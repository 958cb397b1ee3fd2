// The formats of the library, in the order the registry asks them.
#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileStream/ID3FileStream.h"
#include "OvServices/AudioFile/NeXT/NextAudioFile.h"
#include "OvServices/AudioFile/AIFF/AIFFAudioFile.h"
#include "OvServices/AudioFile/OXF/OXFAudioFile.h"
#include "OvServices/AudioFile/WAVE/WAVEAudioFile.h"
#include "OvServices/AudioFile/MPEG/MPEGAudioFile.h"
#include "OvServices/AudioFile/ADTS/AACAudioFile.h"
#include "OvServices/AudioFile/AMR/AMRAudioFile.h"
#include "OvServices/AudioFile/AC3/AC3AudioFormat.h"
#include "OvServices/AudioFile/AC3/AC3AudioStream.h"
#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamWrapper.h"
#include "OvServices/AudioFile/MP4/MP4FormatLink.h"

// Hands the registry its whole set of formats through calls on itself. Each list entry is a new
// object whose pointer is not kept here. The order of the calls matters, since the registry asks
// the formats in that order: the three MPEG types stand at the end of the direct calls.
void AudioFileFormatRegistry::AddBuiltInFormats()
{
    AddFormat(new AIFFAudioFormat());
    AddFormat(new AIFCAudioFormat());
    AddFormat(new WAVEAudioFormat());
    AddFormat(new OXFAudioFormat());
    AddFormat(new NextAudioFormat());
    AddFormat(new AMRAudioFormat());
    AddFormat(new AACAudioFormat());
    AddMP4FamilyFormats(*this);
    // One class serves all three types; the type passed in tells the objects apart.
    AddFormat(new MPEGAudioFormat(kAudioFileMP1Type));
    AddFormat(new MPEGAudioFormat(kAudioFileMP2Type));
    AddFormat(new MPEGAudioFormat(kAudioFileMP3Type));
    // AC-3 is given as two functions, so no AC-3 object is made here.
    SetDeferredFormatMaker(MakeAC3AudioFormat);
    SetAC3StreamParserMaker(NewAC3AudioStream);
    // Streams that begin with an ID3 tag; kept apart from the list.
    SetID3Format(new ID3FileFormat());
}
