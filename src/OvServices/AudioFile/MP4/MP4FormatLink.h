// The MP4-family formats live in their own library, which builds on the file
// framework; the registry reaches them through this link. The MP4 library
// installs its maker when it is loaded; until then the registry has no
// MP4-family formats.
#pragma once

class AudioFileFormatRegistry;

typedef void (*MP4FamilyFormatMaker)(AudioFileFormatRegistry& registry);

void SetMP4FamilyFormatMaker(MP4FamilyFormatMaker maker);
// Adds the family's formats through the installed maker (nothing without one).
void AddMP4FamilyFormats(AudioFileFormatRegistry& registry);
