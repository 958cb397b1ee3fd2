// The formats of the library, in the order the registry asks them.
#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/NeXT/NextAudioFile.h"
#include "OvServices/AudioFile/OXF/OXFAudioFile.h"

void AudioFileFormatRegistry::AddBuiltInFormats()
{
    AddFormat(new OXFAudioFormat());
    AddFormat(new NextAudioFormat());
}
