/*
 * Formats parameter events as text and appends them to the debug log file. The two entry points,
 * one for parallel arrays and one for packed records, each hand WriteTrace a small accessor, so
 * the level check, the file handling and the text format are shared between them.
 */
#include "AudioQueue/AQParameterTrace.h"

#include "AQME/ParameterSchedule.h"
#include "Utility/OvDebugOutput.h"
#include "Utility/OvLogging.h"

#include <cstdio>
#include <cstring>

namespace {
// Writes the events that at(i, id, value) gives.
template <typename At>
void WriteTrace(SInt32 level, UInt32 count, At at)
{
    if (count == 0 || !LogLevelEnabled(level, TVX_FOURCC('a', 'q', 'c', 'l')))
        return;
    const std::string path = DebugLogFilePath();
    // A path the file functions cannot take is not written.
    if (path.empty() || path.size() > 260)
        return;
    FILE* f = std::fopen(path.c_str(), "ab+");
    if (f == nullptr)
        return;
    for (UInt32 i = 0; i < count; ++i) {
        UInt32 id = 0;
        Float32 value = 0;
        at(i, id, value);
        std::fprintf(f, "%s%d(%s):%.3f", i > 0 ? ", " : "", int(id), ParameterSchedule::ParameterName(id),
                     double(value));
    }
    std::fclose(f);
}
} // namespace

void AQWriteParameterTrace(SInt32 level, const UInt32* ids, const Float32* values, UInt32 count)
{
    if (ids == nullptr || values == nullptr)
        return;
    WriteTrace(level, count, [&](UInt32 i, UInt32& id, Float32& value) {
        id = ids[i];
        value = values[i];
    });
}

void AQWriteParameterEventTrace(SInt32 level, const void* events, UInt32 count)
{
    if (events == nullptr)
        return;
    const auto* bytes = static_cast<const UInt8*>(events);
    WriteTrace(level, count, [&](UInt32 i, UInt32& id, Float32& value) {
        // Records lie 8 bytes apart, so event 2 has its ID at byte 16 and its value at byte 20.
        // Copying the bytes avoids any demand on the alignment of the caller's pointer.
        std::memcpy(&id, bytes + size_t(i) * 8, 4);
        std::memcpy(&value, bytes + size_t(i) * 8 + 4, 4);
    });
}
