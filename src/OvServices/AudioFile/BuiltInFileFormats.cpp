// The formats of the library, in the order the registry asks them.
#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileStream/ID3FileStream.h"
#include "OvServices/AudioFile/NeXT/NextAudioFile.h"
#include "OvServices/AudioFile/AIFF/AIFFAudioFile.h"
#include "OvServices/AudioFile/OXF/OXFAudioFile.h"
#include "OvServices/AudioFile/WAVE/WAVEAudioFile.h"

void AudioFileFormatRegistry::AddBuiltInFormats()
{
    AddFormat(new AIFFAudioFormat());
    AddFormat(new AIFCAudioFormat());
    AddFormat(new WAVEAudioFormat());
    AddFormat(new OXFAudioFormat());
    AddFormat(new NextAudioFormat());
    // Streams that begin with an ID3 tag; kept apart from the list.
    SetID3Format(new ID3FileFormat());
}
