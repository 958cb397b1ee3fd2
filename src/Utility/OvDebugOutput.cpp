/*
 * Turns audio structures and live objects into readable text for debugging. The component and
 * stream descriptions come back as malloc copies, while layouts, number arrays and time stamps are
 * built as a string, appended to the log file and answered with null. Objects print themselves,
 * either into that file or onto a stream, after LiveObject has matched the value to an ID. The log
 * file is opened and closed again for each text, so no file handle is shared between calls.
 */
#include "Utility/OvDebugOutput.h"

#include <Tonivex/OvDebug.h>

#include "Utility/OpaqueObject.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvStreamDescription.h"

#include <Pellan/Pellan.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Null until a provider is set; FromChannelLayout then writes label numbers. It is a plain pointer
// with no lock around it.
ChannelLabelNameProvider sChannelLabelNames = nullptr;

char* Duplicate(const std::string& text)
{
    // The caller releases the text with free(), so it must come from malloc and not from new. The
    // extra byte holds the terminator, and a failed allocation gives null.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Declared apart from its definition because GCC does not accept the attribute in this place on a
// definition.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[512];
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    // vsnprintf returns the length the full text would have had, so it is clamped to what the
    // buffer holds: a 600-character result yields the first 511.
    return std::string(buffer, static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer) - 1);
}

std::string CodeText(OSType code)
{
    // Shifting takes the highest byte first whatever the machine's byte order, so 0x6C70636D reads
    // "lpcm". The bytes are unsigned because isprint is undefined for negative values other than
    // EOF.
    const unsigned char c[4] = {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
                                static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    for (unsigned char ch : c)
        if (!std::isprint(ch))
            return Format("0x%08x", code);
    return std::string(reinterpret_cast<const char*>(c), 4);
}

// Opens the debug log file for appending; null when TMP is not set or the
// file cannot be opened.
FILE* OpenDebugLog()
{
    const std::string path = DebugLogFilePath();
    if (path.empty())
        return nullptr;
    // Append mode creates the file when it is missing and puts each write at its end.
    return std::fopen(path.c_str(), "ab+");
}

void AppendToDebugLog(const std::string& text)
{
    if (FILE* file = OpenDebugLog()) {
        // The text goes out as it stands; no line break is added after it.
        std::fputs(text.c_str(), file);
        std::fflush(file);
        std::fclose(file);
    }
}

// The live object named by the low 32 bits of a value, or null. Other values
// are never taken for addresses.
OpaqueObject* LiveObject(const void* value)
{
    // On a 64-bit build the upper half is dropped, so 0x100000005 and 5 name the same ID.
    const UInt32 id = static_cast<UInt32>(reinterpret_cast<uintptr_t>(value));
    return OpaqueObject::ResolveOpaqueRef(&OpaqueObject::sClassTag, id);
}

} // namespace

std::string DebugLogFilePath()
{
    const char* directory = std::getenv("TMP");
    if (directory == nullptr || directory[0] == '\0')
        return std::string();
    std::string path(directory);
    // The test above guarantees a non-empty path, which back() needs. "/tmp" and "/tmp/" both lead
    // to "/tmp/vorm_log.txt".
    if (path.back() != kPathSeparator)
        path.push_back(kPathSeparator);
    path += "vorm_log.txt";
    return path;
}

void PrintObjectToDebugLog(const void* object, char** outText)
{
    // Cleared before any early return, so the caller can read it whatever happens next.
    if (outText != nullptr)
        *outText = nullptr;
    // The lookup comes before the file is opened, so a refused value leaves the log untouched.
    OpaqueObject* live = LiveObject(object);
    if (live == nullptr)
        return;
    if (FILE* file = OpenDebugLog()) {
        live->Print(file);
        std::fflush(file);
        std::fclose(file);
    }
}

void SetChannelLabelNameProvider(ChannelLabelNameProvider provider)
{
    sChannelLabelNames = provider;
}

std::string ComponentDescriptionText(OSType type, OSType subtype, OSType manufacturer)
{
    return CodeText(type) + "/" + CodeText(subtype) + "/" + CodeText(manufacturer);
}

char* DebugString::FromComponentDescription(OSType type, OSType subtype, OSType manufacturer)
{
    return Duplicate(ComponentDescriptionText(type, subtype, manufacturer));
}

char* DebugString::FromFullComponentDescription(const AudioComponentDescription& d)
{
    std::string text = ComponentDescriptionText(d.componentType, d.componentSubType, d.componentManufacturer);
    // Either value being set brings in both: flags 3 with mask 0 adds "/0x3/0x0".
    if (d.componentFlags != 0 || d.componentFlagsMask != 0)
        text += Format("/0x%x/0x%x", d.componentFlags, d.componentFlagsMask);
    return Duplicate(text);
}

char* DebugString::FromStreamDescription(const AudioStreamBasicDescription& desc)
{
    char buffer[128];
    OvStreamDescription(desc).AsString(buffer, sizeof(buffer), true);
    return Duplicate(buffer);
}

