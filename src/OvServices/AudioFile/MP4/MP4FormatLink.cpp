#include "OvServices/AudioFile/MP4/MP4FormatLink.h"

#include <atomic>

namespace {
std::atomic<MP4FamilyFormatMaker> sMaker{nullptr};
}

void SetMP4FamilyFormatMaker(MP4FamilyFormatMaker maker) { sMaker.store(maker); }

void AddMP4FamilyFormats(AudioFileFormatRegistry& registry)
{
    if (MP4FamilyFormatMaker maker = sMaker.load())
        maker(registry);
}