char* DebugString::FromChannelLayout(const AudioChannelLayout* layout)
{
    std::string text;
    if (layout == nullptr) {
        text = "NULL";
    } else {
        text = Format("tag=0x%x", layout->mChannelLayoutTag);
        // Tag 0x10000 means the bitmap describes the channels and tag 0 means the description
        // array does; for other tags the tag alone is written.
        if (layout->mChannelLayoutTag == 0x10000) {
            text += Format(", channel bitmap=0x%x\n", layout->mChannelBitmap);
        } else if (layout->mChannelLayoutTag == 0) {
            const UInt32 n = layout->mNumberChannelDescriptions;
            text += Format(", %d channel description%s [", static_cast<int>(n), n == 1 ? "" : "s");
            for (UInt32 i = 0; i < n; ++i) {
                if (i > 0)
                    text += ", ";
                const UInt32 label = layout->mChannelDescriptions[i].mChannelLabel;
                PlStringRef name = sChannelLabelNames != nullptr ? sChannelLabelNames(label) : nullptr;
                char utf8[256];
                // A name that cannot be converted into the 256 bytes falls back to the label's
                // number, as does a missing one.
                if (name != nullptr && PlStringGetCString(name, utf8, sizeof(utf8), kPlStringEncodingUTF8))
                    text += utf8;
                else
                    text += Format("%d", static_cast<int>(label));
                // The provider hands over a reference with the name, and it is given up here once
                // per label.
                PlRelease(name);
            }
            text += "]";
        }
    }
    AppendToDebugLog(text);
    return nullptr;
}

char* DebugString::FromIntegers(const SInt32* values, UInt32 count)
{
    std::string text;
    // A null array ends the loop at once and leaves the text empty.
    for (UInt32 i = 0; values != nullptr && i < count; ++i) {
        if (i > 0)
            text += " ";
        text += Format("%d", static_cast<int>(values[i]));
    }
    AppendToDebugLog(text);
    return nullptr;
}

char* DebugString::FromFloatRows(const Float32* values, UInt32 perRow, UInt32 rows)
{
    std::string text;
    for (UInt32 r = 0; values != nullptr && r < rows; ++r) {
        for (UInt32 i = 0; i < perRow; ++i)
            text += Format(" %.3f", static_cast<double>(values[static_cast<size_t>(r) * perRow + i]));
        text += "| ";
    }
    AppendToDebugLog(text);
    return nullptr;
}

// The fields argument picks what is wanted and mFlags tells what the stamp holds. If host and
// sample time are wanted but only a sample time of 512 is valid, the text is "invalid ht, 512 st".
// An invalid rate scalar is left out without a word.
char* DebugString::FromTimeStamp(const AudioTimeStamp* stamp, UInt32 fields, bool hex)
{
    if (stamp == nullptr)
        return Duplicate("(null)");
    std::string text;
    auto add = [&text](const std::string& piece) {
        if (!text.empty())
            text += ", ";
        text += piece;
    };
    if (fields & kAudioTimeStampHostTimeValid) {
        // Ticks divided by ticks per second give seconds.
        if (stamp->mFlags & kAudioTimeStampHostTimeValid)
            add(Format("%.6f", static_cast<double>(stamp->mHostTime) / HostTimeBase::GetFrequency()));
        else
            add("invalid ht");
    }
    if (fields & kAudioTimeStampSampleTimeValid) {
        if (!(stamp->mFlags & kAudioTimeStampSampleTimeValid))
            add("invalid st");
        else if (hex)
            add(Format("0x%llx st", static_cast<unsigned long long>(static_cast<long long>(stamp->mSampleTime))));
        else
            add(Format("%lld st", static_cast<long long>(stamp->mSampleTime)));
    }
    if ((fields & kAudioTimeStampRateScalarValid) && (stamp->mFlags & kAudioTimeStampRateScalarValid))
        add(Format("%.6f rs", stamp->mRateScalar));
    AppendToDebugLog(text);
    return nullptr;
}

char* DebugString::FromPrintable(const void* object, const char* label)
{
    if (object == nullptr)
        return Duplicate(Format("NULL %s", label != nullptr ? label : ""));
    char* text = nullptr;
    PrintObjectToDebugLog(object, &text);
    // Still null at this point, since PrintObjectToDebugLog writes its text to the log and not
    // into this pointer.
    return text;
}

void DebugMessage(const char*, ...) {}

void OvShowFile(const void* object, FILE* stream)
{
    // The stream belongs to the caller and is neither flushed nor closed here.
    if (stream == nullptr)
        return;
    if (OpaqueObject* live = LiveObject(object))
        live->Print(stream);
    else
        std::fprintf(stream, "OvShow: 0x%llx is not the ID of a live object\n",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
}

void OvShow(const void* object)
{
    OvShowFile(object, stdout);
}
